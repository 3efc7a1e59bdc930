#pragma once

#include "framework/TransferFileOwner.h"
#include "framework/TransferManagerBase.h"

#include <cstdint>
#include <optional>
#include <string>

namespace fv_transfers {

class IUploadEngineCallback;

// The group of an upload file, as the file sees it. Set at construction and never changed, so the
// identity calls take no lock.
class IUploadFileOwner : public ITransferFileOwner {
public:
    // Whether the group's verify setting asks for MD5 digests of multipart files and parts.
    virtual bool verifyUploads() const = 0;
    // May be null (tests without an engine).
    virtual IUploadEngineCallback* getUploadEngine() = 0;
    // A file's progress or outcome. `delta` is the bytes sent since the last event; `state` has
    // the file's state, error code and byte counts (the group fills its uid, bucket id and group
    // id). `reinitOnError`: the file changed on disk and must be re-created before it runs
    // again. Takes the group's lock; ignored once the group is cancelled.
    virtual void notifyFileState(const std::string& fileUid, std::int64_t delta, CTransferManagerBase::FileState& state,
                                 bool reinitOnError) = 0;
    // The file's upload was opened again: it runs anew, from new channels, once the engine has let
    // go of the old ones. Nothing is reported. Takes the group's lock.
    virtual void restartFile(const std::string& fileUid) = 0;
    // The service holds the whole file: when it is the last the group waits for, the group
    // removes its rows together with its own, in one transaction, and says whether that
    // succeeded. Nothing: the file removes them itself.
    virtual std::optional<bool> removeRowsOfCompletedFile(const std::string& fileUid)
    {
        (void)fileUid;
        return std::nullopt;
    }
};

} // namespace fv_transfers
