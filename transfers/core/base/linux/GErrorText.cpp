/*
 * Turns a GError into its message text and frees the error in the same step.
 */
#include "core/base/linux/GErrorText.h"

namespace fv_transfers {

std::string takeGError(GError* error)
{
    if (!error)
        return "unknown error";
    std::string message = error->message ? error->message : "unknown error";
    g_error_free(error);
    return message;
}

} // namespace fv_transfers
