#include "download/DownloadChannel.h"

#include "core/base/DtError.h"
#include "core/base/ErrnoText.h"
#include "core/log/FvTransfersLogger.h"
#include "framework/TransferFile.h"

#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <iterator>
#include <map>
#include <optional>
#include <utility>

namespace fv_transfers {

namespace {

// "bytes a-b/total" (total may be "*") naming exactly [first, last].
bool contentRangeIs(const std::string& header, std::uint64_t first, std::uint64_t last)
{
    const std::string prefix = "bytes ";
    if (header.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::size_t dash = header.find('-', prefix.size());
    const std::size_t slash = header.find('/', prefix.size());
    if (dash == std::string::npos || slash == std::string::npos || slash < dash)
        return false;
    Poco::UInt64 a = 0;
    Poco::UInt64 b = 0;
    return Poco::NumberParser::tryParseUnsigned64(header.substr(prefix.size(), dash - prefix.size()), a) &&
           Poco::NumberParser::tryParseUnsigned64(header.substr(dash + 1, slash - dash - 1), b) && a == first &&
           b == last;
}

// The complete length a Content-Range names ("bytes a-b/total", or "bytes */total" with a 416);
// none when it is "*" (not known) or the header has another form.
std::optional<std::uint64_t> contentRangeTotal(const std::string& header)
{
    const std::size_t slash = header.find('/');
    Poco::UInt64 total = 0;
    if (header.compare(0, 6, "bytes ") != 0 || slash == std::string::npos ||
        !Poco::NumberParser::tryParseUnsigned64(header.substr(slash + 1), total))
        return std::nullopt;
    return total;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The lock the channels of one temp file hold around each write, shared while any of them lives.
// The file system lets one writer of a file in at a time and has the others spin while it
// copies: waiting here, they sleep instead.
std::shared_ptr<std::mutex> writeLockOf(const std::string& path)
{
    static std::mutex registryLock;
    static std::map<std::string, std::weak_ptr<std::mutex>> registry;
    std::lock_guard<std::mutex> guard(registryLock);
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    std::weak_ptr<std::mutex>& entry = registry[path];
    std::shared_ptr<std::mutex> lock = entry.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        entry = lock;
    }
    return lock;
}

} // namespace

CDownloadChannel::CDownloadChannel(const DownloadChannelParams& params, ITransferFile* file,
                                   IDownloadUrlSource* urlSource, int channelNumber,
                                   std::shared_ptr<ITransferBufferManager> bufferManager,
                                   std::shared_ptr<CDownloadChannelsDbInfo> rows, ChannelSeams seams,
                                   DownloadCheckpointPolicy checkpoints)
    : CTransferChannelBase("", ChannelDescription{params.tempPath, params.offset, params.size, "dl", "download"}, file,
                           channelNumber, std::move(bufferManager), seams),
      m_tempPath(params.tempPath), m_objectSize(params.objectSize), m_writeLock(writeLockOf(params.tempPath)),
      m_rows(std::move(rows)), m_fileFactory(seams.fileFactory), m_openedFile(params.tempFile), m_clock(seams.clock),
      m_gatherTime(seams.gatherTime), m_checkpoints(checkpoints), m_endStoredByFile(params.endStoredByFile),
      m_urlSource(urlSource), m_expectedMd5(params.expectedMd5),
      m_readBack(params.tempPath, params.offset, seams.fileFactory, "fv-dl-readback"),
      m_restoredUnread(params.size > 0 && params.checkpoint >= params.size && !params.expectedMd5.empty())
{
    // A range is checked by reading it back from the file once its bytes are durable: a digest
    // of the stream besides would cost a second pass and prove less.
    setMd5Enabled(false);
    if (file)
        file->getFileUid(m_fileId);
    setBytesDone(params.checkpoint);
    m_storedCheckpoint = bytesDone();
    m_checkpointAt = m_clock();
    if (params.storeRow && m_rows) {
        CDownloadChannelsDbInfo::ChannelInfo row{m_fileId,     params.offset,      params.size,
                                                 stateRunning, params.expectedMd5, bytesDone()};
        if (m_rows->insert(row))
            m_storedState = stateRunning;
        else
            FV_LOG_ERROR(logPrefix().toString() << "Unable to store download channel. Offset: " << params.offset);
    } else {
        m_storedState = params.storedState;
    }
}

CDownloadChannel::~CDownloadChannel()
{
    shutdown();
}

dt_error CDownloadChannel::start()
{
    if (m_tempPath.empty()) {
        FV_LOG_ERROR(logPrefix().toString() << "Unable to start download channel, path is empty!");
        return dt_invalid_argument;
    }
    FV_LOG_INFO(logPrefix().toString() << "Starting download of a channel. File id: " << m_fileId
                                       << ". Offset: " << getOffset());
    return CTransferChannelBase::start();
}

void CDownloadChannel::setOwnerFile(ITransferFile* file)
{
    if (!file) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_urlSource = nullptr;
    }
    CTransferChannelBase::setOwnerFile(file);
}

void CDownloadChannel::setExpectedMd5(const std::string& md5)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_expectedMd5 = md5;
}

IDownloadUrlSource* CDownloadChannel::urlSource()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_urlSource;
}

std::string CDownloadChannel::expectedMd5()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_expectedMd5;
}

dt_error CDownloadChannel::prepare()
{
    m_attemptFile = nullptr;
    m_detour = Detour::none;
    m_readsBack = !expectedMd5().empty();
    if (m_restoredUnread) {
        const dt_error checked = checkRestoredRange();
        if (checked != dt_success)
            return checked;
    }
    if (bytesDone() >= rangeSize() || !currentUrl().empty())
        return dt_success;
    IDownloadUrlSource* source = urlSource();
    if (!source)
        return dt_invalid_argument;
    std::string url;
    const dt_error result = source->getDownloadUrl(url, false, connection().interrupted);
    if (result == dt_success && !url.empty()) {
        m_sourceUrl = url;
        setUrl(url);
        return dt_success;
    }
    FV_LOG_WARNING(logPrefix().toString() << "Download channel: Unable to obtain new file url");
    if (result == dt_unexpected_http_response || (result != dt_success && !currentUrl().empty()))
        return result;
    return dt_general_error;
}

void CDownloadChannel::prepareRequest(Poco::Net::HTTPRequest& request, std::uint64_t transferred)
{
    m_requestFirst = getOffset() + transferred;
    // Bytes about to be written again must not be read back as they were.
    if (transferred < m_readBack.handedOver())
        m_readBack.restart();
    // A range that starts over must not leave a checkpoint that counts bytes it will rewrite.
    m_checkpointLowered = transferred >= m_storedCheckpoint || storeCheckpointValue(transferred);
    const std::string range =
        "bytes=" + std::to_string(m_requestFirst) + "-" + std::to_string(getOffset() + rangeSize() - 1);
    request.set("Range", range);
    request.set("Accept", "*/*");
    FV_LOG_INFO(logPrefix().toString() << "Download, setting content range to: " << range);
}

dt_error CDownloadChannel::afterRequestSent()
{
    m_body = nullptr;
    m_detour = Detour::none;
    m_fetcher = std::make_unique<CHttpResponseFetcher>(&connection());
    if (!m_checkpointLowered)
        return dt_general_error;
    Poco::Net::HTTPResponse* response = nullptr;
    IHttpResponseBodyFetcher* body = nullptr;
    const dt_error fetched = m_fetcher->fetch(response, body);
    if (fetched != dt_success) {
        if (fetched != dt_interrupted)
            FV_LOG_ERROR(logPrefix().toString() << "Failed to receive response! (" << dtErrorText(fetched) << ")");
        return fetched;
    }
    FV_LOG_INFO(logPrefix().toString() << "Successfully received response!");
    const dt_error result = judgeResponse(*response);
    if (result == dt_success)
        m_body = body; // made with the bytes that came with the head: it serves them once
    return result;
}

dt_error CDownloadChannel::judgeResponse(const Poco::Net::HTTPResponse& response)
{
    const int status = static_cast<int>(response.getStatus());
    if (isRedirect(status))
        return followRedirect(response);
    if (status == Poco::Net::HTTPResponse::HTTP_FORBIDDEN) {
        FV_LOG_WARNING(logPrefix().toString() << "Got http status code: " << status);
        m_detour = Detour::forbidden;
        return dt_unexpected_http_response;
    }
    if (status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT)
        return acceptPartialContent(response);
    if (status == Poco::Net::HTTPResponse::HTTP_OK)
        return acceptWholeContent(response);
    if (status == Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE &&
        !sizeAsListed(response.get("Content-Range", "")))
        return dt_size_mismatch;
    FV_LOG_ERROR(logPrefix().toString() << "Unsuccessful http status code: " << status);
    return dt_general_error;
}

dt_error CDownloadChannel::followRedirect(const Poco::Net::HTTPResponse& response)
{
    const std::string location = response.get("Location", "");
    if (location.empty()) {
        FV_LOG_ERROR(logPrefix().toString() << "Redirect without a location. Status: " << response.getStatus());
        return dt_general_error;
    }
    try {
        Poco::URI target(currentUrl());
        target.resolve(location);
        setUrl(target.toString());
        FV_LOG_INFO(logPrefix().toString() << "Redirected to URL: " << target.toString());
        m_detour = Detour::redirect;
        return dt_unexpected_http_response;
    } catch (const Poco::Exception& e) {
        FV_LOG_ERROR(logPrefix().toString()
                     << "Exception caught when trying to extract location header from http response. Exception "
                        "message: "
                     << e.displayText());
        return dt_general_error;
    }
}

dt_error CDownloadChannel::acceptPartialContent(const Poco::Net::HTTPResponse& response)
{
    const std::uint64_t last = getOffset() + rangeSize() - 1;
    const std::string contentRange = response.get("Content-Range", "");
    if (!sizeAsListed(contentRange))
        return dt_size_mismatch;
    if (contentRangeIs(contentRange, m_requestFirst, last))
        return dt_success;
    FV_LOG_ERROR(logPrefix().toString() << "Content-Range " << contentRange << " is not the requested bytes "
                                        << m_requestFirst << "-" << last);
    return dt_general_error;
}

bool CDownloadChannel::sizeAsListed(const std::string& contentRange)
{
    const std::optional<std::uint64_t> total = contentRangeTotal(contentRange);
    if (!total || *total == m_objectSize)
        return true;
    FV_LOG_ERROR(logPrefix().toString() << "The object is " << *total << " bytes, not the " << m_objectSize
                                        << " bytes listed (Content-Range " << contentRange
                                        << "): the file fails with \"" << dtErrorText(dt_size_mismatch) << "\"");
    return false;
}

dt_error CDownloadChannel::acceptWholeContent(const Poco::Net::HTTPResponse& response)
{
    // The whole object starts at byte 0: it is this range only when the range is the object.
    const bool hasLength = response.getContentLength64() != Poco::Net::HTTPMessage::UNKNOWN_CONTENT_LENGTH;
    if (m_requestFirst == 0 && hasLength && static_cast<std::uint64_t>(response.getContentLength64()) == rangeSize())
        return dt_success;
    FV_LOG_ERROR(logPrefix().toString() << "A whole object answered the range request from byte " << m_requestFirst);
    return dt_general_error;
}

CTransferChannelBase::ConnectAction CDownloadChannel::mapConnectError(dt_error)
{
    switch (std::exchange(m_detour, Detour::none)) {
    case Detour::redirect: return ConnectAction::redirected;
    case Detour::forbidden: return refreshUrl();
    case Detour::none: break;
    }
    return ConnectAction::failed;
}

CTransferChannelBase::ConnectAction CDownloadChannel::refreshUrl()
{
    if (!mayRefreshUrl())
        return ConnectAction::failed;
    FV_LOG_WARNING(logPrefix().toString() << "Refetching download URL");
    IDownloadUrlSource* source = urlSource();
    // The file's URL, not a redirect's target: the file tells a refused URL it has already
    // replaced from its current one.
    std::string url = m_sourceUrl;
    if (!source || source->getDownloadUrl(url, true, connection().interrupted) != dt_success || url.empty())
        return ConnectAction::failed;
    m_sourceUrl = url;
    setUrl(url);
    return ConnectAction::refreshed;
}

dt_error CDownloadChannel::readData(ILocalFile& file, void* buffer, std::uint64_t size, std::uint64_t& got)
{
    m_attemptFile = &file;
    got = 0;
    if (!m_body)
        return dt_not_connected;
    std::size_t received = 0;
    const dt_error result = gather(static_cast<char*>(buffer), static_cast<std::size_t>(size), received);
    got = received;
    if (result != dt_success) {
        if (result != dt_interrupted) // a stop or pause, not a failure
            FV_LOG_ERROR(logPrefix().toString()
                         << "Download channel: Failed to receive data! (" << dtErrorText(result) << ")");
        return received > 0 ? dt_success : result;
    }
    if (received == 0) {
        FV_LOG_ERROR(logPrefix().toString() << "The body ended before the range did");
        return dt_connection_closed;
    }
    return dt_success;
}

dt_error CDownloadChannel::gather(char* buffer, std::size_t size, std::size_t& received)
{
    // A socket hands over what arrived since the last read, often a few KiB: gathered into the
    // buffer, a range costs a write, a lock and a progress event a buffer instead. A pause in the
    // stream longer than the gather time ends the buffer, so a slow link still writes and
    // reports its bytes, and a stop or pause is seen as soon as ever.
    received = 0;
    std::chrono::steady_clock::time_point deadline;
    for (;;) {
        std::size_t piece = 0;
        const dt_error result = m_body->read(buffer + received, size - received, piece);
        received += piece;
        if (result != dt_success || piece == 0 || received == size)
            return result;
        const auto now = m_clock();
        if (received == piece)
            deadline = now + m_gatherTime;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (left.count() <= 0 || !connection().readableWithin(static_cast<int>(left.count())))
            return dt_success;
    }
}

dt_error CDownloadChannel::writeData(ILocalFile& file, const void* buffer, std::uint64_t size, std::uint64_t& done)
{
    m_attemptFile = &file;
    done = 0;
    bool written = false;
    {
        std::lock_guard<std::mutex> guard(*m_writeLock);
        written = file.writeAt(buffer, static_cast<std::size_t>(size), filePosition());
    }
    if (!written) {
        FV_LOG_ERROR(logPrefix().toString()
                     << "Download channel: Failed to write to file! (" << errnoText(file.lastError()) << ")");
        return dt_local_file_error;
    }
    done = size;
    m_unsynced += size;
    m_restoredMatched = false;
    startWriteback(file, filePosition(), filePosition() + size);
    // The range's last bytes are read back after its final sync (finishTransfer).
    const std::uint64_t inRange = bytesDone() + size;
    if (m_readsBack && inRange < rangeSize() && inRange - m_readBack.handedOver() >= m_checkpoints.readBackBytes)
        m_readBack.written(inRange);
    // Without a row there is nothing a sync could be counted in; the range's end still syncs.
    if (!m_rows || (m_unsynced < m_checkpoints.bytes && m_clock() - m_checkpointAt < m_checkpoints.interval))
        return dt_success;
    return storeCheckpoint(file, inRange) ? dt_success : dt_local_file_error;
}

void CDownloadChannel::startWriteback(ILocalFile& file, std::uint64_t writtenFrom, std::uint64_t writtenTo)
{
    // Bytes reach the disk while the range downloads, so a checkpoint or the range's final sync
    // waits only for the last few MiB instead of everything written since the last one.
    constexpr std::uint64_t kWritebackStep = 8ull * 1024 * 1024;
    if (writtenFrom < m_writebackFrom || writtenFrom - m_writebackFrom > kWritebackStep)
        m_writebackFrom = writtenFrom; // a new attempt, or a range that started over
    if (writtenTo - m_writebackFrom < kWritebackStep)
        return;
    file.startWriteback(m_writebackFrom, writtenTo - m_writebackFrom);
    m_writebackFrom = writtenTo;
}

bool CDownloadChannel::storeCheckpoint(ILocalFile& file, std::uint64_t bytesWritten)
{
    if (!file.sync()) {
        FV_LOG_ERROR(logPrefix().toString()
                     << "Unable to make the written bytes durable (" << errnoText(file.lastError()) << ")");
        return false;
    }
    m_unsynced = 0;
    m_checkpointAt = m_clock();
    storeCheckpointValue(bytesWritten);
    return true;
}

bool CDownloadChannel::storeCheckpointValue(std::uint64_t bytesWritten)
{
    if (m_rows && !m_rows->updateCheckpoint(m_fileId, getOffset(), bytesWritten)) {
        FV_LOG_WARNING(logPrefix().toString() << "Unable to store the checkpoint " << bytesWritten);
        return false;
    }
    m_storedCheckpoint = bytesWritten;
    return true;
}

ILocalFile* CDownloadChannel::rangeFile(std::unique_ptr<ILocalFile>& own)
{
    if (m_attemptFile)
        return m_attemptFile;
    if (m_openedFile)
        return m_openedFile.get();
    // No byte moved in this attempt: bytes of an earlier run may still wait in the cache.
    own = m_fileFactory ? m_fileFactory() : nullptr;
    if (!own || !own->open(m_tempPath, true))
        return nullptr;
    return own.get();
}

dt_error CDownloadChannel::syncRange()
{
    std::unique_ptr<ILocalFile> own;
    ILocalFile* file = rangeFile(own);
    return file ? syncRange(*file) : dt_local_file_error;
}

dt_error CDownloadChannel::syncRange(ILocalFile& file)
{
    if (!file.sync()) {
        FV_LOG_ERROR(logPrefix().toString()
                     << "Unable to make the range durable (" << errnoText(file.lastError()) << ")");
        return dt_local_file_error;
    }
    m_unsynced = 0;
    return dt_success;
}

dt_error CDownloadChannel::finishTransfer()
{
    // The whole range was read: a body that ended with it leaves the connection for the next
    // range, which may start on it while this one is made durable and checked.
    if (m_fetcher)
        m_fetcher->keepConnectionIfDone();
    connection().disconnect();
    reportRangeMoved();
    // The range is durable before its digest can call it done, and done before its row says so.
    std::unique_ptr<ILocalFile> own;
    ILocalFile* file = rangeFile(own);
    if (!file)
        return dt_local_file_error;
    const dt_error synced = syncRange(*file);
    if (synced != dt_success)
        return synced;
    if (std::exchange(m_restoredMatched, false))
        return dt_success; // read back in this run, no byte written since
    const std::string expected = expectedMd5();
    return expected.empty() ? dt_success : verifyRange(*file, expected);
}

dt_error CDownloadChannel::verifyRange(ILocalFile& file, const std::string& expected)
{
    // Read back after the sync (from the cache the bytes went through), the earlier bytes as they
    // were made durable: bytes that another program wrote or cut meanwhile fail the range as
    // bytes the stream got wrong do.
    FV_LOG_DEBUG(logPrefix().toString() << "Verifying the range's MD5 from the file...");
    const std::string digest = m_readBack.finish(file, rangeSize(), connection().interrupted);
    if (digest.empty() && connection().interrupted())
        return dt_interrupted; // a stop or pause: the next run reads it back again
    if (!digest.empty() && Poco::icompare(digest, expected) == 0) {
        FV_LOG_DEBUG(logPrefix().toString() << "The range's MD5, read back from the file, matches");
        return dt_success;
    }
    if (digest.empty())
        FV_LOG_ERROR(logPrefix().toString() << "The range cannot be read back from the file");
    else
        FV_LOG_ERROR(logPrefix().toString()
                     << "The range's MD5 read back from the file is " << digest << ", not " << expected);
    takeBackProgress(); // the next request lowers the stored checkpoint before any byte is rewritten
    return digest.empty() ? dt_local_file_error : dt_general_error;
}

dt_error CDownloadChannel::checkRestoredRange()
{
    const std::string expected = expectedMd5();
    if (expected.empty()) {
        m_restoredUnread = false;
        return dt_success;
    }
    // The bytes were synced before the row said so; the file may have changed since.
    FV_LOG_INFO(logPrefix().toString() << "Reading back the range restored as written...");
    std::unique_ptr<ILocalFile> own;
    ILocalFile* file = rangeFile(own);
    const std::string digest = file ? m_readBack.finish(*file, rangeSize(), connection().interrupted) : std::string();
    if (connection().interrupted())
        return dt_interrupted; // no verdict: the next run reads it back again
    m_restoredUnread = false;
    if (!digest.empty() && Poco::icompare(digest, expected) == 0) {
        FV_LOG_DEBUG(logPrefix().toString() << "The range's MD5, read back from the file, matches");
        m_restoredMatched = true;
        return dt_success;
    }
    FV_LOG_WARNING(logPrefix().toString()
                   << "The temporary file no longer holds the " << rangeSize() << " bytes stored as written at "
                   << getOffset() << "; the range is fetched again");
    // Its first request lowers the stored checkpoint before any byte is written again.
    takeBackProgress();
    return dt_success;
}

void CDownloadChannel::onStateChanged(State state)
{
    if (state == statePaused)
        checkpointWrittenBytes();
    // The same state again changes nothing in the row; a range its file ends with is stored as
    // done by the file, in the commit that takes the rows out.
    if (!m_rows || state == m_storedState || (state == stateCompleted && m_endStoredByFile))
        return;
    if (m_rows->updateState(m_fileId, getOffset(), static_cast<std::uint32_t>(state)))
        m_storedState = state;
    else
        FV_LOG_WARNING(logPrefix().toString() << "Unable to store the channel state " << state);
}

void CDownloadChannel::beforeRunEnds(dt_error result)
{
    m_readBack.stop();
    if (result != dt_success)
        checkpointWrittenBytes();
    // A range done, stopped or failed holds no descriptor: a later run opens the file by its name.
    m_openedFile.reset();
}

void CDownloadChannel::checkpointWrittenBytes()
{
    m_attemptFile = nullptr; // between attempts: the attempt's file is closed
    const std::uint64_t written = bytesDone();
    if (!m_rows || written == m_storedCheckpoint)
        return;
    // A range that starts over counts nothing; lowering needs no sync.
    if (written < m_storedCheckpoint || syncRange() == dt_success)
        storeCheckpointValue(written);
}

} // namespace fv_transfers
