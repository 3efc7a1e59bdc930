#include "framework/ChannelDataLoop.h"

#include "core/log/FvTransfersLogger.h"

#include <algorithm>
#include <utility>

namespace fv_transfers {

namespace {

// How long a pool shortage is waited out before the next try.
constexpr std::chrono::milliseconds kShortageWait{10};
constexpr std::chrono::seconds kShortageLogInterval{10};

} // namespace

CChannelDataLoop::CChannelDataLoop(IChannelHooks& hooks, ITransferChannel& channel, CChannelStateMachine& states,
                                   const CLogPrefix& logPrefix, const ChannelDescription& range,
                                   std::shared_ptr<ITransferBufferManager> bufferManager, const ChannelSeams& seams)
    : m_hooks(hooks), m_channel(channel), m_states(states), m_logPrefix(logPrefix), m_offset(range.offset),
      m_size(range.size), m_bufferManager(std::move(bufferManager)), m_clock(seams.clock),
      m_bufferTimeLimit(seams.bufferTimeLimit), m_limiter(seams.clock)
{
}

void CChannelDataLoop::setDone(std::uint64_t done)
{
    m_done = std::min(done, m_size);
    m_reported = m_done; // the owner counts them already
    m_digest.invalidate();
}

void CChannelDataLoop::takeBack()
{
    m_done = 0;
    m_digest.restart();
    if (m_reported == 0)
        return;
    Poco::Int64 value = -static_cast<Poco::Int64>(m_reported);
    m_reported = 0;
    m_channel.progressEvent.notify(&m_channel, value);
}

bool CChannelDataLoop::syncDigest(ILocalFile& file)
{
    if (m_digest.syncWithFile(file, m_offset, m_done))
        return true;
    FV_LOG_WARNING(m_logPrefix.toString() << "Unable to rebuild the range digest from the file; the range restarts");
    return false;
}

void CChannelDataLoop::reportProgress(std::int64_t bytes)
{
    m_reported += static_cast<std::uint64_t>(bytes);
    Poco::Int64 value = bytes;
    m_channel.progressEvent.notify(&m_channel, value);
}

dt_error CChannelDataLoop::transfer(ILocalFile& file)
{
    FV_LOG_INFO(m_logPrefix.toString() << "Starting data transfer");
    CBufferMngrTimeLimitted buffers(m_bufferManager, m_clock, m_bufferTimeLimit);
    m_limiter.restart();
    m_shortages = 0;
    // The state that ended the loop is the one answered: a pause undone by a resume meanwhile
    // is still a pause, never a failed attempt.
    ITransferChannel::State state = m_states.current();
    while (m_done < m_size && state == ITransferChannel::stateRunning) {
        const std::uint64_t chunk = allowedBytes(m_size - m_done);
        if (chunk != 0) { // 0: the limit wait ended on a state change
            const dt_error result = moveChunk(file, buffers, chunk);
            if (result != dt_success)
                return m_states.interruptionOr(result);
        }
        state = m_states.current();
    }
    if (m_done < m_size) {
        const dt_error result = CChannelStateMachine::resultOf(state);
        if (result != dt_success)
            return result;
        FV_LOG_ERROR(m_logPrefix.toString()
                     << "Transfer channel: transfer error, data not sent: " << (m_size - m_done));
        return dt_general_error;
    }
    const dt_error finished = IChannelHooks::failureOf(m_hooks.finishTransfer());
    return finished == dt_success ? dt_success : m_states.interruptionOr(finished);
}

dt_error CChannelDataLoop::moveChunk(ILocalFile& file, CBufferMngrTimeLimitted& buffers, std::uint64_t chunk)
{
    CTransferBufferHandle buffer;
    try {
        // Sized for the range, not for what is left of it: a range's last bytes then take the
        // buffer its others did, where a smaller size each time would carve new blocks out of
        // the pool and leave more of its pages resident with every range.
        buffer = buffers.getBuffer(m_size);
    } catch (const CBufferMngrTimeLimitted::TimeoutException& e) {
        FV_LOG_ERROR(m_logPrefix.toString() << "Exception caught when retrieving buffer: " << e.what());
        return dt_general_error;
    } catch (const ITransferBufferManager::CInsufficientMemoryException& e) {
        logBufferShortage(e.what());
        m_states.waitWhileRunning(kShortageWait);
        return dt_success;
    }
    m_shortages = 0;
    std::uint64_t got = 0;
    try {
        const std::uint64_t room = std::min(chunk, buffer->capacity - buffer->dataSize);
        const dt_error read = m_hooks.readData(file, buffer->data + buffer->dataSize, room, got);
        if (read != dt_success)
            return IChannelHooks::failureOf(read);
        got = std::min(got, room);
        if (got == 0)
            return dt_success; // the source already waited; the loop checks the state again
        buffer->commit(got);
    } catch (const std::exception& e) {
        FV_LOG_ERROR(m_logPrefix.toString() << "Exception caught when copying data to output buffer: " << e.what());
        return dt_general_error;
    }
    m_limiter.consume(got);
    return writeOut(file, buffer->data + buffer->dataSize - got, got);
}

dt_error CChannelDataLoop::writeOut(ILocalFile& file, const char* data, std::uint64_t got)
{
    // The received bytes are written out whole before a pause is honoured: a partial retry
    // continues after the last byte written, so none may be left behind.
    std::uint64_t consumed = 0;
    while (consumed < got) {
        std::uint64_t done = 0;
        const dt_error written = m_hooks.writeData(file, data + consumed, got - consumed, done);
        done = std::min(done, got - consumed);
        if (done > 0) {
            if (m_md5Enabled)
                m_digest.update(data + consumed, static_cast<std::size_t>(done));
            consumed += done;
            m_done += done;
            reportProgress(static_cast<std::int64_t>(done));
        }
        if (written != dt_success) {
            if (written != dt_interrupted)
                FV_LOG_ERROR(m_logPrefix.toString() << "Transfer channel: Data send failure");
            return IChannelHooks::failureOf(written);
        }
    }
    return dt_success;
}

std::uint64_t CChannelDataLoop::allowedBytes(std::uint64_t wanted)
{
    for (;;) {
        std::chrono::steady_clock::duration wait{};
        const std::uint64_t allowed = m_limiter.allowance(wanted, wait);
        if (allowed != 0)
            return allowed;
        if (!m_states.waitWhileRunning(wait))
            return 0;
    }
}

void CChannelDataLoop::logBufferShortage(const std::string& text)
{
    const auto now = m_clock();
    ++m_shortages;
    if (m_shortages == 1 || now - m_lastShortageLog >= kShortageLogInterval) {
        m_lastShortageLog = now;
        FV_LOG_ERROR(m_logPrefix.toString()
                     << "Exception caught when retrieving buffer after " << m_shortages << " atempts: " << text);
    }
}

} // namespace fv_transfers
