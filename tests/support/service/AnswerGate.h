#pragma once

#include "support/service/FaultPlan.h"
#include "support/service/ServiceMessages.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace fv_test {

// Holds the service's answers in the routes its fault is added to until opened (or until its
// deadline, so a failed test never leaves a service thread waiting).
class AnswerGate {
public:
    Fault fault()
    {
        return Fault::mutateResponse([this](ServiceResponse&) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_held;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_open; });
        });
    }
    // Whether `count` answers have been held.
    bool waitHeld(std::size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_held >= count; });
    }
    void open()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_held = 0;
    bool m_open = false;
};

} // namespace fv_test
