/*
 * Answers whether one queued preparation is still in flight, and records how it ended.
 */
#include "download/DownloadPreparationFlight.h"

#include "framework/TaskCompletion.h"

namespace fv_transfers {

bool CDownloadPreparationFlight::running() const
{
    return m_preparing && m_flight && !m_flight->isFinished();
}

bool CDownloadPreparationFlight::ended(dt_error result)
{
    m_error = result;
    m_preparing = false;
    // The flag is cleared as it is read, so a second end without a new engineWaits reports false.
    const bool waits = m_engineWaits;
    m_engineWaits = false;
    return waits;
}

} // namespace fv_transfers
