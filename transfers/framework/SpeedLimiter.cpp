/*
 * Refills a byte bucket from the clock time elapsed at each allowance call, and says how long to
 * wait when the bucket is empty.
 */
#include "framework/SpeedLimiter.h"

#include <algorithm>

namespace fv_transfers {

CSpeedLimiter::CSpeedLimiter(Clock clock) : m_clock(std::move(clock)) {}

void CSpeedLimiter::restart()
{
    m_tokens = 0;
    m_filledAt = m_clock();
}

std::uint64_t CSpeedLimiter::allowance(std::uint64_t wanted, std::chrono::steady_clock::duration& wait)
{
    const unsigned limit = m_limit.load();
    if (limit == 0)
        return wanted;
    // Holds an eighth of a second's worth, at least one byte; for example, 800000 B/s caps bursts
    // at 100000 bytes.
    const double capacity = std::max(static_cast<double>(limit) / 8.0, 1.0);
    const auto now = m_clock();
    const double elapsed = std::chrono::duration<double>(now - m_filledAt).count();
    m_filledAt = now;
    // A clock that goes backwards adds nothing.
    m_tokens = std::min(capacity, m_tokens + std::max(elapsed, 0.0) * limit);
    if (m_tokens >= 1.0)
        return std::min<std::uint64_t>(wanted, static_cast<std::uint64_t>(m_tokens));
    // For example, with -0.5 tokens at 1000 B/s, 1.5 ms are missing; 1 ms is added to round up,
    // and the total is capped at 250 ms.
    const auto missing = std::chrono::duration<double>((1.0 - m_tokens) / limit);
    wait = std::min<std::chrono::steady_clock::duration>(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(missing) + std::chrono::milliseconds(1),
        kLongestWait);
    return 0;
}

} // namespace fv_transfers
