#include "core/http/HttpResponseFetcher.h"

#include "core/http/CurlConnection.h"
#include "core/http/HttpResponseBodyFetcherChunked.h"
#include "core/http/HttpResponseBodyFetcherRawContent.h"

#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

namespace fv_transfers {

namespace {

// A service never needs more; a peer that keeps sending interim heads gets no more reads.
constexpr int kMaxResponseHeads = 8;

bool statusHasNoBody(int status)
{
    return status < 200 || status == Poco::Net::HTTPResponse::HTTP_NO_CONTENT ||
           status == Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED;
}

// HTTP/1.1 keeps a connection unless "close" is among the Connection tokens; HTTP/1.0 only
// with "keep-alive" among them.
bool allowsAnotherRequest(const Poco::Net::HTTPResponse& response)
{
    bool close = false;
    bool keepAlive = false;
    const Poco::StringTokenizer tokens(response.get(Poco::Net::HTTPMessage::CONNECTION, ""), ",",
                                       Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& token : tokens) {
        close = close || Poco::icompare(token, "close") == 0;
        keepAlive = keepAlive || Poco::icompare(token, "keep-alive") == 0;
    }
    if (close || response.getStatus() == Poco::Net::HTTPResponse::HTTP_SWITCHING_PROTOCOLS)
        return false;
    return response.getVersion() == Poco::Net::HTTPMessage::HTTP_1_1 || keepAlive;
}

} // namespace

CHttpResponseFetcher::CHttpResponseFetcher(CCurlConnection* connection) : connection(connection) {}

CHttpResponseFetcher::~CHttpResponseFetcher() = default;

dt_error CHttpResponseFetcher::fetch(Poco::Net::HTTPResponse*& responseOut, IHttpResponseBodyFetcher*& body)
{
    responseOut = nullptr;
    body = nullptr;
    if (!connection)
        return dt_not_connected;
    // An interim answer (100 Continue, 103 Early Hints) is not the answer to the request; 101
    // ends the exchange, so it is final.
    for (int heads = 1;; ++heads) {
        const dt_error result = connection->receiveResponse(response, extraBytes);
        if (result != dt_success)
            return result;
        const int status = static_cast<int>(response.getStatus());
        if (status >= 200 || status == Poco::Net::HTTPResponse::HTTP_SWITCHING_PROTOCOLS || heads >= kMaxResponseHeads)
            break;
    }
    responseOut = &response;
    body = makeBodyFetcher();
    return dt_success;
}

IHttpResponseBodyFetcher* CHttpResponseFetcher::makeBodyFetcher()
{
    bodyFetcher = createBodyFetcher(response, extraBytes, connection);
    return bodyFetcher.get();
}

void CHttpResponseFetcher::keepConnectionIfDone()
{
    if (connection && bodyFetcher && bodyFetcher->complete() && allowsAnotherRequest(response))
        connection->answerReadToEnd();
}

std::unique_ptr<IHttpResponseBodyFetcher>
CHttpResponseFetcher::createBodyFetcher(const Poco::Net::HTTPResponse& response, const std::vector<char>& extraBytes,
                                        CCurlConnection* connection)
{
    if (response.getChunkedTransferEncoding())
        return std::make_unique<CHttpResponseBodyFetcherChunked>(connection, &extraBytes);
    int64_t length = -1;
    if (statusHasNoBody(static_cast<int>(response.getStatus()))) {
        length = 0;
    } else {
        try {
            length = response.getContentLength64();
        } catch (const std::exception&) {
            length = -1; // receiveResponse refuses such heads; kept for heads parsed elsewhere
        }
    }
    return std::make_unique<CHttpResponseBodyFetcherRawContent>(connection, &extraBytes, length);
}

} // namespace fv_transfers
