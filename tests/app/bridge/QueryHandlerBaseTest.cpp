/*
 * Tests the query handler base through a router stub and test handlers. A table of raw requests
 * checks each failure text and each reply. Separate tests cover method listing, recovery after
 * failures, a missing callback, interfaces and the cleaning of page text in the log. The
 * streamed-method tests run work on a worker thread while the test's thread acts as the UI thread,
 * through PageOnUiThread, which runs posted tasks until the answer arrives and then drains the
 * rest so a second answer would be seen.
 */
#include "PageOnUiThread.h"
#include "QueryRouterStub.h"
#include "StreamingHandler.h"
#include "TwoMethodHandler.h"
#include "bridge/InvalidJsonBridgeParam.h"
#include "bridge/QueryHandlerNativeApp.h"
#include "shell/FerrovanLogger.h"
#include "shell/LogText.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fv_test::QueryAnswer;
using fv_test::QueryRouterStub;
using fv_test::TwoMethodHandler;

// One request and its single expected answer; the answer's code is expected to be 0 on success and
// -1 on failure.
struct ProtocolCase {
    const char* name;
    std::string request;
    bool success;
    std::string text;
};

// Names the case only: a request may be 200 KiB of brackets.
void PrintTo(const ProtocolCase& c, std::ostream* out)
{
    *out << c.name;
}

// Failure texts the base returns: unparsable JSON (including nesting too deep for the parser), no
// string method member, a method no handler registered, and the prefix put before an exception's
// message.
const std::string kParseFailure = "Failed to parse JSON";
const std::string kNoMethod = "Key 'method' not found in input json!";
const std::string kCanceled = "The query has been canceled";
const std::string kExceptionPrefix = "Exception caught when executing query handler: ";

// Builds depth opening brackets and then depth closing ones; nestedArrays(2) is "[[]]".
std::string nestedArrays(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

std::vector<ProtocolCase> protocolCases()
{
    // The 100000-deep cases fail with the parse failure, while 50 levels are echoed back. Method
    // lookup is case-sensitive. greet reads name from the parameters object, treating an absent
    // name or absent parameters as empty, but refuses non-object parameters or a name that is not
    // a string.
    return {
        {"Empty", "", false, kParseFailure},
        {"NotJson", "abc", false, kParseFailure},
        {"TrailingText", R"({"method":"echo"} x)", false, kParseFailure},
        {"DeeplyNested", nestedArrays(100000), false, kParseFailure},
        {"DeepParameters", R"({"method":"echo","parameters":)" + nestedArrays(100000) + "}", false, kParseFailure},
        {"ArrayRoot", "[1]", false, kNoMethod},
        {"NumberRoot", "5", false, kNoMethod},
        {"StringRoot", R"("echo")", false, kNoMethod},
        {"MethodNumber", R"({"method":5})", false, kNoMethod},
        {"MethodNull", R"({"method":null})", false, kNoMethod},
        {"MethodArray", R"({"method":["echo"]})", false, kNoMethod},
        {"NoMethod", R"({"parameters":{}})", false, kNoMethod},
        {"UnknownMethod", R"({"method":"nope"})", false, kCanceled},
        {"MethodOtherCase", R"({"method":"SupportedMethods"})", false, kCanceled},
        {"NoParameters", R"({"method":"echo"})", true, "null\n"},
        {"ParametersEchoed", R"({"method":"echo","parameters":{"a":[1,"x"]}})", true, "{\"a\":[1,\"x\"]}\n"},
        {"Comments", "/* page */ {\"method\": \"echo\", // why\n \"parameters\": 7}", true, "7\n"},
        {"NestedWithinLimit", R"({"method":"echo","parameters":)" + nestedArrays(50) + "}", true,
         nestedArrays(50) + "\n"},
        {"MemberRead", R"({"method":"greet","parameters":{"name":"Ada"}})", true, "{\"greeting\":\"hello Ada\"}\n"},
        {"MemberAbsent", R"({"method":"greet","parameters":{}})", true, "{\"greeting\":\"hello \"}\n"},
        {"ParametersAbsentWhereMembersRead", R"({"method":"greet"})", true, "{\"greeting\":\"hello \"}\n"},
        {"ParametersArray", R"({"method":"greet","parameters":[1]})", false,
         kExceptionPrefix +
             "Json arg is missing or has wrong format. Func: fv_test::TwoMethodHandler::greet,  param: parameters"},
        {"ParametersText", R"({"method":"greet","parameters":"Ada"})", false,
         kExceptionPrefix +
             "Json arg is missing or has wrong format. Func: fv_test::TwoMethodHandler::greet,  param: parameters"},
        {"MemberMistyped", R"({"method":"greet","parameters":{"name":[1]}})", false,
         kExceptionPrefix + "Type is not convertible to string"},
    };
}

class QueryProtocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(QueryProtocol, AnswersOnceWithTheReplyOrTheFailure)
{
    fv_test::Watchdog watchdog("query protocol case");
    TwoMethodHandler handler;
    QueryRouterStub router(handler);

    const std::vector<QueryAnswer> answers = router.send(GetParam().request);

    // Exactly one answer per request, success or failure; the code then tells the two apart as 0
    // or -1.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].success, GetParam().success);
    EXPECT_EQ(answers[0].text, GetParam().text);
    EXPECT_EQ(answers[0].code, GetParam().success ? 0 : -1);
}

// The name generator uses each case's name as the parameter name, so the names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Requests, QueryProtocol, ::testing::ValuesIn(protocolCases()),
                         [](const ::testing::TestParamInfo<ProtocolCase>& info) { return info.param.name; });

TEST(QueryHandlerBase, SupportedMethodsListsEveryMethodInByteOrder)
{
    TwoMethodHandler handler;
    QueryRouterStub router(handler);

    // supportedMethods ignores its parameters: with none or with an array, the list is the same,
    // sorted by byte value and including supportedMethods itself.
    for (const char* parameters : {"", R"(,"parameters":[1,2])"}) {
        const std::vector<QueryAnswer> answers =
            router.send(std::string(R"({"method":"supportedMethods")") + parameters + "}");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].success);
        EXPECT_EQ(answers[0].text, "[\"echo\",\"greet\",\"supportedMethods\"]\n");
    }
}

TEST(QueryHandlerBase, StillAnswersAfterEveryFailure)
{
    TwoMethodHandler handler;
    QueryRouterStub router(handler);
    // Every protocol case is sent first and its answer is left unchecked, the deep ones included;
    // only the final echo's answer shows that the handler still works.
    for (const ProtocolCase& failing : protocolCases())
        router.send(failing.request);

    const std::vector<QueryAnswer> answers = router.send(R"({"method":"echo","parameters":1})");

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].text, "1\n");
}

TEST(QueryHandlerBase, DeclinesAQueryWithoutCallback)
{
    TwoMethodHandler handler;

    // With a null callback, OnQuery returns false even for a known method.
    EXPECT_FALSE(handler.OnQuery(nullptr, nullptr, 1, R"({"method":"echo"})", false, nullptr));
}

TEST(QueryHandlerBase, OffersNoInterfaceByDefault)
{
    TwoMethodHandler handler;

    // Ids 1, 2, 4, 8 and 0 all give an empty value from the base's getInterface.
    for (int id : {1, 2, 4, 8, 0})
        EXPECT_TRUE(handler.getInterface(id).empty()) << id;
}

// Whatever the page writes into a request reaches the log as one printable line of bounded length.
TEST(QueryHandlerBase, PageTextReachesTheLogAsOneBoundedPrintableLine)
{
    fv_test::Watchdog watchdog("page text in the log");
    fv_test::TempDir dir;
    // The log goes to a file in the temp dir so the test can read it back; destroyInstance at the
    // end releases the logger set up here.
    ferrovan::CFerrovanLogger::setLogFilePath(dir.file("fv_app.log"));
    // Far past any bound a line may have; a page may send 100 MiB.
    const std::string huge(1u << 20, 'm');
    // Factories give each case a fresh handler: the test handler over the base, or the native app
    // handler for its openURL path.
    const std::function<std::unique_ptr<ferrovan::CQueryHandlerBase>()> base = [] {
        return std::make_unique<TwoMethodHandler>();
    };
    const std::function<std::unique_ptr<ferrovan::CQueryHandlerBase>()> nativeApp = [] {
        return std::make_unique<ferrovan::CQueryHandlerNativeApp>();
    };
    // Each case pairs a request with a fragment the log must contain. A line feed or NUL in the
    // method shows as '?', and a 1 MiB text appears shortened, since every log line must stay
    // within twice kLogTextLimit.
    const struct {
        const char* name;
        std::function<std::unique_ptr<ferrovan::CQueryHandlerBase>()> handler;
        std::string request;
        std::string shown;
    } cases[] = {
        {"a method name with a line feed", base, R"({"method":"echo\n[error] forged"})",
         "Received query: method echo?[error] forged"},
        {"a method name with a NUL", base, R"({"method":"a\u0000b"})", "Handler for method a?b is not registered"},
        {"a 1 MiB method name", base, R"({"method":")" + huge + "\"}", "Received query: method mmmm"},
        {"a 1 MiB address to open", nativeApp, R"({"method":"openURL","parameters":{"url":"smb://h/)" + huge + "\"}}",
         "failed to open URL: smb://h/mmmm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ferrovan::CQueryHandlerBase> handler = c.handler();
        QueryRouterStub router(*handler);
        EXPECT_EQ(router.send(c.request).size(), 1u);

        const std::string log = fv_test::readFile(dir.file("fv_app.log"));
        EXPECT_NE(log.find(c.shown), std::string::npos);
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            // Every line of the log so far is checked, not just the new ones. No line may start
            // with the forged "[error]" text, which would pass for a separate entry.
            EXPECT_LE(line.size(), 2 * ferrovan::kLogTextLimit) << line.substr(0, 200);
            EXPECT_NE(line.rfind("[error] forged", 0), 0u) << line;
        }
    }
    ferrovan::CFerrovanLogger::destroyInstance();
}

// Streamed methods: a request's large array read element by element on the handler's worker
// thread, the query answered once that work has ended, the handler's later queries behind it.
std::string collect(const std::string& parameters)
{
    // Wraps parameters in a request for StreamingHandler's collect method.
    return fv_test::bridgeRequest("collect", parameters);
}

std::vector<ProtocolCase> streamedCases()
{
    // An element nested 100 levels deep, which must come back whole.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // collect replies with the files array, or the text "no array" when files is missing or is not
    // an array. With duplicate keys the last one wins, and comments or an escaped key still work.
    // A bad element or trailing text fails the whole request with the parse failure, and an
    // exception in the work becomes the failure text.
    return {
        {"Elements", collect(R"({"files":[1,"two",{"three":[3]}]})"), true, "[1,\"two\",{\"three\":[3]}]\n"},
        {"Empty", collect(R"({"files":[]})"), true, "[]\n"},
        {"ReadWholeWithAComment", collect(R"({"files":[1, /* c */ 2]})"), true, "[1,2]\n"},
        {"ReadWholeWithAnEscapedKey", collect(R"({"\u0066iles":[5]})"), true, "[5]\n"},
        {"RepeatedFilesLastWins", collect(R"({"files":[1],"files":[2]})"), true, "[2]\n"},
        {"DeepElement", collect(R"({"files":[)" + deep + "]}"), true, "[" + deep + "]\n"},
        {"NoFiles", collect("{}"), true, "\"no array\"\n"},
        {"NoParameters", collect(""), true, "\"no array\"\n"},
        {"FilesAnObject", collect(R"({"files":{"a":1}})"), true, "\"no array\"\n"},
        {"ElementNotJson", collect(R"({"files":[1,tru]})"), false, kParseFailure},
        {"RequestNotJson", collect(R"({"files":[1]})") + " x", false, kParseFailure},
        {"ParametersNoObject", collect("[1]"), false,
         "Exception caught when executing query handler: Json arg is missing or has wrong format. Func: "
         "fv_test::StreamingHandler::collect,  param: parameters"},
        {"WorkThrows", collect(R"({"files":[1,"boom"]})"), false,
         "Exception caught when executing query handler: boom"},
        {"PlainMethodReadsTheArrayWhole", fv_test::bridgeRequest("echo", R"({"files":[1,2]})"), true,
         "{\"files\":[1,2]}\n"},
    };
}

class StreamedQueries : public ::testing::TestWithParam<ProtocolCase> {
protected:
    fv_test::Watchdog m_watchdog{"streamed query", std::chrono::seconds(60)};
    fv_test::PageOnUiThread m_page;
};

TEST_P(StreamedQueries, AnswerOnceWhatTheWholeRequestHolds)
{
    fv_test::StreamingHandler handler;
    fv_test::QueryRouterStub router(handler);

    const QueryAnswer answer = fv_test::askOnce(m_page, router, GetParam().request);

    EXPECT_EQ(answer.success, GetParam().success);
    EXPECT_EQ(answer.text, GetParam().text);
    EXPECT_EQ(answer.code, GetParam().success ? 0 : -1);
}

INSTANTIATE_TEST_SUITE_P(Requests, StreamedQueries, ::testing::ValuesIn(streamedCases()),
                         [](const ::testing::TestParamInfo<ProtocolCase>& info) { return info.param.name; });

class StreamedMethodWork : public ::testing::Test {
protected:
    fv_test::Watchdog m_watchdog{"streamed work", std::chrono::seconds(60)};
    fv_test::PageOnUiThread m_page;
    // The handler is held by pointer so a test can destroy it while the page lives on; the router
    // refers to it and is declared after it.
    std::unique_ptr<fv_test::StreamingHandler> m_handler = std::make_unique<fv_test::StreamingHandler>();
    fv_test::QueryRouterStub m_router{*m_handler};
};

// The UI thread is free while the work runs: the query returns unanswered, and its answer can
// only come from a task the UI thread runs later.
TEST_F(StreamedMethodWork, TheQueryReturnsBeforeItsWorkEndsAndTheQueriesBehindItWaitTheirTurn)
{
    // hold blocks its work at the handler's gate. The echo and the unknown method are posted
    // behind it while the gate is shut.
    const auto held = m_router.post(fv_test::bridgeRequest("hold", R"({"files":[1]})"));
    const auto behind = m_router.post(fv_test::bridgeRequest("echo", "1"));
    const auto unknown = m_router.post(fv_test::bridgeRequest("nope"));
    // Waits, for up to 20000 ms, for the worker to reach the gate, then drains the UI tasks to
    // show that none of them answers the held queries.
    ASSERT_TRUE(fv_test::waitUntil([&] { return m_handler->gate->held(); }, 20000));
    m_page.drain();

    EXPECT_TRUE(held->answers().empty());
    EXPECT_TRUE(behind->answers().empty()) << "it waits for the work before it";
    ASSERT_EQ(unknown->answers().size(), 1u) << "an unknown method is declined at once";
    EXPECT_TRUE(m_handler->echoAfterHold.empty());

    // Opening the gate lets hold finish. Its answer and then echo's arrive through UI tasks, and
    // echoAfterHold records that echo ran after hold.
    m_handler->gate->open();
    ASSERT_TRUE(m_page.runUntil([&] { return !behind->answers().empty(); }));
    m_page.drain();
    ASSERT_EQ(held->answers().size(), 1u);
    EXPECT_EQ(held->answers()[0].text, "\"held\"\n");
    ASSERT_EQ(behind->answers().size(), 1u);
    EXPECT_EQ(behind->answers()[0].text, "1\n");
    EXPECT_EQ(m_handler->echoAfterHold, std::vector<bool>{true});

    // Nothing waits any more: the next query is answered inside its call.
    EXPECT_EQ(m_router.send(fv_test::bridgeRequest("echo", "2")).size(), 1u);
}

TEST_F(StreamedMethodWork, AStopEndsTheWorkUnansweredAndDropsTheQueriesBehindIt)
{
    const auto held = m_router.post(fv_test::bridgeRequest("hold"));
    const auto behind = m_router.post(fv_test::bridgeRequest("echo", "1"));
    ASSERT_TRUE(fv_test::waitUntil([&] { return m_handler->gate->held(); }, 20000));

    // stop ends the held work without an answer. The handler releases both callbacks, which
    // HasOneRef shows as only the test's reference remaining.
    m_handler->stop();
    m_page.drain();

    EXPECT_TRUE(held->answers().empty());
    EXPECT_TRUE(behind->answers().empty());
    EXPECT_TRUE(m_handler->echoAfterHold.empty());
    EXPECT_TRUE(held->HasOneRef()) << "the handler let go of the query";
    EXPECT_TRUE(behind->HasOneRef());
    EXPECT_EQ(m_router.send(fv_test::bridgeRequest("echo", "2")).size(), 1u);
}

TEST_F(StreamedMethodWork, AHandlerGoneBeforeItsEndedWorkIsTakenUpAnswersNothing)
{
    const auto held = m_router.post(fv_test::bridgeRequest("hold"));
    const auto behind = m_router.post(fv_test::bridgeRequest("echo", "1"));
    ASSERT_TRUE(fv_test::waitUntil([&] { return m_handler->gate->held(); }, 20000));
    m_handler->gate->open();
    // Its thread has ended, so the task that tells of the end waits for the UI thread.
    ASSERT_TRUE(fv_test::waitUntil([] { return fv_test::threadsNamed("fv-bridge-work") == 0; }, 20000));

    // Once the fv-bridge-work thread is gone, the end of the work waits as a task on the UI
    // thread. Destroying the handler before draining means that task finds no handler and answers
    // nothing.
    m_handler.reset();
    m_page.drain();

    EXPECT_TRUE(held->answers().empty());
    EXPECT_TRUE(behind->answers().empty());
}

TEST(InvalidJsonBridgeParam, NamesTheFunctionAndTheParameter)
{
    const ferrovan::CInvalidJsonBridgeParam error("ferrovan::CX::f", "groupId");
    // The copy must keep the message, so what() is read from the copy. The text joins the function
    // and the parameter with two spaces before "param".
    const ferrovan::CInvalidJsonBridgeParam copy(error);

    EXPECT_STREQ(copy.what(), "Json arg is missing or has wrong format. Func: ferrovan::CX::f,  param: groupId");
}

} // namespace
