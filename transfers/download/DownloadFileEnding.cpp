/*
 * Counts a download file's ranges toward its end: subscribe seeds the counts, each completed range
 * adds one, and a channel's stop request finishes everything.
 */
#include "download/DownloadFileEnding.h"

namespace fv_transfers {

void CDownloadFileEnding::subscribe(std::uint32_t total, std::uint32_t done)
{
    m_subscribed = true;
    m_rangesTotal = total;
    m_rangesDone = done;
}

bool CDownloadFileEnding::rangeCompleted()
{
    ++m_rangesDone;
    return m_rangesDone >= m_rangesTotal;
}

void CDownloadFileEnding::stopRequested()
{
    m_cancelledByChannel = true;
    m_finished = true;
}

} // namespace fv_transfers
