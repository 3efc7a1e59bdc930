#pragma once

#include "core/base/DtError.h"
#include "core/base/ServiceDefaults.h"
#include "core/http/ConnectionSettings.h"
#include "core/http/CurlHandleCache.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Clock.h>

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fv_transfers {

// One HTTP connection over a libcurl handle of its own in connect-only mode. Used by one thread
// at a time. Time-outs are idle time-outs: send and receive fail only after a whole time-out
// passed without a byte moving in that direction; each call waits at most one second, so
// callers regain control regularly (a 0-byte dt_success means "nothing yet, call again").
// A response head must also be complete within twice the receive time-out.
// A failed step leaves its cause in lastErrorText(): many failures share a code, and retry
// decisions and the log need to tell them apart.
//
// With a pool in its settings, a connection whose answer was read to its end (answerReadToEnd)
// is kept there by disconnect, and connect takes a kept one of the same way before it opens a
// new one. The server may have closed a kept connection meanwhile, or the way to it may have
// dropped it silently: a request on one that fails, or meets only silence for the receive
// time-out, before any byte of the answer goes once more over a new connection, when the whole
// request is still at hand and may be sent twice (see sendRequest).
class CCurlConnection {
public:
    // The most plaintext one TLS record carries. Each send over TLS ends its last record, so a
    // body sent in pieces that are whole multiples of it goes out in full records only; any
    // other size adds a short record per piece, which costs the receiver a read and a decrypt
    // of its own.
    static constexpr std::size_t kTlsRecordPayload = 16384;
    // The most one send hands to TLS at a time (see send).
    static constexpr std::size_t kTlsSendPiece = 4 * kTlsRecordPayload;

    // The settings of the library's configuration at construction.
    CCurlConnection();
    explicit CCurlConnection(ConnectionSettings settings);
    ~CCurlConnection();
    CCurlConnection(const CCurlConnection&) = delete;
    CCurlConnection& operator=(const CCurlConnection&) = delete;

    // Connects to the URL, replacing any earlier connection; a kept connection of the same way
    // unless `forceReconnect` or reuseKept says otherwise.
    dt_error connect(const std::string& url, bool forceReconnect);
    // Resets both activity timers and sends the request head for `url`. On a kept connection,
    // a request that `safeToRepeat` (by default: its method is idempotent) goes again over a new
    // connection when the kept one fails or stays silent before the answer begins; its body then goes again
    // too, which only sendAll allows: a body sent with send ends the request's right to go again.
    // Any other request goes again only when the kept connection refused the first byte of its
    // head; a later failure is the caller's.
    dt_error sendRequest(Poco::Net::HTTPRequest& request);
    dt_error sendRequest(Poco::Net::HTTPRequest& request, bool safeToRepeat);
    // Sends the whole buffer, looping over idle slices; for bodies held in memory.
    dt_error sendAll(const char* data, std::size_t size);
    // Over TLS at most kTlsSendPiece bytes, and only once the socket has room for them: a
    // record the socket takes in part reaches the receiver in two pieces, two reads and two
    // wake-ups. The kernel reports room when a third of the send buffer is free, so a few
    // records fit whole; curl's own transfer loop writes the same way.
    dt_error send(const char* data, std::size_t size, std::size_t& sent);
    dt_error receive(char* buffer, std::size_t size, std::size_t& received);
    // Whether the socket has something to read (bytes or the peer's close) now or within
    // `timeoutMs`; false when nothing is connected or the wait fails.
    bool readableWithin(int timeoutMs);
    dt_error receiveResponse(Poco::Net::HTTPResponse& response, std::vector<char>& extraBytes);
    // The answer to the last request was read to its end and lets the connection carry another:
    // disconnect keeps it in the pool. Any request or failure after it takes that back.
    void answerReadToEnd();
    // Keeps the connection when its answer was read to its end, else closes it and frees the
    // handle; the peer sees the close.
    void disconnect();
    // For a connection left mid-request: closes it whatever was read.
    void discard();
    // Whether the connection was kept from an earlier request.
    bool reused() const { return m_reused; }

    const ConnectionSettings& settings() const { return m_settings; }
    // Why the last failed step failed ("SSL certificate problem: ...", "Failed to connect ...
    // (Connection refused)", "malformed response head: ..."); empty when none failed since
    // connect began. Kept across disconnect, so that it can be read after a failure.
    const std::string& lastErrorText() const { return m_lastErrorText; }
    // For the readers of this connection's answers: records `text` as the cause, logs it and
    // returns `code`.
    dt_error fail(dt_error code, const std::string& text);

    std::unique_ptr<CCurlHandleLease> lease;
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::string url;
    Poco::Clock lastSendActivity;
    Poco::Clock lastReceiveActivity;
    int connectTimeoutMs = kDefaultConnectTimeoutMs;
    int sendTimeoutMs = kDefaultSendTimeoutMs;
    int receiveTimeoutMs = kDefaultReceiveTimeoutMs;
    // Asked whenever send, receive or receiveResponse waited a slice without a byte, and at least
    // once a second while connect waits: true ends the call with dt_interrupted. A channel hands
    // in its state, so that a stop or a pause reaches a stalled transfer, or a connect or TLS
    // handshake the peer never answers, within a second or so instead of after the time-out.
    // Empty: never.
    std::function<bool()> interrupted;
    // Whether connect may take a kept connection. The server may close a kept one just as a
    // request arrives: one that must not be sent twice then fails (see sendRequest), so it takes
    // one only where its caller handles that failure as any other.
    bool reuseKept = true;

private:
    // dt_interrupted, with its cause recorded, when `interrupted` asks for it; else dt_success.
    dt_error checkInterrupted();
    void resetActivity();
    // dt_success while less than `timeoutMs` passed since `lastActivity`, else dt_timeout.
    dt_error idleTimeout(const Poco::Clock& lastActivity, int timeoutMs, const char* what);
    dt_error open(const std::string& newUrl, const std::optional<ProxyConfig>& proxy, bool forceReconnect);
    void adopt(const std::string& newUrl);
    dt_error sendPiece(const char* data, std::size_t size, std::size_t& sent);
    dt_error sendBuffer(const char* data, std::size_t size);
    // Whether a request that failed with `result` goes again over a new connection.
    bool mayRepeat(dt_error result) const;
    // Opens a new connection to the same URL and sends the request and its body again.
    dt_error repeatOnNewConnection();

    ConnectionSettings m_settings;
    std::string m_lastErrorText;
    bool m_secure = false;         // the connection speaks TLS
    std::string m_poolKey;         // the way it goes; empty: not kept
    bool m_reused = false;         // taken from the pool
    bool m_keep = false;           // its last answer was read to its end
    bool m_repeatable = false;     // the request may go again: sent whole from m_sentHead and m_sentBody
    std::size_t m_answerBytes = 0; // read since the request went out
    std::string m_sentHead;        // on a reused connection, what a repeat sends
    std::string m_sentBody;
};

// Disconnects the connection when the scope ends (channel run loops).
class disconnectOnExit {
public:
    explicit disconnectOnExit(CCurlConnection* connection) : m_connection(connection) {}
    ~disconnectOnExit();
    disconnectOnExit(const disconnectOnExit&) = delete;
    disconnectOnExit& operator=(const disconnectOnExit&) = delete;

private:
    CCurlConnection* m_connection;
};

} // namespace fv_transfers
