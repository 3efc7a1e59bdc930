#pragma once

#include <chrono>
#include <functional>

namespace fv_transfers {

// Lets events through at least an interval apart, as told by its clock; after reset() the next
// passes at once. Not locked: its owner's lock guards it.
class CEventPacer {
public:
    using Clock = std::chrono::steady_clock;
    using ClockFunction = std::function<Clock::time_point()>;

    CEventPacer(std::chrono::milliseconds interval, ClockFunction now);

    // Whether an event may go now; if so, it counts as the last one.
    bool due();
    void reset() { m_lastSet = false; }

private:
    const std::chrono::milliseconds m_interval;
    const ClockFunction m_now;
    Clock::time_point m_last{};
    bool m_lastSet = false;
};

} // namespace fv_transfers
