#pragma once

#include "framework/TransferFileOwner.h"
#include "framework/TransferManagerBase.h"
#include "records/TransferRecords.h"

#include <cstdint>
#include <optional>
#include <string>

namespace fv_transfers {

class IDownloadEngineCallback;

// The group of a download file, as the file sees it.
class IDownloadFileOwner : public ITransferFileOwner {
public:
    virtual bool isCancelled() = 0;
    virtual IDownloadEngineCallback* getDownloadEngine() = 0;
    // A file's progress or state change. `delta` is the bytes moved since the last event (negative
    // takes progress back); `snapshot` has the file's state, error kind and byte counts (the group
    // fills its id and bucket id). `discard`: the file is unusable and must be re-created. Takes
    // the group's lock; ignored once the group is cancelled.
    virtual void notifyFileStateChanged(const FileDownloadDetails& details, std::int64_t delta,
                                        const CTransferManagerBase::FileState& snapshot, bool discard) = 0;
    // The file is in place (or found already there): when it is the last the group waits for,
    // the group removes its rows together with its own, in one transaction, and says whether
    // that succeeded. Nothing: the file removes them itself.
    virtual std::optional<bool> removeRowsOfPlacedFile(const std::string& fileUid)
    {
        (void)fileUid;
        return std::nullopt;
    }
};

} // namespace fv_transfers
