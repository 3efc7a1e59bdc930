#pragma once

#include "core/files/SharedFolderSync.h"
#include "core/files/TargetFileSystem.h"
#include "core/rest/TransferRestRecords.h"
#include "db/DownloadChannelsDbInfo.h"
#include "db/DownloadFilesDbInfo.h"
#include "download/DownloadChannel.h"
#include "download/DownloadFileEnding.h"
#include "download/DownloadFilePlan.h"
#include "download/DownloadPlan.h"
#include "download/DownloadPreparationFlight.h"
#include "download/DownloadTempFile.h"
#include "download/DownloadUrlSource.h"
#include "framework/PreparationResult.h"
#include "framework/RefreshFlight.h"
#include "framework/TransferFileBase.h"
#include "framework/TransferFileEnvironment.h"
#include "framework/TransferManagerBase.h"
#include "framework/TrasfersAsyncTasksExecutor.h"
#include "records/TransferRecords.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fv_transfers {

class IDownloadFileOwner;
class ITransferBufferManager;

// What a download file takes from its surroundings; tests replace parts of it.
struct DownloadFileEnvironment : TransferFileEnvironment<CDownloadFilesDbInfo, CDownloadChannelsDbInfo> {
    // Null: the platform's.
    std::shared_ptr<ITargetFileSystem> fileSystem;
    // Null: the process's, so that files finishing in one folder share its syncs.
    std::shared_ptr<CSharedFolderSync> folderSyncs;
    DownloadCheckpointPolicy checkpoints;
    std::chrono::milliseconds urlWait = kDefaultRefreshWait;
};

// One file of a download group: its final and temporary paths, its download details, its
// division into ranges (one download channel each) and its completion into the final name.
// Network work other than file data (details, a fresh URL, the manifest) and the disk work of
// preparing the temporary file run on the tasks executor; the engine never waits for it.
//
// The final file is never touched before the download is complete: the temporary file, made
// beside it under an unguessable name, replaces it in one rename. Completion order: rename,
// folder sync, times, rows removed; a crash anywhere in between is finished on restore.
// Nothing restored is trusted unread: the ranges stored as written are read back against their
// MD5s (held to the file's size where they have none) before the file is put in place, by
// channels of their own while the rest is fetched, and a range that no longer matches is
// fetched again.
class CDownloadFile : public CTransferFileBase,
                      public CTrasfersAsyncTasksExecutor::IAsyncTask,
                      public IDownloadUrlSource,
                      public std::enable_shared_from_this<CDownloadFile> {
public:
    // `bufferManager` null: the engine's pool (the owner's getDownloadEngine()).
    CDownloadFile(std::shared_ptr<CTrasfersAsyncTasksExecutor> executor, std::uint64_t minMultipartSize,
                  std::shared_ptr<ITransferBufferManager> bufferManager,
                  DownloadFileEnvironment environment = DownloadFileEnvironment());
    ~CDownloadFile() override;

    // A new file of `owner`: paths resolved under `downloadFolder` (a local folder), row stored;
    // its preparation waits for prepareAhead or prepareForTransfer. dt_local_file_error when the
    // path cannot be placed under the folder.
    dt_error initialize(const std::wstring& downloadFolder, const FileDownloadDetails& details,
                        IDownloadFileOwner* owner);
    // The same for a final path already resolved (finalPathFor): a group queueing many files
    // resolves each path once.
    void initializeAt(const std::string& finalPath, const FileDownloadDetails& details, IDownloadFileOwner* owner);
    // A file rebuilt from its stored row and the start-up snapshot's channel rows.
    dt_error restoreFromDb(const std::wstring& downloadFolder, const CDownloadFilesDbInfo::FileInfo& row,
                           IDownloadFileOwner* owner);
    // The same with the file's channel rows given.
    dt_error restoreFromDb(const std::wstring& downloadFolder, const CDownloadFilesDbInfo::FileInfo& row,
                           const std::vector<CDownloadChannelsDbInfo::ChannelInfo>& channelRows,
                           IDownloadFileOwner* owner);

    // Where a file of `relativePath` goes under `downloadFolder` (a local folder): unsafe
    // characters replaced, never outside the folder. False when it cannot be placed there.
    static bool finalPathFor(const std::wstring& downloadFolder, const std::wstring& relativePath,
                             std::string& finalPath);
    // The same with the folder in UTF-8.
    static bool finalPathFor(const std::string& downloadFolder, const std::wstring& relativePath,
                             std::string& finalPath);

    bool needsPreparation();
    // Starts the preparation (its details call, and the temporary file) ahead of the file's turn,
    // unless it is under way, done or failed. Never blocks.
    void prepareAhead();
    // A preparation still waiting for a worker is dropped (one running ends as usual); the next
    // prepareAhead or prepareForTransfer posts it again.
    void dropWaitingPreparation();
    // Cancelled by its group: it takes on no further work and holds no final path.
    bool isCancelled();
    // Called by the group when it starts the file; never blocks on the network or a task. While
    // the plan is not ready it answers "not ready" and the engine is woken (wakeUp) when it is (a
    // preparation that ends before the engine asks, one asked ahead, wakes nothing);
    // "up to date" when the final file is already there; otherwise ready, or the code of the
    // details task (dt_local_file_error when the local file failed).
    PreparationResult prepareForTransfer();
    // Makes an errored or parked file ready to run again.
    void resume();
    // The group cancelled the file: pending work gives up, the temporary file goes on release.
    void cancel();
    void release();
    bool removeFromDb();
    // The rows of the files of `fileUids` in the environment's tables: one statement per table.
    static bool removeRowsOfFiles(const DownloadFileEnvironment& environment, const std::set<std::string>& fileUids);

    void getDetails(FileDownloadDetails& details);
    // The channels of the ranges still to download.
    void getChannels(std::vector<std::shared_ptr<ITransferChannel>>& channels);
    // A completed range's channel goes with the engine's last hold on it: per-range state stays
    // resident only while the range is to do (what a restart needs of it is in its row).
    void channelLeftEngine(const ITransferChannel& channel) override;
    void fillProgress(CTransferManagerBase::FileState& snapshot);
    std::uint64_t getBytesDownloaded();
    // UTF-8; empty until initialised. Two files of a group must not share one.
    std::string getFinalPath();
    // UTF-8; empty until the temporary file exists.
    std::string getTempPath();

    // ITransferFile
    void getFileUid(std::string& uid) override;
    void getBucketId(std::string& bucketId) override;
    int getGroupId() override;

    // IDownloadUrlSource: one refresh in flight however many channels ask; a waiting channel
    // gives up at the environment's urlWait, when it is abandoned, when the file is cancelled or
    // the executor ends.
    dt_error getDownloadUrl(std::string& url, bool force, const std::function<bool()>& abandoned) override;

    // IAsyncTask: the preparation (up-to-date check, details, manifest, plan, temporary file,
    // channels), or, for a restored file, the check of the ranges stored as written against the
    // temporary file and then the channels of the rest (those of the done ranges read them back),
    // or the re-reading and finishing of a file whose ranges are all done.
    dt_error exec(std::shared_ptr<CTrasfersAsyncTasksExecutor::IAsyncTaskParams>& params,
                  const CStopToken& stop) override;

private:
    enum class Stage {
        needsPlan,  // the preparation task must divide the file and make the temporary file
        needsCheck, // restored: the task checks the stored ranges against the temporary file
        ready,      // channels built over an existing temporary file
        done,       // the final file is in place
    };
    using RestoredPlan = CDownloadFilePlan::Restored;
    using Lock = std::unique_lock<std::mutex>;

    dt_error resolvePaths(const std::wstring& downloadFolder, const std::wstring& relativePath);
    // Under the file's lock.
    void placeAt(const std::string& finalPath);
    void postPreparation(Lock& lock);
    PreparationResult runPreparation(const CStopToken& stop);
    dt_error planAndCreate(const CStopToken& stop);
    PreparationResult checkRestored(const CStopToken& stop);
    // `readBackDone` false: the done ranges are held to the file's size only, their channels
    // read them back.
    dt_error dropChangedRanges(const std::string& tempPath, RestoredPlan& plan, bool readBackDone,
                               const CStopToken& stop);
    // Each done range with an MD5 becomes a range written to its end, still to be read back.
    static void readBackInChannels(RestoredPlan& plan);
    bool lowerRow(std::uint64_t offset);
    PreparationResult placedRestored();
    // Tells the group of restored bytes that the check found missing.
    void reportTakenBack(std::uint64_t claimed);
    bool isUpToDate();
    bool finalMatchesRanges(const std::vector<PlannedRange>& ranges);
    // Takes the group and what never changes in it, before the file is shared.
    void adopt(IDownloadFileOwner* owner);
    // False, logged, when a hole in the temporary file lies under a range whose MD5 no longer
    // matches: the file was cut after the range was read back.
    bool checkedRangesIntact(ILocalFile& temp, const std::string& tempPath, std::uint64_t size);
    // The temporary file as the file made it (open since), else opened by its name; null when it
    // cannot be opened.
    std::shared_ptr<ILocalFile> takeTempFile(const std::string& tempPath);
    // `storeUrl` false: the caller stores the row with the URL in it next.
    dt_error fetchDetails(RestDownloadDetails& details, const CStopToken& stop, bool storeUrl);
    // Tried again when the fetch fails; dt_manifest_refused, logged, when the parser refuses it.
    dt_error fetchManifest(const std::string& url, DownloadManifest& manifest, const CStopToken& stop);
    // Each name is stored in the file's row before the file is made, the first with the plan.
    dt_error createTempFile(std::uint64_t size, const std::vector<PlannedRange>& ranges);
    // The row, with `plan` (may be null) in the same commit.
    dt_error storeTempPath(const std::string& tempPath, const std::vector<PlannedRange>* plan);
    bool storePlan(const std::string& uid, const std::vector<PlannedRange>& ranges);
    // `storedState`: the state the ranges' rows hold (-1: not known).
    void buildChannels(const std::vector<PlannedRange>& ranges, const std::vector<std::uint64_t>& checkpoints,
                       const std::vector<bool>& done, int storedState);
    // What every channel of a plan shares; records the plan as the file's.
    struct ChannelBase {
        std::shared_ptr<ITransferBufferManager> buffers;
        std::string tempPath;
        std::shared_ptr<ILocalFile> tempFile; // only for a plan of one range
        std::uint64_t size = 0;
    };
    ChannelBase channelBase(const std::vector<PlannedRange>& ranges);
    // The channel of range `i`, subscribed to.
    std::shared_ptr<CDownloadChannel> makeChannel(const ChannelBase& base, const std::vector<PlannedRange>& ranges,
                                                  std::size_t i, std::uint64_t checkpoint, int storedState);
    static std::vector<std::shared_ptr<CDownloadChannel>>
    inStartOrder(const std::vector<std::shared_ptr<CDownloadChannel>>& fetching,
                 const std::vector<std::shared_ptr<CDownloadChannel>>& readingBack);
    // The temporary file, and the channel rows when the file may have stored any.
    void discardPlan();
    dt_error refreshUrl(const CStopToken& stop);
    bool urlValid() const;
    // The steps of a file put in place that follow the folder sync covering its rename (times,
    // rows), run by the thread that ran the sync; the rows of every file the sync covered that
    // do not go with their group's go in one commit.
    class PlacedWaiter : public IFolderSyncWaiter {
    public:
        PlacedWaiter(CDownloadFile& file, std::string finalPath, std::string folder, std::uint64_t modified);
        void afterSync(int result) override;
        void inBatch() override;
        void batch(const std::function<void()>& body) override;

    private:
        CDownloadFile& m_file;
        const std::string m_finalPath;
        const std::string m_folder;
        const std::uint64_t m_modified;
        bool m_rowsLeft = false;
    };

    // Rename, folder sync, times, rows; 0 or the failed step's errno.
    int putInPlace(const std::string& tempPath);
    // A file in place: its rows go, with its group's when it is the last (the owner decides).
    void removeRows();
    // The owner's answer: nothing when the file must remove its rows itself.
    std::optional<bool> removeRowsWithGroup();
    void completeDownload();
    void onChannelState(const void* sender, ITransferChannel::StateEventData& data);
    void onChannelProgress(const void* sender, Poco::Int64& delta);
    ITransferChannel* channelOf(const void* sender);
    CTransferManagerBase::FileState snapshotLocked(std::int32_t state, std::int32_t errorCode);
    void notifyOwner(std::int64_t delta, const CTransferManagerBase::FileState& snapshot, bool discard);
    std::string logPrefix() const;

    // Weak: a queued task holds its file, so a file holding its executor would keep both alive.
    const std::weak_ptr<CTrasfersAsyncTasksExecutor> m_executor;
    const std::uint64_t m_partSize;
    std::shared_ptr<ITransferBufferManager> m_buffers;
    const DownloadFileEnvironment m_environment;
    CRefreshFlight m_urlFlight;

    // Under fileLock.
    FileDownloadDetails m_details;
    IDownloadFileOwner* m_owner = nullptr; // called without fileLock: the group's lock comes first
    std::int32_t m_groupId = 0;
    std::string m_folder;    // the final file's folder
    std::string m_finalPath; // UTF-8
    CDownloadTempFile m_tempFile;
    Stage m_stage = Stage::needsPlan;
    CDownloadFilePlan m_plan;
    std::string m_bucketId; // the owner's, copied by adopt
    std::string m_bucketToken;
    CDownloadPreparationFlight m_flight;
    std::uint64_t m_bytesDownloaded = 0;
    CDownloadFileEnding m_ending;
};

} // namespace fv_transfers
