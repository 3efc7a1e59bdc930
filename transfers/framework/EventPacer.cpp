/*
 * Lets an event pass when none has passed yet, or when the interval has elapsed since the last one
 * passed, as measured by the injected clock.
 */
#include "framework/EventPacer.h"

#include <utility>

namespace fv_transfers {

CEventPacer::CEventPacer(std::chrono::milliseconds interval, ClockFunction now)
    : m_interval(interval), m_now(std::move(now))
{
}

bool CEventPacer::due()
{
    const Clock::time_point now = m_now();
    if (m_lastSet && now - m_last < m_interval)
        return false;
    m_last = now;
    m_lastSet = true;
    return true;
}

} // namespace fv_transfers
