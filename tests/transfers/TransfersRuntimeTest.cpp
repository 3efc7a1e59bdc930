/*
 * Tests that the transfers runtime takes libcurl's process-wide state on initialize and gives it
 * back on unitialize, and that it can do so repeatedly within one process. The `Runtime` fixture
 * points the global config at a temporary directory and the test CA's file, starts an HTTPS test
 * service holding one object, and signs a URL to it. Each test then initializes and unitializes
 * the runtime around fetches and checks `CCurlGlobal::current()`. The checks cover a handle cache
 * used before any start, a connection left running across a restart, and pooled connections left
 * open at the end. A last test runs a helper program under valgrind to catch reads of freed memory
 * at process exit.
 */
#include "FvTransfersInitializer.h"
#include "core/base/StringConversion.h"
#include "core/config/FvTransfersGlobalConfig.h"
#include "core/http/ConnectionPool.h"
#include "core/http/CurlConnection.h"
#include "core/http/CurlGlobal.h"
#include "core/http/CurlHandleCache.h"
#include "core/http/FetchUrlContent.h"
#include "support/fixtures/FakeLogind.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/net/TestCa.h"
#include "support/service/TestService.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Process.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace fv_transfers;

namespace {

// The body stored under key "k"; every successful fetch must return exactly this.
const std::string kContent = "what the service stores";

struct Runtime : ::testing::Test {
    fv_test::NoSystemBus noBus;
    fv_test::TempDir dir;
    std::unique_ptr<fv_test::TestService> service;
    std::string url;

    void SetUp() override
    {
        // These tests watch libcurl's process state begin and end, which a transport test run
        // earlier in the same process holds for the process's life (CTest runs each suite alone).
        if (CCurlGlobal::current())
            GTEST_SKIP() << "libcurl's global state is held by an earlier test of this process";
        // The config is a process-wide singleton, so these settings stay in place across every
        // start and end inside one test.
        CFvTransfersGlobalConfig* config = CFvTransfersGlobalConfig::getInstance();
        config->setAppFilesPath(utf8ToWide(dir.path()));
        config->setCaCertificatesFile(fv_test::TestCa::instance().caFile());
        fv_test::TestServiceOptions options;
        options.https = true;
        service = std::make_unique<fv_test::TestService>(options);
        service->model().objects().put("k", kContent);
        // Signed for 600 seconds, which comfortably outlasts every fetch a test makes.
        url = service->signedStorageUrl("k", std::chrono::seconds(600), true);
    }
    // Runs even after a failed assertion, so no test leaves libcurl held.
    // `UnitializeWithoutInitializeChangesNothing` shows that this is harmless when nothing was
    // started.
    void TearDown() override { CFvTransfersInitializer::unitialize(); }

    dt_error fetch(std::string& content) { return fetchUrlContent(url, content); }
};

} // namespace

TEST_F(Runtime, TheHandleCacheNeverStartsLibcurlItself)
{
    // With no runtime started, asking for a handle throws rather than starting libcurl, and a
    // fetch fails instead of starting it.
    EXPECT_THROW(CCurlHandleCache::getInstance().acquireHandle("127.0.0.1"), CCurlHandleCreateFailedException);
    EXPECT_EQ(nullptr, CCurlGlobal::current());
    std::string content;
    EXPECT_NE(dt_success, fetch(content));
    EXPECT_EQ(nullptr, CCurlGlobal::current());
}

TEST_F(Runtime, RestartWithinOneProcessServesRequestsAgainAndEndsLibcurlEachTime)
{
    // Three runs show that a restart works more than once, not only the first time.
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(CFvTransfersInitializer::initialize());
        EXPECT_NE(nullptr, CCurlGlobal::current());
        std::string content;
        ASSERT_EQ(dt_success, fetch(content)) << "run " << run;
        EXPECT_EQ(kContent, content);
        CFvTransfersInitializer::unitialize();
        EXPECT_EQ(nullptr, CCurlGlobal::current()) << "run " << run;
    }
}

TEST_F(Runtime, UnitializeWithoutInitializeChangesNothing)
{
    CFvTransfersInitializer::unitialize();
    EXPECT_EQ(nullptr, CCurlGlobal::current());
    ASSERT_TRUE(CFvTransfersInitializer::initialize());
    std::string content;
    EXPECT_EQ(dt_success, fetch(content));
}

// A connection on another thread keeps working through a restart: libcurl ends only after it,
// and the requests of the new start share nothing with it.
TEST_F(Runtime, AConnectionRunningThroughARestartFinishesAndThenLibcurlEnds)
{
    ASSERT_TRUE(CFvTransfersInitializer::initialize());
    // `sent` carries the connect-and-send result, `goOn` holds the thread until the main thread
    // has restarted twice, and `answered` carries the response status.
    std::promise<dt_error> sent;
    std::promise<void> goOn;
    std::promise<int> answered;
    std::thread transfer([&] {
        CCurlConnection connection;
        dt_error result = connection.connect(url, false);
        if (result == dt_success) {
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, Poco::URI(url).getPathAndQuery());
            result = connection.sendRequest(request);
        }
        sent.set_value(result);
        goOn.get_future().wait();
        Poco::Net::HTTPResponse response;
        std::vector<char> extra;
        // The status is -1 when either the send or the receive failed, so any failure shows up as
        // a mismatch with 200.
        answered.set_value(result == dt_success && connection.receiveResponse(response, extra) == dt_success
                               ? static_cast<int>(response.getStatus())
                               : -1);
    });
    // Waiting here guarantees that the connection is open and its request sent before the runtime
    // ends.
    ASSERT_EQ(dt_success, sent.get_future().get());

    CFvTransfersInitializer::unitialize();
    // libcurl stays held after the end because the live connection on the other thread still uses
    // it.
    EXPECT_NE(nullptr, CCurlGlobal::current());
    ASSERT_TRUE(CFvTransfersInitializer::initialize());
    std::string content;
    EXPECT_EQ(dt_success, fetch(content));
    EXPECT_EQ(kContent, content);
    CFvTransfersInitializer::unitialize();
    EXPECT_NE(nullptr, CCurlGlobal::current());

    goOn.set_value();
    EXPECT_EQ(200, answered.get_future().get());
    transfer.join();
    // Only once the thread has finished and its connection is destroyed does libcurl end.
    EXPECT_EQ(nullptr, CCurlGlobal::current());
}

// A kept connection holds libcurl through its handle: the runtime's end closes it, so libcurl
// ends with the runtime, and the next start keeps connections again.
TEST_F(Runtime, TheEndClosesKeptConnectionsAndEndsLibcurl)
{
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(CFvTransfersInitializer::initialize());
        // The test keeps its own reference so it can read the pool's idle count after unitialize
        // has cleared the shared one.
        const std::shared_ptr<CConnectionPool> pool = CConnectionPool::shared();
        ASSERT_NE(nullptr, pool);
        std::string content;
        ASSERT_EQ(dt_success, fetch(content)) << "run " << run;
        ASSERT_EQ(dt_success, fetch(content)) << "run " << run;
        // Two fetches leave one idle connection: the second fetch reused the first one's
        // connection.
        EXPECT_EQ(1u, pool->idleCount()) << "run " << run;
        CFvTransfersInitializer::unitialize();
        EXPECT_EQ(0u, pool->idleCount()) << "run " << run;
        EXPECT_EQ(nullptr, CConnectionPool::shared()) << "run " << run;
        EXPECT_EQ(nullptr, CCurlGlobal::current()) << "run " << run;
    }
    // Two accepted connections in total means one per run: reused within a run, opened anew after
    // each restart.
    EXPECT_EQ(2u, service->log().connectionsAccepted());
}

// The environment must not point at memory that a static frees at exit: system libraries read
// it from their own exit handlers. Only a memory checker sees such a read.
TEST(RuntimeExit, ExitHandlersReadNoFreedMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "valgrind cannot run a sanitized program";
#endif
    if (std::system("valgrind --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "valgrind is not installed";
    fv_test::NoSystemBus noBus;
    fv_test::TempDir dir;
    const std::string report = dir.file("valgrind.txt");
    // `--error-exitcode=1` makes valgrind exit non-zero on any memory error. The log file is
    // printed when that happens.
    Poco::Process::Args args = {"--error-exitcode=1", "--log-file=" + report, FV_INITIALIZE_ONCE, dir.path()};
    Poco::ProcessHandle process = Poco::Process::launch("valgrind", args);
    EXPECT_EQ(0, process.wait()) << fv_test::readFile(report);
}
