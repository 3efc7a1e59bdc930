/*
 * Fetches a URL's body as a string over a connection of its own. It connects, sends a GET request,
 * reads the final response head and its body fetcher, refuses any status outside 2xx, and reads
 * the whole body. The connection is disconnected afterwards whatever the result.
 */
#include "core/http/FetchUrlContent.h"

#include "core/http/CurlConnection.h"
#include "core/http/FullHttpBodyRetriever.h"
#include "core/http/HttpResponseFetcher.h"
#include "core/log/FvTransfersLogger.h"

#include <Poco/Net/HTTPRequest.h>

namespace fv_transfers {

namespace {

dt_error fetchOverConnection(CCurlConnection& connection, const std::string& url, std::string& content)
{
    dt_error result = connection.connect(url, false);
    if (result != dt_success)
        return result;
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    result = connection.sendRequest(request);
    if (result != dt_success)
        return result;
    CHttpResponseFetcher fetcher(&connection);
    Poco::Net::HTTPResponse* response = nullptr;
    IHttpResponseBodyFetcher* body = nullptr;
    result = fetcher.fetch(response, body);
    if (result != dt_success)
        return result;
    const int status = static_cast<int>(response->getStatus());
    // Only 2xx counts as success. A 4xx status gives dt_rest_client_error and every other status
    // gives dt_general_error: for example, 404 gives the former, while 302 and 503 give the
    // latter.
    if (status < 200 || status >= 300) {
        FV_LOG_ERROR("fetchUrlContent: HTTP status " << status);
        return status >= 400 && status < 500 ? dt_rest_client_error : dt_general_error;
    }
    result = CFullHttpBodyRetriever(body).retrieve(content);
    // keepConnectionIfDone marks the connection reusable only when the body fetcher reports its
    // body read to the end.
    if (result == dt_success)
        fetcher.keepConnectionIfDone();
    return result;
}

} // namespace

dt_error fetchUrlContent(const std::string& url, std::string& content)
{
    CCurlConnection connection;
    // fetchOverConnection returns early on each failure without disconnecting, so disconnect runs
    // here on every path.
    const dt_error result = fetchOverConnection(connection, url, content);
    connection.disconnect();
    return result;
}

} // namespace fv_transfers
