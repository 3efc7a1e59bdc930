#include "core/http/ConnectionPool.h"
#include "core/http/ConnectionSettings.h"
#include "core/http/CurlConnection.h"
#include "core/http/CurlHandleCache.h"
#include "core/http/FullHttpBodyRetriever.h"
#include "core/http/HttpResponseFetcher.h"

#include "support/fixtures/LogCapture.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/TransportTest.h"
#include "support/net/ScriptedServer.h"
#include "support/net/TestCa.h"
#include "support/service/TestService.h"

#include <Poco/Net/HTTPRequest.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace fv_transfers;
using fv_test::Script;
using fv_test::ScriptedServer;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

ConnectionSettings pooledSettings(std::shared_ptr<CConnectionPool> pool)
{
    ConnectionSettings settings;
    settings.userAgent = "pool-test";
    settings.pool = std::move(pool);
    return settings;
}

struct Answer {
    dt_error result = dt_general_error;
    int status = 0;
    std::string body;
};

// One request on a new connection object; the body is read to its end unless `readBytes` limits
// it, and the connection is given back as a channel gives it back.
Answer request(const ConnectionSettings& settings, const std::string& url,
               const std::string& method = Poco::Net::HTTPRequest::HTTP_GET, bool safeToRepeat = true,
               std::size_t readBytes = std::string::npos, int receiveTimeoutMs = 5000)
{
    Answer answer;
    CCurlConnection connection(settings);
    connection.connectTimeoutMs = 5000;
    connection.sendTimeoutMs = 5000;
    connection.receiveTimeoutMs = receiveTimeoutMs;
    answer.result = connection.connect(url, false);
    if (answer.result != dt_success)
        return answer;
    Poco::Net::HTTPRequest head(method, "/");
    answer.result = connection.sendRequest(head, safeToRepeat);
    if (answer.result != dt_success)
        return answer;
    CHttpResponseFetcher fetcher(&connection);
    Poco::Net::HTTPResponse* response = nullptr;
    IHttpResponseBodyFetcher* body = nullptr;
    answer.result = fetcher.fetch(response, body);
    if (answer.result != dt_success)
        return answer;
    answer.status = static_cast<int>(response->getStatus());
    if (readBytes == std::string::npos) {
        answer.result = CFullHttpBodyRetriever(body).retrieve(answer.body);
    } else {
        std::vector<char> buffer(readBytes);
        std::size_t received = 0;
        answer.result = body->read(buffer.data(), buffer.size(), received);
        answer.body.assign(buffer.data(), received);
    }
    fetcher.keepConnectionIfDone();
    connection.disconnect();
    return answer;
}

// Waits, up to a bound that only catches a hang, until `done` holds.
template <typename Done> bool waitUntil(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct ReuseCase {
    const char* name;
    std::string firstAnswer;
    std::size_t readBytes; // npos: the whole body
    int connections;       // the server accepted for the two requests
};

void PrintTo(const ReuseCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConnectionReuse : public ::testing::TestWithParam<ReuseCase> {};

} // namespace

// Whether the second request goes over the first one's connection: only after an answer read to
// its end that lets the connection carry another.
TEST_P(ConnectionReuse, SecondRequestTakesTheFirstConnectionOnlyWhenHttpAllows)
{
    const ReuseCase& c = GetParam();
    fv_test::prepareTransportTest();
    // Reused: the first connection serves both. Not: the first ends after its answer.
    ScriptedServer server(
        {Script().readHead().write(c.firstAnswer).readHead().write(kOk), Script().readHead().write(kOk)});
    const ConnectionSettings settings = pooledSettings(std::make_shared<CConnectionPool>());

    const Answer first = request(settings, server.url(), Poco::Net::HTTPRequest::HTTP_GET, true, c.readBytes);
    ASSERT_EQ(dt_success, first.result);
    const Answer second = request(settings, server.url());
    ASSERT_EQ(dt_success, second.result);
    EXPECT_EQ("ok", second.body);
    EXPECT_EQ(c.connections, server.connectionCount());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ConnectionReuse,
    ::testing::Values(
        ReuseCase{"LengthReadToItsEnd", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", std::string::npos, 1},
        ReuseCase{"ChunkedWithTrailer",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n",
                  std::string::npos, 1},
        ReuseCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", std::string::npos, 1},
        ReuseCase{"Http10WithKeepAlive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx",
                  std::string::npos, 1},
        ReuseCase{"BodyNotReadToItsEnd", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 2, 2},
        ReuseCase{"ConnectionClose", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx",
                  std::string::npos, 2},
        ReuseCase{"CloseAmongTokens", "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 1\r\n\r\nx",
                  std::string::npos, 2},
        ReuseCase{"Http10WithoutKeepAlive", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", std::string::npos, 2},
        ReuseCase{"BytesPastTheBody", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxGARBAGE", std::string::npos, 2}),
    [](const ::testing::TestParamInfo<ReuseCase>& info) { return std::string(info.param.name); });

TEST(ConnectionPool, WithoutAPoolEveryRequestHasItsOwnConnection)
{
    fv_test::prepareTransportTest();
    ScriptedServer server({Script().readHead().write(kOk).readHead().write(kOk), Script().readHead().write(kOk)});
    const ConnectionSettings settings = pooledSettings(nullptr);
    ASSERT_EQ(dt_success, request(settings, server.url()).result);
    ASSERT_EQ(dt_success, request(settings, server.url()).result);
    EXPECT_EQ(2, server.connectionCount());
}

TEST(ConnectionPool, AFailedRequestLeavesNothingToReuse)
{
    fv_test::prepareTransportTest();
    ScriptedServer server({Script().readHead().write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort").close(),
                           Script().readHead().write(kOk)});
    const auto pool = std::make_shared<CConnectionPool>();
    const ConnectionSettings settings = pooledSettings(pool);
    EXPECT_EQ(dt_connection_closed, request(settings, server.url()).result);
    EXPECT_EQ(0u, pool->idleCount());
    EXPECT_EQ(dt_success, request(settings, server.url()).result);
    EXPECT_EQ(2, server.connectionCount());
}

// The server closed the kept connection after its answer: the next request must not fail.
TEST(ConnectionPool, AKeptConnectionTheServerClosedIsReplaced)
{
    fv_test::prepareTransportTest();
    ScriptedServer server({Script().readHead().write(kOk).close(), Script().readHead().write(kOk)});
    const auto pool = std::make_shared<CConnectionPool>();
    const ConnectionSettings settings = pooledSettings(pool);
    ASSERT_EQ(dt_success, request(settings, server.url()).result);
    const Answer second = request(settings, server.url());
    EXPECT_EQ(dt_success, second.result);
    EXPECT_EQ("ok", second.body);
    EXPECT_EQ(2, server.connectionCount());
}

// The kept connection is lost just as a request arrives, before any byte of the answer: the
// server closes it, or the way to it dropped it without a word and the request meets silence for
// the receive time-out (2 s here). A request that may go twice goes again over a new connection;
// one that may not fails as it did.
TEST(ConnectionPool, ARequestTheKeptConnectionLostGoesAgainOnlyWhenItMay)
{
    enum class Loss { closed, silence };
    struct Case {
        Loss loss;
        int answered; // requests the kept connection carried before
        const char* method;
        bool safeToRepeat;
        dt_error expected;
        int connections;
    };
    const std::vector<Case> cases = {
        {Loss::closed, 1, "GET", true, dt_success, 2},
        {Loss::closed, 1, "POST", true, dt_success, 2},
        {Loss::closed, 1, "POST", false, dt_connection_closed, 1},
        {Loss::silence, 2, "GET", true, dt_success, 2},
        {Loss::silence, 2, "POST", false, dt_timeout, 1},
    };
    fv_test::prepareTransportTest();
    for (const Case& c : cases) {
        Script kept;
        for (int i = 0; i < c.answered; ++i)
            kept.readHead().write(kOk);
        if (c.loss == Loss::closed)
            kept.readHead().close();
        else
            kept.readHead().stall();
        ScriptedServer server({kept, Script().readHead().write(kOk)});
        const ConnectionSettings settings = pooledSettings(std::make_shared<CConnectionPool>());
        for (int i = 0; i < c.answered; ++i)
            ASSERT_EQ(dt_success, request(settings, server.url()).result);
        const std::string name = std::string(c.loss == Loss::closed ? "closed " : "silent ") + c.method + " " +
                                 (c.safeToRepeat ? "may repeat" : "may not repeat");
        const Answer last = request(settings, server.url(), c.method, c.safeToRepeat, std::string::npos, 2000);
        EXPECT_EQ(c.expected, last.result) << name;
        EXPECT_EQ(c.connections, server.connectionCount()) << name;
        if (c.connections == 2) {
            EXPECT_EQ("ok", last.body) << name;
            EXPECT_EQ(0u, server.head(1).find(std::string(c.method) + " / HTTP/1.1\r\n")) << name;
        }
        server.stop();
    }
}

// A body handed over piece by piece is gone once sent: the request is not sent again.
TEST(ConnectionPool, AStreamedBodyIsNeverSentAgain)
{
    fv_test::prepareTransportTest();
    ScriptedServer server(
        {Script().readHead().write(kOk).readHead().readBody().close(), Script().readHead().readBody().write(kOk)});
    const ConnectionSettings settings = pooledSettings(std::make_shared<CConnectionPool>());
    ASSERT_EQ(dt_success, request(settings, server.url()).result);

    CCurlConnection connection(settings);
    connection.receiveTimeoutMs = 5000;
    ASSERT_EQ(dt_success, connection.connect(server.url(), false));
    EXPECT_TRUE(connection.reused());
    Poco::Net::HTTPRequest put(Poco::Net::HTTPRequest::HTTP_PUT, "/");
    put.setContentLength64(4);
    ASSERT_EQ(dt_success, connection.sendRequest(put));
    std::size_t sent = 0;
    ASSERT_EQ(dt_success, connection.send("body", 4, sent));
    ASSERT_EQ(4u, sent);
    Poco::Net::HTTPResponse response;
    std::vector<char> extra;
    EXPECT_EQ(dt_connection_closed, connection.receiveResponse(response, extra));
    EXPECT_EQ(1, server.connectionCount());
}

TEST(ConnectionPool, ConnectionsAreKeptPerWayOnly)
{
    fv_test::prepareTransportTest();
    ScriptedServer::Options tls;
    tls.tls = true;
    ScriptedServer server({Script().readHead().write(kOk).readHead().write(kOk), Script().readHead().write(kOk)}, tls);
    const auto pool = std::make_shared<CConnectionPool>();
    ConnectionSettings trusting = pooledSettings(pool);
    trusting.caCertificatesFile = fv_test::TestCa::instance().caFile();
    ASSERT_EQ(dt_success, request(trusting, server.url()).result);
    ASSERT_EQ(1u, pool->idleCount());

    // Other trusted certificates: the kept connection was verified against others.
    const fv_test::TempDir dir;
    ConnectionSettings other = trusting;
    other.caCertificatesFile = dir.path() + "/other-ca.pem";
    {
        std::ifstream in(trusting.caCertificatesFile);
        std::ofstream out(other.caCertificatesFile);
        out << in.rdbuf();
    }
    ASSERT_EQ(dt_success, request(other, server.url()).result);
    EXPECT_EQ(2, server.connectionCount());
    // The same way again takes a kept one.
    ASSERT_EQ(dt_success, request(trusting, server.url()).result);
    EXPECT_EQ(2, server.connectionCount());
}

// A connection kept while other certificates were trusted is never taken: the next request is
// verified again on a new connection, as in a new process.
TEST(ConnectionPool, AKeptTlsConnectionServesOnlyWhileTheTrustedCertificatesStayTheSame)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& caFile)> change;
        dt_error second;
        std::size_t connections; // that carried a request
    };
    const auto& ca = fv_test::TestCa::instance();
    const std::vector<Case> cases = {
        {"Unchanged", [](const std::string&) {}, dt_success, 1},
        {"EditedInPlace",
         [&ca](const std::string& caFile) {
             std::ofstream(caFile, std::ios::app) << fv_test::readFile(ca.untrustedCertFile());
         },
         dt_success, 2},
        {"Replaced",
         [&ca](const std::string& caFile) {
             fv_test::writeFile(caFile + ".new", fv_test::readFile(ca.untrustedCertFile()));
             ASSERT_EQ(0, std::rename((caFile + ".new").c_str(), caFile.c_str()));
         },
         dt_general_error, 1},
        {"Removed", [](const std::string& caFile) { ASSERT_EQ(0, std::remove(caFile.c_str())); }, dt_general_error, 1},
    };
    fv_test::prepareTransportTest();
    for (const Case& c : cases) {
        fv_test::TestServiceOptions options;
        options.http = false;
        options.https = true;
        fv_test::TestService service(options);
        service.routes().add("GET", "/ping", [](fv_test::ServiceRequest&, fv_test::ServiceResponse& response) {
            response.setBody(200, "ok", "text/plain");
        });
        const fv_test::TempDir dir;
        ConnectionSettings settings = pooledSettings(std::make_shared<CConnectionPool>());
        settings.caCertificatesFile = dir.file("ca.pem");
        fv_test::writeFile(settings.caCertificatesFile, fv_test::readFile(ca.caFile()));
        ASSERT_EQ(dt_success, request(settings, service.url("/ping", true)).result) << c.name;
        ASSERT_EQ(1u, settings.pool->idleCount()) << c.name;

        c.change(settings.caCertificatesFile);
        const Answer second = request(settings, service.url("/ping", true));
        EXPECT_EQ(c.second, second.result) << c.name;
        EXPECT_EQ(c.connections, service.log().connectionCount("/ping")) << c.name;
    }
}

TEST(ConnectionPool, IdleConnectionsAreClosedAfterTheIdleTime)
{
    fv_test::prepareTransportTest();
    ScriptedServer server({Script().readHead().write(kOk)});
    CConnectionPool::Limits limits;
    limits.idleTime = std::chrono::milliseconds(50);
    const auto pool = std::make_shared<CConnectionPool>(limits);
    ASSERT_EQ(dt_success, request(pooledSettings(pool), server.url()).result);
    // Closed by the pool's thread, without any further call: the handle goes with it.
    EXPECT_TRUE(
        waitUntil([&pool] { return pool->idleCount() == 0 && CCurlHandleCache::getInstance().hostCount() == 0; }));
}

// A connection taken and kept again starts a new idle time, and it ends like the first: the
// clock is the pool's own, so the test moves it instead of waiting.
TEST(ConnectionPool, AConnectionKeptAgainIsNotTakenAfterItsIdleTime)
{
    fv_test::prepareTransportTest();
    ScriptedServer server(
        {Script().readHead().write(kOk).readHead().write(kOk).readHead().write(kOk), Script().readHead().write(kOk)});
    std::atomic<long long> skippedMs{0};
    const auto pool = std::make_shared<CConnectionPool>(CConnectionPool::Limits(), [&skippedMs] {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(skippedMs.load());
    });
    const ConnectionSettings settings = pooledSettings(pool);

    ASSERT_EQ(dt_success, request(settings, server.url()).result);
    ASSERT_EQ(dt_success, request(settings, server.url()).result);
    EXPECT_EQ(1, server.connectionCount());
    ASSERT_EQ(1u, pool->idleCount());
    skippedMs += 5000;
    const Answer third = request(settings, server.url());
    EXPECT_EQ(dt_success, third.result);
    EXPECT_EQ("ok", third.body);
    EXPECT_EQ(2, server.connectionCount());
}

// The pool's thread also closes a connection that was taken and kept again, including when it
// found the pool empty while the connection was out.
TEST(ConnectionPool, AConnectionKeptAgainIsClosedAfterTheIdleTime)
{
    fv_test::prepareTransportTest();
    ScriptedServer server({Script().readHead().write(kOk).readHead().write(kOk)});
    CConnectionPool::Limits limits;
    limits.idleTime = std::chrono::milliseconds(50);
    const auto pool = std::make_shared<CConnectionPool>(limits);
    const ConnectionSettings settings = pooledSettings(pool);
    ASSERT_EQ(dt_success, request(settings, server.url()).result);
    {
        CCurlConnection taken(settings);
        ASSERT_EQ(dt_success, taken.connect(server.url(), false));
        ASSERT_TRUE(taken.reused());
        // Out of the pool past its first idle time, so that the pool's thread finds it empty.
        std::this_thread::sleep_for(limits.idleTime * 4);
        taken.answerReadToEnd();
    }
    EXPECT_TRUE(
        waitUntil([&pool] { return pool->idleCount() == 0 && CCurlHandleCache::getInstance().hostCount() == 0; }));
}

TEST(ConnectionPool, KeepsAtMostItsLimitPerWay)
{
    fv_test::prepareTransportTest();
    ScriptedServer server({Script().readHead().write(kOk)});
    CConnectionPool::Limits limits;
    limits.perKey = 2;
    const auto pool = std::make_shared<CConnectionPool>(limits);
    const ConnectionSettings settings = pooledSettings(pool);
    {
        std::vector<std::unique_ptr<CCurlConnection>> open;
        for (int i = 0; i < 3; ++i) {
            open.push_back(std::make_unique<CCurlConnection>(settings));
            ASSERT_EQ(dt_success, open.back()->connect(server.url(), false));
            open.back()->answerReadToEnd();
        }
    }
    EXPECT_EQ(2u, pool->idleCount());
    EXPECT_EQ(2u, CCurlHandleCache::getInstance().handleCount("127.0.0.1"));
    pool->close();
    EXPECT_EQ(0u, pool->idleCount());
    EXPECT_EQ(0u, CCurlHandleCache::getInstance().hostCount());

    // A closed pool keeps nothing more.
    CCurlConnection late(settings);
    ASSERT_EQ(dt_success, late.connect(server.url(), false));
    late.answerReadToEnd();
    late.disconnect();
    EXPECT_EQ(0u, pool->idleCount());
    EXPECT_EQ(0u, CCurlHandleCache::getInstance().hostCount());
}

// The way a connection goes ("Direct connection (w/o a proxy), ...") is logged when it is made,
// not again for each request it carries once kept.
TEST(ConnectionPool, TheWayIsLoggedOncePerNewConnectionNotPerRequest)
{
    fv_test::prepareTransportTest();
    fv_test::LogCapture log;
    constexpr int kRequests = 5;
    Script kept;
    for (int i = 0; i < kRequests; ++i)
        kept.readHead().write(kOk);
    ScriptedServer server({kept});
    ConnectionSettings settings = connectionSettingsFromConfig();
    settings.pool = std::make_shared<CConnectionPool>();
    for (int i = 0; i < kRequests; ++i)
        ASSERT_EQ(dt_success, request(settings, server.url()).result) << i;
    EXPECT_EQ(1, server.connectionCount());
    EXPECT_EQ(1, log.count("Direct connection (w/o a proxy), as "));
}
