#pragma once

#include <cstdint>
#include <functional>

namespace ferrovan {

// Watches a close that the browser should report: when no report has ended it in time, the
// watcher's own close steps run. A new close replaces the watch of an earlier one, so only the
// latest acts. UI thread only.
class CloseWatchdog {
public:
    // Runs `task` once, `delayMs` later, on the UI thread; nothing once the owner is gone.
    using Schedule = std::function<void(std::function<void()> task, std::int64_t delayMs)>;

    CloseWatchdog(Schedule schedule, unsigned delayMs);

    // `expired` runs after the delay unless another watch began meanwhile.
    void watch(std::function<void()> expired);

private:
    Schedule m_schedule;
    unsigned m_delayMs;
    std::uint64_t m_generation = 0;
};

} // namespace ferrovan
