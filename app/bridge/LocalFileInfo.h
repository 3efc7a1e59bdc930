#pragma once

#include <cstdint>
#include <string>

namespace ferrovan {

// What the page is told about a local file. Times are milliseconds since 1970 (UTC), negative
// before it, truncated from the file system's microseconds.
struct LocalFileInfo {
    std::uint64_t size = 0;
    std::int64_t createdMs = 0;
    std::int64_t modifiedMs = 0;
};

// The file `path` names, symbolic links followed. "created" is the birth time where the file
// system keeps one, else the modification time: the inode change time is no creation time.
// False when the file cannot be examined.
bool readLocalFileInfo(const std::string& path, LocalFileInfo& info);

// Whether `path` lies on one of the kernel's own file systems (processes, devices, the kernel's
// objects), or cannot be examined: nothing there is a user's file to send, though some of it reads
// as regular files (a process's environment).
bool isKernelFileSystemItem(const std::string& path);

} // namespace ferrovan
