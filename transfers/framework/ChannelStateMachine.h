#pragma once

#include "core/base/DtError.h"
#include "core/log/LogPrefix.h"
#include "framework/TransferChannel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fv_transfers {

// A channel's state: the one the engine's requests and the run move it through, the state events
// it posts, and the waits that a change of it ends. Its lock is the channel's state lock, which
// also guards what the channel's owner sets while a run goes on (`locked`); it is inside the
// run's join and run locks and is never held while an event is raised or a hook is run.
class CChannelStateMachine {
public:
    using State = ITransferChannel::State;

    // `channel` is the sender of the state events; `logPrefix` names it in the log; both outlive this.
    CChannelStateMachine(ITransferChannel& channel, const CLogPrefix& logPrefix);
    CChannelStateMachine(const CChannelStateMachine&) = delete;
    CChannelStateMachine& operator=(const CChannelStateMachine&) = delete;

    State current() const { return m_state.load(); }
    bool is(State state) const { return m_state.load() == state; }
    // Runs `fn` under the state lock.
    template <class Fn> auto locked(Fn&& fn) const -> decltype(fn())
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return fn();
    }

    // A run begins: running unless paused before, and expected to end running.
    void beginRun();
    // Asks a run in progress to end as cancelled, unless a stop or cancel is already asked.
    void askCancel(bool running);
    // Asks a run in progress to stop, unless a cancel is already asked.
    void askStop(bool running);
    // Asks a run in progress to end as cancelled, expected to end so; true when its end is to be
    // told. False, with `endedValue` set, when no run is in progress (1: the channel never
    // reported), or when a stop is already asked (0).
    bool askCancelAwaited(bool running, int& endedValue);
    // Compare-and-swap under the lock, waking every wait; false when the state was not `from`.
    bool change(State from, State to);
    // Wakes every wait, so that it reads again what it waits on.
    void wake();

    // Posts a state event (outside the lock), remembering it as the last one posted.
    void raise(State state, FileErrorCode outcome);
    // The same, logging an exception the event's handlers throw instead of passing it on.
    void raiseNoThrow(State state, FileErrorCode outcome);
    // Whether the last event posted is the end the run was expected to have.
    bool endedAsExpected() const;

    // Until the state leaves paused. No deadline: stop, cancel and the channel's end end it.
    void waitWhilePaused();
    // Waits up to `duration`, or until the state leaves running; false when it left.
    bool waitWhileRunning(std::chrono::steady_clock::duration duration);

    // An attempt begins: no state change has interrupted any of its waits yet.
    void beginAttempt() { m_interruptedBy = ITransferChannel::stateRunning; }
    // The connection's interrupt check: true, remembering the state, once the state left running.
    bool noteInterruption();
    // Whether a state change ended the attempt's last wait or holds now.
    bool changedDuringAttempt() const
    {
        return m_interruptedBy != ITransferChannel::stateRunning || !is(ITransferChannel::stateRunning);
    }
    // The result that answers a state change that interrupted a wait; `result` when none did.
    dt_error interruptionOr(dt_error result) const;
    // What a data loop answers a state that ended it; dt_success for running.
    static dt_error resultOf(State state);

private:
    ITransferChannel& m_channel;
    const CLogPrefix& m_logPrefix;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::atomic<State> m_state{ITransferChannel::stateNew};
    State m_lastEventState = ITransferChannel::stateNew;       // under m_lock
    State m_expectedEndState = ITransferChannel::stateRunning; // under m_lock
    // The run's own: the state that interrupted a wait of this attempt.
    State m_interruptedBy = ITransferChannel::stateRunning;
};

} // namespace fv_transfers
