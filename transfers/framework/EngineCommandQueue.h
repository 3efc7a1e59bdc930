#pragma once

#include "framework/EngineCommand.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

namespace fv_transfers {

// The engine thread's inbox: any thread pushes, the engine thread alone pops, in posting order.
// The lock is innermost: nothing is called while it is held. A push wakes the engine thread only
// when it waits, so commands posted while it works cost no wake-up: it finds them before it
// waits again.
class CEngineCommandQueue {
public:
    void push(EngineCommand command);
    // Ahead of every waiting command: taken next.
    void pushFront(EngineCommand command);
    // Blocks until a command is there. The engine's stop command is the wait's end signal.
    EngineCommand waitAndPop();
    // Drops every waiting command of that kind; how many were dropped.
    template <typename Command> std::size_t removeAll()
    {
        return takeAll<Command>().size(); // they end here, outside the lock
    }
    // Takes every waiting command of those kinds out of the queue, in order.
    template <typename... Commands> std::vector<EngineCommand> takeAllOf()
    {
        std::vector<EngineCommand> taken;
        std::lock_guard<std::mutex> guard(m_lock);
        std::deque<EngineCommand> kept;
        for (EngineCommand& command : m_commands) {
            if ((std::holds_alternative<Commands>(command) || ...))
                taken.push_back(std::move(command));
            else
                kept.push_back(std::move(command));
        }
        m_commands.swap(kept);
        return taken;
    }
    // Takes every waiting command of that kind out of the queue, in order.
    template <typename Command> std::vector<Command> takeAll()
    {
        std::vector<Command> taken;
        std::lock_guard<std::mutex> guard(m_lock);
        std::deque<EngineCommand> kept;
        for (EngineCommand& command : m_commands) {
            if (Command* wanted = std::get_if<Command>(&command))
                taken.push_back(std::move(*wanted));
            else
                kept.push_back(std::move(command));
        }
        m_commands.swap(kept);
        return taken;
    }

private:
    void insert(EngineCommand command, bool front);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<EngineCommand> m_commands;
    bool m_popperWaits = false; // the engine thread waits and no push has woken it yet
};

} // namespace fv_transfers
