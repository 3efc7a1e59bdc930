#include "core/config/AppFolderLock.h"

#include "core/log/FvTransfersLogger.h"

#include <Poco/Path.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fv_transfers {

namespace {

// Closed on exec, so a program the library starts never inherits the lock; never through a link
// planted in the folder; never waiting for the writer of a FIFO planted there.
constexpr int kLockOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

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

CAppFolderLock::CInUseException::CInUseException(const std::string& folder, const std::string& reason)
    : CFvTransfersException("the application files folder " + folderName(folder) + " cannot be locked (" + reason +
                            "), so another process could not be kept out")
{
}

CAppFolderLock::CHeld::~CHeld()
{
    if (m_fd < 0)
        return;
    // Explicitly: a child forked but not yet exec'd shares the descriptor and would keep it.
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
}

CAppFolderLock::CHeld::CHeld(CHeld&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

CAppFolderLock::CHeld& CAppFolderLock::CHeld::operator=(CHeld&& other) noexcept
{
    CHeld gone(std::move(*this));
    m_fd = std::exchange(other.m_fd, -1);
    return *this;
}

CAppFolderLock::CAppFolderLock(const std::string& folder)
{
    const std::string folderPath = folder.empty() ? "." : folder;
    const std::string filePath =
        folder.empty() ? kFileName : Poco::Path(Poco::Path::forDirectory(folder), kFileName).toString();

    // The folder first: a newer process that holds it is found without touching the file.
    std::string folderProblem;
    const int folderFd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0)
        m_folder = lock(folderFd, folder, folderProblem);
    else
        folderProblem = folderPath + ": " + std::strerror(errno);

    std::string fileProblem;
    const int fileFd = openLockFile(filePath, fileProblem);
    if (fileFd >= 0)
        m_file = lock(fileFd, folder, fileProblem);

    if (!m_folder.held() && !m_file.held())
        throw CInUseException(folder, folderProblem + "; " + fileProblem);
    if (!m_file.held())
        FV_LOG_WARNING("The application files folder is locked; " << fileProblem
                                                                  << ", so an older version is not kept out");
    if (!m_folder.held())
        FV_LOG_WARNING("The application files folder is kept by its lock file alone; " << folderProblem);
}

CAppFolderLock::CHeld CAppFolderLock::lock(int fd, const std::string& folder, std::string& problem)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return CHeld(fd);
    const int lockErrno = errno;
    ::close(fd);
    if (lockErrno == EWOULDBLOCK)
        throw CInUseException(folder);
    problem = std::string("flock: ") + std::strerror(lockErrno);
    return CHeld();
}

int CAppFolderLock::openLockFile(const std::string& path, std::string& problem)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kLockOpenFlags, S_IRUSR | S_IWUSR);
    int openErrno = errno;
    if (fd < 0 && (openErrno == EACCES || openErrno == EPERM || openErrno == EROFS)) {
        // flock works on a read-only descriptor, so a folder this process may only read is still
        // guarded when the file is already there.
        fd = ::open(path.c_str(), O_RDONLY | kLockOpenFlags);
        openErrno = errno;
    }
    if (fd < 0) {
        problem = path + ": " + (openErrno == ENOENT ? "absent from a read-only folder" : std::strerror(openErrno));
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        problem = path + " is no regular file";
        return -1;
    }
    return fd;
}

} // namespace fv_transfers
