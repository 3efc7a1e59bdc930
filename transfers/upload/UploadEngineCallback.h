#pragma once

#include "framework/FileEngineCallback.h"
#include "records/TransferRecords.h"

#include <cstdint>
#include <memory>

namespace fv_transfers {

class CUploadGroup;
class IUploadFile;

// What upload groups and files ask of their engine: the shared calls, and two of their own that
// also only post a command.
class IUploadEngineCallback : public IFileEngineCallback<IUploadFile> {
public:
    // Removes one file from the group of that id on the engine thread (a file the service no
    // longer takes), which reports it ERRORED.
    virtual void scheduleFileDequeue(std::int32_t groupId, const UploadFileDesc& file) = 0;
    // Marks the group's queue on the engine thread (a restored marked group).
    virtual void markGroup(const std::shared_ptr<CUploadGroup>& group) = 0;
};

} // namespace fv_transfers
