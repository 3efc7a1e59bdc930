/*
 * Tests the transfer engine's scheduling, bandwidth sharing, pause, resume, cancel and failure
 * handling, activity reports, queued group operations and lock behaviour, using scripted channels
 * whose runs are real threads raising state events. EngineTestGroupManager registers
 * EngineTestGroup objects; each group hands out EngineTestFile objects that own ScriptedChannel
 * instances. FakeEngine runs on that manager, records the variant index of every command it
 * handles, and syncs by posting a marker command and waiting until it is recorded. Rig assembles
 * these pieces; tests post commands and end runs, then wait with settleAt for a count of
 * transferring channels followed by a sync. DirectionEngine repeats the setup on the
 * CTransferEngine template to check that its callback calls become commands.
 */
#include "framework/FileEngineCallback.h"
#include "framework/GroupRegistry.h"
#include "framework/TransferBufferManagerFactory.h"
#include "framework/TransferEngine.inl"
#include "framework/TransferEngineBase.h"
#include "framework/TransferFile.h"
#include "support/fixtures/EventRecorder.h"
#include "transfers/framework/InertTransferGroup.h"
#include "transfers/framework/QueueingCall.h"
#include "support/fixtures/Watchdog.h"

#include <Poco/Delegate.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace fv_transfers;
using fv_test::EventRecorder;
using fv_test::waitUntil;

namespace {

// A channel whose run is a real thread that raises the state events a transfer channel raises,
// and ends when the test completes or fails it, or when it is stopped or cancelled.
class ScriptedChannel : public ITransferChannel {
public:
    explicit ScriptedChannel(ITransferFile* owner) : m_owner(owner) {}
    // Turns a live run that has not been asked to stop into a cancel, so its loop ends, and then
    // joins it. An earlier stop request is kept, so the run still reports a stop rather than a
    // cancel.
    ~ScriptedChannel() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_running && m_state != stateStopRequested)
                m_state = stateCancelRequested;
            m_wake.notify_all();
        }
        join();
    }

    // The current run ends with that state (3 or 2); false when no run is in progress.
    bool finish(std::int32_t state)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Refused when no run is in progress, including before the engine has started the channel;
        // callers that may race a start retry it through waitUntil.
        if (!m_running)
            return false;
        // m_end wins over any pause, stop or cancel request in run's loop, so the end event raised
        // is exactly the state given here.
        m_end = state;
        m_wake.notify_all();
        return true;
    }
    // Runs on the channel's thread when a cancel reaches it, before it reports the end.
    void setOnCancel(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_onCancel = std::move(hook);
    }
    // Runs on the channel's thread once a run has ended, before its thread is done: the last
    // steps a start that follows waits for.
    void setRunTail(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_runTail = std::move(hook);
    }
    int starts() const { return m_starts.load(); }
    // Calls of start, counted as they begin (a start may wait for the previous run).
    int startsAsked() const { return m_startsAsked.load(); }
    unsigned speedLimit() const { return m_limit.load(); }
    std::vector<unsigned> limitsGiven()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_limitsGiven;
    }
    int maxRetries() const { return m_maxRetries.load(); }
    // A run in progress and not paused. A finished run stays so until its end event is posted.
    bool transferring()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_running && m_state == stateRunning;
    }
    // The run has moved its range's last byte and goes on finishing it.
    void reportRangeMoved()
    {
        Poco::UInt64 size = 1;
        rangeMovedEvent.notify(static_cast<ITransferChannel*>(this), size);
    }
    // Transferring and not yet told how to end.
    bool unfinished()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_running && m_state == stateRunning && m_end == 0;
    }

    void setMaxRetries(int value) override { m_maxRetries = value; }
    void setSpeedLimit(unsigned value) override
    {
        m_limit = value;
        std::lock_guard<std::mutex> guard(m_lock);
        m_limitsGiven.push_back(value);
    }
    void setTimeouts(const ChannelTimeouts&) override {}
    void setUrl(const std::string&) override {}
    // Only the engine thread starts, stops and joins a run (the destructor after the engine).
    dt_error start() override
    {
        // Counted before the lock, so a run tail that waits for a second start sees the call even
        // while that start is blocked joining the tail's thread below.
        ++m_startsAsked;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // A second start during a run does nothing and launches no thread, so starts() counts
            // only real runs.
            if (m_running)
                return dt_success;
            m_running = true;
            // Each run begins with no end asked and a normal end expected; stopAsync replaces the
            // expected end with a cancel.
            m_end = 0;
            m_expectedEnd = stateRunning;
            // A channel paused before the start stays paused, and its new run raises running and
            // then paused at once. Any stop or cancel request left from the previous run is
            // cleared here.
            if (m_state != statePaused)
                m_state = stateRunning;
        }
        // Joined outside the lock because that run's tail still takes m_lock and may call into the
        // engine. m_running is already false by then, which is how this start got past the check
        // above.
        if (m_thread.joinable())
            m_thread.join(); // the previous run, past its last step
        ++m_starts;
        // The thread captures this, so the channel must outlive it; stop and the destructor join
        // it.
        m_thread = std::thread([this] { run(); });
        return dt_success;
    }
    void stop() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // A cancel already requested is not turned into a stop, so pending stopAsync
            // completions still see the cancel they expect.
            if (m_running && m_state != stateCancelRequested)
                m_state = stateStopRequested;
            m_wake.notify_all();
        }
        // Blocks until the run has raised its end event and run its tail, unless called from that
        // run's own thread.
        join();
    }
    bool isRunning() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_running;
    }
    void stopAsync(std::function<void(int)> completion) override
    {
        int value = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Queues the completion for the run thread, which calls it with 1 only if the end
            // event it raises is the cancel. A finish() given earlier, say with stateCompleted,
            // wins in run's loop, so that completion gets 0.
            if (m_running && m_state != stateStopRequested) {
                m_state = stateCancelRequested;
                m_expectedEnd = stateCancelRequested;
                m_completions.push_back(std::move(completion));
                m_wake.notify_all();
                return;
            }
            // With no run to cancel the answer is immediate: 1 only for a channel that has never
            // raised any event, 0 for one that has run or whose stop is already requested.
            value = !m_running && m_lastEvent == 0 ? 1 : 0;
        }
        // Called outside the lock, so the completion may call back into this channel.
        completion(value);
    }
    void pause() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A new channel can be paused before it starts; a pending stop or cancel request is not
        // overwritten by a pause.
        if (m_state == stateRunning || m_state == stateNew)
            m_state = statePaused;
        m_wake.notify_all();
    }
    void resume() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only a paused channel resumes; the notify lets the run loop report running again.
        if (m_state == statePaused)
            m_state = stateRunning;
        m_wake.notify_all();
    }
    bool isPaused() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_state == statePaused;
    }
    std::uint64_t getOffset() override { return 0; }
    ITransferFile* getOwnerFile() override { return m_owner; }
    void setOwnerFile(ITransferFile* file) override { m_owner = file; }

private:
    void join()
    {
        // A thread joining itself makes std::thread throw, so a stop reached from the run's own
        // callbacks returns without waiting.
        if (m_thread.joinable() && std::this_thread::get_id() != m_thread.get_id())
            m_thread.join();
    }

    void raise(State state)
    {
        {
            // m_lastEvent is read by stopAsync and by run's end check. The event itself is raised
            // without the lock, because handlers may call back into this channel, whose methods
            // take m_lock.
            std::lock_guard<std::mutex> guard(m_lock);
            m_lastEvent = state;
        }
        StateEventData data{state, fileErrorUnspecified};
        stateEvent.notify(static_cast<ITransferChannel*>(this), data);
    }

    // Reports running, then loops under the lock, reporting each change between paused and running
    // and stopping once an end is given or a stop or cancel is requested. For example, a pause()
    // seen before finish(stateCompleted) yields running, paused, completed. After the end event it
    // clears m_running, answers queued stopAsync completions and runs the tail.
    void run()
    {
        raise(stateRunning);
        std::int32_t end = 0;
        bool pausedReported = false;
        std::function<void()> onCancel;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            for (;;) {
                if (m_end != 0 || m_state == stateStopRequested || m_state == stateCancelRequested) {
                    // A given end takes precedence; otherwise the request itself, stop or cancel,
                    // becomes the state reported.
                    end = m_end != 0 ? m_end : m_state.load();
                    // The cancel hook is copied under the lock and called after the lock is
                    // released, so it may block or read the engine without holding m_lock.
                    if (end == stateCancelRequested)
                        onCancel = m_onCancel;
                    break;
                }
                const bool paused = m_state == statePaused;
                // pausedReported starts false, so a run that begins paused reports running and
                // then paused.
                if (paused != pausedReported) {
                    pausedReported = paused;
                    // Unlocked while raising so the engine's handlers can query this channel;
                    // continue re-checks every condition, because a request may have arrived
                    // meanwhile.
                    guard.unlock();
                    raise(paused ? statePaused : stateRunning);
                    guard.lock();
                    continue;
                }
                // Woken by the notify in finish, stop, stopAsync, pause, resume and the
                // destructor; a spurious wake just loops.
                m_wake.wait(guard);
            }
        }
        if (onCancel)
            onCancel();
        // Raised while m_running is still true, so transferring() stays true until the engine has
        // been told, which finishOne relies on.
        raise(static_cast<State>(end));
        std::vector<std::function<void(int)>> completions;
        bool asExpected = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // From here a new start is accepted, and it will block joining this thread until the
            // tail below returns.
            m_running = false;
            completions.swap(m_completions);
            // Compares the event actually raised with the expected end, which stopAsync sets to
            // the cancel.
            asExpected = m_lastEvent == m_expectedEnd;
        }
        // Completions run outside the lock, since the engine's continuation may call into this
        // channel.
        for (auto& completion : completions)
            completion(asExpected ? 1 : 0);
        std::function<void()> tail;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Read after the run has ended, so a tail set mid-run is used. It runs on this thread
            // after m_running is false, while a later start may already be waiting to join it.
            tail = m_runTail;
        }
        if (tail)
            tail();
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_thread;
    // True from start until the run has raised its end; start, isRunning and transferring read it
    // under m_lock.
    bool m_running = false;
    // The requested state: stateNew until the first start or pause, then running, paused, stop
    // requested or cancel requested. It is atomic, yet written under m_lock.
    std::atomic<std::int32_t> m_state{stateNew};
    // 0 while no end has been given through finish.
    std::int32_t m_end = 0;
    // The end that makes a queued stopAsync completion get 1: running by default, the cancel once
    // stopAsync asks for one.
    std::int32_t m_expectedEnd = stateRunning;
    // The last state raised, 0 before any; stopAsync uses the 0 to recognise a channel that never
    // ran.
    std::int32_t m_lastEvent = 0;
    // Completions waiting for the current run's end; swapped out and answered once per run.
    std::vector<std::function<void(int)>> m_completions;
    std::function<void()> m_onCancel;
    std::function<void()> m_runTail;
    ITransferFile* m_owner;
    std::atomic<int> m_starts{0};
    // Unlike m_starts, this also counts starts refused because a run was in progress, and it
    // counts them before any join.
    std::atomic<int> m_startsAsked{0};
    // The last limit set, 0 until setSpeedLimit is first called.
    std::atomic<unsigned> m_limit{0};
    std::vector<unsigned> m_limitsGiven; // under m_lock
    // -1 until the engine sets a retry count.
    std::atomic<int> m_maxRetries{-1};
};

// A file whose channels are created with it and never change; getActiveChannels appends all of
// them, started or not, to the caller's vector.
class EngineTestFile : public ITransferFile {
public:
    EngineTestFile(int groupId, int channels) : m_groupId(groupId)
    {
        // Each channel keeps this file as its owner pointer, and the file keeps the channels'
        // shared pointers.
        for (int i = 0; i < channels; ++i)
            m_channels.push_back(std::make_shared<ScriptedChannel>(this));
    }
    void getFileUid(std::string& uid) override { uid = "file"; }
    void getBucketId(std::string& bucketId) override { bucketId = "bucket"; }
    int getGroupId() override { return m_groupId; }
    void getActiveChannels(std::vector<std::shared_ptr<ITransferChannel>>& channels) override
    {
        channels.insert(channels.end(), m_channels.begin(), m_channels.end());
    }
    void callLocked() override {}

    // at() throws std::out_of_range for an index past the file's channel count, which fails the
    // test.
    ScriptedChannel& channel(std::size_t index) { return *m_channels.at(index); }
    const std::vector<std::shared_ptr<ScriptedChannel>>& channels() const { return m_channels; }

private:
    int m_groupId;
    std::vector<std::shared_ptr<ScriptedChannel>> m_channels;
};

// A group that hands out its files in order, once each.
class EngineTestGroup : public fv_test::InertTransferGroup {
public:
    EngineTestGroup() : InertTransferGroup(0, "bucket") {}

    // Set by the manager's createGroup to the id the registry assigns, and read through
    // getGroupId.
    std::atomic<std::int32_t> id{0};
    // Records each resumeGroupAsync's automatic flag together with the calling thread, which a
    // test compares with the engine thread.
    EventRecorder<bool> resumed;

    void addFile(std::shared_ptr<EngineTestFile> file)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_waiting.push_back(std::move(file));
    }
    std::shared_ptr<EngineTestFile> nextFile()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // nullptr once every queued file has been handed out.
        if (m_waiting.empty())
            return nullptr;
        auto file = m_waiting.front();
        m_waiting.pop_front();
        return file;
    }

    std::int32_t getGroupId() const override { return id.load(); }
    void resumeGroupAsync(bool automatic) override { resumed.record(automatic); }
    // takeNextFile and FakeEngine::getGroupFile draw from the same queue, so each file is handed
    // out once whichever path asks.
    std::shared_ptr<fv_transfers::ITransferFile> takeNextFile() override { return nextFile(); }
    // A direction's engine gives a cancelled file back here.
    void removeFile(const ITransferFile& file) { removed.record(&file); }

    // A direction's engine tells it here that a file's last channel completed and left; it asks
    // the engine whether it holds the file still, which takes the engine's lock.
    void releaseFinishedFile(const ITransferFile* file)
    {
        finished.record(file);
        if (const CTransferEngineBase* asked = engine.load())
            heldWhenFinished.record(asked->hasChannelsOfFile(file));
    }

    EventRecorder<const ITransferFile*> removed;
    EventRecorder<const ITransferFile*> finished;
    EventRecorder<bool> heldWhenFinished;
    // Null unless a test sets it; only then does releaseFinishedFile query the engine.
    std::atomic<const CTransferEngineBase*> engine{nullptr};

private:
    std::mutex m_lock;
    std::deque<std::shared_ptr<EngineTestFile>> m_waiting;
};

class EngineTestGroupManager : public fv_transfers::CGroupRegistry<EngineTestGroup> {
public:
    std::int32_t add(std::shared_ptr<EngineTestGroup> group)
    {
        // The group waits in m_next until createGroup hands it over with the id chosen there; add
        // returns addGroup's result.
        m_next = std::move(group);
        GroupInitParams params;
        return addGroup(params);
    }

protected:
    // No stored configuration is loaded: configureGroup gives no group, collectGroupInfos reports
    // failure and the highest stored id is -1.
    TypedPtr configureGroup(const CGroupsDbInfoBase::GroupInfo&, std::uint64_t, bool) override { return nullptr; }
    TypedPtr createGroup(GroupInitParams& params) override
    {
        m_next->id = params.groupId;
        // Moving out empties m_next, so each add hands over exactly one group.
        return std::move(m_next);
    }
    bool collectGroupInfos(CDbDataLoader&, std::vector<GroupInfoPtr>&) override { return false; }
    bool selectMaxStoredGroupId(std::int32_t& maxGroupId) override
    {
        maxGroupId = -1;
        return true;
    }

private:
    std::shared_ptr<EngineTestGroup> m_next;
};

// The position of a command in EngineCommand, which the fake records for each command it handled.
template <typename Command> int kindOf()
{
    // Builds a default Command only to read its alternative index; for example,
    // kindOf<EngineWake>() is the value handled records for a wake. Every command counted this way
    // must therefore be default-constructible.
    return static_cast<int>(EngineCommand(Command{}).index());
}

// A restored group's mark, which this engine leaves to the base's default that does nothing: a
// marker that every earlier command ran.
using SyncCommand = EngineMarkRestoredGroup;

class FakeEngine : public CTransferEngineBase {
public:
    FakeEngine(CGroupManagerBase& manager, const Limits& limits)
        : CTransferEngineBase(manager,
                              EngineNames{"fv-test-engine", "test engine", "Test engine", "Initializing test engine!",
                                          "Uninitializing test engine"},
                              limits)
    {
        // Subscribes to activeTransfersEvent, so each activity change the engine raises lands in
        // activityEvents next to the hook's record.
        activeTransfersEvent += Poco::delegate(this, &FakeEngine::onActive);
    }
    ~FakeEngine() override
    {
        // The thread stops before the delegate is removed and before the recorders are destroyed,
        // so no handler runs on a half-destroyed engine.
        uninit();
        activeTransfersEvent -= Poco::delegate(this, &FakeEngine::onActive);
    }

    EventRecorder<int> handled;
    EventRecorder<bool> activityEvents;
    EventRecorder<bool> activityHook;
    std::atomic<std::thread::id> engineThread{};

    // Waits until every command posted before it has been handled.
    bool sync()
    {
        // Counting markers before posting keeps repeated syncs apart: the wait ends only on a
        // marker handled after this post.
        const std::size_t before = count<SyncCommand>();
        postCommand(SyncCommand{});
        return waitUntil([&] { return count<SyncCommand>() > before; });
    }
    template <typename Command> std::size_t count() const
    {
        // Copies the recorded kinds and counts those equal to Command's index.
        const auto kinds = handled.values();
        return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kindOf<Command>()));
    }

protected:
    FilePtr getGroupFile(const GroupPtr& group) override
    {
        auto testGroup = std::dynamic_pointer_cast<EngineTestGroup>(group);
        return testGroup ? testGroup->nextFile() : nullptr;
    }
    bool handleCommand(const EngineCommand& command) override
    {
        // Recorded before delegating, so the id is already set when the command's handling calls
        // out, for instance to resume a group.
        engineThread = std::this_thread::get_id();
        const bool end = CTransferEngineBase::handleCommand(command);
        // Recorded after the base has finished, so a recorded marker means its own handling, and
        // that of every earlier command, is over.
        handled.record(static_cast<int>(command.index()));
        return end;
    }
    // Gets the same transitions as activeTransfersEvent; the tests expect both lists to match.
    void onActivityChangedLocked(bool active) override { activityHook.record(active); }

private:
    void onActive(const void*, const bool& active) { activityEvents.record(active); }
};

// A group manager, an engine on it and the groups' files, as the download side assembles them.
struct Rig {
    // The limits are the maximum of concurrent channels, the retry count each started channel
    // receives (3, as the first test checks) and the total budget in bytes per second, 0 for none.
    explicit Rig(std::uint32_t maxConcurrent, std::uint64_t throttle = 0)
        : engine(manager, CTransferEngineBase::Limits{maxConcurrent, 3, throttle})
    {
    }

    std::shared_ptr<EngineTestGroup> addGroup(const std::vector<int>& channelsPerFile)
    {
        // The group is registered first so its id is known, then one file per entry is queued with
        // that many channels; addGroup({2, 1}) gives a two-channel file followed by a one-channel
        // file.
        auto group = std::make_shared<EngineTestGroup>();
        manager.add(group);
        for (int channels : channelsPerFile) {
            auto file = std::make_shared<EngineTestFile>(group->id.load(), channels);
            group->addFile(file);
            files.push_back(file);
        }
        return group;
    }

    std::vector<ScriptedChannel*> allChannels() const
    {
        std::vector<ScriptedChannel*> channels;
        for (const auto& file : files)
            for (const auto& channel : file->channels())
                channels.push_back(channel.get());
        return channels;
    }
    std::size_t transferring() const
    {
        // Counts channels in a run and not paused, across every file the rig has made.
        std::size_t count = 0;
        for (ScriptedChannel* channel : allChannels())
            count += channel->transferring() ? 1 : 0;
        return count;
    }
    ScriptedChannel* firstTransferring() const
    {
        // Takes the first run not yet told how to end, in file and then channel order, so repeated
        // finishOne calls end the oldest runs first.
        for (ScriptedChannel* channel : allChannels())
            if (channel->unfinished())
                return channel;
        return nullptr;
    }
    // Ends one unfinished run and waits until its end event has been posted.
    bool finishOne(std::int32_t state = ITransferChannel::stateCompleted)
    {
        ScriptedChannel* channel = firstTransferring();
        return channel && channel->finish(state) && waitUntil([&] { return !channel->transferring(); });
    }
    bool settleAt(std::size_t count)
    {
        // The count must hold both before and after a sync, so an engine still reacting to the
        // last event, for instance by starting another channel, fails the check instead of passing
        // early.
        return waitUntil([&] { return transferring() == count; }) && engine.sync() && transferring() == count;
    }

    // Declared before the engine because the engine's constructor takes it by reference.
    EngineTestGroupManager manager;
    std::vector<std::shared_ptr<EngineTestFile>> files;
    FakeEngine engine; // declared after the files: it ends (and drops its channels) first
};

// postFiles takes files of the interface type; this wraps one test file into such a list.
std::vector<std::shared_ptr<ITransferFile>> filesOf(const std::shared_ptr<EngineTestFile>& file)
{
    return {file};
}

TEST(TransferEngineBase, RunsAtMostTheLimitAndEachCompletionStartsTheNext)
{
    fv_test::Watchdog watchdog("engine scheduling");
    Rig rig(2);
    rig.addGroup({1, 1, 1, 1, 1});
    rig.engine.init();
    rig.engine.postCommand(EngineWake{});
    ASSERT_TRUE(rig.settleAt(2));
    EXPECT_EQ(1, rig.files[0]->channel(0).starts());
    EXPECT_EQ(1, rig.files[1]->channel(0).starts());
    // Limit 2 over five one-channel files: after each completion min(2, 4 - done) stay running,
    // which is 2, 2, 2, 1 and then 0 once the fifth has ended.
    for (std::size_t done = 0; done < 5; ++done) {
        ASSERT_TRUE(rig.finishOne());
        ASSERT_TRUE(rig.settleAt(std::min<std::size_t>(2, 4 - done)));
    }
    // Every channel ran exactly once and received the retry count 3 from the rig's limits.
    for (ScriptedChannel* channel : rig.allChannels()) {
        EXPECT_EQ(1, channel->starts());
        EXPECT_EQ(3, channel->maxRetries());
    }
    // Completed files are no longer held by the engine.
    for (const auto& file : rig.files)
        EXPECT_FALSE(rig.engine.hasChannelsOfFile(file.get()));
}

TEST(TransferEngineBase, ReportsActivityOnlyOnTransitions)
{
    fv_test::Watchdog watchdog("engine activity");
    Rig rig(2);
    auto group = rig.addGroup({2});
    rig.engine.init();
    // Two identical busy periods, each of which must yield exactly one true and one false.
    for (int period = 1; period <= 2; ++period) {
        rig.engine.postCommand(EngineWake{});
        ASSERT_TRUE(rig.settleAt(2));
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(rig.finishOne());
        ASSERT_TRUE(rig.settleAt(0));
        // Idle passes of every kind: none is a transition.
        rig.engine.postCommand(EngineWake{});
        rig.engine.postFiles<EnginePauseFiles>(std::vector<std::shared_ptr<EngineTestFile>>{});
        // rig.files.back() is the file that has just run, so this repeats a completion the engine
        // has already handled.
        rig.engine.postCommand(EngineChannelCompleted{rig.files.back()->channels()[0]});
        ASSERT_TRUE(rig.engine.sync());
        // A fresh two-channel file gives the next period something to run.
        auto file = std::make_shared<EngineTestFile>(group->id.load(), 2);
        group->addFile(file);
        rig.files.push_back(file);
    }
    const std::vector<bool> expected{true, false, true, false};
    EXPECT_EQ(expected, rig.engine.activityEvents.values());
    EXPECT_EQ(expected, rig.engine.activityHook.values());
}

struct ThrottleCase {
    std::uint64_t budget;
    int channels;
    unsigned share;
};

TEST(TransferEngineBase, DividesTheBudgetOverRunningChannels)
{
    // Each share is the budget divided by the channel count in whole units: 1000 / 3 = 333, 2 / 3
    // gives 1 rather than 0, 2^33 / 1 does not fit 32 bits and is held at the largest unsigned
    // 32-bit value, and a budget of 0 leaves every channel at 0.
    const ThrottleCase cases[] = {
        {1000, 3, 333},
        {2, 3, 1}, // never 0, which would lift the limit
        {std::uint64_t{1} << 33, 1, std::numeric_limits<std::uint32_t>::max()},
        {0, 2, 0},
    };
    for (const ThrottleCase& c : cases) {
        SCOPED_TRACE(c.budget);
        fv_test::Watchdog watchdog("engine throttle");
        // A concurrency equal to the channel count lets every channel of the single file run at
        // once.
        Rig rig(static_cast<std::uint32_t>(c.channels), c.budget);
        rig.addGroup({c.channels});
        rig.engine.init();
        rig.engine.postCommand(EngineWake{});
        ASSERT_TRUE(rig.settleAt(static_cast<std::size_t>(c.channels)));
        for (ScriptedChannel* channel : rig.allChannels())
            EXPECT_EQ(c.share, channel->speedLimit());
    }
}

TEST(TransferEngineBase, RedistributesTheBudgetAtEveryStartAndStopAndClearsIt)
{
    fv_test::Watchdog watchdog("engine throttle changes");
    Rig rig(3, 900);
    rig.addGroup({3});
    rig.engine.init();
    rig.engine.postCommand(EngineWake{});
    ASSERT_TRUE(rig.settleAt(3));
    ASSERT_TRUE(rig.finishOne());
    ASSERT_TRUE(rig.settleAt(2));
    for (ScriptedChannel* channel : rig.allChannels()) {
        if (channel->transferring()) {
            // 900 split over the two channels still running.
            EXPECT_EQ(450u, channel->speedLimit());
        }
    }
    // Checked without a sync, so the cleared budget must reach the running channels before
    // setThrottleBytesPerSecond returns.
    rig.engine.setThrottleBytesPerSecond(0);
    for (ScriptedChannel* channel : rig.allChannels()) {
        if (channel->transferring()) {
            EXPECT_EQ(0u, channel->speedLimit());
        }
    }
    rig.engine.setMaxConcurrentTransfers(0);
    // A concurrency of 0 is raised to 1.
    EXPECT_EQ(1u, rig.engine.getMaxConcurrentTransfers());
}

TEST(TransferEngineBase, HandsAChannelItsLimitOnlyWhenTheShareChanges)
{
    fv_test::Watchdog watchdog("engine throttle repeats");
    Rig rig(3, 900);
    rig.addGroup({3});
    rig.engine.init();
    rig.engine.postCommand(EngineWake{});
    ASSERT_TRUE(rig.settleAt(3));
    for (int i = 0; i < 3; ++i)
        rig.engine.postCommand(EngineWake{});
    rig.engine.setThrottleBytesPerSecond(900);
    ASSERT_TRUE(rig.engine.sync());
    // Each start divides the budget over the channels running by then.
    const std::vector<std::vector<unsigned>> started{{900, 300}, {450, 300}, {300}};
    std::vector<ScriptedChannel*> channels = rig.allChannels();
    ASSERT_EQ(3u, channels.size());
    // Channel 0 got 900 while alone and then 300; channel 1 got 450 and then 300; channel 2 only
    // 300.
    for (std::size_t i = 0; i < channels.size(); ++i)
        EXPECT_EQ(started[i], channels[i]->limitsGiven()) << i;

    // finishOne ends the first unfinished channel, so this is the one that finishes next.
    ScriptedChannel* finished = rig.firstTransferring();
    ASSERT_TRUE(rig.finishOne());
    ASSERT_TRUE(rig.settleAt(2));
    rig.engine.setThrottleBytesPerSecond(0);
    ASSERT_TRUE(rig.engine.sync());
    // The finished channel gets nothing more; the two left get 900 / 2 = 450, then 0 when the
    // budget is cleared.
    for (std::size_t i = 0; i < channels.size(); ++i) {
        std::vector<unsigned> expected = started[i];
        if (channels[i] != finished) {
            expected.push_back(450);
            expected.push_back(0);
        }
        EXPECT_EQ(expected, channels[i]->limitsGiven()) << i;
    }
}

// A channel finishing a range it has moved leaves its place, and its share of the budget, to the
// next range while it stays the engine's until it ends; finishing ones are bounded too.
TEST(TransferEngineBase, AChannelFinishingItsMovedRangeLetsTheNextOneStart)
{
    fv_test::Watchdog watchdog("engine overlap of finishing ranges");
    Rig rig(2, 1000);
    rig.addGroup({6});
    EngineTestFile& file = *rig.files[0];
    rig.engine.init();
    rig.engine.postCommand(EngineWake{});
    ASSERT_TRUE(rig.settleAt(2));

    // Channel 0's range is moved: channel 2 starts while channel 0 still runs, and the budget is
    // split over the two moving channels only, 1000 / 2 = 500.
    file.channel(0).reportRangeMoved();
    ASSERT_TRUE(waitUntil([&] { return file.channel(2).starts() == 1; }));
    ASSERT_TRUE(rig.engine.sync());
    EXPECT_TRUE(file.channel(0).isRunning());
    EXPECT_EQ(500u, file.channel(1).speedLimit());
    EXPECT_EQ(500u, file.channel(2).speedLimit());

    // Channel 1's range moves as well, which lets channel 3 start.
    file.channel(1).reportRangeMoved();
    ASSERT_TRUE(waitUntil([&] { return file.channel(3).starts() == 1; }));
    // Two moving and two finishing: the next waits for one of them to end.
    file.channel(2).reportRangeMoved();
    ASSERT_TRUE(rig.engine.sync());
    EXPECT_EQ(0, file.channel(4).starts());

    // Ending channel 0 frees a place: channel 4 starts but channel 5 still waits, and the file
    // stays held.
    ASSERT_TRUE(file.channel(0).finish(ITransferChannel::stateCompleted));
    ASSERT_TRUE(waitUntil([&] { return file.channel(4).starts() == 1; }));
    ASSERT_TRUE(rig.engine.sync());
    EXPECT_EQ(0, file.channel(5).starts());
    EXPECT_TRUE(rig.engine.hasChannelsOfFile(&file));

    // finish returns false until a channel's run has begun, so waitUntil retries it while the
    // later channels start one by one.
    for (std::size_t i = 1; i < 6; ++i)
        ASSERT_TRUE(waitUntil([&] { return file.channel(i).finish(ITransferChannel::stateCompleted); })) << i;
    ASSERT_TRUE(waitUntil([&] { return !rig.engine.hasChannelsOfFile(&file); }));
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(1, file.channel(i).starts()) << i;
}

TEST(TransferEngineBase, AFailedChannelParksItsWholeFileWithoutThreadsWhileOthersRun)
{
    fv_test::Watchdog watchdog("engine failure parking");
    Rig rig(3);
    rig.addGroup({4});
    rig.addGroup({1});
    EngineTestFile& failing = *rig.files[0];
    EngineTestFile& other = *rig.files[1];
    rig.engine.init();
    rig.engine.postCommand(EngineWake{});
    // With a limit of 3, the four-channel file fills every place: channels 0 to 2 run, while
    // channel 3 and the other group's file wait.
    ASSERT_TRUE(rig.settleAt(3));
    ASSERT_EQ(0, failing.channel(3).starts());

    // One channel's error stops its siblings and parks the whole file, which frees the places for
    // the other group's file.
    ASSERT_TRUE(failing.channel(0).finish(ITransferChannel::stateErrored));
    ASSERT_TRUE(waitUntil([&] { return other.channel(0).transferring(); }));
    ASSERT_TRUE(rig.settleAt(1));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(failing.channel(i).isRunning()) << i;
        EXPECT_EQ(i < 3 ? 1 : 0, failing.channel(i).starts()) << i;
    }
    EXPECT_TRUE(rig.engine.hasChannelsOfFile(&failing));
    // One errored command, and no paused command for the siblings the engine stopped itself.
    EXPECT_EQ(1u, rig.engine.count<EngineChannelErrored>());
    EXPECT_EQ(0u, rig.engine.count<EngineChannelPaused>());

    // Resuming the parked file restarts channels 0 and 1 next to the other file, 3 running in all;
    // channel 2 is not restarted and channel 3 still never starts.
    rig.engine.postFiles<EngineResumeFiles>(filesOf(rig.files[0]));
    ASSERT_TRUE(rig.settleAt(3));
    EXPECT_EQ(2, failing.channel(0).starts());
    EXPECT_EQ(2, failing.channel(1).starts());
    EXPECT_EQ(1, failing.channel(2).starts());
    EXPECT_EQ(0, failing.channel(3).starts());
}

TEST(TransferEngineBase, CancelledFilesLeaveNothingAndTheGroupMovesOn)
{
    fv_test::Watchdog watchdog("engine cancel");
    Rig rig(1);
    rig.addGroup({2, 1});
    rig.engine.init();
    rig.engine.postCommand(EngineWake{});
    ASSERT_TRUE(rig.settleAt(1));
    ASSERT_TRUE(rig.files[0]->channel(0).transferring());

    // Cancelling the running file frees the single place for the next file; the cancelled file's
    // channel 1 never starts and the engine lets go of the file.
    rig.engine.postFiles<EngineCancelFiles>(filesOf(rig.files[0]));
    ASSERT_TRUE(waitUntil([&] { return rig.files[1]->channel(0).transferring(); }));
    ASSERT_TRUE(rig.engine.sync());
    EXPECT_FALSE(rig.engine.hasChannelsOfFile(rig.files[0].get()));
    EXPECT_FALSE(rig.files[0]->channel(0).isRunning());
    EXPECT_EQ(0, rig.files[0]->channel(1).starts());
    EXPECT_TRUE(rig.engine.hasChannelsOfFile(rig.files[1].get()));
}

TEST(TransferEngineBase, PauseThenResumeRestoresTheFile)
{
    fv_test::Watchdog watchdog("engine pause and resume");
    Rig rig(2);
    rig.addGroup({3});
    EngineTestFile& file = *rig.files[0];
    rig.engine.init();
    rig.engine.postCommand(EngineWake{});
    ASSERT_TRUE(rig.settleAt(2));

    // Pausing the file makes both running channels report paused and leave their places, yet
    // channel 2 is not started in their place.
    rig.engine.postFiles<EnginePauseFiles>(filesOf(rig.files[0]));
    ASSERT_TRUE(waitUntil([&] { return rig.engine.count<EngineChannelPaused>() == 2; }));
    ASSERT_TRUE(rig.settleAt(0));
    EXPECT_TRUE(file.channel(0).isPaused());
    EXPECT_EQ(0, file.channel(2).starts());
    // Activity went true at the first start and false at the pause.
    ASSERT_TRUE(rig.engine.activityEvents.waitForCount(2));

    rig.engine.postFiles<EngineResumeFiles>(filesOf(rig.files[0]));
    ASSERT_TRUE(rig.settleAt(2));
    // The paused threads go on where they waited: nothing is started twice.
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(1, file.channel(i).starts()) << i;
    // Finishing them in turn: after the first, channel 2 takes its place (2 running), then 1 run
    // is left, then 0.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig.finishOne());
        ASSERT_TRUE(rig.settleAt(i == 0 ? 2 : (i == 1 ? 1 : 0)));
    }
    EXPECT_FALSE(rig.engine.hasChannelsOfFile(&file));
}

TEST(TransferEngineBase, StopRequeuesRunningChannelsAndARestartReportsEachEventOnce)
{
    fv_test::Watchdog watchdog("engine restart");
    Rig rig(1);
    rig.addGroup({1});
    ScriptedChannel& channel = rig.files[0]->channel(0);
    rig.engine.init();
    rig.engine.postCommand(EngineWake{});
    ASSERT_TRUE(rig.settleAt(1));

    // uninit stops the run but keeps the channel, so the file stays held for the next start, and
    // activity went true and then false.
    rig.engine.uninit();
    EXPECT_FALSE(channel.isRunning());
    EXPECT_TRUE(rig.engine.hasChannelsOfFile(rig.files[0].get()));
    EXPECT_EQ((std::vector<bool>{true, false}), rig.engine.activityEvents.values());

    rig.engine.init();
    rig.engine.postCommand(EngineWake{});
    ASSERT_TRUE(rig.settleAt(1));
    // The restart begins the same channel again, its second run.
    EXPECT_EQ(2, channel.starts());
    // The pause comes from the channel, not from a command; the engine learns of it only through
    // the paused event.
    channel.pause();
    ASSERT_TRUE(waitUntil([&] { return rig.engine.count<EngineChannelPaused>() >= 1; }));
    rig.engine.postFiles<EngineResumeFiles>(filesOf(rig.files[0]));
    ASSERT_TRUE(rig.settleAt(1));
    ASSERT_TRUE(channel.finish(ITransferChannel::stateCompleted));
    // Busy from the restart to the pause, and from the resume to the end.
    ASSERT_TRUE(rig.engine.activityEvents.waitForCount(6));
    ASSERT_TRUE(rig.engine.sync());
    EXPECT_EQ((std::vector<bool>{true, false, true, false, true, false}), rig.engine.activityEvents.values());
    // Counts of 1 show that no event was reported twice across the restart.
    EXPECT_EQ(1u, rig.engine.count<EngineChannelPaused>());
    EXPECT_EQ(1u, rig.engine.count<EngineChannelCompleted>());
    EXPECT_FALSE(rig.engine.hasChannelsOfFile(rig.files[0].get()));
}

TEST(TransferEngineBase, AStopWithoutARunningThreadDoesNotEndTheNextStart)
{
    fv_test::Watchdog watchdog("engine uninit before init");
    Rig rig(1);
    rig.engine.uninit();
    rig.engine.postCommand(EngineStop{}); // left over from a thread that was not running
    rig.engine.init();
    // The new thread must not act on the leftover stop: it keeps running and handles no
    // EngineStop.
    ASSERT_TRUE(rig.engine.sync());
    EXPECT_TRUE(rig.engine.isThreadRunning());
    EXPECT_EQ(0u, rig.engine.count<EngineStop>());
    rig.engine.uninit();
    EXPECT_FALSE(rig.engine.isThreadRunning());
}

TEST(TransferEngineBase, ResumesAGroupByIdOnTheEngineThreadOnlyWhileListed)
{
    fv_test::Watchdog watchdog("engine group resume");
    Rig rig(1);
    auto listed = rig.addGroup({});
    auto removed = rig.addGroup({});
    // The removed group keeps its id but is no longer listed by the manager.
    rig.manager.removeGroup(removed);
    rig.engine.init();

    // Both resumes are asked by id from the test thread; only the listed group is resumed, and on
    // the engine thread.
    rig.engine.resumeGroup(removed->id.load(), true);
    rig.engine.resumeGroup(listed->id.load(), true);
    ASSERT_TRUE(listed->resumed.waitForCount(1));
    // The sync also covers the removed group's request, posted first, before checking that it
    // recorded nothing.
    ASSERT_TRUE(rig.engine.sync());
    EXPECT_EQ(std::vector<bool>{true}, listed->resumed.values());
    EXPECT_EQ(rig.engine.engineThread.load(), listed->resumed.threads().at(0));
    EXPECT_TRUE(removed->resumed.values().empty());
}

// A manager's call on a group, posted as one queueing's batch.
void postCall(CTransferEngineBase& engine, std::function<void()> call)
{
    engine.postCommand(fv_test::QueueingCall::command(std::move(call)));
}

// A manager's calls on a group: in posting order on the engine thread, one that fails logged and
// passed; those still queued at the owner's end run on its thread, never beside the engine's.
TEST(TransferEngineBase, GroupOperationsRunInPostingOrderAndThoseLeftAtTheEndOnTheOwnersThread)
{
    fv_test::Watchdog watchdog("engine group operations");
    Rig rig(1);
    EventRecorder<int> ran;
    postCall(rig.engine, [&] { ran.record(1); });
    // The throwing call must not stop the calls after it: only 1 and 2 are recorded.
    postCall(rig.engine, [] { throw std::runtime_error("a failing operation"); });
    postCall(rig.engine, [&] { ran.record(2); });
    EXPECT_TRUE(ran.values().empty()); // no thread yet: they wait for it
    rig.engine.init();
    ASSERT_TRUE(ran.waitForCount(2));
    ASSERT_TRUE(rig.engine.sync());
    EXPECT_EQ((std::vector<int>{1, 2}), ran.values());
    // Every queued call ran on the engine thread.
    for (const auto& thread : ran.threads())
        EXPECT_EQ(rig.engine.engineThread.load(), thread);

    // Refused while the thread runs: the engine carries this one out itself.
    postCall(rig.engine, [&] { ran.record(3); });
    // While the thread runs this does not run the queue on the calling thread; the engine thread
    // picks the call up, which waitForCount awaits.
    rig.engine.runQueuedGroupOperations();
    ASSERT_TRUE(ran.waitForCount(3));
    EXPECT_EQ(rig.engine.engineThread.load(), ran.threads().at(2));

    rig.engine.uninit();
    postCall(rig.engine, [&] { ran.record(4); });
    postCall(rig.engine, [&] { ran.record(5); });
    // After uninit no thread remains, so 4 and 5 run at once on the calling thread, and the checks
    // follow without waiting.
    rig.engine.runQueuedGroupOperations();
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), ran.values());
    EXPECT_EQ(std::this_thread::get_id(), ran.threads().at(3));
    EXPECT_EQ(std::this_thread::get_id(), ran.threads().at(4));
    // Taken out of the queue: a later start runs neither again.
    rig.engine.init();
    ASSERT_TRUE(rig.engine.sync());
    EXPECT_EQ(5u, ran.values().size());
}

TEST(TransferEngineBase, AddedChannelsAreParkedOnceAndStartWithTheirFile)
{
    fv_test::Watchdog watchdog("engine added channels");
    Rig rig(2);
    auto group = std::make_shared<EngineTestGroup>();
    rig.manager.add(group);
    // The file is made but not yet queued in its group, so only the two add commands bring it to
    // the engine.
    auto file = std::make_shared<EngineTestFile>(group->id.load(), 2);
    rig.files.push_back(file);
    rig.engine.init();
    rig.engine.postCommand(EngineAddFileChannels{file});
    // The same file added twice must not duplicate its channels: each one later runs once.
    rig.engine.postCommand(EngineAddFileChannels{file});
    // Added channels are parked and not started, yet the file counts as held.
    ASSERT_TRUE(rig.settleAt(0));
    EXPECT_TRUE(rig.engine.hasChannelsOfFile(file.get()));

    // Now queued, the file is handed out on the wake and its parked channels start, 2 at the limit
    // of 2.
    group->addFile(file);
    rig.engine.postCommand(EngineWake{});
    ASSERT_TRUE(rig.settleAt(2));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(rig.finishOne());
    ASSERT_TRUE(rig.settleAt(0));
    EXPECT_EQ(1, file->channel(0).starts());
    EXPECT_EQ(1, file->channel(1).starts());
    EXPECT_FALSE(rig.engine.hasChannelsOfFile(file.get()));
}

// While a failure's stops are awaited, the channel lists stay readable: from another thread and
// from a stopping channel's own thread.
TEST(TransferEngineBase, ListsStayReadableWhileAFailureWaitsForStops)
{
    fv_test::Watchdog watchdog("engine lock during stops");
    Rig rig(2);
    rig.addGroup({2});
    EngineTestFile& file = *rig.files[0];
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::promise<bool> fromChannel;
    // Channel 1's cancel hook runs on its own thread when the engine cancels it after channel 0's
    // error; it reads the engine's lists, then keeps the run open until the gate is set, so the
    // engine's wait for that stop lasts as long as the test wants.
    file.channel(1).setOnCancel([&] {
        fromChannel.set_value(rig.engine.hasChannelsOfFile(&file));
        opened.wait();
    });
    rig.engine.init();
    rig.engine.postCommand(EngineWake{});
    ASSERT_TRUE(rig.settleAt(2));

    ASSERT_TRUE(file.channel(0).finish(ITransferChannel::stateErrored));
    auto channelAnswer = fromChannel.get_future();
    ASSERT_EQ(std::future_status::ready, channelAnswer.wait_for(std::chrono::seconds(10)));
    EXPECT_TRUE(channelAnswer.get());
    // Read from a third thread while the stop is still held open; an answer within 10 seconds
    // shows the engine does not keep its lock while it waits.
    auto otherAnswer = std::async(std::launch::async, [&] { return rig.engine.hasChannelsOfFile(&file); });
    ASSERT_EQ(std::future_status::ready, otherAnswer.wait_for(std::chrono::seconds(10)));
    EXPECT_TRUE(otherAnswer.get());
    // Opening the gate lets channel 1 end; both runs stop and the failed file stays held.
    gate.set_value();
    ASSERT_TRUE(rig.settleAt(0));
    EXPECT_TRUE(rig.engine.hasChannelsOfFile(&file));
}

// A channel started again while its previous run still ends: the engine waits for that end
// without its lock, so the run's last steps may read its lists.
TEST(TransferEngineBase, AStartThatWaitsForThePreviousRunHoldsNoEngineLock)
{
    fv_test::Watchdog watchdog("start waiting for the previous run");
    Rig rig(1);
    rig.addGroup({1});
    EngineTestFile& file = *rig.files[0];
    ScriptedChannel& channel = file.channel(0);
    std::promise<bool> answered;
    auto answer = answered.get_future();
    // Joined by the test, never by the run: a reader kept waiting holds it up until the engine
    // lets go of its lock.
    std::thread reader;
    // Joins the reader before its std::thread is destroyed, because destroying a joinable
    // std::thread terminates the program; declared after reader, so it is destroyed first.
    struct JoinAtEnd {
        std::thread& thread;
        ~JoinAtEnd()
        {
            if (thread.joinable())
                thread.join();
        }
    } joinAtEnd{reader};
    std::atomic<bool> tailRan{false};
    // The tail runs at the end of every run; tailRan makes all but the first one return at once.
    channel.setRunTail([&] {
        if (tailRan.exchange(true))
            return;
        // startsAsked reaching 2 means the engine's second start is under way and blocked joining
        // this very thread, since start joins the previous run before launching a new one.
        if (!waitUntil([&] { return channel.startsAsked() == 2; })) {
            answered.set_value(false);
            return;
        }
        // The promise is shared with the reader so it outlives this tail, which may return before
        // the reader answers.
        auto read = std::make_shared<std::promise<bool>>();
        auto result = read->get_future();
        // If the engine kept its lock through that join, this read would block until the tail
        // returns, the wait below would time out and the answer would be false.
        reader = std::thread([&, read] { read->set_value(rig.engine.hasChannelsOfFile(&file)); });
        answered.set_value(result.wait_for(std::chrono::seconds(10)) == std::future_status::ready && result.get());
    });
    rig.engine.init();
    rig.engine.postCommand(EngineWake{});
    ASSERT_TRUE(rig.settleAt(1));
    // The error parks the file; resuming it makes the engine start the channel again while its run
    // thread is still inside the tail.
    ASSERT_TRUE(rig.finishOne(ITransferChannel::stateErrored));
    rig.engine.postFiles<EngineResumeFiles>(filesOf(rig.files[0]));

    ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(30)));
    EXPECT_TRUE(answer.get());
    ASSERT_TRUE(rig.settleAt(1));
    EXPECT_EQ(2, channel.starts());
    ASSERT_TRUE(rig.finishOne());
    ASSERT_TRUE(rig.settleAt(0));
}

TEST(TransferEngineBase, ListsAreReadConcurrentlyWithFailuresAndStops)
{
    fv_test::Watchdog watchdog("engine concurrent reads");
    Rig rig(2);
    rig.addGroup({2, 2, 2});
    std::atomic<bool> done{false};
    // Reads every file's channel list without pause until the end, racing each failure, stop and
    // restart below.
    std::thread reader([&] {
        while (!done.load())
            for (const auto& file : rig.files)
                rig.engine.hasChannelsOfFile(file.get());
    });
    rig.engine.init();
    rig.engine.postCommand(EngineWake{});
    ASSERT_TRUE(rig.settleAt(2));
    // Channel 1 of the first file errors and parks that file; the second file's channels take its
    // places.
    ASSERT_TRUE(rig.files[0]->channel(1).finish(ITransferChannel::stateErrored));
    ASSERT_TRUE(waitUntil([&] { return rig.files[1]->channel(1).transferring(); }));
    // Two stop and restart cycles while the reader keeps reading.
    rig.engine.uninit();
    rig.engine.init();
    rig.engine.postCommand(EngineWake{});
    ASSERT_TRUE(rig.settleAt(2));
    rig.engine.uninit();
    done = true;
    reader.join();
    // Parked and stopped files are still held after uninit.
    EXPECT_TRUE(rig.engine.hasChannelsOfFile(rig.files[0].get()));
    EXPECT_TRUE(rig.engine.hasChannelsOfFile(rig.files[1].get()));
    EXPECT_FALSE(rig.engine.hasChannelsOfFile(rig.files[2].get())); // its group has not handed it out
}

} // namespace

namespace {

// A direction of files and groups of the tests' own kinds, on the engine template.
struct TestDirectionTraits {
    using Callback = IFileEngineCallback<EngineTestFile>;
    using Group = EngineTestGroup;
    using GroupManager = EngineTestGroupManager;
    // CTransferEngine takes the file, group and manager types from these aliases, and names fills
    // the engine's five EngineNames strings.
    static inline const CTransferEngineBase::EngineNames names{"fv-test-dir", "test direction engine",
                                                               "Test direction engine", "Initializing test direction",
                                                               "Uninitializing test direction"};
};

class DirectionEngine : public CTransferEngine<TestDirectionTraits> {
public:
    using CTransferEngine::CTransferEngine;
    // Stops the thread while this class's overrides and recorders are still alive.
    ~DirectionEngine() override { uninit(); }

    // Waits until every command posted before it has been handled.
    bool sync()
    {
        // The same pattern as FakeEngine::sync, counted through markRestoredGroup's records
        // instead of handled commands, with a 20000 ms wait.
        const std::size_t before = marks.values().size();
        postCommand(EngineMarkRestoredGroup{});
        return marks.waitForCount(before + 1, 20000);
    }

    EventRecorder<int> marks;
    EventRecorder<std::int32_t> returnedTo; // the groups told that a cancelled file came back

protected:
    // Every marker command reaches this override, so marks counts the markers handled.
    void markRestoredGroup(const GroupPtr&) override { marks.record(1); }
    void onCancelledFileReturned(const std::shared_ptr<EngineTestGroup>& group) override
    {
        // Records the id of the group the cancelled file went back to.
        returnedTo.record(group->getGroupId());
    }
};

// Timeout in milliseconds for waits on the direction engine's threads.
constexpr int kLongWaitMs = 20000;

// One listed group with one file of one channel, and a running engine on their manager.
struct DirectionRig {
    DirectionRig()
    {
        // The constructor body runs after every member, the engine included, is built, so the
        // group is registered and the file made before init.
        manager.add(group);
        // The file carries the id the group got from add but is not queued in the group; each test
        // decides whether the group hands it out.
        file = std::make_shared<EngineTestFile>(group->id.load(), 1);
        engine.init();
    }

    EngineTestGroupManager manager;
    std::shared_ptr<EngineTestGroup> group = std::make_shared<EngineTestGroup>();
    std::shared_ptr<EngineTestFile> file;
    // At most 2 channels, 3 retries and no budget.
    DirectionEngine engine{manager, CTransferEngineBase::Limits{2, 3, 0}}; // ends first
};

} // namespace

// Each call of the direction's callback reaches the engine thread as its command, and a cancelled
// file goes back to its group, which the direction then hears of.
TEST(TransferEngine, TheDirectionsCallsBecomeCommandsAndACancelledFileGoesBackToItsGroup)
{
    fv_test::Watchdog watchdog("direction engine calls");
    DirectionRig rig;
    const auto& file = rig.file;
    const auto& group = rig.group;
    DirectionEngine& engine = rig.engine;
    ScriptedChannel& channel = file->channel(0);
    IFileEngineCallback<EngineTestFile>& callback = engine;

    // Adding the channels parks them: the file is held but nothing starts.
    callback.addFileChannels(file);
    ASSERT_TRUE(engine.sync());
    EXPECT_TRUE(engine.hasChannelsOfFile(file.get()));
    EXPECT_EQ(0, channel.starts());

    // Each callback call is posted and carried out on the engine thread, hence the waits after
    // each one.
    callback.resumeFiles({file});
    ASSERT_TRUE(waitUntil([&] { return channel.transferring(); }, kLongWaitMs));
    callback.pauseFiles({file});
    ASSERT_TRUE(waitUntil([&] { return channel.isPaused(); }, kLongWaitMs));
    // Resuming after a pause continues the same run, so there is still one start.
    callback.resumeFiles({file});
    ASSERT_TRUE(waitUntil([&] { return channel.transferring() && !channel.isPaused(); }, kLongWaitMs));
    EXPECT_EQ(1, channel.starts());

    // Cancelling gives the file back to its group through removeFile and then tells the direction,
    // whose returnedTo records the group's id.
    callback.cancelFiles({file});
    ASSERT_TRUE(engine.returnedTo.waitForCount(1, kLongWaitMs));
    EXPECT_EQ(std::vector<const ITransferFile*>{file.get()}, group->removed.values());
    EXPECT_EQ(std::vector<std::int32_t>{group->id.load()}, engine.returnedTo.values());
    EXPECT_FALSE(engine.hasChannelsOfFile(file.get()));
    EXPECT_FALSE(channel.isRunning());
}

// A woken engine takes the listed group's next file; a cancelled file of a group the manager no
// longer lists goes back to nobody.
TEST(TransferEngine, TakesAListedGroupsNextFileAndReturnsNothingToAGroupThatLeft)
{
    fv_test::Watchdog watchdog("direction engine groups");
    DirectionRig rig;
    rig.group->addFile(rig.file);

    // The wake takes the listed group's queued file and starts its channel.
    rig.engine.wakeUp();
    ASSERT_TRUE(waitUntil([&] { return rig.file->channel(0).transferring(); }, kLongWaitMs));

    // With the group no longer listed, the cancel leaves the file with nobody: no removeFile and
    // no returned notice, and the sync shows the cancel was handled.
    rig.manager.removeGroup(rig.group);
    rig.engine.cancelFiles({rig.file});
    ASSERT_TRUE(rig.engine.sync());
    EXPECT_FALSE(rig.engine.hasChannelsOfFile(rig.file.get()));
    EXPECT_TRUE(rig.group->removed.values().empty());
    EXPECT_TRUE(rig.engine.returnedTo.values().empty());
}

// A file is announced to its group once its last channel has completed and left the engine, on
// the engine thread with the engine's lock free; a cancelled file and one still running are not.
TEST(TransferEngine, AFileWhoseChannelsAllCompletedIsAnnouncedToItsGroupOnce)
{
    fv_test::Watchdog watchdog("finished files");
    DirectionRig rig; // two channels run at most
    // Lets releaseFinishedFile ask this engine whether it still holds the file; an answer coming
    // back rather than blocking shows the engine's lock is free at that point.
    rig.group->engine = &rig.engine;
    const auto& cancelled = rig.file;
    const auto two = std::make_shared<EngineTestFile>(rig.group->id.load(), 2);
    rig.group->addFile(cancelled);
    rig.group->addFile(two);
    rig.engine.wakeUp();
    // With a limit of 2, one channel of each file runs and the second channel of two waits.
    ASSERT_TRUE(
        waitUntil([&] { return cancelled->channel(0).transferring() && two->channel(0).transferring(); }, kLongWaitMs));

    // The cancel frees a place, so the second channel of the two-channel file starts.
    rig.engine.cancelFiles({cancelled});
    ASSERT_TRUE(rig.engine.returnedTo.waitForCount(1, kLongWaitMs));
    ASSERT_TRUE(waitUntil([&] { return two->channel(1).transferring(); }, kLongWaitMs));
    // One of two channels finished, so the file must not be announced yet.
    ASSERT_TRUE(two->channel(0).finish(ITransferChannel::stateCompleted));
    ASSERT_TRUE(waitUntil([&] { return !two->channel(0).transferring(); }, kLongWaitMs));
    ASSERT_TRUE(rig.engine.sync());
    EXPECT_TRUE(rig.group->finished.values().empty());

    // The last channel's completion announces the file once; heldWhenFinished false shows the
    // engine had already dropped it when it told the group.
    ASSERT_TRUE(two->channel(1).finish(ITransferChannel::stateCompleted));
    ASSERT_TRUE(rig.group->finished.waitForCount(1, kLongWaitMs));
    ASSERT_TRUE(rig.engine.sync());
    // The cancelled file is never announced, only the completed one.
    EXPECT_EQ(std::vector<const ITransferFile*>{two.get()}, rig.group->finished.values());
    EXPECT_EQ(std::vector<bool>{false}, rig.group->heldWhenFinished.values());
}

// Without a pool of its own the engine makes one for its channels; a given pool is the one it hands out.
TEST(TransferEngine, HandsOutTheGivenBufferPoolOrOneOfItsOwn)
{
    EngineTestGroupManager manager;
    const std::shared_ptr<ITransferBufferManager> given = createTransferBufferManager(0);
    // Default limits and no init: only the pool is checked.
    DirectionEngine withPool(manager, CTransferEngineBase::Limits{}, given);
    EXPECT_EQ(given, withPool.getBufferManager());
    DirectionEngine withoutPool(manager, CTransferEngineBase::Limits{});
    // Without a given pool the engine still hands out one of its own.
    EXPECT_NE(nullptr, withoutPool.getBufferManager());
}
