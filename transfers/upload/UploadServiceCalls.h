#pragma once

#include "core/base/DtError.h"
#include "framework/RestCall.h"
#include "core/rest/TransferRestRecords.h"

#include <cstdint>
#include <functional>
#include <string>

namespace fv_transfers {

// What the REST calls of one upload file need, copied so a call holds no lock.
struct UploadCallContext {
    FileCallParams ids;
    std::wstring localPath;
    std::uint64_t fileSize = 0;
    bool verify = false;
};

// Runs `call` once more when it failed, unless it failed with `noRetryCode`, a code that repeats
// (dt_success: none does).
dt_error withOneRetry(const std::function<dt_error()>& call, dt_error noRetryCode = dt_success);

// Sends a call of class `Call` without an answer to read, once more when it failed.
template <class Call, class Params> dt_error sendWithOneRetry(const Params& params)
{
    return withOneRetry([&params] {
        Call call;
        return executeRestCall(call, params);
    });
}

// The service's answer to the upload details of the file: whether it refuses the file with the
// file-status exception (`refused`), or the call's error.
dt_error probeFileStatus(const UploadCallContext& context, bool& refused);

// Aborts a multipart upload, best effort.
void abortMultipart(const UploadCallContext& context, const std::string& uploadId);

} // namespace fv_transfers
