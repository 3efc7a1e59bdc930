/*
 * Keeps the page's reports in arrival order behind one mutex. add hands each report to the
 * listener and appends it under the lock, then wakes waiters after releasing it. all and of return
 * copies taken under the lock. waitFor sleeps on the condition variable and, on each wake-up,
 * scans only the reports appended since its last look.
 */
#include "support/service/PageReports.h"

#include <algorithm>
#include <iterator>

namespace fv_test {

void PageReports::setListener(Listener listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = std::move(listener);
}

// The listener runs before the push_back and under the same lock, so listeners see reports in
// exactly the order readers later find them.
void PageReports::add(Json::Value report)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_listener)
            m_listener(report);
        m_reports.push_back(std::move(report));
    }
    // Notifying after the lock is released lets woken waiters take the mutex at once instead of
    // blocking on it again.
    m_changed.notify_all();
}

std::vector<Json::Value> PageReports::all() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
}

std::vector<Json::Value> PageReports::of(const std::string& call) const
{
    std::vector<Json::Value> found;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::copy_if(m_reports.begin(), m_reports.end(), std::back_inserter(found),
                 [&](const Json::Value& report) { return report["call"].asString() == call; });
    return found;
}

std::optional<Json::Value> PageReports::waitFor(const Predicate& predicate, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::optional<Json::Value> found;
    // Reports only ever get appended, so each wake-up needs to look at the new ones alone.
    size_t checked = 0;
    // wait_for checks the predicate once before sleeping, so a report already present is returned
    // without waiting; at the deadline `found` holds whatever was seen, or nothing.
    m_changed.wait_for(lock, timeout, [&] {
        const auto it = std::find_if(m_reports.begin() + static_cast<std::ptrdiff_t>(checked), m_reports.end(),
                                     std::cref(predicate));
        checked = m_reports.size();
        if (it != m_reports.end())
            found = *it;
        return found.has_value();
    });
    return found;
}

} // namespace fv_test
