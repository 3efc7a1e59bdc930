#pragma once

#include "core/base/DtError.h"

#include <chrono>

namespace fv_transfers {

// How often a channel tries its range in one run and how long it waits between tries: at least
// one attempt, at most the configured number, the wait doubling after each failed one up to a cap.
// Within an attempt, redirects and fresh URLs are followed a few times each.
class CRetryPolicy {
public:
    static constexpr int kMaxRedirectsPerAttempt = 5;
    static constexpr int kMaxRefreshesPerAttempt = 2;

    CRetryPolicy(std::chrono::milliseconds firstBackOff, std::chrono::milliseconds maxBackOff);

    void setMaxRetries(int maxRetries) { m_maxRetries = maxRetries; }
    int maxRetries() const { return m_maxRetries; }
    // A new run: no attempt failed yet, and the next wait is the first.
    void restart();
    // Whether an attempt that failed with `result` is worth another: an object of another size
    // than listed is the same at every try.
    static bool isRetried(dt_error result) { return result != dt_size_mismatch; }
    // Counts a failed attempt; false when it was the last one allowed.
    bool countFailure();
    int failedAttempts() const { return m_failed; }
    // The wait before the next attempt; the one after it is twice as long, up to the cap.
    std::chrono::milliseconds nextBackOff();

    // An attempt's first request: no redirect or fresh URL followed yet.
    void startAttempt();
    // Counts a redirect or a fresh URL to follow; false when the attempt has followed its last.
    bool takeRedirect();
    bool takeRefresh();
    bool mayRefresh() const { return m_refreshes < kMaxRefreshesPerAttempt; }

private:
    const std::chrono::milliseconds m_firstBackOff;
    const std::chrono::milliseconds m_maxBackOff;
    int m_maxRetries = 0;
    int m_failed = 0;
    std::chrono::milliseconds m_backOff;
    int m_redirects = 0;
    int m_refreshes = 0;
};

} // namespace fv_transfers
