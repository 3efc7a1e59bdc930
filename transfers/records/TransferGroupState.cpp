/*
 * Checks at compile time the widths and the leading layout of the group snapshot, and sets its
 * defaults.
 */
#include "records/TransferGroupState.h"

#include <cstddef>
#include <type_traits>

namespace fv_transfers {

// The main program compiles against this record; its widths must not drift.
static_assert(std::is_same_v<decltype(TransferGroupState::percentTransferred), float> && sizeof(float) == 4);
static_assert(std::is_same_v<decltype(TransferGroupState::estimatedEta), std::uint64_t>);
static_assert(std::is_same_v<decltype(TransferGroupState::creationTimeMs), std::int64_t>);
// errorCode at offset 4 with state at 0 means state takes exactly 4 bytes, with no padding before
// errorCode.
static_assert(offsetof(TransferGroupState, state) == 0 && offsetof(TransferGroupState, errorCode) == 4,
              "GroupState starts with state, errorCode");

// A fresh state is empty, neither paused nor cancelled, with every counter, percentage and time at
// zero.
TransferGroupState::TransferGroupState()
    : state(0), errorCode(0), id(0), bytesTransferred(0), bytesTotal(0), bytesTransferredPerSecond(0),
      percentTransferred(0), estimatedEta(0), creationTimeMs(0), empty(true), paused(false), cancelled(false),
      retryCounter(0), filesCompleted(0)
{
}

} // namespace fv_transfers
