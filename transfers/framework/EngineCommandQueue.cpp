#include "framework/EngineCommandQueue.h"

namespace fv_transfers {

void CEngineCommandQueue::push(EngineCommand command)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_commands.push_back(std::move(command));
    m_wake.notify_one();
}

EngineCommand CEngineCommandQueue::waitAndPop()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_wake.wait(guard, [this] { return !m_commands.empty(); });
    EngineCommand command = m_commands.front(); // a copy: what it holds never ends here
    m_commands.pop_front();
    return command;
}

} // namespace fv_transfers
