/*
 * Sends a JSON request over the object's own CCurlConnection and reads the answer back: the
 * request is checked, built as a Poco HTTP request and written, then the answer is read in full,
 * its status kept and its body parsed. The public sendRequest and receiveResponse wrap the private
 * send and receive so that any exception becomes dt_general_error and discards the connection. The
 * connection is also discarded when a send fails or an answer is not read to its end, so that a
 * half-used connection is not used for the next exchange. receiveResponse must follow sendRequest
 * on the same object, since both work on m_connection and m_httpStatus.
 */
#include "core/rest/RestApiCallBase.h"

#include "core/base/ExceptionText.h"
#include "core/config/FvTransfersGlobalConfig.h"
#include "core/config/SystemInfo.h"
#include "core/http/FullHttpBodyRetriever.h"
#include "core/http/HttpResponseFetcher.h"
#include "core/log/FvTransfersLogger.h"
#include "core/log/LogRedaction.h"
#include "core/rest/RestEncoding.h"
#include "core/rest/RestJson.h"

#include <Poco/Net/HTTPRequest.h>

#include <exception>
#include <utility>

namespace fv_transfers {

namespace {

// A configured agent is used as is; an empty one is built from the module version and the OS
// product name, as "fv-transfers <version> - <os>".
std::string userAgent(const ConnectionSettings& settings)
{
    std::string agent = settings.userAgent;
    if (agent.empty()) {
        const CSystemInfo& info = CSystemInfo::getInstance();
        agent = "fv-transfers " + info.getModuleVersion() + " - " + info.getOsProductName();
    }
    return agent;
}

// Refuses a header with an empty name or with control characters in its name or value, since a CR
// or LF there would end the header line early; an empty list passes.
bool headersAreSafe(const RestHeaderList& headers)
{
    for (const auto& header : headers) {
        if (header.first.empty() || rest_encoding::hasControlCharacter(header.first) ||
            rest_encoding::hasControlCharacter(header.second))
            return false;
    }
    return true;
}

} // namespace

CRestApiCallBase::CRestApiCallBase()
{
    // The global config may throw: the object then keeps an empty server URL and the connection's
    // own time-outs, and every later send returns dt_not_connected instead of throwing here.
    try {
        m_serverUrl = CFvTransfersGlobalConfig::getInstance()->getRestEndPointUrl();
        setTimeouts(kDefaultRestTimeouts);
    } catch (const std::exception& e) {
        FV_LOG_ERROR("Unable to retieve global config instance: " << exceptionText(e));
    }
    FV_LOG_TRACE("Initializing REST request, server url: " << m_serverUrl);
}

CRestApiCallBase::CRestApiCallBase(const std::string& serverUrl) : m_serverUrl(serverUrl)
{
    FV_LOG_TRACE("Initializing REST request, server url: " << m_serverUrl);
}

CRestApiCallBase::CRestApiCallBase(const std::string& serverUrl, ConnectionSettings settings)
    : m_serverUrl(serverUrl), m_connection(std::move(settings))
{
    FV_LOG_TRACE("Initializing REST request, server url: " << m_serverUrl);
}

CRestApiCallBase::~CRestApiCallBase() = default;

// Writes into the connection's settings, so the values take effect at the next connect; timeouts()
// reads the same three fields back.
void CRestApiCallBase::setTimeouts(const RestTimeouts& timeouts)
{
    m_connection.connectTimeoutMs = timeouts.connectMs;
    m_connection.sendTimeoutMs = timeouts.sendMs;
    m_connection.receiveTimeoutMs = timeouts.receiveMs;
}

RestTimeouts CRestApiCallBase::timeouts() const
{
    return {m_connection.connectTimeoutMs, m_connection.sendTimeoutMs, m_connection.receiveTimeoutMs};
}

// Checks the ids in the order given and stops at the first bad one, which is logged query-encoded
// so odd characters stay readable; the token itself is never logged. With no ids only the token is
// checked.
bool CRestApiCallBase::acceptRequestValues(std::initializer_list<const std::string*> ids, const std::string& token,
                                           const char* caller)
{
    for (const std::string* id : ids) {
        if (!rest_encoding::isSafeId(*id)) {
            FV_LOG_ERROR(caller << ": refusing an id that is not a plain path segment: \""
                                << rest_encoding::encodeQueryValue(*id) << "\"");
            return false;
        }
    }
    if (rest_encoding::hasControlCharacter(token)) {
        FV_LOG_ERROR(caller << ": refusing a token with control characters");
        return false;
    }
    return true;
}

dt_error CRestApiCallBase::sendRequest(const std::string& path, const Json::Value& body, const RestHeaderList& headers,
                                       RestRequestType type)
{
    try {
        return send(path, body, headers, type);
    } catch (const std::exception& e) {
        FV_LOG_ERROR("fv_transfers::CRestApiCallBase::sendRequest: Exception: " << exceptionText(e));
        m_connection.discard();
        return dt_general_error;
    }
}

dt_error CRestApiCallBase::send(const std::string& path, const Json::Value& body, const RestHeaderList& headers,
                                RestRequestType type)
{
    // Reset first, so that a refused or failed send leaves httpStatus() at 0 instead of an earlier
    // answer's status.
    m_httpStatus = 0;
    if (m_serverUrl.empty()) {
        FV_LOG_ERROR("REST API request refused: no server URL configured");
        return dt_not_connected;
    }
    if (rest_encoding::hasControlCharacter(path) || !headersAreSafe(headers)) {
        FV_LOG_ERROR("REST API request refused: control characters in its path or headers");
        return dt_invalid_argument;
    }
    const std::string url = m_serverUrl + path;
    // Both answers come from overridable hooks; reuseKept must be set before connect, which
    // decides from it whether a kept connection may be taken. By default a GET may go twice and
    // may take a kept connection, and a POST gets a new one.
    const bool repeatable = safeToRepeat(type);
    m_connection.reuseKept = mayTakeKeptConnection(type);
    dt_error result = m_connection.connect(url, false);
    if (result != dt_success)
        return result;

    // A null body sends nothing and sets no Content-Length; any other value, even an empty object,
    // is serialized and sent.
    const std::string bodyText = body.isNull() ? std::string() : rest_json::write(body);
    // Only GET and POST exist here: any type other than Get goes out as POST.
    const std::string& method =
        type == RestRequestType::Get ? Poco::Net::HTTPRequest::HTTP_GET : Poco::Net::HTTPRequest::HTTP_POST;
    // Queries and bodies carry bucket tokens: the path goes to the log without its query and
    // the body only at trace level, masked like every line.
    FV_LOG_INFO("Sending REST API request to " << method << " " << rest_encoding::withoutQuery(path));
    FV_LOG_TRACE("REST API request body: " << bodyText);

    // The request target is the path alone, not the full URL used to connect.
    Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!bodyText.empty()) {
        request.setContentLength64(static_cast<Poco::Int64>(bodyText.size()));
        FV_LOG_DEBUG("Setting Content-Length in REST request to " << bodyText.size());
    }
    const std::string agent = userAgent(m_connection.settings());
    request.set("User-Agent", agent);
    FV_LOG_DEBUG("Setting user-agent in REST request to " << agent);
    request.set("Content-Type", "application/json");
    // Values of headers whose name isSecretName flags are written in full to the request but
    // masked in the debug log.
    for (const auto& header : headers) {
        request.set(header.first, header.second);
        FV_LOG_DEBUG("REST request." << header.first << ": "
                                     << (isSecretName(header.first) ? std::string("***") : header.second));
    }

    // The body goes only after the head was accepted; a failure in either step discards the
    // connection, so the next call starts on a fresh one.
    result = m_connection.sendRequest(request, repeatable);
    if (result == dt_success && !bodyText.empty())
        result = m_connection.sendAll(bodyText.data(), bodyText.size());
    if (result != dt_success)
        m_connection.discard();
    return result;
}

// Exceptions from reading or parsing come back as dt_general_error with the connection discarded.
dt_error CRestApiCallBase::receiveResponse(Json::Value& root, bool parseBodyOnError)
{
    try {
        const dt_error result = receive(root, parseBodyOnError);
        // An answer not read to its end must not be mistaken for the next one.
        if (m_httpStatus == 0)
            m_connection.discard();
        return result;
    } catch (const std::exception& e) {
        FV_LOG_ERROR("fv_transfers::CRestApiCallBase::receiveResponse: Exception: " << exceptionText(e));
        m_connection.discard();
        return dt_general_error;
    }
}

dt_error CRestApiCallBase::receive(Json::Value& root, bool parseBodyOnError)
{
    m_httpStatus = 0;
    CHttpResponseFetcher fetcher(&m_connection);
    Poco::Net::HTTPResponse* response = nullptr;
    IHttpResponseBodyFetcher* bodyFetcher = nullptr;
    const dt_error fetched = fetcher.fetch(response, bodyFetcher);
    if (fetched != dt_success)
        return fetched;
    const int status = static_cast<int>(response->getStatus());
    // Both an unanswered request and a protocol switch leave m_httpStatus at 0, so the caller
    // discards the connection.
    if (status < 200) {
        // Still no answer after the interim heads allowed, or a switch to another protocol.
        FV_LOG_ERROR("No final HTTP status in the REST API response: " << status);
        return dt_general_error;
    }
    if (!bodyFetcher) {
        FV_LOG_ERROR("No body reader for the REST API response");
        return dt_general_error;
    }
    std::string body;
    // The whole body is read into memory first; a failure partway returns with m_httpStatus still
    // 0, which makes receiveResponse discard the connection.
    const dt_error result = CFullHttpBodyRetriever(bodyFetcher).retrieve(body);
    if (result != dt_success)
        return result;
    // Only after the body was read to its end is the status recorded and the connection offered
    // for reuse.
    m_httpStatus = status;
    fetcher.keepConnectionIfDone();
    FV_LOG_INFO("Received REST API response, status " << status << ", " << body.size() << " body bytes");
    FV_LOG_TRACE("Received REST API response: " << body);

    // For example, 404 without parseBodyOnError gives dt_rest_client_error and 503 gives
    // dt_general_error, both with `root` untouched.
    if (status >= 400) {
        FV_LOG_ERROR("Unsuccessful HTTP status code received when calling REST API: " << status);
        if (!parseBodyOnError)
            return status < 500 ? dt_rest_client_error : dt_general_error;
    }
    // For example, 422 with parseBodyOnError parses into `root` but still returns
    // dt_rest_client_error whether or not parsing worked; 200 with a non-JSON body returns
    // dt_general_error, and a 3xx with JSON counts as success.
    const bool parsed = rest_json::parse(body, root);
    if (!parsed)
        FV_LOG_ERROR("Unable to parse REST response!");
    if (status >= 500)
        return dt_general_error;
    if (status >= 400)
        return dt_rest_client_error;
    return parsed ? dt_success : dt_general_error;
}

} // namespace fv_transfers
