/*
 * Named factories for the two states that a dt_error code cannot express.
 */
#include "framework/PreparationResult.h"

namespace fv_transfers {

PreparationResult PreparationResult::notReady() noexcept
{
    return PreparationResult(State::notReady);
}

PreparationResult PreparationResult::upToDate() noexcept
{
    return PreparationResult(State::upToDate);
}

} // namespace fv_transfers
