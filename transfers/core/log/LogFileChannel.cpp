#include "core/log/LogFileChannel.h"

#include "core/log/LogFileEscaping.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fv_transfers {

namespace {

// A write into a file whose name or folder was removed still succeeds, so the path is looked at
// now and then; before every line it was most of what a line cost.
constexpr std::chrono::seconds kPathCheckInterval(1);

} // namespace

CLogFileChannel::CLogFileChannel(std::string path, LogRotation rotation) : m_path(std::move(path)), m_rotation(rotation)
{
}

CLogFileChannel::~CLogFileChannel()
{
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
    std::lock_guard<std::shared_mutex> lock(m_mutex);
    closeUnderLock();
}

bool CLogFileChannel::append(const std::string& lines)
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
