#pragma once

#include "core/files/FileUrl.h"
#include "core/files/SharedFolderSync.h"
#include "core/rest/RestTypes.h"
#include "core/rest/TransferRestRecords.h"
#include "core/watch/FileSystemEvent.h"
#include "db/ChannelsDbInfo.h"
#include "db/FilesDbInfo.h"
#include "framework/PreparationResult.h"
#include "framework/RestCall.h"
#include "framework/TransferFileBase.h"
#include "framework/TransferManagerBase.h"
#include "framework/TrasfersAsyncTasksExecutor.h"
#include "records/FileErrorCode.h"
#include "upload/UploadCallOrder.h"
#include "upload/UploadDetailsSource.h"
#include "upload/UploadFile.h"
#include "upload/UploadFileEnding.h"
#include "upload/UploadFileEnvironment.h"
#include "upload/UploadFileOwnerLink.h"
#include "upload/UploadFileParts.h"
#include "upload/UploadLocalFile.h"
#include "upload/UploadPlan.h"
#include "upload/UploadPreparationFlight.h"
#include "upload/UploadServiceCalls.h"
#include "upload/UploadUrlRefresher.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fv_transfers {

class CFileWatcher;
class IUploadEngineCallback;
class IUploadFileOwner;

// One file of an upload group: its plan of parts, the URLs the service gave for them, its
// channels and its end at the service. The kinds (single-part, multipart) differ in how the
// upload is opened, completed and abandoned at the service, and a single part takes new details
// when it runs again after an error.
//
// Every REST call and digest runs on the tasks executor: the engine asks prepareUpload, gets
// "not ready" while the preparation runs, and is woken when it ended. A plan is stored (rows and
// upload id in one transaction) before its first byte is sent, so a restart resumes the parts
// still unsent when the file on disk is the one the plan was made for, and starts over otherwise.
class CUploadFileBase : public CTransferFileBase,
                        public IUploadFile,
                        public CTrasfersAsyncTasksExecutor::IAsyncTask,
                        public IUploadDetailsSource,
                        public std::enable_shared_from_this<CUploadFileBase> {
public:
    ~CUploadFileBase() override;

    // A new file: its row stored (inserted only when known to be absent) with its size and time.
    // `local`: the file as the look that found it when it was queued saw it; its path is the
    // file's from then on. Its preparation starts at the first prepareUpload.
    void initializeNew(const UploadFileDesc& desc, IUploadFileOwner* owner, const LocalFileFound& local);
    // A stored file, checked against the disk when it is prepared.
    void initializeRestored(const CFilesDbInfo::FileInfo& row, const std::vector<CChannelsDbInfo::ChannelInfo>& rows,
                            IUploadFileOwner* owner);

    // IUploadFile
    bool needsInitialization() override;
    PreparationResult prepareUpload() override;
    void getChannels(std::vector<std::shared_ptr<ITransferChannel>>& list) override;
    void resetErroredFlag() override;
    void cancel() override;
    void stopForCancel() override;
    void finishCancel() override;
    void releaseResources() override;
    bool removeFromDb() override;
    void getFileDesc(UploadFileDesc& desc) override;
    std::uint64_t getTotalSize() override;
    void getFileState(CTransferManagerBase::FileState& state) override;

    // What removeFromDb deletes, for a file of `environment` that is gone: its group keeps its
    // completed entry, and the rows, until the group ends.
    static bool removeRows(const UploadFileEnvironment& environment, const std::string& fileUid);
    // The same for many files at once: one statement per table.
    static bool removeRowsOfFiles(const UploadFileEnvironment& environment, const std::set<std::string>& fileUids);

    // ITransferFile
    void getFileUid(std::string& uid) override;
    void getBucketId(std::string& bucketId) override;
    int getGroupId() override;

    // IUploadDetailsSource: the part's URL, refreshed first when it expired or was refused. A
    // waiting channel gives up at the environment's detailsWait, when it is abandoned, when the
    // file is cancelled or the executor ends.
    dt_error getUploadDetails(std::string& url, RestHeaderList& headers, std::vector<unsigned char>& md5Bytes,
                              const std::function<bool()>& abandoned) override;
    void onUrlRefused(const std::string& url) override;
    // A single-part file's range: its completion stored with the file's in one commit; from then
    // on the file completes, whatever reaches it before the channel's event (a change on disk, a
    // failure).
    bool storeFileCompletion(std::uint64_t offset) override;

    // IAsyncTask: the preparation.
    dt_error exec(std::shared_ptr<CTrasfersAsyncTasksExecutor::IAsyncTaskParams>& params,
                  const CStopToken& stop) override;

protected:
    using PartState = UploadPartState;
    using CallContext = UploadCallContext;

    CUploadFileBase(bool multipart, std::uint64_t minMultipartSize, const UploadFileEnvironment& environment);

    // Opens the upload of `upload.parts` (planned) at the service, filling URLs and the id:
    // dt_local_file_error when the file is unreadable, dt_file_status_exception, dt_rest_client_error
    // when refused, or another code.
    virtual dt_error openUpload(const CallContext& context, OpenedUpload& upload, const CStopToken& stop) = 0;
    // Ends the upload at the service once every part was sent.
    virtual dt_error completeUpload(const CallContext& context, const std::string& uploadId, std::uint32_t parts) = 0;
    // Tells the service the upload is abandoned; best effort, on the executor.
    virtual void abandonUpload(const CallContext& context, const std::string& uploadId) = 0;
    // Not virtual: channel events may still arrive while the base destructor stops the channels.
    bool isMultipart() const { return m_multipart; }

    // Forgets the URLs of the parts still to send and asks the service for new ones at once; a
    // channel that asks for its details meanwhile waits for them. Only for a file ready to run.
    void refetchUploadDetails();
    std::string logPrefix() const;

private:
    enum class Stage {
        needsCheck,    // restored: the plan must be checked against the disk
        needsPlan,     // a fresh plan and upload are needed
        needsChannels, // the upload was opened again: every part is sent with its new URL
        ready,         // channels built for the parts still to send
        done,          // the service has the file
    };
    using Lock = std::unique_lock<std::mutex>;

    // Under fileLock.
    void postPreparation(Lock& lock);
    dt_error runPreparation(const CStopToken& stop);
    dt_error checkRestored(const CStopToken& stop);
    dt_error planFromScratch(const CStopToken& stop);
    dt_error openAndStore(std::vector<PartState> planned, const CStopToken& stop);
    bool storeParts(OpenedUpload& upload);
    dt_error readLocalFile(std::uint64_t& size, std::int64_t& modifiedSeconds);
    void startWatching();
    void buildChannels();
    dt_error finishWhenAllSent();
    dt_error refreshUrls(const CStopToken& stop);
    // What a multipart file does once its upload was opened again; the single part's URL is
    // handed out.
    dt_error takeRefreshedUrl(std::size_t index, std::string& url, RestHeaderList& headers,
                              std::vector<unsigned char>& md5Bytes);
    void onPreparationEnded(dt_error result);
    void completeFile();
    void failFile(FileErrorCode errorCode, bool reinitOnError);
    void onFileStatusException();
    // `before`: the file's preparation under way, whose calls go first.
    // `report`: the cancel report queued for it in the call order (single part; null otherwise).
    void abandonInBackground(const std::string& uploadId, const std::shared_ptr<TaskCompletion>& before,
                             std::shared_ptr<CUploadCallOrder::Report> report);
    // True when it stopped the file now (it had not been cancelled).
    bool stopForCancelOnce();
    CallContext callContext();
    void onChannelState(const void* sender, ITransferChannel::StateEventData& data);
    void onChannelProgress(const void* sender, Poco::Int64& delta);
    void onFileChanged(const void* sender, files_watch::FileSystemEvent& event);
    CTransferManagerBase::FileState snapshotLocked(std::int32_t state, std::int32_t errorCode);
    void notifyOwner(std::int64_t delta, CTransferManagerBase::FileState snapshot, bool reinitOnError);
    std::unique_ptr<CFileWatcher> takeWatcher();
    // Takes the group and what never changes in it; before the file is shared.
    void adopt(IUploadFileOwner* owner);

    const bool m_multipart;
    const std::weak_ptr<CTrasfersAsyncTasksExecutor> m_executor;
    const std::uint64_t m_minMultipartSize;
    const UploadFileEnvironment m_environment; // without its executor
    CUploadUrlRefresher m_refresher;
    const std::shared_ptr<CUploadCallOrder> m_callOrder;
    CUploadFileOwnerLink m_link;

    // Under fileLock.
    UploadFileDesc m_desc;
    std::int32_t m_groupId = 0;
    Stage m_stage = Stage::needsPlan;
    CUploadFileParts m_parts;
    CUploadPreparationFlight m_preparation;
    // What stopForCancel left to finishCancel; under fileLock.
    struct PendingAbandon {
        std::string uploadId;
        std::shared_ptr<TaskCompletion> preparation;
        std::shared_ptr<CUploadCallOrder::Report> report;
        bool abandon = false; // the service has something of it to abandon
    };
    std::optional<PendingAbandon> m_pendingAbandon;
    std::uint64_t m_bytesSent = 0;
    CUploadFileEnding m_ending;
    CUploadLocalFile m_local;
};

} // namespace fv_transfers
