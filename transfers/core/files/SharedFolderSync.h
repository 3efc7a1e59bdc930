#pragma once

#include "core/files/TargetFileSystem.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace fv_transfers {

// Folder syncs shared by the files that finish in one folder. A sync of the folder makes every
// rename into it done before the sync started durable, so a caller waits for a sync that
// started after it asked, and starts one itself when none is running: files finishing together
// share one sync, and none is reported durable by a sync that began before its rename.
class CSharedFolderSync {
public:
    // After a rename into `folder`: 0, or the errno of the sync that covered it.
    int sync(ITargetFileSystem& fs, const std::string& folder);
    // Callers of sync() waiting for another's sync of `folder` to end.
    std::size_t waitingFor(const std::string& folder);

private:
    struct Folder {
        std::uint64_t started = 0;  // syncs begun
        std::uint64_t finished = 0; // the last sync ended (syncs of a folder run one at a time)
        int result = 0;             // of that sync
        bool running = false;
        std::size_t users = 0;   // callers inside sync()
        std::size_t waiting = 0; // callers waiting for another's sync to end
    };
    using Lock = std::unique_lock<std::mutex>;

    // Runs one sync of the folder with the lock released.
    void runSync(Lock& lock, Folder& state, ITargetFileSystem& fs, const std::string& folder);

    std::mutex m_lock;
    std::condition_variable m_ended;
    std::map<std::string, Folder> m_folders; // a folder's entry lives while a caller is inside
};

// The process's: every download file that is given none shares it.
std::shared_ptr<CSharedFolderSync> processFolderSync();

} // namespace fv_transfers
