#include "bridge/LocalFileInfo.h"

#include <linux/magic.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <filesystem>
#include <system_error>

namespace ferrovan {

namespace {

std::int64_t millisecondsOf(const struct statx_timestamp& time)
{
    // Through microseconds, truncated toward zero, so a time before 1970 reads as its neighbours do.
    const std::int64_t microseconds = static_cast<std::int64_t>(time.tv_sec) * 1000000 + time.tv_nsec / 1000;
    return microseconds / 1000;
}

} // namespace

bool readLocalFileInfo(const std::string& path, LocalFileInfo& info)
{
    struct statx status = {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE | STATX_MTIME | STATX_BTIME, &status) != 0)
        return false;
    if ((status.stx_mask & STATX_MTIME) == 0)
        return false;
    info.size = status.stx_size;
    info.modifiedMs = millisecondsOf(status.stx_mtime);
    info.createdMs = (status.stx_mask & STATX_BTIME) != 0 ? millisecondsOf(status.stx_btime) : info.modifiedMs;
    return true;
}

bool isKernelFileSystemItem(const std::string& path)
{
    struct statfs system {};
    if (::statfs(path.c_str(), &system) != 0)
        return true;
    switch (system.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC: return true;
    default: break;
    }
    // The devices' folder is an ordinary memory file system by its type: known by its place.
    std::error_code error;
    const std::string resolved = std::filesystem::canonical(path, error).string();
    return error || resolved == "/dev" || resolved.compare(0, 5, "/dev/") == 0;
}

} // namespace ferrovan
