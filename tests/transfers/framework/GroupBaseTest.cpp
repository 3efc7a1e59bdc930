/*
 * Tests CGroupBase through TestGroup, a concrete group that keeps its own state record, takes file
 * events from the test, and counts database removals, retry-counter saves and file cancels. State
 * changes reach TestCallback's recorder through setState and notifyGroupStateChanged. Resume
 * requests go to TestEngine, which calls the group's resumeGroupAsync. The process-wide
 * CFailedGroupsRestarter is destroyed before and after each test, so registration checks see only
 * that test's groups. A table checks the state, percentage, sending, completion and retry handling
 * each set of entries and reason gives, and a change script checks that the figures kept as
 * entries change equal a full recount.
 */
#include "framework/FailedGroupsRestarter.h"
#include "framework/GroupBase.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace fv_transfers;

namespace {

using State = CTransferManagerBase::GroupState;
constexpr std::int32_t kTransferring = CTransferManagerBase::FILE_TRANSFERRING;
constexpr std::int32_t kCompleted = CTransferManagerBase::FILE_COMPLETED;
constexpr std::int32_t kErrored = CTransferManagerBase::FILE_ERRORED;
// As used below, kQueued is the state of pending entries counted as queued, and kGeneral is the
// reason passed when no single file's event prompts the look.
constexpr std::int32_t kQueued = 4;
constexpr std::int32_t kGeneral = 4;

struct TestCallback {
    fv_test::EventRecorder<State> events;
};

struct TestFile {
    std::string uid;
};

struct TestDetails {
    std::string note;
};

// Answers resume requests as the engine thread would: by the group's resumeGroupAsync.
class TestEngine : public ITransferEngineCallback {
public:
    // Records every request, then forwards it only while the group is still alive. The weak_ptr
    // keeps the engine from holding the group alive.
    void resumeGroup(std::int32_t groupId, bool flag) override
    {
        requests.record({groupId, flag});
        if (auto group = target.lock())
            group->resumeGroupAsync(flag);
    }
    bool hasChannelsOfFile(const ITransferFile*) const override { return false; }

    fv_test::EventRecorder<std::pair<std::int32_t, bool>> requests;
    std::weak_ptr<ITransferGroup> target;
};

// The pure operations done as a concrete group does them, on a state record of its own; file
// events come from the test.
class TestGroup : public CGroupBase<TestCallback, TestFile, TestDetails> {
public:
    // The clock can be injected, so the pacer test can move time by hand.
    TestGroup(std::int32_t id, TestCallback* callback, ITransferEngineCallback* engine, ClockFunction now = Clock::now)
        : CGroupBase(makeParams(id), callback, std::move(now)), m_engine(engine)
    {
        m_record.id = id;
    }

    struct EntryShape {
        std::int32_t state;
        bool pending;
        bool enabled;
        std::uint64_t size;
    };

    // Transferred bytes follow the state: all of a completed entry, none of a queued one, and half
    // of any other. For example, done() plus failed() gives 100 + 50 of 200 bytes, which is 75%.
    void addEntries(const std::vector<EntryShape>& shapes)
    {
        std::lock_guard<std::mutex> lock(groupLock());
        for (const EntryShape& shape : shapes) {
            // The uid is "f" plus the current count, so added entries are f0, f1, … in order.
            FileEntry& entry = m_files.makeFileEntry("f" + std::to_string(m_files.size()), TestDetails{}, shape.size);
            entry.file = std::make_shared<TestFile>(TestFile{entry.fileUid});
            m_files.setEntryState(entry, shape.state, shape.pending);
            m_files.setEntryEnabled(entry, shape.enabled);
            m_files.setEntryTransferred(entry, shape.state == kCompleted ? shape.size
                                               : shape.state == kQueued  ? 0
                                                                         : shape.size / 2);
        }
    }

    // A file's event as a concrete group handles it: entry, error, then the group's state.
    bool fileEvent(std::size_t index, std::int32_t state, std::int32_t error = 0, bool force = true)
    {
        // Everything runs under the group lock: the entry's state (no longer pending), the error
        // count for an errored file, then the group evaluation. The result is whether a state was
        // sent.
        std::lock_guard<std::mutex> lock(groupLock());
        if (index >= m_files.size())
            return false; // cancelled: the engine took the files
        auto entry = std::next(m_files.begin(), static_cast<std::ptrdiff_t>(index));
        m_files.setEntryState(*entry, state, false);
        if (state == kErrored)
            noteFileError(error);
        return notifyGroupStateChanged(force, state);
    }

    // Evaluates the group without touching any entry, as a look that is not prompted by a file.
    bool evaluate(bool force, std::int32_t reason)
    {
        std::lock_guard<std::mutex> lock(groupLock());
        return notifyGroupStateChanged(force, reason);
    }

    // Sets the state the evaluation starts from; a paused previous state also marks the record as
    // paused.
    void setPreviousState(std::int32_t state)
    {
        std::lock_guard<std::mutex> lock(groupLock());
        m_record.state = state;
        m_record.paused = state == CTransferManagerBase::GROUP_PAUSED;
    }

    // Whether the group's event pacer lets an event through at the clock's current time.
    bool gate()
    {
        std::lock_guard<std::mutex> lock(groupLock());
        return eventPacer().due();
    }

    void openGate()
    {
        std::lock_guard<std::mutex> lock(groupLock());
        eventPacer().reset();
    }

    // One change of an entry, as the concrete groups make them.
    struct Change {
        enum Kind { add, status, enable, transfer, resize, erase } kind;
        std::size_t index = 0;
        std::int32_t state = kQueued;
        bool flag = false; // pending for status, enabled for enable
        std::uint64_t bytes = 0;
    };

    // The figures the group reports and decides by, and its pending entries and uid look-ups.
    struct Figures {
        std::uint64_t transferred = 0;
        std::uint64_t total = 0;
        std::int32_t completed = 0;
        bool empty = false;
        bool allEnabledDone = false;
        bool hasQueued = false;
        bool allFinished = false;
        std::vector<std::string> pending;
        std::vector<std::string> found; // per uid f0..f9: the entry findFileEntry gives, "" if none
        std::vector<std::string> active;
    };

    void apply(const Change& change)
    {
        std::lock_guard<std::mutex> lock(groupLock());
        if (change.kind == Change::add) {
            // The note is the entry's order, so the pending and look-up lists compare entries by
            // order rather than by uid, which two entries can share.
            FileEntry& entry = m_files.makeFileEntry("f" + std::to_string(change.index), TestDetails{}, change.bytes);
            entry.details.note = std::to_string(entry.order);
            if (change.flag)
                entry.file = std::make_shared<TestFile>(TestFile{entry.fileUid});
            return;
        }
        // An index past the end is ignored, so the script may erase more entries than remain.
        if (change.index >= m_files.size())
            return;
        auto entry = std::next(m_files.begin(), static_cast<std::ptrdiff_t>(change.index));
        switch (change.kind) {
        case Change::status: m_files.setEntryState(*entry, change.state, change.flag); break;
        case Change::enable: m_files.setEntryEnabled(*entry, change.flag); break;
        case Change::transfer: m_files.setEntryTransferred(*entry, change.bytes); break;
        case Change::resize: m_files.setEntryTotal(*entry, change.bytes); break;
        case Change::erase: m_files.eraseFileEntry(entry); break;
        default: break;
        }
    }

    // The figures as the base class keeps them: fillGroupState without force, using a file's
    // transferring state as the reason, then checkIfEmpty, then the file list's own queries.
    Figures counted()
    {
        std::lock_guard<std::mutex> lock(groupLock());
        State state;
        // A file's own state as the reason decides nothing: only the figures are filled.
        fillGroupState(state, false, kTransferring);
        checkIfEmpty(state);
        Figures figures{state.bytesTransferred,
                        state.bytesTotal,
                        state.filesCompleted,
                        state.empty,
                        m_files.allEnabledDone(),
                        m_files.hasQueuedEntry(),
                        m_files.allFinished(),
                        {},
                        {},
                        {}};
        // Both counts mark a total of zero bytes the same way, so the completed count is not
        // compared in that case.
        if (state.bytesTotal == 0)
            figures.completed = -1; // reported as every file, whatever their states
        // Walks the pending entries in order through nextPendingEntry; each step goes by order,
        // not by iterator.
        for (auto it = m_files.firstPendingEntry(); it != m_files.end(); it = m_files.nextPendingEntry(it->order))
            figures.pending.push_back(it->details.note);
        lookUps(
            figures, [this](const std::string& uid) { return m_files.findFileEntry(uid); },
            [this](const std::string& uid) { return m_files.findActiveFileEntry(uid); });
        return figures;
    }

    // The same figures from a single walk over every entry. The group reads as empty only when
    // every enabled entry is completed and not pending, and no entry is queued or disabled.
    Figures recounted()
    {
        std::lock_guard<std::mutex> lock(groupLock());
        Figures figures;
        bool allDone = true;
        bool queued = false;
        bool disabled = false;
        bool finished = true;
        for (const FileEntry& entry : m_files) {
            const bool completed = entry.state == kCompleted;
            figures.transferred += entry.transferredBytes;
            // An entry of unknown size adds its transferred bytes but nothing to the total.
            if (entry.totalBytes != kSizeUnknown)
                figures.total += entry.totalBytes;
            figures.completed += completed ? 1 : 0;
            finished = finished && (completed || entry.state == kErrored);
            allDone = allDone && (!entry.enabled || (completed && !entry.pending));
            queued = queued || (entry.pending && entry.state == kQueued);
            disabled = disabled || !entry.enabled;
            if (entry.pending)
                figures.pending.push_back(entry.details.note);
        }
        if (figures.total == 0)
            figures.completed = -1;
        figures.empty = allDone && !queued && !disabled;
        figures.allEnabledDone = allDone;
        figures.hasQueued = queued;
        figures.allFinished = finished;
        // Builds a finder that returns the first entry in list order with the uid that also passes
        // accept. When a removed file's uid is reused, this is the order the base class's look-up
        // must agree with.
        const auto first = [this](auto accept) {
            return [this, accept](const std::string& uid) {
                return std::find_if(m_files.begin(), m_files.end(),
                                    [&](const FileEntry& e) { return e.fileUid == uid && accept(e); });
            };
        };
        lookUps(figures, first([](const FileEntry&) { return true; }),
                first([](const FileEntry& e) { return e.enabled && e.file; }));
        return figures;
    }

    State record() const
    {
        std::lock_guard<std::mutex> lock(groupLock());
        return m_record;
    }

    bool isPaused() override
    {
        std::lock_guard<std::mutex> lock(groupLock());
        return m_record.paused;
    }

    // Test-side switches and counters, atomic so that threads in the race test can touch them.
    std::atomic<bool> completionAllowed{true};
    std::atomic<int> rowsRemoved{0};
    std::atomic<int> retryCounterSaves{0};
    std::atomic<int> filesCancelled{0};

protected:
    // A resume sets every errored entry back to transferring.
    void resumeFiles() override
    {
        for (FileEntry& entry : m_files) {
            if (entry.state == kErrored)
                m_files.setEntryState(entry, kTransferring);
        }
    }
    // Records each set state, so direct state changes such as cancel or pause appear in the
    // callback's events.
    void setState(std::int32_t stateCode, std::int32_t value) override
    {
        m_record.state = stateCode;
        m_record.errorCode = value;
        m_record.paused = stateCode == CTransferManagerBase::GROUP_PAUSED;
        if (TestCallback* callback = getCallback())
            callback->events.record(m_record);
    }
    // An event is recorded only when fillGroupState reports a change, so an unforced evaluation
    // that changes nothing sends nothing.
    bool notifyGroupStateChanged(bool force, std::int32_t reason) override
    {
        const bool changed = fillGroupState(m_record, force, reason);
        if (changed && getCallback())
            getCallback()->events.record(m_record);
        return changed;
    }
    void pauseFiles() override {}
    // Erases every entry, so afterwards the group reads as all done. The cancelled group must
    // still never complete.
    void cancelFiles() override
    {
        ++filesCancelled;
        // The engine takes the files away; what is left may all read done.
        for (auto entry = m_files.begin(); entry != m_files.end();)
            entry = m_files.eraseFileEntry(entry);
    }
    ITransferEngineCallback* getEngineCallback() const override { return m_engine; }
    void saveRetryCounter() override { ++retryCounterSaves; }
    bool canComplete() override { return completionAllowed; }
    void removeFromDb() override { ++rowsRemoved; }

private:
    static GroupInitParams makeParams(std::int32_t id)
    {
        GroupInitParams params;
        params.bucketId = "bucket-" + std::to_string(id);
        params.groupId = id;
        return params;
    }

    // Looks up uids f0 to f9, recording each entry's note, or "" when there is none, for both a
    // plain and an active look-up.
    template <typename Find, typename FindActive> void lookUps(Figures& figures, Find find, FindActive findActive)
    {
        for (std::size_t n = 0; n < 10; ++n) {
            const std::string uid = "f" + std::to_string(n);
            const auto found = find(uid);
            const auto active = findActive(uid);
            figures.found.push_back(found == m_files.end() ? "" : found->details.note);
            figures.active.push_back(active == m_files.end() ? "" : active->details.note);
        }
    }

    ITransferEngineCallback* const m_engine;
    State m_record;
};

// False when findInstance gives no restarter, as at the start of each test.
bool isRegistered(const ITransferGroup* group)
{
    auto restarter = CFailedGroupsRestarter::findInstance();
    return restarter && restarter->isRegistered(group);
}

// Each test starts with no process restarter; the one a test makes is stopped after it.
struct GroupBase : ::testing::Test {
    // Destroying the restarter on both sides keeps one test's registrations from reaching another.
    void SetUp() override { CFailedGroupsRestarter::destroyInstance(); }
    void TearDown() override { CFailedGroupsRestarter::destroyInstance(); }

    TestCallback callback;
    TestEngine engine;
};

TestGroup::EntryShape done(std::uint64_t size = 100)
{
    return {kCompleted, false, true, size};
}
TestGroup::EntryShape running()
{
    return {kTransferring, false, true, 100};
}
TestGroup::EntryShape failed(bool enabled = true)
{
    return {kErrored, false, enabled, 100};
}
TestGroup::EntryShape queued()
{
    return {kQueued, true, true, 100};
}

// One table row: the entries, the reason for the look, the previous state, force and whether
// completion is allowed, with the expected state, percentage, sending, row removals and error
// handling.
struct StateCase {
    struct Given {
        std::vector<TestGroup::EntryShape> entries;
        std::int32_t reason;
        std::int32_t previousState;
        bool force = false;
        bool canComplete = true;
    };
    struct Expected {
        std::int32_t state;
        float percent;
        bool sent;
        int rowsRemoved;
        bool errorHandled; // counted, stored and registered for a retry
    };
    const char* name;
    Given given;
    Expected expected;
};

const std::vector<StateCase>& stateCases()
{
    constexpr auto T = CTransferManagerBase::GROUP_TRANSFERRING;
    constexpr auto E = CTransferManagerBase::GROUP_ERRORED;
    constexpr auto C = CTransferManagerBase::GROUP_COMPLETED;
    constexpr auto P = CTransferManagerBase::GROUP_PAUSED;
    // Worked percentages: done() plus running() is 100 + 50 of 200 bytes (75%); failed() plus
    // queued() is 50 + 0 (25%); done() plus queued() is 100 + 0 (50%). Entries of size 0 and an
    // empty group both read as 100%.
    static const std::vector<StateCase> cases = {
        {"all done, general", {{done(), done()}, kGeneral, T}, {C, 100, true, 1, false}},
        {"all done by the last file", {{done()}, kCompleted, T}, {C, 100, true, 1, false}},
        {"a transferring file's event never completes", {{done()}, kTransferring, T}, {T, 100, true, 0, false}},
        {"progress without force is not sent", {{done(), running()}, kTransferring, T}, {T, 75, false, 0, false}},
        {"progress with force is sent", {{done(), running()}, kTransferring, T, true}, {T, 75, true, 0, false}},
        {"last file failed", {{done(), failed()}, kErrored, T}, {E, 75, true, 0, true}},
        {"every file failed, general", {{failed(), failed()}, kGeneral, T}, {E, 50, true, 0, true}},
        {"an errored group with a new file transfers",
         {{failed(), queued()}, kGeneral, E, true},
         {T, 25, true, 0, false}},
        {"a queued file keeps the group open", {{done(), queued()}, kGeneral, T}, {T, 50, false, 0, false}},
        // A dequeued file stays until the engine has stopped it: the group ends after it left.
        {"a file still leaving keeps the group open", {{done(), failed(false)}, kGeneral, T}, {T, 100, true, 0, false}},
        {"not allowed to complete yet", {{done()}, kGeneral, T, false, false}, {T, 100, true, 0, false}},
        {"an empty group completes", {{}, kGeneral, T}, {C, 100, true, 1, false}},
        {"files of size 0", {{done(0), done(0)}, kGeneral, T}, {C, 100, true, 1, false}},
        {"an errored group looked at again uses no retry", {{done(), failed()}, kGeneral, E}, {E, 75, true, 0, false}},
        {"a paused group stays paused when its last file fails",
         {{done(), failed()}, kErrored, P},
         {P, 75, true, 0, false}},
    };
    return cases;
}

} // namespace

TEST_F(GroupBase, StateTable)
{
    for (const StateCase& c : stateCases()) {
        SCOPED_TRACE(c.name);
        // Each row starts with no restarter, so a registration seen belongs to this row's group.
        CFailedGroupsRestarter::destroyInstance();
        auto group = std::make_shared<TestGroup>(1, &callback, nullptr);
        group->addEntries(c.given.entries);
        group->setPreviousState(c.given.previousState);
        group->completionAllowed = c.given.canComplete;

        const bool sent = group->evaluate(c.given.force, c.given.reason);

        const State state = group->record();
        EXPECT_EQ(c.expected.state, state.state);
        EXPECT_FLOAT_EQ(c.expected.percent, state.percentTransferred);
        EXPECT_EQ(c.expected.sent, sent);
        EXPECT_EQ(c.expected.rowsRemoved, group->rowsRemoved.load());
        // Handling an error moves the retry counter to 1 and registers the group; a row without
        // error handling leaves both untouched.
        EXPECT_EQ(c.expected.errorHandled ? 1u : 0u, state.retryCounter);
        EXPECT_EQ(c.expected.errorHandled, isRegistered(group.get()));
    }
}

TEST_F(GroupBase, TheFiguresKeptAsEntriesChangeAreThoseAFullRecountGives)
{
    using Change = TestGroup::Change;
    // Sizes that are unknown are added to no total; the script switches sizes between known and
    // unknown to test this.
    constexpr std::uint64_t kUnknown = TestGroup::kSizeUnknown;
    // An added file's uid is "f" + its index.
    const std::vector<std::pair<const char*, Change>> changes = {
        {"a file with a file object", {Change::add, 0, kQueued, true, 100}},
        {"a file of unknown size", {Change::add, 1, kQueued, true, kUnknown}},
        {"a file without a file object", {Change::add, 2, kQueued, false, 50}},
        {"a file of size 0", {Change::add, 3, kQueued, true, 0}},
        {"the first starts", {Change::status, 0, kTransferring, false}},
        {"it makes progress", {Change::transfer, 0, 0, false, 40}},
        {"the second's size is found", {Change::resize, 1, 0, false, 300}},
        {"the second starts", {Change::status, 1, kTransferring, false}},
        {"the first completes", {Change::status, 0, kCompleted, false}},
        {"and all of it arrived", {Change::transfer, 0, 0, false, 100}},
        {"the third fails", {Change::status, 2, kErrored, false}},
        {"the second is removed", {Change::enable, 1, 0, false}},
        {"a new file of the removed one's uid", {Change::add, 1, kQueued, true, 20}},
        {"the third is queued again", {Change::status, 2, kQueued, true}},
        {"the size-0 file completes while still pending", {Change::status, 3, kCompleted, true}},
        {"the first leaves", {Change::erase, 0}},
        {"the removed one is back", {Change::enable, 0, 0, true}},
        {"its size becomes unknown", {Change::resize, 0, 0, false, kUnknown}},
        {"the size-0 file is done", {Change::status, 2, kCompleted, false}},
        {"the one without a file completes", {Change::status, 1, kCompleted, false}},
        {"with its progress", {Change::transfer, 1, 0, false, 50}},
        {"the one back completes", {Change::status, 0, kCompleted, false}},
        {"the new one of its uid completes", {Change::status, 3, kCompleted, false}},
        {"a file still pending reports progress", {Change::status, 2, kTransferring, true}},
        {"and completes", {Change::status, 2, kCompleted, false}},
        {"and leaves", {Change::erase, 3}},
        {"the others leave", {Change::erase, 0}},
        {"", {Change::erase, 0}},
        {"", {Change::erase, 0}},
        {"a file after all left", {Change::add, 0, kQueued, true, 5}},
    };
    auto group = std::make_shared<TestGroup>(1, &callback, nullptr);
    // After every change, the kept figures must equal a full recount, so no kept count can drift
    // from the entries.
    for (const auto& change : changes) {
        SCOPED_TRACE(change.first);
        group->apply(change.second);
        const TestGroup::Figures counted = group->counted();
        const TestGroup::Figures recounted = group->recounted();
        EXPECT_EQ(recounted.transferred, counted.transferred);
        EXPECT_EQ(recounted.total, counted.total);
        EXPECT_EQ(recounted.completed, counted.completed);
        EXPECT_EQ(recounted.empty, counted.empty);
        EXPECT_EQ(recounted.allEnabledDone, counted.allEnabledDone);
        EXPECT_EQ(recounted.hasQueued, counted.hasQueued);
        EXPECT_EQ(recounted.allFinished, counted.allFinished);
        EXPECT_EQ(recounted.pending, counted.pending);
        EXPECT_EQ(recounted.found, counted.found);
        EXPECT_EQ(recounted.active, counted.active);
    }
}

// A second completion event and a forced look after completion send nothing, and the rows are
// removed once.
TEST_F(GroupBase, CompletedIsReportedOnce)
{
    auto group = std::make_shared<TestGroup>(1, &callback, nullptr);
    group->addEntries({{kTransferring, false, true, 10}, {kCompleted, false, true, 10}});

    EXPECT_TRUE(group->fileEvent(0, kCompleted));
    EXPECT_FALSE(group->fileEvent(0, kCompleted));
    EXPECT_FALSE(group->evaluate(true, kGeneral));

    int completed = 0;
    for (const State& event : callback.events.values())
        completed += event.state == CTransferManagerBase::GROUP_COMPLETED ? 1 : 0;
    EXPECT_EQ(1, completed);
    EXPECT_EQ(1, group->rowsRemoved.load());
}

// Ten errors are each retried. The eleventh leaves the group paused with its error code,
// unregistered, and logged; only a manual resume starts the count again.
TEST_F(GroupBase, AfterTenAutomaticRetriesTheGroupStaysPausedWithItsError)
{
    fv_test::LogCapture log;
    auto group = std::make_shared<TestGroup>(3, &callback, &engine);
    engine.target = group;
    group->addEntries({{kCompleted, false, true, 10}, {kTransferring, false, true, 10}});

    for (std::uint32_t attempt = 1; attempt <= 10; ++attempt) {
        group->fileEvent(1, kErrored, 14);
        ASSERT_EQ(CTransferManagerBase::GROUP_ERRORED, group->record().state);
        ASSERT_EQ(attempt, group->record().retryCounter);
        ASSERT_TRUE(isRegistered(group.get()));
        // What the restarter does when the group falls due.
        group->requestResume(true);
        ASSERT_EQ(CTransferManagerBase::GROUP_TRANSFERRING, group->record().state);
        ASSERT_FALSE(isRegistered(group.get()));
    }

    // The eleventh error finds the counter at 10, so the group is paused instead of registered.
    group->fileEvent(1, kErrored, 14);
    State state = group->record();
    EXPECT_EQ(CTransferManagerBase::GROUP_PAUSED, state.state);
    EXPECT_TRUE(state.paused);
    EXPECT_EQ(14, state.errorCode);
    EXPECT_EQ(10u, state.retryCounter);
    EXPECT_FALSE(isRegistered(group.get()));
    EXPECT_EQ(1, log.count("Group 3 has reached maximum number of auto retires (10). Not registering group in group "
                           "restarter. Group has to be restarted manually."));
    // Later looks at the group change nothing.
    group->evaluate(true, kGeneral);
    EXPECT_EQ(CTransferManagerBase::GROUP_PAUSED, group->record().state);
    EXPECT_FALSE(isRegistered(group.get()));

    // A resume by the user starts counting again.
    group->requestResume(false);
    // A manual resume clears the error code, and the next error starts again at 1 retry.
    EXPECT_EQ(1, log.count("Group is manually resumed, resetting error counter"));
    state = group->record();
    EXPECT_EQ(CTransferManagerBase::GROUP_TRANSFERRING, state.state);
    EXPECT_EQ(0, state.errorCode);
    group->fileEvent(1, kErrored, 9);
    state = group->record();
    EXPECT_EQ(CTransferManagerBase::GROUP_ERRORED, state.state);
    EXPECT_EQ(9, state.errorCode);
    EXPECT_EQ(1u, state.retryCounter);
    EXPECT_TRUE(isRegistered(group.get()));
}

TEST_F(GroupBase, AnErroredGroupIsResumedByTheRestarter)
{
    auto group = std::make_shared<TestGroup>(5, &callback, &engine);
    engine.target = group;
    group->addEntries({{kTransferring, false, true, 10}});
    // getInstance creates the restarter this test needs; the 1 ms interval makes it resume the
    // group at once, and TearDown destroys it.
    CFailedGroupsRestarter::getInstance()->setInterval(std::chrono::milliseconds(1));

    group->fileEvent(0, kErrored, 2);

    // The request reaches TestEngine as (group id, true), which resumes the group.
    ASSERT_TRUE(engine.requests.waitForCount(1));
    EXPECT_EQ(std::make_pair(5, true), engine.requests.values().front());
    EXPECT_TRUE(fv_test::waitUntil([&] { return group->record().state == CTransferManagerBase::GROUP_TRANSFERRING; }));
    EXPECT_EQ(1u, group->record().retryCounter);
}

TEST_F(GroupBase, ACancelledGroupNeverReportsCompleted)
{
    auto group = std::make_shared<TestGroup>(1, &callback, &engine);
    engine.target = group;
    group->addEntries({{kCompleted, false, true, 10}, {kTransferring, false, true, 10}});

    group->cancel();

    // Waits for the report, which may not be recorded by the time cancel returns.
    ASSERT_TRUE(callback.events.waitForCount(1));
    const State reported = callback.events.values().back();
    EXPECT_TRUE(reported.cancelled);
    EXPECT_NE(CTransferManagerBase::GROUP_COMPLETED, reported.state);
    EXPECT_EQ(1, group->filesCancelled.load());
    EXPECT_TRUE(group->isCancelled());

    // Its entries are gone (all done, as far as a count goes), events still arrive.
    group->evaluate(true, kGeneral);
    group->resetFileEntries();
    group->requestResume(true);
    group->cancel();
    for (const State& event : callback.events.values())
        EXPECT_NE(CTransferManagerBase::GROUP_COMPLETED, event.state);
    EXPECT_EQ(0, group->rowsRemoved.load());
    EXPECT_EQ(1, group->filesCancelled.load());
    EXPECT_FALSE(isRegistered(group.get()));
}

TEST_F(GroupBase, ACancelledGroupIsNotRetried)
{
    auto group = std::make_shared<TestGroup>(1, &callback, &engine);
    group->addEntries({{kTransferring, false, true, 10}});
    // An error registers the group; the cancel must take it out again, and a later errored look
    // must not put it back.
    group->fileEvent(0, kErrored, 2);
    ASSERT_TRUE(isRegistered(group.get()));

    group->cancel();

    EXPECT_FALSE(isRegistered(group.get()));
    group->evaluate(true, kErrored);
    EXPECT_FALSE(isRegistered(group.get()));
}

TEST_F(GroupBase, CancelRacingTheLastFileNeverReportsCompletedAfterCancelled)
{
    // The last file's completion races the cancel. A completion may be seen only before any
    // cancelled event, and never more than once.
    for (int round = 0; round < 50; ++round) {
        TestCallback events;
        auto group = std::make_shared<TestGroup>(1, &events, nullptr);
        group->addEntries({{kCompleted, false, true, 10}, {kTransferring, false, true, 10}});
        std::thread last([&] { group->fileEvent(1, kCompleted); });
        group->cancel();
        last.join();

        bool cancelledSeen = false;
        int completed = 0;
        for (const State& event : events.events.values()) {
            cancelledSeen = cancelledSeen || event.cancelled;
            if (event.state == CTransferManagerBase::GROUP_COMPLETED) {
                ++completed;
                EXPECT_FALSE(cancelledSeen);
                EXPECT_FALSE(event.cancelled);
            }
        }
        EXPECT_LE(completed, 1);
    }
}

TEST_F(GroupBase, FileEventsPassTheGateAtLeast250MsApart)
{
    // The clock reads a shared time point, so the test moves time by hand.
    auto now = std::make_shared<TestGroup::Clock::time_point>(TestGroup::Clock::now());
    auto group = std::make_shared<TestGroup>(1, &callback, nullptr, [now] { return *now; });
    using std::chrono::milliseconds;

    // Gaps from the last event that passed: 100 ms and 249 ms are turned away, 250 ms passes; 10
    // ms later it is shut again, until a reset opens it at once.
    EXPECT_TRUE(group->gate());
    *now += milliseconds(100);
    EXPECT_FALSE(group->gate());
    *now += milliseconds(149);
    EXPECT_FALSE(group->gate());
    *now += milliseconds(1);
    EXPECT_TRUE(group->gate());
    *now += milliseconds(10);
    EXPECT_FALSE(group->gate());
    group->openGate();
    EXPECT_TRUE(group->gate());
}

TEST_F(GroupBase, ResumeRequestsGoToTheEngineByGroupId)
{
    auto group = std::make_shared<TestGroup>(42, &callback, &engine);
    // The request goes to the engine with the group's id and the flag as given.
    group->requestResume(false);
    ASSERT_EQ(1u, engine.requests.values().size());
    EXPECT_EQ(std::make_pair(42, false), engine.requests.values().front());

    auto detached = std::make_shared<TestGroup>(43, &callback, nullptr);
    // A group with no engine asks nobody, so the one request recorded is still the first group's.
    detached->requestResume(true); // nothing to ask, nothing happens
    EXPECT_EQ(1u, engine.requests.values().size());
}
