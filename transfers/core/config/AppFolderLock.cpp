#include "core/config/AppFolderLock.h"

#include "core/log/FvTransfersLogger.h"

#include <Poco/Path.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fv_transfers {

namespace {

// Closed on exec, so a program the library starts never inherits the lock; never through a link
// planted in the folder.
constexpr int kLockOpenFlags = O_CLOEXEC | O_NOFOLLOW;

std::string folderName(const std::string& folder)
{
    return folder.empty() ? Poco::Path::current() : folder;
}

} // namespace

const char* const CAppFolderLock::kFileName = "fv_transfers.lock";

CAppFolderLock::CInUseException::CInUseException(const std::string& folder)
    : CFvTransfersException("another process is using the application files folder " + folderName(folder))
{
}

CAppFolderLock::CAppFolderLock(const std::string& folder)
{
    const std::string path =
        folder.empty() ? kFileName : Poco::Path(Poco::Path::forDirectory(folder), kFileName).toString();
    m_fd = openLockFile(path);
    if (m_fd < 0)
        return;
    int result;
    do
        result = ::flock(m_fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return;
    const int lockErrno = errno;
    ::close(m_fd);
    m_fd = -1;
    if (lockErrno == EWOULDBLOCK)
        throw CInUseException(folder);
    FV_LOG_ERROR("Unable to lock " << path << ": " << std::strerror(lockErrno)
                                   << "; another process is not kept out of the folder");
}

CAppFolderLock::~CAppFolderLock()
{
    if (m_fd < 0)
        return;
    // Explicitly: a child forked but not yet exec'd shares the descriptor and would keep it.
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
}

int CAppFolderLock::openLockFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kLockOpenFlags, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        return fd;
    int openErrno = errno;
    if (openErrno == EACCES || openErrno == EPERM || openErrno == EROFS) {
        // flock works on a read-only descriptor, so a folder this process may only read is still
        // guarded when the file is already there.
        const int readOnly = ::open(path.c_str(), O_RDONLY | kLockOpenFlags);
        if (readOnly >= 0)
            return readOnly;
        if (errno == ENOENT) {
            FV_LOG_WARNING("The folder of " << path
                                            << " is read-only and holds no lock file; another process is not kept out");
            return -1;
        }
        openErrno = errno;
    }
    FV_LOG_ERROR("Unable to open " << path << ": " << std::strerror(openErrno)
                                   << "; another process is not kept out of the folder");
    return -1;
}

} // namespace fv_transfers
