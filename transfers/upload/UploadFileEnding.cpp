/*
 * Sets the ending flags; run clears finished and completion state but never the discard or refusal
 * flags, which nothing here clears.
 */
#include "upload/UploadFileEnding.h"

namespace fv_transfers {

void CUploadFileEnding::run()
{
    m_finished = false;
    m_completing = false;
    m_completionStored = false;
}

void CUploadFileEnding::discard()
{
    m_finished = true;
    m_discarding = true;
}

bool CUploadFileEnding::refuse()
{
    const bool first = !m_refused;
    m_refused = true;
    discard();
    return first;
}

} // namespace fv_transfers
