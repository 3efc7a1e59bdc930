#pragma once

#include "download/DownloadPlan.h"

#include <cstdint>
#include <vector>

namespace fv_transfers {

// A download file's division into ranges: the plan its channels were built for, a stored plan as
// restored (before the temporary file is checked against it), and whether the file's rows may
// hold a plan. The download file calls it under its lock only.
class CDownloadFilePlan {
public:
    // A stored plan as restored, before the temporary file is checked against it.
    struct Restored {
        std::vector<PlannedRange> ranges;
        std::vector<std::uint64_t> checkpoints;
        std::vector<bool> done;

        bool allDone() const;
    };

    // For the task that checks the stored ranges.
    void keepRestored(Restored plan);
    const Restored& restored() const { return m_restored; }

    // The ranges the channels are built for.
    void build(const std::vector<PlannedRange>& ranges);
    const std::vector<PlannedRange>& ranges() const { return m_ranges; }

    // Restored, or a plan was stored: discarding the plan removes the channel rows.
    void mayBeStored() { m_mayBeStored = true; }
    bool mayHaveStored() const { return m_mayBeStored; }

private:
    Restored m_restored;
    std::vector<PlannedRange> m_ranges;
    bool m_mayBeStored = false;
};

} // namespace fv_transfers
