/*
 * Tests a retry policy that counts failed attempts against a configured limit, computes a doubling
 * back-off held under a cap, decides which errors are retried, and limits redirects and URL
 * refreshes within one attempt. restart resets both the failure count and the back-off, while
 * startAttempt resets the per-attempt redirect and refresh counts.
 */
#include "framework/RetryPolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace fv_transfers;
using namespace std::chrono_literals;

namespace {

// Counts the first attempt plus one for each failure after which the policy still allows a retry.
// The last countFailure, which returns false, is counted as a failure too, so failedAttempts
// equals the result: with maxRetries 2 the calls return true, then false, giving 2.
int attemptsAllowed(CRetryPolicy& policy)
{
    int attempts = 1;
    while (policy.countFailure())
        ++attempts;
    return attempts;
}

} // namespace

// At least one attempt, whatever the configured number.
TEST(RetryPolicy, AllowsTheConfiguredAttemptsAndAtLeastOne)
{
    struct Case {
        int maxRetries;
        int attempts;
    };
    // The configured number acts as the total count of attempts, and anything below 1 still allows
    // one; maxRetries() reports the value as set, -3 included.
    const Case cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxRetries);
        CRetryPolicy policy(250ms, 5000ms);
        policy.setMaxRetries(c.maxRetries);
        EXPECT_EQ(c.maxRetries, policy.maxRetries());
        policy.restart();
        EXPECT_EQ(c.attempts, attemptsAllowed(policy));
        EXPECT_EQ(c.attempts, policy.failedAttempts());
    }
}

TEST(RetryPolicy, BackOffDoublesUpToItsCap)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds first;
        std::chrono::milliseconds max;
        std::vector<std::chrono::milliseconds> waits;
    };
    // Each step doubles the last wait and clamps it to the cap, so 4000 ms doubles to 8000 and is
    // held at 5000. A first wait above the cap is returned as given once, then its double, 20 ms,
    // is clamped to 4 ms.
    const Case cases[] = {
        {"the defaults", 250ms, 5000ms, {250ms, 500ms, 1000ms, 2000ms, 4000ms, 5000ms, 5000ms}},
        {"a cap on a step", 1ms, 4ms, {1ms, 2ms, 4ms, 4ms}},
        {"no wait", 0ms, 5000ms, {0ms, 0ms, 0ms}},
        {"a first wait above the cap", 10ms, 4ms, {10ms, 4ms, 4ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRetryPolicy policy(c.first, c.max);
        policy.restart();
        std::vector<std::chrono::milliseconds> waits;
        for (std::size_t i = 0; i < c.waits.size(); ++i)
            waits.push_back(policy.nextBackOff());
        EXPECT_EQ(c.waits, waits);
    }
}

TEST(RetryPolicy, ARestartCountsAndWaitsFromTheStart)
{
    CRetryPolicy policy(1ms, 100ms);
    policy.setMaxRetries(3);
    policy.restart();
    EXPECT_TRUE(policy.countFailure());
    EXPECT_TRUE(policy.countFailure());
    policy.nextBackOff();
    policy.nextBackOff();
    policy.restart();
    EXPECT_EQ(0, policy.failedAttempts());
    EXPECT_EQ(1ms, policy.nextBackOff());
    EXPECT_EQ(3, attemptsAllowed(policy));
}

// Only an object of another size than listed is never tried again: it is the same at every try.
TEST(RetryPolicy, EveryFailureButASizeMismatchIsRetried)
{
    for (dt_error result : {dt_general_error, dt_local_file_error, dt_unexpected_http_response, dt_network_error,
                            dt_timeout, dt_connection_closed, dt_not_connected})
        EXPECT_TRUE(CRetryPolicy::isRetried(result)) << dtErrorText(result);
    EXPECT_FALSE(CRetryPolicy::isRetried(dt_size_mismatch));
}

// Within one attempt a few redirects and fresh URLs are followed, each counted apart; the next
// attempt may follow as many again.
TEST(RetryPolicy, AnAttemptFollowsAFewRedirectsAndFreshUrls)
{
    CRetryPolicy policy(1ms, 1ms);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        policy.startAttempt();
        int redirects = 0;
        while (policy.takeRedirect())
            ++redirects;
        EXPECT_EQ(CRetryPolicy::kMaxRedirectsPerAttempt, redirects);
        int refreshes = 0;
        // mayRefresh only asks whether a refresh is left, while takeRefresh spends one and fails
        // once both are used. The second pass of the outer loop shows that startAttempt restores
        // the full count of each.
        while (policy.mayRefresh()) {
            EXPECT_TRUE(policy.takeRefresh());
            ++refreshes;
        }
        EXPECT_FALSE(policy.takeRefresh());
        EXPECT_EQ(CRetryPolicy::kMaxRefreshesPerAttempt, refreshes);
    }
    EXPECT_EQ(5, CRetryPolicy::kMaxRedirectsPerAttempt);
    EXPECT_EQ(2, CRetryPolicy::kMaxRefreshesPerAttempt);
}
