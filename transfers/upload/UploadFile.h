#pragma once

#include "framework/PreparationResult.h"
#include "framework/TransferFile.h"
#include "framework/TransferManagerBase.h"
#include "records/TransferRecords.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace fv_transfers {

class ITransferChannel;

// An upload file as its group and the engine see it. Implemented by CUploadFileBase and its
// single-part and multipart kinds (CUploadFileFactory makes them).
//
// Nothing here blocks on the network or on the file's task: the REST work (details, multipart
// initialize, digests) runs on the tasks executor, and a file still being prepared answers
// "not ready"; it wakes the engine (IUploadEngineCallback::wakeUp) when it is ready.
class IUploadFile : public virtual ITransferFile {
public:
    ~IUploadFile() override = default;

    // Whether the group must call prepareUpload before the engine may start the file's channels.
    virtual bool needsInitialization() = 0;
    // The group starts the file. Ready: its channels to send are in getChannels (none when the
    // file completed without a transfer: a restored file whose parts were all sent). Not ready:
    // still being prepared. Otherwise the code that failed it: dt_local_file_error the local file
    // cannot be read, dt_file_changed it changed since it was queued, dt_rest_client_error the
    // multipart upload could not be opened or stored, dt_file_status_exception the service no
    // longer takes the file (the file has asked for its dequeue), dt_interrupted it was released.
    virtual PreparationResult prepareUpload() = 0;
    // The channels still to send, in part order.
    virtual void getChannels(std::vector<std::shared_ptr<ITransferChannel>>& channels) = 0;
    // Makes an errored file ready to run again (its unsent channels are sent again; a file that
    // changed on disk is prepared from scratch).
    virtual void resetErroredFlag() = 0;
    // The file leaves its group for good (dequeued, cancelled, re-created): pending work gives
    // up and its upload at the service is abandoned, best effort, off the caller's thread.
    // stopForCancel, then finishCancel.
    virtual void cancel() = 0;
    // cancel() in two halves, for a group cancelling many files: `stopForCancel`, cheap and under
    // the group's lock, ends the file's events and queues its cancel report in its uid's call
    // order (so a file of the uid queued later drops it); `finishCancel`, with no lock held,
    // logs and posts the abandon. A file stopped this way is finished only by finishCancel: a
    // later cancel() does nothing.
    virtual void stopForCancel() = 0;
    virtual void finishCancel() = 0;
    // Stops listening to its channels and the disk; the file does nothing afterwards.
    virtual void releaseResources() = 0;
    // Deletes the file's channel rows and its file row.
    virtual bool removeFromDb() = 0;

    virtual void getFileDesc(UploadFileDesc& desc) = 0;
    virtual std::uint64_t getTotalSize() = 0;
    // Progress and state under the file's lock (the group fills the ids).
    virtual void getFileState(CTransferManagerBase::FileState& state) = 0;
};

} // namespace fv_transfers
