/*
 * Sends one bucket-status task per group to the executor and gathers the answers in a State shared
 * with the tasks' callbacks. Each status callback stores the status in its group's entry, and each
 * completion callback stores the task's code in results. Both callbacks hold only a weak link to
 * the state and match their entry by group id and ticket, so answers to a schedule that was
 * swapped out or replaced find nothing. initSync waits under the state's lock until every entry
 * has a code, the bound passes, or stop is set. It then takes the schedule and results out and
 * applies the actions outside the lock. The destructor sets stop, waits for every initSync to
 * leave, and removes the requests still scheduled.
 */
#include "framework/BucketGroupStateSynchronizer.h"

#include "core/log/FvTransfersLogger.h"
#include "framework/BucketStatusAction.h"
#include "framework/BucketStatusUpdateTask.h"
#include "framework/TrasfersAsyncTasksExecutor.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace fv_transfers {

namespace {

constexpr const char* kInitSync = "fv_transfers::CBucketGroupStateSynchronizer::initSync";

std::int64_t wallClockMs()
{
    // Milliseconds since the system clock's epoch, handed to each action as the current time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct CBucketGroupStateSynchronizer::State {
    struct Entry {
        std::shared_ptr<ITransferGroup> group;
        std::string bucketId;
        std::shared_ptr<CBucketStatusUpdateTask> task;
        std::uint64_t ticket = 0; // which request an answer belongs to
        // Set by the status callback. The task's code arrives separately in results, and both are
        // needed before the group is acted on.
        bool answered = false;
        BucketStatusInfo status;
    };

    // No executor here: a task's callback may hold the state last, on one of the executor's own
    // workers, where ending the executor would have the worker wait for itself.
    CGroupManagerBase* groupManager = nullptr;

    std::mutex lock; // everything below
    std::condition_variable changed;
    std::map<std::int32_t, Entry> schedule; // by group id: actions run in id order
    std::map<std::int32_t, int> results;    // by group id: the task's code
    bool stop = false;
    int waiters = 0; // threads inside initSync
    std::uint64_t tickets = 0;
};

CBucketGroupStateSynchronizer::CBucketGroupStateSynchronizer(CGroupManagerBase& groupManager,
                                                             std::shared_ptr<CTrasfersAsyncTasksExecutor> executor,
                                                             bool download, std::chrono::milliseconds bound)
    : m_groupManager(groupManager), m_executor(std::move(executor)), m_download(download), m_bound(bound),
      m_state(std::make_shared<State>())
{
    m_state->groupManager = &m_groupManager;
    // Requests go out at construction, under the same lock their callbacks take.
    std::lock_guard<std::mutex> lock(m_state->lock);
    scheduleStatusUpdatesLocked(m_state);
}

CBucketGroupStateSynchronizer::~CBucketGroupStateSynchronizer()
{
    std::vector<std::shared_ptr<CBucketStatusUpdateTask>> tasks;
    {
        std::unique_lock<std::mutex> lock(m_state->lock);
        // Stop wakes an initSync waiting on the condition. The wait below keeps the destructor
        // here until the waiters count falls to zero.
        m_state->stop = true;
        m_state->changed.notify_all();
        // A wait in initSync on another thread ends now; it must leave before this object goes.
        m_state->changed.wait(lock, [&] { return m_state->waiters == 0; });
        // Clearing the schedule means any late callback's entryOf finds nothing. The gathered
        // tasks are removed after the lock is let go of.
        for (const auto& entry : m_state->schedule)
            tasks.push_back(entry.second.task);
        m_state->schedule.clear();
        m_state->results.clear();
    }
    cancelRequests(tasks);
}

void CBucketGroupStateSynchronizer::scheduleStatusUpdatesLocked(const std::shared_ptr<State>& state)
{
    // Without an executor or manager nothing is scheduled, and initSync then returns at its
    // empty-schedule check.
    if (!m_executor || !state->groupManager)
        return;
    // The callbacks keep only a weak link. Once the state's last owner releases it, a late answer
    // returns at once.
    const std::weak_ptr<State> weak = state;
    // The entry a late answer belongs to, or null when it is no longer scheduled.
    const auto entryOf = [](State& shared, std::int32_t groupId, std::uint64_t ticket) -> State::Entry* {
        const auto found = shared.schedule.find(groupId);
        return found != shared.schedule.end() && found->second.ticket == ticket ? &found->second : nullptr;
    };
    for (const CGroupManagerBase::GroupPtr& group : state->groupManager->getGroups()) {
        State::Entry entry;
        entry.group = group;
        // A fresh ticket for each request, so an answer to an earlier request for the same group
        // id finds no entry.
        entry.ticket = ++state->tickets;
        group->getBucketId(entry.bucketId);
        std::string token;
        group->getBucketToken(token);
        const std::int32_t groupId = group->getGroupId();
        const std::uint64_t ticket = entry.ticket;
        entry.task = std::make_shared<CBucketStatusUpdateTask>(
            entry.bucketId, token, [weak, entryOf, groupId, ticket](const BucketStatusInfo& status) {
                const auto shared = weak.lock();
                if (!shared)
                    return;
                std::lock_guard<std::mutex> lock(shared->lock);
                if (State::Entry* found = entryOf(*shared, groupId, ticket)) {
                    found->status = status;
                    found->answered = true;
                }
            });
        const std::shared_ptr<CBucketStatusUpdateTask> task = entry.task;
        // The entry is stored before the task is queued, so its callbacks can find it once they
        // get the lock.
        state->schedule[groupId] = std::move(entry);
        m_executor->queueTask(task, nullptr, [weak, entryOf, groupId, ticket](dt_error code) {
            const auto shared = weak.lock();
            if (!shared)
                return;
            std::lock_guard<std::mutex> lock(shared->lock);
            if (!entryOf(*shared, groupId, ticket))
                return;
            shared->results[groupId] = code;
            // results is keyed by group id, so, for example, three scheduled groups wake initSync
            // on the third distinct code.
            if (shared->results.size() == shared->schedule.size()) {
                FV_LOG_INFO("Bucket status updated for all active groups");
                shared->changed.notify_all();
            }
        });
    }
    // Codes left from an earlier schedule are dropped, so the count compared against the schedule
    // covers only the new tickets.
    state->results.clear();
}

void CBucketGroupStateSynchronizer::cancelRequests(const std::vector<std::shared_ptr<CBucketStatusUpdateTask>>& tasks)
{
    if (!m_executor)
        return;
    // A running request is asked to stop; its late answer finds no entry. Nothing waits here.
    for (const auto& task : tasks)
        m_executor->removeTask(task.get());
}

void CBucketGroupStateSynchronizer::initSync()
{
    // A local owner of the shared state, held for the whole call.
    const std::shared_ptr<State> state = m_state;
    std::map<std::int32_t, State::Entry> schedule;
    std::map<std::int32_t, int> results;
    {
        std::unique_lock<std::mutex> lock(state->lock);
        if (state->stop)
            return;
        // The constructor's schedule serves the first call. After a call has swapped it out, a
        // later call schedules afresh.
        if (state->schedule.empty())
            scheduleStatusUpdatesLocked(state);
        if (state->schedule.empty()) {
            FV_LOG_INFO(kInitSync << ": No groups scheduled for bucket status update");
            return;
        }
        // Counted so that the destructor waits until this thread has left the condition's wait.
        ++state->waiters;
        // The wait gives up after m_bound. For example, with the default 15000 ms bound and one
        // group never answering, the loop below finds that group's code missing and leaves the
        // group alone.
        if (state->results.size() < state->schedule.size()) {
            FV_LOG_INFO(kInitSync << ": Start waiting for bucket status update");
            state->changed.wait_for(lock, m_bound,
                                    [&] { return state->stop || state->results.size() >= state->schedule.size(); });
        }
        --state->waiters;
        // Wakes a destructor that is waiting for waiters to reach zero.
        state->changed.notify_all();
        if (state->stop)
            return;
        // Swapping leaves the state's schedule empty. Late callbacks for these tickets are then
        // dropped, and the next initSync schedules anew.
        schedule.swap(state->schedule);
        results.swap(state->results);
    }

    std::vector<std::shared_ptr<CBucketStatusUpdateTask>> unanswered;
    for (auto& scheduled : schedule) {
        State::Entry& entry = scheduled.second;
        const auto result = results.find(scheduled.first);
        // A group is acted on only when its task returned code 0 and its status callback ran. Any
        // other case logs a failure and skips the group.
        if (result == results.end() || result->second != 0 || !entry.answered) {
            // Only a group with no code at all counts as unanswered and has its request removed. A
            // group whose task ended with an error is just skipped.
            if (result == results.end()) {
                unanswered.push_back(entry.task);
                FV_LOG_WARNING("CBucketGroupStateSynchronizer: No answer about bucket with id: "
                               << entry.bucketId << " within " << m_bound.count() << " ms");
            }
            FV_LOG_WARNING("CBucketGroupStateSynchronizer: Failed to update status of bucket with id: "
                           << entry.bucketId << ". No action will be performed on this bucket");
            continue;
        }
        // Entries are visited in group-id order because the map is keyed by id. No action runs
        // when createBucketStatusAction returns null.
        if (std::unique_ptr<IBucketStatusAction> action =
                createBucketStatusAction(entry.status, entry.group, m_download, wallClockMs()))
            action->execute();
    }
    // Requests of unanswered groups are removed after every action, with the state's lock no
    // longer held.
    cancelRequests(unanswered);
}

} // namespace fv_transfers
