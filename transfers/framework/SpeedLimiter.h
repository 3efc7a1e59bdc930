#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace fv_transfers {

// A token bucket over bytes: at most the limit per second, in bursts of at most an eighth of a
// second's worth, so that short bursts stay close to the limit. The limit may be changed from
// any thread; the bucket is the mover's own.
class CSpeedLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // A wait for the bucket re-reads the limit and the clock at least this often.
    static constexpr std::chrono::milliseconds kLongestWait{250};

    explicit CSpeedLimiter(Clock clock);

    // Bytes per second; 0 = no limit.
    void setLimit(unsigned bytesPerSecond) { m_limit = bytesPerSecond; }
    unsigned limit() const { return m_limit.load(); }
    // An empty bucket, filling from now.
    void restart();
    // How many of `wanted` (> 0) bytes may move now. 0 when none may: `wait` then says how long
    // until one may, at most kLongestWait. Without a limit the clock is not read.
    std::uint64_t allowance(std::uint64_t wanted, std::chrono::steady_clock::duration& wait);
    // Takes the bytes that moved out of the bucket; more than it held leaves a debt.
    void consume(std::uint64_t bytes) { m_tokens -= static_cast<double>(bytes); }

private:
    Clock m_clock;
    std::atomic<unsigned> m_limit{0};
    double m_tokens = 0;
    std::chrono::steady_clock::time_point m_filledAt;
};

} // namespace fv_transfers
