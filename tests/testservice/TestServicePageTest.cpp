/*
 * Checks the page side of the test service over real HTTP: the app page and the fixture pages it
 * serves, and the /app/report endpoint through which pages post JSON call objects. Each test
 * starts its own TestService under a Watchdog and fetches or posts through httpExchange. It then
 * inspects the kept reports with pageReports, waitForPageReport or a report listener. The helpers
 * below build a compact report body, post it with a JSON content type, and make a predicate that
 * matches a report by its call name. Report order, concurrent posting, refusal of malformed or
 * oversized bodies and the exact size cap are each pinned down.
 */
#include "support/fixtures/Watchdog.h"
#include "support/net/HttpExchange.h"
#include "support/service/PageRoutes.h"
#include "support/service/TestService.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace fv_test;

namespace {

// Upper bound for waits that should end as soon as the expected report arrives; only a failing run
// spends the full ten seconds here.
constexpr std::chrono::seconds kDeadline(10);

// Builds the body a page would post: an object with a string call and its args, the shape the
// service accepts and the refusal cases below break.
std::string reportBody(const std::string& call, const Json::Value& args)
{
    Json::Value report(Json::objectValue);
    report["call"] = call;
    report["args"] = args;
    Json::StreamWriterBuilder builder;
    // Empty indentation makes the writer emit the object on one line without padding.
    builder["indentation"] = "";
    return Json::writeString(builder, report);
}

// Every report goes to the same endpoint; the tests read only the reply status, 200 when the
// report is kept and 400 when it is refused.
HttpReply postReport(const TestService& service, const std::string& body)
{
    return httpExchange("POST", service.url("/app/report"), body, {{"Content-Type", "application/json"}});
}

PageReports::Predicate callNamed(const std::string& name)
{
    // The name is captured by value, so the predicate stays valid after the caller's string is
    // gone; a report without a call member reads as an empty string and so cannot match a nonempty
    // name.
    return [name](const Json::Value& report) { return report["call"].asString() == name; };
}

} // namespace

// Three forms of the app URL (no scenario, a named one, an unknown one) must each serve the same
// bytes, so the service does not vary the HTML by the query.
TEST(TestServicePage, ServesThePageWithEveryNameTheProgramAndTheTestsRelyOn)
{
    Watchdog watchdog("serving the test page");
    TestService service;
    // Strings the page must contain somewhere: the callback names, the drag events, the report
    // endpoint and marker, and the bridge object names; a plain substring search is enough for
    // each.
    const std::vector<std::string> names = {
        "_uploadManager_fileStateChanged",
        "_uploadManager_groupStateChanged",
        "_downloadManager_fileStateChanged",
        "_downloadManager_groupStateChanged",
        "_fileHandleChooser_handleDropFiles",
        "handleDrop",
        "dragover",
        "Backbone",
        "navigate",
        "onAppReady",
        "/app/report",
        "bridge-missing",
        "supportedMethods",
        "addressBookSearchManagerBridge_IPC",
        "dockProgressBarBridge_IPC",
        "downloadManagerBridge_IPC",
        "eventNotificationBridge_IPC",
        "fileHandleChooserBridge_IPC",
        "nativeAppBridge_IPC",
        "uploadManagerBridge_IPC",
    };
    // The loop variable is a copy of each literal; SCOPED_TRACE tags any failure with the URL that
    // produced it.
    for (const std::string target : {"/app", "/app?scenario=supportedMethods", "/app?scenario=none"}) {
        SCOPED_TRACE(target);
        const HttpReply reply = httpExchange("GET", service.url(target));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.head.getContentType(), "text/html; charset=utf-8");
        // The served body must equal what testPageHtml returns, byte for byte.
        EXPECT_EQ(reply.body, testPageHtml());
        // No reference to a separate script file: the report function has to be inlined in the
        // page.
        EXPECT_EQ(reply.body.find("report.js"), std::string::npos) << "the report script is built in";
        for (const std::string& name : names)
            EXPECT_NE(reply.body.find(name), std::string::npos) << name;
    }
    // Fetching the page three times adds nothing to the report list.
    EXPECT_TRUE(service.pageReports().empty());
}

TEST(TestServicePage, KeepsEveryReportInOrderOfArrivalAndWakesTheWaitingTest)
{
    Watchdog watchdog("page reports");
    TestService service;
    // A null third argument checks that null array members survive the round trip; args is
    // compared whole at the end.
    Json::Value args(Json::arrayValue);
    args.append("nativeAppBridge_IPC");
    args.append("onAppReady");
    args.append(Json::Value());
    // Posted and answered before any wait begins, so it is the first report kept.
    ASSERT_EQ(postReport(service, reportBody("reply", args)).status, 200);

    // A wait that starts before the report arrives is woken by it.
    std::thread poster([&service] {
        Json::Value state(Json::objectValue);
        state["id"] = "3";
        Json::Value eventArgs(Json::arrayValue);
        eventArgs.append(state);
        postReport(service, reportBody("_uploadManager_groupStateChanged", eventArgs));
    });
    // The wait may start before or after the poster's request lands; either way it must return the
    // matching report, not the earlier "reply" one.
    const std::optional<Json::Value> event =
        service.waitForPageReport(callNamed("_uploadManager_groupStateChanged"), kDeadline);
    // Joined before the first ASSERT, so an early return cannot leave the thread running against a
    // destroyed service.
    poster.join();
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["args"][0]["id"], "3");

    // pageReports hands back the list in arrival order: the report posted first stays at index 0.
    const std::vector<Json::Value> reports = service.pageReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0]["call"], "reply");
    EXPECT_EQ(reports[0]["args"], args);
    // The report returned by the wait is the same value stored second.
    EXPECT_EQ(reports[1], *event);
    // A report that never comes ends the wait at its deadline with nothing.
    EXPECT_FALSE(service.waitForPageReport(callNamed("scenario-done"), std::chrono::milliseconds(50)));
}

// A listener (the standalone service's report file) hears them all in the kept order.
TEST(TestServicePage, ReportsFromManyConnectionsAreAllKept)
{
    Watchdog watchdog("concurrent page reports");
    TestService service;
    std::vector<Json::Value> heard;
    // heard is read only after every poster has joined; comparing it with pageReports requires the
    // listener to be called once per report and in the kept order.
    service.setPageReportListener([&heard](const Json::Value& report) { heard.push_back(report); });
    // 6 threads of 5 posts give 30 reports whose single argument covers 0 to 29.
    constexpr int kThreads = 6;
    constexpr int kEach = 5;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&service, t] {
            for (int i = 0; i < kEach; ++i) {
                Json::Value args(Json::arrayValue);
                // t * kEach + i is unique per post: thread 2, post 3 sends 13.
                args.append(t * kEach + i);
                postReport(service, reportBody("count", args));
            }
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    const std::vector<Json::Value> reports = service.pageReports();
    // No post may be lost under concurrency: exactly 30 reports.
    ASSERT_EQ(reports.size(), size_t(kThreads * kEach));
    EXPECT_EQ(heard, reports);
    // seen marks each arrived argument; .at throws for a value outside 0 to 29, and with 30
    // reports for 30 slots any slot left false means one value was missing and another duplicated.
    std::vector<bool> seen(kThreads * kEach, false);
    for (const Json::Value& report : reports)
        seen.at(report["args"][0].asUInt()) = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

TEST(TestServicePage, RefusesReportsThatAreNotCallObjectsOrTooLargeAndKeepsNothing)
{
    Watchdog watchdog("refused page reports");
    TestService service;
    // padding alone is kMaxPageReportBytes long, so any report wrapping it is over the cap.
    const std::string padding(kMaxPageReportBytes, 'x');
    // Each body breaks one rule: unparseable, not an object, call not a string, args absent or not
    // an array, text after the object, or longer than the cap.
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "abc"},
        {"an array", "[1]"},
        {"a number call", R"({"call": 5, "args": []})"},
        {"no args", R"({"call": "x"})"},
        {"args not an array", R"({"call": "x", "args": {}})"},
        {"text after the object", R"({"call": "x", "args": []} x)"},
        {"over the cap", R"({"call": "x", "args": [")" + padding + R"("]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(postReport(service, c.body).status, 400);
    }
    // Refused reports leave nothing behind: the list is still empty after all eight.
    EXPECT_TRUE(service.pageReports().empty());

    // Exactly at the cap is still a report.
    const std::string frame = R"({"call": "x", "args": [""]})";
    const std::string atCap = R"({"call": "x", "args": [")" + padding.substr(frame.size()) + R"("]})";
    // Guards the arithmetic so that the 200 below really tests the boundary.
    ASSERT_EQ(atCap.size(), kMaxPageReportBytes);
    EXPECT_EQ(postReport(service, atCap).status, 200);
    EXPECT_EQ(service.pageReports().size(), 1u);
}

TEST(TestServicePage, ServesTheFixturePagesTheDownloadAndTheRedirectToASecondOrigin)
{
    Watchdog watchdog("serving the fixture pages");
    TestService service;
    // The redirect case expects a Location on localhost with this same port.
    const std::string port = std::to_string(service.httpPort());
    const struct {
        const char* path;
        int status;
        const char* contentType;
        std::string header; // "Name: value" the answer must carry; empty: none
        std::string bodyHas;
    } cases[] = {
        {"/app/fixtures/links.html", 200, "text/html; charset=utf-8", "", "file:///etc/passwd"},
        {"/app/fixtures/popup.html", 200, "text/html; charset=utf-8", "", "window.open"},
        {"/app/fixtures/popup-target.html", 200, "text/html; charset=utf-8", "", "popup-target"},
        {"/app/fixtures/fileurl.html", 200, "text/html; charset=utf-8", "", "file:///etc/passwd"},
        {"/app/fixtures/iframe.html", 200, "text/html; charset=utf-8", "", "/app/fixtures/frame.html"},
        {"/app/fixtures/frame.html", 200, "text/html; charset=utf-8", "", "nativeAppBridge_IPC"},
        {"/app/fixtures/dialogs.html", 200, "text/html; charset=utf-8", "", "confirm"},
        {"/app/fixtures/download.html", 200, "text/html; charset=utf-8", "", "/app/fixtures/file.bin"},
        {"/app/fixtures/landing.html", 200, "text/html; charset=utf-8", "", "landing"},
        {"/app/fixtures/steering.html", 200, "text/html; charset=utf-8", "", "steerTop"},
        {"/app/fixtures/file.bin", 200, "application/octet-stream",
         "Content-Disposition: attachment; filename=\"file.bin\"", ""},
        {"/app/fixtures/redirect", 302, "text/plain",
         "Location: http://localhost:" + port + "/app/fixtures/landing.html", ""},
        {"/app/fixtures/missing.html", 404, "text/plain", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpReply reply = httpExchange("GET", service.url(c.path));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.head.getContentType(), c.contentType);
        if (!c.header.empty()) {
            // Splits "Name: value" at the first ": "; the expected value is everything after those
            // two characters.
            const std::size_t colon = c.header.find(": ");
            EXPECT_EQ(reply.head.get(c.header.substr(0, colon), ""), c.header.substr(colon + 2));
        }
        // For cases with an empty bodyHas, find("") returns 0, so this check passes for any body,
        // including the 404's.
        EXPECT_NE(reply.body.find(c.bodyHas), std::string::npos);
        // Only successful HTML pages must carry the inlined report function and the fixture-loaded
        // marker; the download, the redirect and the 404 are left out.
        if (c.status == 200 && std::string(c.contentType) == "text/html; charset=utf-8") {
            // Each page carries the shared report function itself, loading nothing beside it.
            EXPECT_NE(reply.body.find("var fvReport"), std::string::npos);
            EXPECT_NE(reply.body.find("fixture-loaded"), std::string::npos);
            EXPECT_EQ(reply.body.find("report.js"), std::string::npos);
        }
    }
    // Ten .html paths are listed above, and fixturePages must hold exactly that many, so a fixture
    // page added without a case here fails this line.
    EXPECT_EQ(fixturePages().size(), 10u);
}
