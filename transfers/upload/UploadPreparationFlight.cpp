/*
 * Keeps how the queued preparation of an upload file ended, for the engine to take once.
 */
#include "upload/UploadPreparationFlight.h"

#include "framework/TaskCompletion.h"

namespace fv_transfers {

void CUploadPreparationFlight::ended(dt_error result)
{
    m_ended = true;
    m_result = result;
}

bool CUploadPreparationFlight::running() const
{
    return m_flight && !m_ended && !m_flight->isFinished();
}

std::optional<dt_error> CUploadPreparationFlight::takeResult()
{
    if (!m_flight)
        return std::nullopt;
    // The result from ended comes first, else the task's own, else dt_interrupted when it never
    // ran.
    const dt_error result = m_ended ? m_result : m_flight->ran() ? m_flight->result() : dt_interrupted;
    m_flight.reset();
    m_ended = false;
    return result;
}

} // namespace fv_transfers
