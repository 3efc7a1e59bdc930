/*
 * Throttles the progress each file reports and sends it on a worker thread of its own, through one
 * shared sender kept in a function-local slot. sendProgress records each event under the lock and
 * queues a send only when the file's interval has passed and no value of it is already waiting.
 * The worker's sendWaiting then takes that file's newest value and sends it outside the lock.
 * stop, also run by destroyInstance and the destructor, makes a running call give up and stops the
 * worker.
 */
#include "framework/FileProgressSender.h"

#include "core/base/ExceptionText.h"
#include "core/base/GuardedCall.h"
#include "core/base/SharedInstanceSlot.h"
#include "core/log/FvTransfersLogger.h"
#include "core/rest/RestApiFileStatusUpdate.h"
#include "core/system/EventDispatcher.h"

#include <exception>
#include <utility>

namespace fv_transfers {

namespace {

// A function-local static, so the slot is built on its first use whatever order other statics are
// set up in.
CSharedInstanceSlot<CFileProgressSender>& senderSlot()
{
    static CSharedInstanceSlot<CFileProgressSender> instance;
    return instance;
}

// A status update that gives up within a wait slice once the sender stops, so the library's end
// never waits out the service's time-outs.
class StoppableStatusUpdate : public CRestApiFileStatusUpdate {
public:
    // The hook holds a reference to the sender's flag, so the call must not outlive the sender:
    // send builds it on its own stack.
    explicit StoppableStatusUpdate(const std::atomic<bool>& stopping)
    {
        m_connection.interrupted = [&stopping] { return stopping.load(); };
    }
};

} // namespace

std::shared_ptr<CFileProgressSender> CFileProgressSender::getInstance()
{
    try {
        // Created only on the first call; later calls get the same instance. A failure to create
        // is logged and answered with null, so callers must check.
        return senderSlot().getOrCreate([] { return std::make_shared<CFileProgressSender>(); });
    } catch (const std::exception& e) {
        FV_LOG_ERROR("fv_transfers::CFileProgressSender::getInstance: Exception: " << exceptionText(e));
        return nullptr;
    }
}

std::shared_ptr<CFileProgressSender> CFileProgressSender::findInstance()
{
    // Never creates: null when no instance was made or after destroyInstance.
    return senderSlot().get();
}

void CFileProgressSender::destroyInstance()
{
    // Taken out of the slot first, so no later caller finds it, then stopped while other holders
    // may still keep it alive.
    if (std::shared_ptr<CFileProgressSender> sender = senderSlot().take())
        sender->stop();
}

CFileProgressSender::CFileProgressSender(NowFunction now, RestTimeouts timeouts)
    : m_now(std::move(now)), m_timeouts(timeouts), m_worker(std::make_unique<CEventDispatcher>("fv-progress"))
{
}

CFileProgressSender::~CFileProgressSender()
{
    // The worker is stopped here because its queued sends call back into this sender.
    stop();
}

void CFileProgressSender::setInterval(int seconds)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Zero or negative falls back to the default, e.g. setInterval(0) gives
    // kDefaultIntervalSeconds.
    m_intervalSeconds = seconds < 1 ? kDefaultIntervalSeconds : seconds;
}

int CFileProgressSender::interval() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_intervalSeconds;
}

void CFileProgressSender::sendProgress(const std::string& fileId, const std::string& bucketId, const std::string& token,
                                       std::uint64_t progress) noexcept
{
    // Wrapped so that an exception, handed as text to the handler below, never leaves this
    // noexcept function.
    guardedCall(
        0,
        [&] {
            // Posted outside the lock: the queued send takes the file's value when it runs.
            if (recordEvent(fileId, bucketId, token, progress))
                m_worker->post([this, fileId] { sendWaiting(fileId); });
            return 0;
        },
        [](const std::string& text) {
            FV_LOG_ERROR("fv_transfers::CFileProgressSender::sendProgress: Exception: " << text);
        });
}

bool CFileProgressSender::recordEvent(const std::string& fileId, const std::string& bucketId, const std::string& token,
                                      std::uint64_t progress)
{
    // Read before the lock is taken, so the lock covers only the map work.
    const std::chrono::steady_clock::time_point now = m_now();
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_files.find(fileId);
    if (found == m_files.end()) {
        // A file's first event only starts its interval: nothing is sent for it.
        m_files.emplace(fileId, FileEntry{now, std::nullopt});
        return false;
    }
    FileEntry& entry = found->second;
    // Whole seconds, truncated: 299.9 s is not yet 300.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - entry.last).count() < m_intervalSeconds)
        return false;
    // The interval restarts here: with 300 s, events at 0, 150, 300 and 450 send only the one at
    // 300, and the next goes out at 600 or later.
    entry.last = now;
    // A value still waiting is replaced: the send already queued takes the newest one.
    const bool queued = entry.waiting.has_value();
    entry.waiting = ProgressRequestParams{fileId, bucketId, token, progress};
    // True only when no send of this file is queued yet, so one queued send serves any number of
    // replaced values.
    return !queued;
}

void CFileProgressSender::forgetFile(const std::string& fileId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Drops the file's timing and any waiting value; a send already queued then finds nothing, and
    // a later event starts a new interval.
    m_files.erase(fileId);
}

void CFileProgressSender::stop()
{
    // Set before the worker stops, so a call in progress sees it through its interrupt hook and
    // ends within a wait slice.
    m_stopping = true;
    m_worker->stop();
}

void CFileProgressSender::sendWaiting(const std::string& fileId)
{
    std::optional<ProgressRequestParams> params;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_files.find(fileId);
        // A file forgotten since, or whose value an earlier send of it already took.
        if (found == m_files.end() || !found->second.waiting)
            return;
        // Swapping leaves the entry's waiting value empty, so the next recorded value queues a new
        // send.
        params.swap(found->second.waiting);
    }
    // Sent outside the lock, so recording events never waits on the network.
    send(*params);
}

void CFileProgressSender::send(const ProgressRequestParams& params) const
{
    StoppableStatusUpdate call(m_stopping);
    call.setTimeouts(m_timeouts);
    FileStatusRequestParams request;
    request.fileId = params.fileId;
    request.bucketId = params.bucketId;
    request.bucketToken = params.token;
    request.progress = params.progress;
    request.status = REST_FILE_UPLOADING;
    if (call.execute(request) != dt_success) {
        // While stopping, failures come from the interrupt itself and are not logged.
        if (!m_stopping)
            FV_LOG_ERROR("Error sending progress to server: file id = " << params.fileId);
        return;
    }
    if (call.getResult() != dt_success && !m_stopping)
        FV_LOG_ERROR("Error sending progress to server (invalid or no response): file id = " << params.fileId);
}

} // namespace fv_transfers
