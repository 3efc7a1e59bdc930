#pragma once

#include "core/base/FvTransfersExport.h"

#include <cstdint>

namespace fv_transfers {

// Why a file ended ERRORED: the error code of its FileState, of its group's GroupState, and of a
// channel's errored end (which the file takes as its own). Not dt_error codes. The numbers reach
// the main program, so they never change and a new cause takes a new number.
enum FileErrorCode : std::int32_t {
    // No cause named: no file object, an exception ended the run, the file could not be made,
    // or every file of the group ended ERRORED; also the code of a state that is not ERRORED.
    fileErrorUnspecified = 0,
    // The local file could not be opened, read, written, sought or renamed.
    fileErrorLocalFile = 1,
    // The local file changed since it was queued.
    fileErrorChanged = 2,
    // Every attempt failed to connect, or the service answered something unexpected.
    fileErrorConnect = 3,
    // Every attempt failed while moving data, or a range did not match its digest.
    fileErrorTransfer = 4,
    // The service refused the file or its completion.
    fileErrorRefused = 5,
    // A request could not be prepared (no URL could be obtained for it).
    fileErrorPrepare = 6,
    // The object is not the size listed for it (dt_size_mismatch): not retried.
    fileErrorSizeMismatch = 7,
    // The file's manifest was refused (dt_manifest_refused): nothing was fetched.
    fileErrorManifestRefused = 8,
    // Files the caller was told were queued were not all stored before the process ended
    // (dt_queueing_lost); a group's code only.
    fileErrorQueueingLost = 9,
};

// One meaning per code, for log lines and error texts.
FV_TRANSFERS_API const char* fileErrorCodeText(FileErrorCode code);

} // namespace fv_transfers
