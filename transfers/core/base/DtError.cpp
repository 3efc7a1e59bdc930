/*
 * Maps each library result code to a fixed text for log lines and error messages; every text is a
 * string literal, so the returned pointer stays valid for the life of the process and is never
 * freed by the caller.
 */
#include "core/base/DtError.h"

namespace fv_transfers {

const char* dtErrorText(dt_error code)
{
    switch (code) {
    case dt_success: return "success";
    case dt_invalid_argument: return "invalid argument";
    case dt_general_error: return "general error";
    case dt_not_connected: return "not connected";
    case dt_busy: return "busy";
    case dt_interrupted: return "interrupted";
    case dt_paused: return "paused";
    case dt_cancelled: return "cancelled";
    case dt_local_file_error: return "local file error";
    case dt_file_changed: return "local file changed";
    case dt_file_status_exception: return "file refused by the service";
    case dt_rest_client_error: return "REST client error";
    case dt_unexpected_http_response: return "unexpected HTTP response";
    case dt_network_error: return "network error";
    case dt_timeout: return "timeout";
    case dt_connection_closed: return "connection closed";
    case dt_invalid_chunked_body: return "invalid chunked body";
    case dt_size_mismatch: return "the object is not the size listed for it";
    case dt_app_folder_in_use: return "application files folder in use by another process";
    case dt_manifest_refused: return "the file's multipart manifest was refused";
    case dt_queueing_lost: return "files queued before the last run ended were not stored";
    // A value with no case above, such as 3 or 17, which the enum skips, or any other number cast
    // to dt_error, gets this text.
    default: return "unknown error";
    }
}

} // namespace fv_transfers
