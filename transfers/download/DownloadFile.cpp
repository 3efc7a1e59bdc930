#include "download/DownloadFile.h"

#include "core/base/DtError.h"
#include "core/base/ErrnoText.h"
#include "core/base/StringConversion.h"
#include "core/files/FileDigest.h"
#include "core/files/OsSafeFilenames.h"
#include "core/files/PathUnderBase.h"
#include "core/http/FetchUrlContent.h"
#include "core/log/FvTransfersLogger.h"
#include "core/rest/RestApiDownloadDetails.h"
#include "db/DbConnection.h"
#include "db/DbDataLoader.h"
#include "db/DbHolder.h"
#include "db/DbTable.h"
#include "download/DownloadEngineCallback.h"
#include "download/DownloadFileOwner.h"
#include "download/ManifestFileParser.h"
#include "framework/RestCall.h"
#include "framework/RetryPolicy.h"

#include <Poco/Delegate.h>
#include <Poco/String.h>

#include <cerrno>
#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string>

namespace fv_transfers {

namespace {

// A manifest that could not be fetched is asked for again as a range would be; one fetched whole
// and refused is not.
constexpr int kManifestTries = 3;
constexpr std::chrono::milliseconds kManifestFirstBackOff{500};
constexpr std::chrono::milliseconds kManifestMaxBackOff{4000};
// Names taken by someone else's file before ours was made; one is already all but impossible.
constexpr int kTempNameAttempts = 16;

DownloadFileEnvironment completed(DownloadFileEnvironment environment)
{
    environment.useProcessDatabase(&CDbHolder::getDownloadFilesDbInfo, &CDbHolder::getDownloadChannelsDbInfo);
    if (!environment.fileSystem)
        environment.fileSystem = createTargetFileSystem();
    if (!environment.folderSyncs)
        environment.folderSyncs = processFolderSync();
    return environment;
}

bool sameDigest(const std::string& a, const std::string& b)
{
    return !a.empty() && Poco::icompare(a, b) == 0;
}

bool isPlainMd5(const std::string& digest)
{
    return !digest.empty() && digest.find('-') == std::string::npos;
}

// Whether the bytes of `range` in the file at `path` are those its MD5 names.
bool rangeMatches(const std::wstring& path, const PlannedRange& range)
{
    std::string md5;
    return range.size == 0 || (calculateFileMd5Hex(md5, path, range.offset, range.size) && sameDigest(md5, range.md5));
}

} // namespace

CDownloadFile::CDownloadFile(std::shared_ptr<CTrasfersAsyncTasksExecutor> executor, std::uint64_t minMultipartSize,
                             std::shared_ptr<ITransferBufferManager> bufferManager, DownloadFileEnvironment environment)
    : m_executor(executor), m_partSize(minMultipartSize), m_buffers(std::move(bufferManager)),
      m_environment(completed(std::move(environment))), m_urlFlight(executor, m_environment.urlWait)
{
}

CDownloadFile::~CDownloadFile()
{
    // No queued task holds the file any more (entries own it), so none is left to remove.
    endFile("CDownloadFile", [this] { release(); });
}

std::string CDownloadFile::logPrefix() const
{
    return logPrefixOf(m_details.id);
}

bool CDownloadFile::finalPathFor(const std::wstring& downloadFolder, const std::wstring& relativePath,
                                 std::string& finalPath)
{
    return finalPathFor(wideToUtf8(downloadFolder), relativePath, finalPath);
}

bool CDownloadFile::finalPathFor(const std::string& downloadFolder, const std::wstring& relativePath,
                                 std::string& finalPath)
{
    std::string relative = wideToUtf8(relativePath);
    os_safe_filenames::replaceUnsafeCharsInPath(relative);
    return joinUnderBase(downloadFolder, relative, finalPath);
}

dt_error CDownloadFile::resolvePaths(const std::wstring& downloadFolder, const std::wstring& relativePath)
{
    std::string finalPath;
    if (!finalPathFor(downloadFolder, relativePath, finalPath)) {
        FV_LOG_ERROR(logPrefix() << "Unable to place the file under the download folder: " << wideToUtf8(relativePath));
        return dt_local_file_error;
    }
    placeAt(finalPath);
    return dt_success;
}

void CDownloadFile::placeAt(const std::string& finalPath)
{
    m_finalPath = finalPath;
    m_folder = parentFolderOf(finalPath);
    FV_LOG_INFO("Download path of a file with id " << m_details.id << " is " << m_finalPath);
}

dt_error CDownloadFile::initialize(const std::wstring& downloadFolder, const FileDownloadDetails& details,
                                   IDownloadFileOwner* owner)
{
    std::string finalPath;
    if (!finalPathFor(downloadFolder, details.path, finalPath)) {
        adopt(owner);
        Lock lock(fileLock);
        m_details = details;
        return resolvePaths(downloadFolder, details.path);
    }
    initializeAt(finalPath, details, owner);
    return dt_success;
}

void CDownloadFile::initializeAt(const std::string& finalPath, const FileDownloadDetails& details,
                                 IDownloadFileOwner* owner)
{
    adopt(owner);
    Lock lock(fileLock);
    m_details = details;
    placeAt(finalPath);
    m_stage = Stage::needsPlan;
    lock.unlock();
    if (!m_environment.files->insert(details, owner->getGroupId(), L""))
        FV_LOG_ERROR(logPrefix() << "Unable to store the file");
}

dt_error CDownloadFile::restoreFromDb(const std::wstring& downloadFolder, const CDownloadFilesDbInfo::FileInfo& row,
                                      IDownloadFileOwner* owner)
{
    std::vector<CDownloadChannelsDbInfo::ChannelInfo> channelRows;
    CDbDataLoader::getInstance().getDownloadChannelsOfFile(row.details.id, channelRows);
    return restoreFromDb(downloadFolder, row, channelRows, owner);
}

dt_error CDownloadFile::restoreFromDb(const std::wstring& downloadFolder, const CDownloadFilesDbInfo::FileInfo& row,
                                      const std::vector<CDownloadChannelsDbInfo::ChannelInfo>& channelRows,
                                      IDownloadFileOwner* owner)
{
    adopt(owner);
    Lock lock(fileLock);
    m_details = row.details;
    m_plan.mayBeStored();
    const dt_error resolved = resolvePaths(downloadFolder, row.details.path);
    if (resolved != dt_success)
        return resolved;
    FV_LOG_INFO("Extracted from DB " << channelRows.size() << " download channels for file with id " << m_details.id);

    // Only a temporary file of our own naming beside the final one is trusted.
    const std::string storedTemp = wideToUtf8(row.TmpFileName);
    if (!storedTemp.empty() && storedTemp != m_finalPath && parentFolderOf(storedTemp) == m_folder)
        m_tempFile.restore(storedTemp);

    RestoredPlan plan;
    std::uint64_t claimed = 0;
    for (const auto& channelRow : channelRows) {
        const bool done = channelRow.State == ITransferChannel::stateCompleted;
        const std::uint64_t checkpoint = std::min(channelRow.BytesWritten, channelRow.BytesToTransfer);
        plan.ranges.push_back({channelRow.Offset, channelRow.BytesToTransfer, channelRow.Md5});
        plan.checkpoints.push_back(checkpoint);
        plan.done.push_back(done);
        claimed += done ? channelRow.BytesToTransfer : checkpoint;
    }
    const bool allDone = plan.allDone();
    const bool usable =
        rangesTile(plan.ranges, m_details.size) &&
        (allDone || (!m_tempFile.path().empty() && m_environment.fileSystem->status(m_tempFile.path()).exists));
    if (!usable) {
        FV_LOG_WARNING(logPrefix() << "Stored ranges of the file cannot be continued; dividing it again");
        m_stage = Stage::needsPlan;
        postPreparation(lock);
        return dt_success;
    }
    if (allDone)
        FV_LOG_INFO("Download file: file with id " << m_details.id << " that has been restored from DB is completed!");
    // Nothing stored as written is trusted before the task has read it back: the temporary file
    // may have changed while no process owned it. The task is posted by the first preparation,
    // once the group counts the bytes claimed here, so that what it takes back is counted once.
    m_plan.keepRestored(std::move(plan));
    m_bytesDownloaded = claimed;
    m_stage = Stage::needsCheck;
    return dt_success;
}

void CDownloadFile::postPreparation(Lock& lock)
{
    if (cancelled || m_flight.running())
        return;
    m_flight.clearError();
    std::shared_ptr<CTrasfersAsyncTasksExecutor> executor = m_executor.lock();
    if (!executor) {
        m_flight.fail(dt_interrupted); // shutting down
        return;
    }
    m_flight.begin();
    std::shared_ptr<CDownloadFile> self = shared_from_this();
    lock.unlock();
    auto flight = executor->queueTask(self);
    lock.lock();
    m_flight.start(flight);
}

bool CDownloadFile::needsPreparation()
{
    std::lock_guard<std::mutex> guard(fileLock);
    return !m_flight.prepared();
}

void CDownloadFile::prepareAhead()
{
    Lock lock(fileLock);
    if (m_flight.prepared() || m_stage == Stage::ready || m_stage == Stage::done || m_flight.error() != dt_success)
        return;
    postPreparation(lock);
}

void CDownloadFile::dropWaitingPreparation()
{
    if (std::shared_ptr<CTrasfersAsyncTasksExecutor> executor = m_executor.lock())
        executor->cancelTask(this);
}

bool CDownloadFile::isCancelled()
{
    std::lock_guard<std::mutex> guard(fileLock);
    return cancelled;
}

PreparationResult CDownloadFile::prepareForTransfer()
{
    Lock lock(fileLock);
    if (cancelled)
        return dt_cancelled;
    if (m_stage == Stage::done) {
        m_flight.setPrepared(true);
        return PreparationResult::upToDate();
    }
    // The task wakes the engine before its completion is marked: its own flag says it is done.
    if (m_flight.running()) {
        m_flight.engineWaits();
        return PreparationResult::notReady();
    }
    if (m_flight.error() == dt_success && m_stage != Stage::ready) {
        // Not asked ahead, or the task that was to prepare the file never ran (the executor
        // dropped it): post one. Marked before: the task may end while the lock is let go of.
        m_flight.engineWaits();
        postPreparation(lock);
        if (m_flight.error() == dt_success)
            return PreparationResult::notReady();
    }
    if (const dt_error error = m_flight.error(); error != dt_success) {
        FV_LOG_ERROR(logPrefix() << "Preparation of the file failed. Error code: " << error << " ("
                                 << dtErrorText(error) << ")");
        return error;
    }
    m_flight.setPrepared(true);
    m_ending.resume();
    tracker.start(m_details.size);
    return dt_success;
}

void CDownloadFile::resume()
{
    Lock lock(fileLock);
    if (m_stage == Stage::done)
        return;
    m_flight.setPrepared(false);
    m_ending.resume();
    m_flight.clearError();
    if (m_stage != Stage::ready)
        postPreparation(lock);
}

void CDownloadFile::cancel()
{
    {
        std::lock_guard<std::mutex> guard(fileLock);
        cancelled = true;
    }
    // The completions are not waited for: a running task sees the flag and gives up.
    if (std::shared_ptr<CTrasfersAsyncTasksExecutor> executor = m_executor.lock())
        executor->removeTask(this);
    m_urlFlight.drop();
}

void CDownloadFile::release()
{
    CFileChannelsInfo::ChannelList list;
    std::string tempToRemove;
    std::shared_ptr<ILocalFile> tempFile;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        markReleased();
        // A task still running after its group is gone must not reach it.
        m_owner = nullptr;
        channels.getAllChannels(list);
        if ((cancelled || m_ending.cancelledByChannel()) && m_stage != Stage::done)
            tempToRemove = m_tempFile.takePath();
        m_ending.unsubscribe();
        tempFile = m_tempFile.takeFile();
    }
    for (const auto& channel : list) {
        channel->stateEvent -= Poco::delegate(this, &CDownloadFile::onChannelState);
        channel->progressEvent -= Poco::delegate(this, &CDownloadFile::onChannelProgress);
        channel->setOwnerFile(nullptr);
    }
    if (!tempToRemove.empty()) {
        FV_LOG_WARNING("File object is being destroyed, but temporary file exists. Removing it...");
        m_environment.fileSystem->removeFile(tempToRemove);
    }
}

bool CDownloadFile::removeFromDb()
{
    std::string uid;
    getFileUid(uid);
    return m_environment.files->removeWithChannels(*m_environment.channels, uid);
}

bool CDownloadFile::removeRowsOfFiles(const DownloadFileEnvironment& environment, const std::set<std::string>& fileUids)
{
    DownloadFileEnvironment tables = environment;
    tables.useProcessDatabase(&CDbHolder::getDownloadFilesDbInfo, &CDbHolder::getDownloadChannelsDbInfo);
    const bool channelsRemoved = tables.channels->removeByFileUids(fileUids);
    return tables.files->removeByFileUids(fileUids) && channelsRemoved;
}

std::optional<bool> CDownloadFile::removeRowsWithGroup()
{
    IDownloadFileOwner* owner = nullptr;
    std::string uid;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        owner = m_owner;
        uid = m_details.id;
    }
    return owner ? owner->removeRowsOfPlacedFile(uid) : std::nullopt;
}

void CDownloadFile::removeRows()
{
    const std::optional<bool> removedWithGroup = removeRowsWithGroup();
    const bool removed = removedWithGroup ? *removedWithGroup : removeFromDb();
    if (!removed)
        FV_LOG_ERROR(logPrefix() << "Unable to remove the rows of a completed file");
}

dt_error CDownloadFile::exec(std::shared_ptr<CTrasfersAsyncTasksExecutor::IAsyncTaskParams>&, const CStopToken& stop)
{
    PreparationResult result = dt_general_error;
    try {
        result = runPreparation(stop);
    } catch (const std::exception& e) {
        FV_LOG_ERROR("fv_transfers::CDownloadFile::exec: Exception: " << e.what());
    }
    IDownloadFileOwner* owner = nullptr;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        // A file prepared ahead is taken up by the engine's next look at its group, which a
        // running channel's event brings; only one the engine found not ready wakes it.
        if (m_flight.ended(result.error()))
            owner = m_owner;
    }
    if (owner && owner->getDownloadEngine())
        owner->getDownloadEngine()->wakeUp();
    return result.error();
}

PreparationResult CDownloadFile::runPreparation(const CStopToken& stop)
{
    Stage stage;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        if (endedLocked())
            return dt_cancelled;
        stage = m_stage;
    }
    if (stage == Stage::needsCheck) {
        const std::uint64_t claimed = getBytesDownloaded();
        const PreparationResult result = checkRestored(stop);
        reportTakenBack(claimed);
        return result;
    }
    if (stage != Stage::needsPlan)
        return dt_success;
    if (isUpToDate()) {
        removeRows();
        std::lock_guard<std::mutex> guard(fileLock);
        m_stage = Stage::done;
        m_bytesDownloaded = m_details.size;
        return PreparationResult::upToDate();
    }
    return planAndCreate(stop);
}

bool CDownloadFile::isUpToDate()
{
    std::string finalPath;
    FileDownloadDetails details;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        finalPath = m_finalPath;
        details = m_details;
    }
    const TargetFileStatus local = m_environment.fileSystem->status(finalPath);
    if (!local.exists) {
        FV_LOG_INFO("File " << finalPath << " does not exist on the file system. Download required.");
        return false;
    }
    // A newer file of another size is someone else's: download over it (at completion only).
    if (local.modifiedMs / 1000 >= details.modified / 1000 && local.size == details.size) {
        FV_LOG_INFO("File exists on the file system and its last modificaion time is greater or the same as the one "
                    "on server");
        return true;
    }
    return false;
}

dt_error CDownloadFile::fetchDetails(RestDownloadDetails& result, const CStopToken& stop, bool storeUrl)
{
    FileRequestParams params;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        if (!m_owner)
            return dt_cancelled;
        params.fileId = m_details.id;
        params.bucketId = m_bucketId;
        params.token = m_bucketToken;
    }
    CRestApiDownloadDetails call;
    // A cancelled file or an ending executor does not wait for the service's answer.
    call.setInterrupted([&stop] { return stop.stopRequested(); });
    const dt_error error = executeRestCall(call, params, result);
    if (error != dt_success) {
        FV_LOG_ERROR(logPrefix() << "Unable to obtain download details. Error code: " << error << " ("
                                 << dtErrorText(error) << ")");
        return error;
    }
    {
        std::lock_guard<std::mutex> guard(fileLock);
        m_details.downloadDetails = {result.url, result.expires};
    }
    if (storeUrl && !m_environment.files->updateDirectUrl(params.fileId, result.url, result.expires))
        FV_LOG_WARNING(logPrefix() << "Unable to store the download URL");
    return dt_success;
}

dt_error CDownloadFile::fetchManifest(const std::string& url, DownloadManifest& manifest, const CStopToken& stop)
{
    std::string text;
    CRetryPolicy tries(kManifestFirstBackOff, kManifestMaxBackOff);
    tries.setMaxRetries(kManifestTries);
    for (;;) {
        FV_LOG_INFO("Downloading manifest using URL: " << url);
        const dt_error error = fetchUrlContent(url, text);
        if (error == dt_success)
            break;
        FV_LOG_ERROR("Error " << error
                              << " in function fv_transfers::CDownloadFile::exec : Failed to download manifest");
        if (!tries.countFailure())
            return error;
        if (stop.waitFor(tries.nextBackOff()))
            return dt_cancelled;
    }
    FV_LOG_INFO("Manifest file content: " << text);
    // The service promised the parts' MD5s: a file divided without them would go unchecked, and
    // the same text is refused again at every try.
    const unsigned parsed = CManifestFileParser::parse(text, manifest);
    if (parsed != CManifestFileParser::kSuccess) {
        FV_LOG_ERROR("Error " << parsed << " in function fv_transfers::CDownloadFile::exec : Failed to parse manifest");
        return dt_manifest_refused;
    }
    return dt_success;
}

dt_error CDownloadFile::planAndCreate(const CStopToken& stop)
{
    RestDownloadDetails rest;
    dt_error error = fetchDetails(rest, stop, false);
    if (error != dt_success)
        return error;
    DownloadManifest manifest;
    const bool haveManifest = !rest.multipartManifestUrl.empty();
    if (haveManifest) {
        error = fetchManifest(rest.multipartManifestUrl, manifest, stop);
        if (error != dt_success)
            return error;
    }
    if (stop.stopRequested())
        return dt_cancelled;
    FileDownloadDetails details;
    getDetails(details);
    const std::string digest = rest.md5Digest.empty() ? details.md5Digest : rest.md5Digest;
    const std::vector<PlannedRange> ranges =
        planDownloadRanges(details.size, digest, haveManifest ? &manifest : nullptr, m_partSize);
    if (ranges.empty()) {
        // The manifest is the only check of the bytes: a file divided without it would go unchecked.
        FV_LOG_ERROR(logPrefix() << "The manifest's " << manifest.parts.size() << " parts do not add up to the "
                                 << details.size << " bytes listed: the file fails with \""
                                 << dtErrorText(dt_size_mismatch) << "\"");
        return dt_size_mismatch;
    }
    FV_LOG_INFO(logPrefix() << "File is divided into " << ranges.size() << " parts.");

    discardPlan();
    error = createTempFile(details.size, ranges);
    if (error != dt_success)
        return error;
    buildChannels(ranges, std::vector<std::uint64_t>(ranges.size(), 0), std::vector<bool>(ranges.size(), false),
                  ITransferChannel::stateRunning);
    std::lock_guard<std::mutex> guard(fileLock);
    m_stage = Stage::ready;
    return dt_success;
}

void CDownloadFile::discardPlan()
{
    std::string uid;
    std::string oldTemp;
    std::shared_ptr<ILocalFile> oldFile;
    bool planMayBeStored = false;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        uid = m_details.id;
        oldTemp = m_tempFile.takePath();
        oldFile = m_tempFile.takeFile();
        planMayBeStored = m_plan.mayHaveStored();
    }
    if (planMayBeStored)
        m_environment.channels->removeByFileUid(uid);
    if (!oldTemp.empty())
        m_environment.fileSystem->removeFile(oldTemp);
}

dt_error CDownloadFile::createTempFile(std::uint64_t size, const std::vector<PlannedRange>& ranges)
{
    std::string folder;
    std::string finalPath;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        folder = m_folder;
        finalPath = m_finalPath;
    }
    ITargetFileSystem& fs = *m_environment.fileSystem;
    const auto& makeFile = m_environment.channelSeams.fileFactory;
    const std::shared_ptr<ILocalFile> file = makeFile ? makeFile() : createLocalFile();
    if (!file)
        return dt_local_file_error;
    std::string tempPath;
    int created = fs.createFolders(folder);
    for (int attempt = 0; created == 0 && attempt < kTempNameAttempts; ++attempt) {
        tempPath = newTempPathFor(finalPath);
        FV_LOG_INFO("Temporary file name: " << tempPath);
        // Named in the row before it exists: a crash at any instant leaves no file that a
        // restart cannot find and remove. The plan goes with the first name, in one commit.
        const dt_error stored = storeTempPath(tempPath, attempt == 0 ? &ranges : nullptr);
        if (stored != dt_success)
            return stored;
        created = fs.createTempFile(tempPath, *file);
        if (created != EEXIST)
            break;
    }
    // A file that could not be made takes its plan with it: nothing stays stored of it but the name.
    if (created != 0) {
        FV_LOG_ERROR("File creation failure");
        discardPlan();
        return dt_local_file_error;
    }
    const int reserved = fs.preallocate(*file, tempPath, size);
    if (reserved != 0) {
        FV_LOG_ERROR(logPrefix() << "Unable to reserve " << size << " bytes for the file (" << errnoText(reserved)
                                 << ")");
        file->close();
        fs.removeFile(tempPath);
        discardPlan();
        return dt_local_file_error;
    }
    bool abandoned = false;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        abandoned = endedLocked();
        if (!abandoned) {
            m_tempFile.made(tempPath, file);
        }
    }
    if (abandoned) {
        file->close();
        fs.removeFile(tempPath);
        return dt_cancelled;
    }
    return dt_success;
}

dt_error CDownloadFile::storeTempPath(const std::string& tempPath, const std::vector<PlannedRange>* plan)
{
    FileDownloadDetails details;
    std::int32_t groupId = 0;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        // A file removed meanwhile must not get its row back.
        if (endedLocked())
            return dt_cancelled;
        details = m_details;
        groupId = m_groupId;
        if (plan)
            m_plan.mayBeStored();
    }
    bool rowStored = false;
    bool planStored = true;
    {
        const std::optional<CDbConnection::Batch> batch = CDbTable::batchOn(m_environment.files.get(), "insert into");
        // With the URL the details call gave, so that a restart need not ask for it again.
        rowStored = m_environment.files->insert(details, groupId, utf8ToWide(tempPath));
        if (plan && rowStored)
            planStored = storePlan(details.id, *plan);
    }
    if (!rowStored) {
        FV_LOG_ERROR(logPrefix() << "Unable to store the temporary file's name");
        return dt_general_error;
    }
    if (!planStored) {
        FV_LOG_ERROR(logPrefix() << "Unable to store the download plan of the file");
        return dt_general_error;
    }
    return dt_success;
}

bool CDownloadFile::storePlan(const std::string& uid, const std::vector<PlannedRange>& ranges)
{
    // Stored as running: the channels start on the plan, and their first state write is left out.
    std::vector<CDownloadChannelsDbInfo::ChannelInfo> rows;
    rows.reserve(ranges.size());
    for (const PlannedRange& range : ranges)
        rows.push_back({uid, range.offset, range.size, ITransferChannel::stateRunning, range.md5, 0});
    return m_environment.channels->insertPlan(uid, rows);
}

CDownloadFile::ChannelBase CDownloadFile::channelBase(const std::vector<PlannedRange>& ranges)
{
    ChannelBase base;
    base.buffers = m_buffers;
    IDownloadFileOwner* owner = nullptr;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        owner = m_owner;
        base.tempPath = m_tempFile.path();
        base.size = m_details.size;
        m_plan.build(ranges);
        // One channel at a time may use an open file: ranges that write side by side open their own.
        if (ranges.size() == 1)
            base.tempFile = m_tempFile.openFile();
    }
    if (!base.buffers && owner && owner->getDownloadEngine())
        base.buffers = owner->getDownloadEngine()->getBufferManager();
    return base;
}

std::shared_ptr<CDownloadChannel> CDownloadFile::makeChannel(const ChannelBase& base,
                                                             const std::vector<PlannedRange>& ranges, std::size_t i,
                                                             std::uint64_t checkpoint, int storedState)
{
    DownloadChannelParams params{base.tempPath, ranges[i].offset, ranges[i].size, base.size,
                                 ranges[i].md5, checkpoint,       false};
    params.storedState = storedState;
    // The file's only range ends with the file: its rows go, in the commit that takes out
    // the rows of the files its folder sync covered, instead of a state write of its own.
    params.endStoredByFile = ranges.size() == 1;
    params.tempFile = base.tempFile;
    auto channel = std::make_shared<CDownloadChannel>(params, this, this, static_cast<int>(i), base.buffers,
                                                      m_environment.channels, m_environment.channelSeams,
                                                      m_environment.checkpoints);
    channel->stateEvent += Poco::delegate(this, &CDownloadFile::onChannelState);
    channel->progressEvent += Poco::delegate(this, &CDownloadFile::onChannelProgress);
    return channel;
}

std::vector<std::shared_ptr<CDownloadChannel>>
CDownloadFile::inStartOrder(const std::vector<std::shared_ptr<CDownloadChannel>>& fetching,
                            const std::vector<std::shared_ptr<CDownloadChannel>>& readingBack)
{
    // The engine starts them in this order: a range with bytes to fetch first, then one that
    // only reads back what the file holds, and so on, so that the first fetch never waits for
    // a read-back, and the read-backs go on while the ranges fetch.
    std::vector<std::shared_ptr<CDownloadChannel>> built;
    for (std::size_t i = 0; i < std::max(fetching.size(), readingBack.size()); ++i) {
        if (i < fetching.size())
            built.push_back(fetching[i]);
        if (i < readingBack.size())
            built.push_back(readingBack[i]);
    }
    return built;
}

void CDownloadFile::buildChannels(const std::vector<PlannedRange>& ranges,
                                  const std::vector<std::uint64_t>& checkpoints, const std::vector<bool>& done,
                                  int storedState)
{
    const ChannelBase base = channelBase(ranges);
    std::vector<std::shared_ptr<CDownloadChannel>> fetching;
    std::vector<std::shared_ptr<CDownloadChannel>> readingBack;
    std::uint64_t restoredBytes = 0;
    std::uint32_t rangesDone = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (done[i]) {
            restoredBytes += ranges[i].size;
            ++rangesDone;
            continue;
        }
        restoredBytes += checkpoints[i];
        auto channel = makeChannel(base, ranges, i, checkpoints[i], storedState);
        (checkpoints[i] < ranges[i].size ? fetching : readingBack).push_back(channel);
    }
    const std::vector<std::shared_ptr<CDownloadChannel>> built = inStartOrder(fetching, readingBack);
    std::lock_guard<std::mutex> guard(fileLock);
    channels = CFileChannelsInfo();
    for (const auto& channel : built)
        channels.addChannel(channel);
    m_ending.subscribe(static_cast<std::uint32_t>(ranges.size()), rangesDone);
    m_bytesDownloaded = restoredBytes;
}

PreparationResult CDownloadFile::checkRestored(const CStopToken& stop)
{
    std::string tempPath;
    std::string finalPath;
    RestoredPlan plan;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        tempPath = m_tempFile.path();
        finalPath = m_finalPath;
        plan = m_plan.restored();
        size = m_details.size;
        modified = m_details.modified;
    }
    ITargetFileSystem& fs = *m_environment.fileSystem;
    const TargetFileStatus temp = tempPath.empty() ? TargetFileStatus() : fs.status(tempPath);
    if (!plan.allDone() || (temp.exists && temp.size == size)) {
        // While other ranges have bytes to fetch, each range stored as done is read back by a
        // channel of its own as they fetch, and counts as done only once it matched; a file
        // with nothing left to fetch reads them back here, before it is put in place.
        const bool fetching = !plan.allDone();
        const dt_error checked = dropChangedRanges(tempPath, plan, !fetching, stop);
        if (checked != dt_success)
            return checked;
        if (!plan.allDone()) {
            if (fetching)
                readBackInChannels(plan);
            buildChannels(plan.ranges, plan.checkpoints, plan.done, -1);
            std::lock_guard<std::mutex> guard(fileLock);
            m_stage = Stage::ready;
            return dt_success;
        }
        if (putInPlace(tempPath) == 0)
            return placedRestored();
    } else {
        // A crash after the rename and before the rows went: the final file is ours only when its
        // bytes are those the ranges were checked against.
        const TargetFileStatus final = fs.status(finalPath);
        if (final.exists && final.size == size && finalMatchesRanges(plan.ranges)) {
            fs.setModificationTime(finalPath, modified);
            removeRows();
            return placedRestored();
        }
    }
    FV_LOG_WARNING(logPrefix() << "A restored completed file is not on disk; downloading it again");
    {
        std::lock_guard<std::mutex> guard(fileLock);
        m_stage = Stage::needsPlan;
    }
    return planAndCreate(stop);
}

dt_error CDownloadFile::dropChangedRanges(const std::string& tempPath, RestoredPlan& plan, bool readBackDone,
                                          const CStopToken& stop)
{
    const TargetFileStatus temp = m_environment.fileSystem->status(tempPath);
    const std::uint64_t end = temp.exists ? temp.size : 0;
    const std::wstring path = utf8ToWide(tempPath);
    for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
        const PlannedRange& range = plan.ranges[i];
        const std::uint64_t claimed = plan.done[i] ? range.size : plan.checkpoints[i];
        if (claimed == 0)
            continue;
        if (stop.stopRequested())
            return dt_cancelled;
        // Bytes past the end were cut; a done range is read back against its MD5 here or by its
        // channel (one without is held to the size alone); a range still running is read back
        // as it goes on.
        const bool kept = range.offset + claimed <= end &&
                          (!plan.done[i] || range.md5.empty() || !readBackDone || rangeMatches(path, range));
        if (kept)
            continue;
        FV_LOG_WARNING(logPrefix() << "The temporary file no longer holds the " << claimed
                                   << " bytes stored as written at " << range.offset << "; the range is fetched again");
        // The row forgets the bytes before any of them is rewritten.
        if (!lowerRow(range.offset)) {
            FV_LOG_ERROR(logPrefix() << "Unable to store that the range at " << range.offset << " starts over");
            return dt_general_error;
        }
        plan.done[i] = false;
        plan.checkpoints[i] = 0;
    }
    return dt_success;
}

void CDownloadFile::readBackInChannels(RestoredPlan& plan)
{
    for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
        if (plan.done[i] && !plan.ranges[i].md5.empty() && plan.ranges[i].size > 0) {
            plan.done[i] = false;
            plan.checkpoints[i] = plan.ranges[i].size;
        }
    }
}

bool CDownloadFile::lowerRow(std::uint64_t offset)
{
    std::string uid;
    getFileUid(uid);
    return m_environment.channels->updateCheckpoint(uid, offset, 0) &&
           m_environment.channels->updateState(uid, offset, ITransferChannel::stateNew);
}

PreparationResult CDownloadFile::placedRestored()
{
    std::lock_guard<std::mutex> guard(fileLock);
    m_stage = Stage::done;
    m_tempFile.forget();
    m_bytesDownloaded = m_details.size;
    return PreparationResult::upToDate();
}

void CDownloadFile::reportTakenBack(std::uint64_t claimed)
{
    CTransferManagerBase::FileState snapshot;
    std::uint64_t now = 0;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        now = m_bytesDownloaded;
        if (now >= claimed)
            return;
        snapshot = snapshotLocked(CTransferManagerBase::FILE_TRANSFERRING, 0);
    }
    notifyOwner(-static_cast<std::int64_t>(claimed - now), snapshot, false);
}

bool CDownloadFile::finalMatchesRanges(const std::vector<PlannedRange>& ranges)
{
    std::wstring finalPath;
    std::string fileMd5;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        finalPath = utf8ToWide(m_finalPath);
        fileMd5 = m_details.md5Digest;
    }
    const bool everyRangeChecked =
        std::all_of(ranges.begin(), ranges.end(), [](const PlannedRange& range) { return !range.md5.empty(); });
    if (everyRangeChecked)
        return std::all_of(ranges.begin(), ranges.end(),
                           [&](const PlannedRange& range) { return rangeMatches(finalPath, range); });
    std::string md5;
    return isPlainMd5(fileMd5) && calculateFileMd5Hex(md5, finalPath, 0, 0) && sameDigest(md5, fileMd5);
}

int CDownloadFile::putInPlace(const std::string& tempPath)
{
    std::string finalPath;
    std::string folder;
    std::uint64_t modified = 0;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        finalPath = m_finalPath;
        folder = m_folder;
        modified = m_details.modified;
    }
    ITargetFileSystem& fs = *m_environment.fileSystem;
    const int renamed = fs.rename(tempPath, finalPath);
    if (renamed != 0) {
        FV_LOG_ERROR("Exception when renaming file from " << tempPath << " to " << finalPath);
        return renamed;
    }
    // Times and rows follow the sync that covers the rename, on the thread that ran it: the rows
    // of every file it covered go in one commit, before any of them is told COMPLETED.
    PlacedWaiter placed(*this, finalPath, folder, modified);
    m_environment.folderSyncs->sync(fs, folder, &placed);
    return 0;
}

CDownloadFile::PlacedWaiter::PlacedWaiter(CDownloadFile& file, std::string finalPath, std::string folder,
                                          std::uint64_t modified)
    : m_file(file), m_finalPath(std::move(finalPath)), m_folder(std::move(folder)), m_modified(modified)
{
}

void CDownloadFile::PlacedWaiter::afterSync(int result)
{
    if (result != 0)
        FV_LOG_WARNING(m_file.logPrefix() << "Unable to make the rename durable in " << m_folder);
    FV_LOG_INFO("Setting modification time to " << m_modified);
    if (m_file.m_environment.fileSystem->setModificationTime(m_finalPath, m_modified) != 0)
        FV_LOG_WARNING("Unable to set file modification time to: " << m_modified);
    // The group's last file goes with the group's rows, in the group's commit; the others wait
    // for the batch's.
    const std::optional<bool> removedWithGroup = m_file.removeRowsWithGroup();
    m_rowsLeft = !removedWithGroup;
    if (removedWithGroup && !*removedWithGroup)
        FV_LOG_ERROR(m_file.logPrefix() << "Unable to remove the rows of a completed file");
}

void CDownloadFile::PlacedWaiter::inBatch()
{
    if (m_rowsLeft && !m_file.removeFromDb())
        FV_LOG_ERROR(m_file.logPrefix() << "Unable to remove the rows of a completed file");
}

void CDownloadFile::PlacedWaiter::batch(const std::function<void()>& body)
{
    const std::optional<CDbConnection::Batch> commit =
        CDbTable::batchOn(m_file.m_environment.files.get(), "delete from");
    body();
}

bool CDownloadFile::checkedRangesIntact(ILocalFile& temp, const std::string& tempPath, std::uint64_t size)
{
    // Cheap in the usual case: only a file cut and written past again has a hole by now, and
    // that can hide under ranges that were read back before the cut.
    const std::uint64_t hole = m_environment.fileSystem->firstHole(temp);
    if (hole >= size)
        return true;
    std::vector<PlannedRange> plan;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        plan = m_plan.ranges();
    }
    // A file system may store written zeros as a hole: the digests judge.
    const std::wstring path = utf8ToWide(tempPath);
    for (const PlannedRange& range : plan) {
        if (!range.md5.empty() && !rangeMatches(path, range)) {
            FV_LOG_ERROR(logPrefix() << "The temporary file was cut and written past again: the range at "
                                     << range.offset << " no longer holds its bytes");
            return false;
        }
    }
    return true;
}

std::shared_ptr<ILocalFile> CDownloadFile::takeTempFile(const std::string& tempPath)
{
    std::shared_ptr<ILocalFile> file;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        file = m_tempFile.takeFile();
    }
    if (file)
        return file;
    const auto& makeFile = m_environment.channelSeams.fileFactory;
    file = makeFile ? makeFile() : createLocalFile();
    if (!file || !file->open(tempPath, false))
        return nullptr;
    return file;
}

void CDownloadFile::completeDownload()
{
    std::string tempPath;
    std::uint64_t size = 0;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        tempPath = m_tempFile.path();
        size = m_details.size;
    }
    // The file the channels wrote, which the name must still lead to: one removed or replaced
    // meanwhile took the bytes with it.
    const std::shared_ptr<ILocalFile> temp = takeTempFile(tempPath);
    std::optional<std::uint64_t> tempSize;
    if (temp)
        tempSize = m_environment.fileSystem->linkedSize(*temp, tempPath);
    std::int32_t state = CTransferManagerBase::FILE_COMPLETED;
    FileErrorCode errorCode = fileErrorUnspecified;
    bool discard = false;
    if (tempSize != size) {
        // Removed or cut while the channels wrote into it: the local file failed.
        FV_LOG_ERROR(logPrefix() << "Downloaded file size " << tempSize.value_or(0) << " does not match " << size);
        state = CTransferManagerBase::FILE_ERRORED;
        errorCode = fileErrorLocalFile;
        discard = true;
    } else if (!checkedRangesIntact(*temp, tempPath, size)) {
        state = CTransferManagerBase::FILE_ERRORED;
        errorCode = fileErrorLocalFile;
        discard = true;
    } else if (putInPlace(tempPath) != 0) {
        state = CTransferManagerBase::FILE_ERRORED;
        errorCode = fileErrorLocalFile;
    }
    CTransferManagerBase::FileState snapshot;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        if (state == CTransferManagerBase::FILE_COMPLETED) {
            m_stage = Stage::done;
            m_tempFile.forget();
        }
        tracker.stop();
        snapshot = snapshotLocked(state, errorCode);
    }
    notifyOwner(0, snapshot, discard);
}

ITransferChannel* CDownloadFile::channelOf(const void* sender)
{
    CFileChannelsInfo::ChannelList list;
    channels.getAllChannels(list);
    for (const auto& channel : list) {
        // Events come from the base, so the sender is the channel's base address.
        auto* base = dynamic_cast<CTransferChannelBase*>(channel.get());
        if (static_cast<const void*>(base) == sender)
            return channel.get();
    }
    return nullptr;
}

void CDownloadFile::onChannelState(const void* sender, ITransferChannel::StateEventData& data)
{
    const std::shared_ptr<CDownloadFile> keep = weak_from_this().lock();
    Lock lock(fileLock);
    if (!m_ending.acting())
        return;
    ITransferChannel* channel = channelOf(sender);
    switch (data.state) {
    case ITransferChannel::stateCompleted: {
        FV_LOG_INFO(logPrefix() << "One of the channels has successfully completed download!");
        channels.setChannelState(channel, ITransferChannel::stateCompleted);
        if (!m_ending.rangeCompleted())
            return;
        m_ending.finish();
        lock.unlock();
        completeDownload();
        return;
    }
    case ITransferChannel::stateErrored: {
        channels.setChannelState(channel, ITransferChannel::stateErrored);
        m_ending.finish();
        tracker.stop();
        const CTransferManagerBase::FileState snapshot =
            snapshotLocked(CTransferManagerBase::FILE_ERRORED, data.outcome);
        const std::shared_ptr<ILocalFile> closed = m_tempFile.takeFile();
        lock.unlock();
        notifyOwner(0, snapshot, false);
        return;
    }
    case ITransferChannel::stateStopRequested: m_ending.stopRequested(); return;
    default: return;
    }
}

void CDownloadFile::onChannelProgress(const void*, Poco::Int64& delta)
{
    const std::shared_ptr<CDownloadFile> keep = weak_from_this().lock();
    Lock lock(fileLock);
    if (!m_ending.acting())
        return;
    countProgressLocked(m_bytesDownloaded, delta);
    const CTransferManagerBase::FileState snapshot = snapshotLocked(CTransferManagerBase::FILE_TRANSFERRING, 0);
    lock.unlock();
    notifyOwner(delta, snapshot, false);
}

CTransferManagerBase::FileState CDownloadFile::snapshotLocked(std::int32_t state, std::int32_t errorCode)
{
    return fileStateLocked(m_details.id, state, errorCode, m_bytesDownloaded, m_details.size);
}

void CDownloadFile::notifyOwner(std::int64_t delta, const CTransferManagerBase::FileState& snapshot, bool discard)
{
    IDownloadFileOwner* owner = nullptr;
    FileDownloadDetails details;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        owner = m_owner;
        details = m_details;
    }
    // The owner ignores it once cancelled, under the lock it takes anyway: asking first cost
    // every event a second round trip on the group's lock.
    if (owner)
        owner->notifyFileStateChanged(details, delta, snapshot, discard);
}

dt_error CDownloadFile::getDownloadUrl(std::string& url, bool force, const std::function<bool()>& abandoned)
{
    std::shared_ptr<TaskCompletion> flight;
    {
        Lock lock(fileLock);
        FV_LOG_DEBUG(logPrefix() << "Got request from channel for download url");
        if (endedLocked())
            return dt_cancelled;
        // Channels refused together ask one after another: those that ask after the refresh
        // ended find their URL replaced and take the fresh one.
        const std::string& current = m_details.downloadDetails.url;
        if (urlValid() && (!force || (!url.empty() && url != current))) {
            url = current;
            return dt_success;
        }
        bool started = false;
        flight = m_urlFlight.join(&started);
        if (!flight)
            return dt_cancelled;
        if (started) {
            FV_LOG_INFO(logPrefix() << "Trying to fetch new download URL");
            m_details.downloadDetails = DownloadDetails();
        } else {
            FV_LOG_INFO(logPrefix() << "URL update task is in progress, waiting for it to complete...");
        }
    }
    const dt_error result = m_urlFlight.wait(flight, abandoned, [this] {
        std::lock_guard<std::mutex> guard(fileLock);
        return endedLocked();
    });
    if (result == dt_timeout) {
        FV_LOG_ERROR(logPrefix() << "Unable to obtain URL to a file: the refresh did not end in time");
        return result;
    }
    if (result != dt_success) {
        if (result != dt_interrupted && result != dt_cancelled)
            FV_LOG_ERROR("Unable to obtain URL to a file. Error code: " << result << " (" << dtErrorText(result)
                                                                        << ")");
        return result;
    }
    std::lock_guard<std::mutex> guard(fileLock);
    if (m_details.downloadDetails.url.empty())
        return dt_unexpected_http_response;
    url = m_details.downloadDetails.url;
    FV_LOG_DEBUG("Obtained URL to a file: " << url);
    return dt_success;
}

dt_error CDownloadFile::refreshUrl(const CStopToken& stop)
{
    RestDownloadDetails rest;
    return fetchDetails(rest, stop, true);
}

bool CDownloadFile::urlValid() const
{
    return !m_details.downloadDetails.url.empty() &&
           m_details.downloadDetails.expires >= CTransferProgressTracker::systemNowMs();
}

void CDownloadFile::getDetails(FileDownloadDetails& details)
{
    std::lock_guard<std::mutex> guard(fileLock);
    details = m_details;
}

void CDownloadFile::getChannels(std::vector<std::shared_ptr<ITransferChannel>>& list)
{
    std::lock_guard<std::mutex> guard(fileLock);
    channels.getAllChannels(list);
}

void CDownloadFile::channelLeftEngine(const ITransferChannel& channel)
{
    std::shared_ptr<ITransferChannel> done;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        done = channels.takeCompleted(&channel);
    }
    if (!done)
        return;
    // Its run has raised its last event; none may reach the file once the file is gone.
    done->stateEvent -= Poco::delegate(this, &CDownloadFile::onChannelState);
    done->progressEvent -= Poco::delegate(this, &CDownloadFile::onChannelProgress);
}

void CDownloadFile::fillProgress(CTransferManagerBase::FileState& snapshot)
{
    std::lock_guard<std::mutex> guard(fileLock);
    const std::int32_t state =
        m_stage == Stage::done ? CTransferManagerBase::FILE_COMPLETED : CTransferManagerBase::FILE_TRANSFERRING;
    snapshot = snapshotLocked(state, 0);
}

std::uint64_t CDownloadFile::getBytesDownloaded()
{
    std::lock_guard<std::mutex> guard(fileLock);
    return m_bytesDownloaded;
}

std::string CDownloadFile::getFinalPath()
{
    std::lock_guard<std::mutex> guard(fileLock);
    return m_finalPath;
}

std::string CDownloadFile::getTempPath()
{
    std::lock_guard<std::mutex> guard(fileLock);
    return m_tempFile.path();
}

void CDownloadFile::getFileUid(std::string& uid)
{
    std::lock_guard<std::mutex> guard(fileLock);
    uid = m_details.id;
}

void CDownloadFile::getBucketId(std::string& bucketId)
{
    std::lock_guard<std::mutex> guard(fileLock);
    if (m_owner)
        bucketId = m_bucketId;
}

void CDownloadFile::adopt(IDownloadFileOwner* owner)
{
    // A refresh may run while the group is being destroyed: what it needs of the group, which
    // never changes, is copied now, so that it never reads the group itself.
    std::string bucketId;
    std::string token;
    owner->getBucketId(bucketId);
    owner->getBucketToken(token);
    const std::int32_t groupId = owner->getGroupId();
    const std::weak_ptr<CDownloadFile> weak = weak_from_this();
    m_urlFlight.setBody([weak](const CStopToken& stop) {
        const std::shared_ptr<CDownloadFile> file = weak.lock();
        return file ? file->refreshUrl(stop) : dt_cancelled;
    });
    std::lock_guard<std::mutex> guard(fileLock);
    m_owner = owner;
    m_groupId = groupId;
    m_bucketId = std::move(bucketId);
    m_bucketToken = std::move(token);
}

int CDownloadFile::getGroupId()
{
    std::lock_guard<std::mutex> guard(fileLock);
    return m_groupId;
}

} // namespace fv_transfers
