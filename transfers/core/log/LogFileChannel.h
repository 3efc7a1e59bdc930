#pragma once

#include "core/base/FvTransfersExport.h"

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <string>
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
class FV_TRANSFERS_API CLogFileChannel : public Poco::Channel {
public:
    explicit CLogFileChannel(std::string path = std::string(), LogRotation rotation = LogRotation());

    // Takes effect at the next line; an empty path drops the lines and makes no file.
    void setPath(const std::string& path);
    // Opens (creating) the file now rather than at the next line: 0, or the errno that keeps it
    // from being written (ENOENT without a path, EINVAL for what is no regular file).
    int openNow();
    // Appends `lines`, already escaped and each ended by '\n', with one write, so they stay
    // together: false when they could not all be written.
    bool append(const std::string& lines);
    void log(const Poco::Message& msg) override;
    void close() override;

protected:
    ~CLogFileChannel() override;

private:
    using Clock = std::chrono::steady_clock;

    // The lines went to the open file under the shared lock: no open, rotation or look at the
    // path was due. `failed` tells that the write itself failed (on the descriptor of `opened`).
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
};

} // namespace fv_transfers
