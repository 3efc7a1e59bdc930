/*
 * Maps each file error code to a fixed phrase for log lines and error texts; the switch is the
 * only table, so a new code also needs a case here.
 */
#include "records/FileErrorCode.h"

namespace fv_transfers {

const char* fileErrorCodeText(FileErrorCode code)
{
    switch (code) {
    case fileErrorUnspecified: return "unspecified";
    case fileErrorLocalFile: return "local file error";
    case fileErrorChanged: return "local file changed";
    case fileErrorConnect: return "connection failed or unexpected response";
    case fileErrorTransfer: return "transfer failed";
    case fileErrorRefused: return "refused by the service";
    case fileErrorPrepare: return "request could not be prepared";
    case fileErrorSizeMismatch: return "the object is not the size listed for it";
    case fileErrorManifestRefused: return "the file's multipart manifest was refused";
    case fileErrorQueueingLost: return "files queued before the last run ended were not stored";
    // Any value without a case, such as a number cast from elsewhere, gets this text rather than
    // null.
    default: return "unknown file error";
    }
}

} // namespace fv_transfers
