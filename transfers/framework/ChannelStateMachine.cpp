/*
 * Holds a channel's state in an atomic that can be read without the lock, while every change and
 * notify happens under m_lock, so a waiter cannot miss a change between its check and its sleep.
 * Requests change the state only while a run is in progress. raise posts events outside the lock
 * and records the last one, which endedAsExpected compares with the end the run was expected to
 * have.
 */
#include "framework/ChannelStateMachine.h"

#include "core/log/FvTransfersLogger.h"

namespace fv_transfers {

CChannelStateMachine::CChannelStateMachine(ITransferChannel& channel, const CLogPrefix& logPrefix)
    : m_channel(channel), m_logPrefix(logPrefix)
{
}

void CChannelStateMachine::beginRun()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A pause asked before the run began survives it: the run starts paused and is held in
    // waitWhilePaused.
    if (m_state.load() != ITransferChannel::statePaused)
        m_state = ITransferChannel::stateRunning;
    m_expectedEndState = ITransferChannel::stateRunning;
}

void CChannelStateMachine::askCancel(bool running)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const State state = m_state.load();
    // A stop or cancel already asked stands, and waiters are woken all the same.
    if (running && state != ITransferChannel::stateStopRequested && state != ITransferChannel::stateCancelRequested)
        m_state = ITransferChannel::stateCancelRequested;
    m_wake.notify_all();
}

void CChannelStateMachine::askStop(bool running)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (running && m_state.load() != ITransferChannel::stateCancelRequested)
        m_state = ITransferChannel::stateStopRequested;
    m_wake.notify_all();
}

bool CChannelStateMachine::askCancelAwaited(bool running, int& endedValue)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!running) {
        // 1 when the last event posted is still the initial stateNew, meaning the channel never
        // reported; 0 otherwise.
        endedValue = m_lastEventState == ITransferChannel::stateNew ? 1 : 0;
        return false;
    }
    if (m_state.load() == ITransferChannel::stateStopRequested)
        return false;
    m_state = ITransferChannel::stateCancelRequested;
    m_expectedEndState = ITransferChannel::stateCancelRequested;
    m_wake.notify_all();
    return true;
}

bool CChannelStateMachine::change(State from, State to)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const bool changed = m_state.compare_exchange_strong(from, to);
    m_wake.notify_all();
    return changed;
}

void CChannelStateMachine::wake()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_wake.notify_all();
}

void CChannelStateMachine::raise(State state, FileErrorCode outcome)
{
    {
        // Only the record is locked; the event's handlers run without the lock and may call back
        // into this machine.
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastEventState = state;
    }
    ITransferChannel::StateEventData data{state, outcome};
    m_channel.stateEvent.notify(&m_channel, data);
}

void CChannelStateMachine::raiseNoThrow(State state, FileErrorCode outcome)
{
    try {
        raise(state, outcome);
    } catch (...) {
        FV_LOG_ERROR(m_logPrefix.toString() << "fv_transfers::CTransferChannelBase::run: Exception...");
    }
}

bool CChannelStateMachine::endedAsExpected() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastEventState == m_expectedEndState;
}

void CChannelStateMachine::waitWhilePaused()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_wake.wait(guard, [this] { return m_state.load() != ITransferChannel::statePaused; });
}

bool CChannelStateMachine::waitWhileRunning(std::chrono::steady_clock::duration duration)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // wait_for returns the predicate's value, which is true once the state left running. So this
    // returns false when the state left and true when the whole duration passed.
    return !m_wake.wait_for(guard, duration, [this] { return m_state.load() != ITransferChannel::stateRunning; });
}

bool CChannelStateMachine::noteInterruption()
{
    const State state = m_state.load();
    if (state == ITransferChannel::stateRunning)
        return false;
    m_interruptedBy = state;
    return true;
}

dt_error CChannelStateMachine::interruptionOr(dt_error result) const
{
    const dt_error interrupted = resultOf(m_interruptedBy);
    // Example: after a cancel was noted, interruptionOr(dt_success) gives dt_cancelled; with
    // nothing noted, result passes through unchanged.
    return interrupted != dt_success ? interrupted : result;
}

dt_error CChannelStateMachine::resultOf(State state)
{
    switch (state) {
    case ITransferChannel::stateStopRequested: return dt_interrupted;
    case ITransferChannel::statePaused: return dt_paused;
    case ITransferChannel::stateCancelRequested: return dt_cancelled;
    default: return dt_success;
    }
}

} // namespace fv_transfers
