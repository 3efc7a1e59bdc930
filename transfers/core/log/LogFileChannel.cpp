#include "core/log/LogFileChannel.h"

#include "core/log/LogFileEscaping.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fv_transfers {

namespace {

// A write into a file whose name or folder was removed still succeeds, so the path is looked at
// now and then; before every line it was most of what a line cost.
constexpr std::chrono::seconds kPathCheckInterval(1);
// How long the idle flush thread waits before it looks again, with nothing to write.
constexpr std::chrono::seconds kIdleWait(1);
// A batch buffer grown past this by a burst is given back once written.
constexpr std::size_t kKeptBatchCapacity = 4 * CLogFileChannel::kBatchBytes;

} // namespace

CLogFileChannel::CLogFileChannel(std::string path, LogRotation rotation) : m_path(std::move(path)), m_rotation(rotation)
{
}

CLogFileChannel::~CLogFileChannel()
{
    writeWaiting(nullptr);
    std::thread flusher;
    {
        std::lock_guard<std::mutex> lock(m_batchMutex);
        m_stopping = true;
        flusher = std::move(m_flusher);
    }
    m_wake.notify_all();
    if (flusher.joinable())
        flusher.join();
    writeWaiting(nullptr);
    closeUnderLock();
}

void CLogFileChannel::setPath(const std::string& path)
{
    std::lock_guard<std::shared_mutex> lock(m_mutex);
    closeUnderLock();
    m_path = path;
}

int CLogFileChannel::openNow()
{
    std::lock_guard<std::shared_mutex> lock(m_mutex);
    if (m_path.empty())
        return ENOENT;
    if (m_fd >= 0 && openFileIsStillThere())
        return 0;
    closeUnderLock();
    return openUnderLock();
}

void CLogFileChannel::close()
{
    std::lock_guard<std::mutex> writing(m_writeMutex);
    writeWaitingWhileWriting(nullptr);
    std::lock_guard<std::shared_mutex> lock(m_mutex);
    closeUnderLock();
}

bool CLogFileChannel::append(const std::string& lines)
{
    // A file that never had lines appended soon keeps its writers side by side.
    return m_batched.load() ? writeWaiting(&lines) : writeLines(lines);
}

bool CLogFileChannel::appendSoon(const std::string& lines)
{
    bool writeNow = false;
    {
        std::lock_guard<std::mutex> lock(m_batchMutex);
        const bool first = m_pending.empty();
        m_pending += lines;
        m_batched = true;
        // After a failed write each line tries at once, as an appended one does, so that the
        // caller learns whether the file must be made anew, and lines go out again when they can.
        writeNow = m_pendingFailed || m_pending.size() >= kBatchBytes;
        if (first && !writeNow) {
            m_due = Clock::now() + kBatchDelay;
            startFlusherUnderBatchLock();
            // A flush thread waiting for an earlier batch's time finds this one when it wakes.
            if (m_flusherIdle)
                m_wake.notify_one();
        }
    }
    return !writeNow || writeWaiting(nullptr);
}

void CLogFileChannel::flush()
{
    writeWaiting(nullptr);
}

bool CLogFileChannel::writeWaiting(const std::string* more)
{
    std::lock_guard<std::mutex> writing(m_writeMutex);
    return writeWaitingWhileWriting(more);
}

bool CLogFileChannel::writeWaitingWhileWriting(const std::string* more)
{
    std::string batch;
    {
        std::lock_guard<std::mutex> lock(m_batchMutex);
        batch.swap(m_pending);
    }
    if (more)
        batch += *more;
    if (batch.empty())
        return true;
    const bool written = writeLines(batch);
    std::lock_guard<std::mutex> lock(m_batchMutex);
    m_pendingFailed = !written;
    // The buffer goes back for the next batch unless a burst made it large.
    if (m_pending.empty() && batch.capacity() <= kKeptBatchCapacity) {
        batch.clear();
        m_pending.swap(batch);
    }
    return written;
}

void CLogFileChannel::startFlusherUnderBatchLock()
{
    if (m_flusher.joinable() || m_stopping)
        return;
    m_flusher = std::thread([this] { runFlusher(); });
    ::pthread_setname_np(m_flusher.native_handle(), "fv-log-flush");
}

void CLogFileChannel::runFlusher()
{
    std::unique_lock<std::mutex> lock(m_batchMutex);
    while (!m_stopping) {
        if (m_pending.empty()) {
            m_flusherIdle = true;
            m_wake.wait_for(lock, kIdleWait);
            m_flusherIdle = false;
        } else if (Clock::now() < m_due) {
            m_wake.wait_until(lock, m_due);
        } else {
            lock.unlock();
            writeWaiting(nullptr);
            lock.lock();
        }
    }
}

bool CLogFileChannel::writeLines(const std::string& lines)
{
    bool failed = false;
    std::uint64_t opened = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        if (appendShared(lines, failed, opened))
            return true;
    }
    std::lock_guard<std::shared_mutex> lock(m_mutex);
    if (!failed)
        return appendUnderLock(lines);
    // The line is dropped as any that fails; the next starts on a fresh descriptor, unless
    // another writer has already opened one.
    if (m_opened == opened)
        closeUnderLock();
    return false;
}

bool CLogFileChannel::appendShared(const std::string& lines, bool& failed, std::uint64_t& opened)
{
    if (m_fd < 0 || rotationDue() || Clock::now().time_since_epoch().count() >= m_nextPathCheck.load())
        return false;
    opened = m_opened;
    failed = !writeAll(lines);
    return !failed;
}

bool CLogFileChannel::appendUnderLock(const std::string& lines)
{
    if (m_path.empty())
        return false;
    if (m_fd >= 0 && pathCheckDue() && !openFileIsStillThere())
        closeUnderLock();
    if (m_fd < 0 && openUnderLock() != 0)
        return false;
    if (rotationDue()) {
        closeUnderLock();
        rotateFiles();
        if (openUnderLock() != 0)
            return false;
    }
    if (writeAll(lines))
        return true;
    closeUnderLock(); // the next line starts on a fresh descriptor, at whatever the path holds then
    return false;
}

void CLogFileChannel::log(const Poco::Message& msg)
{
    append(escapeForLogFile(msg.getText()) + '\n');
}

int CLogFileChannel::openUnderLock()
{
    // Not blocking: a pipe put in the file's place must not hang the thread that logs.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return errno;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    // A file an older run left readable by others is tightened before it takes a line.
    if ((status.st_mode & 0077) != 0)
        ::fchmod(fd, 0600);
    m_fd = fd;
    ++m_opened;
    m_size = static_cast<std::uint64_t>(status.st_size);
    m_device = status.st_dev;
    m_inode = status.st_ino;
    m_nextPathCheck = (Clock::now() + kPathCheckInterval).time_since_epoch().count();
    return 0;
}

void CLogFileChannel::closeUnderLock()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
}

bool CLogFileChannel::openFileIsStillThere() const
{
    struct stat status {};
    return ::lstat(m_path.c_str(), &status) == 0 && status.st_dev == m_device && status.st_ino == m_inode;
}

bool CLogFileChannel::rotationDue() const
{
    return m_rotation.maxBytes > 0 && m_size.load() >= m_rotation.maxBytes;
}

bool CLogFileChannel::pathCheckDue()
{
    const Clock::time_point now = Clock::now();
    if (now.time_since_epoch().count() < m_nextPathCheck.load())
        return false;
    m_nextPathCheck = (now + kPathCheckInterval).time_since_epoch().count();
    return true;
}

void CLogFileChannel::rotateFiles() const
{
    const auto numbered = [this](int n) { return m_path + "." + std::to_string(n); };
    for (int n = m_rotation.keptFiles - 1; n > 0; --n)
        ::rename(numbered(n - 1).c_str(), numbered(n).c_str());
    ::rename(m_path.c_str(), numbered(0).c_str());
    // Rotation numbers the files without gaps, so the first missing number ends what an older
    // run that kept more files left.
    for (int n = m_rotation.keptFiles; ::unlink(numbered(n).c_str()) == 0; ++n) {
    }
}

bool CLogFileChannel::writeAll(const std::string& bytes)
{
    // A regular file takes an appending write whole but when the disk is full or a signal
    // comes: only then may another thread's line come between the pieces.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
        m_size += static_cast<std::uint64_t>(written);
    }
    return true;
}

} // namespace fv_transfers
