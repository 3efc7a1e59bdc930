#include "app/shell/ScopedVariable.h"

#include "shell/TestSwitches.h"

#include <gtest/gtest.h>

using fv_test::ScopedVariable;

namespace {

// The program tests start it in test mode, so their build must listen to the switch; a shipped
// build answers no to every value, which the test build cannot show beyond keeping that branch a
// bare "false".
TEST(TestSwitches, TestModeIsOnOnlyForTheValueOneInABuildForTheTests)
{
#ifndef FV_TEST_SWITCHES
    FAIL() << "the tests need a build configured with -DFV_TEST_SWITCHES=ON";
#endif
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"1", true}, {"0", false}, {"", false}, {"yes", false}, {"1 ", false}, {nullptr, false}};
    for (const auto& c : cases) {
        ScopedVariable variable("FV_TEST_MODE", c.value);
        EXPECT_EQ(ferrovan::testModeRequested(), c.on) << (c.value ? c.value : "unset");
    }
}

} // namespace
