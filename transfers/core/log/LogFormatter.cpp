/*
 * Wraps `target` in a channel that formats every message with a CLogLineFormatter of its own
 * before passing it on.
 */
#include "core/log/LogFormatter.h"

#include "core/log/LogLineFormatter.h"

namespace fv_transfers {

Poco::AutoPtr<Poco::FormattingChannel> createLogFormatter(Poco::Channel::Ptr target)
{
    return Poco::makeAuto<Poco::FormattingChannel>(Poco::makeAuto<CLogLineFormatter>(), target);
}

} // namespace fv_transfers
