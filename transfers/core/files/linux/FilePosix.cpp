/*
 * Implements ILocalFile on a POSIX descriptor. Reads and writes go through pread and pwrite at an
 * explicit offset, and read, write and seek only move m_position, so the descriptor's own offset
 * is never used. Each failure passes through fail, which stores the errno in m_lastError and
 * returns false; usable adds the closed, null and empty checks. open, pread, pwrite and fdatasync
 * are retried after EINTR.
 */
#include "core/files/linux/FilePosix.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "files beyond 2 GiB need a 64-bit off_t");

namespace fv_transfers {

namespace {

// Offsets above off_t's maximum cannot reach the system and are refused before any call.
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
// What one system call may be asked to move; Linux moves at most about 2 GiB per call, and the
// write loop takes the rest.
constexpr std::size_t kMaxChunk = static_cast<std::size_t>(std::numeric_limits<ssize_t>::max());

} // namespace

CFilePosix::~CFilePosix()
{
    close();
}

bool CFilePosix::fail(int error)
{
    m_lastError = error;
    return false;
}

bool CFilePosix::usable(const void* pointer, std::size_t size)
{
    if (m_fd < 0)
        return fail(EBADF);
    if (!pointer || size == 0)
        return fail(EINVAL);
    return true;
}

bool CFilePosix::open(const std::string& path, bool writable)
{
    return openWith(path, writable ? O_RDWR : O_RDONLY);
}

bool CFilePosix::create(const std::string& path)
{
    return openWith(path, O_RDWR | O_CREAT | O_EXCL);
}

bool CFilePosix::openWith(const std::string& path, int flags)
{
    // Whatever was open is closed first, so a failed open leaves the object closed.
    close();
    if (path.empty())
        return fail(ENOENT);
    int fd = -1;
    // O_CLOEXEC: the descriptor is not inherited by processes the program starts.
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(errno);
    m_fd = fd;
    m_position = 0;
    return true;
}

void CFilePosix::close()
{
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    // Marked closed before the call, so a failing close still leaves the object closed.
    m_fd = -1;
    m_position = 0;
    // Never retried: Linux releases the descriptor even when close reports EINTR, and another
    // thread may already have been given the same number.
    if (::close(fd) != 0)
        m_lastError = errno;
}

bool CFilePosix::readAt(void* buffer, std::size_t size, std::uint64_t offset, std::size_t& count)
{
    if (!usable(buffer, size))
        return false;
    if (offset > kMaxOffset)
        return fail(EINVAL);
    for (;;) {
        // One pread only: a short count goes back to the caller, and count is untouched on
        // failure.
        const ssize_t got = ::pread(m_fd, buffer, std::min(size, kMaxChunk), static_cast<off_t>(offset));
        if (got >= 0) {
            count = static_cast<std::size_t>(got);
            return true;
        }
        if (errno != EINTR)
            return fail(errno);
    }
}

bool CFilePosix::writeAt(const void* data, std::size_t size, std::uint64_t offset)
{
    if (!usable(data, size))
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Checked on each turn because offset grows; bytes written before an EFBIG stay written.
        if (offset > kMaxOffset)
            return fail(EFBIG);
        const ssize_t put = ::pwrite(m_fd, bytes, std::min(size, kMaxChunk), static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        // No progress and no reason given: failing beats spinning.
        if (put == 0)
            return fail(EIO);
        bytes += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return true;
}

bool CFilePosix::sync()
{
    if (m_fd < 0)
        return fail(EBADF);
    int result = 0;
    // fdatasync flushes the data and the metadata needed to read it back, such as the size, but
    // not timestamps.
    do
        result = ::fdatasync(m_fd);
    while (result != 0 && errno == EINTR);
    return result == 0 || fail(errno);
}

void CFilePosix::startWriteback(std::uint64_t offset, std::uint64_t size)
{
    // Without it the page cache holds the whole range until the final sync, which then waits for
    // all of it; errors, if any, come back from that sync.
    if (m_fd >= 0 && size > 0)
        ::sync_file_range(m_fd, static_cast<off64_t>(offset), static_cast<off64_t>(size), SYNC_FILE_RANGE_WRITE);
}

void CFilePosix::adviseSequential()
{
    // Offset 0 with length 0 covers the whole file, however far it grows.
    if (m_fd >= 0)
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool CFilePosix::reserve(std::uint64_t size)
{
    if (m_fd < 0)
        return fail(EBADF);
    // Nothing to reserve succeeds without a call; fallocate would refuse a length of 0.
    if (size == 0)
        return true;
    if (size > kMaxOffset)
        return fail(EFBIG);
    // FALLOC_FL_KEEP_SIZE allocates blocks but leaves the size alone; EOPNOTSUPP from a file
    // system that cannot allocate counts as success.
    if (::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0 || errno == EOPNOTSUPP)
        return true;
    return fail(errno);
}

std::optional<std::uint64_t> CFilePosix::firstHole()
{
    if (m_fd < 0) {
        fail(EBADF);
        return std::nullopt;
    }
    // SEEK_HOLE gives the size when the file has no hole, since its end counts as one. Moving the
    // descriptor's offset is harmless, as no read or write uses it. When lseek fails, the size
    // from fstat is returned.
    const off_t hole = ::lseek(m_fd, 0, SEEK_HOLE);
    if (hole >= 0)
        return static_cast<std::uint64_t>(hole);
    struct stat info {};
    if (::fstat(m_fd, &info) == 0)
        return static_cast<std::uint64_t>(info.st_size);
    fail(errno);
    return std::nullopt;
}

std::optional<std::uint64_t> CFilePosix::linkedSize()
{
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0) {
        fail(m_fd < 0 ? EBADF : errno);
        return std::nullopt;
    }
    // st_nlink 0 means every name was removed or replaced; a file that is not regular gives no
    // size either.
    if (info.st_nlink == 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

bool CFilePosix::write(const void* data, std::size_t size)
{
    if (!writeAt(data, size, m_position))
        return false;
    // The position moves only after every byte is written, so a failed write leaves it in place.
    m_position += size;
    return true;
}

bool CFilePosix::read(void* buffer, std::size_t size, std::size_t& count)
{
    std::size_t got = 0;
    // Zero bytes means end of file, reported as false; count then keeps its old value.
    if (!readAt(buffer, size, m_position, got) || got == 0)
        return false;
    m_position += got;
    count = got;
    return true;
}

bool CFilePosix::seek(std::uint64_t offset)
{
    if (m_fd < 0)
        return fail(EBADF);
    if (offset > kMaxOffset)
        return fail(EINVAL);
    // No system call: the next read or write uses this offset, and an offset past the end is
    // accepted.
    m_position = offset;
    return true;
}

std::unique_ptr<ILocalFile> createLocalFile()
{
    return std::make_unique<CFilePosix>();
}

} // namespace fv_transfers
