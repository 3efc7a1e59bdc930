#include "core/base/ErrnoText.h"

#include <Poco/Error.h>

namespace fv_transfers {

std::string errnoText(int error)
{
    // Poco asks strerror_r: threads that log failures at once get each their own text.
    return "errno " + std::to_string(error) + ": " + Poco::Error::getMessage(error);
}

} // namespace fv_transfers
