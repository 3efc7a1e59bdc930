#pragma once

#include "core/files/TargetFileSystem.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fv_transfers {

// What a caller of CSharedFolderSync::sync has done once the sync that covers its rename has
// ended. Runs on the thread that ran that sync, while the caller waits in sync().
class IFolderSyncWaiter {
public:
    virtual ~IFolderSyncWaiter() = default;
    // For each caller the sync covered in turn, with the sync's result (0 or an errno).
    virtual void afterSync(int result) = 0;
    // Then for all of them at once, inside the first one's batch (e.g. one transaction).
    virtual void inBatch() = 0;
    virtual void batch(const std::function<void()>& body) { body(); }
};

// Folder syncs shared by the files that finish in one folder. A sync of the folder makes every
// rename into it done before the sync started durable, so a caller is covered only by a sync
// that starts after it asked. The first caller to find no sync under way waits a short window
// (or until the batch is full) for others, then syncs the folder once for all of them; callers
// that come while that sync runs make the next batch. Nothing is reported durable by a sync that
// began before its rename.
class CSharedFolderSync {
public:
    struct Settings {
        std::chrono::microseconds window{2000};
        std::size_t maxBatch = 64;
    };

    CSharedFolderSync() = default;
    explicit CSharedFolderSync(Settings settings) : m_settings(settings) {}

    // After a rename into `folder`: 0, or the errno of the sync that covered it. `waiter` (may be
    // null) is run by the thread that ran that sync before this call returns.
    int sync(ITargetFileSystem& fs, const std::string& folder, IFolderSyncWaiter* waiter = nullptr);
    // The same batches with no folder to sync: callers under one `key` finishing within the window
    // share one run of their waiters (e.g. one commit). Returns once this caller's batch has run.
    void share(const std::string& key, IFolderSyncWaiter* waiter);
    // Callers of sync() waiting for another's sync of `folder` to end.
    std::size_t waitingFor(const std::string& folder);

private:
    struct Ticket {
        IFolderSyncWaiter* waiter = nullptr;
        bool taken = false; // a sync that began after the call covers it
        bool done = false;  // that sync and its waiters' work ended
        int result = 0;
    };
    struct Folder {
        std::vector<Ticket*> pending; // callers no sync has taken yet, in arrival order
        bool leading = false;         // a caller gathers a batch or runs its sync
        std::size_t users = 0;        // callers inside sync()
        std::size_t waiting = 0;      // callers waiting for another's sync to end
    };
    using Lock = std::unique_lock<std::mutex>;

    // `fs` null: nothing to sync, the batch's waiters run with a result of 0.
    int join(ITargetFileSystem* fs, const std::string& folder, IFolderSyncWaiter* waiter);
    // Gathers the batch (the window, or until it is full), syncs the folder once and runs the
    // batch's waiters, with the lock released for the sync and the work.
    void lead(Lock& lock, Folder& state, ITargetFileSystem* fs, const std::string& folder);
    static void runWaiters(const std::vector<Ticket*>& batch, int result);

    const Settings m_settings;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, Folder> m_folders; // a folder's entry lives while a caller is inside
};

// The process's: every download file that is given none shares it.
std::shared_ptr<CSharedFolderSync> processFolderSync();

} // namespace fv_transfers
