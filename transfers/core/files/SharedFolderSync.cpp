/*
 * Batches folder syncs. Each caller of sync() or share() enters join and queues a ticket that
 * lives on its own stack. A caller that finds no leader while its ticket is untaken becomes
 * leader. The leader gathers a batch, runs one sync and the batch's waiters with the lock
 * released, then marks the tickets done and wakes everyone. share passes no file system, so its
 * batches only run waiters.
 */
#include "core/files/SharedFolderSync.h"

#include "core/log/FvTransfersLogger.h"

#include <cerrno>
#include <exception>

namespace fv_transfers {

int CSharedFolderSync::sync(ITargetFileSystem& fs, const std::string& folder, IFolderSyncWaiter* waiter)
{
    return join(&fs, folder, waiter);
}

void CSharedFolderSync::share(const std::string& key, IFolderSyncWaiter* waiter)
{
    join(nullptr, key, waiter);
}

int CSharedFolderSync::join(ITargetFileSystem* fs, const std::string& folder, IFolderSyncWaiter* waiter)
{
    Ticket ticket;
    ticket.waiter = waiter;
    Lock lock(m_lock);
    // std::map references stay valid while other entries come and go, and users keeps this entry
    // alive until the last caller leaves.
    Folder& state = m_folders[folder];
    ++state.users;
    state.pending.push_back(&ticket);
    if (state.pending.size() >= m_settings.maxBatch)
        m_changed.notify_all(); // a leader gathering this batch need not wait out its window
    bool counted = false;
    while (!ticket.done) {
        // A taken ticket with no leader is already done, because lead sets done before it clears
        // leading under the same lock; only an untaken ticket leads.
        if (!state.leading && !ticket.taken) {
            if (counted)
                --state.waiting;
            counted = false;
            lead(lock, state, fs, folder);
            // Loops again after leading: with more than maxBatch pending, this caller's own ticket
            // may have been left for the next batch.
            continue;
        }
        if (!counted) {
            ++state.waiting;
            counted = true;
        }
        // Bounded by one batch of the folder, whose lead the caller would otherwise take itself.
        if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return ticket.done || !state.leading; }))
            FV_LOG_WARNING("Still waiting for a sync of " << folder);
    }
    if (counted)
        --state.waiting;
    const int result = ticket.result;
    if (--state.users == 0)
        m_folders.erase(folder);
    return result;
}

void CSharedFolderSync::lead(Lock& lock, Folder& state, ITargetFileSystem* fs, const std::string& folder)
{
    state.leading = true;
    // Files finishing together come within a short time of each other: one sync serves them all.
    const auto windowEnd = std::chrono::steady_clock::now() + m_settings.window;
    // Returns at windowEnd, or earlier once maxBatch tickets are pending; join notifies when the
    // batch fills.
    m_changed.wait_until(lock, windowEnd, [&] { return state.pending.size() >= m_settings.maxBatch; });
    std::vector<Ticket*> batch;
    // Example: with maxBatch 64 and 70 pending, the first 64 in arrival order go, and 6 wait for
    // the next leader.
    const std::size_t taken = std::min(state.pending.size(), m_settings.maxBatch);
    batch.assign(state.pending.begin(), state.pending.begin() + static_cast<std::ptrdiff_t>(taken));
    state.pending.erase(state.pending.begin(), state.pending.begin() + static_cast<std::ptrdiff_t>(taken));
    for (Ticket* ticket : batch)
        ticket->taken = true;
    lock.unlock();
    // The result starts as EIO with a file system, so a sync that throws reports EIO to the whole
    // batch; without one it is 0.
    int result = fs ? EIO : 0;
    try {
        if (fs)
            result = fs->syncFolder(folder);
    } catch (const std::exception& e) {
        FV_LOG_ERROR("Unable to sync " << folder << ": " << e.what());
    }
    // Waiters run before done is set, so no caller in the batch returns before its waiter's work
    // has ended.
    runWaiters(batch, result);
    lock.lock();
    for (Ticket* ticket : batch) {
        ticket->result = result;
        ticket->done = true;
    }
    state.leading = false;
    m_changed.notify_all();
}

void CSharedFolderSync::runWaiters(const std::vector<Ticket*>& batch, int result)
{
    // inBatch runs inside the batch of the first non-null waiter; the default batch just runs the
    // body.
    IFolderSyncWaiter* first = nullptr;
    for (Ticket* ticket : batch) {
        if (!ticket->waiter)
            continue;
        if (!first)
            first = ticket->waiter;
        try {
            ticket->waiter->afterSync(result);
        } catch (const std::exception& e) {
            FV_LOG_ERROR("Exception after a sync of a folder: " << e.what());
        }
    }
    if (!first)
        return;
    try {
        first->batch([&batch] {
            for (Ticket* ticket : batch)
                if (ticket->waiter)
                    ticket->waiter->inBatch();
        });
    } catch (const std::exception& e) {
        FV_LOG_ERROR("Exception after a sync of a folder: " << e.what());
    }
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
