#pragma once

#include "core/base/DtError.h"
#include "db/DbDownloadGroupInfoAggregator.h"
#include "download/DownloadFile.h"
#include "download/DownloadFileOwner.h"
#include "download/DownloadGroupTraits.h"
#include "download/FinalPathSet.h"
#include "framework/GroupManagerBase.h"
#include "framework/TransferGroupBase.h"
#include "records/DownloadGroupState.h"
#include "records/DownloadManagerCallback.h"
#include "records/TransferRecords.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fv_transfers {

class CFileUidRegistry;
class IDownloadEngineCallback;

// One download group: the files of one bucket that go to one local folder. It keeps an entry per
// file, makes the download files, hands them to the engine and turns their events into the
// subscriber's file and group events; its row (with the group-info map) is in the database.
//
// A file uid is downloaded by one group at a time, and two files of a group never share a final
// path: such a file is refused (ERRORED) before anything is stored for it.
//
// A completed file's object and channels are let go of once the engine holds none of its
// channels (releaseFinishedFile); its entry keeps the uid, details, sizes and state, and its final
// path stays taken until the entry is erased.
//
// Threads: addFiles, removeFiles, startFiles, removeFile and releaseFinishedFile run on the
// engine thread (the manager's addFiles and removeFiles also on the thread that ends it, and on
// the caller's while the engine does not run); file events come from channel threads and the
// tasks executor; pause, resume, cancel, removeStoredFiles and reads from the caller's. Every operation takes the group
// lock (group, then file); none of them blocks on the engine or on a file's task.
class CDownloadGroup : public CTransferGroupBase<DownloadGroupTraits>, public IDownloadFileOwner {
public:
    using Base = CTransferGroupBase<DownloadGroupTraits>;
    using GroupInfoMap = DownloadGroupState::GroupInfoMap;

    struct TransferGroupInitParams : public GroupInitParams {
        std::wstring downloadPath; // the destination as given: a "file:" URL of an existing local folder
        std::uint64_t minMultipartSize = 0;
        IDownloadEngineCallback* engineCallback = nullptr;
        std::shared_ptr<GroupInfoMap> groupInfo; // may be null
        IDownloadManagerCallback* callback = nullptr;
        // Set by the group manager; null: uids are not checked against other groups.
        std::shared_ptr<CFileUidRegistry> fileUids;
        // Given to every file the group makes.
        DownloadFileEnvironment fileEnvironment;
        // Null: the process's database.
        std::shared_ptr<CDbDownloadGroupInfoAggregator> groupsTable;
    };

    // Throws std::invalid_argument when the destination is not an existing local folder, and
    // std::runtime_error when a new group's row cannot be stored.
    explicit CDownloadGroup(const TransferGroupInitParams& params);
    ~CDownloadGroup() override;

    // Engine thread: makes a file and a queued entry for each of `files` and reports the group.
    // A uid already queued here is skipped; a uid another group holds, a path that cannot be
    // placed under the folder, or a final path another file of the group has gets an ERRORED
    // entry without a file (nothing stored). The files are prepared in startFiles's window.
    // Their rows are stored, then a queueing's `batch` is settled
    // (CTransferGroupBase::addEntries).
    void addFiles(const std::vector<FileDownloadDetails>& files, const QueueingBatch* batch = nullptr);
    // Engine thread: the next file whose channels the engine may start, or null. Never blocks:
    // a file still being prepared is skipped and stays queued (its task wakes the engine when
    // it is ready); a file found already on disk is marked COMPLETED and one whose preparation
    // failed ERRORED, and the next entry is tried. Null while the group is paused, errored,
    // cancelled or has nothing queued. The returned file's channels are ready (getChannels).
    // The queued files are prepared ahead of their turn, in queue order, twice as many as the
    // executor runs at once (its capacity is the concurrent transfers): their details calls are
    // answered before a channel is free for them, and a long queue posts no task for the rest.
    std::shared_ptr<CDownloadFile> startFiles() override;
    // A file to be re-created (unusable after its download) is queued when the group was resumed
    // meanwhile, else ERRORED until the next resume; a dequeued or cancelled file's temporary
    // file goes with its rows.
    using Base::removeFile;
    // Engine thread: dequeue. Files not yet handed to the engine leave at once (task cancelled,
    // temporary file and rows removed); the others are cancelled through the engine and leave in
    // removeFile.
    void removeFiles(const std::vector<std::string>& fileUids);
    // Caller's thread, no group lock: a dequeue's rows (CTransferGroupBase::removeStoredFiles).
    bool removeStoredFiles(const std::set<std::string>& fileUids);
    void dequeueFiles(const std::vector<std::string>& fileUids) override { removeFiles(fileUids); }
    // A copy taken under the group lock.
    void getGroupState(DownloadGroupState& state);
    // The local folder files are placed under.
    const std::wstring& getDownloadPath() const { return m_downloadPath; }
    std::shared_ptr<GroupInfoMap> getGroupInfo() const { return m_groupInfo; }

    // IDownloadFileOwner
    std::int32_t getGroupId() const override { return Base::getGroupId(); }
    void getBucketId(std::string& bucketId) const override { Base::getBucketId(bucketId); }
    void getBucketToken(std::string& token) const override { Base::getBucketToken(token); }
    bool isCancelled() override { return Base::isCancelled(); }
    IDownloadEngineCallback* getDownloadEngine() override { return engine(); }
    void notifyFileStateChanged(const FileDownloadDetails& details, std::int64_t delta,
                                const CTransferManagerBase::FileState& snapshot, bool discard) override;
    std::optional<bool> removeRowsOfPlacedFile(const std::string& fileUid) override;

protected:
    void resumeFiles() override;
    // Also drops the preparations of queued files that no worker has started.
    void pauseFiles() override;
    void cancelFiles() override;
    bool canComplete() override { return true; }
    void storeOwnRow() override;
    bool removeFileRows(const std::set<std::string>& fileUids) override;
    dt_error recreateFile(FileEntry& entry) override;
    void addNewFile(const FileDownloadDetails& details) override;
    void resetErroredEntry(FileEntry& entry, std::vector<FilePtr>& toResume) override;
    bool queuedOnceRecreated(const std::string& fileUid) override;
    // Releases the uid's claim when no other entry has it.
    void entryErased(const std::string& fileUid) override;
    void rowsRemoved() override;
    // A released file's final path stays taken until its entry is erased.
    void fileReleasing(FileEntry& entry) override;
    void releasedEntryErased(const FileEntry& entry) override;
    dt_error restoreFile(const CDownloadFilesDbInfo::FileInfo& row, FilePtr& file) override;
    void addRestoredEntry(const RestoredFile& restored, std::vector<FilePtr>& unused) override;
    bool runsOnceRestored() const override;

private:
    std::shared_ptr<CDownloadFile> makeFile() const;
    // How many queued files are prepared ahead of the engine's next request.
    std::size_t preparationWindow() const;
    // A queued entry whose file the engine may be handed.
    static bool waitsForEngine(const FileEntry& entry);

    const std::uint64_t m_minMultipartSize;
    const std::wstring m_givenDownloadPath; // stored in the row
    std::wstring m_downloadPath;            // the resolved local folder
    std::string m_downloadFolder;           // the same in UTF-8, for the files' paths
    const std::shared_ptr<GroupInfoMap> m_groupInfo;
    const std::shared_ptr<CFileUidRegistry> m_fileUids;
    const DownloadFileEnvironment m_fileEnvironment;

    // The final paths of the files in enabled entries; under the group lock.
    CFinalPathSet m_finalPaths;
    // Files to be re-created whose group was resumed before the engine let them go; under the
    // group lock.
    std::set<std::string> m_recreateOnRemoval;
};

} // namespace fv_transfers
