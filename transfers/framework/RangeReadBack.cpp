/*
 * Digests a range's bytes as they are handed over, using a worker thread started lazily, so that
 * finish() has only the tail left to read. The caller's thread drives written, restart, finish and
 * stop. Shared state sits under m_mutex, and the worker signals m_changed after each pass.
 * m_giveUp lets restart and stop cut a pass short between slices without holding the mutex.
 */
#include "framework/RangeReadBack.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace fv_transfers {

namespace {

// Between two slices a stop, a restart or the caller's stop is seen: a few milliseconds of
// reading from the cache.
constexpr std::uint64_t kSlice = 4ull * 1024 * 1024;
// How often a caller waiting for the worker asks its stop check.
constexpr std::chrono::milliseconds kStopPoll{20};

} // namespace

CRangeReadBack::CRangeReadBack(std::string path, std::uint64_t rangeOffset, FileFactory files, std::string threadName)
    : m_path(std::move(path)), m_offset(rangeOffset), m_files(std::move(files)), m_threadName(std::move(threadName))
{
}

CRangeReadBack::~CRangeReadBack()
{
    stop();
}

void CRangeReadBack::written(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Targets only grow between restarts, so handing over fewer bytes than before changes nothing.
    if (bytes <= m_target)
        return;
    m_target = bytes;
    // The worker starts on the first handover; the name is cut to 15 characters, the pthread limit
    // without its terminator.
    if (!m_worker.joinable()) {
        m_worker = std::thread([this] { work(); });
        ::pthread_setname_np(m_worker.native_handle(), m_threadName.substr(0, 15).c_str());
    }
    m_changed.notify_all();
}

std::uint64_t CRangeReadBack::handedOver()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_target;
}

void CRangeReadBack::restart()
{
    // Set before taking the mutex, so a worker in mid-pass, which reads the flag without the lock,
    // leaves at its next slice and clears m_busy sooner.
    m_giveUp = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_busy; });
    m_giveUp = false;
    m_digest.restart();
    m_target = 0;
    m_failed = false;
}

std::string CRangeReadBack::finish(ILocalFile& file, std::uint64_t bytes, const Stopped& stopped)
{
    {
        // The worker reads first what it was handed: it is ahead, and its bytes are synced.
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits while the worker is reading or short of the smaller of the two counts; for
        // example, with 8 MiB handed over and 6 MiB finished, it waits until 6 MiB are covered.
        while (m_worker.joinable() && !m_failed &&
               (m_busy || m_digest.covered().value_or(0) < std::min(m_target, bytes))) {
            if (stopped && stopped())
                break;
            m_changed.wait_for(lock, kStopPoll);
        }
    }
    stop();
    std::string hex;
    std::lock_guard<std::mutex> guard(m_mutex);
    // A stopped read returns true short of bytes, so covers() is what tells a complete digest from
    // a partial one.
    if (!m_failed && readSlices(file, bytes, stopped) && m_digest.covers(bytes))
        hex = m_digest.takeHex();
    m_digest.restart();
    m_target = 0;
    m_failed = false;
    return hex;
}

void CRangeReadBack::stop()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
        m_giveUp = true;
        m_changed.notify_all();
    }
    if (m_worker.joinable())
        m_worker.join();
    std::lock_guard<std::mutex> guard(m_mutex);
    // Cleared after the join, so a later written() starts a fresh worker that does not leave at
    // once.
    m_stop = false;
    m_giveUp = false;
}

void CRangeReadBack::work()
{
    std::unique_ptr<ILocalFile> file;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Wakes on stop, or when the handed-over bytes exceed those covered; an unknown count
        // counts as covered, and a failure parks the worker until it is cleared.
        m_changed.wait(lock,
                       [this] { return m_stop || (!m_failed && m_target > m_digest.covered().value_or(m_target)); });
        if (m_stop)
            break;
        const std::uint64_t target = m_target;
        m_busy = true;
        lock.unlock();
        if (!file) {
            file = m_files ? m_files() : nullptr;
            if (file && !file->open(m_path, false))
                file.reset();
        }
        // The sync covers every write that ended before the bytes were handed over.
        const bool read = file && file->sync() && readSlices(*file, target, [this] { return m_giveUp.load(); });
        lock.lock();
        m_busy = false;
        // A failure seen while giving up is not recorded, since that pass is being discarded
        // anyway.
        if (!read && !m_giveUp)
            m_failed = true;
        m_changed.notify_all();
    }
    lock.unlock();
    file.reset(); // its descriptor goes with the worker
}

bool CRangeReadBack::readSlices(ILocalFile& file, std::uint64_t bytes, const Stopped& giveUp)
{
    std::uint64_t covered = m_digest.covered().value_or(0);
    if (covered > bytes) {
        m_digest.restart();
        covered = 0;
    }
    while (covered < bytes) {
        if (giveUp && giveUp())
            return true;
        const std::uint64_t next = std::min(bytes, covered + kSlice);
        if (!m_digest.extendFromFile(file, m_offset, next))
            return false;
        covered = next;
    }
    return true;
}

} // namespace fv_transfers
