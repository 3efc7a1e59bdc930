/*
 * Runs one upload attempt of a byte range through the base channel's hooks: prepare refreshes the
 * URL, headers and expected digest from the details source, prepareRequest builds the PUT head,
 * afterRequestSent may wait for the interim answer before the body, readData and writeData move
 * the bytes, and finishTransfer reads the final answer and checks its ETag. Headers and the
 * expected digest are shared with clearUploadDetails under m_detailsLock, while the fetcher and
 * the continue flags belong to the attempt. onStateChanged mirrors state changes into the
 * channel's row, or into the owner's commit for the file's last range.
 */
#include "upload/UploadChannel.h"

#include "core/base/DtError.h"
#include "core/base/ErrnoText.h"
#include "core/http/CurlConnection.h"
#include "core/http/FullHttpBodyRetriever.h"
#include "core/log/FvTransfersLogger.h"
#include "framework/TransferFile.h"

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>

#include <algorithm>

namespace fv_transfers {

namespace {

std::string fileUidOf(ITransferFile* file)
{
    std::string uid;
    // A null file yields an empty uid, which then keys the channel's row.
    if (file)
        file->getFileUid(uid);
    return uid;
}

std::shared_ptr<CChannelsDbInfo> requireTable(std::shared_ptr<CChannelsDbInfo> table)
{
    // Throwing here aborts construction, so a built channel always has a table.
    if (!table)
        throw Poco::NullPointerException("CUploadChannel: no upload channels table");
    return table;
}

// Restores the receive time-out when the interim wait ends, however it ends.
class ReceiveTimeoutOverride {
public:
    ReceiveTimeoutOverride(CCurlConnection& connection, int timeoutMs)
        : m_connection(connection), m_saved(connection.receiveTimeoutMs)
    {
        // The wait can only shorten: with 30000 ms saved and 1000 ms asked, 1000 ms is used; with
        // 500 ms saved, 500 ms stays.
        connection.receiveTimeoutMs = std::min(m_saved, timeoutMs);
    }
    // Runs on any exit from the scope, including an exception from receiveResponse.
    ~ReceiveTimeoutOverride() { m_connection.receiveTimeoutMs = m_saved; }
    ReceiveTimeoutOverride(const ReceiveTimeoutOverride&) = delete;
    ReceiveTimeoutOverride& operator=(const ReceiveTimeoutOverride&) = delete;

private:
    CCurlConnection& m_connection;
    const int m_saved;
};

} // namespace

CUploadChannel::CUploadChannel(const std::string& url, const ChannelDescription& range, const RestHeaderList& headers,
                               ITransferFile* file, IUploadDetailsSource* detailsSource, int channelNumber,
                               std::shared_ptr<ITransferBufferManager> bufferManager,
                               std::shared_ptr<CChannelsDbInfo> channelsTable, bool storeRow, ChannelSeams seams)
    : CTransferChannelBase(url, ChannelDescription{range.localPath, range.offset, range.size, "ul", "upload"}, file,
                           channelNumber, std::move(bufferManager), std::move(seams)),
      m_localPath(range.localPath), m_fileUid(fileUidOf(file)), m_detailsSource(detailsSource),
      m_channelsTable(requireTable(std::move(channelsTable))), m_headers(headers)
{
    // Without a row written here, m_storedState stays -1 until rowHolds sets it.
    if (!storeRow)
        return;
    CChannelsDbInfo::ChannelInfo row;
    row.FileUid = m_fileUid;
    row.Url = url;
    row.LocalOffset = range.offset;
    row.BytesToUpload = range.size;
    row.State = stateRunning;
    row.headers = headers;
    // A failed insert leaves m_storedState at -1, so the next state change writes the row.
    if (m_channelsTable->insert(row))
        m_storedState = stateRunning;
}

CUploadChannel::~CUploadChannel()
{
    try {
        // A destructor must not throw, so any exception from shutdown is only logged.
        shutdown();
    } catch (...) {
        FV_LOG_ERROR("Exception caught in destructor of CUploadChannel");
    }
}

void CUploadChannel::setSpeedLimit(unsigned bytesPerSecond)
{
    FV_LOG_INFO(logPrefix().toString() << "Setting max upload speed to " << bytesPerSecond << " to a channel. "
                                       << describe());
    CTransferChannelBase::setSpeedLimit(bytesPerSecond);
}

dt_error CUploadChannel::start()
{
    if (m_localPath.empty()) {
        FV_LOG_ERROR(logPrefix().toString() << "Upload channel: unable to start since file path is empty!");
        return dt_invalid_argument;
    }
    FV_LOG_INFO(logPrefix().toString() << "Starting upload of a channel. " << describe());
    return CTransferChannelBase::start();
}

void CUploadChannel::clearUploadDetails()
{
    setUrl("");
    std::lock_guard<std::mutex> guard(m_detailsLock);
    m_headers.clear();
}

dt_error CUploadChannel::prepare()
{
    // Without a source the URL and headers given at construction are used for every attempt.
    if (!m_detailsSource)
        return dt_success;
    // Copies are handed over so that the source can rewrite them in place without m_detailsLock
    // held.
    std::string url = currentUrl();
    RestHeaderList headers;
    {
        std::lock_guard<std::mutex> guard(m_detailsLock);
        headers = m_headers;
    }
    // Not under the lock: the owner may ask the service, and may clear the details meanwhile.
    std::vector<unsigned char> md5Bytes;
    // The connection's interrupted flag is what the source polls to give up its wait.
    const dt_error result = m_detailsSource->getUploadDetails(url, headers, md5Bytes, connection().interrupted);
    // On failure the channel's URL, headers and digest stay as they were.
    if (result != dt_success)
        return result;
    setUrl(url);
    std::lock_guard<std::mutex> guard(m_detailsLock);
    m_headers = std::move(headers);
    if (!md5Bytes.empty())
        m_expectedMd5 = Poco::DigestEngine::digestToHex(md5Bytes);
    return dt_success;
}

// The transferred count is ignored: partial retry is not supported, so each attempt sends the
// whole range.
void CUploadChannel::prepareRequest(Poco::Net::HTTPRequest& request, std::uint64_t)
{
    // The head order is what the storage has always received: method, the prescribed headers,
    // the length, the expectation.
    request.setMethod(Poco::Net::HTTPRequest::HTTP_PUT);
    {
        std::lock_guard<std::mutex> guard(m_detailsLock);
        for (const auto& header : m_headers)
            request.set(header.first, header.second);
    }
    request.setContentLength64(static_cast<Poco::Int64>(rangeSize()));
    if (m_askContinue)
        request.set("Expect", "100-continue");
}

dt_error CUploadChannel::afterRequestSent()
{
    // Reset for every attempt, because the fetcher below is new for every attempt.
    m_finalReceived = false;
    m_fetcher = std::make_unique<CHttpResponseFetcher>(&connection());
    {
        std::lock_guard<std::mutex> guard(m_detailsLock);
        // Without a digest from the owner, the base computes one over the sent bytes for
        // finishTransfer.
        setMd5Enabled(m_expectedMd5.empty());
    }
    if (!m_askContinue)
        return dt_success;

    dt_error received = dt_success;
    {
        // The shortened receive time-out applies only to this interim read.
        ReceiveTimeoutOverride shortWait(connection(), static_cast<int>(kContinueWait.count()));
        received = connection().receiveResponse(m_fetcher->response, m_fetcher->extraBytes);
    }
    // A head cut short by the wait is lost with it; the final read then fails and the attempt
    // is retried, never accepted.
    if (received == dt_timeout) {
        // A time-out means the server did not answer the expectation; the body is sent anyway.
        FV_LOG_INFO(logPrefix().toString()
                    << "No interim response within " << kContinueWait.count() << " ms, sending the request body");
        return dt_success;
    }
    if (received != dt_success) {
        // An interruption is passed on without an error line.
        if (received != dt_interrupted)
            FV_LOG_ERROR(logPrefix().toString() << "Failed to receive response! (" << dtErrorText(received) << ")");
        return received;
    }
    const int status = static_cast<int>(m_fetcher->response.getStatus());
    // A 200 for an empty range is already the final answer, so m_finalReceived makes
    // receiveFinalResponse reuse it.
    if (status == Poco::Net::HTTPResponse::HTTP_CONTINUE ||
        (status == Poco::Net::HTTPResponse::HTTP_OK && rangeSize() == 0)) {
        FV_LOG_INFO(logPrefix().toString() << "Received expected HTTP response!");
        m_finalReceived = status != Poco::Net::HTTPResponse::HTTP_CONTINUE;
        return dt_success;
    }
    noteRefusal(status);
    // A 403 has already told the source to replace the URL; a 417 also turns off the expectation
    // for every later attempt, while this attempt still fails.
    if (status == Poco::Net::HTTPResponse::HTTP_EXPECTATION_FAILED) {
        FV_LOG_WARNING(logPrefix().toString() << "The server refused \"Expect: 100-continue\"; the next attempt "
                                                 "sends the body without it");
        m_askContinue = false;
    }
    FV_LOG_ERROR(logPrefix().toString() << "Received unexpected HTTP response, request body will not be sent");
    return dt_unexpected_http_response;
}

dt_error CUploadChannel::receiveFinalResponse(Poco::Net::HTTPResponse*& response)
{
    // The answer read during the interim wait is reused without another read.
    if (m_finalReceived) {
        response = &m_fetcher->response;
        return dt_success;
    }
    // Seeded with what came after the interim head, and skipping a late "100 Continue".
    IHttpResponseBodyFetcher* body = nullptr;
    // The fetcher may return a body fetcher alongside the head.
    const dt_error fetched = m_fetcher->fetch(response, body);
    if (fetched != dt_success)
        return fetched;
    // Still an interim status after fetching means no final answer came.
    if (response->getStatus() < Poco::Net::HTTPResponse::HTTP_OK)
        return connection().fail(dt_unexpected_http_response, "no final response after the interim ones");
    // An answer cut short may be anything but the storage's word that it has the range: it is
    // read to its end before the range counts as sent.
    if (body) {
        std::string text;
        // Reads at most kMaxAnswerBody bytes of the answer.
        const dt_error read = CFullHttpBodyRetriever(body, kMaxAnswerBody).retrieve(text);
        if (read != dt_success)
            return connection().fail(read, "the storage's answer ended before its body did");
        // The fetcher is asked to keep the connection only once the whole body has been read.
        m_fetcher->keepConnectionIfDone();
    }
    return dt_success;
}

dt_error CUploadChannel::finishTransfer()
{
    FV_LOG_INFO(logPrefix().toString() << "Transfer completed! Receiving response!");
    // No fetcher means afterRequestSent did not run for this attempt.
    if (!m_fetcher)
        return dt_general_error;
    Poco::Net::HTTPResponse* response = nullptr;
    const dt_error received = receiveFinalResponse(response);
    if (received != dt_success)
        return received;
    const int status = static_cast<int>(response->getStatus());
    // Only statuses of 400 and above fail here; anything lower goes on to the ETag check.
    if (status >= Poco::Net::HTTPResponse::HTTP_BAD_REQUEST) {
        FV_LOG_ERROR(logPrefix().toString() << "Error happened during file upload! Http status: " << status);
        noteRefusal(status);
        return dt_general_error;
    }
    std::string calculated;
    std::string checked;
    // `calculated` stays empty when the owner's digest is checked, so the mismatch log then shows
    // no digest.
    if (md5Enabled()) {
        calculated = takeRangeMd5Hex();
        checked = calculated;
    } else {
        std::lock_guard<std::mutex> guard(m_detailsLock);
        checked = m_expectedMd5;
    }
    if (!etagMatches(*response, checked)) {
        FV_LOG_ERROR(logPrefix().toString()
                     << "Upload failed due to md5 checksum mismatch. Calculated md5: " << calculated);
        return dt_general_error;
    }
    FV_LOG_INFO(logPrefix().toString() << "Successfully uploaded path: " << currentUrl()
                                       << ". Http status: " << status);
    return dt_success;
}

void CUploadChannel::noteRefusal(int status)
{
    // Only a 403 asks for a new URL, and only when a source exists.
    if (status == Poco::Net::HTTPResponse::HTTP_FORBIDDEN && m_detailsSource)
        m_detailsSource->onUrlRefused(currentUrl());
}

// An empty digest or a missing ETag fails, so a range with neither a computed nor a given digest
// is never accepted.
bool CUploadChannel::etagMatches(const Poco::Net::HTTPResponse& response, const std::string& md5)
{
    // Exact: the storage's contract is the quoted lower-case hex digest, nothing else.
    if (md5.empty() || !response.has("ETag"))
        return false;
    const std::string& etag = response.get("ETag");
    // For the digest d41d8cd98f00b204e9800998ecf8427e only the ETag
    // "d41d8cd98f00b204e9800998ecf8427e" with its quotes matches; an unquoted or upper-case one
    // fails.
    return !etag.empty() && etag == "\"" + md5 + "\"";
}

dt_error CUploadChannel::readData(ILocalFile& file, void* buffer, std::uint64_t size, std::uint64_t& got)
{
    got = 0;
    // What is read here is sent in one go: whole TLS records, while the room allows one.
    constexpr std::uint64_t record = CCurlConnection::kTlsRecordPayload;
    // With records of R bytes, a room of 2.5R is cut to 2R, and a room of R or less is kept whole.
    if (size > record)
        size -= size % record;
    char* out = static_cast<char*>(buffer);
    while (got < size) {
        std::size_t count = 0;
        // Each read starts at the channel's file position plus what was already read, and a
        // failure or a zero count ends the loop.
        if (!file.readAt(out + got, static_cast<std::size_t>(size - got), filePosition() + got, count) || count == 0)
            break;
        got += count;
    }
    // A short read still succeeds with the bytes it got.
    if (got > 0)
        return dt_success;
    // The range is within the file: a file that ends or fails before it is no longer the one
    // being uploaded.
    FV_LOG_ERROR(logPrefix().toString() << "Unable to read the local file at " << filePosition() << " ("
                                        << errnoText(file.lastError()) << ")");
    // Reached only when not a single byte could be read.
    return dt_local_file_error;
}

dt_error CUploadChannel::writeData(ILocalFile&, const void* buffer, std::uint64_t size, std::uint64_t& done)
{
    std::size_t sent = 0;
    const dt_error result = connection().send(static_cast<const char*>(buffer), static_cast<std::size_t>(size), sent);
    // A failed send reports zero bytes done, even if part of the buffer went out.
    done = result == dt_success ? sent : 0;
    return result;
}

// Skipping a state equal to m_storedState spares a commit on each attempt's return to running.
void CUploadChannel::onStateChanged(State state)
{
    // Each attempt enters "running" again; a state the row already holds costs no commit.
    if (state == m_storedState)
        return;
    // When the owner commits the last range with the file's completion, the row is not updated
    // separately.
    if (state == stateCompleted && m_detailsSource && m_detailsSource->storeFileCompletion(getOffset())) {
        m_storedState = state;
        return;
    }
    const bool stored = m_channelsTable->updateState(m_fileUid, getOffset(), static_cast<std::uint32_t>(state));
    // A failed update resets to -1, which differs from every state, so the next change writes
    // again.
    m_storedState = stored ? state : -1;
}

} // namespace fv_transfers
