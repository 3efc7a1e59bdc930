/*
 * Lowers the pending-call count, guarded so it never goes below zero.
 */
#include "framework/CompletionHolds.h"

namespace fv_transfers {

void CCompletionHolds::endCommand()
{
    if (m_pendingCommands.load() > 0)
        m_pendingCommands.fetch_sub(1);
}

} // namespace fv_transfers
