/*
 * Drives upload groups through the fixture's parts and checks what the test service stored, the
 * recorded subscriber events, the group figures and the database row counts. Files queued with
 * addFiles run on the engine's single transfer slot, and a group stays transferring at 100 % until
 * markQueue says nothing more comes. After that it completes once, its rows go and it leaves the
 * manager. Fault rules stall or fail chosen requests, so a file can be caught running, queued or
 * errored. Some tests rebuild the parts with the engine stopped, so file objects and executor
 * tasks can be watched before the engine's thread acts.
 */
#include "support/fixtures/Watchdog.h"
#include "support/service/FaultPlan.h"
#include "transfers/upload/UploadGroupFixture.h"
#include "support/fixtures/TestBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace fv_test;
using fv_transfers::CFailedGroupsRestarter;

namespace {

using fv_test::KiB;

using UploadGroupTest = UploadGroupFixture;

// The upload-details route of bucket B1, which the errored-group test fails with status 500.
const std::string kUploadDetails = "/api/v2/bucket/B1/file/{fileId}/upload";

} // namespace

TEST_F(UploadGroupTest, DoneButUnmarkedStaysTransferringUntilMarkingCompletesItOnce)
{
    Watchdog watchdog("marking a finished group", std::chrono::seconds(60));
    const std::int32_t id = createGroup();
    ASSERT_GE(id, 0);
    // The zero-byte F2 must also reach FILE_COMPLETED and be stored empty, like the two patterned
    // files.
    group(id)->addFiles({localFile("F1", 64 * KiB, 3), localFile("F2", 0), localFile("F3", 40 * KiB, 4)});
    for (const char* fileId : {"F1", "F2", "F3"})
        ASSERT_TRUE(m_events.waitForFileState(fileId, CTransferManagerBase::FILE_COMPLETED)) << fileId;

    // Every file is done, but the group is unmarked: it reports 100 % and stays
    // GROUP_TRANSFERRING, sends no completed event and keeps its group row.
    const CUploadManager::GroupState done = stateOf(id);
    EXPECT_EQ(CTransferManagerBase::GROUP_TRANSFERRING, done.state);
    EXPECT_EQ(100.0f, done.percentTransferred);
    EXPECT_FALSE(done.marked);
    EXPECT_EQ(0u, m_events.groupEventsInState(CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_EQ(1, rows("GroupsDictionary"));

    // Only the mark lets the group complete, and completing removes its rows from all three
    // tables.
    group(id)->markQueue();
    ASSERT_TRUE(m_events.waitForGroupState(CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_EQ(0, allRows());
    for (const char* fileId : {"F1", "F2", "F3"})
        EXPECT_EQ(m_contents[fileId], stored(fileId)) << fileId;
    // The engine lets the finished group go; a repeated look reports nothing new.
    EXPECT_TRUE(waitUntil([&] { return !group(id); }, 20000));
    // Stopping the engine's thread first means no late completed event can arrive after the count,
    // so exactly one must already be there.
    m_engine->uninit();
    EXPECT_EQ(1u, m_events.groupEventsInState(CTransferManagerBase::GROUP_COMPLETED));
}

TEST_F(UploadGroupTest, MarkingAnEmptyGroupCompletesIt)
{
    Watchdog watchdog("marking an empty group");
    const std::int32_t id = createGroup();
    ASSERT_GE(id, 0);
    // With no files to wait for, the mark alone completes the group, and no row is left behind.
    group(id)->markQueue();
    ASSERT_TRUE(m_events.waitForGroupState(CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_EQ(0, allRows());
    EXPECT_TRUE(waitUntil([&] { return !group(id); }, 20000));
    EXPECT_EQ(1u, m_events.groupEventsInState(CTransferManagerBase::GROUP_COMPLETED));
}

TEST_F(UploadGroupTest, AFileTheGroupCannotTakeGetsOneErroredEvent)
{
    Watchdog watchdog("refused files", std::chrono::seconds(60));
    // One refusal to check: the file `refused` must get exactly one FILE_ERRORED, with `errorCode`
    // 0 for uid and group-state refusals and 1 for a bad local path; `before`, when set, first
    // puts the group into the marked or cancelled state.
    struct Case {
        std::string name;
        // Queued to a group that holds `held` already.
        std::function<std::vector<UploadFileDesc>(const UploadFileDesc& held)> files;
        std::string refused;
        std::int32_t errorCode;
        std::function<void(CUploadGroup&)> before;
    };
    using Files = std::vector<UploadFileDesc>;
    const auto url = [&](const std::string& path) { return fv_transfers::utf8ToWide("file://" + path); };
    const std::vector<Case> cases = {
        {"a uid twice in one call",
         [&](const UploadFileDesc&) {
             // Both descriptions carry uid D1: the first is taken and only the second is refused,
             // so this group counts 2 KiB.
             return Files{localFile("D1", KiB), localFile("D1", KiB)};
         },
         "D1", 0, nullptr},
        {"a uid the group holds", [&](const UploadFileDesc& held) { return Files{held}; }, "K2", 0, nullptr},
        {"a missing local file",
         [&](const UploadFileDesc&) {
             return Files{{"M1", url(m_files.file("missing.bin"))}};
         },
         "M1", 1, nullptr},
        {"not a local file URL",
         [&](const UploadFileDesc&) {
             return Files{{"H1", L"https://example.invalid/h1.bin"}};
         },
         "H1", 1, nullptr},
        {"a folder",
         [&](const UploadFileDesc&) {
             return Files{{"P1", url(m_files.path())}};
         },
         "P1", 1, nullptr},
        {"a marked group", [&](const UploadFileDesc&) { return Files{localFile("A1", KiB)}; }, "A1", 0,
         [](CUploadGroup& target) { target.markQueue(); }},
        {"a cancelled group", [&](const UploadFileDesc&) { return Files{localFile("C1", KiB)}; }, "C1", 0,
         [](CUploadGroup& target) { target.cancel(); }},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::int32_t id = createGroup();
        ASSERT_GE(id, 0) << c.name;
        const std::shared_ptr<CUploadGroup> target = group(id);
        // K1 to K7 give every case its own held uid, and that numbering is what makes the second
        // case's refused "K2" match.
        const UploadFileDesc held = localFile("K" + std::to_string(++index), KiB);
        target->addFiles({held});
        // Done before its group may end: nothing of the file is in flight then.
        ASSERT_TRUE(m_events.waitForFileState(held.fileUid, CTransferManagerBase::FILE_COMPLETED)) << c.name;
        if (c.before)
            c.before(*target);
        // Counting from the earlier total makes the check one new errored event, whatever this uid
        // saw before.
        const std::size_t before = m_events.fileEventsInState(c.refused, CTransferManagerBase::FILE_ERRORED);
        target->addFiles(c.files(held));
        ASSERT_EQ(before + 1, m_events.fileEventsInState(c.refused, CTransferManagerBase::FILE_ERRORED)) << c.name;
        const auto events = m_events.fileEvents(c.refused);
        // Searching from the back finds the newest errored event, which is the one this case
        // caused.
        const auto errored = std::find_if(events.rbegin(), events.rend(), [](const auto& event) {
            return event.state == CTransferManagerBase::FILE_ERRORED;
        });
        EXPECT_EQ(c.errorCode, errored->errorCode) << c.name;
        EXPECT_EQ(id, errored->id) << c.name;
        // One entry per uid: the group counts one file of each it took.
        CUploadManager::GroupState state;
        target->getGroupState(state);
        if (!state.cancelled) {
            // The held file is 1 KiB and the duplicate case adds its taken D1: 1 + 1 = 2 KiB; the
            // other cases only count the held file.
            EXPECT_EQ(c.refused == "D1" ? 2 * KiB : KiB, state.bytesTotal) << c.name;
        }
        // Ended with every file it took done, so that no file's preparation outlives it.
        if (!state.cancelled)
            target->markQueue();
        // Each case's group must be gone before the next case starts, so the single slot serves
        // one group at a time.
        ASSERT_TRUE(waitUntil([&] { return !group(id); }, 20000)) << c.name;
    }
}

TEST_F(UploadGroupTest, EveryFileErroredErrorsTheGroupAndItsAutomaticResumeCompletesIt)
{
    Watchdog watchdog("an errored group", std::chrono::seconds(60));
    // Upload-details requests fail with status 500, so the files error and the marked group then
    // errors too.
    m_service.faults().add(FaultRule{"POST", kUploadDetails, 1, 1000, Fault::statusCode(500)});
    const std::int32_t id = createGroup();
    ASSERT_GE(id, 0);
    group(id)->addFiles({localFile("F1", 16 * KiB), localFile("F2", 8 * KiB)});
    group(id)->markQueue();
    ASSERT_TRUE(m_events.waitForGroupState(CTransferManagerBase::GROUP_ERRORED));

    const auto errored = m_events.fileEvents("F1").back();
    EXPECT_EQ(CTransferManagerBase::FILE_ERRORED, errored.state);
    const CUploadManager::GroupState state = stateOf(id);
    EXPECT_EQ(CTransferManagerBase::GROUP_ERRORED, state.state);
    EXPECT_EQ(errored.errorCode, state.errorCode);
    EXPECT_EQ(1u, state.retryCounter);
    // The fixture's one-hour interval keeps the errored group registered at this point, so the
    // check does not race its resume.
    EXPECT_TRUE(CFailedGroupsRestarter::getInstance()->isRegistered(group(id).get()));
    EXPECT_EQ(0u, m_events.groupEventsInState(CTransferManagerBase::GROUP_COMPLETED));

    // The service recovers; the automatic resume runs the errored files again to the end.
    m_service.faults().clear();
    CFailedGroupsRestarter::getInstance()->setInterval(std::chrono::milliseconds(100));
    // Registered again with the short interval, the group is resumed soon after the faults are
    // cleared.
    CFailedGroupsRestarter::getInstance()->registerGroup(group(id));
    ASSERT_TRUE(m_events.waitForGroupState(CTransferManagerBase::GROUP_COMPLETED));
    for (const char* fileId : {"F1", "F2"})
        EXPECT_EQ(m_contents[fileId], stored(fileId)) << fileId;
    EXPECT_EQ(0, allRows());
    EXPECT_TRUE(waitUntil([&] { return !group(id); }, 20000));
}

TEST_F(UploadGroupTest, ADequeuedFileLeavesWhetherRunningOrQueued)
{
    Watchdog watchdog("dequeued files", std::chrono::seconds(60));
    // The first PUT never ends: its file runs while the other waits for the one transfer slot.
    m_service.faults().add(FaultRule{"PUT", "/storage/*", 1, 1, Fault::stallRequest(1024)});
    const std::int32_t id = createGroup();
    ASSERT_GE(id, 0);
    const std::shared_ptr<CUploadGroup> target = group(id);
    target->addFiles({localFile("R1", 64 * KiB, 3)});
    // Exactly one PUT means R1 holds the slot, so Q1, added next, stays queued.
    ASSERT_TRUE(waitUntil([&] { return requestsOf("PUT") == 1; }, 20000));
    const std::shared_ptr<fv_transfers::IUploadFile> running = fileOf(*target, "R1");
    ASSERT_TRUE(running);
    target->addFiles({localFile("Q1", 32 * KiB, 4)});
    ASSERT_EQ(2, rows("FilesDictionary"));

    // Not started: gone at once.
    target->removeFiles({UploadFileDesc{"Q1", L""}});
    EXPECT_FALSE(fileOf(*target, "Q1"));
    EXPECT_EQ(0, rowsOfFile("Q1"));

    // A running file leaves asynchronously: the wait ends only when the group no longer lists it
    // and the engine holds no channel of it.
    target->removeFiles({UploadFileDesc{"R1", L""}});
    EXPECT_TRUE(
        waitUntil([&] { return !fileOf(*target, "R1") && !m_engine->hasChannelsOfFile(running.get()); }, 20000));
    EXPECT_EQ(0, rowsOfFile("R1"));
    // The group itself survives losing both files and keeps transferring with nothing counted.
    EXPECT_EQ(1, rows("GroupsDictionary"));
    const CUploadManager::GroupState state = stateOf(id);
    EXPECT_EQ(0u, state.bytesTotal);
    EXPECT_EQ(CTransferManagerBase::GROUP_TRANSFERRING, state.state);
    EXPECT_EQ(1u, requestsOf("PUT")); // the queued file never started
}

namespace {

// What a group answers of itself: the figures its subscriber and the manager's queries see.
struct Figures {
    std::int32_t state;
    std::int32_t filesCompleted;
    std::uint64_t bytesTransferred;
    std::uint64_t bytesTotal;
    float percentTransferred;
    bool empty;
};

// SCOPED_TRACE labels each mismatch with the moment named by `when`; percentTransferred is
// compared exactly, so the group must report exactly 100.0f.
void expectFigures(const Figures& expected, const CUploadManager::GroupState& state, const char* when)
{
    SCOPED_TRACE(when);
    EXPECT_EQ(expected.state, state.state);
    EXPECT_EQ(expected.filesCompleted, state.filesCompleted);
    EXPECT_EQ(expected.bytesTransferred, state.bytesTransferred);
    EXPECT_EQ(expected.bytesTotal, state.bytesTotal);
    EXPECT_EQ(expected.percentTransferred, state.percentTransferred);
    EXPECT_EQ(expected.empty, state.empty);
}

} // namespace

TEST_F(UploadGroupTest, ACompletedFileIsLetGoOfWhileItsGroupRunsAndItsEntryAnswersAsBefore)
{
    Watchdog watchdog("released files", std::chrono::seconds(60));
    // The files are queued before the engine runs, so that each file object can be watched.
    tearDownParts();
    build(false);
    const std::int32_t id = createGroup();
    ASSERT_GE(id, 0);
    const std::shared_ptr<CUploadGroup> target = group(id);
    const UploadFileDesc first = localFile("D1", 16 * KiB, 3);
    target->addFiles({first, localFile("D2", 8 * KiB, 4)});
    // Weak references keep the test from holding the files alive, so their expiry shows that the
    // group let go of them.
    const std::weak_ptr<fv_transfers::IUploadFile> d1 = fileOf(*target, "D1");
    const std::weak_ptr<fv_transfers::IUploadFile> d2 = fileOf(*target, "D2");
    ASSERT_FALSE(d1.expired());
    ASSERT_FALSE(d2.expired());
    m_engine->init();

    ASSERT_TRUE(m_events.waitForFileState("D2", CTransferManagerBase::FILE_COMPLETED));
    EXPECT_TRUE(waitUntil([&] { return d1.expired() && d2.expired(); }, 20000));
    EXPECT_FALSE(fileOf(*target, "D1"));
    // Unmarked, the group runs on at 100 %; its completed files' rows stay until it completes.
    expectFigures({CTransferManagerBase::GROUP_TRANSFERRING, 2, 24 * KiB, 24 * KiB, 100.0f, true}, stateOf(id),
                  "both files released");
    EXPECT_EQ(2, rows("FilesDictionary", "Completed = 1"));
    EXPECT_EQ(2, rows("ChannelsDictionary"));

    // A released file's uid is still the group's: queued again, it is refused.
    target->addFiles({first});
    EXPECT_EQ(1u, m_events.fileEventsInState("D1", CTransferManagerBase::FILE_ERRORED));
    // Dequeued, a released file leaves with its rows.
    m_engine->scheduleFileDequeue(id, UploadFileDesc{"D2", L""});
    ASSERT_TRUE(waitUntil([&] { return rowsOfFile("D2") == 0; }, 20000));
    expectFigures({CTransferManagerBase::GROUP_TRANSFERRING, 1, 16 * KiB, 16 * KiB, 100.0f, true}, stateOf(id),
                  "one released file dequeued");
    EXPECT_EQ(2, rowsOfFile("D1"));

    target->markQueue();
    ASSERT_TRUE(m_events.waitForGroupState(CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_EQ(m_contents["D1"], stored("D1"));
    EXPECT_EQ(0, allRows());
    EXPECT_TRUE(waitUntil([&] { return !group(id); }, 20000));
    m_engine->uninit();
    EXPECT_EQ(1u, m_events.groupEventsInState(CTransferManagerBase::GROUP_COMPLETED));
    // One PUT per file; the refused D1 sent nothing.
    EXPECT_EQ(2u, requestsOf("PUT"));
}

TEST_F(UploadGroupTest, AGroupWithReleasedFilesPausesResumesAndIsCancelledWithoutARow)
{
    Watchdog watchdog("released files paused and cancelled", std::chrono::seconds(60));
    // The second PUT never ends: its file runs while the first has been let go of.
    m_service.faults().add(FaultRule{"PUT", "/storage/*", 2, 1, Fault::stallRequest(1024)});
    const std::int32_t id = createGroup();
    ASSERT_GE(id, 0);
    const std::shared_ptr<CUploadGroup> target = group(id);
    target->addFiles({localFile("D1", 8 * KiB, 3)});
    ASSERT_TRUE(m_events.waitForFileState("D1", CTransferManagerBase::FILE_COMPLETED));
    ASSERT_TRUE(waitUntil([&] { return !fileOf(*target, "D1"); }, 20000));
    target->addFiles({localFile("H1", 64 * KiB, 4)});
    ASSERT_TRUE(waitUntil([&] { return requestsOf("PUT") == 2; }, 20000));
    const std::shared_ptr<fv_transfers::IUploadFile> held = fileOf(*target, "H1");
    ASSERT_TRUE(held);

    target->pause();
    const CUploadManager::GroupState paused = stateOf(id);
    EXPECT_EQ(CTransferManagerBase::GROUP_PAUSED, paused.state);
    EXPECT_EQ(1, paused.filesCompleted);
    // 8 KiB of the released D1 plus 64 KiB of the held H1 gives 72 KiB; `empty` is false because
    // H1 is held.
    EXPECT_EQ(72 * KiB, paused.bytesTotal);
    EXPECT_FALSE(paused.empty);

    target->requestResume(false);
    ASSERT_TRUE(waitUntil([&] { return stateOf(id).state == CTransferManagerBase::GROUP_TRANSFERRING; }, 20000));
    EXPECT_EQ(1, stateOf(id).filesCompleted);
    // Pausing and resuming keeps the released D1's entry and both of its rows.
    EXPECT_EQ(2, rowsOfFile("D1"));

    // Cancelling removes every row, even the completed D1's, and sends no group-completed event.
    target->cancel();
    EXPECT_TRUE(waitUntil([&] { return !group(id) && !m_engine->hasChannelsOfFile(held.get()); }, 20000));
    EXPECT_EQ(0, allRows());
    m_engine->uninit();
    EXPECT_EQ(0u, m_events.groupEventsInState(CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_EQ(1u, m_events.fileEventsInState("D1", CTransferManagerBase::FILE_COMPLETED));
}

// A queued file asks nothing of the executor until the engine looks at it, and a look sets at
// most kPreparationsAhead of a group's files preparing: a long queue holds no task for each of
// its files. The files behind are prepared as those ahead leave, so every one goes up.
TEST_F(UploadGroupTest, QueuedFilesArePreparedOnlyAFewAheadOfTheEngine)
{
    Watchdog watchdog("preparations ahead of the engine", std::chrono::seconds(120));
    tearDownParts();
    build(false);
    const std::int32_t id = createGroup();
    ASSERT_GE(id, 0);
    const std::shared_ptr<CUploadGroup> target = group(id);
    // Sixteen files more than the preparation window, so some files must wait behind it.
    constexpr std::size_t kFiles = CUploadGroup::kPreparationsAhead + 16;
    std::vector<UploadFileDesc> files;
    for (std::size_t i = 0; i < kFiles; ++i)
        files.push_back(localFile("Q" + std::to_string(i), KiB, static_cast<unsigned>(i % 7)));
    const std::uint64_t before = m_executor->queuedCount();
    target->addFiles(files);
    // Queuing alone schedules no executor task for any of the files.
    EXPECT_EQ(before, m_executor->queuedCount());

    // The engine's look, taken here while its thread does not run: none is ready at once.
    EXPECT_FALSE(target->startFiles());
    EXPECT_EQ(before + CUploadGroup::kPreparationsAhead, m_executor->queuedCount());

    m_engine->init();
    // The mark lets the group complete once every file, including those prepared later, has gone
    // up.
    target->markQueue();
    ASSERT_TRUE(m_events.waitForGroupState(CTransferManagerBase::GROUP_COMPLETED));
    for (const UploadFileDesc& file : files)
        EXPECT_EQ(m_contents[file.fileUid], stored(file.fileUid)) << file.fileUid;
    // One PUT per file shows that the files behind the window were prepared as those ahead left.
    EXPECT_EQ(kFiles, requestsOf("PUT"));
}
