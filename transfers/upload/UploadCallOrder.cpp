/*
 * Tracks every pending cancel report in one id-keyed map under one mutex. queueReport registers an
 * entry and returns a Report whose destructor erases it; takeTurn then marks the entry as sending,
 * unless queuedAgain dropped it first. waitForReports holds a file's first call until no entry of
 * its key is sending. Every wait wakes on m_changed or every 20 ms, so a tripped stop token or a
 * finished TaskCompletion is seen without a notify.
 */
#include "upload/UploadCallOrder.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace fv_transfers {

namespace {

// How often a wait looks at its stop token and at the calls it waits for, which do not wake it.
constexpr std::chrono::milliseconds kCheckInterval{20};

} // namespace

std::shared_ptr<CUploadCallOrder> CUploadCallOrder::processInstance()
{
    // A function-local static is built once, even under concurrent first calls, and lives until
    // the process exits.
    static const std::shared_ptr<CUploadCallOrder> instance = std::make_shared<CUploadCallOrder>();
    return instance;
}

std::string CUploadCallOrder::keyOf(const std::string& bucketId, const std::string& fileUid)
{
    // For example, bucket "b1" and uid "u7" give "b1/u7".
    return bucketId + '/' + fileUid;
}

CUploadCallOrder::Report::Report(std::shared_ptr<CUploadCallOrder> order, std::uint64_t id)
    : m_order(std::move(order)), m_id(id)
{
}

CUploadCallOrder::Report::~Report()
{
    m_order->ended(m_id);
}

bool CUploadCallOrder::Report::takeTurn(const std::shared_ptr<TaskCompletion>& before, const CStopToken& stop)
{
    std::unique_lock<std::mutex> lock(m_order->m_lock);
    for (;;) {
        // The entry exists while this Report lives, because only its destructor erases it.
        Entry& entry = m_order->m_reports[m_id];
        // A drop wins over a finished `before`: a dropped report never takes its turn.
        if (entry.dropped || stop.stopRequested())
            return false;
        if (!before || before->isFinished()) {
            entry.sending = true;
            return true;
        }
        // Finishing `before` does not notify m_changed, so the timed wait is what notices it.
        m_order->m_changed.wait_for(lock, kCheckInterval);
    }
}

std::shared_ptr<CUploadCallOrder::Report> CUploadCallOrder::queueReport(const std::string& key)
{
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Ids start at 1 and are never reused within the process.
        id = ++m_nextId;
        m_reports[id].key = key;
    }
    return std::make_shared<Report>(shared_from_this(), id);
}

std::size_t CUploadCallOrder::queuedAgain(const std::string& key)
{
    std::size_t dropped = 0;
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& report : m_reports) {
        Entry& entry = report.second;
        // A report already sending is kept; a file queued again waits for it in waitForReports
        // instead.
        if (entry.key == key && !entry.sending && !entry.dropped) {
            entry.dropped = true;
            ++dropped;
        }
    }
    if (dropped != 0)
        m_changed.notify_all();
    // Zero when the key had no report still waiting for its turn.
    return dropped;
}

bool CUploadCallOrder::waitForReports(const std::string& key, const CStopToken& stop)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const auto onItsWay = [&] {
        return std::any_of(m_reports.begin(), m_reports.end(),
                           [&](const auto& report) { return report.second.key == key && report.second.sending; });
    };
    // Only entries marked sending hold the caller; queued or dropped ones do not.
    while (onItsWay()) {
        if (stop.stopRequested())
            return false;
        m_changed.wait_for(lock, kCheckInterval);
    }
    return true;
}

void CUploadCallOrder::ended(std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Erasing also frees the key for any waitForReports blocked on this report.
    m_reports.erase(id);
    m_changed.notify_all();
}

} // namespace fv_transfers
