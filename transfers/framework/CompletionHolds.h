#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace fv_transfers {

// What keeps a group from completing besides its entries: calls accepted for it and not yet
// carried out, files of queueings not yet added, a completion already reported, and files of a
// queueing the last run never stored.
//
// The pending calls are raised and the coming files changed on any thread without the group's
// lock (the engine thread may hold it while it stores a batch, and a caller never waits for
// that); everything else, and lowering the pending calls, runs under the group's lock.
class CCompletionHolds {
public:
    void beginCommand() { m_pendingCommands.fetch_add(1); }
    // Never below 0: only lowered under the group's lock, so nothing changes it between the look
    // and the change.
    void endCommand();
    // Files of queueings not yet added (negative: added now).
    void addComingFiles(std::int64_t files) { m_comingFiles += files; }

    // The group reported COMPLETED (or was restored with nothing to do); a file that comes again
    // reopens it, and it reports COMPLETED again at its new end.
    bool completionReported() const { return m_completionReported; }
    void setCompletionReported(bool reported) { m_completionReported = reported; }

    // Files of a queueing the last run never stored: the group errs instead of completing.
    std::uint64_t lostQueueing() const { return m_lostQueueing; }
    void setLostQueueing(std::uint64_t files) { m_lostQueueing = files; }

    // Whether a call is pending or files are still coming.
    bool waitsForCalls() const { return m_pendingCommands != 0 || m_comingFiles > 0; }

private:
    std::atomic<std::size_t> m_pendingCommands{0};
    std::atomic<std::int64_t> m_comingFiles{0};
    bool m_completionReported = false;
    std::uint64_t m_lostQueueing = 0;
};

} // namespace fv_transfers
