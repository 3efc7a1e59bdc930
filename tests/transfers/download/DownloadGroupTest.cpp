/*
 * Tests of download groups driven through the fixture's threaded test engine and the test REST
 * service. Each test seeds objects, creates a group on a temp folder, queues files and waits on
 * the recorded subscriber events, then checks the files written, the leftover ".dl" temps, the
 * database rows and the requests logged by the service. Faults injected into the service (delays,
 * status codes, trickled bodies, held answers) put a file in a known phase when the test acts on
 * it. Some tests call startFiles or resume on the group from the test thread, and two hand a group
 * to the engine only later with adopt.
 */
#include "support/fixtures/Watchdog.h"
#include "support/service/AnswerGate.h"
#include "support/service/FaultPlan.h"
#include "transfers/download/DownloadGroupFixture.h"
#include "support/fixtures/TestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <string>
#include <vector>

using namespace fv_test;
using fv_transfers::CFailedGroupsRestarter;

namespace {

using fv_test::KiB;

using DownloadGroupTest = DownloadGroupFixture;

} // namespace

TEST_F(DownloadGroupTest, OnlyAnExistingLocalFolderIsADestination)
{
    // Each case names a destination and whether addGroup must accept it; only a file URL of an
    // existing folder is expected to pass.
    struct Case {
        std::string name;
        std::string destination;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"file URL of an existing folder", folderUrl(m_folder), true},
        {"bookmark URI", "bookmark:AAAAbookmarkdata", false},
        {"https URL", "https://example.invalid/folder", false},
        {"missing folder", folderUrl(m_folder + "/missing"), false},
    };
    for (const Case& c : cases) {
        // Counting rows before and after shows that a refused destination leaves no group row
        // behind.
        const std::int64_t before = rows("DownloadGroupsDictionary");
        const std::int32_t id = createGroup(c.destination);
        EXPECT_EQ(c.accepted, id >= 0) << c.name;
        EXPECT_EQ(before + (c.accepted ? 1 : 0), rows("DownloadGroupsDictionary")) << c.name;
        if (c.accepted) {
            EXPECT_EQ(fv_transfers::utf8ToWide(m_folder), group(id)->getDownloadPath()) << c.name;
        }
    }
}

TEST_F(DownloadGroupTest, CompletesOnceWithEveryFileInPlaceAndEveryRowGone)
{
    Watchdog watchdog("group completion", std::chrono::seconds(60));
    // A zero-byte file and a path with missing subfolders cover the edge cases of writing the
    // final file.
    const std::string empty = seed("F0", 0);
    const std::string small = seed("F1", 64 * KiB, 4);
    const std::string nested = seed("F2", 200 * KiB, 5);
    const std::int32_t id = createGroup(folderUrl(m_folder));
    ASSERT_GE(id, 0);
    m_engine->initFiles(group(id), {details("F0", "empty.bin", 0), details("F1", "x.bin", 64 * KiB),
                                    details("F2", "sub/dir/y.bin", 200 * KiB)});

    ASSERT_TRUE(m_events.waitForGroupState(CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_EQ(empty, readFile(m_folder + "/empty.bin"));
    EXPECT_EQ(small, readFile(m_folder + "/x.bin"));
    EXPECT_EQ(nested, readFile(m_folder + "/sub/dir/y.bin"));
    EXPECT_FALSE(anyTempIn(m_folder));
    // Completion removes every group, file and channel row as well as the group info params.
    EXPECT_EQ(0, allRows());
    EXPECT_EQ(0, rows("GroupInfoParams"));
    // A queued file is reported pending, a state the subscriber's enum knows.
    EXPECT_EQ(CTransferManagerBase::FILE_PENDING, m_events.fileEvents("F0").front().state);
    for (const char* fileId : {"F0", "F1", "F2"})
        EXPECT_TRUE(m_events.fileReached(fileId, CTransferManagerBase::FILE_COMPLETED)) << fileId;
    // Anything still in flight has had its chance to report a second completion.
    m_engine->stop();
    EXPECT_EQ(1u, m_events.groupEventsInState(CTransferManagerBase::GROUP_COMPLETED));
}

TEST_F(DownloadGroupTest, ASecondFileForOneFinalPathOrAUidOfAnotherGroupIsRefused)
{
    Watchdog watchdog("refused files", std::chrono::seconds(60));
    const std::string first = seed("F1", 64 * KiB, 4);
    seed("F2", 32 * KiB, 5);
    seed("F3", 16 * KiB, 6);
    // Held back so that the first group still holds F3 when the second asks for it.
    m_service.faults().add(FaultRule{"GET", detailsPath("F3"), 1, 1, Fault::delay(1500)});
    const std::int32_t holder = createGroup(folderUrl(m_folder));
    m_engine->initFiles(group(holder), {details("F3", "held.bin", 16 * KiB)});
    // Its preparation asks for the details only once the group holds the uid.
    ASSERT_TRUE(waitUntil([&] { return m_service.log().forPath(detailsPath("F3")).size() == 1; }));

    const std::int32_t id = createGroup(folderUrl(m_folder));
    // "a/x.bin" and "a//x.bin" name one file once made safe.
    m_engine->initFiles(group(id), {details("F1", "a/x.bin", 64 * KiB), details("F2", "a//x.bin", 32 * KiB),
                                    details("F3", "other.bin", 16 * KiB)});

    // F2 is refused because its path resolves to the same final file as F1's "a/x.bin".
    ASSERT_TRUE(waitUntil([&] { return m_events.fileReached("F2", CTransferManagerBase::FILE_ERRORED); }, 20000));
    EXPECT_EQ(1, m_events.fileEvents("F2").back().errorCode); // a local file error
    ASSERT_TRUE(waitUntil([&] { return m_events.fileReached("F1", CTransferManagerBase::FILE_COMPLETED); }, 20000));
    EXPECT_EQ(first, readFile(m_folder + "/a/x.bin"));
    // Events are keyed by file id, so the second group's refusal of F3 and the holder's completion
    // of F3 both show under "F3".
    EXPECT_TRUE(m_events.fileReached("F3", CTransferManagerBase::FILE_ERRORED));
    // The holder keeps its download.
    ASSERT_TRUE(waitUntil([&] { return m_events.fileReached("F3", CTransferManagerBase::FILE_COMPLETED); }, 20000));
    // The holder's copy of F3 is written in full; the refused one never creates its file.
    EXPECT_EQ(16 * KiB, std::filesystem::file_size(m_folder + "/held.bin"));
    EXPECT_FALSE(std::filesystem::exists(m_folder + "/other.bin"));
}

TEST_F(DownloadGroupTest, AFinalPathIsHeldByTheFirstFileQueuedForItByteForByte)
{
    Watchdog watchdog("final paths", std::chrono::seconds(120));
    struct Case {
        std::string name;
        // refused[i] says whether the file queued for paths[i] must end in an error.
        std::vector<std::string> paths; // queued in one call, in this order
        std::vector<bool> refused;
    };
    // Final paths compare byte for byte after being made safe: case differences stay distinct,
    // while doubled slashes, dot segments, backslashes as separators and replaced characters can
    // map two names onto one file, and the first one queued keeps it.
    const std::vector<Case> cases = {
        {"names differing in case", {"a.txt", "A.txt"}, {false, false}},
        {"non-ASCII names differing in case", {"\xc3\x84.txt", "\xc3\xa4.txt"}, {false, false}},
        {"one name twice", {"a.txt", "a.txt"}, {false, true}},
        {"one file through a doubled slash", {"d/a.txt", "d//a.txt"}, {false, true}},
        {"a name made safe into another", {"x?y.txt", "x y.txt"}, {false, true}},
        {"one file through a dot segment and a backslash",
         {"a.txt", "d/../a.txt", "e\\.\\a.txt", "e/a.txt"},
         {false, true, false, true}},
        {"the same name in two folders", {"d/a.txt", "e/a.txt"}, {false, false}},
        {"two names, each twice", {"x.bin", "y.bin", "x.bin", "y.bin"}, {false, false, true, true}},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        // Each case gets its own folder, so names from one case never collide with another's.
        const std::string folder = m_folder + "/case" + std::to_string(n);
        std::filesystem::create_directories(folder);
        std::vector<FileDownloadDetails> files;
        for (std::size_t i = 0; i < c.paths.size(); ++i) {
            // Ids are unique across cases, e.g. the second file of case 3 is "C3F1".
            const std::string id = "C" + std::to_string(n) + "F" + std::to_string(i);
            seed(id, KiB);
            files.push_back(details(id, c.paths[i], KiB));
        }
        const std::int32_t id = createGroup(folderUrl(folder));
        ASSERT_GE(id, 0) << c.name;
        m_engine->initFiles(group(id), files);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& fileId = files[i].id;
            // Every file is waited on to a terminal state, completed or errored, before its
            // refusal is checked.
            ASSERT_TRUE(waitUntil(
                [&] {
                    return m_events.fileReached(fileId, CTransferManagerBase::FILE_COMPLETED) ||
                           m_events.fileReached(fileId, CTransferManagerBase::FILE_ERRORED);
                },
                20000))
                << c.name << ": " << c.paths[i];
            EXPECT_EQ(c.refused[i], m_events.fileReached(fileId, CTransferManagerBase::FILE_ERRORED))
                << c.name << ": " << c.paths[i];
        }
    }
}

TEST_F(DownloadGroupTest, ADequeuedFileLetsAnotherTakeItsFinalPath)
{
    Watchdog watchdog("final path freed", std::chrono::seconds(60));
    seed("F1", 16 * KiB);
    const std::string second = seed("F2", 16 * KiB, 5);
    m_service.faults().add(FaultRule{"GET", detailsPath("F1"), 1, 1, Fault::delay(1500)});
    const std::int32_t id = createGroup(folderUrl(m_folder));
    m_engine->initFiles(group(id), {details("F1", "p.bin", 16 * KiB)});
    ASSERT_TRUE(waitUntil([&] { return m_service.log().forPath(detailsPath("F1")).size() == 1; }));
    // F1 is removed while its preparation is still waiting for the delayed details answer, so its
    // claim on "p.bin" must be dropped then.
    group(id)->removeFiles({"F1"});

    m_engine->initFiles(group(id), {details("F2", "p.bin", 16 * KiB)});

    ASSERT_TRUE(waitUntil([&] { return m_events.fileReached("F2", CTransferManagerBase::FILE_COMPLETED); }, 20000));
    // F2 takes the freed path without a refusal being reported.
    EXPECT_FALSE(m_events.fileReached("F2", CTransferManagerBase::FILE_ERRORED));
    EXPECT_EQ(second, readFile(m_folder + "/p.bin"));
}

// The test thread plays the engine for a group the test engine was never given.
TEST_F(DownloadGroupTest, QueuedFilesArePreparedAheadInQueueOrderWithinAWindow)
{
    Watchdog watchdog("prepared ahead", std::chrono::seconds(60));
    std::vector<FileDownloadDetails> files;
    for (int i = 0; i < 10; ++i) {
        const std::string id = "F0" + std::to_string(i);
        seed(id, KiB);
        files.push_back(details(id, id + ".bin", KiB));
    }
    const std::int32_t id = createGroup(folderUrl(m_folder));
    const auto queued = group(id);
    queued->addFiles(files);
    // With the fixture's capacity of 2 the window is 4 files, so 4 of the 10 are prepared at
    // first.
    const std::size_t window = 2 * m_executor->capacity();
    const auto requested = [&](std::size_t from, std::size_t to) {
        std::vector<std::size_t> counts;
        for (std::size_t i = from; i < to; ++i)
            counts.push_back(m_service.log().forPath(detailsPath(files[i].id)).size());
        return counts;
    };
    const auto tempFiles = [&] {
        const auto entries = folderEntries(m_folder);
        // Each preparation under way leaves one ".dl" temp, so the temp count tracks how many
        // files are prepared.
        return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const std::string& name) {
            return name.size() > 3 && name.compare(name.size() - 3, 3, ".dl") == 0;
        }));
    };

    // Asked for a file, the group starts the first ones' preparations and has none ready yet.
    EXPECT_FALSE(queued->startFiles());
    // Only the first 4 files have a temp and a details request; files 5 to 10 have none.
    ASSERT_TRUE(waitUntil([&] { return tempFiles() == window; }));
    EXPECT_EQ(std::vector<std::size_t>(window, 1), requested(0, window));
    EXPECT_EQ(std::vector<std::size_t>(files.size() - window, 0), requested(window, files.size()));

    // The first in the queue goes first; the window moves on by one.
    const auto first = queued->startFiles();
    ASSERT_TRUE(first);
    FileDownloadDetails handed;
    first->getDetails(handed);
    // The file handed out is the first one queued, not whichever preparation finished first.
    EXPECT_EQ(files[0].id, handed.id);
    // Handing out one file lets one more preparation start: 5 temps and requests for files 1 to 5.
    ASSERT_TRUE(waitUntil([&] { return tempFiles() == window + 1; }));
    EXPECT_EQ(std::vector<std::size_t>(window + 1, 1), requested(0, window + 1));
    EXPECT_EQ(std::vector<std::size_t>(files.size() - window - 1, 0), requested(window + 1, files.size()));
}

TEST_F(DownloadGroupTest, APausedOrDequeuedFileWaitingForItsPreparationIsNeverAsked)
{
    Watchdog watchdog("dropped preparations", std::chrono::seconds(60));
    std::vector<FileDownloadDetails> files;
    std::vector<std::string> contents;
    for (int i = 0; i < 4; ++i) {
        const std::string id = "F" + std::to_string(i);
        contents.push_back(seed(id, KiB, 3 + i));
        files.push_back(details(id, id + ".bin", KiB));
    }
    // Both workers wait for the first two answers; the other two files wait for a worker.
    AnswerGate gate;
    // Both answers are held, so the two workers stay busy and F2 and F3 wait unprepared.
    m_service.faults().add(FaultRule{"GET", detailsPath("F0"), 1, 1, gate.fault()});
    m_service.faults().add(FaultRule{"GET", detailsPath("F1"), 1, 1, gate.fault()});
    ASSERT_EQ(2u, m_executor->capacity());
    const std::int32_t id = createGroup(folderUrl(m_folder));
    const auto queued = group(id);
    queued->addFiles(files);
    EXPECT_FALSE(queued->startFiles());
    // The test continues only once both held requests have arrived.
    ASSERT_TRUE(gate.waitHeld(2));

    // F3 is dequeued and the group paused while their preparations are still waiting for a worker.
    queued->removeFiles({"F3"});
    queued->pause();
    gate.open();
    // Opening the gate lets F0 and F1 finish their preparations, giving exactly two temps; F2's
    // turn comes while paused and its details are never asked.
    ASSERT_TRUE(waitUntil([&] {
        const auto entries = folderEntries(m_folder);
        return std::count_if(entries.begin(), entries.end(), [](const std::string& name) {
                   return name.size() > 3 && name.compare(name.size() - 3, 3, ".dl") == 0;
               }) == 2;
    }));
    EXPECT_EQ(0u, m_service.log().forPath(detailsPath("F2")).size());

    // Resumed, the group is the engine's: every file still queued is fetched once.
    m_engine->adopt(queued);
    queued->requestResume(false);
    ASSERT_TRUE(m_events.waitForGroupState(CTransferManagerBase::GROUP_COMPLETED));
    // F0 to F2 each finish with exactly one details request; the dequeued F3 is never asked and
    // never written.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(contents[i], readFile(m_folder + "/" + files[i].id + ".bin")) << files[i].id;
        EXPECT_EQ(1u, m_service.log().forPath(detailsPath(files[i].id)).size()) << files[i].id;
    }
    EXPECT_EQ(0u, m_service.log().forPath(detailsPath("F3")).size());
    EXPECT_FALSE(std::filesystem::exists(m_folder + "/F3.bin"));
}

TEST_F(DownloadGroupTest, CancelMidTransferRemovesTempsAndRowsAndNeverCompletes)
{
    Watchdog watchdog("cancel", std::chrono::seconds(60));
    seed("F1", 256 * KiB);
    seed("F2", 8 * KiB);
    // A trickled storage body keeps F1 transferring long enough for the cancel to land
    // mid-download.
    m_service.faults().add(FaultRule{"GET", "/storage/*", 1, 100, Fault::trickle(4 * KiB, 20)});
    const std::int32_t id = createGroup(folderUrl(m_folder));
    m_engine->initFiles(group(id), {details("F1", "big.bin", 256 * KiB), details("F2", "small.bin", 8 * KiB)});
    // Waiting for a nonzero byte count shows F1's transfer is under way before cancelling.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto events = m_events.fileEvents("F1");
            return std::any_of(events.begin(), events.end(), [](const auto& e) { return e.bytesTransferred > 0; });
        },
        20000));

    group(id)->cancel();

    // Cancelling removes every row and every temp file without the test stopping anything itself.
    ASSERT_TRUE(waitUntil([&] { return allRows() == 0 && !anyTempIn(m_folder); }));
    EXPECT_TRUE(group(id)->isCancelled());
    const auto groupEvents = m_events.groups.values();
    EXPECT_TRUE(std::any_of(groupEvents.begin(), groupEvents.end(), [](const auto& e) { return e.cancelled; }));
    // After the engine stops no channel can still write, so the checks below see the final state.
    m_engine->stop();
    EXPECT_FALSE(anyTempIn(m_folder));
    EXPECT_FALSE(std::filesystem::exists(m_folder + "/big.bin"));
    EXPECT_EQ(0u, m_events.groupEventsInState(CTransferManagerBase::GROUP_COMPLETED));
    for (const auto& event : groupEvents)
        EXPECT_NE(CTransferManagerBase::GROUP_COMPLETED, event.state);
}

TEST_F(DownloadGroupTest, DequeuingAPendingFileErasesItsEntryAndRows)
{
    Watchdog watchdog("dequeue", std::chrono::seconds(60));
    const std::string kept = seed("F1", 32 * KiB);
    seed("F2", 32 * KiB);
    // F2's preparation is still waiting for its details when it is dequeued.
    m_service.faults().add(FaultRule{"GET", detailsPath("F2"), 1, 1, Fault::delay(1500)});
    const std::int32_t id = createGroup(folderUrl(m_folder));
    m_engine->initFiles(group(id), {details("F1", "kept.bin", 32 * KiB), details("F2", "gone.bin", 32 * KiB)});
    ASSERT_TRUE(waitUntil([&] { return m_service.log().forPath(detailsPath("F2")).size() == 1; }));

    group(id)->removeFiles({"F2"});

    ASSERT_TRUE(m_events.waitForGroupState(CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_EQ(kept, readFile(m_folder + "/kept.bin"));
    // The preparation that was under way gives up without storing anything.
    ASSERT_TRUE(waitUntil([&] { return m_service.log().forPath(detailsPath("F2")).size() == 1; }));
    CDownloadManager::GroupState state;
    group(id)->getGroupState(state);
    // The group's total counts only F1's 32 KiB, so dequeuing F2 removed its size as well.
    EXPECT_EQ(32 * KiB, state.bytesTotal);
    // Tearing down the parts first ends the groups, so the row count below sees what stays in the
    // database.
    tearDownParts();
    EXPECT_EQ(0, allRows());
    EXPECT_EQ(std::vector<std::string>{"kept.bin"}, folderEntries(m_folder));
    EXPECT_FALSE(m_events.fileReached("F2", CTransferManagerBase::FILE_COMPLETED));
}

TEST_F(DownloadGroupTest, AFailedFileErrorsTheGroupWhichTheRestarterResumesToCompletion)
{
    Watchdog watchdog("restarter", std::chrono::seconds(60));
    seed("F1", 16 * KiB);
    const std::string second = seed("F2", 48 * KiB, 7);
    // Only the first details answer for F2 is a 404; a later request succeeds.
    m_service.faults().add(FaultRule{"GET", detailsPath("F2"), 1, 1, Fault::statusCode(404)});
    const std::int32_t id = createGroup(folderUrl(m_folder));
    m_engine->initFiles(group(id), {details("F1", "one.bin", 16 * KiB), details("F2", "two.bin", 48 * KiB)});

    ASSERT_TRUE(waitUntil([&] { return m_events.fileReached("F2", CTransferManagerBase::FILE_ERRORED); }, 20000));
    const auto fileEvents = m_events.fileEvents("F2");
    const auto errored = std::find_if(fileEvents.begin(), fileEvents.end(),
                                      [](const auto& e) { return e.state == CTransferManagerBase::FILE_ERRORED; });
    // fileReached above guarantees an errored event exists, so the found iterator is valid here.
    EXPECT_EQ(5, errored->errorCode);
    ASSERT_TRUE(m_events.waitForGroupState(CTransferManagerBase::GROUP_ERRORED));
    const auto groupEvents = m_events.groups.values();
    const auto groupErrored = std::find_if(groupEvents.begin(), groupEvents.end(), [](const auto& e) {
        return e.state == CTransferManagerBase::GROUP_ERRORED;
    });
    // The group errors on its first retry, with the file's error code carried over.
    EXPECT_EQ(1u, groupErrored->retryCounter);
    EXPECT_EQ(5, groupErrored->errorCode);

    // The fault was one answer only: the restarter's resume completes the group.
    ASSERT_TRUE(m_events.waitForGroupState(CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_EQ(second, readFile(m_folder + "/two.bin"));
    // Two requests for F2: the failed one and the one after the restart.
    EXPECT_EQ(2u, m_service.log().forPath(detailsPath("F2")).size());
    // A completed group is no longer registered with the restarter.
    EXPECT_FALSE(CFailedGroupsRestarter::getInstance()->isRegistered(group(id).get()));
    EXPECT_EQ(0, allRows());
}

TEST_F(DownloadGroupTest, RestoreRebuildsTheGroupItsFilesPauseAndRetryCounter)
{
    Watchdog watchdog("restore", std::chrono::seconds(90));
    const std::string a = seed("F1", 128 * KiB, 4);
    const std::string b = seed("F2", 96 * KiB, 5);
    // A slow trickle keeps both files mid-download, so their channel rows exist when the group is
    // paused.
    m_service.faults().add(FaultRule{"GET", "/storage/*", 1, 1000, Fault::trickle(4 * KiB, 20)});
    auto info = std::make_shared<CDownloadManager::GroupInfoMap>(CDownloadManager::GroupInfoMap{{"k", "v"}});
    const std::int32_t id = createGroup(folderUrl(m_folder), info);
    m_engine->initFiles(group(id), {details("F1", "a.bin", 128 * KiB), details("F2", "b/b.bin", 96 * KiB)});
    // Waits until both files have channel rows stored, so the restore has channels to rebuild.
    ASSERT_TRUE(waitUntil([&] { return rows("DownloadChannelsDictionary") >= 2; }, 20000));
    group(id)->pause();
    group(id)->setRetryCounterLocked(3, true);

    // Tearing down the parts keeps the database, which the base fixture owns, so the group, file
    // and channel rows survive.
    tearDownParts();
    m_service.faults().clear();
    // The stored rows are loaded before the parts are built again, and restoreGroups builds the
    // groups from that loaded data.
    ASSERT_TRUE(fv_transfers::CDbDataLoader::getInstance().loadDownloadData());
    build();
    m_manager->restoreGroups(0, false);
    // The loaded data is released once the groups are rebuilt from it.
    fv_transfers::CDbDataLoader::getInstance().releaseDownloadData();

    const auto restored = group(id);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->isPaused());
    CDownloadManager::GroupState state;
    restored->getGroupState(state);
    EXPECT_EQ(3u, state.retryCounter);
    EXPECT_EQ(a.size() + b.size(), state.bytesTotal);
    ASSERT_TRUE(state.groupInfo);
    EXPECT_EQ("v", state.groupInfo->at("k"));
    // The next new group gets id + 1, so restoring also restores the group id counter.
    EXPECT_EQ(id + 1, createGroup(folderUrl(m_folder)));

    // A restored group never passes through initFiles, so it is handed to the engine with adopt
    // before resuming.
    m_engine->adopt(restored);
    restored->requestResume(false);
    ASSERT_TRUE(m_events.waitForGroupState(CTransferManagerBase::GROUP_COMPLETED, 60000));
    EXPECT_EQ(a, readFile(m_folder + "/a.bin"));
    EXPECT_EQ(b, readFile(m_folder + "/b/b.bin"));
    EXPECT_FALSE(anyTempIn(m_folder));
}
