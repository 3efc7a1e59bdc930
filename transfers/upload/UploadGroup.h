#pragma once

#include "core/base/DtError.h"
#include "core/files/FileUrl.h"
#include "db/FilesDbInfo.h"
#include "db/GroupsDbInfo.h"
#include "framework/FileProgressSenderHandle.h"
#include "framework/GroupManagerBase.h"
#include "framework/TransferGroupBase.h"
#include "records/TransferRecords.h"
#include "records/UploadGroupState.h"
#include "records/UploadManagerCallback.h"
#include "upload/UploadFile.h"
#include "upload/UploadFileEnvironment.h"
#include "upload/UploadFileOwner.h"
#include "upload/UploadGroupTraits.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fv_transfers {

class IUploadEngineCallback;

// One upload group: the files of one bucket. It keeps an entry per file, makes the upload files
// (CUploadFileFactory), hands them to the engine and turns their events into the subscriber's
// file and group events and the service's progress updates; its row is in the database.
//
// The caller says when no more files will come (markQueue): only a marked group completes. Until
// then a group whose files are all done stays TRANSFERRING at 100 %.
//
// A completed file's object and channels are let go of once the engine holds none of its
// channels (releaseFinishedFile); its entry keeps the uid, details, sizes and state, and its rows
// stay until the group completes, is cancelled or dequeues it, as those of a file still held do.
//
// Threads: startFiles, removeFile, releaseFinishedFile and the manager's addFiles, removeFiles
// and marking run on the engine thread (those of the manager also on the thread that ends it,
// and on the caller's while the engine does not run); file events come from channel threads, the
// disk watcher and the tasks executor; pause, resume, cancel, removeStoredFiles and reads from the
// caller's. Every operation takes the group lock (group, then file); none of them blocks on
// the engine or on a file's task.
class CUploadGroup : public CTransferGroupBase<UploadGroupTraits>, public IUploadFileOwner {
public:
    using Base = CTransferGroupBase<UploadGroupTraits>;

    struct TransferGroupInitParams : public GroupInitParams {
        std::uint64_t minMultipartSize = 0;
        IUploadEngineCallback* engineCallback = nullptr;
        bool verify = false;
        IUploadManagerCallback* callback = nullptr;
        // Given to every file the group makes; without an executor, the group's.
        UploadFileEnvironment fileEnvironment;
        // Null: the process's.
        std::shared_ptr<CGroupsDbInfo> groupsTable;
        // A restored group whose queue was marked: it knows at once, and completes when its
        // engine marks it again (CGroupManager posts that once the group is listed).
        bool marked = false;
        // Null: the process's sender.
        std::shared_ptr<CFileProgressSender> progressSender;
    };

    // Throws std::runtime_error when a new group's row cannot be stored.
    explicit CUploadGroup(const TransferGroupInitParams& params);
    ~CUploadGroup() override;

    // Makes a file and a queued entry for each of `files`. A file the group cannot take (the
    // group is marked or cancelled, its uid is already in the group or twice in `files`, its
    // size cannot be read: fileErrorLocalFile) gets one ERRORED file event and no entry. Their rows are
    // stored, then a queueing's `batch` is settled
    // (CTransferGroupBase::addEntries).
    void addFiles(const std::vector<UploadFileDesc>& files, const QueueingBatch* batch = nullptr);
    // Dequeue, by uid: a file not yet started leaves at once (cancelled, rows removed); a
    // running one is cancelled through the engine and leaves in removeFile.
    void removeFiles(const std::vector<UploadFileDesc>& files);
    // A file the service no longer takes leaves as removeFiles makes it, with one ERRORED file
    // event that gives the cause unless it had completed: no file leaves on the service's word
    // unreported.
    void removeRefusedFile(const UploadFileDesc& desc);
    // Caller's thread, no group lock: a dequeue's rows (CTransferGroupBase::removeStoredFiles).
    bool removeStoredFiles(const std::set<std::string>& fileUids);
    void dequeueFiles(const std::vector<std::string>& fileUids) override;
    // A file to be re-created is queued again with its new file.
    using Base::removeFile;
    // Engine thread: the next file whose channels the engine may start, or null. Never blocks:
    // a file still being prepared stays queued and the next is tried, up to
    // kPreparationsAhead of them (the files behind are prepared as those ahead leave the queue);
    // one whose preparation failed is ERRORED. Null while the group is paused, errored,
    // cancelled or has nothing queued.
    std::shared_ptr<IUploadFile> startFiles() override;
    // Far more than the executor runs at once: its workers never wait for a look of the engine.
    static constexpr std::size_t kPreparationsAhead = 64;

    // No more files will come: a group whose files are done completes.
    void markQueue();
    void unmarkQueue();
    void setQueueMarked(bool marked) override;
    bool isQueueMarked();
    // Whether the group has ended (completed after its queue was marked, or cancelled with no
    // file left), so that it may leave its manager.
    bool isFinished();
    // A copy taken under the group lock.
    void getGroupState(UploadGroupState& state);
    // Appends the files of every entry that has one (a released entry has none).
    void collectFiles(std::vector<std::shared_ptr<IUploadFile>>& files);

    // IUploadFileOwner
    std::int32_t getGroupId() const override { return Base::getGroupId(); }
    void getBucketId(std::string& bucketId) const override { Base::getBucketId(bucketId); }
    void getBucketToken(std::string& token) const override { Base::getBucketToken(token); }
    bool verifyUploads() const override { return m_verify; }
    IUploadEngineCallback* getUploadEngine() override { return engine(); }
    void notifyFileState(const std::string& fileUid, std::int64_t delta, CTransferManagerBase::FileState& state,
                         bool reinitOnError) override;
    void restartFile(const std::string& fileUid) override;
    std::optional<bool> removeRowsOfCompletedFile(const std::string& fileUid) override
    {
        return removeRowsWithLastFile(fileUid);
    }

protected:
    void cancelFiles() override;
    // The cancelled files' log lines and abandons, without the group lock.
    void finishCancel() override;
    bool canComplete() override { return m_state.marked; }
    void storeOwnRow() override;
    bool removeFileRows(const std::set<std::string>& fileUids) override;
    dt_error recreateFile(FileEntry& entry) override;
    // The entry's file, made of what the look that found it saw.
    dt_error createFile(FileEntry& entry, const LocalFileFound& local);
    void addNewFile(const UploadFileDesc& desc) override;
    void resetErroredEntry(FileEntry& entry, std::vector<FilePtr>& toResume) override;
    void forgetFileProgress(const std::string& fileUid) override;
    void fileProgressed(const std::string& fileUid, std::uint64_t bytesTransferred) override;
    bool removeReleasedFileRows(const FileEntry& entry) override;
    // A marked group that completed, or a cancelled one with nothing left, is handed to the
    // engine to leave the manager.
    void leaveIfFinished() override;
    dt_error restoreFile(const CFilesDbInfo::FileInfo& row, FilePtr& file) override;
    void addRestoredEntry(const RestoredFile& restored, std::vector<FilePtr>& unused) override;
    bool runsOnceRestored() const override;

private:
    // One ERRORED file event for a file that got no entry, or whose entry goes.
    void refuseFile(const UploadFileDesc& desc, FileErrorCode errorCode);
    // removeFiles, telling `leaving` (may be null) of each entry found before it goes.
    void removeFilesTelling(const std::vector<UploadFileDesc>& files,
                            const std::function<void(const FileEntry&)>& leaving);
    bool isFinishedLocked() const;

    const std::uint64_t m_minMultipartSize;
    const bool m_verify;
    const UploadFileEnvironment m_fileEnvironment;
    const CFileProgressSenderHandle m_progress;
    // Files a cancel stopped whose finishCancel is still to run; under the group lock.
    std::vector<FilePtr> m_cancelling;

    bool m_leaveOffered = false; // under the group lock
};

} // namespace fv_transfers
