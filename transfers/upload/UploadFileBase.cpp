/*
 * Runs one upload file from its database row to a completed or errored state. It stores or
 * restores the file's row, prepares the upload on the tasks executor (checking a restored plan or
 * planning from scratch, opening the upload at the service, storing its parts), builds one upload
 * channel per unsent part, and turns the channels' events into the state it reports to its owner.
 * Shared state lives under fileLock: m_stage moves from needsCheck or needsPlan through
 * needsChannels to ready and done, m_ending tracks finishing, completion, refusal and cancel, and
 * m_parts holds the plan. The engine calls prepareUpload until it answers ready, and a
 * preparation's end wakes it to ask again. Database, REST and watcher work runs outside the lock,
 * on copies taken under it.
 */
#include "upload/UploadFileBase.h"

#include "core/base/DtError.h"
#include "core/base/StringConversion.h"
#include "core/files/FileUrl.h"
#include "core/files/LocalFileInfo.h"
#include "core/log/FvTransfersLogger.h"
#include "core/watch/FileWatcher.h"
#include "db/DbHolder.h"
#include "db/DbTable.h"
#include "framework/FunctionTask.h"
#include "framework/RestCall.h"
#include "upload/UploadChannel.h"
#include "upload/UploadCompletionCommit.h"
#include "upload/UploadEngineCallback.h"
#include "upload/UploadFileOwner.h"

#include <Poco/Delegate.h>
#include <Poco/DigestEngine.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace fv_transfers {

namespace {

// Returns the environment the file keeps: without its executor, with the process database's file
// and channel tables, and with the process-wide completions when none was given.
UploadFileEnvironment completed(UploadFileEnvironment environment)
{
    // Held weakly (m_executor): a queued task holds its file, so a file holding its executor
    // would keep both alive, and could end the executor on one of its own workers.
    environment.executor.reset();
    environment.useProcessDatabase(&CDbHolder::getFilesDbInfo, &CDbHolder::getChannelsDbInfo);
    // An environment given with its own completions keeps them; only a missing one falls back to
    // the process-wide commit.
    if (!environment.completions)
        environment.completions = CUploadCompletionCommit::processCompletions();
    return environment;
}

// Maps a channel's outcome to the code the file reports: connect and local-file failures pass
// through, and any other outcome, such as fileErrorRefused, is reported as fileErrorTransfer.
FileErrorCode errorCodeOfOutcome(FileErrorCode outcome)
{
    switch (outcome) {
    case fileErrorConnect: return fileErrorConnect;
    case fileErrorLocalFile: return fileErrorLocalFile;
    default: return fileErrorTransfer;
    }
}

} // namespace

// m_executor and m_refresher take the executor from the argument, since completed() clears it in
// the kept copy. m_callOrder is one instance for the process, so cancel reports and new files of
// the same bucket and uid are ordered against each other.
CUploadFileBase::CUploadFileBase(bool multipart, std::uint64_t minMultipartSize,
                                 const UploadFileEnvironment& environment)
    : m_multipart(multipart), m_executor(environment.executor), m_minMultipartSize(minMultipartSize),
      m_environment(completed(environment)), m_refresher(environment.executor, multipart, environment.detailsWait),
      m_callOrder(CUploadCallOrder::processInstance())
{
}

// Event handlers take no hold of the file: the last one ending on a channel's thread would end
// the file there, and its channels cannot be joined from their own thread. A file ending
// elsewhere joins them before its members go.
CUploadFileBase::~CUploadFileBase()
{
    // No queued task holds the file any more (entries own it), so none is left to remove; the
    // executor is not touched, as the last hold of it must not end on one of its workers.
    endFile("CUploadFileBase", [this] {
        {
            // Marked released and finished under the lock, so that an event arriving late finds
            // nothing to do.
            std::lock_guard<std::mutex> guard(fileLock);
            markReleased();
            m_ending.finish();
        }
        // The watcher is taken out and ends here, outside the lock, because its change callback
        // takes fileLock.
        takeWatcher();
    });
}

std::string CUploadFileBase::logPrefix() const
{
    return logPrefixOf(m_desc.fileUid);
}

// Sets up a file newly queued in a group. Its state is filled under the lock first; the row is
// written afterwards without the lock, and the outcome is recorded under the lock again.
void CUploadFileBase::initializeNew(const UploadFileDesc& desc, IUploadFileOwner* owner, const LocalFileFound& local)
{
    const std::int32_t groupId = owner->getGroupId();
    std::string bucketId;
    owner->getBucketId(bucketId);
    // The service would refuse the file for good on the word of a cancel report still to go.
    if (m_callOrder->queuedAgain(CUploadCallOrder::keyOf(bucketId, desc.fileUid)) != 0)
        FV_LOG_INFO("The cancel report of a file with id " << desc.fileUid << " is dropped: it is queued again");
    const std::uint64_t fileSize = local.info.size;
    const auto modified = static_cast<std::int64_t>(local.info.modifiedMs / 1000);
    FV_LOG_INFO("Initializing upload of a file with id " << desc.fileUid << ". File path: " << wideToUtf8(local.path));
    // Before the lock: adopt copies the group's fixed values and sets the refresh callback.
    adopt(owner);
    Lock lock(fileLock);
    m_desc = desc;
    m_local.take(local.path, fileSize, modified);
    m_groupId = groupId;
    // A new file is always planned from scratch on the first prepareUpload.
    m_stage = Stage::needsPlan;
    lock.unlock();

    // A stored row keeps its upload id: only its size and time are written again.
    bool inserted = false;
    const auto size = static_cast<std::int64_t>(fileSize);
    bool stored = false;
    // insertIfAbsent reports through inserted whether it made the row. An existing row is only
    // brought up to date on size and time, so the upload id it holds is kept.
    if (!m_environment.files->insertIfAbsent(desc, groupId, size, modified, inserted) ||
        (!inserted && !m_environment.files->updateSizeAndLastModified(desc.fileUid, size, modified)))
        FV_LOG_ERROR(logPrefix() << "Unable to store the file");
    else
        stored = true;
    // A row the insert found already there is the only case known to hold an earlier plan.
    const bool present = stored && !inserted;
    lock.lock();
    m_local.rowHolds(stored);
    // A row found stored may have come with channels of an earlier plan.
    m_parts.mayHaveStoredRows(present || !stored);
    // Prepared when the engine first asks (prepareUpload), as a restored file is: a queue of
    // many files holds no task for each one while it waits.
}

// Rebuilds a file from its stored row and channel rows at start-up. Nothing is checked against the
// disk or the service here.
void CUploadFileBase::initializeRestored(const CFilesDbInfo::FileInfo& row,
                                         const std::vector<CChannelsDbInfo::ChannelInfo>& rows, IUploadFileOwner* owner)
{
    const std::int32_t groupId = owner->getGroupId();
    adopt(owner);
    Lock lock(fileLock);
    m_desc = UploadFileDesc{row.FileUid, row.FileLocalUri};
    m_groupId = groupId;
    m_parts.restore(row, rows);
    // The size falls back to the sum of the channels' bytes when the row holds kUnknownFileSize.
    // For example, channels of 5 MB and 3 MB give 8 MB.
    std::uint64_t sum = 0;
    for (const auto& channel : rows)
        sum += channel.BytesToUpload;
    m_local.take(urlToLocalPath(row.FileLocalUri).value_or(std::wstring()),
                 row.FileSize == CFilesDbInfo::kUnknownFileSize ? sum : static_cast<std::uint64_t>(row.FileSize),
                 row.LastModified);
    FV_LOG_INFO("Extracted from DB " << rows.size() << " upload channels for file with id " << row.FileUid);
    // A completed row is done at once, counted as fully sent, and never prepared.
    if (row.Completed) {
        m_stage = Stage::done;
        m_bytesSent = m_local.size();
        return;
    }
    // Prepared only when its group starts it: a group paused at start-up (its bucket no longer
    // takes uploads) asks nothing of the service.
    m_stage = Stage::needsCheck;
}

// The Lock& argument requires the caller to hold fileLock. With no executor left, or with the file
// ended, nothing is queued, m_preparation stays unstarted, and prepareUpload answers
// dt_interrupted.
void CUploadFileBase::postPreparation(Lock&)
{
    const std::shared_ptr<CTrasfersAsyncTasksExecutor> executor = m_executor.lock();
    if (!executor || endedLocked())
        return;
    const std::weak_ptr<CUploadFileBase> weak = weak_from_this();
    // Queued under the file's lock, so that prepareUpload never sees a gap with no flight; the
    // executor never calls back under its own lock.
    m_preparation.start(executor->queueTask(shared_from_this(), nullptr, [weak](dt_error result) {
        if (const std::shared_ptr<CUploadFileBase> file = weak.lock())
            file->onPreparationEnded(result);
    }));
}

// Called with the preparation's result when its task ends.
void CUploadFileBase::onPreparationEnded(dt_error result)
{
    // Handled before the result is recorded, so the refusal is already set when the woken engine
    // calls prepareUpload, which then answers dt_file_status_exception.
    if (result == dt_file_status_exception)
        onFileStatusException();
    {
        std::lock_guard<std::mutex> guard(fileLock);
        m_preparation.ended(result);
    }
    // The wake-up makes the engine ask prepareUpload again, which now finds either the recorded
    // result or the ready stage.
    if (m_link.engine())
        m_link.engine()->wakeUp();
}

// Links the file to its owner and gives the refresher a callback that reaches the file only while
// it lives.
void CUploadFileBase::adopt(IUploadFileOwner* owner)
{
    // What never changes in a group is copied, so that only its events need the group itself.
    m_link.adopt(owner);
    const std::weak_ptr<CUploadFileBase> weak = weak_from_this();
    m_refresher.setRefresh([weak](const CStopToken& stop) {
        const std::shared_ptr<CUploadFileBase> file = weak.lock();
        // A refresh requested after the file is gone ends with dt_cancelled.
        return file ? file->refreshUrls(stop) : dt_cancelled;
    });
}

bool CUploadFileBase::needsInitialization()
{
    std::lock_guard<std::mutex> guard(fileLock);
    // True for needsCheck, needsPlan and needsChannels, which are the stages that must pass
    // through prepareUpload first.
    return m_stage != Stage::ready && m_stage != Stage::done;
}

// Gives the engine an answer without blocking, checked in order. Ended or refused files stop
// first, and a ready or done stage is success. A running preparation is not ready. A finished
// preparation that failed returns its code. Otherwise a new preparation is posted. For example,
// the first call on a new file posts and answers not ready; after the task builds channels, the
// next call answers dt_success.
PreparationResult CUploadFileBase::prepareUpload()
{
    Lock lock(fileLock);
    if (endedLocked())
        return dt_interrupted;
    if (m_ending.refused())
        return dt_file_status_exception; // its dequeue is asked; nothing more is tried
    if (m_stage == Stage::ready || m_stage == Stage::done)
        return dt_success;
    if (m_preparation.running())
        return PreparationResult::notReady();
    const std::optional<dt_error> result = m_preparation.takeResult();
    if (result && *result != dt_success)
        return *result;
    postPreparation(lock);
    // The preparation could not be queued because the executor is gone or the file has ended.
    if (!m_preparation.started())
        return dt_interrupted;
    return PreparationResult::notReady();
}

// Every exception becomes dt_general_error, so that the preparation always ends with a result.
dt_error CUploadFileBase::exec(std::shared_ptr<CTrasfersAsyncTasksExecutor::IAsyncTaskParams>&, const CStopToken& stop)
{
    try {
        return runPreparation(stop);
    } catch (const std::exception& e) {
        FV_LOG_ERROR(logPrefix() << "Preparation failed: " << e.what());
        return dt_general_error;
    }
}

// Runs on an executor worker. The stage and the from-scratch flag are read once under the lock,
// and beginRead marks the start of the read, so that a disk change from here on is caught by
// changedSinceRead.
dt_error CUploadFileBase::runPreparation(const CStopToken& stop)
{
    Stage stage;
    bool fromScratch = false;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        if (endedLocked())
            return dt_interrupted;
        stage = m_stage;
        fromScratch = m_local.fromScratch();
        m_local.beginRead();
    }
    dt_error result = dt_success;
    if (stage == Stage::ready || stage == Stage::done)
        return dt_success;
    // A cancel report of an earlier file of this uid on its way is answered before this file's
    // first call.
    if (!m_callOrder->waitForReports(CUploadCallOrder::keyOf(m_link.bucketId(), callContext().ids.fileId), stop))
        return dt_interrupted;
    // The plan already exists, after a multipart restart or an errored file whose parts were all
    // sent, so no REST call opens anything.
    if (stage == Stage::needsChannels) {
        bool allSent = false;
        {
            std::lock_guard<std::mutex> guard(fileLock);
            allSent = m_parts.allSent();
        }
        if (allSent)
            return finishWhenAllSent();
        buildChannels();
        return dt_success;
    }
    // A restored file is checked against its stored plan, unless an earlier run flagged it to
    // start over.
    if (stage == Stage::needsCheck && !fromScratch)
        result = checkRestored(stop);
    else
        result = planFromScratch(stop);
    if (result != dt_success)
        return result;
    // These channels are destroyed after the guard is released, for the same reason as in
    // buildChannels.
    std::vector<std::shared_ptr<ITransferChannel>> dropped;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        if (!m_local.changedSinceRead() || m_stage == Stage::done)
            return dt_success;
        // Read while it changed: what was digested and planned is not what is on disk.
        FV_LOG_WARNING(logPrefix() << "Change detected in file");
        m_local.planFromScratch();
        m_stage = Stage::needsPlan;
        channels.getAllChannels(dropped);
        channels = CFileChannelsInfo();
        m_parts.forgetChannels();
    }
    return dt_file_changed;
}

// Reads the file's size and modification time, with the time in whole seconds as the row stores
// it. For example, 12 345 ms becomes 12 s. A missing path or a failed read returns
// dt_local_file_error.
dt_error CUploadFileBase::readLocalFile(std::uint64_t& size, std::int64_t& modifiedSeconds)
{
    std::wstring path;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        path = m_local.path();
    }
    LocalFileInfo info;
    if (path.empty() || !readLocalFileInfo(wideToUtf8(path), info)) {
        FV_LOG_ERROR(logPrefix() << "Unable to read the local file " << wideToUtf8(path));
        return dt_local_file_error;
    }
    size = info.size;
    modifiedSeconds = static_cast<std::int64_t>(info.modifiedMs / 1000);
    return dt_success;
}

// Reuses a restored plan only if the disk still matches it. A size mismatch plans from scratch in
// this same run. A time mismatch fails with dt_file_changed and flags from scratch for the next
// run. A plan whose parts do not tile the file, or that has several parts but no upload id, also
// starts over.
dt_error CUploadFileBase::checkRestored(const CStopToken& stop)
{
    RestoredUploadRows restored;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        restored = m_parts.restored(m_local.size());
    }
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    const dt_error read = readLocalFile(size, modified);
    if (read != dt_success)
        return read;
    if (size != restored.size) {
        FV_LOG_WARNING(logPrefix() << "The file's size " << size << " is not the stored " << restored.size
                                   << "; uploading it from scratch");
        return planFromScratch(stop);
    }
    if (modified != restored.file.LastModified) {
        FV_LOG_WARNING(logPrefix() << "Change detected in file");
        std::lock_guard<std::mutex> guard(fileLock);
        m_local.planFromScratch();
        return dt_file_changed;
    }
    const std::vector<PartState> parts = CUploadFileParts::fromRows(restored.channels);
    if (!CUploadFileParts::tile(parts, size) || (parts.size() >= 2 && restored.file.UploadId.empty())) {
        FV_LOG_WARNING(logPrefix() << "The stored plan is not whole; uploading the file from scratch");
        return planFromScratch(stop);
    }
    bool expired = false;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        expired = m_parts.adoptRestored(parts, m_refresher);
        // getChannels returns nothing until buildChannels sets the stage to ready.
        m_stage = Stage::needsPlan; // until the channels are built
    }
    startWatching();
    // Every part reached the service before the restart, so only the completion call is left.
    if (std::all_of(parts.begin(), parts.end(), [](const PartState& part) { return part.done; }))
        return finishWhenAllSent();
    // Expired URLs are replaced before any channel can use them.
    if (expired) {
        const dt_error refreshed = refreshUrls(stop);
        if (refreshed != dt_success)
            return refreshed;
    }
    buildChannels();
    return dt_success;
}

// Reads the file, records its new size and time, aborts any earlier multipart upload, removes
// stale channel rows, and splits the file into parts before opening the upload.
dt_error CUploadFileBase::planFromScratch(const CStopToken& stop)
{
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    const dt_error read = readLocalFile(size, modified);
    if (read != dt_success)
        return read;
    std::string uid;
    std::string oldUploadId;
    bool rowCurrent = false;
    bool planStored = true;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        // A file still on its first plan whose size differs from the size recorded when it was
        // queued fails once and is flagged. For example, queued at 10 MB and read at 12 MB: this
        // run returns dt_file_changed, and the next run plans 12 MB.
        if (!m_local.fromScratch() && m_stage == Stage::needsPlan && size != m_local.size()) {
            FV_LOG_ERROR("Upload File: Size of the file has changed since the first time it has been added to the "
                         "group!");
            m_local.planFromScratch();
            return dt_file_changed;
        }
        // What the row already holds is not written again.
        rowCurrent = m_local.takeForPlan(size, modified);
        planStored = m_parts.mayHaveStoredRows();
        m_stage = Stage::needsPlan;
        uid = m_desc.fileUid;
        // startOver hands back the previous upload id, which is aborted at the service.
        oldUploadId = m_parts.startOver();
    }
    const auto storedSize = static_cast<std::int64_t>(size);
    if (!rowCurrent) {
        const bool updated = m_environment.files->updateSizeAndLastModified(uid, storedSize, modified);
        if (!updated)
            FV_LOG_WARNING(logPrefix() << "Unable to store the size and time of the file");
        std::lock_guard<std::mutex> guard(fileLock);
        m_local.rowHolds(updated);
    }
    if (!oldUploadId.empty())
        abortMultipart(callContext(), oldUploadId);
    // Rows are deleted only when they may exist. A successful delete clears the flag, so the next
    // plan skips the call.
    if (planStored && m_environment.channels->removeByFileUid(uid)) {
        std::lock_guard<std::mutex> guard(fileLock);
        m_parts.mayHaveStoredRows(false);
    }

    // A single-part file is one part, number 1, from offset 0 over the whole size.
    std::vector<UploadPart> plan =
        isMultipart() ? planUploadParts(size, m_minMultipartSize) : std::vector<UploadPart>{UploadPart{1, 0, size}};
    if (isMultipart())
        FV_LOG_INFO("Trying to divide file onto " << plan.size() << " parts. File uid: " << uid);
    // Watching starts before the upload is opened, so a change made while it opens is noticed.
    startWatching();
    std::vector<PartState> parts;
    for (const UploadPart& part : plan) {
        PartState state;
        state.part = part;
        parts.push_back(state);
    }
    return openAndStore(std::move(parts), stop);
}

// Opens the upload at the service for the planned parts, stores the plan, then adopts it and
// builds channels.
dt_error CUploadFileBase::openAndStore(std::vector<PartState> planned, const CStopToken& stop)
{
    const CallContext context = callContext();
    OpenedUpload upload;
    upload.parts = std::move(planned);
    // Each part's done state, URL, headers and expiry are cleared so that openUpload fills fresh
    // ones.
    for (PartState& part : upload.parts) {
        part.done = false;
        part.url.clear();
        part.headers.clear();
        part.urlExpires = CChannelsDbInfo::kUnknownUrlExpiry;
    }
    if (stop.stopRequested())
        return dt_interrupted;
    const dt_error opened = openUpload(context, upload, stop);
    if (opened != dt_success)
        return opened;
    bool abandoned = false;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        abandoned = endedLocked();
    }
    // When the file ended during the open, or the plan could not be stored, the upload just opened
    // is aborted so that it is not left behind at the service.
    if (abandoned || !storeParts(upload)) {
        if (!abandoned)
            FV_LOG_ERROR(logPrefix() << "Unable to store the upload plan of the file");
        if (!upload.uploadId.empty())
            abortMultipart(context, upload.uploadId);
        return abandoned ? dt_interrupted : dt_rest_client_error;
    }
    {
        std::lock_guard<std::mutex> guard(fileLock);
        m_parts.adoptOpened(upload, m_refresher);
    }
    buildChannels();
    return dt_success;
}

// The flag is set before the write, so that a plan that is only partly written is still deleted by
// the next planFromScratch.
bool CUploadFileBase::storeParts(OpenedUpload& upload)
{
    std::string uid;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        uid = m_desc.fileUid;
        m_parts.mayHaveStoredRows(true);
    }
    const std::vector<CChannelsDbInfo::ChannelInfo> rows = CUploadFileParts::rowsOf(uid, upload.parts);
    if (!m_environment.channels->replaceFilePlan(uid, upload.uploadId, rows))
        return false;
    // The stored state of each row is copied back to the part at the same position, for its
    // channel's rowHolds.
    for (std::size_t i = 0; i < rows.size(); ++i)
        upload.parts[i].storedState = static_cast<std::int32_t>(rows[i].State);
    return true;
}

// The watcher is created and started without the lock. Its delegate is bound to this file.
void CUploadFileBase::startWatching()
{
    std::wstring path;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        if (m_local.watching() || endedLocked())
            return;
        path = m_local.path();
    }
    auto watcher = std::make_unique<CFileWatcher>();
    watcher->changeEvent += Poco::delegate(this, &CUploadFileBase::onFileChanged);
    if (watcher->startMonitoring(path) != dt_success)
        FV_LOG_WARNING(logPrefix() << "Unable to watch the file for changes");
    std::lock_guard<std::mutex> guard(fileLock);
    if (!m_local.watching() && !released)
        m_local.keepWatcher(std::move(watcher));
    // Otherwise the watcher ends here, outside the lock its callback takes.
}

std::unique_ptr<CFileWatcher> CUploadFileBase::takeWatcher()
{
    std::lock_guard<std::mutex> guard(fileLock);
    return m_local.takeWatcher();
}

// Builds a channel for each part not yet done, all outside the lock, then swaps them in at once
// and sets the stage to ready.
void CUploadFileBase::buildChannels()
{
    std::vector<PartState> parts;
    std::wstring path;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        parts = m_parts.list();
        path = m_local.path();
    }
    std::shared_ptr<ITransferBufferManager> buffers;
    if (m_link.engine())
        buffers = m_link.engine()->getBufferManager();
    // A done part leaves a null slot, so that a channel's index stays its part's index. sent
    // counts the bytes of done parts. For example, parts of 4, 4 and 2 MB with the first done give
    // two channels and 4 MB already sent.
    std::vector<std::shared_ptr<ITransferChannel>> built(parts.size());
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].done) {
            sent += parts[i].part.size;
            continue;
        }
        const ChannelDescription range{wideToUtf8(path), parts[i].part.offset, parts[i].part.size, "ul", "upload"};
        auto channel =
            std::make_shared<CUploadChannel>(parts[i].url, range, parts[i].headers, this, this, static_cast<int>(i),
                                             buffers, m_environment.channels, false, m_environment.channelSeams);
        channel->rowHolds(parts[i].storedState);
        channel->stateEvent += Poco::delegate(this, &CUploadFileBase::onChannelState);
        channel->progressEvent += Poco::delegate(this, &CUploadFileBase::onChannelProgress);
        built[i] = channel;
    }
    std::vector<std::shared_ptr<ITransferChannel>> dropped;
    std::lock_guard<std::mutex> guard(fileLock);
    channels.getAllChannels(dropped);
    channels = CFileChannelsInfo();
    for (const auto& channel : built)
        if (channel)
            channels.addChannel(channel);
    m_parts.attach(built);
    m_bytesSent = sent;
    // Ending and tracking restart with the new channels, and the tracker is sized to the whole
    // file.
    m_ending.run();
    m_stage = Stage::ready;
    tracker.start(m_local.size());
    // `dropped` ends after the lock: a channel's end joins a thread that may wait for it.
}

// Completes an upload whose parts all reached the service, without sending anything. The part
// count is the size of the whole plan.
dt_error CUploadFileBase::finishWhenAllSent()
{
    std::string uploadId;
    std::uint32_t count = 0;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        uploadId = m_parts.uploadId();
        count = static_cast<std::uint32_t>(m_parts.list().size());
    }
    FV_LOG_INFO(logPrefix() << "Every part was sent before; completing the upload");
    const dt_error result = completeUpload(callContext(), uploadId, count);
    // Any failure of the completion call is reported as dt_general_error.
    if (result != dt_success)
        return dt_general_error;
    completeFile();
    return dt_success;
}

// Opens the upload again for the same parts to get new URLs, stores the new plan, and aborts the
// old multipart upload when its id differs. The refresher runs this, as does checkRestored for
// expired URLs.
dt_error CUploadFileBase::refreshUrls(const CStopToken& stop)
{
    std::vector<PartState> planned;
    std::string oldUploadId;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        if (endedLocked())
            return dt_interrupted;
        planned = m_parts.list();
        oldUploadId = m_parts.uploadId();
    }
    FV_LOG_INFO(logPrefix() << "Refreshing the upload URLs of the file");
    const CallContext context = callContext();
    OpenedUpload upload;
    upload.parts = planned;
    for (PartState& part : upload.parts)
        part.done = false;
    const dt_error opened = openUpload(context, upload, stop);
    if (opened != dt_success)
        return opened;
    if (!storeParts(upload)) {
        FV_LOG_ERROR(logPrefix() << "Unable to store the refreshed upload plan of the file");
        if (!upload.uploadId.empty())
            abortMultipart(context, upload.uploadId);
        return dt_rest_client_error;
    }
    // The parts of the old upload are lost with it.
    if (!oldUploadId.empty() && oldUploadId != upload.uploadId)
        abortMultipart(context, oldUploadId);
    std::lock_guard<std::mutex> guard(fileLock);
    // What the old channels of a multipart upload still report went to the old upload: it
    // counts for nothing now. A single part's channel goes on with the new URL.
    m_parts.adoptRefreshed(upload, isMultipart(), m_refresher);
    return dt_success;
}

// Asked by a channel before each attempt. Its part is found by URL; a single-part file uses part 0
// when the URL is not known. A URL that is still usable is returned with its headers and MD5
// digest. Otherwise the channel joins the refresh flight and waits outside the lock, giving up
// when the channel is abandoned or the file ends.
dt_error CUploadFileBase::getUploadDetails(std::string& url, RestHeaderList& headers,
                                           std::vector<unsigned char>& md5Bytes, const std::function<bool()>& abandoned)
{
    std::shared_ptr<TaskCompletion> flight;
    std::size_t index = 0;
    {
        Lock lock(fileLock);
        if (endedLocked())
            return dt_cancelled;
        int found = m_refresher.partOf(url);
        if (found < 0 && m_parts.list().size() == 1)
            found = 0;
        if (found < 0)
            return dt_general_error;
        index = static_cast<std::size_t>(found);
        const PartState& part = m_parts.list()[index];
        if (!m_refresher.mustRefresh(index, {part.url, part.urlExpires, part.refused})) {
            url = part.url;
            headers = part.headers;
            if (!part.md5Hex.empty())
                md5Bytes = Poco::DigestEngine::digestFromHex(part.md5Hex);
            return dt_success;
        }
        flight = m_refresher.flight();
        if (!flight)
            return dt_cancelled;
    }
    FV_LOG_INFO(logPrefix() << "A channel waits for the refresh of the upload URLs");
    const dt_error result = m_refresher.wait(flight, abandoned, [this] {
        std::lock_guard<std::mutex> guard(fileLock);
        return endedLocked();
    });
    if (result == dt_timeout)
        FV_LOG_ERROR(logPrefix() << "The upload URL refresh did not end in time");
    if (result == dt_file_status_exception)
        onFileStatusException();
    if (result != dt_success)
        return result;
    return takeRefreshedUrl(index, url, headers, md5Bytes);
}

// After a refresh, a multipart file restarts in full and this channel stops with dt_interrupted;
// the next preparation, in stage needsChannels, builds new channels. A single part keeps its
// channel, which takes the new URL.
dt_error CUploadFileBase::takeRefreshedUrl(std::size_t index, std::string& url, RestHeaderList& headers,
                                           std::vector<unsigned char>& md5Bytes)
{
    if (isMultipart()) {
        // Parts already sent or on their way went to the old upload: every part is sent again,
        // by new channels with the new URLs, at once.
        FV_LOG_WARNING(logPrefix() << "The multipart upload was opened again; every part is sent again");
        std::string uid;
        {
            std::lock_guard<std::mutex> guard(fileLock);
            m_stage = Stage::needsChannels;
            uid = m_desc.fileUid;
        }
        m_link.withOwner([&](IUploadFileOwner& owner) { owner.restartFile(uid); });
        return dt_interrupted;
    }
    std::lock_guard<std::mutex> guard(fileLock);
    const PartState& part = m_parts.list()[index];
    url = part.url;
    headers = part.headers;
    m_refresher.served(index);
    if (!part.md5Hex.empty())
        md5Bytes = Poco::DigestEngine::digestFromHex(part.md5Hex);
    return dt_success;
}

// Drops the URLs of unsent parts and starts a refresh flight at once, without waiting for it.
void CUploadFileBase::refetchUploadDetails()
{
    std::lock_guard<std::mutex> guard(fileLock);
    if (endedLocked() || m_ending.discarding() || m_stage != Stage::ready)
        return;
    // A part without a URL waits for the refresh before its next attempt.
    m_parts.forgetUnsentUrls();
    m_refresher.flight();
}

// Stores the completion of a single-part, non-multipart file whose one part, at the given offset,
// is about to finish, before its channel reports it. beginCompletion holds off onFileChanged and
// failFile until the state settles. Once stored, completeFile does not store it again.
bool CUploadFileBase::storeFileCompletion(std::uint64_t offset)
{
    std::string uid;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        // A part of several is stored on its own: the call that joins the parts comes between.
        const std::vector<PartState>& parts = m_parts.list();
        if (isMultipart() || parts.size() != 1 || parts[0].part.offset != offset || parts[0].done ||
            m_stage != Stage::ready || m_ending.finished() || m_ending.completing() || m_ending.discarding() ||
            endedLocked())
            return false;
        m_ending.beginCompletion();
        uid = m_desc.fileUid;
    }
    const bool stored = CUploadCompletionCommit::store(m_link, m_environment, uid, offset);
    std::lock_guard<std::mutex> guard(fileLock);
    m_ending.completionStored(stored);
    return stored;
}

// index is -1 for a URL no part has; markRefused decides whether it counts. The log gives the part
// number counted from 1.
void CUploadFileBase::onUrlRefused(const std::string& url)
{
    std::lock_guard<std::mutex> guard(fileLock);
    const int index = m_refresher.partOf(url);
    if (m_parts.markRefused(url, index))
        FV_LOG_WARNING(logPrefix() << "The storage refused the URL of part " << index + 1 << "; it is refreshed");
}

// Runs on the channel's thread. Events from unknown senders, or arriving after release or cancel,
// are ignored.
void CUploadFileBase::onChannelState(const void* sender, ITransferChannel::StateEventData& data)
{
    Lock lock(fileLock);
    const int index = m_parts.partOf(sender);
    if (index < 0 || released || m_ending.discarding())
        return;
    PartState& part = m_parts.at(static_cast<std::size_t>(index));
    ITransferChannel* channel = m_parts.channelOf(static_cast<std::size_t>(index));
    if (data.state == ITransferChannel::stateCompleted) {
        // A repeated completion of the same part is counted once.
        if (part.done)
            return;
        // Counted even after the file failed: a part the service has is not sent again.
        part.done = true;
        channels.setChannelState(channel, ITransferChannel::stateCompleted);
        FV_LOG_INFO(logPrefix() << "One of the channels has successfully completed upload!");
        // The last part finishes the file once; m_ending.finish keeps a second channel from
        // repeating the completion.
        if (m_ending.finished() || !m_parts.allSent())
            return;
        m_ending.finish();
        const std::string uploadId = m_parts.uploadId();
        const auto count = static_cast<std::uint32_t>(m_parts.list().size());
        lock.unlock();
        // A single-part upload needs no joining call. A multipart upload's completion call is
        // posted to the executor, so it runs off the channel's thread; its failure is reported as
        // fileErrorRefused.
        if (!isMultipart()) {
            completeFile();
            return;
        }
        const std::shared_ptr<CTrasfersAsyncTasksExecutor> executor = m_executor.lock();
        const std::weak_ptr<CUploadFileBase> weak = weak_from_this();
        if (!executor || weak.expired())
            return;
        executor->queueTask(std::make_shared<CFunctionTask>([weak, uploadId, count](const CStopToken&) {
            const std::shared_ptr<CUploadFileBase> file = weak.lock();
            if (!file)
                return dt_cancelled;
            const dt_error result = file->completeUpload(file->callContext(), uploadId, count);
            if (result == dt_success)
                file->completeFile();
            else
                file->failFile(fileErrorRefused, false);
            return result;
        }));
        return;
    }
    if (data.state == ITransferChannel::stateErrored && !m_ending.finished()) {
        FV_LOG_ERROR(logPrefix() << "One of the channels has signaled an error, putting a file into errored state!");
        channels.setChannelState(channel, ITransferChannel::stateErrored);
        // The lock is released first, because failFile takes fileLock itself.
        lock.unlock();
        failFile(errorCodeOfOutcome(data.outcome), false);
    }
}

// Adds each delta to m_bytesSent and reports a snapshot taken under the lock. The owner is
// notified outside the lock.
void CUploadFileBase::onChannelProgress(const void* sender, Poco::Int64& delta)
{
    Lock lock(fileLock);
    if (m_ending.discarding()) {
        FV_LOG_WARNING(logPrefix() << "Discarding progress event");
        return;
    }
    if (m_ending.finished() || released || m_parts.partOf(sender) < 0)
        return;
    countProgressLocked(m_bytesSent, delta);
    const CTransferManagerBase::FileState snapshot = snapshotLocked(CTransferManagerBase::FILE_TRANSFERRING, 0);
    lock.unlock();
    notifyOwner(delta, snapshot, false);
}

// Runs on the watcher's thread.
void CUploadFileBase::onFileChanged(const void*, files_watch::FileSystemEvent&)
{
    Lock lock(fileLock);
    // A change after the file's completion was stored came after the bytes the storage took.
    if (m_stage == Stage::done || m_ending.finished() || m_ending.completing() || endedLocked())
        return;
    FV_LOG_WARNING(logPrefix() << "Change detected in file");
    // During preparation the change is only recorded, and runPreparation discards its plan after
    // the read. A running file fails at once, asking for reinitialization.
    if (m_stage != Stage::ready) {
        m_local.changedWhileRead();
        return;
    }
    m_local.planFromScratch();
    m_stage = Stage::needsPlan;
    lock.unlock();
    failFile(fileErrorChanged, true);
}

// Stores the completion unless storeFileCompletion already did. A failed store is only logged, and
// the file is still reported completed. The watcher ends when the function returns, after the lock
// is released.
void CUploadFileBase::completeFile()
{
    std::string uid;
    bool stored = false;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        uid = m_desc.fileUid;
        stored = m_ending.completionStored();
    }
    if (!stored && !CUploadCompletionCommit::store(m_link, m_environment, uid, std::nullopt))
        FV_LOG_ERROR(logPrefix() << "Unable to store the completion of the file");
    CTransferManagerBase::FileState snapshot;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        m_stage = Stage::done;
        m_ending.finish();
        m_bytesSent = m_local.size();
        tracker.stop();
        snapshot = snapshotLocked(CTransferManagerBase::FILE_COMPLETED, 0);
    }
    const std::unique_ptr<CFileWatcher> watcher = takeWatcher();
    notifyOwner(0, snapshot, false);
}

// Reports the file errored with the given code, unless it is cancelled, released, or its
// completion is being stored.
void CUploadFileBase::failFile(FileErrorCode errorCode, bool reinitOnError)
{
    CTransferManagerBase::FileState snapshot;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        if (m_ending.discarding() || released || m_ending.completing())
            return;
        m_ending.finish();
        tracker.stop();
        snapshot = snapshotLocked(CTransferManagerBase::FILE_ERRORED, errorCode);
    }
    notifyOwner(0, snapshot, reinitOnError);
}

// Asks the engine to dequeue the file. refuse succeeds only once, so a refusal found by both the
// preparation and a channel's refresh dequeues the file only once.
void CUploadFileBase::onFileStatusException()
{
    UploadFileDesc desc;
    std::int32_t groupId = 0;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        // A file its group has let go of is not dequeued: its uid may stand for another file now.
        if (endedLocked())
            return;
        if (!m_ending.refuse())
            return;
        desc = m_desc;
        groupId = m_groupId;
    }
    FV_LOG_WARNING(logPrefix() << "File status exception detected, file be removed from the queue and DB");
    if (m_link.engine())
        m_link.engine()->scheduleFileDequeue(groupId, desc);
}

// Copies the file's fields under its lock; the group's bucket, token and verify values come from
// m_link.
CUploadFileBase::CallContext CUploadFileBase::callContext()
{
    CallContext context;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        context.ids.fileId = m_desc.fileUid;
        context.localPath = m_local.path();
        context.fileSize = m_local.size();
    }
    context.ids.bucketId = m_link.bucketId();
    context.ids.bucketToken = m_link.bucketToken();
    context.verify = m_link.verify();
    return context;
}

// The task holds the file strongly until the abandon runs. A report first waits its turn behind
// the preparation in flight and earlier reports for the same key, and a stop while waiting ends it
// with dt_cancelled.
void CUploadFileBase::abandonInBackground(const std::string& uploadId, const std::shared_ptr<TaskCompletion>& before,
                                          std::shared_ptr<CUploadCallOrder::Report> report)
{
    const std::shared_ptr<CTrasfersAsyncTasksExecutor> executor = m_executor.lock();
    const std::shared_ptr<CUploadFileBase> self = weak_from_this().lock();
    if (!executor || !self)
        return;
    const CallContext context = callContext();
    executor->queueTask(
        std::make_shared<CFunctionTask>([self, context, uploadId, report, before](const CStopToken& stop) {
            if (report && !report->takeTurn(before, stop))
                return dt_cancelled;
            self->abandonUpload(context, uploadId);
            return dt_success;
        }));
}

// Only a ready file hands out channels, and then only those still running.
void CUploadFileBase::getChannels(std::vector<std::shared_ptr<ITransferChannel>>& list)
{
    std::lock_guard<std::mutex> guard(fileLock);
    if (m_stage != Stage::ready)
        return;
    m_parts.collectRunning(list);
}

// Outside the ready stage, only the refresh asks are forgotten; the next prepareUpload does the
// rest.
void CUploadFileBase::resetErroredFlag()
{
    std::lock_guard<std::mutex> guard(fileLock);
    if (endedLocked() || m_ending.discarding() || m_stage == Stage::done)
        return;
    m_refresher.forgetAsks();
    if (m_stage != Stage::ready)
        return; // the next prepareUpload prepares it (from scratch when it changed)
    // Setting needsChannels makes needsInitialization true again, and the next preparation then
    // only completes the upload.
    if (m_parts.allSent()) {
        // The parts went on while the file had failed: only the completion is left.
        m_stage = Stage::needsChannels;
        return;
    }
    m_ending.resume();
    tracker.start(m_local.size());
}

void CUploadFileBase::cancel()
{
    if (stopForCancelOnce())
        finishCancel();
}

void CUploadFileBase::stopForCancel()
{
    stopForCancelOnce();
}

// Returns false on every call after the first, so a cancel() after stopForCancel does nothing.
bool CUploadFileBase::stopForCancelOnce()
{
    PendingAbandon pending;
    std::string uid;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        if (cancelled)
            return false;
        cancelled = true;
        m_ending.discard();
        markReleased();
        // A completed upload stays at the service: a group cancelled after it ended is no reason
        // to mark it cancelled there (a group that let go of its completed files could not either).
        if (m_stage == Stage::done)
            return true;
        pending.uploadId = m_parts.uploadId();
        pending.preparation = m_preparation.current();
        uid = m_desc.fileUid;
    }
    // A single-part file is always abandoned, and a multipart file only when its upload was
    // opened.
    pending.abandon = isMultipart() ? !pending.uploadId.empty() : true;
    // Queued now, not when the abandon is posted: a file of the uid queued in between drops it.
    // A multipart abort ends only its own upload, never the file: it goes as it is.
    if (pending.abandon && !isMultipart() && !m_executor.expired())
        pending.report = m_callOrder->queueReport(CUploadCallOrder::keyOf(m_link.bucketId(), uid));
    std::lock_guard<std::mutex> guard(fileLock);
    m_pendingAbandon = std::move(pending);
    return true;
}

// The swap takes the pending abandon out, so that it is posted at most once. The queued
// preparation is cancelled, and the watcher ends outside the lock.
void CUploadFileBase::finishCancel()
{
    std::optional<PendingAbandon> pending;
    std::string uid;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        pending.swap(m_pendingAbandon);
        uid = m_desc.fileUid;
    }
    if (!pending)
        return;
    FV_LOG_INFO(logPrefix() << "Upload of a file with uid " << uid << " cancelled; abandoning it at the service");
    if (const std::shared_ptr<CTrasfersAsyncTasksExecutor> executor = m_executor.lock())
        executor->cancelTask(this);
    const std::unique_ptr<CFileWatcher> watcher = takeWatcher();
    if (pending->abandon)
        abandonInBackground(pending->uploadId, pending->preparation, std::move(pending->report));
}

// The file is marked released first, so that channel and watcher events stop. Then the link is
// cut, and last the watcher and any queued preparation are let go.
void CUploadFileBase::releaseResources()
{
    {
        std::lock_guard<std::mutex> guard(fileLock);
        markReleased();
        m_ending.finish();
    }
    {
        // Waits for the calls into the group in progress; no later one reaches it.
        m_link.release();
    }
    const std::unique_ptr<CFileWatcher> watcher = takeWatcher();
    if (const std::shared_ptr<CTrasfersAsyncTasksExecutor> executor = m_executor.lock())
        executor->cancelTask(this);
}

bool CUploadFileBase::removeFromDb()
{
    std::string uid;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        uid = m_desc.fileUid;
    }
    return removeRows(m_environment, uid);
}

bool CUploadFileBase::removeRows(const UploadFileEnvironment& environment, const std::string& fileUid)
{
    return removeRowsOfFiles(environment, {fileUid});
}

// Both tables are cleared even when the channel rows fail. The result is true only when both
// removals succeed.
bool CUploadFileBase::removeRowsOfFiles(const UploadFileEnvironment& environment, const std::set<std::string>& fileUids)
{
    const UploadFileEnvironment tables = completed(environment);
    const bool channelsRemoved = tables.channels->removeByFileUids(fileUids);
    return tables.files->removeByFileUids(fileUids) && channelsRemoved;
}

void CUploadFileBase::getFileDesc(UploadFileDesc& desc)
{
    std::lock_guard<std::mutex> guard(fileLock);
    desc = m_desc;
}

std::uint64_t CUploadFileBase::getTotalSize()
{
    std::lock_guard<std::mutex> guard(fileLock);
    return m_local.size();
}

// Reports a done file as completed and any other file as transferring, with its current byte
// counts.
void CUploadFileBase::getFileState(CTransferManagerBase::FileState& state)
{
    std::lock_guard<std::mutex> guard(fileLock);
    state = snapshotLocked(
        m_stage == Stage::done ? CTransferManagerBase::FILE_COMPLETED : CTransferManagerBase::FILE_TRANSFERRING, 0);
}

void CUploadFileBase::getFileUid(std::string& uid)
{
    std::lock_guard<std::mutex> guard(fileLock);
    uid = m_desc.fileUid;
}

void CUploadFileBase::getBucketId(std::string& bucketId)
{
    bucketId = m_link.bucketId();
}

int CUploadFileBase::getGroupId()
{
    std::lock_guard<std::mutex> guard(fileLock);
    return m_groupId;
}

// The caller holds fileLock. The snapshot's id is the group id.
CTransferManagerBase::FileState CUploadFileBase::snapshotLocked(std::int32_t state, std::int32_t errorCode)
{
    CTransferManagerBase::FileState snapshot =
        fileStateLocked(m_desc.fileUid, state, errorCode, m_bytesSent, m_local.size());
    snapshot.id = m_groupId;
    return snapshot;
}

// Sends the state through m_link, which no longer reaches the owner once releaseResources has cut
// it.
void CUploadFileBase::notifyOwner(std::int64_t delta, CTransferManagerBase::FileState snapshot, bool reinitOnError)
{
    std::string uid;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        uid = m_desc.fileUid;
    }
    m_link.withOwner([&](IUploadFileOwner& owner) { owner.notifyFileState(uid, delta, snapshot, reinitOnError); });
}

} // namespace fv_transfers
