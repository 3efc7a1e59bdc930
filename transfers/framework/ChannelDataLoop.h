#pragma once

#include "core/base/DtError.h"
#include "core/files/LocalFile.h"
#include "core/log/LogPrefix.h"
#include "framework/BufferMngrTimeLimitted.h"
#include "framework/ChannelDescription.h"
#include "framework/ChannelHooks.h"
#include "framework/ChannelStateMachine.h"
#include "framework/RangeDigest.h"
#include "framework/SpeedLimiter.h"
#include "framework/TransferBufferManager.h"
#include "framework/TransferChannel.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace fv_transfers {

// A channel's data loop: moves the bytes of its range through pool buffers, from the direction's
// readData to its writeData, paced by the speed limit, following them with the range digest and
// reporting them as progress. Touched only by the thread carrying the run (or before a run starts),
// except the speed limit, which any thread may set.
class CChannelDataLoop {
public:
    // `hooks`, `channel` (the sender of the progress events), `states` and `logPrefix` outlive this.
    CChannelDataLoop(IChannelHooks& hooks, ITransferChannel& channel, CChannelStateMachine& states,
                     const CLogPrefix& logPrefix, const ChannelDescription& range,
                     std::shared_ptr<ITransferBufferManager> bufferManager, const ChannelSeams& seams);
    CChannelDataLoop(const CChannelDataLoop&) = delete;
    CChannelDataLoop& operator=(const CChannelDataLoop&) = delete;

    std::uint64_t offset() const { return m_offset; }
    std::uint64_t size() const { return m_size; }
    // Bytes of the range moved and kept, and the file position of the next one.
    std::uint64_t done() const { return m_done; }
    std::uint64_t position() const { return m_offset + m_done; }
    // Bytes a checkpoint holds: kept, not reported as progress (the owner counts them already).
    void setDone(std::uint64_t done);
    // The range starts over from its first byte; the progress reported is taken back.
    void takeBack();

    // Whether the loop keeps the digest of the range's bytes.
    bool md5Enabled() const { return m_md5Enabled; }
    void setMd5Enabled(bool enabled) { m_md5Enabled = enabled; }
    // Lower-case hex MD5 of the bytes moved so far; ends the digest.
    std::string takeMd5Hex() { return m_digest.takeHex(); }
    // Rebuilds the digest from the file's bytes of the range moved so far; false (logged) when it
    // cannot be.
    bool syncDigest(ILocalFile& file);

    void setSpeedLimit(unsigned bytesPerSecond) { m_limiter.setLimit(bytesPerSecond); }
    // Moves the rest of the range, then finishTransfer; a state change that ends it is answered
    // with its result (dt_interrupted, dt_paused, dt_cancelled).
    dt_error transfer(ILocalFile& file);

private:
    dt_error moveChunk(ILocalFile& file, CBufferMngrTimeLimitted& buffers, std::uint64_t chunk);
    // Hands the `got` bytes just read into the buffer to writeData, all of them unless it fails.
    dt_error writeOut(ILocalFile& file, const char* data, std::uint64_t got);
    // What the speed limit allows of `wanted` now, after waiting for it; 0 when a state change
    // ended the wait.
    std::uint64_t allowedBytes(std::uint64_t wanted);
    void logBufferShortage(const std::string& text);
    void reportProgress(std::int64_t bytes);

    IChannelHooks& m_hooks;
    ITransferChannel& m_channel;
    CChannelStateMachine& m_states;
    const CLogPrefix& m_logPrefix;
    const std::uint64_t m_offset;
    const std::uint64_t m_size;
    const std::shared_ptr<ITransferBufferManager> m_bufferManager;
    const ChannelSeams::Clock m_clock;
    const std::chrono::steady_clock::duration m_bufferTimeLimit;

    bool m_md5Enabled = true;
    std::uint64_t m_done = 0;     // bytes of the range moved and kept
    std::uint64_t m_reported = 0; // of them, reported through progressEvent
    CSpeedLimiter m_limiter;      // its limit from any thread
    CRangeDigest m_digest;
    std::chrono::steady_clock::time_point m_lastShortageLog;
    std::uint64_t m_shortages = 0;
};

} // namespace fv_transfers
