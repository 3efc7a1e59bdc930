#include "core/log/LogFormatter.h"

#include <Poco/PatternFormatter.h>

namespace fv_transfers {

Poco::AutoPtr<Poco::FormattingChannel> createLogFormatter(Poco::Channel::Ptr target)
{
    auto formatter = Poco::makeAuto<Poco::PatternFormatter>("[%n-%e-%y %H:%M:%S:%i] [%I %T] [%p] %t");
    formatter->setProperty("times", "local");
    return Poco::makeAuto<Poco::FormattingChannel>(formatter, target);
}

} // namespace fv_transfers
