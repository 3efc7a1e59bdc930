#pragma once

#include "core/base/FvTransfersExport.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/FormattingChannel.h>

namespace fv_transfers {

// The line format of the library's log and the main program's (CLogLineFormatter), writing into
// `target`.
FV_TRANSFERS_API Poco::AutoPtr<Poco::FormattingChannel> createLogFormatter(Poco::Channel::Ptr target);

} // namespace fv_transfers
