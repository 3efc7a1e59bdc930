#pragma once

#include "framework/TransferBufferManagerFactory.h"
#include "framework/TransferEngine.h"

#include <utility>

namespace fv_transfers {

template <typename Traits>
CTransferEngine<Traits>::CTransferEngine(CGroupManagerBase& groupManager, const Limits& limits,
                                         std::shared_ptr<ITransferBufferManager> buffers)
    : CTransferEngineBase(groupManager, Traits::names, limits,
                          buffers ? std::move(buffers) : createTransferBufferManager(ITransferBufferManager::kMaxBufferSize))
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
    return std::dynamic_pointer_cast<Group>(groupManager().findGroupById(groupId));
}

template <typename Traits> CTransferEngineBase::FilePtr CTransferEngine<Traits>::getGroupFile(const GroupPtr& group)
{
    const std::shared_ptr<Group> typed = std::dynamic_pointer_cast<Group>(group);
    if (!typed)
        return nullptr;
    return Traits::nextFile(*typed);
}

template <typename Traits>
void CTransferEngine<Traits>::returnCancelledFiles(const CTransferEngineBase::FileList& files)
{
    for (const FilePtr& file : files) {
        const std::shared_ptr<File> typed = std::dynamic_pointer_cast<File>(file);
        if (!typed)
            continue;
        const std::shared_ptr<Group> group = groupOf(typed->getGroupId());
        if (!group)
            continue;
        group->removeFile(typed);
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
