/*
 * Counts failed attempts with a doubling back-off, and counts redirects and refreshes within each
 * attempt.
 */
#include "framework/RetryPolicy.h"

#include <algorithm>

namespace fv_transfers {

CRetryPolicy::CRetryPolicy(std::chrono::milliseconds firstBackOff, std::chrono::milliseconds maxBackOff)
    : m_firstBackOff(firstBackOff), m_maxBackOff(maxBackOff), m_backOff(firstBackOff)
{
}

void CRetryPolicy::restart()
{
    m_failed = 0;
    m_backOff = m_firstBackOff;
}

bool CRetryPolicy::countFailure()
{
    ++m_failed;
    // A zero or negative limit still allows one attempt; with a limit of 3, failures one and two
    // return true and the third returns false.
    return m_failed < std::max(1, m_maxRetries);
}

std::chrono::milliseconds CRetryPolicy::nextBackOff()
{
    const std::chrono::milliseconds wait = m_backOff;
    // For example, a first back-off of 500 ms with a 4 s cap gives waits of 500, 1000, 2000, 4000
    // and 4000 ms.
    m_backOff = std::min(m_backOff * 2, m_maxBackOff);
    return wait;
}

void CRetryPolicy::startAttempt()
{
    m_redirects = 0;
    m_refreshes = 0;
}

bool CRetryPolicy::takeRedirect()
{
    if (m_redirects >= kMaxRedirectsPerAttempt)
        return false;
    ++m_redirects;
    return true;
}

bool CRetryPolicy::takeRefresh()
{
    if (!mayRefresh())
        return false;
    ++m_refreshes;
    return true;
}

} // namespace fv_transfers
