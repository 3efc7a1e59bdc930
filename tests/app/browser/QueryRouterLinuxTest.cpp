/*
 * Exercises the Linux browser-side message router end to end through a real web view. SetUp
 * registers two recording handlers on a router given the web application's URL, then hands the
 * router to the fixture's client, which forwards browser events and process messages to it. Tests
 * run script in the page with evaluate or evaluateAsync, whose results come back as JSON text, so
 * strings are compared with their quotes, and then check what the handlers recorded. Hold mode
 * keeps a query's callback, so a test can answer late after a cancel, reload, process end or
 * close; the last test feeds crafted QueryMessage values straight to receiveQuery.
 */
#include "RecordingQueryHandler.h"
#include "WebViewFixture.h"

#include "host/linux/CefMessageRouterBrowserSideLinux.h"
#include "host/linux/webext/BridgeProtocol.h"

#include <algorithm>

using namespace fv_test;
using ferrovan::bridge::QueryMessage;
using ferrovan::bridge::ReplyKind;
using ferrovan::bridge::ReplyMessage;

namespace {

// The page's bridge, end to end: the test page of the service at /app is the web application.
class QueryRouterLinuxTest : public WebViewFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first because the router is attached to its m_client below.
        WebViewFixture::SetUp();
        // The router gets the web application's URL as its one allowed address; the last test
        // shows other origins, sub-frames and blank pages refused. Assigning the new pointer to
        // the CefRefPtr makes m_router hold a reference.
        m_router = new ferrovan::CefMessageRouterBrowserSideLinux({webAppUrl()});
        // Each bridge name takes one handler: a second AddHandler under a name already taken
        // returns false, and the page's queries still reach m_native afterwards.
        ASSERT_TRUE(m_router->AddHandler("nativeAppBridge_IPC", &m_native));
        ASSERT_TRUE(m_router->AddHandler("uploadManagerBridge_IPC", &m_upload));
        EXPECT_FALSE(m_router->AddHandler("nativeAppBridge_IPC", &m_upload)) << "one handler a name";
        // The upload handler declines every query, so the page sees code -1 and "The query has
        // been canceled" for anything sent on that bridge.
        m_upload.mode = RecordingQueryHandler::Mode::Decline;
        // Set last, once both handlers are in place; from here the client forwards close,
        // navigation, process-end and process messages to the router.
        m_client->router = m_router.get();
    }

    // The outcome of one query from the page: "ok:" + the reply, or the code and the message.
    std::string query(const std::string& bridge, const std::string& requestExpression)
    {
        // The promise settles with "ok:" plus the reply on success, or "code message" on failure,
        // so one string tells both outcomes; a declined query, for example, yields "-1 The query
        // has been canceled".
        return evaluateAsync("return await new Promise(done => window['" + bridge +
                             "']({request: " + requestExpression +
                             ", onSuccess: ok => done('ok:' + ok), onFailure: (code, message) => done(code + ' ' + "
                             "message)}));");
    }

    // A query the handler holds; its late answers set window.late.
    std::int64_t holdQuery()
    {
        // Hold is on only while this one query arrives and goes back to Echo at once, so later
        // queries, roundTrip included, are answered normally.
        m_native.mode = RecordingQueryHandler::Mode::Hold;
        // held may still hold entries from earlier queries, so the wait compares against its size
        // now rather than checking for non-empty.
        const std::size_t before = m_native.held.size();
        // The bridge call returns the query's id, kept in window.heldId for cefQueryCancel; the
        // callbacks only record which way a late answer went.
        evaluate("window.heldId = nativeAppBridge_IPC({request: 'held', onSuccess: () => { window.late = 'success'; "
                 "}, onFailure: () => { window.late = 'failure'; }}); 0");
        EXPECT_TRUE(runMainContextUntil([&] { return m_native.held.size() > before; }, kDeadline));
        m_native.mode = RecordingQueryHandler::Mode::Echo;
        // held is ordered by query id, so rbegin gives the highest id held; 0 comes back only when
        // nothing was held, after the wait above has already failed.
        return m_native.held.empty() ? 0 : m_native.held.rbegin()->first;
    }

    // A round trip through the bridge, so anything sent before it has arrived.
    void roundTrip() { EXPECT_EQ("\"ok:echo:sync\"", query("nativeAppBridge_IPC", "'sync'")); }

    // Echo by default; holdQuery switches it to Hold for a single query.
    RecordingQueryHandler m_native;
    RecordingQueryHandler m_upload;
    // After SetUp this router is also referenced by m_client->router.
    fvcef::CefRefPtr<ferrovan::CefMessageRouterBrowserSideLinux> m_router;
};

TEST_F(QueryRouterLinuxTest, TheWebApplicationQueriesItsHandlersAndGetsOneAnswerEach)
{
    ASSERT_NO_FATAL_FAILURE(open(webAppUrl()));
    // On load the web application's page sends an onAppReady query on nativeAppBridge_IPC and
    // reports the reply; args[0] is the bridge name and args[2] the reply text.
    const auto ready = awaitPageReport([](const Json::Value& r) { return r["call"] == "reply"; });
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ("nativeAppBridge_IPC", (*ready)["args"][0].asString());
    EXPECT_EQ("echo:{\"method\":\"onAppReady\"}", (*ready)["args"][2].asString());
    // The handler saw that query first.
    ASSERT_FALSE(m_native.requests.empty());
    EXPECT_EQ("{\"method\":\"onAppReady\"}", m_native.requests[0]);

    // A query on the declining upload bridge fails in the page rather than staying unanswered.
    EXPECT_EQ("\"-1 The query has been canceled\"", query("uploadManagerBridge_IPC", "'{\"method\":\"x\"}'"));
    // The bridge is not exposed as a WebKit script message handler under its own name.
    EXPECT_EQ("\"absent\"", evaluate("(window.webkit && window.webkit.messageHandlers && "
                                     "window.webkit.messageHandlers.nativeAppBridge_IPC) ? 'present' : 'absent'"));

    // 1000 at once: every one answered, none twice.
    const std::size_t before = m_native.requests.size();
    // Each of the 1000 callbacks bumps its own index in counts. "twice" counts indices hit other
    // than exactly once, and "right" counts replies equal to "echo:" plus that query's own
    // request, so crossed replies would show. "last" is sent only after all 1000 have settled.
    EXPECT_EQ("\"answered 1000, twice 0, right 1000\"",
              evaluateAsync("const counts = new Map(); let right = 0;"
                            "await Promise.all(Array.from({length: 1000}, (_, i) => new Promise(done => "
                            "nativeAppBridge_IPC({request: 'q' + i, onSuccess: reply => {"
                            "  counts.set(i, (counts.get(i) || 0) + 1); if (reply === 'echo:q' + i) ++right; done(); },"
                            "  onFailure: () => { counts.set(i, (counts.get(i) || 0) + 1); done(); }}))));"
                            "await new Promise(done => nativeAppBridge_IPC({request: 'last', onSuccess: done}));"
                            "return 'answered ' + counts.size + ', twice ' + "
                            "       [...counts.values()].filter(c => c !== 1).length + ', right ' + right;"));
    // 1000 queries plus "last" make 1001 new requests.
    EXPECT_EQ(before + 1001, m_native.requests.size());

    // Arguments that are no query throw in the page and send nothing.
    const std::size_t sent = m_native.requests.size();
    // A non-string request, null, a bare string, an empty object and undefined must each throw
    // TypeError synchronously in the page.
    for (const char* argument : {"{request: 5}", "null", "'text'", "{}", "undefined"}) {
        SCOPED_TRACE(argument);
        EXPECT_EQ("\"TypeError\"", evaluate(std::string("try { nativeAppBridge_IPC(") + argument +
                                            "); 'no error' } catch (e) { e instanceof TypeError ? 'TypeError' : "
                                            "String(e) }"));
    }
    // The round trip itself adds exactly one request, so sent + 1 proves none of the five reached
    // the handler.
    roundTrip();
    EXPECT_EQ(sent + 1, m_native.requests.size());

    // 64 × 1024 × 1024 + 1 bytes is one byte over 64 MiB; the page gets code -1 and "Request too
    // large".
    EXPECT_EQ("\"-1 Request too large\"", query("nativeAppBridge_IPC", "'x'.repeat(64 * 1024 * 1024 + 1)"));
    // The oversized request never reached the handler: the count is still sent + 1 from the round
    // trip.
    EXPECT_EQ(sent + 1, m_native.requests.size());
    // The bridge still answers after a refusal.
    EXPECT_EQ("\"ok:echo:" + std::string(10, 'y') + "\"", query("nativeAppBridge_IPC", "'y'.repeat(10)"));
}

TEST_F(QueryRouterLinuxTest, CancelledAndOrphanedQueriesNeverAnswerThePage)
{
    ASSERT_NO_FATAL_FAILURE(open(webAppUrl()));

    // A frame of the page navigating leaves the page's queries alone.
    const std::int64_t kept = holdQuery();
    const std::string frameUrl = m_service.url("/app?frame");
    // Adding an iframe of /app?frame makes the client's OnBeforeBrowse see a frame navigation,
    // which it records and passes to the router.
    evaluate("const f = document.createElement('iframe'); f.src = '" + frameUrl + "'; document.body.appendChild(f); 0");
    ASSERT_TRUE(runMainContextUntil(
        [&] {
            return std::find(m_client->navigations.begin(), m_client->navigations.end(), frameUrl) !=
                   m_client->navigations.end();
        },
        kDeadline));
    // Once the frame's page has reported "bridge-missing", its navigation is known to be complete.
    ASSERT_TRUE(awaitPageReport([](const Json::Value& r) { return r["call"] == "bridge-missing"; }).has_value())
        << "the frame's page ran";
    roundTrip();
    // Neither the frame's navigation nor its page led the router to cancel anything.
    EXPECT_TRUE(m_native.canceled.empty());
    // The held callback still delivers: the page's onSuccess sets window.late.
    m_native.held[kept]->Success("in time");
    // Cleared only after answering, because releasing an unanswered callback fails its query, as
    // the dropped case below shows.
    m_native.held.clear();
    EXPECT_TRUE(runMainContextUntil([&] { return evaluate("window.late") == "\"success\""; }, kDeadline));
    evaluate("window.late = undefined");

    // The page cancels: the handler is told, and its late answer goes nowhere.
    const std::int64_t cancelled = holdQuery();
    // Cancels with the id the bridge call returned in holdQuery.
    evaluate("cefQueryCancel(window.heldId)");
    ASSERT_TRUE(runMainContextUntil([&] { return m_native.canceled.size() == 1; }, kDeadline));
    EXPECT_EQ(cancelled, m_native.canceled[0]);
    // Nothing stays pending in the router for the cancelled query.
    EXPECT_EQ(0u, m_router->pendingCount());
    // The late answer is given anyway; roundTrip then makes sure any stray reply would already
    // have arrived before window.late is read.
    m_native.held[cancelled]->Success("late");
    m_native.held.clear();
    roundTrip();
    EXPECT_EQ("undefined", evaluate("window.late"));

    // A reload ends the document: the handler is told, and the late answer never reaches the
    // new page.
    const std::int64_t orphaned = holdQuery();
    // Loading the web application again replaces the main document, so its held query is cancelled
    // and reported to the handler as the second entry.
    ASSERT_NO_FATAL_FAILURE(load(webAppUrl()));
    ASSERT_TRUE(runMainContextUntil([&] { return m_native.canceled.size() == 2; }, kDeadline));
    EXPECT_EQ(orphaned, m_native.canceled[1]);
    // Reset on the new page as well, so only a stray late answer could set it.
    evaluate("window.late = undefined; window.heldId = undefined");
    m_native.held[orphaned]->Success("late");
    m_native.held.clear();
    roundTrip();
    EXPECT_EQ("undefined", evaluate("window.late"));

    // A callback released unanswered fails its query.
    m_native.mode = RecordingQueryHandler::Mode::Hold;
    std::string outcome;
    // Started without waiting for a result, since this query stays unanswered until its callback
    // is released.
    webkit_web_view_evaluate_javascript(view(),
                                        "nativeAppBridge_IPC({request: 'dropped', onFailure: (c, m) => { "
                                        "window.released = c + ' ' + m; }}); 0",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(runMainContextUntil([&] { return !m_native.held.empty(); }, kDeadline));
    // Dropping the held callback unanswered is what makes the page's onFailure run with -1 and the
    // cancel message.
    m_native.held.clear();
    m_native.mode = RecordingQueryHandler::Mode::Echo;
    EXPECT_TRUE(runMainContextUntil([&] { return evaluate("window.released") == "\"-1 The query has been canceled\""; },
                                    kDeadline));

    // The page's process ends: the handler is told of its pending query, which answers nothing.
    const std::int64_t stranded = holdQuery();
    // Ending the web process reaches the client's OnRenderProcessTerminated, which records the
    // status and tells the router.
    webkit_web_view_terminate_web_process(view());
    ASSERT_TRUE(runMainContextUntil([&] { return !m_client->terminations.empty(); }, kDeadline));
    EXPECT_EQ(fvcef::TS_PROCESS_WAS_KILLED, m_client->terminations[0]);
    // Three cancels in all: the explicit cancel, the reload and this process end; the dropped
    // query was released, not cancelled.
    ASSERT_EQ(3u, m_native.canceled.size());
    EXPECT_EQ(stranded, m_native.canceled[2]);
    EXPECT_EQ(0u, m_router->pendingCount());
    // The late answer is given with no page left to receive it.
    m_native.held[stranded]->Success("late");
    m_native.held.clear();
    runReady(nullptr);
}

// A reply of megabytes goes in parts, so the page's other queries are answered while it comes;
// the page still gets it whole, once. A rest the page no longer awaits, or whose page goes, is let
// go.
TEST_F(QueryRouterLinuxTest, ALargeReplyArrivesWholeWhileOtherQueriesAreAnswered)
{
    ASSERT_NO_FATAL_FAILURE(open(webAppUrl()));
    // Characters of one to four bytes, so that parts end within each kind; about 3 MB as UTF-8.
    const std::string bigRequest = "const request = 'a\\u00e9\\u20ac\\ud834\\udd1e'.repeat(300000);";
    // The big query is sent first and the small one second. "small, big whole" means the small
    // reply overtook the big one, and the big reply still matched the whole echo; a partial big
    // reply would be reported with its length instead.
    EXPECT_EQ("\"small, big whole\"",
              evaluateAsync(bigRequest +
                            "const order = [];"
                            "const big = new Promise(done => nativeAppBridge_IPC({request, onSuccess: "
                            "  reply => { order.push(reply === 'echo:' + request ? 'big whole' : "
                            "  'big of ' + reply.length); done(); }}));"
                            "const small = new Promise(done => nativeAppBridge_IPC({request: 'small', "
                            "  onSuccess: reply => { order.push(reply === 'echo:small' ? 'small' : reply); "
                            "  done(); }}));"
                            "await Promise.all([big, small]);"
                            "return order.join(', ');"));
    // Once a reply is delivered whole, the router holds no remainder of it.
    EXPECT_EQ(0u, m_router->heldReplyCount());

    // The page cancels between two parts: the rest is let go and nothing reaches the page.
    EXPECT_EQ("\"small\"", evaluateAsync(bigRequest + "window.bigOutcome = 'none';"
                                                      "const id = nativeAppBridge_IPC({request, "
                                                      "  onSuccess: () => { window.bigOutcome = 'success'; },"
                                                      "  onFailure: () => { window.bigOutcome = 'failure'; }});"
                                                      "return await new Promise(done => nativeAppBridge_IPC("
                                                      "  {request: 'small', onSuccess: () => { cefQueryCancel(id); "
                                                      "  done('small'); }}));"));
    // The router lets go of the rest of the cancelled reply after the cancel arrives, so this
    // waits for it.
    EXPECT_TRUE(runMainContextUntil([&] { return m_router->heldReplyCount() == 0; }, kDeadline));
    roundTrip();
    // bigOutcome keeps its initial "none": neither callback of the big query ran.
    EXPECT_EQ("\"none\"", evaluate("window.bigOutcome"));

    // The view closes while the parts come: the rest goes with it.
    const std::int64_t held = holdQuery();
    // Three parts' worth of bytes cannot go at once, so right after Success the router still holds
    // the rest: one held reply.
    m_native.held[held]->Success(std::string(3 * ferrovan::bridge::kReplyPartBytes, 'h'));
    m_native.held.clear();
    EXPECT_EQ(1u, m_router->heldReplyCount());
    // Called directly with the fixture's browser, as the client does when the view closes.
    m_router->OnBeforeClose(m_browser.get());
    EXPECT_EQ(0u, m_router->heldReplyCount());
    roundTrip();
    // The held query never settled in the page.
    EXPECT_EQ("undefined", evaluate("window.late"));
}

TEST_F(QueryRouterLinuxTest, OnlyTheWebApplicationsMainDocumentHasTheBridge)
{
    // Two iframes load /child, one from the service's own address and one from localhost on the
    // same port, so one is same-origin and the other cross-origin to the main page.
    const std::string framesPage =
        "<!DOCTYPE html><script>window.seen = {};"
        "addEventListener('message', e => { window.seen[e.data.from] = e.data.saw; });</script>"
        "<iframe src='" +
        m_service.url("/child?from=same") +
        "'></iframe><iframe src='http://localhost:" + std::to_string(m_service.httpPort()) +
        "/child?from=cross'></iframe>";
    // location.search is "?from=same" or "?from=cross"; slice(6) drops the six characters of
    // "?from=" and leaves the key used in window.seen.
    const std::string childPage = "<!DOCTYPE html><script>parent.postMessage({from: location.search.slice(6), saw: "
                                  "typeof window.nativeAppBridge_IPC + ' ' + typeof window.cefQueryCancel}, '*');"
                                  "</script>";
    m_service.routes().add("GET", "/frames", [framesPage](ServiceRequest&, ServiceResponse& response) {
        response.setBody(200, framesPage, "text/html");
    });
    m_service.routes().add("GET", "/child", [childPage](ServiceRequest&, ServiceResponse& response) {
        response.setBody(200, childPage, "text/html");
    });

    // The web application's origin, any path: the main document has it, no frame inside does.
    ASSERT_NO_FATAL_FAILURE(open(m_service.url("/frames")));
    EXPECT_EQ("\"function function\"",
              evaluate("typeof window.nativeAppBridge_IPC + ' ' + typeof window.cefQueryCancel"));
    // Waits for both children's messages before reading them.
    ASSERT_TRUE(runMainContextUntil([&] { return evaluate("Object.keys(window.seen).length") == "2"; }, kDeadline));
    // Neither the same-origin frame nor the cross-origin frame has either function.
    EXPECT_EQ("\"undefined undefined; undefined undefined\"", evaluate("window.seen.same + '; ' + window.seen.cross"));

    // Another origin (the same listener by another name) and pages without one get none.
    for (const std::string& url :
         {"http://localhost:" + std::to_string(m_service.httpPort()) + "/app", std::string("about:blank")}) {
        SCOPED_TRACE(url);
        ASSERT_NO_FATAL_FAILURE(load(url));
        EXPECT_EQ("\"undefined undefined\"",
                  evaluate("typeof window.nativeAppBridge_IPC + ' ' + typeof window.cefQueryCancel"));
    }
    // None of these pages sent a query the handler saw.
    EXPECT_TRUE(m_native.requests.empty());
}

// What a page process could send that the extension never would: the program refuses it
// before any handler runs.
TEST_F(QueryRouterLinuxTest, QueriesFromOtherDocumentsAreRefusedBeforeAnyHandler)
{
    ASSERT_NO_FATAL_FAILURE(open(webAppUrl()));
    // Waits for the page's onAppReady so that the count below is stable.
    ASSERT_TRUE(runMainContextUntil([&] { return !m_native.requests.empty(); }, kDeadline));
    const std::size_t before = m_native.requests.size();
    const std::string otherOrigin = "http://localhost:" + std::to_string(m_service.httpPort()) + "/app";
    // Each case feeds one QueryMessage straight to receiveQuery, as if the page's process had sent
    // it, and names the single reply it must get.
    struct Case {
        const char* name;
        QueryMessage query;
        ReplyMessage expected;
    };
    // The fifth field is the document address the message claims, and the last marks whether it
    // came from the main frame, as the "a sub-frame" case shows. An unknown bridge gets the cancel
    // message, not "Query refused". Ids 901 to 907 are all distinct.
    const Case cases[] = {
        {"another origin",
         {"nativeAppBridge_IPC", 901, "a", false, otherOrigin, true},
         {ReplyKind::Failure, -1, "Query refused"}},
        {"a sub-frame",
         {"nativeAppBridge_IPC", 902, "b", false, webAppUrl(), false},
         {ReplyKind::Failure, -1, "Query refused"}},
        {"no address",
         {"nativeAppBridge_IPC", 903, "c", false, "about:blank", true},
         {ReplyKind::Failure, -1, "Query refused"}},
        {"too large",
         {"nativeAppBridge_IPC", 904, std::string(64 * 1024 * 1024 + 1, 'x'), false, webAppUrl(), true},
         {ReplyKind::Failure, -1, "Request too large"}},
        {"unknown bridge",
         {"otherBridge_IPC", 905, "d", false, webAppUrl(), true},
         {ReplyKind::Failure, -1, "The query has been canceled"}},
        {"the web application",
         {"nativeAppBridge_IPC", 906, "e", false, webAppUrl(), true},
         {ReplyKind::Success, 0, "echo:e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ReplyMessage> replies;
        // The reply callback must run before receiveQuery returns, because the count is checked
        // straight after.
        m_router->receiveQuery(m_browser.get(), c.query, [&](const ReplyMessage& r) { replies.push_back(r); });
        ASSERT_EQ(1u, replies.size());
        EXPECT_EQ(c.expected.kind, replies[0].kind);
        EXPECT_EQ(c.expected.code, replies[0].code);
        EXPECT_EQ(c.expected.text.str(), replies[0].text.str());
    }
    // Only the last case reached the handler; the five refused ones stopped before it.
    ASSERT_EQ(before + 1, m_native.requests.size());
    EXPECT_EQ("e", m_native.requests.back());
    // The refusal is also written to the log.
    EXPECT_NE(std::string::npos, log().find("Query refused"));

    // The view shows another origin now: a query naming the web application is refused too.
    ASSERT_NO_FATAL_FAILURE(load(otherOrigin));
    std::vector<ReplyMessage> replies;
    m_router->receiveQuery(m_browser.get(), {"nativeAppBridge_IPC", 907, "f", false, webAppUrl(), true},
                           [&](const ReplyMessage& r) { replies.push_back(r); });
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ("Query refused", replies[0].text.str());
    EXPECT_EQ(before + 1, m_native.requests.size());
}

} // namespace
