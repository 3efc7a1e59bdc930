/*
 * Keeps the engine's limits in atomics, so any thread may change them and the engine thread reads
 * them without a lock; each value is clamped on the way in or out.
 */
#include "framework/EngineLimits.h"

#include <algorithm>
#include <limits>

namespace fv_transfers {

CEngineLimits::CEngineLimits(std::uint32_t maxConcurrentTransfers, std::uint32_t maxTransferRetries,
                             std::uint64_t throttleBytesPerSecond)
    : m_maxConcurrentTransfers(std::max<std::uint32_t>(1, maxConcurrentTransfers)),
      m_maxTransferRetries(maxTransferRetries), m_throttleBytesPerSecond(throttleBytesPerSecond)
{
}

void CEngineLimits::setMaxConcurrentTransfers(std::uint32_t value)
{
    m_maxConcurrentTransfers = std::max<std::uint32_t>(1, value);
}

int CEngineLimits::maxTransferRetries() const
{
    return static_cast<int>(std::min<std::uint32_t>(m_maxTransferRetries.load(), std::numeric_limits<int>::max()));
}

unsigned CEngineLimits::throttleShare(std::size_t channels) const
{
    const std::uint64_t budget = m_throttleBytesPerSecond.load();
    if (budget == 0 || channels == 0)
        return 0;
    const std::uint64_t share = budget / channels;
    // Example: a budget of 1000 over 3 channels gives 333 each. 2 over 5 gives 0 by division,
    // which is raised to 1 so it never reads as unlimited.
    return static_cast<unsigned>(std::clamp<std::uint64_t>(share, 1, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace fv_transfers
