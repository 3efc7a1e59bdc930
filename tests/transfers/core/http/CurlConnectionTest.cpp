/*
 * Exercises CCurlConnection against ScriptedServer, which replays scripted byte sequences, and
 * TestService over real loopback sockets. The calls follow the order connect, sendRequest,
 * receiveResponse and then receive, with send for request bodies. The tests cover the exact
 * request head, response heads arriving in pieces, interim answers, closes, idle and head
 * time-outs, handle accounting in CCurlHandleCache, leaked sockets, descriptors above 1024, TLS
 * trust and the building of the TLS client context, and the wording of lastErrorText. Several
 * tests change the CA file in the global configuration, and each test sets it again before it
 * relies on it.
 */
#include "core/config/FvTransfersGlobalConfig.h"
#include "core/http/CurlConnection.h"
#include "core/http/CurlHandleCache.h"
#include "core/http/CurlHelper.h"
#include "core/http/FullHttpBodyRetriever.h"
#include "core/http/HttpResponseFetcher.h"
#include "core/http/PocoSslInitializer.h"
#include "core/http/TlsClientContext.h"

#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/TransportTest.h"
#include "support/net/ClosedPort.h"
#include "support/net/ScriptedServer.h"
#include "support/net/TestCa.h"
#include "support/service/TestService.h"

#include <Poco/String.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace fv_transfers;
using fv_test::Script;
using fv_test::ScriptedServer;

using fv_test::ClosedPort;

namespace {

// Content-Length 0 makes the body end right at the head, so a test can stop after receiveResponse.
const std::string kEmptyOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// Loopback connects get a generous 2 s. The 400 ms send and receive limits keep the time-out tests
// short, and ErrorTextNamesHeadAndBodyFailures expects "400 ms" in the error text.
void useShortTimeouts(CCurlConnection& connection)
{
    connection.connectTimeoutMs = 2000;
    connection.sendTimeoutMs = 400;
    connection.receiveTimeoutMs = 400;
}

// Returns the first failing step's code; sendRequest runs only when connect succeeded.
dt_error connectAndGet(CCurlConnection& connection, const std::string& url)
{
    const dt_error result = connection.connect(url, false);
    if (result != dt_success)
        return result;
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/");
    return connection.sendRequest(request);
}

// A connection with short time-outs that has sent a GET to the URL.
struct Exchange {
    // The constructor performs the whole send, and sent keeps its result so that each test asserts
    // it before reading.
    explicit Exchange(const std::string& url)
    {
        useShortTimeouts(connection);
        sent = connectAndGet(connection, url);
    }
    // It can be called again: after an interim 100 answer, the second call parses the final head
    // out of the bytes already received.
    dt_error readHead() { return connection.receiveResponse(response, extra); }
    std::string extraText() const { return std::string(extra.begin(), extra.end()); }

    CCurlConnection connection;
    dt_error sent = dt_general_error;
    Poco::Net::HTTPResponse response;
    std::vector<char> extra;
};

// Receives until the connection reports anything but an idle slice with bytes.
dt_error receiveAll(CCurlConnection& connection, std::string& out)
{
    // A success with zero bytes is an idle slice and keeps the loop going. The loop ends only on
    // dt_connection_closed, dt_timeout or another error.
    char buffer[1024];
    for (;;) {
        std::size_t received = 0;
        const dt_error result = connection.receive(buffer, sizeof buffer, received);
        // Bytes from the call that reports the failure are appended before returning, so data
        // followed by a close is still kept.
        out.append(buffer, received);
        if (result != dt_success)
            return result;
    }
}

// A loopback port that refuses connections while this object lives: bound, so no other
// process can take it, but not listening.
// Sockets of this process connected to the given local port.
int openClientSockets(std::uint16_t serverPort)
{
    // Links under /proc/self/fd read "socket:[N]". The substr drops the 8-character prefix and the
    // closing bracket, so "socket:[12345]" (14 chars) gives substr(8, 5) = "12345".
    std::set<std::string> inodes;
    DIR* fds = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(fds)) {
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink writes no terminator, so the text is built from the returned length; -1 on
        // failure gives an empty string.
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        const std::string text(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        if (text.rfind("socket:[", 0) == 0)
            inodes.insert(text.substr(8, text.size() - 9));
    }
    ::closedir(fds);
    char remote[16];
    // /proc/net/tcp shows ports as four upper-case hex digits after a colon, so port 8080 is
    // matched as ":1F90".
    std::snprintf(remote, sizeof remote, ":%04X", serverPort);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The kernel's table is not read atomically: a row can show up twice while it changes.
    std::set<std::string> matched;
    // Only the IPv4 table is read. Its header line parses into words that match no inode and is
    // skipped.
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
        // The fields follow the table's columns; the remote address is the third and the inode is
        // the tenth.
        fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // The remote port must be the server's, which excludes the server's own accepted sockets,
        // since their server port is the local one. The inode must belong to this process.
        if (peer.size() > 5 && peer.compare(peer.size() - 5, 5, remote) == 0 && inodes.count(inode))
            matched.insert(inode);
    }
    // Counting distinct inodes keeps a row seen twice from counting twice.
    return static_cast<int>(matched.size());
}

} // namespace

TEST(CurlConnection, WritesExactRequestHead)
{
    fv_test::prepareTransportTest();
    // This default user agent appears only when the request sets none of its own.
    const std::string userAgent = CFvTransfersGlobalConfig::getInstance()->getUserAgent();
    struct Case {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        // The fields keep the order in which they were set, then come Connection: Keep-Alive and
        // the default User-Agent if none was given; Host always comes last.
        std::string expectedFields; // after the request line, before "Host"
    };
    const std::vector<Case> cases = {
        {"GET", "/a/b?x=1&y=%20z", {}, "Connection: Keep-Alive\r\nUser-Agent: " + userAgent + "\r\n"},
        {"POST",
         "/api",
         {{"Content-Length", "0"}, {"User-Agent", "Mine/1"}, {"x-extra", "v"}},
         "Content-Length: 0\r\nUser-Agent: Mine/1\r\nx-extra: v\r\nConnection: Keep-Alive\r\n"},
    };
    for (const auto& c : cases) {
        ScriptedServer server({Script().readHead().write(kEmptyOk)});
        CCurlConnection connection;
        useShortTimeouts(connection);
        ASSERT_EQ(dt_success, connection.connect(server.url(c.path), false));
        // The request's own URI "/" is not sent: the target comes from the URL given to connect,
        // query string included.
        Poco::Net::HTTPRequest request(c.method, "/");
        for (const auto& header : c.headers)
            request.set(header.first, header.second);
        ASSERT_EQ(dt_success, connection.sendRequest(request));
        Poco::Net::HTTPResponse response;
        std::vector<char> extra;
        ASSERT_EQ(dt_success, connection.receiveResponse(response, extra));
        // Host carries the port because the test server never listens on 80.
        EXPECT_EQ(c.method + " " + c.path + " HTTP/1.1\r\n" + c.expectedFields +
                      "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n",
                  server.head(0));
    }
}

TEST(CurlConnection, HostCarriesPortUnlessItIsTheSchemeDefault)
{
    // The port is dropped only when it equals the scheme's default, 80 for http and 443 for https;
    // a swapped pairing such as http on 443 keeps it. An IPv6 literal keeps its brackets.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://example.test/", "example.test"},
        {"http://example.test:80/", "example.test"},
        {"https://example.test:443/", "example.test"},
        {"https://example.test:8443/", "example.test:8443"},
        {"http://example.test:443/", "example.test:443"},
        {"https://example.test:80/", "example.test:80"},
        {"http://[::1]:8080/", "[::1]:8080"},
    };
    for (const auto& c : cases) {
        Poco::Net::HTTPRequest request;
        std::string head;
        ASSERT_TRUE(curl_helper::formatRequestHead(c.first, "agent", request, head)) << c.first;
        EXPECT_NE(std::string::npos, head.find("\r\nHost: " + c.second + "\r\n")) << c.first << "\n" << head;
    }
}

TEST(CurlConnection, RefusesControlCharactersInTheHead)
{
    Poco::Net::HTTPRequest request;
    // A CR LF inside a value would begin a new header line, so formatRequestHead must refuse the
    // head and return false.
    request.set("x-fv-auth-token", "abc\r\nX-Injected: 1");
    std::string head;
    EXPECT_FALSE(curl_helper::formatRequestHead("http://127.0.0.1:1/", "agent", request, head));
}

TEST(CurlConnection, ReadsTheResponseHeadHoweverItArrives)
{
    fv_test::prepareTransportTest();
    const std::string head = "HTTP/1.1 201 Created\r\nContent-Length: 5\r\nX-Id: 7\r\n\r\n";
    struct Case {
        std::string name;
        std::vector<std::size_t> cuts;
        std::string bytes;
        std::string expectedExtra;
    };
    // Each cut is an offset where writeSplit starts a new write. Case one cuts at 5, at 20 and two
    // bytes before the head ends, so the blank-line terminator is split across reads. Case three
    // cuts exactly at the end of the head, so the extra bytes come back empty.
    const std::vector<Case> cases = {
        {"split inside the head and the terminator", {5, 20, head.size() - 2}, head + "hello", "hello"},
        {"head and body in one read", {}, head + "hello", "hello"},
        {"head ends at a read boundary", {head.size()}, head + "hello", ""},
    };
    for (const auto& c : cases) {
        ScriptedServer server({Script().readHead().writeSplit(c.bytes, c.cuts)});
        Exchange exchange(server.url());
        ASSERT_EQ(dt_success, exchange.sent);
        ASSERT_EQ(dt_success, exchange.readHead()) << c.name;
        EXPECT_EQ(201, exchange.response.getStatus()) << c.name;
        EXPECT_EQ("7", exchange.response.get("X-Id")) << c.name;
        const std::string rest = exchange.extraText();
        if (c.expectedExtra.empty()) {
            EXPECT_EQ(std::string(), rest) << c.name;
            std::string body;
            // The script ends after its write and the server closes, so the body arrives through
            // receive and ends in dt_connection_closed.
            EXPECT_EQ(dt_connection_closed, receiveAll(exchange.connection, body));
            EXPECT_EQ("hello", body) << c.name;
        } else {
            EXPECT_EQ(c.expectedExtra, rest) << c.name;
        }
    }
}

TEST(CurlConnection, InterimAnswerLeavesTheFinalAnswerInTheExtraBytes)
{
    fv_test::prepareTransportTest();
    // The interim 100 answer and the final answer arrive in a single write.
    ScriptedServer server({Script().readHead().write(
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nETag: \"abc\"\r\nContent-Length: 2\r\n\r\nok")});
    Exchange exchange(server.url());
    ASSERT_EQ(dt_success, exchange.sent);
    ASSERT_EQ(dt_success, exchange.readHead());
    // The first readHead stops at the interim head and keeps the final answer as extra bytes;
    // after the second call, only the body "ok" remains.
    EXPECT_EQ(100, exchange.response.getStatus());
    ASSERT_EQ(dt_success, exchange.readHead());
    EXPECT_EQ(200, exchange.response.getStatus());
    EXPECT_EQ("\"abc\"", exchange.response.get("ETag"));
    EXPECT_EQ("ok", exchange.extraText());
}

TEST(CurlConnection, SilentServerTimesOutAfterTheReceiveTimeout)
{
    fv_test::prepareTransportTest();
    ScriptedServer server({Script().readHead().stall()});
    Exchange exchange(server.url());
    ASSERT_EQ(dt_success, exchange.sent);
    // The server reads the request and then stays silent, so the 400 ms receive limit ends the
    // read.
    EXPECT_EQ(dt_timeout, exchange.readHead());
}

TEST(CurlConnection, CloseBeforeTheHeadEndsIsConnectionClosed)
{
    fv_test::prepareTransportTest();
    // The test CA must be trusted, or the TLS handshake would fail before any close could be
    // observed.
    CFvTransfersGlobalConfig::getInstance()->setCaCertificatesFile(fv_test::TestCa::instance().caFile());
    for (const bool tls : {false, true}) {
        for (const auto& script :
             {Script().readHead().close(), Script().readHead().write("HTTP/1.1 200 OK\r\nCont").close()}) {
            ScriptedServer::Options options;
            options.tls = tls;
            ScriptedServer server({script}, options);
            Exchange exchange(server.url());
            ASSERT_EQ(dt_success, exchange.sent);
            EXPECT_EQ(dt_connection_closed, exchange.readHead()) << (tls ? "tls" : "plain");
        }
    }
}

TEST(CurlConnection, CloseAfterSomeBytesDeliversThemFirst)
{
    fv_test::prepareTransportTest();
    // The head promises 10 bytes, and after a 50 ms pause only "abcd" arrives before the close.
    ScriptedServer server(
        {Script().readHead().write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n").sleep(50).write("abcd").close()});
    Exchange exchange(server.url());
    ASSERT_EQ(dt_success, exchange.sent);
    ASSERT_EQ(dt_success, exchange.readHead());
    std::string body = exchange.extraText();
    EXPECT_EQ(dt_connection_closed, receiveAll(exchange.connection, body));
    EXPECT_EQ("abcd", body);
}

TEST(CurlConnection, StalledPeerGivesIdleSlicesThenTimesOut)
{
    fv_test::prepareTransportTest();
    CFvTransfersGlobalConfig::getInstance()->setCaCertificatesFile(fv_test::TestCa::instance().caFile());
    // Over TLS a send first waits for room in the socket, a wait of its own.
    for (const bool tls : {false, true}) {
        ScriptedServer::Options options;
        // The server reads the head and then stops reading, with a 4 KiB receive buffer, so
        // sending 1 MiB blocks fills the socket quickly.
        options.receiveBufferBytes = 4096;
        options.tls = tls;
        ScriptedServer server({Script().readHead().stall()}, options);
        CCurlConnection connection;
        useShortTimeouts(connection);
        // Above one idle slice of about a second, so at least one send returns success with 0
        // bytes before the time-out.
        connection.sendTimeoutMs = 1300; // more than one one-second slice
        ASSERT_EQ(dt_success, connectAndGet(connection, server.url())) << tls;
        const std::vector<char> block(1 << 20, 'x');
        int idleSlices = 0;
        dt_error result = dt_success;
        // The 10000 blocks only cap the loop; the send time-out is what ends it.
        for (int i = 0; i < 10000 && result == dt_success; ++i) {
            std::size_t sent = 0;
            result = connection.send(block.data(), block.size(), sent);
            if (result == dt_success && sent == 0)
                ++idleSlices;
        }
        EXPECT_EQ(dt_timeout, result) << tls;
        EXPECT_GE(idleSlices, 1) << tls;
    }
}

TEST(CurlConnection, IdleTimeoutFiresOnlyWithoutTraffic)
{
    fv_test::prepareTransportTest();
    Script script;
    // Content-Length 100 keeps the body open, and seven bytes follow at 100 ms intervals, about
    // 700 ms in all.
    script.readHead().write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    for (int i = 0; i < 7; ++i)
        script.sleep(100).write("z");
    script.stall();
    ScriptedServer server({script});
    Exchange exchange(server.url());
    ASSERT_EQ(dt_success, exchange.sent);
    // 500 ms is shorter than the whole trickle but longer than each gap, so the limit counts
    // silence: all seven bytes arrive, and only the final stall times out.
    exchange.connection.receiveTimeoutMs = 500; // the trickle lasts 700 ms
    ASSERT_EQ(dt_success, exchange.readHead());
    std::string body;
    EXPECT_EQ(dt_timeout, receiveAll(exchange.connection, body));
    EXPECT_EQ("zzzzzzz", body);
}

TEST(CurlConnection, ClosedPortFailsAndDiscardsTheHandle)
{
    fv_test::prepareTransportTest();
    ScriptedServer server({Script().readHead().write(kEmptyOk)});
    CCurlConnection connection;
    useShortTimeouts(connection);
    ASSERT_EQ(dt_success, connectAndGet(connection, server.url()));
    ASSERT_NE(CURL_SOCKET_BAD, connection.socket);
    ASSERT_EQ(1u, CCurlHandleCache::getInstance().handleCount("127.0.0.1"));

    // The failing connect runs on a connected object: nothing of the old connection may stay.
    const ClosedPort closed;
    // ClosedPort is bound but not listening, so the connect is refused.
    EXPECT_EQ(dt_general_error, connection.connect(closed.url(), false));
    EXPECT_EQ(CURL_SOCKET_BAD, connection.socket);
    // The old handle is freed; the failed one until the object lets it go.
    EXPECT_EQ(1u, CCurlHandleCache::getInstance().handleCount("127.0.0.1"));
    connection.disconnect();
    EXPECT_EQ(0u, CCurlHandleCache::getInstance().handleCount("127.0.0.1"));
}

TEST(CurlConnection, ConcurrentConnectionsUseSeparateHandlesAndFreeThem)
{
    fv_test::prepareTransportTest();
    ScriptedServer server({Script().readHead().write(kEmptyOk)});
    // The same server addressed by name is a different key in the handle cache.
    const std::string byName = "http://localhost:" + std::to_string(server.port()) + "/";
    auto& cache = CCurlHandleCache::getInstance();
    {
        CCurlConnection first;
        CCurlConnection second;
        CCurlConnection third;
        ASSERT_EQ(dt_success, first.connect(server.url(), false));
        ASSERT_EQ(dt_success, second.connect(server.url(), false));
        ASSERT_EQ(dt_success, third.connect(byName, false));
        // Connections open at the same time never share a handle, even for the same host.
        EXPECT_NE(first.lease->handle(), second.lease->handle());
        EXPECT_EQ(2u, cache.handleCount("127.0.0.1"));
        EXPECT_EQ(1u, cache.handleCount("localhost"));
        EXPECT_EQ(2u, cache.hostCount());
    }
    // Nothing stays behind for a host no longer used.
    EXPECT_EQ(0u, cache.hostCount());
    Exchange again(server.url());
    ASSERT_EQ(dt_success, again.sent);
    EXPECT_EQ(dt_success, again.readHead());
    EXPECT_EQ(1u, cache.handleCount("127.0.0.1"));
    EXPECT_EQ(1u, cache.hostCount());
}

TEST(CurlConnection, FinishedConnectionsLeaveNoSocketOpen)
{
    fv_test::prepareTransportTest();
    // The server holds its side open after answering, so any socket that goes away was closed by
    // the client.
    ScriptedServer server({Script().readHead().write(kEmptyOk).stall()});
    for (int i = 0; i < 5; ++i) {
        Exchange exchange(server.url());
        ASSERT_EQ(dt_success, exchange.sent);
        ASSERT_EQ(dt_success, exchange.readHead());
        // During each exchange exactly one client socket is open, which shows the previous
        // iteration's socket is gone.
        EXPECT_EQ(1, openClientSockets(server.port()));
    }
    EXPECT_EQ(0, openClientSockets(server.port()));
    EXPECT_EQ(0u, CCurlHandleCache::getInstance().hostCount());
}

TEST(CurlConnection, WorksWithDescriptorsAboveTheSelectLimit)
{
    fv_test::prepareTransportTest();
    std::vector<int> fds;
    // 1100 extra descriptors push the next socket number to 1024 or above, beyond what select's
    // fd_set can hold; the skip closes what was opened first.
    for (int i = 0; i < 1100; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        fds.push_back(fd);
    }
    if (fds.size() < 1100) {
        for (const int fd : fds)
            ::close(fd);
        GTEST_SKIP() << "descriptor limit too low";
    }
    ScriptedServer server(
        {Script().readHead().write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n").sleep(50).write("abc")});
    Exchange exchange(server.url());
    ASSERT_EQ(dt_success, exchange.sent);
    // The socket must really sit above the limit, or the test proves nothing.
    EXPECT_GE(exchange.connection.socket, 1024);
    ASSERT_EQ(dt_success, exchange.readHead());
    std::string body = exchange.extraText();
    receiveAll(exchange.connection, body);
    EXPECT_EQ("abc", body);
    exchange.connection.disconnect();
    for (const int fd : fds)
        ::close(fd);
}

TEST(CurlConnection, OversizedHeadIsRefused)
{
    fv_test::prepareTransportTest();
    std::string endless = "HTTP/1.1 200 OK\r\n";
    // The head is three times the allowed size and has no terminator, and the stall means only the
    // size limit can end the read.
    while (endless.size() < 3 * curl_helper::kMaxResponseHeadSize)
        endless += "X-Filler: 0123456789abcdef0123456789abcdef\r\n";
    ScriptedServer server({Script().readHead().write(endless).stall()});
    Exchange exchange(server.url());
    ASSERT_EQ(dt_success, exchange.sent);
    EXPECT_EQ(dt_general_error, exchange.readHead());
}

TEST(CurlConnection, MalformedHeadIsAnErrorCodeNotAnException)
{
    fv_test::prepareTransportTest();
    // The heads are a non-numeric status, a wrong protocol, a short status line, a negative
    // Content-Length, one with trailing letters, a 300-character field name and an empty head.
    // Each must yield dt_general_error without throwing.
    const std::vector<std::string> heads = {
        "HTTP/1.1 abc OK\r\n\r\n",
        "FOO 200 OK\r\n\r\n",
        "HTTP/1.1 20\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n",
        "HTTP/1.1 200 OK\r\n" + std::string(300, 'N') + ": v\r\n\r\n",
        "\r\n\r\n",
    };
    for (const auto& head : heads) {
        ScriptedServer server({Script().readHead().write(head)});
        Exchange exchange(server.url());
        ASSERT_EQ(dt_success, exchange.sent);
        dt_error result = dt_success;
        EXPECT_NO_THROW(result = exchange.readHead()) << head;
        EXPECT_EQ(dt_general_error, result) << head;
    }
}

TEST(CurlConnection, TlsAcceptsAPeerSignedByTheConfiguredCa)
{
    fv_test::prepareTransportTest();
    CFvTransfersGlobalConfig::getInstance()->setCaCertificatesFile(fv_test::TestCa::instance().caFile());
    ScriptedServer::Options options;
    options.tls = true;
    ScriptedServer server(
        {Script().readHead().write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n").sleep(30).write("secure")}, options);
    // The trusted server certificate must verify both for the address literal and for the name
    // localhost.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        const std::string url = "https://" + host + ":" + std::to_string(server.port()) + "/tls";
        Exchange exchange(url);
        ASSERT_EQ(dt_success, exchange.sent) << host;
        ASSERT_EQ(dt_success, exchange.readHead());
        std::string body = exchange.extraText();
        receiveAll(exchange.connection, body);
        EXPECT_EQ("secure", body);
    }
    // The first connection's request line carries the URL's path "/tls".
    EXPECT_EQ(0u, server.head(0).find("GET /tls HTTP/1.1\r\n"));
}

TEST(CurlConnection, TlsRefusesPeersOutsideTheTrustedStores)
{
    fv_test::prepareTransportTest();
    const auto& ca = fv_test::TestCa::instance();
    struct Case {
        std::string configuredCa;
        std::string cert;
        std::string key;
    };
    const std::vector<Case> cases = {
        {ca.caFile(), ca.untrustedCertFile(), ca.untrustedKeyFile()}, // self-signed, not in any store
        {"", ca.serverCertFile(), ca.serverKeyFile()},                // test CA not configured
        {ca.caFile(), ca.otherNameCertFile(), ca.otherNameKeyFile()}, // trusted, but for another name
    };
    for (const auto& c : cases) {
        CFvTransfersGlobalConfig::getInstance()->setCaCertificatesFile(c.configuredCa);
        ScriptedServer::Options options;
        options.tls = true;
        options.certFile = c.cert;
        options.keyFile = c.key;
        ScriptedServer server({Script().readHead().write(kEmptyOk)}, options);
        CCurlConnection connection;
        useShortTimeouts(connection);
        EXPECT_EQ(dt_general_error, connection.connect(server.url(), false)) << c.cert;
        // An empty head means the handshake failed before any request byte reached the server.
        EXPECT_EQ(std::string(), server.head(0));
    }
}

// Loading the trusted certificates into the proxies' TLS context is a large share of a short
// run's CPU: a process that speaks plain HTTP never builds it, its first HTTPS connection builds
// it once, and verification stays as strict.
TEST(CurlConnection, TlsClientContextIsBuiltOnceByTheFirstHttpsConnection)
{
    fv_test::prepareTransportTest();
    const auto& ca = fv_test::TestCa::instance();
    CFvTransfersGlobalConfig::getInstance()->setCaCertificatesFile(ca.caFile());
    const CTlsClientContext& tls = CTlsClientContext::getInstance();
    // Holding a CPocoSslInitializer, as the proxies do, must not build the context by itself.
    const CPocoSslInitializer proxyHold;
    const std::size_t before = tls.buildCount();
    {
        ScriptedServer server({Script().readHead().write(kEmptyOk)});
        Exchange exchange(server.url());
        ASSERT_EQ(dt_success, exchange.sent);
        ASSERT_EQ(dt_success, exchange.readHead());
    }
    // A plain HTTP exchange leaves the build count unchanged.
    EXPECT_EQ(before, tls.buildCount());

    ScriptedServer::Options untrustedOptions;
    untrustedOptions.tls = true;
    untrustedOptions.certFile = ca.untrustedCertFile();
    untrustedOptions.keyFile = ca.untrustedKeyFile();
    ScriptedServer untrusted({Script().readHead().write(kEmptyOk)}, untrustedOptions);
    CCurlConnection refused;
    useShortTimeouts(refused);
    EXPECT_EQ(dt_general_error, refused.connect(untrusted.url(), false));
    EXPECT_EQ(std::string(), untrusted.head(0));
    // The first HTTPS connect builds the context once, even though verification then refuses the
    // peer.
    EXPECT_EQ(before + 1, tls.buildCount());

    ScriptedServer::Options trustedOptions;
    trustedOptions.tls = true;
    ScriptedServer trusted({Script().readHead().write(kEmptyOk)}, trustedOptions);
    Exchange exchange(trusted.url());
    ASSERT_EQ(dt_success, exchange.sent);
    EXPECT_EQ(dt_success, exchange.readHead());
    // A later HTTPS connection reuses the built context, so the count stays at before + 1.
    EXPECT_EQ(before + 1, tls.buildCount());
}

// A TLS context that cannot be built (its CA file holds no certificate) no longer fails the
// proxies' start: it fails each HTTPS connection, naming its cause, and plain HTTP still works.
TEST(CurlConnection, TlsClientContextThatCannotBeBuiltFailsEachHttpsConnection)
{
    fv_test::prepareTransportTest();
    // With the global CA cleared, only the broken file given in the settings is involved.
    CFvTransfersGlobalConfig::getInstance()->setCaCertificatesFile("");
    const fv_test::TempDir dir;
    fv_test::writeFile(dir.file("broken-ca.pem"), "not a certificate\n");
    ConnectionSettings settings;
    settings.caCertificatesFile = dir.file("broken-ca.pem");
    std::unique_ptr<CPocoSslInitializer> proxyHold;
    // Creating the initializer with the unusable CA file must not throw.
    ASSERT_NO_THROW(proxyHold = std::make_unique<CPocoSslInitializer>(settings));
    const std::size_t before = CTlsClientContext::getInstance().buildCount();

    const ClosedPort closed;
    const std::string httpsUrl = "https://127.0.0.1:" + std::to_string(closed.port()) + "/";
    // Both attempts fail with text naming the TLS client context, and the build count stays where
    // it was over both.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CCurlConnection connection;
        useShortTimeouts(connection);
        EXPECT_EQ(dt_general_error, connection.connect(httpsUrl, false)) << attempt;
        EXPECT_NE(std::string::npos, connection.lastErrorText().find("TLS client context"))
            << connection.lastErrorText();
    }
    EXPECT_EQ(before, CTlsClientContext::getInstance().buildCount());

    // Plain HTTP is unaffected by the broken TLS context.
    ScriptedServer server({Script().readHead().write(kEmptyOk)});
    Exchange exchange(server.url());
    ASSERT_EQ(dt_success, exchange.sent);
    EXPECT_EQ(dt_success, exchange.readHead());
}

TEST(CurlConnection, ErrorTextTellsAnUntrustedCertificateFromARefusedConnection)
{
    fv_test::prepareTransportTest();
    // With no CA configured, the service's certificate is not trusted.
    CFvTransfersGlobalConfig::getInstance()->setCaCertificatesFile("");
    fv_test::TestServiceOptions options;
    options.https = true;
    fv_test::TestService service(options);
    CCurlConnection untrusted;
    useShortTimeouts(untrusted);
    // The code stays the general one that callers test for; the text names the cause.
    EXPECT_EQ(dt_general_error, untrusted.connect(service.url("/", true), false));
    EXPECT_NE(std::string::npos, untrusted.lastErrorText().find("certificate")) << untrusted.lastErrorText();

    const ClosedPort closed;
    CCurlConnection refused;
    useShortTimeouts(refused);
    EXPECT_EQ(dt_general_error, refused.connect(closed.url(), false));
    // The comparison is made in lower case so the capitalisation of the underlying message does
    // not matter.
    EXPECT_NE(std::string::npos, Poco::toLower(refused.lastErrorText()).find("connection refused"))
        << refused.lastErrorText();
    EXPECT_EQ(std::string::npos, refused.lastErrorText().find("certificate")) << refused.lastErrorText();
}

TEST(CurlConnection, ErrorTextNamesHeadAndBodyFailures)
{
    fv_test::prepareTransportTest();
    struct Case {
        Script script;
        std::string expected;
    };
    // The cases are a non-numeric status, silence past the 400 ms receive limit, a close before
    // the head, and a chunk size "zz" that is not hex.
    const std::vector<Case> cases = {
        {Script().readHead().write("HTTP/1.1 two hundred\r\n\r\n"), "malformed response head"},
        {Script().readHead().stall(), "400 ms"},
        {Script().readHead().close(), "closed"},
        {Script().readHead().write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"), "chunk size"},
    };
    for (const auto& c : cases) {
        ScriptedServer server({c.script});
        CCurlConnection connection;
        useShortTimeouts(connection);
        ASSERT_EQ(dt_success, connectAndGet(connection, server.url()));
        CHttpResponseFetcher fetcher(&connection);
        Poco::Net::HTTPResponse* response = nullptr;
        IHttpResponseBodyFetcher* body = nullptr;
        dt_error result = fetcher.fetch(response, body);
        // The body is read only when the head succeeded; either step's failure must leave its
        // cause in lastErrorText.
        if (result == dt_success) {
            std::string content;
            result = CFullHttpBodyRetriever(body).retrieve(content);
        }
        EXPECT_NE(dt_success, result) << c.expected;
        EXPECT_NE(std::string::npos, connection.lastErrorText().find(c.expected)) << connection.lastErrorText();
    }
}

TEST(CurlConnection, AResponseHeadTrickledByteByByteTimesOut)
{
    fv_test::prepareTransportTest();
    // Each byte comes well within the idle time-out, but the whole head would take many.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Slow: " + std::string(40, 's') + "\r\n\r\n";
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < head.size(); ++i)
        cuts.push_back(i);
    ScriptedServer server({Script().readHead().writeSplit(head, cuts, 60)});
    Exchange exchange(server.url());
    ASSERT_EQ(dt_success, exchange.sent);
    // A bound of the test's own, so that a reader without a head deadline fails instead of
    // hanging; stopping the server ends such a read.
    auto read = std::async(std::launch::async, [&exchange] { return exchange.readHead(); });
    const bool ended = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended)
        server.stop();
    EXPECT_TRUE(ended);
    EXPECT_EQ(dt_timeout, read.get());
    EXPECT_NE(std::string::npos, exchange.connection.lastErrorText().find("response head"))
        << exchange.connection.lastErrorText();
}

TEST(CurlConnection, ContentLengthFieldsMustAgree)
{
    struct Case {
        std::string fields;
        dt_error result;
        std::string length; // after folding
    };
    // Equal repeated fields and equal comma-separated values fold into a single "5", and field
    // names match regardless of case. Any disagreement, a non-number, a negative value or an empty
    // list is refused with text naming Content-Length.
    const std::vector<Case> cases = {
        {"Content-Length: 5\r\n", dt_success, "5"},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", dt_success, "5"},
        {"Content-Length: 5, 5\r\n", dt_success, "5"},
        {"Content-Length: 5,5\r\ncontent-length: 5\r\n", dt_success, "5"},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", dt_general_error, ""},
        {"Content-Length: 6\r\nX-Other: 1\r\nContent-Length: 5\r\n", dt_general_error, ""},
        {"Content-Length: 5, 6\r\n", dt_general_error, ""},
        {"Content-Length: 5\r\ncontent-length: 50\r\n", dt_general_error, ""},
        {"Content-Length: 5, x\r\n", dt_general_error, ""},
        {"Content-Length: -5\r\n", dt_general_error, ""},
        {"Content-Length: ,\r\n", dt_general_error, ""},
    };
    for (const auto& c : cases) {
        Poco::Net::HTTPResponse response;
        std::string errorText;
        const std::string head = "HTTP/1.1 200 OK\r\n" + c.fields + "\r\n";
        EXPECT_EQ(c.result, curl_helper::parseResponseHead(head, response, errorText)) << c.fields;
        if (c.result == dt_success) {
            EXPECT_EQ(c.length, response.get("Content-Length")) << c.fields;
            EXPECT_EQ(std::string(), errorText) << c.fields;
        } else {
            EXPECT_NE(std::string::npos, errorText.find("Content-Length")) << c.fields << ": " << errorText;
        }
    }
}

TEST(CurlConnection, ConflictingContentLengthsRefuseTheAnswer)
{
    fv_test::prepareTransportTest();
    // Two different lengths arriving over the wire make the whole answer fail instead of one of
    // them being chosen.
    ScriptedServer server(
        {Script().readHead().write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 7\r\n\r\nokextra")});
    Exchange exchange(server.url());
    ASSERT_EQ(dt_success, exchange.sent);
    EXPECT_EQ(dt_general_error, exchange.readHead());
}
