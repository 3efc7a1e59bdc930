/*
 * Holds the REST calls an upload file makes outside its lock: a one-retry wrapper, the probe of
 * the file's upload details, and the abort of a multipart upload. Each call copies the file's ids
 * from UploadCallContext into the request through the FileCallParams base.
 */
#include "upload/UploadServiceCalls.h"

#include "core/log/FvTransfersLogger.h"
#include "core/rest/RestApiFileDetailsFetch.h"
#include "core/rest/RestApiMultiPartUploadAbort.h"
#include "core/rest/RestTypes.h"

namespace fv_transfers {

dt_error withOneRetry(const std::function<dt_error()>& call, dt_error noRetryCode)
{
    const dt_error first = call();
    // A stop ends the call; it is not a failure worth another try.
    if (first == dt_success || first == noRetryCode || first == dt_interrupted)
        return first;
    // The second result is returned as it is, with no further try.
    return call();
}

dt_error probeFileStatus(const UploadCallContext& context, bool& refused)
{
    UploadDetailsRequestParams params;
    static_cast<FileCallParams&>(params) = context.ids;
    params.fileSize = context.fileSize;
    FileUploadDetails details;
    CRestApiFileDetailsFetch call;
    call.setTimeouts(kUploadDetailsTimeouts);
    // Read once, without another try: a kept connection closed under it must not decide.
    call.setTakesKeptConnection(false);
    const dt_error result = executeRestCall(call, params, details);
    refused = details.fileStatusException;
    return result;
}

void abortMultipart(const UploadCallContext& context, const std::string& uploadId)
{
    // Without an upload id there is no multipart upload to abort, so no call is made.
    if (uploadId.empty())
        return;
    MultiPartRequestParams params;
    static_cast<FileCallParams&>(params) = context.ids;
    params.uploadId = uploadId;
    const dt_error result = sendWithOneRetry<CRestApiMultiPartUploadAbort>(params);
    // The result is only logged, so a failed abort never reaches the caller.
    FV_LOG_INFO("Aborted multipart upload " << uploadId << " of a file with uid " << context.ids.fileId
                                            << ". Result: " << result << " (" << dtErrorText(result) << ")");
}

} // namespace fv_transfers
