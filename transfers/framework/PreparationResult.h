#pragma once

#include "core/base/DtError.h"

namespace fv_transfers {

// A file's answer when its group starts it. Kept apart from dt_error: "not yet" and "nothing to
// transfer" are no failures, and a code must never be mistaken for one of them.
class PreparationResult {
public:
    enum class State {
        ready,    // its channels may run
        notReady, // still being prepared on the executor; the file wakes the engine when it is done
        upToDate, // a download whose final file is already current: nothing to transfer
        failed,   // error() tells why
    };

    // dt_success reads as ready, any other code as failed.
    constexpr PreparationResult(dt_error code) noexcept
        : m_state(code == dt_success ? State::ready : State::failed), m_error(code)
    {
    }
    static PreparationResult notReady() noexcept;
    static PreparationResult upToDate() noexcept;

    State state() const noexcept { return m_state; }
    bool isReady() const noexcept { return m_state == State::ready; }
    bool isNotReady() const noexcept { return m_state == State::notReady; }
    bool isUpToDate() const noexcept { return m_state == State::upToDate; }
    // dt_success unless it failed.
    dt_error error() const noexcept { return m_error; }

    friend bool operator==(const PreparationResult& a, const PreparationResult& b) noexcept
    {
        return a.m_state == b.m_state && a.m_error == b.m_error;
    }
    friend bool operator!=(const PreparationResult& a, const PreparationResult& b) noexcept { return !(a == b); }

private:
    constexpr explicit PreparationResult(State state) noexcept : m_state(state), m_error(dt_success) {}

    State m_state;
    dt_error m_error;
};

} // namespace fv_transfers
