/*
 * Schedules the channels of transfer files on one engine thread that handles posted commands in
 * order. Under m_engineLock each known channel sits in one of three lists: running (started),
 * pending (waiting for a place) and parked (held until its file is resumed or re-queued). After
 * each command the thread starts the runs chosen during it and raises the activity events, both
 * outside the lock. Work is taken from pending first, then from the manager's groups, kept in
 * m_activeGroups, which hand out files one at a time. The speed budget is shared out again among
 * the running channels still moving bytes.
 */
#include "framework/TransferEngineBase.h"

#include "core/base/Overloaded.h"
#include "core/log/FvTransfersLogger.h"
#include "framework/TransferBufferManager.h"
#include "framework/TransferFile.h"

#include <Poco/Exception.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <utility>
#include <variant>

namespace fv_transfers {

namespace {

// Linear search by equality; the lists are short, a few channels per running file.
bool contains(const CTransferEngineBase::ChannelList& list, const CTransferEngineBase::ChannelPtr& channel)
{
    return std::find(list.begin(), list.end(), channel) != list.end();
}

} // namespace

CTransferEngineBase::CTransferEngineBase(CGroupManagerBase& groupManager, EngineNames names, const Limits& limits,
                                         std::shared_ptr<ITransferBufferManager> buffers)
    : m_groupManager(groupManager), m_names(std::move(names)), m_buffers(std::move(buffers)),
      m_limits(limits.maxConcurrentTransfers, limits.maxTransferRetries, limits.throttleBytesPerSecond)
{
}

CTransferEngineBase::~CTransferEngineBase()
{
    // The thread's loop uses this object's members, so it is stopped and joined before anything of
    // the object goes away.
    if (isThreadRunning()) {
        FV_LOG_WARNING(m_names.kind << " destroyed with its thread running");
        uninit();
    }
    std::lock_guard<std::mutex> guard(m_engineLock);
    // Detached under the engine lock, the lock every other use of the listeners holds.
    m_listeners.detachAll();
}

void CTransferEngineBase::init()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    // A second init while the thread exists does nothing; after uninit has joined it, init starts
    // a new thread.
    if (m_thread.joinable())
        return;
    FV_LOG_INFO(m_names.initText);
    // A stop meant for a thread that was not running must not end this one at once.
    m_queue.removeAll<EngineStop>();
    m_thread = std::thread([this] {
        // Stored so uninit can tell a call from the engine thread itself, which it could never
        // join.
        m_threadId = std::this_thread::get_id();
        run();
    });
    ::pthread_setname_np(m_thread.native_handle(), m_names.threadName.substr(0, 15).c_str());
}

void CTransferEngineBase::uninit()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (!m_thread.joinable())
        return;
    if (std::this_thread::get_id() == m_threadId.load()) {
        FV_LOG_ERROR(m_names.kind << ": uninit called on its own thread; ignored");
        return;
    }
    FV_LOG_INFO(m_names.uninitText);
    // The stop goes behind every command already posted, so those are handled first; the loop ends
    // after the stop's own pass.
    m_queue.push(EngineStop{});
    try {
        m_thread.join();
    } catch (const std::system_error& e) {
        FV_LOG_ERROR("Unable to join thread in " << m_names.kind << " uninit .Exception: " << e.what());
    }
}

bool CTransferEngineBase::hasActiveTransfers() const
{
    std::lock_guard<std::mutex> lock(m_engineLock);
    return !m_running.empty() || !m_pending.empty();
}

bool CTransferEngineBase::isThreadRunning() const
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    return m_thread.joinable();
}

void CTransferEngineBase::run()
{
    FV_LOG_INFO("Starting worker thread of " << m_names.kind << "!");
    for (;;) {
        const EngineCommand command = m_queue.waitAndPop();
        // A command that throws is logged and counts as not being a stop, so the loop goes on with
        // the next command.
        const bool end = runLogged([&] { return handleCommand(command); });
        // Runs even after a stop: the starts and activity changes its handling queued still
        // happen, outside the engine lock.
        startChannelRuns();
        raiseActivityEvents();
        if (end)
            break;
    }
    FV_LOG_INFO("Exiting from worker thread of " << m_names.kind << "!");
}

bool CTransferEngineBase::runLogged(const std::function<bool()>& command)
{
    try {
        return command();
    } catch (const Poco::Exception& e) {
        FV_LOG_ERROR("Uncaught exception in " << m_names.kind << ": " << e.displayText());
    } catch (const std::exception& e) {
        FV_LOG_ERROR("Uncaught exception in " << m_names.kind << ": " << e.what());
    } catch (...) {
        FV_LOG_ERROR("Uncaught exception in " << m_names.kind << ": Unknown exception");
    }
    // Only reached after an exception; false keeps the engine thread running.
    return false;
}

void CTransferEngineBase::runQueuedGroupOperations()
{
    // Lets group commands left in the queue run while no engine thread is running; with the thread
    // running they would run off the engine thread, so the call is refused.
    if (isThreadRunning()) {
        FV_LOG_ERROR(m_names.kind << ": queued group operations run while its thread runs; refused");
        return;
    }
    // Only these three command kinds are taken out of the queue; every other command stays for the
    // next engine thread.
    for (const EngineCommand& command : m_queue.takeAllOf<EngineQueueFiles, EngineDequeueFiles, EngineMarkQueue>())
        runLogged([&] {
            runGroupCommand(command);
            return false;
        });
}

void CTransferEngineBase::startChannelRuns()
{
    std::vector<ChannelPtr> starting;
    // Swapped out first so the list is empty again for the next pass, and starts happen without
    // the engine lock.
    starting.swap(m_starting);
    for (const ChannelPtr& channel : starting) {
        try {
            channel->start();
        } catch (...) {
            FV_LOG_ERROR(m_names.kind << ": a channel's run could not start; it is parked");
            std::lock_guard<std::mutex> guard(m_engineLock);
            // The failed channel was already moved to running by the scheduling pass; it is parked
            // so it no longer takes a place, and only if it is still listed as running.
            if (contains(m_running, channel)) {
                m_running.remove(channel);
                m_parked.push_back(channel);
            }
        }
    }
}

namespace {

// A manager's call the proxy posted with the group's count of pending calls raised: lowered once
// the call has run, also when it threw.
class PostedGroupCall {
public:
    // Built just before a posted call on a group runs, so the group's count of pending calls is
    // lowered once that call returns or throws.
    explicit PostedGroupCall(ITransferGroup& group) : m_group(group) {}
    PostedGroupCall(const PostedGroupCall&) = delete;
    PostedGroupCall& operator=(const PostedGroupCall&) = delete;
    ~PostedGroupCall()
    {
        try {
            // A destructor must not throw, so a failure to lower the count is only logged.
            m_group.endGroupCommand();
        } catch (const std::exception& e) {
            FV_LOG_ERROR("Group " << m_group.getGroupId() << ": ending a posted call failed: " << e.what());
        }
    }

private:
    ITransferGroup& m_group;
};

} // namespace

void CTransferEngineBase::runGroupCommand(const EngineCommand& command)
{
    // Only the three group command kinds act; any other kind does nothing here. Dequeue and mark
    // act only on a group the manager still lists by that id.
    if (const EngineQueueFiles* queue = std::get_if<EngineQueueFiles>(&command)) {
        if (queue->queueing)
            queue->queueing->addBatch(queue->batch);
    } else if (const EngineDequeueFiles* dequeue = std::get_if<EngineDequeueFiles>(&command)) {
        if (const GroupPtr group = m_groupManager.findGroupById(dequeue->groupId)) {
            const PostedGroupCall call(*group);
            group->dequeueFiles(dequeue->fileUids);
        }
    } else if (const EngineMarkQueue* mark = std::get_if<EngineMarkQueue>(&command)) {
        if (const GroupPtr group = m_groupManager.findGroupById(mark->groupId)) {
            const PostedGroupCall call(*group);
            group->setQueueMarked(mark->marked);
        }
    }
}

void CTransferEngineBase::raiseActivityEvents()
{
    std::vector<bool> events;
    // Swapped out so the events recorded during the pass are raised once each, in order, without
    // the engine lock; a subscriber may then call hasActiveTransfers, which takes that lock.
    events.swap(m_activityToReport);
    for (const bool active : events) {
        try {
            activeTransfersEvent.notify(this, active);
        } catch (...) {
            FV_LOG_ERROR(m_names.kind << ": exception from an activity subscriber");
        }
    }
}

void CTransferEngineBase::setActiveLocked(bool active)
{
    // Called with the engine lock held; the change is recorded for raiseActivityEvents as well as
    // applied.
    m_active = active;
    onActivityChangedLocked(active);
    m_activityToReport.push_back(active);
}

void CTransferEngineBase::onActivityChangedLocked(bool active)
{
    // Buffers still out when the engine goes idle free the pool as they come back.
    if (!m_buffers)
        return;
    // The buffer pool is set up when the engine becomes active and given up when it goes idle.
    if (active)
        m_buffers->init(0);
    else
        m_buffers->uninit();
}

void CTransferEngineBase::setMaxConcurrentTransfers(std::uint32_t value)
{
    m_limits.setMaxConcurrentTransfers(value);
    wake(); // a raised limit starts more at once
}

void CTransferEngineBase::setMaxTransferRetries(std::uint32_t value)
{
    // Read when a channel is started, so only channels started later get the new count.
    m_limits.setMaxTransferRetries(value);
}

void CTransferEngineBase::setThrottleBytesPerSecond(std::uint64_t value)
{
    m_limits.setThrottleBytesPerSecond(value);
    // The new budget is shared out at once among the channels moving bytes.
    std::lock_guard<std::mutex> guard(m_engineLock);
    distributeThrottleLocked();
}

void CTransferEngineBase::setTimeouts(const ChannelTimeouts& timeouts)
{
    std::lock_guard<std::mutex> guard(m_engineLock);
    // Stored for channels started later; running ones get the new time-outs now.
    m_timeouts = timeouts;
    for (const ChannelPtr& channel : m_running)
        channel->setTimeouts(timeouts);
}

void CTransferEngineBase::postCommand(EngineCommand command)
{
    m_queue.push(std::move(command));
}

void CTransferEngineBase::postCommandFirst(EngineCommand command)
{
    // Goes ahead of every command already queued.
    m_queue.pushFront(std::move(command));
}

void CTransferEngineBase::resumeGroup(std::int32_t groupId, bool flag)
{
    // Posted so the group is looked up and resumed on the engine thread.
    postCommand(EngineResumeGroup{groupId, flag});
}

bool CTransferEngineBase::hasChannelsOfFile(const ITransferFile* file) const
{
    std::lock_guard<std::mutex> guard(m_engineLock);
    // Parked channels count as well, so a file whose channels all wait parked still has channels
    // in the engine.
    for (const ChannelList* list : {&m_running, &m_pending, &m_parked})
        for (const ChannelPtr& channel : *list)
            if (channel->getOwnerFile() == file)
                return true;
    return false;
}

bool CTransferEngineBase::handleCommand(const EngineCommand& command)
{
    // std::visit needs a handler for every command kind, so a new kind does not compile until it
    // is handled here.
    std::visit(Overloaded{
                   [this](const EngineWake&) { startPendingChannels(); },
                   [this](const EngineStop&) { onStop(); },
                   [this](const EngineCancelFiles& cancel) {
                       onCancelFiles(cancel.files);
                       // The file's channels are stopped and removed before its group takes the
                       // file back.
                       returnCancelledFiles(cancel.files);
                   },
                   [this](const EnginePauseFiles& pause) { onPauseFiles(pause.files); },
                   [this](const EngineResumeFiles& resume) { onResumeFiles(resume.files); },
                   [this](const EngineAddFileChannels& add) {
                       if (add.file)
                           parkFileChannels(*add.file);
                   },
                   [this](const EngineChannelPaused& paused) {
                       if (paused.channel)
                           onChannelPaused(paused.channel);
                   },
                   [this](const EngineChannelCompleted& completed) {
                       if (completed.channel)
                           onChannelCompleted(completed.channel);
                   },
                   [this](const EngineChannelErrored& errored) {
                       if (errored.channel)
                           onChannelErrored(errored.channel);
                   },
                   [this](const EngineChannelMoved& moved) {
                       if (moved.channel)
                           onChannelMoved(moved.channel);
                   },
                   [this](const EngineResumeGroup& resume) { onResumeGroup(resume); },
                   [this, &command](const EngineQueueFiles&) {
                       runGroupCommand(command);
                       // Posted, not run here: a call made before this batch ended still comes first.
                       wake();
                   },
                   [this, &command](const EngineDequeueFiles&) {
                       runGroupCommand(command);
                       wake(); // the dequeued files' places go to the next ones
                   },
                   [this, &command](const EngineMarkQueue&) { runGroupCommand(command); },
                   [this](const EngineMarkRestoredGroup& mark) { markRestoredGroup(mark.group); },
                   [this](const EngineRemoveRefusedFile& file) { removeRefusedFile(file.groupId, file.fileUid); },
               },
               command);
    // Only the stop command ends the engine loop.
    return std::holds_alternative<EngineStop>(command);
}

// By default a cancelled file is not handed back anywhere.
void CTransferEngineBase::returnCancelledFiles(const FileList&) {}

// By default a restored group needs nothing.
void CTransferEngineBase::markRestoredGroup(const GroupPtr&) {}

// By default a refused file is not removed from its group.
void CTransferEngineBase::removeRefusedFile(std::int32_t, const std::string&) {}

void CTransferEngineBase::startPendingChannels()
{
    std::lock_guard<std::mutex> guard(m_engineLock);
    startPendingChannelsLocked();
}

void CTransferEngineBase::onCancelFiles(const FileList& files)
{
    for (const FilePtr& file : files) {
        if (!file)
            continue;
        // The channels are collected under the lock but stopped outside it.
        ChannelList channels;
        {
            std::lock_guard<std::mutex> guard(m_engineLock);
            for (const ChannelList* list : {&m_running, &m_pending, &m_parked})
                channels.splice(channels.end(), channelsOfLocked(*list, file.get()));
        }
        // Waits for the runs' end, which may be posting their last events: never under the lock.
        for (const ChannelPtr& channel : channels)
            channel->stop();
        // Each stopped channel is removed from every list; when none of the file's channels is
        // left running or pending, its group's next file is queued.
        std::lock_guard<std::mutex> guard(m_engineLock);
        for (const ChannelPtr& channel : channels)
            removeChannelLocked(channel);
    }
    // The places the cancelled channels held go to the next channels.
    startPendingChannels();
}

void CTransferEngineBase::onPauseFiles(const FileList& files)
{
    std::lock_guard<std::mutex> guard(m_engineLock);
    for (const FilePtr& file : files) {
        // Running channels move to parked when they report the pause.
        for (const ChannelPtr& channel : channelsOfLocked(m_running, file.get()))
            channel->pause();
        for (const ChannelPtr& channel : channelsOfLocked(m_pending, file.get())) {
            m_pending.remove(channel);
            m_parked.push_back(channel);
        }
    }
    startPendingChannelsLocked();
}

void CTransferEngineBase::onResumeFiles(const FileList& files)
{
    std::lock_guard<std::mutex> guard(m_engineLock);
    for (const FilePtr& file : files) {
        // Parked channels wait in pending for a place, while running ones that were asked to pause
        // are told to go on.
        for (const ChannelPtr& channel : channelsOfLocked(m_parked, file.get())) {
            m_parked.remove(channel);
            m_pending.push_back(channel);
        }
        for (const ChannelPtr& channel : channelsOfLocked(m_running, file.get()))
            channel->resume();
    }
    startPendingChannelsLocked();
}

void CTransferEngineBase::onChannelPaused(const ChannelPtr& channel)
{
    std::lock_guard<std::mutex> guard(m_engineLock);
    // Moved only when it is still running and still paused: a resume that came after the report
    // leaves it running.
    if (contains(m_running, channel) && channel->isPaused()) {
        m_running.remove(channel);
        m_parked.push_back(channel);
    }
    startPendingChannelsLocked();
}

void CTransferEngineBase::onChannelCompleted(const ChannelPtr& channel)
{
    const ITransferFile* left = nullptr;
    std::int32_t groupId = 0;
    {
        std::lock_guard<std::mutex> guard(m_engineLock);
        // Also when a failing sibling parked it first: a completed range is never started again.
        if (membershipLocked(channel) != Membership::none) {
            // The owner is read before removal takes the channel out of the lists.
            ITransferFile* file = channel->getOwnerFile();
            removeChannelLocked(channel);
            // The command still holds the channel: it ends after the lock, on this thread.
            if (file)
                file->channelLeftEngine(*channel);
            // The file leaves the engine only when none of its channels is running, pending or
            // parked; e.g. with three ranges, only the third completion reports it. The group is
            // told after the lock is released.
            if (file && !hasRunningOrPendingLocked(file) && channelsOfLocked(m_parked, file).empty()) {
                left = file;
                groupId = file->getGroupId();
            }
        }
        startPendingChannelsLocked();
    }
    if (left)
        onFileLeftEngine(groupId, left);
}

void CTransferEngineBase::onFileLeftEngine(std::int32_t, const ITransferFile*) {}

void CTransferEngineBase::onChannelErrored(const ChannelPtr& channel)
{
    ChannelList stopping;
    ITransferFile* file = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_engineLock);
        // A report from a channel no longer running (already stopped or parked) is ignored.
        if (!contains(m_running, channel))
            return;
        file = channel->getOwnerFile();
        // An error on one range stops every running channel of the same file; without an owner
        // file only the channel itself is stopped.
        stopping = file ? channelsOfLocked(m_running, file) : ChannelList{channel};
    }
    // They stay in `running` while their runs end, so hasChannelsOfFile keeps answering true.
    stopAndWait(stopping);
    std::lock_guard<std::mutex> guard(m_engineLock);
    for (const ChannelPtr& stopped : stopping) {
        m_running.remove(stopped);
        m_parked.push_back(stopped); // no thread: started again when the file is resumed
    }
    if (file)
        for (const ChannelPtr& waiting : channelsOfLocked(m_pending, file)) {
            m_pending.remove(waiting);
            m_parked.push_back(waiting);
        }
    startPendingChannelsLocked();
}

void CTransferEngineBase::onChannelMoved(const ChannelPtr& channel)
{
    std::lock_guard<std::mutex> guard(m_engineLock);
    // Only a running channel whose listener newly marks the range as moved frees a place; e.g.
    // with a limit of 4 and 4 channels moving, one that reports moved lets a fifth start while it
    // finishes.
    if (!contains(m_running, channel) || !m_listeners.markRangeMoved(channel))
        return;
    startPendingChannelsLocked();
}

void CTransferEngineBase::onStop()
{
    ChannelList running;
    {
        std::lock_guard<std::mutex> guard(m_engineLock);
        // Copied so the runs are stopped without the engine lock.
        running = m_running;
    }
    // Only channels whose runs ended as cancelled come back; the others keep their place for the
    // command their run posted.
    const std::vector<ChannelPtr> stopped = stopAndWait(running);
    std::lock_guard<std::mutex> guard(m_engineLock);
    // A run that ended on its own has its completed or errored command queued: it stays in
    // `running` for that command, handled after the next init.
    for (const ChannelPtr& channel : stopped) {
        m_running.remove(channel);
        // Stopped channels go to pending, so the next init starts them before taking new work from
        // the groups.
        m_pending.push_back(channel);
    }
    // The groups are the manager's: a stopped engine must not keep them, and through them their
    // executor, alive. A later init finds them again through the manager.
    m_activeGroups.clear();
    // A stopped engine reports itself idle and gives up its buffers.
    if (m_active)
        setActiveLocked(false);
}

void CTransferEngineBase::onResumeGroup(const EngineResumeGroup& command)
{
    // A group the manager no longer lists is not resumed.
    if (GroupPtr group = m_groupManager.findGroupById(command.groupId))
        group->resumeGroupAsync(command.flag);
}

std::vector<CTransferEngineBase::ChannelPtr> CTransferEngineBase::stopAndWait(const ChannelList& channels)
{
    struct Completions {
        std::mutex lock;
        std::condition_variable done;
        std::size_t left = 0;
        std::vector<int> values;
    };
    // Shared with each completion, which may run on a channel's thread or at once inside
    // stopAsync.
    auto completions = std::make_shared<Completions>();
    completions->left = channels.size();
    completions->values.assign(channels.size(), 0);
    std::size_t index = 0;
    for (const ChannelPtr& channel : channels) {
        // The index is captured by value, so each completion writes its own slot of `values`.
        channel->stopAsync([completions, index](int value) {
            std::lock_guard<std::mutex> guard(completions->lock);
            completions->values[index] = value;
            --completions->left;
            completions->done.notify_all();
        });
        ++index;
    }
    {
        // Every wait of a run gives up within a second or two of the stop; a run that takes
        // longer is a fault worth a line in the log, not a reason to give up on the join.
        std::unique_lock<std::mutex> guard(completions->lock);
        // There is no giving up: the wait logs a warning every ten seconds until every completion
        // has come.
        while (!completions->done.wait_for(guard, std::chrono::seconds(10), [&] { return completions->left == 0; }))
            FV_LOG_WARNING(m_names.logTag << ": waiting for " << completions->left << " channels to stop");
    }
    std::vector<ChannelPtr> stopped;
    index = 0;
    // Slots follow the order of `channels`; a non-zero value marks a run that ended as cancelled.
    for (const ChannelPtr& channel : channels)
        if (completions->values[index++] != 0)
            stopped.push_back(channel);
    return stopped;
}

void CTransferEngineBase::startPendingChannelsLocked()
{
    // Channels finishing their ranges are bounded too: a disk slower than the link must not
    // gather them without end.
    const std::size_t maxRunning = 2 * static_cast<std::size_t>(m_limits.maxConcurrentTransfers());
    std::size_t moving = channelsMovingBytesLocked().size();
    // Stops at the moving limit, at the running bound, or when no channel is left to take.
    while (moving < m_limits.maxConcurrentTransfers() && m_running.size() < maxRunning) {
        ChannelPtr channel = takeNextChannelLocked();
        if (!channel)
            break;
        if (!m_active)
            setActiveLocked(true); // before the first channel runs: its resources come first
        try {
            startChannelLocked(channel);
        } catch (...) {
            // A channel that fails to start is parked and the exception goes on to the caller;
            // later channels wait for the next pass.
            m_parked.push_back(channel);
            throw;
        }
        // Added only after startChannelLocked succeeded, and counted as moving bytes.
        m_running.push_back(channel);
        ++moving;
    }
    // With no running channel left the engine is idle.
    if (m_running.empty() && m_active)
        setActiveLocked(false);
    distributeThrottleLocked();
}

CTransferEngineBase::ChannelPtr CTransferEngineBase::takeNextChannelLocked()
{
    // Order of sources: pending channels, then the groups already active, then groups the manager
    // lists that are not active yet.
    if (!m_pending.empty()) {
        ChannelPtr channel = m_pending.front();
        m_pending.pop_front();
        return channel;
    }
    if (!m_activeGroups.empty())
        if (ChannelPtr channel = pullChannelsFromGroupsLocked())
            return channel;
    for (;;) {
        GroupPtr group = m_groupManager.findGroupNotIn(m_activeGroups);
        if (!group)
            return nullptr;
        // Added before pulling, so findGroupNotIn never offers it again and the loop ends once the
        // manager has no other group.
        m_activeGroups.push_back(group);
        if (ChannelPtr channel = pullChannelsFromGroupsLocked())
            return channel;
    }
}

CTransferEngineBase::ChannelPtr CTransferEngineBase::pullChannelsFromGroupsLocked()
{
    for (auto it = m_activeGroups.begin(); it != m_activeGroups.end();) {
        const GroupPtr group = *it;
        // A group the manager no longer lists has nothing more to give.
        if (!group || m_groupManager.findGroupById(group->getGroupId()) != group) {
            it = m_activeGroups.erase(it);
            continue;
        }
        // Files are taken one at a time until one adds a pending channel; a file whose channels
        // are all already running or pending adds none, so the next file is taken.
        while (FilePtr file = getGroupFile(group)) {
            enqueueFileChannelsLocked(*file);
            if (!m_pending.empty()) {
                ChannelPtr channel = m_pending.front();
                m_pending.pop_front();
                return channel;
            }
        }
        ++it;
    }
    return nullptr;
}

void CTransferEngineBase::enqueueChannelsLocked(const std::vector<ChannelPtr>& channels)
{
    for (const ChannelPtr& channel : channels) {
        // Parked channels move to pending and unknown ones are added; running and pending ones
        // keep their place.
        switch (membershipLocked(channel)) {
        case Membership::parked:
            m_parked.remove(channel);
            m_pending.push_back(channel);
            break;
        case Membership::none:
            if (channel)
                m_pending.push_back(channel);
            break;
        default: break;
        }
    }
}

void CTransferEngineBase::enqueueFileChannelsLocked(ITransferFile& file)
{
    std::vector<ChannelPtr> channels;
    file.getActiveChannels(channels);
    FV_LOG_INFO("Transfer Engine: got new file for transfer. It has " << channels.size() << " channels.");
    enqueueChannelsLocked(channels);
}

void CTransferEngineBase::parkFileChannels(ITransferFile& file)
{
    std::vector<ChannelPtr> channels;
    file.getActiveChannels(channels);
    std::lock_guard<std::mutex> guard(m_engineLock);
    // Only channels the engine does not know yet are parked; known ones keep their list.
    for (const ChannelPtr& channel : channels)
        if (channel && membershipLocked(channel) == Membership::none)
            m_parked.push_back(channel);
}

void CTransferEngineBase::startChannelLocked(const ChannelPtr& channel)
{
    m_listeners.attach(channel);
    // A channel whose earlier run is still alive, waiting paused, is resumed and keeps its
    // settings instead of being started again.
    if (channel->isRunning()) {
        channel->resume(); // parked while its thread waited paused
        return;
    }
    channel->setMaxRetries(m_limits.maxTransferRetries());
    channel->setTimeouts(m_timeouts);
    // The share is computed as if this channel already moved bytes alongside those that do.
    giveSpeedLimitLocked(channel, m_limits.throttleShare(channelsMovingBytesLocked().size() + 1));
    channel->resume(); // a channel parked while paused runs when started again
    // Started once the command is done and the lock released: a start waits for the end of the
    // channel's previous run, whose last steps must not wait for this lock.
    m_starting.push_back(channel);
}

void CTransferEngineBase::distributeThrottleLocked()
{
    const ChannelList moving = channelsMovingBytesLocked();
    // The budget is shared again over the channels moving bytes now.
    const unsigned share = m_limits.throttleShare(moving.size());
    for (const ChannelPtr& channel : moving)
        giveSpeedLimitLocked(channel, share);
}

CTransferEngineBase::ChannelList CTransferEngineBase::channelsMovingBytesLocked() const
{
    ChannelList result;
    for (const ChannelPtr& channel : m_running)
        if (m_listeners.movesBytes(channel))
            result.push_back(channel);
    return result;
}

void CTransferEngineBase::giveSpeedLimitLocked(const ChannelPtr& channel, unsigned bytesPerSecond)
{
    // Every scheduling pass shares the budget out again; a channel keeps its limit, so an
    // unchanged one is neither handed over nor logged again.
    if (m_listeners.changeSpeedLimit(channel, bytesPerSecond))
        channel->setSpeedLimit(bytesPerSecond);
}

void CTransferEngineBase::removeChannelLocked(const ChannelPtr& channel)
{
    // The owner is read first; once the channel is out of every list, a file with nothing left
    // running or pending hands its place to its group's next file.
    ITransferFile* file = channel->getOwnerFile();
    m_running.remove(channel);
    m_pending.remove(channel);
    m_parked.remove(channel);
    m_listeners.detach(channel);
    if (!file) {
        FV_LOG_WARNING(m_names.logTag << ": Channel being removed has its parent set to NULL!");
        return;
    }
    if (!hasRunningOrPendingLocked(file))
        onFileChannelsGoneLocked(*file);
}

CTransferEngineBase::FilePtr CTransferEngineBase::getGroupFile(const GroupPtr& group)
{
    // A null group has no file to give.
    return group ? group->takeNextFile() : nullptr;
}

void CTransferEngineBase::onFileChannelsGoneLocked(ITransferFile& file)
{
    const int groupId = file.getGroupId();
    // Only a group active in the engine feeds its next file; a group with no file left is dropped
    // from the active list.
    auto it = std::find_if(m_activeGroups.begin(), m_activeGroups.end(),
                           [groupId](const GroupPtr& group) { return group && group->getGroupId() == groupId; });
    if (it == m_activeGroups.end())
        return;
    if (FilePtr next = getGroupFile(*it))
        enqueueFileChannelsLocked(*next);
    else
        m_activeGroups.erase(it);
}

CTransferEngineBase::Membership CTransferEngineBase::membershipLocked(const ChannelPtr& channel) const
{
    // Checked in this order, so a channel found in running is reported as running whatever other
    // list holds it.
    if (contains(m_running, channel))
        return Membership::running;
    if (contains(m_pending, channel))
        return Membership::pending;
    if (contains(m_parked, channel))
        return Membership::parked;
    return Membership::none;
}

CTransferEngineBase::ChannelList CTransferEngineBase::channelsOfLocked(const ChannelList& list,
                                                                       const ITransferFile* file) const
{
    ChannelList result;
    for (const ChannelPtr& channel : list)
        if (channel->getOwnerFile() == file)
            result.push_back(channel);
    return result;
}

bool CTransferEngineBase::hasRunningOrPendingLocked(const ITransferFile* file) const
{
    // Parked channels do not count, so a file whose channels are all parked frees its group's
    // place.
    return !channelsOfLocked(m_running, file).empty() || !channelsOfLocked(m_pending, file).empty();
}

} // namespace fv_transfers
