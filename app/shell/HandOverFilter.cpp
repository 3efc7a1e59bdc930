/*
 * Filters on one worker thread, which the first take starts. take queues a job under m_lock and
 * wakes the worker. run pops the jobs in order, and handBack filters each one and posts its result
 * to the UI queue, where underWay is lowered and the caller's callback runs.
 */
#include "shell/HandOverFilter.h"

#include "shell/UiTaskQueue.h"

#include <utility>

namespace ferrovan {

HandOverFilter::HandOverFilter(Entering entering) : m_entering(std::move(entering)), m_ui(createUiTaskQueue()) {}

HandOverFilter::~HandOverFilter()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void HandOverFilter::take(std::list<std::string> paths, Filtered filtered)
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_jobs.push_back(Job{std::move(paths), std::move(filtered)});
    }
    ++m_state->underWay;
    m_changed.notify_all();
}

void HandOverFilter::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // m_stop is checked before the queue, so jobs still waiting when the destructor runs
            // are never filtered.
            m_changed.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_stop)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        handBack(std::move(job));
    }
}

void HandOverFilter::handBack(Job job)
{
    if (m_entering && !job.paths.empty())
        m_entering(m_stop);
    HandedOverPaths handed = filterHandedOverPaths(job.paths, &m_stop);
    if (m_stop)
        return;
    m_ui->post([state = std::weak_ptr<State>(m_state), handed = std::move(handed), given = job.paths.size(),
                filtered = std::move(job.filtered)]() mutable {
        // The task holds only a weak pointer: if the filter is gone by the time the task runs, the
        // result is dropped and underWay is left alone.
        const std::shared_ptr<State> alive = state.lock();
        if (!alive)
            return;
        --alive->underWay;
        filtered(std::move(handed), given);
    });
}

} // namespace ferrovan
