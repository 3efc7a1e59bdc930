#include "bridge/BridgeWorker.h"

#include "host/CefTask.h"

#include <pthread.h>

#include <utility>

namespace ferrovan {

struct BridgeWorker::Run {
    BridgeWorker* owner = nullptr; // while the owner holds the run
    std::atomic<bool> stop{false};
    std::thread thread;
};

BridgeWorker::BridgeWorker(std::function<void()> ended) : m_ended(std::move(ended)) {}

BridgeWorker::~BridgeWorker()
{
    stop();
}

void BridgeWorker::start(Work work)
{
    auto run = std::make_shared<Run>();
    run->owner = this;
    // The thread holds its run weakly: only the owner keeps it, and joins the thread before
    // letting it go.
    std::weak_ptr<Run> weak = run;
    Run* const own = run.get();
    run->thread = std::thread([own, weak = std::move(weak), work = std::move(work)] {
        ::pthread_setname_np(::pthread_self(), "fv-bridge-work");
        try {
            work(own->stop);
        } catch (...) {
            // The work answers its own failures; nothing may end the process from here.
        }
        if (own->stop)
            return;
        fvcef::CefPostTask(fvcef::TID_UI, [weak] {
            if (const std::shared_ptr<Run> ended = weak.lock())
                ended->owner->finish(ended);
        });
    });
    m_run = std::move(run);
}

void BridgeWorker::stop()
{
    const std::shared_ptr<Run> run = std::move(m_run);
    if (!run)
        return;
    run->stop = true;
    run->thread.join();
}

void BridgeWorker::finish(const std::shared_ptr<Run>& run)
{
    if (run != m_run)
        return;
    run->thread.join();
    m_run.reset();
    m_ended();
}

} // namespace ferrovan
