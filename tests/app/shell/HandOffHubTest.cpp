/*
 * Tests how paths and activations pass from HandOffHub through OstrelController into
 * AppController, whose results land on RecordingHandOffTarget as text events. A send or share
 * becomes a route event, followed by one event with the kept paths joined by '|'. That event says
 * dropped or stored depending on target.ready, and carries partial for a send or complete for a
 * share. AppController filters paths on another thread and posts results to the UI thread's main
 * context, so tests run that loop with settle() until underWay() is zero. Calls made with no
 * handler wait in the hub and arrive in order once one registers.
 */
#include "app/shell/RecordingHandOffTarget.h"
#include "app/shell/RecordingLogger.h"
#include "support/fixtures/HoldGate.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/gui/MainContextWait.h"

#include "shell/AppController.h"
#include "shell/HandOffHub.h"
#include "shell/HandOverFiles.h"
#include "shell/OstrelController.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/SharedPtr.h>
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

using ferrovan::AppController;
using ferrovan::HandOffHub;
using ferrovan::OstrelController;
using fv_test::RecordingHandOffTarget;
using Events = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// Runs the UI thread's loop until `controller` has acted on every call it took.
void settle(const AppController& controller)
{
    // Fails the test after 20 seconds if calls are still under way, so a stuck hand-over cannot
    // hang the run.
    ASSERT_TRUE(fv_test::runMainContextUntil([&] { return controller.underWay() == 0; }, 20s));
}

// The hub with the program's handler over a recording page and window, and files on disk.
class HandOffHubTest : public ::testing::Test {
protected:
    HandOffHubTest()
    {
        fv_test::writeFile(a, "a");
        fv_test::writeFile(b, "b");
        Poco::File(folder).createDirectories();
    }

    void registerHandler() { ASSERT_TRUE(m_controller.registerHandler()); }
    // Qualified with :: to reach the free function that this member hides.
    void settle() { ::settle(*m_app); }

    // Members are built in declaration order: m_dir before the paths that use it, target and log
    // before m_app, and hub and m_app before m_controller, which takes both. Reordering them would
    // use objects not yet built.
    fv_test::TempDir m_dir;
    const std::string a = m_dir.file("a b.txt");
    const std::string b = m_dir.file("\xc3\xa9t\xc3\xa9.pdf");
    const std::string folder = m_dir.file("dir");
    RecordingHandOffTarget target;
    fv_test::RecordingLogger log;
    HandOffHub hub;
    Poco::SharedPtr<AppController> m_app{new AppController(target, &log)};
    OstrelController m_controller{hub, m_app};
};

} // namespace

// Each call navigates first, then hands over what survives the filter: to the ready page, or
// into the page's store with the call's own flags, and the log says what is kept for the page.
TEST_F(HandOffHubTest, EachCallTakesItsRouteAndItsFlags)
{
    struct Case {
        const char* name;
        bool share;
        std::list<std::string> paths;
        bool ready;
        Events expected;
        int kept; // paths the information line says are kept, -1 for no line
    };
    const Case cases[] = {
        {"send, ready",
         false,
         {a, b},
         true,
         {"route /message/new", "dropped " + a + "|" + b + " partial deferred"},
         -1},
        {"share, ready", true, {a}, true, {"route /share/new", "dropped " + a + " complete deferred"}, -1},
        {"send, not ready",
         false,
         {a, b},
         false,
         {"route /message/new", "stored " + a + "|" + b + " partial deferred"},
         2},
        {"share, not ready", true, {a}, false, {"route /share/new", "stored " + a + " complete deferred"}, 1},
        {"a folder", true, {folder}, true, {"route /share/new", "dropped " + folder + " complete deferred"}, -1},
        {"unusable paths",
         false,
         {"", "rel/x", m_dir.file("missing"), a},
         true,
         {"route /message/new", "dropped " + a + " partial deferred"},
         -1},
        {"nothing usable", false, {"", m_dir.file("missing")}, true, {"route /message/new"}, -1},
        {"an empty list", true, {}, false, {"route /share/new"}, -1},
    };
    const std::string keptLine = " handed-over paths are kept until it is ready";
    registerHandler();
    for (const Case& test : cases) {
        target.events.clear();
        target.ready = test.ready;
        // The log keeps lines across cases, so each case counts only the lines it added.
        const int toldBefore = log.count(Poco::Message::PRIO_INFORMATION, keptLine);
        if (test.share)
            hub.share(test.paths);
        else
            hub.send(test.paths);
        settle();
        EXPECT_EQ(test.expected, target.events) << test.name;
        // One information line appears only for cases that store something while the page is not
        // ready; an empty list stores nothing and adds no line.
        EXPECT_EQ(test.kept < 0 ? 0 : 1, log.count(Poco::Message::PRIO_INFORMATION, keptLine) - toldBefore)
            << test.name;
        if (test.kept >= 0) {
            // The count comes right before the fixed text, as in ": 2" when a and b are sent.
            EXPECT_EQ(1,
                      log.countEndingWith(Poco::Message::PRIO_INFORMATION, ": " + std::to_string(test.kept) + keptLine))
                << test.name;
        }
    }
    // Only the unusable-paths case drops three of its four inputs, so exactly one such warning is
    // expected over all cases.
    EXPECT_EQ(1, log.count(Poco::Message::PRIO_WARNING, "3 dropped of 4"));
}

TEST_F(HandOffHubTest, CallsBeforeTheHandlerWaitAndArriveInOrderEachWithItsOwnRoute)
{
    hub.send({a});
    hub.share({b});
    hub.send({});
    // Nothing acts without a handler, not even the route.
    EXPECT_TRUE(target.events.empty());

    registerHandler();
    settle();

    // With the target not ready each call is stored, and the empty send still yields its route.
    const Events expected{"route /message/new", "stored " + a + " partial deferred", "route /share/new",
                          "stored " + b + " complete deferred", "route /message/new"};
    EXPECT_EQ(expected, target.events);
}

TEST_F(HandOffHubTest, ACallArrivingWhileAnotherIsDeliveredComesAfterIt)
{
    registerHandler();
    target.ready = true;
    bool nested = false;
    // Issues a share once, from inside the delivery of the send's route, to test a call made
    // during delivery.
    target.onEvent = [&](const std::string& event) {
        if (event == "route /message/new" && !nested) {
            nested = true;
            hub.share({b});
        }
    };

    hub.send({a});
    settle();

    // The share follows the send's paths rather than landing between the send's route and its
    // paths.
    const Events expected{"route /message/new", "dropped " + a + " partial deferred", "route /share/new",
                          "dropped " + b + " complete deferred"};
    EXPECT_EQ(expected, target.events);
}

TEST_F(HandOffHubTest, AnActivationWaitsForTheHandlerAndTheWindowAndActsOnce)
{
    hub.activateApp();
    registerHandler();
    // Both activations wait: the handler is registered but the main window has not been shown.
    hub.activateApp();
    EXPECT_TRUE(target.events.empty());

    hub.mainWindowShown();
    // The two waiting activations yield a single activate event, at once, with no loop run.
    EXPECT_EQ(Events{"activate"}, target.events);

    hub.activateApp();
    // Once the window has been shown, an activation acts immediately.
    EXPECT_EQ(Events({"activate", "activate"}), target.events);
}

TEST_F(HandOffHubTest, AfterTheHandlerIsReleasedCallsWaitForTheNextOne)
{
    registerHandler();
    hub.mainWindowShown();
    m_controller.release();

    hub.send({a});
    hub.activateApp();
    // After release() both calls wait, even though the window was shown before.
    EXPECT_TRUE(target.events.empty());

    Poco::SharedPtr<AppController> nextApp(new AppController(target, &log));
    OstrelController next(hub, nextApp);
    ASSERT_TRUE(next.registerHandler());
    ::settle(*nextApp);
    const Events expected{"route /message/new", "stored " + a + " partial deferred", "activate"};
    // The new controller delivers the waiting send and then the activation, in the order they were
    // made.
    EXPECT_EQ(expected, target.events);
}

// When Send returns the paths are taken and nothing has acted yet: the route and the paths follow
// once the filter is done, an activation behind them; a controller that ends meanwhile (the
// program's quit) drops what it has not delivered.
TEST(AppControllerHandOver, CallsActAfterTheFilterInTheirOrderAndAQuitDropsThem)
{
    fv_test::TempDir dir;
    const std::string a = dir.file("a");
    fv_test::writeFile(a, "a");
    RecordingHandOffTarget target;
    target.ready = true;
    fv_test::RecordingLogger log;
    fv_test::HoldGate filtering;
    // The filter hook blocks on the gate, so the test decides when filtering finishes.
    auto controller =
        std::make_unique<AppController>(target, &log, [&](const std::atomic<bool>& stop) { filtering.hold(&stop); });

    {
        std::list<std::string> paths{a, dir.file("missing")};
        controller->send(paths);
    } // the caller's list is gone: the controller took its own
    controller->activateApp();
    // Waits until the filter is blocked; the loop run that follows shows nothing is delivered
    // early.
    ASSERT_TRUE(filtering.waitHeld());
    fv_test::runReady(nullptr);
    EXPECT_TRUE(target.events.empty());
    // The send and the activation both count as under way while the filter is held.
    EXPECT_EQ(2u, controller->underWay());

    filtering.open();
    settle(*controller);
    const Events expected{"route /message/new", "dropped " + a + " partial deferred", "activate"};
    EXPECT_EQ(expected, target.events);
    // Of the two paths, only the missing one is dropped.
    EXPECT_EQ(1, log.count(Poco::Message::PRIO_WARNING, "1 dropped of 2"));

    fv_test::HoldGate never;
    // A filter that is never let through, so the controller ends mid-call.
    controller =
        std::make_unique<AppController>(target, &log, [&](const std::atomic<bool>& stop) { never.hold(&stop); });
    controller->share({a});
    ASSERT_TRUE(never.waitHeld());
    // Destroying the controller while the share is still in the filter drops the share and warns
    // once.
    controller.reset();
    EXPECT_EQ(1, log.count(Poco::Message::PRIO_WARNING, "1 hand-over call(s) not yet delivered"));
    // The filter is joined: whatever it posted is queued already, and must find it gone.
    fv_test::runReady(nullptr);
    // Running the loop after the reset delivers nothing more, so the events are as before.
    EXPECT_EQ(expected, target.events);
}

TEST(HandedOverPaths, AtMostTheCapAreKeptTheFirstInOrder)
{
    fv_test::TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
    for (const std::string& path : {a, b, c})
        fv_test::writeFile(path, "x");
    // The cap less one copies of a, then b and c, make cap plus one paths: b fills the last place
    // and only c is dropped, and repeated paths each count.
    std::list<std::string> paths(ferrovan::kMaxHandedOverPaths - 1, a);
    paths.push_back(b);
    paths.push_back(c);

    const ferrovan::HandedOverPaths handed = ferrovan::filterHandedOverPaths(paths);

    EXPECT_EQ(ferrovan::kMaxHandedOverPaths, handed.kept.size());
    EXPECT_EQ(b, handed.kept.back());
    EXPECT_EQ(1u, handed.dropped);
}

TEST(HandedOverPaths, OnlyAbsolutePathsOfExistingItemsAreKept)
{
    fv_test::TempDir dir;
    fv_test::writeFile(dir.file("x"), "x");
    // Eight paths: empty, two relative ones, a missing one, a file with a trailing slash, the
    // folder, the file, and the file reached through "..".
    const std::list<std::string> paths{"",
                                       "x",
                                       "./x",
                                       dir.file("missing"),
                                       dir.file("x") + "/",
                                       dir.path(),
                                       dir.file("x"),
                                       dir.path() + "/../" + Poco::Path(dir.path()).getFileName() + "/x"};

    const ferrovan::HandedOverPaths handed = ferrovan::filterHandedOverPaths(paths);

    // The folder counts as an existing item, and the ".." path is kept exactly as written; the
    // file with a trailing slash is dropped.
    const std::list<std::string> expected{dir.path(), dir.file("x"), paths.back()};
    EXPECT_EQ(expected, handed.kept);
    // Eight given minus three kept gives five dropped.
    EXPECT_EQ(paths.size() - expected.size(), handed.dropped);
}
