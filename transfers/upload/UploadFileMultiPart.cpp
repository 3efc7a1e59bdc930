/*
 * Opens, completes and abandons a multipart upload at the service as the overrides of
 * CUploadFileBase. openUpload builds the initialize request from the planned parts, adds MD5s of
 * the whole file and of each part when the context asks for verification, then copies each
 * returned URL, header list and expiry back into the parts by index. completeUpload sends complete
 * at most twice and takes a 404 as success only when the file's status shows the service no longer
 * takes it. abandonUpload aborts the upload by its id.
 */
#include "upload/UploadFileMultiPart.h"

#include "core/base/DtError.h"
#include "core/files/FileDigest.h"
#include "core/log/FvTransfersLogger.h"
#include "core/rest/RestApiMultiPartUploadComplete.h"
#include "core/rest/RestApiMultiPartUploadInitialize.h"
#include "framework/RestCall.h"

#include <Poco/Net/HTTPResponse.h>

namespace fv_transfers {

CUploadFileMultiPart::CUploadFileMultiPart(std::uint64_t minMultipartSize, const UploadFileEnvironment& environment)
    : CUploadFileBase(true, minMultipartSize, environment)
{
}

// Fills the whole-file digest and one hex digest per part in a single pass. Only the part sizes
// are passed, so the ranges follow from the parts' order in the plan.
dt_error CUploadFileMultiPart::digestParts(const CallContext& context, MultiPartInitParams& params,
                                           const CStopToken& stop)
{
    // The file and its parts in one read: a large file is read once, not twice.
    std::vector<std::uint64_t> sizes;
    for (const PartDesc& part : params.parts)
        sizes.push_back(part.size);
    std::vector<std::string> partHexes;
    if (!calculateFileAndRangesMd5Hex(context.localPath, sizes, params.md5Digest, partHexes,
                                      [&stop] { return stop.stopRequested(); }))
        return stop.stopRequested() ? dt_interrupted : dt_local_file_error;
    // Assumes partHexes has one entry per part, in the same order as params.parts.
    for (std::size_t i = 0; i < params.parts.size(); ++i)
        params.parts[i].md5Digest = partHexes[i];
    return dt_success;
}

dt_error CUploadFileMultiPart::openUpload(const CallContext& context, OpenedUpload& upload, const CStopToken& stop)
{
    MultiPartInitParams params;
    // Copies the file's ids into the base part of the request.
    static_cast<FileCallParams&>(params) = context.ids;
    params.fileSize = context.fileSize;
    // Parts go in plan order with empty digests, which are filled only when verify is set.
    for (const PartState& part : upload.parts)
        params.parts.push_back(PartDesc{part.part.number, part.part.size, std::string()});
    if (context.verify) {
        const dt_error digested = digestParts(context, params, stop);
        if (digested != dt_success) {
            FV_LOG_ERROR(logPrefix() << "Unable to digest the local file");
            return digested;
        }
    }
    MultiPartInitResult result;
    int status = 0;
    // status keeps the HTTP code of the last attempt and is read below to spot a 409.
    const dt_error opened = withOneRetry(
        [&] {
            CRestApiMultiPartUploadInitialize call;
            call.setTimeouts(kMultiPartInitializeTimeouts);
            call.setInterrupted([&stop] { return stop.stopRequested(); });
            const dt_error error = executeRestCall(call, params, result);
            status = call.httpStatus();
            return error;
        },
        dt_rest_client_error);
    if (opened != dt_success) {
        FV_LOG_ERROR(logPrefix() << "Unable to initiate the multipart upload. Error code: " << opened << " ("
                                 << dtErrorText(opened) << ")");
        bool refused = false;
        // A 409 becomes dt_file_status_exception only when probeFileStatus does not succeed and
        // sets refused. Every other failure returns dt_rest_client_error.
        if (status == Poco::Net::HTTPResponse::HTTP_CONFLICT && probeFileStatus(context, refused) != dt_success &&
            refused)
            return dt_file_status_exception;
        return dt_rest_client_error;
    }
    FV_LOG_INFO("Initiated multipart upload of a file with uid " << context.ids.fileId);
    FV_LOG_INFO("Received upload id: " << result.uploadId);
    upload.uploadId = result.uploadId;
    // Parts are matched by index and bounded by both lists, so a shorter answer leaves later parts
    // without a URL. The expiry is divided by 1000, e.g. 90000 becomes 90 seconds.
    for (std::size_t i = 0; i < upload.parts.size() && i < result.parts.size(); ++i) {
        PartState& part = upload.parts[i];
        part.url = result.parts[i].url;
        part.headers = result.parts[i].headers;
        part.urlExpires = static_cast<std::int64_t>(result.parts[i].expires / 1000);
        // Stays empty when verify is off, which the part state reads as the channel doing the
        // digest.
        part.md5Hex = params.parts[i].md5Digest;
    }
    return dt_success;
}

dt_error CUploadFileMultiPart::completeUpload(const CallContext& context, const std::string& uploadId,
                                              std::uint32_t parts)
{
    MultiPartCompleteParams params;
    static_cast<FileCallParams&>(params) = context.ids;
    params.uploadId = uploadId;
    params.numberOfParts = parts;
    int status = 0;
    const auto complete = [&] {
        CRestApiMultiPartUploadComplete call;
        const dt_error error = executeRestCall(call, params);
        status = call.httpStatus();
        return error;
    };
    // A first failure is not inspected. Only the second attempt's status and error decide what
    // follows.
    if (complete() == dt_success)
        return dt_success;
    const dt_error repeated = complete();
    if (repeated == dt_success)
        return dt_success;
    if (status == Poco::Net::HTTPResponse::HTTP_NOT_FOUND) {
        // The first complete may have closed the upload with its answer lost: the file's details
        // then tell that the service no longer takes it.
        bool refused = false;
        // The probe's own return value is ignored; only refused decides.
        probeFileStatus(context, refused);
        if (refused) {
            FV_LOG_INFO(logPrefix() << "The multipart upload was already completed");
            return dt_success;
        }
    }
    FV_LOG_ERROR("Error calling multipart complete REST API!");
    // The error of the second attempt is the one returned.
    return repeated;
}

void CUploadFileMultiPart::abandonUpload(const CallContext& context, const std::string& uploadId)
{
    // The result of the abort is not checked, and nothing goes back to the caller.
    abortMultipart(context, uploadId);
}

} // namespace fv_transfers
