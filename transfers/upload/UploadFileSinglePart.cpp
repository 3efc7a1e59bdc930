/*
 * Sends a file as one part. openUpload digests the whole file, asks the service for upload details
 * with the Base64 MD5, and stores the URL, headers, expiry and hex MD5 in the only part.
 * Completing needs no call, and abandoning reports the file cancelled to the service. After an
 * error, resetErroredFlag clears the channel's upload details and fetches new ones.
 */
#include "upload/UploadFileSinglePart.h"

#include "core/base/DtError.h"
#include "core/files/FileDigest.h"
#include "core/log/FvTransfersLogger.h"
#include "core/rest/RestApiFileDetailsFetch.h"
#include "core/rest/RestApiFileStatusUpdate.h"
#include "framework/RestCall.h"
#include "upload/UploadChannel.h"

#include <Poco/DigestEngine.h>

namespace fv_transfers {

CUploadFileSinglePart::CUploadFileSinglePart(std::uint64_t minMultipartSize, const UploadFileEnvironment& environment)
    : CUploadFileBase(false, minMultipartSize, environment)
{
}

void CUploadFileSinglePart::resetErroredFlag()
{
    CUploadFileBase::resetErroredFlag();
    // The URL that failed may be why it failed, in a shape the channel cannot tell from any other
    // failure; a completed file has no channel left to run.
    std::vector<std::shared_ptr<ITransferChannel>> list;
    getChannels(list);
    // With no channel left there are no details to replace.
    if (list.empty())
        return;
    // Only a CUploadChannel has details to clear; the refetch runs for any channel type.
    if (auto* channel = dynamic_cast<CUploadChannel*>(list.front().get()))
        channel->clearUploadDetails();
    refetchUploadDetails();
}

dt_error CUploadFileSinglePart::openUpload(const CallContext& context, OpenedUpload& upload, const CStopToken& stop)
{
    FV_LOG_INFO("Initiating single-part upload of a file with uid " << context.ids.fileId);
    Poco::DigestEngine::Digest digest;
    std::string base64;
    if (!calculateFileMd5Digest(digest, context.localPath) ||
        !base64Encode(std::vector<unsigned char>(digest.begin(), digest.end()), base64)) {
        FV_LOG_ERROR(logPrefix() << "Unable to digest the local file");
        return dt_local_file_error;
    }
    // Checked only after the digest, which takes no stop callback, so a stop still waits for the
    // whole file to be read.
    if (stop.stopRequested())
        return dt_interrupted;
    UploadDetailsRequestParams params;
    static_cast<FileCallParams&>(params) = context.ids;
    params.md5Digest = base64;
    params.fileSize = context.fileSize;
    FileUploadDetails details;
    // Retried once. A failure whose details set fileStatusException maps to
    // dt_file_status_exception; any other keeps its own code.
    const dt_error result = withOneRetry(
        [&] {
            CRestApiFileDetailsFetch call;
            call.setTimeouts(kUploadDetailsTimeouts);
            call.setInterrupted([&stop] { return stop.stopRequested(); });
            return executeRestCall(call, params, details);
        },
        dt_rest_client_error);
    if (result != dt_success) {
        FV_LOG_ERROR("Error calling REST API when fetching file details!");
        return details.fileStatusException ? dt_file_status_exception : result;
    }
    // at throws when the plan has no part.
    PartState& part = upload.parts.at(0);
    part.url = details.url;
    part.headers = details.headers;
    // The expiry is turned from milliseconds to seconds, e.g. 90000 becomes 90.
    part.urlExpires = static_cast<std::int64_t>(details.expires / 1000);
    // The hex form of the same digest is the ETag the channel checks.
    part.md5Hex = Poco::DigestEngine::digestToHex(digest);
    return dt_success;
}

dt_error CUploadFileSinglePart::completeUpload(const CallContext&, const std::string&, std::uint32_t)
{
    // The storage's ETag, checked by the channel, is the whole acknowledgement.
    return dt_success;
}

void CUploadFileSinglePart::abandonUpload(const CallContext& context, const std::string&)
{
    FileStatusRequestParams params;
    static_cast<FileCallParams&>(params) = context.ids;
    params.status = REST_FILE_CANCELLED;
    // The result is only logged; the caller is never told of a failure.
    const dt_error result = sendWithOneRetry<CRestApiFileStatusUpdate>(params);
    FV_LOG_INFO("Reported the upload of a file with uid " << context.ids.fileId << " cancelled. Result: " << result
                                                          << " (" << dtErrorText(result) << ")");
}

} // namespace fv_transfers
