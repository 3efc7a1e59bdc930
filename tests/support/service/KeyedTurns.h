#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace fv_test {

// One holder at a time for each key: a caller takes the key's turn, waiting while another holds
// it. Thread-safe; a turn must end before its KeyedTurns goes.
class KeyedTurns {
public:
    // The key's turn for as long as it lives.
    // Made by take() alone.
    class Turn {
    public:
        Turn(KeyedTurns& turns, std::string key) : m_turns(turns), m_key(std::move(key)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

    private:
        KeyedTurns& m_turns;
        const std::string m_key;
    };

    // Waits until no one holds `key`'s turn (calling `onWait` first, unlocked, when someone does),
    // then returns it; nullptr when `deadline` passes first.
    std::unique_ptr<Turn> take(const std::string& key, std::chrono::steady_clock::duration deadline,
                               const std::function<void()>& onWait);

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::set<std::string> m_held;
};

} // namespace fv_test
