#include "framework/EngineCommandQueue.h"

namespace fv_transfers {

void CEngineCommandQueue::push(EngineCommand command)
{
    insert(std::move(command), false);
}

void CEngineCommandQueue::pushFront(EngineCommand command)
{
    insert(std::move(command), true);
}

void CEngineCommandQueue::insert(EngineCommand command, bool front)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (front)
            m_commands.push_front(std::move(command));
        else
            m_commands.push_back(std::move(command));
        std::swap(wake, m_popperWaits);
    }
    // After the lock: the woken thread does not wait for it again at once.
    if (wake)
        m_wake.notify_one();
}

EngineCommand CEngineCommandQueue::waitAndPop()
{
    std::unique_lock<std::mutex> guard(m_lock);
    while (m_commands.empty()) {
        m_popperWaits = true;
        m_wake.wait(guard);
    }
    m_popperWaits = false;
    EngineCommand command = std::move(m_commands.front()); // what it holds never ends here
    m_commands.pop_front();
    return command;
}

} // namespace fv_transfers
