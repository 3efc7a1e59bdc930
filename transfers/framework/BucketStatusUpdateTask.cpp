/*
 * Runs one bucket-status REST call as an executor task. A failure to send the call or to read its
 * answer becomes dt_general_error, and the callback is called only with a status that was read
 * successfully.
 */
#include "framework/BucketStatusUpdateTask.h"

#include "core/log/FvTransfersLogger.h"
#include "core/rest/RestApiBucketStatusRetrieve.h"

namespace fv_transfers {

CBucketStatusUpdateTask::CBucketStatusUpdateTask(std::string bucketId, std::string token, StatusCallback callback)
    : m_bucketId(std::move(bucketId)), m_token(std::move(token)), m_callback(std::move(callback))
{
}

dt_error CBucketStatusUpdateTask::exec(std::shared_ptr<CTrasfersAsyncTasksExecutor::IAsyncTaskParams>&,
                                       const CStopToken& stop)
{
    // Given up as soon as its run is asked to stop.
    CRestApiBucketStatusRetrieve call;
    call.setInterrupted([&stop] { return stop.stopRequested(); });
    dt_error code = call.execute(m_bucketId, m_token);
    if (code != dt_success) {
        FV_LOG_WARNING("Failed to send request to retrieve bucket status, error: " << dtErrorText(code));
        // The specific error is only logged. The executor's completion callback sees
        // dt_general_error.
        return dt_general_error;
    }
    BucketStatusInfo status;
    // uploadAllowed starts true, so if getResult does not set it, uploading counts as allowed.
    status.uploadAllowed = true;
    code = call.getResult(status);
    if (code != dt_success) {
        FV_LOG_WARNING("Failed to update bucket status, error receiving REST response: " << dtErrorText(code));
        return dt_general_error;
    }
    // A task without a callback still returns dt_success once the status has been read.
    if (m_callback)
        m_callback(status);
    return dt_success;
}

} // namespace fv_transfers
