/*
 * Tests the native-app bridge handler by sending JSON query text through a router stub and
 * checking each answer, the log file and the sleep holds a fake logind lists. Each test points the
 * logger at a fresh temp file in SetUp and destroys the logger in TearDown, so the log text read
 * back holds only that test's lines. The sleep tests share the BridgeSleepCounter singleton, so
 * their fixture releases every hold before the base teardown runs. The registration test clears
 * the singleton registry before and after use, because other code may have filled it.
 */
#include "QueryRouterStub.h"
#include "RecordingLifeCycle.h"
#include "bridge/BridgeSleepCounter.h"
#include "bridge/QueryHandlerNativeApp.h"
#include "bridge/QueryHandlerRegistration.h"
#include "bridge/QueryHandlerRegistry.h"
#include "shell/FerrovanLogger.h"

#include "support/fixtures/FakeLogind.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using ferrovan::BridgeSleepCounter;
using ferrovan::CFerrovanLogger;
using ferrovan::CQueryHandlerNativeApp;
using fv_test::occurrences;
using fv_test::QueryAnswer;
using fv_test::QueryRouterStub;

const std::string kNullReply = "null\n";
const std::string kOpenUrl = "ferrovan::CQueryHandlerNativeApp::openURL: ";
const std::string kNotWeb = "Only web addresses (http or https) can be opened";

// Builds one query; request("onAppExit", "{}") gives {"method":"onAppExit","parameters":{}}, and
// an empty parameters string leaves the parameters member out entirely.
std::string request(const std::string& method, const std::string& parameters = "")
{
    return R"({"method":")" + method + "\"" + (parameters.empty() ? "" : R"(,"parameters":)" + parameters) + "}";
}

class QueryHandlerNativeAppTest : public ::testing::Test {
protected:
    void SetUp() override { CFerrovanLogger::setLogFilePath(m_dir.file("fv_app.log")); }
    // Destroying the instance lets the next test's SetUp give the logger a new file path.
    void TearDown() override { CFerrovanLogger::destroyInstance(); }

    std::string logText() const { return fv_test::readFile(m_dir.file("fv_app.log")); }

    // The single answer of one query; a second or missing answer fails the test.
    QueryAnswer answerOf(QueryRouterStub& router, const std::string& text)
    {
        // A missing answer yields a default QueryAnswer instead of indexing an empty vector, so
        // the caller's checks fail cleanly.
        const std::vector<QueryAnswer> answers = router.send(text);
        EXPECT_EQ(answers.size(), 1u) << text;
        return answers.empty() ? QueryAnswer{} : answers[0];
    }

    void expectNull(QueryRouterStub& router, const std::string& text)
    {
        const QueryAnswer answer = answerOf(router, text);
        EXPECT_TRUE(answer.success) << text << ": " << answer.text;
        EXPECT_EQ(answer.text, kNullReply) << text;
    }
    void expectRefused(QueryRouterStub& router, const std::string& text, const std::string& reason)
    {
        const QueryAnswer answer = answerOf(router, text);
        EXPECT_FALSE(answer.success) << text;
        // A refused query is expected to carry code -1 and the refusal text as its message.
        EXPECT_EQ(answer.code, -1) << text;
        EXPECT_EQ(answer.text, reason) << text;
    }

    // Members are built anew for each test, so every test logs into its own temporary directory.
    fv_test::Watchdog m_watchdog{"a native application bridge test", std::chrono::seconds(100)};
    fv_test::TempDir m_dir;
};

TEST_F(QueryHandlerNativeAppTest, OffersItsMethodsInByteOrder)
{
    CQueryHandlerNativeApp handler;
    QueryRouterStub router(handler);

    const QueryAnswer answer = answerOf(router, request("supportedMethods"));

    // The names are in plain byte order: "onAppExit" precedes "onAppReady" because 'E' < 'R', and
    // "startPreventingSleep" precedes "stopPreventingSleep" because 'a' < 'o'. The reply ends in a
    // newline.
    EXPECT_EQ(answer.text, R"(["copyToClipboard","onAppExit","onAppReady","openURL","startPreventingSleep",)"
                           R"("stopPreventingSleep","supportedMethods"])"
                           "\n");
}

TEST_F(QueryHandlerNativeAppTest, ReadyAndExitReachTheLifeCycleEachTime)
{
    fvcef::CefRefPtr<fv_test::RecordingLifeCycle> lifeCycle(new fv_test::RecordingLifeCycle);
    CQueryHandlerNativeApp handler;
    ferrovan::QueryHandlerContext context;
    context.lifeCycle = lifeCycle.get();
    handler.setContext(context);
    QueryRouterStub router(handler);

    // Two rounds show that every call reaches the life cycle, not only the first, so each counter
    // ends at 2.
    for (int i = 0; i < 2; ++i) {
        expectNull(router, request("onAppReady"));
        expectNull(router, request("onAppExit", "{}"));
    }

    EXPECT_EQ(lifeCycle->startups, 2);
    EXPECT_EQ(lifeCycle->shutdowns, 2);
    EXPECT_EQ(occurrences(logText(), "QueryHandlerNativeApp: App ready"), 2) << logText();
    EXPECT_EQ(occurrences(logText(), "QueryHandlerNativeApp: onAppExit called"), 2) << logText();
}

TEST_F(QueryHandlerNativeAppTest, ReadyAndExitWithoutALifeCycleOnlyLog)
{
    // No context is set, so the handler has no life cycle; both calls still answer null and log
    // once.
    CQueryHandlerNativeApp handler;
    QueryRouterStub router(handler);

    expectNull(router, request("onAppReady"));
    expectNull(router, request("onAppExit"));

    EXPECT_EQ(occurrences(logText(), "QueryHandlerNativeApp: App ready"), 1) << logText();
    EXPECT_EQ(occurrences(logText(), "QueryHandlerNativeApp: onAppExit called"), 1) << logText();
}

TEST_F(QueryHandlerNativeAppTest, AnAddressThatIsNotAWebPageIsRefusedAndLogged)
{
    const std::string refused[] = {"file:///etc/passwd", "javascript:alert(1)", "/bin/sh", "smb://h/s"};
    CQueryHandlerNativeApp handler;
    QueryRouterStub router(handler);

    // None of these is http or https, so each is refused with the same text.
    for (const std::string& url : refused)
        expectRefused(router, request("openURL", R"({"url":")" + url + "\"}"), kNotWeb);

    for (const std::string& url : refused)
        EXPECT_EQ(occurrences(logText(), kOpenUrl + "failed to open URL: " + url + "\n"), 1) << url << logText();
}

TEST_F(QueryHandlerNativeAppTest, AnEmptyOrMissingAddressIsLoggedAsSuch)
{
    const std::string parameters[] = {R"({"url":""})", R"({"url":null})", "{}", ""};
    CQueryHandlerNativeApp handler;
    QueryRouterStub router(handler);

    // An empty string, a JSON null, an absent member and absent parameters all give one message,
    // which is logged four times in total.
    for (const std::string& p : parameters)
        expectRefused(router, request("openURL", p), "URL passed is empty or not specified");

    EXPECT_EQ(occurrences(logText(), kOpenUrl + "URL passed is empty or not specified!"), 4) << logText();
    // The empty case is logged separately and never as a failed open.
    EXPECT_EQ(occurrences(logText(), "failed to open URL"), 0) << logText();
}

TEST_F(QueryHandlerNativeAppTest, ALoggedAddressCarriesNoSecretAndNoLineOfItsOwn)
{
    CQueryHandlerNativeApp handler;
    QueryRouterStub router(handler);

    expectRefused(router, request("openURL", R"({"url":"ftp://h/f?token=s3cr3t"})"), kNotWeb);
    expectRefused(router, request("openURL", R"({"url":"smb://h/s\n[error] forged line"})"), kNotWeb);

    const std::string log = logText();
    // The query value after "token=" is dropped from the log, while the address up to the "=" is
    // kept.
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, kOpenUrl + "failed to open URL: ftp://h/f?token="), 1) << log;
    EXPECT_EQ(occurrences(log, "\n[error] forged line"), 0) << log;
    // The embedded newline is written as '?', so the text after it stays on the same log line.
    EXPECT_EQ(occurrences(log, kOpenUrl + "failed to open URL: smb://h/s?[error] forged line\n"), 1) << log;
}

TEST_F(QueryHandlerNativeAppTest, ATextMemberThatIsNotTextFailsTheQuery)
{
    const std::string failures[] = {
        request("openURL", R"({"url":["https://example.invalid/"]})"),
        request("openURL", R"({"url":{"href":"x"}})"),
        request("copyToClipboard", R"({"value":[1]})"),
        request("copyToClipboard", R"({"value":{}})"),
    };
    CQueryHandlerNativeApp handler;
    QueryRouterStub router(handler);

    // An array or object where text is expected makes the handler report the caught exception with
    // code -1; an ordinary refusal message is not used.
    for (const std::string& text : failures) {
        const QueryAnswer answer = answerOf(router, text);
        EXPECT_FALSE(answer.success) << text;
        EXPECT_EQ(answer.code, -1) << text;
        EXPECT_EQ(answer.text, "Exception caught when executing query handler: Type is not convertible to string")
            << text;
    }
}

TEST_F(QueryHandlerNativeAppTest, RegisteredUnderItsBridgeName)
{
    ferrovan::QueryHandlerRegistry& registry = ferrovan::QueryHandlerRegistry::getInstance();
    // The registry is a shared singleton, so it is emptied before each registration and again at
    // the end.
    registry.clear();

    const auto entry = [&] {
        return std::find_if(registry.begin(), registry.end(),
                            [](const auto& named) { return named.first == "nativeAppBridge_IPC"; });
    };
    // With false, the bridge name is still registered but holds a null handler; with true, it
    // holds a CQueryHandlerNativeApp.
    ferrovan::registerQueryHandlers(false);
    ASSERT_NE(entry(), registry.end());
    EXPECT_TRUE(entry()->second.isNull());

    registry.clear();
    ferrovan::registerQueryHandlers(true);
    ASSERT_NE(entry(), registry.end());
    EXPECT_NE(dynamic_cast<const CQueryHandlerNativeApp*>(entry()->second.get()), nullptr);
    registry.clear();
}

// The page's holds on sleep, seen as the inhibitors logind lists.
class BridgeSleep : public QueryHandlerNativeAppTest {
protected:
    void TearDown() override
    {
        // Holds are released first, so no inhibitor outlives the test and the next test starts
        // from zero.
        BridgeSleepCounter::getInstance().releaseAll();
        QueryHandlerNativeAppTest::TearDown();
    }

    std::size_t inhibitors() { return m_logind.listInhibitors().size(); }

    fv_test::FakeLogind m_logind;
};

// Trace: a stop at 0 is ignored; two starts leave one inhibitor; the first stop keeps it at count
// 1, and the second stop releases it.
TEST_F(BridgeSleep, ThePageCannotGiveBackMoreThanItTook)
{
    CQueryHandlerNativeApp handler;
    QueryRouterStub router(handler);

    expectNull(router, request("stopPreventingSleep"));
    EXPECT_EQ(inhibitors(), 0u);
    expectNull(router, request("startPreventingSleep"));
    expectNull(router, request("startPreventingSleep"));
    EXPECT_EQ(inhibitors(), 1u);
    expectNull(router, request("stopPreventingSleep"));
    EXPECT_EQ(inhibitors(), 1u);
    expectNull(router, request("stopPreventingSleep"));
    // This waits until the inhibitor count reaches zero instead of reading it once.
    EXPECT_TRUE(m_logind.waitForInhibitorCount(0));
    expectNull(router, request("stopPreventingSleep"));
    EXPECT_EQ(BridgeSleepCounter::getInstance().held(), 0);

    // The extra stop was not counted: one start holds the machine again.
    expectNull(router, request("startPreventingSleep"));
    EXPECT_EQ(inhibitors(), 1u);
    expectNull(router, request("stopPreventingSleep"));
    EXPECT_TRUE(m_logind.waitForInhibitorCount(0));
}

TEST_F(BridgeSleep, ReleaseAllGivesBackEveryHold)
{
    CQueryHandlerNativeApp handler;
    QueryRouterStub router(handler);
    expectNull(router, request("startPreventingSleep"));
    expectNull(router, request("startPreventingSleep"));
    ASSERT_EQ(inhibitors(), 1u);

    // releaseAll drops both holds at once, not one at a time.
    BridgeSleepCounter::getInstance().releaseAll();

    EXPECT_TRUE(m_logind.waitForInhibitorCount(0));
    EXPECT_EQ(BridgeSleepCounter::getInstance().held(), 0);
    // After releaseAll the count is 0, so this stop is ignored and the next start takes a single
    // inhibitor again.
    expectNull(router, request("stopPreventingSleep"));
    expectNull(router, request("startPreventingSleep"));
    EXPECT_EQ(inhibitors(), 1u);
}

TEST_F(BridgeSleep, TheHandlerGoingGivesBackEveryHold)
{
    {
        CQueryHandlerNativeApp handler;
        QueryRouterStub router(handler);
        for (int i = 0; i < 3; ++i)
            expectNull(router, request("startPreventingSleep"));
        ASSERT_EQ(inhibitors(), 1u);
    }

    EXPECT_TRUE(m_logind.waitForInhibitorCount(0));
    EXPECT_EQ(BridgeSleepCounter::getInstance().held(), 0);
}

TEST(BridgeSleepCounter, AFailingSystemBusStillCountsTheHolds)
{
    // noBus stays in scope for the whole test: 2 starts and 1 stop give 1, releaseAll gives 0, and
    // a further stop leaves 0 instead of going below it.
    fv_test::NoSystemBus noBus;
    BridgeSleepCounter counter;

    counter.startPreventing();
    counter.startPreventing();
    counter.stopPreventing();
    EXPECT_EQ(counter.held(), 1);
    counter.releaseAll();
    EXPECT_EQ(counter.held(), 0);
    counter.stopPreventing();
    EXPECT_EQ(counter.held(), 0);
}

} // namespace
