#pragma once

#include <string>

namespace fv_transfers {

// "errno 28: No space left on device", for a log line: the number for whoever searches for it,
// the text for whoever reads it.
std::string errnoText(int error);

} // namespace fv_transfers
