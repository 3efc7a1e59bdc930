#include "core/files/SharedFolderSync.h"

#include "core/log/FvTransfersLogger.h"

#include <cerrno>
#include <chrono>
#include <exception>

namespace fv_transfers {

int CSharedFolderSync::sync(ITargetFileSystem& fs, const std::string& folder)
{
    Lock lock(m_lock);
    Folder& state = m_folders[folder];
    ++state.users;
    // A sync already running may have begun before the caller's rename: only the next one counts.
    const std::uint64_t needed = state.started + 1;
    bool counted = false;
    while (state.finished < needed) {
        if (!state.running) {
            if (counted)
                --state.waiting;
            counted = false;
            runSync(lock, state, fs, folder);
            continue;
        }
        if (!counted) {
            ++state.waiting;
            counted = true;
        }
        // Bounded by one sync of the folder, which the caller would otherwise run itself.
        if (!m_ended.wait_for(lock, std::chrono::seconds(10), [&] { return !state.running; }))
            FV_LOG_WARNING("Still waiting for a sync of " << folder);
    }
    if (counted)
        --state.waiting;
    const int result = state.result;
    if (--state.users == 0)
        m_folders.erase(folder);
    return result;
}

void CSharedFolderSync::runSync(Lock& lock, Folder& state, ITargetFileSystem& fs, const std::string& folder)
{
    state.running = true;
    const std::uint64_t number = ++state.started;
    lock.unlock();
    int result = EIO;
    try {
        result = fs.syncFolder(folder);
    } catch (const std::exception& e) {
        FV_LOG_ERROR("Unable to sync " << folder << ": " << e.what());
    }
    lock.lock();
    state.running = false;
    state.finished = number;
    state.result = result;
    m_ended.notify_all();
}

std::size_t CSharedFolderSync::waitingFor(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_folders.find(folder);
    return it == m_folders.end() ? 0 : it->second.waiting;
}

std::shared_ptr<CSharedFolderSync> processFolderSync()
{
    static const std::shared_ptr<CSharedFolderSync> shared = std::make_shared<CSharedFolderSync>();
    return shared;
}

} // namespace fv_transfers
