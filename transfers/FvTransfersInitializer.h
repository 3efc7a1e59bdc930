#pragma once

#include "core/base/DtError.h"
#include "core/base/FvTransfersExport.h"
#include "records/DatabaseAccess.h"

namespace fv_transfers {

// Starts and stops the library's process-wide pieces. The main program fills the
// configuration first, calls initialize once at start-up and unitialize after its message loop.
class FV_TRANSFERS_API CFvTransfersInitializer {
public:
    // Brings up the log, OpenSSL, libcurl and the service thread (power and network events). The
    // transfer database is opened by the first transfer manager that needs it, so helper
    // processes that never transfer do not touch it. True when the library is ready; a missing
    // system bus only costs the power events. A call while the library runs changes nothing.
    // The application files folder is locked until unitialize: a second process on it fails.
    static bool initialize();
    // As initialize, with the reason of a failure: dt_app_folder_in_use while another process
    // runs the library on the same application files folder, or when no lock of the folder can
    // be had to keep one out; dt_general_error for any other.
    static dt_error initializeWithResult();
    // Opens the transfer database now, when no transfer manager has yet, and tells what this
    // process may do with it: a program learns at its start whether what it transfers is kept.
    // `none` without a running library or when the file could not be opened (the log says why).
    static DatabaseAccess openDatabase();
    // Ends, in reverse order, what initialize started: the sleep notifier, the database, the
    // service thread, libcurl (once the last connection lets go), OpenSSL and the log. A later
    // initialize starts them afresh; without a running library this does nothing.
    static void unitialize();
};

} // namespace fv_transfers
