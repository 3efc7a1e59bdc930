/*
 * Sets the default progress interval to 300000 ms and converts any interval in milliseconds to
 * whole seconds.
 */
#include "records/UploadConfiguration.h"

namespace fv_transfers {

UploadConfiguration::UploadConfiguration() : serverTransferProgressInterval(300000) {}

std::uint32_t UploadConfiguration::progressIntervalSeconds(std::uint32_t intervalMs)
{
    const std::uint32_t seconds = intervalMs / 1000;
    // Integer division truncates, so 1999 ms gives 1 and 999 ms gives 300.
    return seconds == 0 ? 300 : seconds;
}

} // namespace fv_transfers
