#pragma once

#include "framework/StopToken.h"
#include "framework/TaskCompletion.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace fv_transfers {

// Keeps the calls the service gets for one file in the order its caller made them, across the
// file objects that stand for it in turn. A dequeued single-part file reports its upload
// cancelled after the calls of its own still under way, and the service then refuses the file
// for good; so a report not yet sent when the file is queued again is dropped, and the file
// queued again makes its first call only once a report already on its way has been answered.
//
// Files are named by a key of their bucket and uid. The waits run on executor workers; reports
// are queued where files are cancelled, and dropped where they are made. No caller waits here
// with a lock of its own held.
class CUploadCallOrder : public std::enable_shared_from_this<CUploadCallOrder> {
public:
    // The process's, shared by every upload manager.
    static std::shared_ptr<CUploadCallOrder> processInstance();

    static std::string keyOf(const std::string& bucketId, const std::string& fileUid);

    // One cancel report, known to the order from queueReport until it ends.
    class Report {
    public:
        Report(std::shared_ptr<CUploadCallOrder> order, std::uint64_t id);
        ~Report();
        Report(const Report&) = delete;
        Report& operator=(const Report&) = delete;

        // Waits until `before` (the reporting file's own calls under way; null: none) has
        // finished, then takes the report's turn: false when the file was queued again
        // meanwhile (the report is dropped) or `stop` tripped.
        bool takeTurn(const std::shared_ptr<TaskCompletion>& before, const CStopToken& stop);

    private:
        const std::shared_ptr<CUploadCallOrder> m_order;
        const std::uint64_t m_id;
    };

    // A cancel report of the file is to be sent. The order must be held by a shared pointer.
    std::shared_ptr<Report> queueReport(const std::string& key);
    // The file was queued again: its reports that have not taken their turn are dropped. How
    // many were.
    std::size_t queuedAgain(const std::string& key);
    // Before a file's first call: until no report of it is on its way. False when `stop` tripped.
    bool waitForReports(const std::string& key, const CStopToken& stop);

private:
    struct Entry {
        std::string key;
        bool dropped = false;
        bool sending = false;
    };

    void ended(std::uint64_t id);

    std::mutex m_lock; // taken alone, or around a TaskCompletion's own
    std::condition_variable m_changed;
    std::map<std::uint64_t, Entry> m_reports;
    std::uint64_t m_nextId = 0;
};

} // namespace fv_transfers
