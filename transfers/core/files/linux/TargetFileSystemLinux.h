#pragma once

#include "core/files/TargetFileSystem.h"

namespace fv_transfers {

// Temporary files made with O_EXCL under the user's umask and kept open (CFilePosix reserves
// their space with fallocate and finds holes with SEEK_HOLE), rename(2) and a folder fsync for
// the swap.
class CTargetFileSystemLinux : public ITargetFileSystem {
public:
    int createFolders(const std::string& folder) override;
    int createTempFile(const std::string& tempPath, ILocalFile& file) override;
    int preallocate(ILocalFile& file, const std::string& path, std::uint64_t size) override;
    int rename(const std::string& from, const std::string& to) override;
    int syncFolder(const std::string& folder) override;
    int setModificationTime(const std::string& path, std::uint64_t msSince1970) override;
    int removeFile(const std::string& path) override;
    TargetFileStatus status(const std::string& path) override;
    std::optional<std::uint64_t> linkedSize(ILocalFile& file, const std::string& path) override;
    std::uint64_t firstHole(ILocalFile& file) override;
    std::vector<std::string> regularFilesIn(const std::string& folder) override;
};

} // namespace fv_transfers
