#include "bridge/LocalFileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>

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

} // namespace ferrovan
