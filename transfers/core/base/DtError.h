#pragma once

namespace fv_transfers {

// Result code of the library. The numbers cross into the main program, so they never change.
enum dt_error : int {
    dt_success = 0,
    dt_invalid_argument = 1,
    dt_general_error = 2,
    dt_not_connected = 4,
    dt_busy = 5,
    dt_interrupted = 6,
    dt_paused = 7,
    dt_cancelled = 8,
    dt_local_file_error = 9,
    dt_file_changed = 10,
    dt_file_status_exception = 11,
    dt_rest_client_error = 12,
    dt_unexpected_http_response = 13,
    dt_network_error = 14,
    dt_timeout = 15,
    dt_connection_closed = 16,
    dt_invalid_chunked_body = 18,
    dt_size_mismatch = 19,
    // Another process holds the application files folder: two libraries over one database
    // would each run the same transfers.
    dt_app_folder_in_use = 20,
    // The service gave a manifest for the file that cannot be used: its parts are what its bytes
    // are checked against, so the file is not downloaded without it.
    dt_manifest_refused = 21,
    // Files the caller was told were queued were not all stored before the process ended: the
    // group cannot tell which, and must not read as done.
    dt_queueing_lost = 22,
};

// One meaning per code, for log lines and error texts.
const char* dtErrorText(dt_error code);

} // namespace fv_transfers
