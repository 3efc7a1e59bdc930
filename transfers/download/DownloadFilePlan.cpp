/*
 * Holds a download file's ranges, replacing either plan whole: the stored plan restored until
 * checked, and the plan its channels are built from.
 */
#include "download/DownloadFilePlan.h"

#include <algorithm>
#include <utility>

namespace fv_transfers {

bool CDownloadFilePlan::Restored::allDone() const
{
    // An empty done list counts as all done.
    return std::all_of(done.begin(), done.end(), [](bool d) { return d; });
}

void CDownloadFilePlan::keepRestored(Restored plan)
{
    m_restored = std::move(plan);
}

void CDownloadFilePlan::build(const std::vector<PlannedRange>& ranges)
{
    m_ranges = ranges;
}

} // namespace fv_transfers
