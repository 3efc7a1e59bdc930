#include "core/http/CurlConnection.h"

#include "core/http/ConnectionPool.h"
#include "core/http/CurlHelper.h"
#include "core/log/FvTransfersLogger.h"

#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace fv_transfers {

namespace {

// The wait for one call: what is left of the idle time-out, at most one second.
int sliceMs(const Poco::Clock& lastActivity, int timeoutMs)
{
    return static_cast<int>(std::clamp(timeoutMs - curl_helper::elapsedMs(lastActivity), 0L, 1000L));
}

// Connections are kept per way: the same origin through the same proxy with the same
// credentials, verified against the same certificates. The certificates are named by the
// identity of their files, so a connection verified before one of them was edited, replaced or
// removed is never taken again.
std::string poolKey(const std::string& url, const std::optional<ProxyConfig>& proxy, const std::string& caFile)
{
    const Poco::URI uri(url);
    std::string key =
        Poco::toLower(uri.getScheme()) + "://" + Poco::toLower(uri.getHost()) + ":" + std::to_string(uri.getPort());
    if (proxy)
        key += " proxy " + proxy->proxyUri.toString() + " " + proxy->userName + ":" + proxy->password;
    if (uri.getScheme() == "https")
        key += " ca " + curl_helper::trustIdentity(caFile);
    return key;
}

bool idempotent(const std::string& method)
{
    return method == Poco::Net::HTTPRequest::HTTP_GET || method == Poco::Net::HTTPRequest::HTTP_HEAD ||
           method == Poco::Net::HTTPRequest::HTTP_PUT || method == Poco::Net::HTTPRequest::HTTP_DELETE ||
           method == Poco::Net::HTTPRequest::HTTP_OPTIONS;
}

} // namespace

CCurlConnection::CCurlConnection() : CCurlConnection(connectionSettingsFromConfig()) {}

CCurlConnection::CCurlConnection(ConnectionSettings settings) : m_settings(std::move(settings)) {}

CCurlConnection::~CCurlConnection()
{
    disconnect();
}

void CCurlConnection::resetActivity()
{
    lastSendActivity.update();
    lastReceiveActivity.update();
}

dt_error CCurlConnection::connect(const std::string& newUrl, bool forceReconnect)
{
    m_lastErrorText.clear();
    // The way is logged for a new connection only: a kept one was logged when it was made.
    std::string way;
    const std::optional<ProxyConfig> proxy = curl_helper::lookUpProxy(newUrl, m_settings.proxyLookup.get(), way);
    std::string key;
    if (m_settings.pool) {
        try {
            key = poolKey(newUrl, proxy, m_settings.caCertificatesFile);
        } catch (const std::exception&) {
            key.clear(); // the connect below reports the URL
        }
    }
    if (!key.empty() && reuseKept && !forceReconnect) {
        CConnectionPool::Idle idle = m_settings.pool->take(key);
        if (idle) {
            disconnect();
            lease = std::move(idle.lease);
            socket = idle.socket;
            adopt(newUrl);
            m_poolKey = std::move(key);
            m_reused = true;
            return dt_success;
        }
    }
    if (!way.empty())
        FV_LOG_INFO(way);
    const dt_error result = open(newUrl, proxy, forceReconnect);
    if (result == dt_success)
        m_poolKey = std::move(key);
    return result;
}

dt_error CCurlConnection::open(const std::string& newUrl, const std::optional<ProxyConfig>& proxy, bool forceReconnect)
{
    std::unique_ptr<CCurlHandleLease> newLease;
    try {
        // Taken before the old lease goes back, so a reconnect never gets the handle it gives up.
        newLease = curl_helper::getCurlHandle(newUrl);
    } catch (const std::exception& e) {
        return fail(dt_general_error, std::string("no curl handle for the connection: ") + e.what());
    }
    disconnect();
    lease = std::move(newLease);
    adopt(newUrl);
    const dt_error result = curl_helper::connect(*lease, url, m_settings, proxy, connectTimeoutMs, forceReconnect,
                                                 m_lastErrorText, [this] { return checkInterrupted(); });
    if (result != dt_success)
        return result;
    curl_socket_t active = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(lease->handle(), CURLINFO_ACTIVESOCKET, &active) != CURLE_OK || active == CURL_SOCKET_BAD)
        return fail(dt_general_error, "the connection has no socket");
    socket = active;
    resetActivity();
    return dt_success;
}

void CCurlConnection::adopt(const std::string& newUrl)
{
    url = newUrl;
    m_secure = Poco::icompare(url.substr(0, 6), "https:") == 0;
    resetActivity();
}

dt_error CCurlConnection::sendRequest(Poco::Net::HTTPRequest& request)
{
    return sendRequest(request, idempotent(request.getMethod()));
}

dt_error CCurlConnection::sendRequest(Poco::Net::HTTPRequest& request, bool safeToRepeat)
{
    if (!lease)
        return dt_not_connected;
    m_keep = false;
    m_answerBytes = 0;
    m_sentBody.clear();
    resetActivity();
    std::string head;
    if (!curl_helper::formatRequestHead(url, m_settings.userAgent, request, head)) {
        m_lastErrorText = "the request cannot be sent safely";
        return dt_general_error;
    }
    std::size_t headBytes = 0;
    const dt_error result = curl_helper::sendHead(*lease, head, sendTimeoutMs, socket, m_lastErrorText, &headBytes);
    m_repeatable = m_reused && safeToRepeat;
    if (m_reused)
        m_sentHead = std::move(head);
    // A head that did not go out whole cannot have been acted on. One that may not go twice goes
    // again only when none of it left: then nothing of it can have reached the server at all.
    if (result != dt_success && m_reused && result != dt_timeout && result != dt_interrupted &&
        (safeToRepeat || headBytes == 0)) {
        m_repeatable = true;
        return repeatOnNewConnection();
    }
    return result;
}

dt_error CCurlConnection::sendAll(const char* data, std::size_t size)
{
    if (m_repeatable)
        m_sentBody.append(data, size);
    const dt_error result = sendBuffer(data, size);
    return mayRepeat(result) ? repeatOnNewConnection() : result;
}

dt_error CCurlConnection::sendBuffer(const char* data, std::size_t size)
{
    std::size_t offset = 0;
    while (offset < size) {
        std::size_t sent = 0;
        const dt_error result = sendPiece(data + offset, size - offset, sent);
        if (result != dt_success)
            return result;
        offset += sent;
    }
    return dt_success;
}

dt_error CCurlConnection::send(const char* data, std::size_t size, std::size_t& sent)
{
    // Bytes handed in piece by piece are not kept: the request can no longer be sent again.
    m_repeatable = false;
    m_sentHead.clear();
    m_sentBody.clear();
    return sendPiece(data, size, sent);
}

dt_error CCurlConnection::sendPiece(const char* data, std::size_t size, std::size_t& sent)
{
    sent = 0;
    if (!lease)
        return dt_not_connected;
    const Poco::Clock start;
    const int waitMs = sliceMs(lastSendActivity, sendTimeoutMs);
    dt_error result = dt_success;
    if (m_secure) {
        size = std::min(size, kTlsSendPiece);
        result = curl_helper::waitForRoom(socket, waitMs, m_lastErrorText);
    }
    if (result == dt_success)
        result = curl_helper::send(*lease, socket, data, size, sent, sliceMs(start, waitMs), m_lastErrorText);
    if (sent == 0 && (result == dt_success || result == dt_timeout) && checkInterrupted() != dt_success)
        return dt_interrupted;
    if (result == dt_timeout)
        return idleTimeout(lastSendActivity, sendTimeoutMs, "nothing could be sent");
    if (sent > 0)
        lastSendActivity.update();
    return result;
}

bool CCurlConnection::mayRepeat(dt_error result) const
{
    // A close, a reset, or silence: a kept connection that a NAT, a firewall or a suspend dropped
    // without a word answers nothing at all. The silent server may still be working on the
    // request, which is why only a request that may go twice goes again.
    return m_reused && m_repeatable && m_answerBytes == 0 &&
           (result == dt_connection_closed || result == dt_network_error || result == dt_timeout);
}

dt_error CCurlConnection::repeatOnNewConnection()
{
    FV_LOG_WARNING("The kept connection failed before any answer (" << m_lastErrorText
                                                                    << "); sending the request again on a new one");
    const std::string head = std::move(m_sentHead);
    const std::string body = std::move(m_sentBody);
    const std::string target = url;
    const std::string key = m_poolKey;
    dt_error result = open(target, curl_helper::lookUpProxy(target, m_settings.proxyLookup.get()), false);
    if (result != dt_success)
        return result;
    m_poolKey = key;
    result = curl_helper::sendHead(*lease, head, sendTimeoutMs, socket, m_lastErrorText);
    if (result == dt_success && !body.empty())
        result = sendBuffer(body.data(), body.size());
    return result;
}

dt_error CCurlConnection::receive(char* buffer, std::size_t size, std::size_t& received)
{
    received = 0;
    if (!lease)
        return dt_not_connected;
    const dt_error result = curl_helper::receive(*lease, socket, buffer, size, received,
                                                 sliceMs(lastReceiveActivity, receiveTimeoutMs), m_lastErrorText);
    m_answerBytes += received;
    if (received > 0)
        lastReceiveActivity.update();
    else if ((result == dt_success || result == dt_timeout) && checkInterrupted() != dt_success)
        return dt_interrupted;
    if (result == dt_timeout)
        return idleTimeout(lastReceiveActivity, receiveTimeoutMs, "nothing was received");
    return result;
}

bool CCurlConnection::readableWithin(int timeoutMs)
{
    return lease && socket != CURL_SOCKET_BAD && wait_on_socket(socket, true, timeoutMs) > 0;
}

dt_error CCurlConnection::receiveResponse(Poco::Net::HTTPResponse& response, std::vector<char>& extraBytes)
{
    if (!lease)
        return dt_not_connected;
    resetActivity();
    const auto receiveHead = [&] {
        return curl_helper::receiveResponse(
            *lease, response, extraBytes, receiveTimeoutMs, socket, m_lastErrorText,
            [this] { return checkInterrupted(); }, &m_answerBytes);
    };
    dt_error result = receiveHead();
    if (extraBytes.empty() && mayRepeat(result)) {
        result = repeatOnNewConnection();
        if (result == dt_success)
            result = receiveHead();
    }
    if (result == dt_success)
        lastReceiveActivity.update();
    return result;
}

void CCurlConnection::answerReadToEnd()
{
    m_keep = lease != nullptr;
}

void CCurlConnection::disconnect()
{
    // Giving the lease back frees the handle, which closes the connection.
    if (m_keep && lease && m_settings.pool && !m_poolKey.empty())
        m_settings.pool->put(m_poolKey, CConnectionPool::Idle{std::move(lease), socket});
    m_keep = false;
    m_reused = false;
    m_repeatable = false;
    m_poolKey.clear();
    m_sentHead.clear();
    m_sentBody.clear();
    url.clear();
    lease.reset();
    socket = CURL_SOCKET_BAD;
}

void CCurlConnection::discard()
{
    m_keep = false;
    disconnect();
}

disconnectOnExit::~disconnectOnExit()
{
    if (m_connection)
        m_connection->disconnect();
}

dt_error CCurlConnection::fail(dt_error code, const std::string& text)
{
    m_keep = false;
    return curl_helper::fail(m_lastErrorText, code, text);
}

dt_error CCurlConnection::checkInterrupted()
{
    if (!interrupted || !interrupted())
        return dt_success;
    // Not logged as a failure: the caller asked for it.
    m_lastErrorText = "interrupted by a state change";
    return dt_interrupted;
}

dt_error CCurlConnection::idleTimeout(const Poco::Clock& lastActivity, int timeoutMs, const char* what)
{
    if (curl_helper::elapsedMs(lastActivity) < timeoutMs)
        return dt_success;
    return fail(dt_timeout, std::string(what) + " for " + std::to_string(timeoutMs) + " ms");
}

} // namespace fv_transfers
