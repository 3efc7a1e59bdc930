/*
 * Pins at compile time the field widths of the configuration record and sets the defaults that are
 * part of its interface.
 */
#include "records/TransferConfiguration.h"

#include "core/base/ServiceDefaults.h"

#include <type_traits>

namespace fv_transfers {

// The main program compiles against this record; its widths must not drift.
static_assert(std::is_same_v<decltype(TransferConfiguration::maxConcurrentTransfers), std::uint32_t>);
static_assert(std::is_same_v<decltype(TransferConfiguration::minMultipartSize), std::uint64_t>);
static_assert(std::is_same_v<decltype(TransferConfiguration::throttleBytesPerSecond), std::uint64_t>);
static_assert(std::is_same_v<decltype(TransferConfiguration::receiveTimeoutMs), std::uint32_t>);

// The initializers follow the declaration order; a throttle of 0 means unlimited, reserved starts
// at 0, and the endpoint and the three timeouts come from the service defaults rather than from
// literals here.
TransferConfiguration::TransferConfiguration()
    : maxConcurrentTransfers(2), minMultipartSize(52428800), maxTransferRetries(3), verify(false), preventSleep(true),
      throttleBytesPerSecond(0), reserved(0), restEndpoint(kDefaultRestEndpointUrl),
      connectionTimeoutMs(kDefaultConnectTimeoutMs), sendTimeoutMs(kDefaultSendTimeoutMs),
      receiveTimeoutMs(kDefaultReceiveTimeoutMs)
{
}

} // namespace fv_transfers
