/*
 * Tests that the event-notification bridge turns each "handleEvent" query into one desktop
 * notification, and that parameters of the wrong shape fail without showing anything. Each test
 * puts the handler behind a router stub and sends requests through it. It then reads back the
 * notify calls that a fake notification daemon recorded. A watchdog bounds each test's run time.
 */
#include "QueryRouterStub.h"
#include "bridge/QueryHandlerEventNotification.h"

#include "support/fixtures/Watchdog.h"
#include "support/gui/FakeNotificationDaemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using ferrovan::CQueryHandlerEventNotification;
using fv_test::bridgeRequest;
using fv_test::NotifyCall;
using fv_test::QueryRouterStub;

TEST(QueryHandlerEventNotification, EachEventIsOneDesktopNotification)
{
    fv_test::Watchdog watchdog("event notifications", std::chrono::seconds(90));
    // Every notify call the handler makes is recorded by this fake daemon, and the assertions
    // below read those records.
    fv_test::FakeNotificationDaemon daemon;
    CQueryHandlerEventNotification handler;
    QueryRouterStub router(handler);

    const std::string requests[] = {
        bridgeRequest("handleEvent",
                      R"({"properties":{"title":"Sent","message":"3 files é","url":"https://example.com/t/1"}})"),
        // Without properties: three empty texts.
        bridgeRequest("handleEvent"),
        bridgeRequest("handleEvent", R"({"properties":{"title":7}})"),
    };
    // Each query answers only the JSON null and a line feed, so the notification itself can only
    // be checked on the daemon's side.
    for (const std::string& request : requests)
        EXPECT_EQ(router.sendOnce(request).text, "null\n") << request;

    // Waits until three calls have arrived instead of reading at once, because notifications may
    // reach the daemon after the answers. The ASSERT stops the test before indexing if fewer came.
    const std::vector<NotifyCall> calls = daemon.waitForNotifyCalls(3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].summary, "Sent");
    EXPECT_EQ(calls[0].body, "3 files é");
    // A URL in the properties adds a "default" action labelled "Open". The event without
    // properties gets no actions at all.
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Open"}));
    EXPECT_EQ(calls[1].summary, "");
    EXPECT_EQ(calls[1].body, "");
    EXPECT_TRUE(calls[1].actions.empty());
    // A number given as the title is turned into its text, so 7 becomes "7". Arrays and objects
    // are refused, as the next test shows.
    EXPECT_EQ(calls[2].summary, "7");
}

TEST(QueryHandlerEventNotification, AMistypedPropertyFailsAndShowsNothing)
{
    fv_test::Watchdog watchdog("event notifications", std::chrono::seconds(90));
    fv_test::FakeNotificationDaemon daemon;
    CQueryHandlerEventNotification handler;
    QueryRouterStub router(handler);

    // Each case pairs the parameters with the exception text that follows the router's fixed
    // prefix. Arrays and objects cannot become strings. Properties that are not an object, or
    // parameters that are not one, make the failure name the method and that parameter.
    const struct {
        std::string parameters;
        std::string failure;
    } cases[] = {
        {R"({"properties":{"title":["a"]}})", "Type is not convertible to string"},
        {R"({"properties":{"message":{"a":1}}})", "Type is not convertible to string"},
        {R"({"properties":{"url":[]}})", "Type is not convertible to string"},
        {R"({"properties":"text"})", "Json arg is missing or has wrong format. Func: "
                                     "ferrovan::CQueryHandlerEventNotification::handleEvent,  param: properties"},
        {"[1]", "Json arg is missing or has wrong format. Func: "
                "ferrovan::CQueryHandlerEventNotification::handleEvent,  param: parameters"},
    };
    for (const auto& c : cases) {
        const fv_test::QueryAnswer answer = router.sendOnce(bridgeRequest("handleEvent", c.parameters));
        EXPECT_FALSE(answer.success) << c.parameters;
        EXPECT_EQ(answer.text, "Exception caught when executing query handler: " + c.failure) << c.parameters;
    }
    // A good event after them is the first the daemon sees.
    router.sendOnce(bridgeRequest("handleEvent", R"({"properties":{"title":"after"}})"));
    // Only one call is awaited: had any failing case shown a notification, this first call would
    // carry its title instead of "after".
    const std::vector<NotifyCall> calls = daemon.waitForNotifyCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "after");
}

} // namespace
