#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fv_transfers {

class ILocalFile;

// What is known of a local file; `exists` false leaves the other fields 0.
struct TargetFileStatus {
    bool exists = false;
    std::uint64_t size = 0;
    std::uint64_t modifiedMs = 0; // milliseconds since 1970-01-01
};

// The file-system steps that put a downloaded file in place: a temporary file nobody else can
// have made, space reserved up front, and an atomic, durable swap into the final name. Paths
// are UTF-8; results are 0 or an errno value. Tests wrap it to inject failures and watch the
// order of the steps.
class ITargetFileSystem {
public:
    virtual ~ITargetFileSystem() = default;

    // The folder and every missing parent.
    virtual int createFolders(const std::string& folder) = 0;
    // A new empty file at `tempPath` (a name of newTempPathFor), opened in `file` for reading and
    // writing, so that the file's steps up to its rename need no other open; never opens one that
    // exists (EEXIST: pick another name).
    virtual int createTempFile(const std::string& tempPath, ILocalFile& file) = 0;
    // Reserves `size` bytes of the open `file` without changing its size, so a full disk shows
    // before the first byte moves. A file system that cannot reserve is not an error.
    virtual int preallocate(ILocalFile& file, const std::string& path, std::uint64_t size) = 0;
    // Replaces `to` by `from` in one step; both in one folder.
    virtual int rename(const std::string& from, const std::string& to) = 0;
    // Makes the folder's entries (a rename into it) durable.
    virtual int syncFolder(const std::string& folder) = 0;
    virtual int setModificationTime(const std::string& path, std::uint64_t msSince1970) = 0;
    // A missing file is not an error.
    virtual int removeFile(const std::string& path) = 0;
    virtual TargetFileStatus status(const std::string& path) = 0;
    // The open file's size while its name (`path`) still leads to it; none once it was removed or
    // replaced, or cannot be asked.
    virtual std::optional<std::uint64_t> linkedSize(ILocalFile& file, const std::string& path) = 0;
    // Where the first hole of the open file begins: bytes no write ever put there, or lost when
    // the file was cut and written past again. The file's size when it has none or the file
    // system cannot tell; 0 when it cannot be asked.
    virtual std::uint64_t firstHole(ILocalFile& file) = 0;
    // The names of the regular files in the folder; links are not followed and not listed.
    virtual std::vector<std::string> regularFilesIn(const std::string& folder) = 0;
};

// The platform's own (defined beside its implementation).
std::unique_ptr<ITargetFileSystem> createTargetFileSystem();

// "<final name>.<tag>.dl" of the last segment of `finalPath`, the final name cut at a UTF-8
// character boundary so that the whole name stays within 255 bytes.
std::string tempFileNameFor(const std::string& finalName, const std::string& tag);
// A temporary file's path beside `finalPath`, under a tag from the kernel's random source: nobody
// can make the file before us, so its name may be stored before the file is made.
std::string newTempPathFor(const std::string& finalPath);
// Whether `name` is one newTempPathFor can give for a file named `finalName`.
bool isTempFileNameOf(const std::string& name, const std::string& finalName);
// The folder part of a path ("" for a bare name, "/" for a file at the root).
std::string parentFolderOf(const std::string& path);

} // namespace fv_transfers
