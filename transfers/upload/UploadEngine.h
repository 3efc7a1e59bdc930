#pragma once

#include "framework/TransferEngine.h"
#include "records/TransferRecords.h"
#include "upload/UploadEngineCallback.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fv_transfers {

class CUploadGroup;
class CGroupManager;

// What the upload engine differs in: its names and its groups.
struct UploadEngineTraits {
    using Callback = IUploadEngineCallback;
    using Group = CUploadGroup;
    using GroupManager = CGroupManager;
    static const CTransferEngineBase::EngineNames names;
};

extern template class CTransferEngine<UploadEngineTraits>;

// The upload side of the transfer engine: one thread that owns every upload channel of one
// manager. Groups and files only post commands through IUploadEngineCallback; the one buffer
// pool of the engine lives while channels run. A group whose queue is marked (or that was
// cancelled) leaves the group manager here once its last file's channels have left.
class CUploadEngine : public CTransferEngine<UploadEngineTraits> {
public:
    using CTransferEngine::CTransferEngine;
    ~CUploadEngine() override;

    // IUploadEngineCallback's own
    void scheduleFileDequeue(std::int32_t groupId, const UploadFileDesc& file) override;
    void markGroup(const std::shared_ptr<CUploadGroup>& group) override;

protected:
    bool handleCommand(const EngineCommand& command) override;
    void markRestoredGroup(const GroupPtr& group) override;
    void removeRefusedFile(std::int32_t groupId, const std::string& fileUid) override;
    void onCancelledFileReturned(const std::shared_ptr<CUploadGroup>& group) override;
    void onFileChannelsGoneLocked(ITransferFile& file) override;

private:
    // A group that has ended leaves the manager, so that the engine never asks it for files again.
    void leaveIfFinished(const std::shared_ptr<CUploadGroup>& group);
    // Lets go of the groups that left once nothing of the engine refers to them.
    void releaseLeftGroups();

    // Groups that left the manager, held until no channel of theirs is in the engine's lists.
    // Engine thread only.
    std::vector<std::shared_ptr<CUploadGroup>> m_leftGroups;
};

} // namespace fv_transfers
