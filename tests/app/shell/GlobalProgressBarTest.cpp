/*
 * Checks the dock progress bar through a DockListener that collects the updates sent for the
 * program's desktop entry. Each call on the bar in the first test sends one update carrying the
 * full state: progress as a fraction, visibility and urgency. That lets the listener wait for a
 * known count and compare the updates one by one. Other tests cover the hide sent on destruction,
 * the style being kept although styling is unsupported, and a bar with no session bus.
 */
#include "shell/GlobalProgressBar.h"

#include "app/shell/DockListener.h"
#include "support/fixtures/Watchdog.h"

#include "AppConfig.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using ferrovan::IGlobalProgressBar;

using fv_test::DockListener;
using fv_test::DockUpdate;

// Every update must name this entry, which is built from the program's id.
const std::string kEntry = std::string("application://") + FV_APP_ID + ".desktop";

TEST(GlobalProgressBar, EveryChangeSendsTheWholeStateToTheDock)
{
    struct Step {
        const char* call;
        std::function<void(IGlobalProgressBar&)> act;
        double progress;
        bool visible;
        bool urgent;
    };
    // The value maps to value/100 capped at 1, so 42 gives 0.42 and both 150 and UINT_MAX give
    // 1.0. State 2 alone sets urgent; the other states clear it and leave the progress as it was.
    const std::vector<Step> steps = {
        {"setVisible(true)", [](IGlobalProgressBar& bar) { bar.setVisible(true); }, 0.0, true, false},
        {"setValue(42)", [](IGlobalProgressBar& bar) { bar.setValue(42); }, 0.42, true, false},
        {"setValue(150)", [](IGlobalProgressBar& bar) { bar.setValue(150); }, 1.0, true, false},
        {"setValue(0)", [](IGlobalProgressBar& bar) { bar.setValue(0); }, 0.0, true, false},
        {"setValue(UINT_MAX)", [](IGlobalProgressBar& bar) { bar.setValue(UINT_MAX); }, 1.0, true, false},
        {"setValue(100)", [](IGlobalProgressBar& bar) { bar.setValue(100); }, 1.0, true, false},
        {"setState(error)", [](IGlobalProgressBar& bar) { bar.setState(2); }, 1.0, true, true},
        {"setState(7)", [](IGlobalProgressBar& bar) { bar.setState(7); }, 1.0, true, false},
        {"setState(error) again", [](IGlobalProgressBar& bar) { bar.setState(2); }, 1.0, true, true},
        {"setState(pause)", [](IGlobalProgressBar& bar) { bar.setState(3); }, 1.0, true, false},
        {"setState(error) once more", [](IGlobalProgressBar& bar) { bar.setState(2); }, 1.0, true, true},
        {"setState(normal)", [](IGlobalProgressBar& bar) { bar.setState(1); }, 1.0, true, false},
        {"setValue(7)", [](IGlobalProgressBar& bar) { bar.setValue(7); }, 0.07, true, false},
        {"setVisible(false)", [](IGlobalProgressBar& bar) { bar.setVisible(false); }, 0.07, false, false},
    };
    fv_test::Watchdog watchdog("progress bar updates", std::chrono::seconds(60));
    DockListener dock;
    {
        auto bar = ferrovan::createGlobalProgressBar(nullptr);
        for (const Step& step : steps)
            step.act(*bar);
    } // hidden already: the end sends nothing more
    // Fourteen steps give fourteen updates; the ASSERT stops the test before indexing if fewer
    // arrived.
    const std::vector<DockUpdate>& updates = dock.waitFor(steps.size());
    ASSERT_EQ(updates.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].call);
        EXPECT_EQ(updates[i].entry, kEntry);
        EXPECT_DOUBLE_EQ(updates[i].progress, steps[i].progress);
        EXPECT_EQ(updates[i].visible, steps[i].visible);
        EXPECT_EQ(updates[i].urgent, steps[i].urgent);
    }
}

TEST(GlobalProgressBar, DestroyingAShownBarHidesItOnTheDock)
{
    fv_test::Watchdog watchdog("progress bar end");
    DockListener dock;
    {
        auto bar = ferrovan::createGlobalProgressBar(nullptr);
        bar->setVisible(true);
        bar->setValue(30);
    }
    // Two calls plus the hide sent by the destructor; the hide keeps the last progress, so 30
    // gives 0.3.
    const std::vector<DockUpdate>& updates = dock.waitFor(3);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_FALSE(updates.back().visible);
    EXPECT_DOUBLE_EQ(updates.back().progress, 0.3);
}

TEST(GlobalProgressBar, KeepsItsStyleThoughTheDockCannotShowIt)
{
    // The defaults and setStyle() are still checked although this reports styling as unsupported.
    EXPECT_FALSE(ferrovan::isProgressBarStylingSupported());
    auto bar = ferrovan::createGlobalProgressBar(nullptr);
    const ferrovan::ProgressBarStyle& defaults = bar->getStyle();
    EXPECT_EQ(defaults.lineWidthPx, 2);
    EXPECT_TRUE(defaults.rounded);
    EXPECT_EQ(defaults.color.red, 128);
    EXPECT_EQ(defaults.color.green, 128);
    EXPECT_EQ(defaults.color.blue, 128);
    // State colors are looked up by the states 1, 2 and 3.
    ASSERT_EQ(defaults.stateColors.size(), 3u);
    EXPECT_EQ(defaults.stateColors.at(1).blue, 255);
    EXPECT_EQ(defaults.stateColors.at(2).red, 255);
    EXPECT_EQ(defaults.stateColors.at(3).green, 255);

    ferrovan::ProgressBarStyle style;
    style.lineWidthPx = 5;
    style.rounded = false;
    style.stateColors[1] = {1, 2, 3};
    bar->setStyle(style);
    EXPECT_EQ(bar->getStyle().lineWidthPx, 5);
    EXPECT_FALSE(bar->getStyle().rounded);
    EXPECT_EQ(bar->getStyle().stateColors.at(1).green, 2);
}

// Runs in a child of its own: the session bus connection is shared process-wide, and this
// has to be the first bus call of the process.
TEST(GlobalProgressBarDeathTest, WithoutASessionBusEveryCallIsANoOp)
{
    // The threadsafe style runs the child as a fresh run of the test binary, so no earlier test in
    // this process has touched a bus.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0, with any output, shows that every call returned and the destructor finished
    // without crashing.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
            auto bar = ferrovan::createGlobalProgressBar(nullptr);
            bar->setVisible(true);
            bar->setValue(150);
            bar->setState(2);
            bar->setStyle(ferrovan::ProgressBarStyle{});
            bar.reset();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
