/*
 * Each watch raises the generation number, and its scheduled task calls `expired` only if no later
 * watch has raised the number again.
 */
#include "browser/CloseWatchdog.h"

#include <utility>

namespace ferrovan {

CloseWatchdog::CloseWatchdog(Schedule schedule, unsigned delayMs) : m_schedule(std::move(schedule)), m_delayMs(delayMs)
{
}

void CloseWatchdog::watch(std::function<void()> expired)
{
    const std::uint64_t generation = ++m_generation;
    m_schedule(
        [this, generation, expired = std::move(expired)] {
            if (generation == m_generation)
                expired();
        },
        m_delayMs);
}

} // namespace ferrovan
