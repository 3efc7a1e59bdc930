#pragma once

#include "shell/HandOverFiles.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ferrovan {

class IUiTaskQueue;

// Filters handed-over paths on a thread of its own (a stat per path: ten thousand of them held
// the window for a good part of a second), one hand-over at a time in the order taken, and hands
// each result back on the UI thread in that same order. Its owner uses it on the UI thread only.
// When take() returns the paths are the filter's: the caller may let go of its list. A result
// that has not reached the UI thread when the filter ends is dropped, never delivered.
class HandOverFilter {
public:
    // On the UI thread: what survived the filter and how many paths were given.
    using Filtered = std::function<void(HandedOverPaths handed, std::size_t given)>;
    // On the worker, before a non-empty list is filtered, with the filter's stop; empty in the
    // program (a test holds the filtering with it).
    using Entering = std::function<void(const std::atomic<bool>& stop)>;

    explicit HandOverFilter(Entering entering = {});
    // Stops the worker and joins it; what it has not handed back is dropped.
    ~HandOverFilter();
    HandOverFilter(const HandOverFilter&) = delete;
    HandOverFilter& operator=(const HandOverFilter&) = delete;

    // Filters `paths` and calls `filtered` with the result on the UI thread, after the results
    // of every list taken before. Throws std::system_error when no thread can start.
    void take(std::list<std::string> paths, Filtered filtered);
    // Lists taken whose result has not yet been handed back.
    std::size_t underWay() const { return m_state->underWay; }

private:
    struct Job {
        std::list<std::string> paths;
        Filtered filtered;
    };
    // Lives on the UI thread; a result posted back finds out through it whether the filter is still there.
    struct State {
        std::size_t underWay = 0;
    };

    void run();
    void handBack(Job job);

    const Entering m_entering;
    const std::shared_ptr<State> m_state = std::make_shared<State>();
    const std::unique_ptr<IUiTaskQueue> m_ui;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs; // under m_lock
    std::atomic<bool> m_stop{false};
    std::thread m_thread; // last: joined before anything it uses goes
};

} // namespace ferrovan
