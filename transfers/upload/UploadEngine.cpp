#include "upload/UploadEngine.h"

#include "core/log/FvTransfersLogger.h"
#include "framework/TransferEngine.inl"
#include "upload/GroupManager.h"
#include "upload/UploadFile.h"
#include "upload/UploadGroup.h"

#include <algorithm>
#include <utility>

namespace fv_transfers {

const CTransferEngineBase::EngineNames UploadEngineTraits::names{
    "fv-ul-engine", "upload engine", "Upload engine", "Initializing upload engine.", "Uninitializing upload engine."};

template class CTransferEngine<UploadEngineTraits>;

CUploadEngine::~CUploadEngine()
{
    // The thread calls this engine's hooks: it ends before they do.
    uninit();
}

void CUploadEngine::scheduleFileDequeue(std::int32_t groupId, const UploadFileDesc& file)
{
    postCommand(EngineRemoveRefusedFile{groupId, file.fileUid});
}

void CUploadEngine::markGroup(const std::shared_ptr<CUploadGroup>& group)
{
    postCommand(EngineMarkRestoredGroup{group});
}

bool CUploadEngine::handleCommand(const EngineCommand& command)
{
    const bool end = CTransferEngineBase::handleCommand(command);
    releaseLeftGroups();
    return end;
}

void CUploadEngine::markRestoredGroup(const GroupPtr& posted)
{
    // A group that has left meanwhile (cancelled, completed) is not written to again.
    const std::shared_ptr<CUploadGroup> group = posted ? groupOf(posted->getGroupId()) : nullptr;
    if (!group || group != posted)
        return;
    if (!group->isCancelled())
        group->markQueue();
    leaveIfFinished(group);
}

void CUploadEngine::removeRefusedFile(std::int32_t groupId, const std::string& fileUid)
{
    const std::shared_ptr<CUploadGroup> group = groupOf(groupId);
    if (!group) {
        FV_LOG_WARNING("fv_transfers::CUploadEngine::handleFileDequeue: group with id " << groupId << " doesn't exist");
        return;
    }
    group->removeRefusedFile(UploadFileDesc{fileUid, std::wstring()});
    wake(); // the dequeued file's place goes to the next one
}

void CUploadEngine::onCancelledFileReturned(const std::shared_ptr<CUploadGroup>& group)
{
    leaveIfFinished(group);
}

void CUploadEngine::onFileChannelsGoneLocked(ITransferFile& file)
{
    const std::shared_ptr<CUploadGroup> group = groupOf(file.getGroupId());
    CTransferEngineBase::onFileChannelsGoneLocked(file);
    leaveIfFinished(group);
}

void CUploadEngine::leaveIfFinished(const std::shared_ptr<CUploadGroup>& group)
{
    if (!group || !group->isFinished())
        return;
    groupManager().removeGroup(group);
    if (std::find(m_leftGroups.begin(), m_leftGroups.end(), group) == m_leftGroups.end())
        m_leftGroups.push_back(group);
}

void CUploadEngine::releaseLeftGroups()
{
    // Its files' channels name them by a plain pointer: a group outlives every one the engine
    // still holds. Let go of here, with no engine lock held, it usually ends here too.
    const auto held = [this](const std::shared_ptr<CUploadGroup>& group) {
        std::vector<std::shared_ptr<IUploadFile>> files;
        group->collectFiles(files);
        return std::any_of(files.begin(), files.end(),
                           [this](const std::shared_ptr<IUploadFile>& file) { return hasChannelsOfFile(file.get()); });
    };
    std::vector<std::shared_ptr<CUploadGroup>> released;
    for (auto it = m_leftGroups.begin(); it != m_leftGroups.end();) {
        if (held(*it)) {
            ++it;
            continue;
        }
        released.push_back(std::move(*it));
        it = m_leftGroups.erase(it);
    }
}

} // namespace fv_transfers
