#pragma once

#include "core/files/LocalFile.h"
#include "framework/RangeDigest.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fv_transfers {

// The MD5 of a range as its file holds it once the bytes are durable, read back while the range
// is still being written: a worker of its own makes the bytes handed over durable (one sync of
// its own descriptor, which covers every write that ended before it) and only then reads them
// back, so that the range's check after its last sync reads just the bytes written since. The
// worker starts with the first bytes handed over and is joined by stop(), finish() and the
// destructor; it holds one read buffer while it reads, nothing once joined.
//
// Its calls come from one thread (the channel's run) at a time.
class CRangeReadBack {
public:
    using FileFactory = std::function<std::unique_ptr<ILocalFile>()>;
    using Stopped = std::function<bool()>;

    // The range starts at `rangeOffset` of the file at `path`; `files` makes the worker's file.
    CRangeReadBack(std::string path, std::uint64_t rangeOffset, FileFactory files, std::string threadName);
    ~CRangeReadBack();
    CRangeReadBack(const CRangeReadBack&) = delete;
    CRangeReadBack& operator=(const CRangeReadBack&) = delete;

    // The first `bytes` of the range are written in this pass, and none of them is written
    // again before restart(): the worker may make them durable and read them back.
    void written(std::uint64_t bytes);
    // The most bytes handed over since the last restart or finish.
    std::uint64_t handedOver();
    // The range is written again from an earlier byte: what was read back is forgotten, once
    // the worker has let go of the chunk it was reading.
    void restart();
    // The first `bytes` of the range are durable (the caller synced them): waits for the worker,
    // reads the rest from `file` on this thread and returns the lower-case hex MD5 of all of
    // them; empty when the file could not be read so far, or `stopped` said so between reads.
    // Ends the read-back: the next pass starts from the range's first byte.
    std::string finish(ILocalFile& file, std::uint64_t bytes, const Stopped& stopped);
    // Ends the worker and joins it; what it read back stays counted.
    void stop();

private:
    void work();
    // Reads the bytes up to `bytes` the digest does not cover yet, in slices, leaving off between
    // two once `giveUp` says so; false when the file could not be read.
    bool readSlices(ILocalFile& file, std::uint64_t bytes, const Stopped& giveUp);

    const std::string m_path;
    const std::uint64_t m_offset;
    const FileFactory m_files;
    const std::string m_threadName;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_worker;              // started, stopped and joined by the caller's thread
    CRangeDigest m_digest;             // under m_mutex, the worker's while m_busy
    std::uint64_t m_target = 0;        // under m_mutex: bytes handed over
    bool m_busy = false;               // under m_mutex: the worker reads
    bool m_failed = false;             // under m_mutex: the file could not be read back
    bool m_stop = false;               // under m_mutex
    std::atomic<bool> m_giveUp{false}; // the worker leaves its reads at the next slice
};

} // namespace fv_transfers
