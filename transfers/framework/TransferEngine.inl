#pragma once

#include "framework/TransferBufferManagerFactory.h"
#include "framework/TransferEngine.h"

#include <utility>

namespace fv_transfers {

template <typename Traits>
CTransferEngine<Traits>::CTransferEngine(GroupManager& groupManager, const Limits& limits,
                                         std::shared_ptr<ITransferBufferManager> buffers)
    : CTransferEngineBase(groupManager, Traits::names, limits,
                          buffers ? std::move(buffers)
                                  : createTransferBufferManager(ITransferBufferManager::kMaxBufferSize)),
      m_groups(groupManager)
{
}

template <typename Traits> CTransferEngine<Traits>::~CTransferEngine() = default;

template <typename Traits> void CTransferEngine<Traits>::cancelFiles(const typename Callback::FileList& files)
{
    postFiles<EngineCancelFiles>(files);
}

template <typename Traits> void CTransferEngine<Traits>::pauseFiles(const typename Callback::FileList& files)
{
    postFiles<EnginePauseFiles>(files);
}

template <typename Traits> void CTransferEngine<Traits>::resumeFiles(const typename Callback::FileList& files)
{
    postFiles<EngineResumeFiles>(files);
}

template <typename Traits> void CTransferEngine<Traits>::addFileChannels(const std::shared_ptr<File>& file)
{
    postCommand(EngineAddFileChannels{file});
}

template <typename Traits> void CTransferEngine<Traits>::wakeUp()
{
    wake();
}

template <typename Traits> std::shared_ptr<ITransferBufferManager> CTransferEngine<Traits>::getBufferManager()
{
    return bufferPool();
}

template <typename Traits>
std::shared_ptr<typename Traits::Group> CTransferEngine<Traits>::groupOf(std::int32_t groupId) const
{
    return m_groups.findTypedGroup(groupId);
}

template <typename Traits>
void CTransferEngine<Traits>::returnCancelledFiles(const CTransferEngineBase::FileList& files)
{
    for (const FilePtr& file : files) {
        if (!file)
            continue;
        const std::shared_ptr<Group> group = groupOf(file->getGroupId());
        if (!group)
            continue;
        group->removeFile(*file);
        onCancelledFileReturned(group);
    }
}

template <typename Traits>
void CTransferEngine<Traits>::onFileLeftEngine(std::int32_t groupId, const ITransferFile* file)
{
    if (const std::shared_ptr<Group> group = groupOf(groupId))
        group->releaseFinishedFile(file);
}

template <typename Traits> void CTransferEngine<Traits>::onCancelledFileReturned(const std::shared_ptr<Group>&) {}

} // namespace fv_transfers
