#include "framework/SpeedLimiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>

using namespace fv_transfers;
using namespace std::chrono_literals;

namespace {

// A clock that moves only when told to, and counts how often it was read.
struct LimiterClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + 1h;
    int reads = 0;

    CSpeedLimiter::Clock function()
    {
        return [this] {
            ++reads;
            return now;
        };
    }
};

} // namespace

TEST(SpeedLimiter, WithoutALimitEveryByteMayMoveAndTheClockIsNotRead)
{
    LimiterClock clock;
    CSpeedLimiter limiter(clock.function());
    limiter.restart();
    const int readsAtRestart = clock.reads;
    std::chrono::steady_clock::duration wait = 7s;
    EXPECT_EQ(123456789u, limiter.allowance(123456789, wait));
    limiter.consume(123456789);
    EXPECT_EQ(1u, limiter.allowance(1, wait));
    EXPECT_EQ(readsAtRestart, clock.reads);
    EXPECT_EQ(std::chrono::steady_clock::duration(7s), wait);
}

// The bucket starts empty, fills at the limit and holds at most an eighth of a second's worth
// (at least one byte).
TEST(SpeedLimiter, AllowanceFollowsTheBucket)
{
    struct Case {
        const char* name;
        unsigned limit;
        std::chrono::milliseconds elapsed; // since the restart
        std::uint64_t wanted;
        std::uint64_t allowed;
    };
    const Case cases[] = {
        {"empty at the restart", 8000, 0ms, 10000, 0},     {"a tenth of a second", 8000, 100ms, 10000, 800},
        {"less wanted than held", 8000, 100ms, 500, 500},  {"capped at an eighth of a second", 8000, 10s, 10000, 1000},
        {"a slow limit holds one byte", 4, 10s, 10000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LimiterClock clock;
        CSpeedLimiter limiter(clock.function());
        limiter.setLimit(c.limit);
        EXPECT_EQ(c.limit, limiter.limit());
        limiter.restart();
        clock.now += c.elapsed;
        std::chrono::steady_clock::duration wait{};
        EXPECT_EQ(c.allowed, limiter.allowance(c.wanted, wait));
    }
}

// The wait until the next byte: its time at the limit, a millisecond more, and never longer
// than the slice after which the limit is read again.
TEST(SpeedLimiter, AnEmptyBucketSaysHowLongToWait)
{
    struct Case {
        const char* name;
        unsigned limit;
        std::uint64_t debt; // bytes moved beyond what the bucket held
        std::chrono::steady_clock::duration wait;
    };
    const Case cases[] = {
        {"one byte at 8000 B/s", 8000, 0, 125us + 1ms},
        {"a debt of 999 bytes", 8000, 999, 125ms + 1ms},
        {"a slow limit waits one slice", 1, 0, CSpeedLimiter::kLongestWait},
        {"a long debt waits one slice", 8000, 80000, CSpeedLimiter::kLongestWait},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LimiterClock clock;
        CSpeedLimiter limiter(clock.function());
        limiter.setLimit(c.limit);
        limiter.restart();
        limiter.consume(c.debt);
        std::chrono::steady_clock::duration wait{};
        EXPECT_EQ(0u, limiter.allowance(1000, wait));
        EXPECT_NEAR(std::chrono::duration<double>(c.wait).count(), std::chrono::duration<double>(wait).count(), 1e-6);
    }
}

// A mover that waits whenever told to moves, over ten seconds of its clock, the limit's worth
// and at most one bucket more.
TEST(SpeedLimiter, AMoverThatWaitsAsToldKeepsToTheLimit)
{
    constexpr unsigned kLimit = 100000;
    LimiterClock clock;
    CSpeedLimiter limiter(clock.function());
    limiter.setLimit(kLimit);
    limiter.restart();
    const auto end = clock.now + 10s;
    std::uint64_t moved = 0;
    while (clock.now < end) {
        std::chrono::steady_clock::duration wait{};
        const std::uint64_t allowed = limiter.allowance(64 * 1024, wait);
        if (allowed == 0) {
            clock.now += wait;
            continue;
        }
        limiter.consume(allowed);
        moved += allowed;
        clock.now += 1ms; // the time the bytes took to move
    }
    EXPECT_GE(moved, 10u * kLimit - kLimit / 8);
    EXPECT_LE(moved, 10u * kLimit + kLimit / 8);
}

TEST(SpeedLimiter, ARestartEmptiesTheBucket)
{
    LimiterClock clock;
    CSpeedLimiter limiter(clock.function());
    limiter.setLimit(8000);
    limiter.restart();
    clock.now += 10s;
    limiter.restart();
    std::chrono::steady_clock::duration wait{};
    EXPECT_EQ(0u, limiter.allowance(10, wait));
}
