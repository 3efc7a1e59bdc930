#pragma once

#include <glib.h>

#include <string>

namespace fv_transfers {

// The message of the error, which is freed; "unknown error" for null.
std::string takeGError(GError* error);

} // namespace fv_transfers
