#pragma once

#include "core/base/FvTransfersExport.h"

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <sys/types.h>

namespace fv_transfers {

// When a log file is set aside and how many older files are kept.
struct LogRotation {
    std::uint64_t maxBytes = 0; // 0: never rotated
    int keptFiles = 0;
};

// A log file that only its owner may read, rotated by size: "<path>.0" is the newest of the
// older files, and the oldest past the kept number is deleted. Each line (or the lines handed
// over together) is one append of its own, written as escapeForLogFile shows it. A line that cannot be written (no path
// yet, the folder gone or unwritable, the disk full) is dropped and costs nothing more: no descriptor survives a
// failure, and the next line opens the file again. A line costs one write and no look at the path: a file removed or
// replaced meanwhile (its folder with it) is noticed when a write fails, at rotation, or at the first line a second
// after the last look, and the next line makes it anew. Any thread: lines are written side by side under a shared
// lock (the descriptor appends, so each write lands whole at the end); opening, rotating and closing take it alone.
//
// Lines handed to appendSoon are written together, by the channel's flush thread ("fv-log-flush",
// started with the first such line, joined by the destructor) at most kBatchDelay after the first
// of them, or at once by the caller when they have grown to kBatchBytes; a line handed to append
// goes out with every line waiting before it, in one write, before append returns. So what a
// caller may rely on: a line appended is in the file when append returns (unless the write
// failed), a line appended soon within kBatchDelay, both after flush or close; a kill loses at
// most the lines of the last kBatchDelay that were only appended soon.
class FV_TRANSFERS_API CLogFileChannel : public Poco::Channel {
public:
    static constexpr std::chrono::milliseconds kBatchDelay{10};
    static constexpr std::size_t kBatchBytes = 64 * 1024;

    explicit CLogFileChannel(std::string path = std::string(), LogRotation rotation = LogRotation());

    // Takes effect at the next line; an empty path drops the lines and makes no file.
    void setPath(const std::string& path);
    // Opens (creating) the file now rather than at the next line: 0, or the errno that keeps it
    // from being written (ENOENT without a path, EINVAL for what is no regular file).
    int openNow();
    // Appends `lines`, already escaped and each ended by '\n', with one write, so they stay
    // together (with the lines appended soon before them): false when they could not all be
    // written.
    bool append(const std::string& lines);
    // Appends `lines` (as append takes them) within kBatchDelay, in one write with the others
    // handed in meanwhile. After a write that failed, lines are written at once until one
    // succeeds: false when they could not be (they are dropped), so that the caller may make the
    // log anew.
    bool appendSoon(const std::string& lines);
    // Returns once every line appended soon before it is written or dropped.
    void flush();
    void log(const Poco::Message& msg) override;
    // Writes the lines appended soon, then closes the file.
    void close() override;

protected:
    ~CLogFileChannel() override;

private:
    using Clock = std::chrono::steady_clock;

    // The lines went to the open file under the shared lock: no open, rotation or look at the
    // path was due. `failed` tells that the write itself failed (on the descriptor of `opened`).
    // One write of `lines`, as append describes it, without the lines waiting for the flush thread.
    bool writeLines(const std::string& lines);
    bool appendShared(const std::string& lines, bool& failed, std::uint64_t& opened);
    // append() with the lock held exclusively.
    bool appendUnderLock(const std::string& lines);
    int openUnderLock();
    void closeUnderLock();
    bool openFileIsStillThere() const;
    bool rotationDue() const;
    bool pathCheckDue();
    void rotateFiles() const;
    bool writeAll(const std::string& bytes);
    // Writes the waiting lines and `more` after them (none: null) in one write, after any batch
    // taken out earlier: m_writeMutex keeps the batches in order.
    bool writeWaiting(const std::string* more);
    // writeWaiting under m_writeMutex.
    bool writeWaitingWhileWriting(const std::string* more);
    // Under m_batchMutex.
    void startFlusherUnderBatchLock();
    void runFlusher();

    // Shared: a write on the open descriptor; exclusive: everything that opens or closes it.
    std::shared_mutex m_mutex;
    std::string m_path;
    const LogRotation m_rotation;
    int m_fd = -1;
    std::uint64_t m_opened = 0; // counts the opens: tells a descriptor from a later one of its number
    std::atomic<std::uint64_t> m_size{0};
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::atomic<Clock::rep> m_nextPathCheck{0};

    // Held while a batch is taken out and written, so that batches (and a line appended with
    // one) go out in the order they were taken; taken before m_batchMutex and m_mutex.
    std::mutex m_writeMutex;
    // Held only to add lines to the batch or take it out.
    std::mutex m_batchMutex;
    std::condition_variable m_wake;
    std::string m_pending; // the lines appended soon and not yet written
    Clock::time_point m_due;
    bool m_pendingFailed = false; // the last write of waiting lines failed
    bool m_stopping = false;
    bool m_flusherIdle = false; // waits with nothing to write: a new batch must wake it
    std::thread m_flusher;
    // Lines were appended soon: append then writes through the batches, to keep their order.
    std::atomic<bool> m_batched{false};
};

} // namespace fv_transfers
