/*
 * Checks how PreparationResult splits results into ready, not-ready, up-to-date and failed.
 * Success counts as ready; notReady() and upToDate() carry no error code (dt_success); any other
 * code means failed and keeps that code. A result built from a code compares equal to that code,
 * and a failure never equals the up-to-date result.
 */
#include "core/base/DtError.h"
#include "framework/PreparationResult.h"

#include <gtest/gtest.h>

#include <string>

using fv_transfers::PreparationResult;

namespace {

TEST(PreparationResult, NoCodeReadsAsNotReadyOrUpToDate)
{
    using State = PreparationResult::State;
    struct Case {
        std::string name;
        PreparationResult result;
        State state;
        fv_transfers::dt_error error;
    };
    const Case cases[] = {
        {"success", fv_transfers::dt_success, State::ready, fv_transfers::dt_success},
        {"not ready", PreparationResult::notReady(), State::notReady, fv_transfers::dt_success},
        {"up to date", PreparationResult::upToDate(), State::upToDate, fv_transfers::dt_success},
        // The code a download's "up to date" once shared.
        {"interrupted", fv_transfers::dt_interrupted, State::failed, fv_transfers::dt_interrupted},
        {"local file", fv_transfers::dt_local_file_error, State::failed, fv_transfers::dt_local_file_error},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.state, c.result.state()) << c.name;
        EXPECT_EQ(c.error, c.result.error()) << c.name;
        // Each predicate must be true for its own state and false for every other, so exactly one
        // or none holds for each case.
        EXPECT_EQ(c.state == State::ready, c.result.isReady()) << c.name;
        EXPECT_EQ(c.state == State::notReady, c.result.isNotReady()) << c.name;
        EXPECT_EQ(c.state == State::upToDate, c.result.isUpToDate()) << c.name;
    }
    // An interrupted result must not read as up to date even though both are outcomes without a
    // usable transfer.
    EXPECT_NE(PreparationResult(fv_transfers::dt_interrupted), PreparationResult::upToDate());
    EXPECT_NE(PreparationResult(fv_transfers::dt_success), PreparationResult::notReady());
    EXPECT_EQ(PreparationResult(fv_transfers::dt_file_changed), fv_transfers::dt_file_changed);
}

} // namespace
