#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace fv_transfers {

// The engine's limits: changed on any thread, read by the engine thread as it starts channels.
class CEngineLimits {
public:
    // `maxConcurrentTransfers` clamped to at least 1; `throttleBytesPerSecond` 0: unlimited.
    CEngineLimits(std::uint32_t maxConcurrentTransfers, std::uint32_t maxTransferRetries,
                  std::uint64_t throttleBytesPerSecond);

    std::uint32_t maxConcurrentTransfers() const { return m_maxConcurrentTransfers.load(); }
    void setMaxConcurrentTransfers(std::uint32_t value); // clamped to at least 1
    // As a channel takes it: never past what an int holds.
    int maxTransferRetries() const;
    void setMaxTransferRetries(std::uint32_t value) { m_maxTransferRetries = value; }
    void setThrottleBytesPerSecond(std::uint64_t value) { m_throttleBytesPerSecond = value; }
    // One channel's share of the engine-wide budget when `channels` move bytes: 0 (unlimited) when
    // there is no budget, else never 0 and never past what a channel's 32-bit limit holds.
    unsigned throttleShare(std::size_t channels) const;

private:
    std::atomic<std::uint32_t> m_maxConcurrentTransfers;
    std::atomic<std::uint32_t> m_maxTransferRetries;
    std::atomic<std::uint64_t> m_throttleBytesPerSecond;
};

} // namespace fv_transfers
