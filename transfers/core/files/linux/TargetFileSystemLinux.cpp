/*
 * Carries out the target file system's steps on Linux with POSIX calls, each returning 0 on
 * success or an errno-style code. Failures pass through logged(), which returns the code it was
 * given, so one expression both logs and reports. Work on an open file (create, reserve, holes,
 * linked size) is handed to the given ILocalFile. Work on paths (rename, folder fsync, unlink,
 * stat, listing) goes straight to the kernel, with Descriptor closing a folder descriptor on every
 * return.
 */
#include "core/files/linux/TargetFileSystemLinux.h"

#include "core/files/linux/FileAttributesModifierLinux.h"
#include "core/base/StringConversion.h"
#include "core/files/LocalFile.h"
#include "core/log/FvTransfersLogger.h"

#include <Poco/Error.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fv_transfers {

namespace {

// Logs only a non-zero code and returns it unchanged, so a 0 passes through silently.
int logged(int error, const char* step, const std::string& path)
{
    if (error != 0)
        FV_LOG_ERROR("CTargetFileSystemLinux::" << step << ": " << path << ": " << Poco::Error::getMessage(error));
    return error;
}

// Closes on every path out.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        // Sets m_fd to -1 so the destructor does not close the descriptor a second time; a failed
        // close gives errno.
        return result == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

} // namespace

int CTargetFileSystemLinux::createFolders(const std::string& folder)
{
    try {
        Poco::File(folder).createDirectories();
        return 0;
    } catch (const Poco::Exception& e) {
        FV_LOG_ERROR("CTargetFileSystemLinux::createFolders: " << folder << ": " << e.displayText());
        // Any Poco exception is reported as EIO; its text goes only to the log.
        return EIO;
    }
}

int CTargetFileSystemLinux::createTempFile(const std::string& tempPath, ILocalFile& file)
{
    return file.create(tempPath) ? 0 : logged(file.lastError(), "createTempFile", tempPath);
}

int CTargetFileSystemLinux::preallocate(ILocalFile& file, const std::string& path, std::uint64_t size)
{
    return file.reserve(size) ? 0 : logged(file.lastError(), "preallocate", path);
}

int CTargetFileSystemLinux::rename(const std::string& from, const std::string& to)
{
    // errno is read right after the failed rename, before logged() or the string building can run
    // another call.
    return logged(::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno, "rename", from + " -> " + to);
}

int CTargetFileSystemLinux::syncFolder(const std::string& folder)
{
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return logged(errno, "syncFolder", folder);
    // An fsync on the folder itself writes its entries out, such as a rename just made inside it.
    return logged(::fsync(fd.get()) == 0 ? 0 : errno, "syncFolder", folder);
}

int CTargetFileSystemLinux::setModificationTime(const std::string& path, std::uint64_t msSince1970)
{
    CFileAttributesModifierLinux modifier;
    if (!modifier.open(utf8ToWide(path)) || !modifier.setModificationTime(msSince1970))
        return logged(EIO, "setModificationTime", path);
    return 0;
}

int CTargetFileSystemLinux::removeFile(const std::string& path)
{
    // A file that is already gone counts as removed, so calling this twice is not an error.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return 0;
    return logged(errno, "removeFile", path);
}

TargetFileStatus CTargetFileSystemLinux::status(const std::string& path)
{
    TargetFileStatus result;
    struct stat info {};
    // A missing path, a failed stat or anything but a regular file, such as a folder, gives the
    // default-built status.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return result;
    result.exists = true;
    result.size = static_cast<std::uint64_t>(info.st_size);
    // Nanoseconds are truncated to whole milliseconds: tv_sec 12 and tv_nsec 345678901 give 12000
    // + 345 = 12345.
    result.modifiedMs = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                        static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000;
    return result;
}

std::optional<std::uint64_t> CTargetFileSystemLinux::linkedSize(ILocalFile& file, const std::string&)
{
    return file.linkedSize();
}

std::uint64_t CTargetFileSystemLinux::firstHole(ILocalFile& file)
{
    // No hole found, or a failed lookup, gives 0.
    return file.firstHole().value_or(0);
}

std::vector<std::string> CTargetFileSystemLinux::regularFilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    // The stream owns the descriptor from here on.
    std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(fd), &::closedir);
    if (!entries) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(entries.get())) {
        // The entry's own type where the file system gives it: a big folder costs no stat each.
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            // fstatat runs relative to the folder's descriptor. With AT_SYMLINK_NOFOLLOW a
            // symbolic link is never listed, even when it points at a regular file.
            regular = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
        }
        if (regular)
            names.emplace_back(entry->d_name);
    }
    return names;
}

std::unique_ptr<ITargetFileSystem> createTargetFileSystem()
{
    return std::make_unique<CTargetFileSystemLinux>();
}

} // namespace fv_transfers
