/*
 * Tests the hand-off service that the program exports on the session bus. The fixture connects a
 * recording target through an AppController and an OstrelController to a HandOffHub, and starts a
 * CHandoffServiceLinux over that hub. Clients call Send, Share and ActivateApp, either from a
 * separate gdbus process or from the fixture's own bus connection, and each test compares the
 * events the target recorded. Calls taken before the handler is registered are held until
 * registerHandler runs, and settle waits until the controller has nothing under way. Other tests
 * cover a bus name owned by another connection, the name being freed when the service is
 * destroyed, and the second-start hand-over through CInstanceHandOverLinux.
 */
#include "app/shell/RecordingHandOffTarget.h"
#include "app/shell/RecordingLogger.h"
#include "app/shell/SessionBusClient.h"
#include "support/fixtures/ChildProcess.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/gui/DbusMock.h"
#include "support/gui/MainContextWait.h"

#include "shell/AppController.h"
#include "shell/HandOffHub.h"
#include "shell/OstrelController.h"
#include "shell/linux/HandoffServiceLinux.h"
#include "shell/linux/InstanceHandOverLinux.h"

#include "AppConfig.h"

#include <Poco/SharedPtr.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ferrovan::CHandoffServiceLinux;
using ferrovan::CInstanceHandOverLinux;
using fv_test::RecordingHandOffTarget;
using Events = std::vector<std::string>;

namespace {

// The service on the session wrapper's private bus, over the hub and the program's handler.
class HandoffServiceLinuxTest : public ::testing::Test {
protected:
    // Member initializers run before this body, so `a` already names the temporary file; writing
    // it gives Send and Share a path that exists.
    HandoffServiceLinuxTest() { fv_test::writeFile(a, "a"); }

    // An ASSERT inside a helper ends only the helper, not the test; the logged lines are printed
    // to show why start failed.
    void startService() { ASSERT_TRUE(service->start(&log)) << describe(log); }
    void registerHandler()
    {
        // The hub is told the main window is shown only after registration. The test that calls
        // before this helper expects no events at all until it runs.
        ASSERT_TRUE(controller.registerHandler());
        hub.mainWindowShown();
    }
    // `gdbus call` of `method` with `arguments` from a process of its own, as a client would;
    // its exit code once the call has been answered.
    int call(const std::string& method, const std::string& arguments = std::string())
    {
        // `arguments` is one argument in GVariant text form, for example "['/tmp/…/a b.txt',
        // 'relative/x']", or "@as []" for a typed empty array.
        std::vector<std::string> command{
            "call",          "--session",     "--dest",   FV_APP_ID,
            "--object-path", FV_HANDOFF_PATH, "--method", std::string(FV_HANDOFF_INTERFACE) + "." + method};
        // ActivateApp takes no arguments, so nothing is appended for it.
        if (!arguments.empty())
            command.push_back(arguments);
        fv_test::ChildProcess client("/usr/bin/gdbus", command);
        std::optional<int> exit;
        // The service answers on this process's main context, so the context is iterated while
        // waitExit(0ms) polls without blocking. The result is -1 if gdbus has not exited within 60
        // s.
        EXPECT_TRUE(fv_test::runMainContextUntil([&] { return (exit = client.waitExit(0ms)).has_value(); }, 60s));
        return exit.value_or(-1);
    }
    // A call from this process's own connection with any signature: the error's code, or -1
    // when it succeeded.
    int callWith(const std::string& method, GVariant* parameters)
    {
        // The reply callback writes into this struct through the user-data pointer. The wait below
        // returns once the callback has set `done`.
        struct Answer {
            bool done = false;
            int code = -1;
        } answer;
        // A null reply type accepts any reply. NO_AUTO_START keeps the bus from launching a
        // service for the name, and 20000 ms is the call's own timeout.
        g_dbus_connection_call(
            client.get(), FV_APP_ID, FV_HANDOFF_PATH, FV_HANDOFF_INTERFACE, method.c_str(), parameters, nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 20000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* answer = static_cast<Answer*>(data);
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply)
                    g_variant_unref(reply);
                // Errors in the D-Bus domain keep their code, such as INVALID_ARGS. Errors from
                // any other domain are reported as FAILED, and success leaves -1.
                if (error && error->domain == G_DBUS_ERROR)
                    answer->code = error->code;
                else if (error)
                    answer->code = G_DBUS_ERROR_FAILED;
                g_clear_error(&error);
                answer->done = true;
            },
            &answer);
        // The 30 s wait is longer than the 20 s call timeout, so even a call that times out
        // reaches the callback first.
        EXPECT_TRUE(fv_test::runMainContextUntil([&] { return answer.done; }, 30s));
        return answer.code;
    }
    // Until the handler has acted on every call it took.
    void settle()
    {
        // underWay() counts calls the controller has taken and not yet finished. Events are
        // compared only once it reaches 0.
        ASSERT_TRUE(fv_test::runMainContextUntil([&] { return app->underWay() == 0; }, 20s));
    }
    static std::string describe(const fv_test::RecordingLogger& log)
    {
        std::string text;
        for (const fv_test::LoggedLine& line : log.lines())
            text += line.text + "\n";
        return text;
    }

    fv_test::Watchdog watchdog{"hand-off service", 110s};
    fv_test::TempDir dir;
    // The space in the name checks that a path with a space reaches the target in one piece.
    const std::string a = dir.file("a b.txt");
    RecordingHandOffTarget target;
    fv_test::RecordingLogger log;
    ferrovan::HandOffHub hub;
    Poco::SharedPtr<ferrovan::AppController> app{new ferrovan::AppController(target, &log)};
    ferrovan::OstrelController controller{hub, app};
    // Members are destroyed in reverse order, so `client` and then `service` go before the
    // controller and the hub they are built over.
    std::unique_ptr<CHandoffServiceLinux> service = std::make_unique<CHandoffServiceLinux>(hub, 300ms);
    fv_test::SessionBusClient client;
};

} // namespace

TEST_F(HandoffServiceLinuxTest, ServesSendShareAndActivateAppOnTheSessionBus)
{
    startService();
    registerHandler();
    // With the target ready, files appear as "dropped". In the test where `ready` stays false,
    // they appear as "stored".
    target.ready = true;

    EXPECT_EQ(0, call("Send", "['" + a + "', 'relative/x']"));
    EXPECT_EQ(0, call("Share", "['" + a + "']"));
    EXPECT_EQ(0, call("Send", "@as []"));
    EXPECT_EQ(0, call("ActivateApp"));
    settle();

    // Send with a and 'relative/x' yields one dropped file marked partial, because only a is kept.
    // Share with a alone is complete. The empty Send still routes to /message/new with no file.
    const Events expected{"route /message/new", "dropped " + a + " partial deferred",
                          "route /share/new",   "dropped " + a + " complete deferred",
                          "route /message/new", "activate"};
    EXPECT_EQ(expected, target.events);
}

TEST_F(HandoffServiceLinuxTest, CallsOfAnotherShapeAreRefusedAndNothingHappens)
{
    startService();
    registerHandler();
    struct Case {
        const char* method;
        GVariant* parameters;
        int error;
    };
    // A null-terminated list with no entries, so "^as" builds an empty string array.
    const gchar* const none[] = {nullptr};
    const Case cases[] = {
        {"Send", g_variant_new("(s)", a.c_str()), G_DBUS_ERROR_INVALID_ARGS},
        {"Share", g_variant_new("(^as)", none), -1},
        {"ActivateApp", g_variant_new("(s)", "x"), G_DBUS_ERROR_INVALID_ARGS},
        // The handler is the program's own: no client can replace it.
        {"SetOstrelHandler", g_variant_new("(s)", "x"), G_DBUS_ERROR_UNKNOWN_METHOD},
    };
    for (const Case& test : cases)
        EXPECT_EQ(test.error, callWith(test.method, test.parameters)) << test.method;
    settle();
    // Only the Share with an empty array was accepted, and it reaches the target as a route with
    // no files.
    EXPECT_EQ(Events{"route /share/new"}, target.events);
}

TEST_F(HandoffServiceLinuxTest, CallsBeforeTheHandlerIsSetWaitAndKeepTheirOrder)
{
    startService();
    EXPECT_EQ(0, call("ActivateApp"));
    EXPECT_EQ(0, call("Share", "['" + a + "']"));
    EXPECT_EQ(0, call("Send", "['" + a + "']"));
    // call() returns only after gdbus exits, so the service has answered all three calls while the
    // target has still seen nothing.
    EXPECT_TRUE(target.events.empty());

    registerHandler();
    settle();

    // ActivateApp, sent first, is expected last. The Share and then the Send keep the order in
    // which they were made.
    const Events expected{"route /share/new", "stored " + a + " complete deferred", "route /message/new",
                          "stored " + a + " partial deferred", "activate"};
    EXPECT_EQ(expected, target.events);
}

TEST_F(HandoffServiceLinuxTest, ANameOwnedElsewhereKeepsTheServiceOffAndAnEndedServiceFreesIt)
{
    {
        fv_test::SessionBusClient other;
        GVariant* reply = other.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "RequestName", g_variant_new("(su)", FV_APP_ID, 4u), "(u)");
        g_variant_unref(reply);
        // While the other connection holds the name, start returns false and logs exactly one
        // error.
        EXPECT_FALSE(service->start(&log));
        EXPECT_EQ(1, log.count(Poco::Message::PRIO_ERROR, "stays owned by another connection")) << describe(log);
    }
    // Leaving the block destroys `other`, which releases the name. The test waits for the bus to
    // show no owner before starting.
    ASSERT_TRUE(fv_test::DbusMock::awaitOwner(FV_APP_ID, false, 20s));
    startService();
    EXPECT_TRUE(fv_test::DbusMock::hasOwner(FV_APP_ID));

    // The name is checked right after the reset, so destroying the service must release the name.
    service.reset();

    EXPECT_FALSE(fv_test::DbusMock::hasOwner(FV_APP_ID));
}

// A second start's hand-over, made on a thread of its own while this one serves the bus.
TEST_F(HandoffServiceLinuxTest, ASecondStartHandsOverEvenWhenTheNameIsOwnedAfterItAsked)
{
    registerHandler();
    std::atomic<bool> done{false};
    // The hand-over runs on another thread before the service starts, so it has to keep waiting,
    // for up to 60 s, until startService takes the name.
    auto handOver = std::async(std::launch::async, [&] {
        const std::string error = CInstanceHandOverLinux(60s).activateRunningInstance();
        done = true;
        return error;
    });
    startService();

    // This thread's main context is iterated so that the service can answer the hand-over's call.
    ASSERT_TRUE(fv_test::runMainContextUntil([&] { return done.load(); }, 60s));
    EXPECT_EQ("", handOver.get());
    EXPECT_EQ(Events{"activate"}, target.events);
}

TEST_F(HandoffServiceLinuxTest, WithoutAnOwnerTheHandOverGivesUpWithTheReason)
{
    // No service owns the name, so the hand-over gives up after 200 ms and returns a non-empty
    // reason.
    const std::string error = CInstanceHandOverLinux(200ms).activateRunningInstance();
    EXPECT_NE("", error);
    EXPECT_TRUE(target.events.empty());
}
