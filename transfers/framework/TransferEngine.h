#pragma once

#include "framework/TransferEngineBase.h"

#include <cstdint>
#include <memory>

namespace fv_transfers {

// One direction's transfer engine: answers the direction's engine callback by posting commands to
// the engine thread and gives a cancelled file back to its group, which it finds, as its own type,
// in the direction's group manager. `Traits` names what differs:
//   Callback          the direction's engine callback, an IFileEngineCallback<File>
//   Group             its group, with removeFile(const ITransferFile&) and
//                     releaseFinishedFile(const ITransferFile*)
//   GroupManager      its group manager: a CGroupManagerBase with findTypedGroup(groupId)
//   names             the thread name and the log texts
// The members are defined in TransferEngine.inl, included by the one source that instantiates
// them (a group's full type is needed there only). The final engine calls uninit() in its
// destructor, as the engine base asks.
template <typename Traits> class CTransferEngine : public CTransferEngineBase, public Traits::Callback {
public:
    using Callback = typename Traits::Callback;
    using File = typename Callback::File;
    using Group = typename Traits::Group;
    using GroupManager = typename Traits::GroupManager;

    // The direction's engine callback.
    void cancelFiles(const typename Callback::FileList& files) override;
    void pauseFiles(const typename Callback::FileList& files) override;
    void resumeFiles(const typename Callback::FileList& files) override;
    void addFileChannels(const std::shared_ptr<File>& file) override;
    void wakeUp() override;
    std::shared_ptr<ITransferBufferManager> getBufferManager() override;

    // Both bases declare them; the engine base answers.
    using CTransferEngineBase::hasChannelsOfFile;
    using CTransferEngineBase::resumeGroup;

    // `buffers` null: a pool of its own, of the largest buffers, bounded by the free memory: a
    // channel reads, writes and reports a buffer at a time and never holds more than one.
    CTransferEngine(GroupManager& groupManager, const Limits& limits,
                    std::shared_ptr<ITransferBufferManager> buffers = nullptr);
    ~CTransferEngine() override;

protected:
    // The group of that id while the manager lists it, or null.
    std::shared_ptr<Group> groupOf(std::int32_t groupId) const;
    // After a cancel has taken a file's channels out, its group forgets or re-creates the file.
    void returnCancelledFiles(const CTransferEngineBase::FileList& files) override;
    // A completed file's group lets go of the file's object.
    void onFileLeftEngine(std::int32_t groupId, const ITransferFile* file) override;
    // `group` has just taken back a cancelled file; by default nothing more.
    virtual void onCancelledFileReturned(const std::shared_ptr<Group>& group);

private:
    GroupManager& m_groups;
};

} // namespace fv_transfers
