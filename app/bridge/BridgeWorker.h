#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace ferrovan {

// Runs a handler's long work, one at a time, on a thread of its own, so that the UI thread goes on
// with the window and the page meanwhile. Its owner uses it on the UI thread only: it is told
// there when a work has ended, and it stops and joins the thread in stop() and at its end.
class BridgeWorker {
public:
    // On the worker thread; `stop` turns true when the owner stops the work, which then ends
    // as soon as it can. It must catch its own exceptions.
    using Work = std::function<void(const std::atomic<bool>& stop)>;

    // `ended` runs on the UI thread after each work that was not stopped, its thread joined.
    explicit BridgeWorker(std::function<void()> ended);
    ~BridgeWorker();
    BridgeWorker(const BridgeWorker&) = delete;
    BridgeWorker& operator=(const BridgeWorker&) = delete;

    // A work is running, or has ended and waits for the UI thread to take note of it.
    bool busy() const { return m_run != nullptr; }
    // Starts `work`; only while not busy. Throws std::system_error when no thread can start.
    void start(Work work);
    // Asks the running work to stop and joins its thread; `ended` is not called for it.
    void stop();

private:
    struct Run;

    void finish(const std::shared_ptr<Run>& run);

    const std::function<void()> m_ended;
    std::shared_ptr<Run> m_run;
};

} // namespace ferrovan
