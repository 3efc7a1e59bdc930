// The exported download manager in a child process (fv-transfer-driver) against the test service
// in this one: the protocol, kills at chosen instants and what a restart on the same folder does.
#include "support/fixtures/DatabaseLock.h"
#include "support/fixtures/DriverProcess.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/ReadOnlyDatabase.h"
#include "support/fixtures/TestBytes.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/AnswerGate.h"
#include "support/service/RestFaults.h"
#include "support/service/RestRoutes.h"
#include "support/service/TestService.h"
#include "transfers/download/RangeHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace fv_test;
using namespace std::chrono_literals;

using fv_test::rangeStart;

namespace {

using fv_test::KiB;
using fv_test::MiB;
constexpr const char* kBucket = "B1";
constexpr const char* kToken = "T1";
constexpr int kGroupTransferring = 1;
constexpr int kGroupErrored = 2;
constexpr int kGroupCompleted = 3;
constexpr int kGroupPaused = 4;
constexpr int kFileErrored = 2;
constexpr int kChannelCompleted = 3;

struct ChannelRow {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    int state = 0;
    std::uint64_t written = 0; // the checkpoint
};

// The driver's database, read while the driver writes.
class DriverDatabase {
public:
    explicit DriverDatabase(std::string path) : m_database(std::move(path)) {}

    std::vector<ChannelRow> channels(const std::string& fileId) const
    {
        std::vector<ChannelRow> rows;
        m_database.query("SELECT Offset, BytesToTransfer, State, BytesWritten FROM DownloadChannelsDictionary WHERE "
                         "FileUid='" +
                             fileId + "' ORDER BY Offset",
                         [&](sqlite3_stmt* row) {
                             rows.push_back(ChannelRow{static_cast<std::uint64_t>(sqlite3_column_int64(row, 0)),
                                                       static_cast<std::uint64_t>(sqlite3_column_int64(row, 1)),
                                                       sqlite3_column_int(row, 2),
                                                       static_cast<std::uint64_t>(sqlite3_column_int64(row, 3))});
                         });
        return rows;
    }

    std::int64_t fileRows() const { return m_database.countRows({"DownloadFilesDictionary"}); }

    // Rows of every download table; -1 when the database cannot be read.
    std::int64_t allRows() const
    {
        return m_database.countRows(
            {"DownloadGroupsDictionary", "DownloadFilesDictionary", "DownloadChannelsDictionary"});
    }

private:
    ReadOnlyDatabase m_database;
};

bool isGroupEvent(const Json::Value& line, int state)
{
    return line["event"].asString() == "group" && line["state"].asInt() == state && !line["cancelled"].asBool();
}

DriverProcess::Predicate cancelledGroup(int group)
{
    return [group](const Json::Value& line) {
        return line["event"] == "group" && line["id"].asInt() == group && line["cancelled"].asBool();
    };
}

// What a driver is started with.
struct Settings {
    std::optional<std::uint64_t> fileSizeLimit;
    std::uint32_t maxTransferRetries = 3;
    // Runs that hold a request until the kill use long ones, so that no retry comes first.
    std::uint32_t timeoutMs = 2000;
};

Settings holding()
{
    Settings settings;
    settings.timeoutMs = 60000;
    return settings;
}

class DownloadCrashTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so m_app exists before m_database takes its path and
    // m_service exists before m_rest wraps it; reordering the member list below would break this
    // constructor.
    DownloadCrashTest() : m_rest(m_service), m_database(m_app.path() + "/fv_transfers_v8.db")
    {
        // The bucket is registered before any driver runs, so every group that createGroup makes
        // names a bucket the service already knows.
        prepareProcessEnvironment();
        m_rest.addBucket(kBucket, kToken);
    }

    // A driver on the test's app folder, ready and configured.
    std::unique_ptr<DriverProcess> startDriver(const Settings& settings = Settings())
    {
        // Waits up to 60 s for the driver's "ready" line, then sends one configure command. A 1
        // MiB multipart minimum and three concurrent transfers apply, which is why tests check for
        // at most 3 storage GETs in flight.
        DriverOptions options;
        options.appFolder = m_app.path();
        options.restUrl = m_service.baseUrl();
        options.logDir = m_app.path();
        options.fileSizeLimit = settings.fileSizeLimit;
        auto driver = std::make_unique<DriverProcess>(options);
        // EXPECT rather than ASSERT, so a driver that never reports ready is still configured and
        // returned, and the test fails at its next wait.
        EXPECT_FALSE(driver->waitFor([](const Json::Value& line) { return line["event"] == "ready"; }, 60s).isNull());
        Json::Value configure = DriverProcess::command("configure");
        configure["maxConcurrentTransfers"] = 3;
        configure["minMultipartSize"] = Json::UInt64(MiB);
        configure["maxTransferRetries"] = settings.maxTransferRetries;
        // The same timeout is set for connecting, sending and receiving, so holding() lengthens
        // all three together.
        for (const char* timeout : {"connectionTimeoutMs", "sendTimeoutMs", "receiveTimeoutMs"})
            configure[timeout] = settings.timeoutMs;
        EXPECT_EQ(0, driver->call(configure)["result"].asInt());
        return driver;
    }

    // Returns the "result" of the call as the group id; the tests treat a negative value as
    // failure.
    static int createGroup(DriverProcess& driver, const std::string& folder)
    {
        Json::Value command = DriverProcess::command("createGroup");
        command["bucketId"] = kBucket;
        command["bucketType"] = "DOWNLOAD";
        command["token"] = kToken;
        command["tokenExpires"] = Json::UInt64(0);
        command["downloadPath"] = "file://" + folder;
        command["groupInfo"]["origin"] = "crash test";
        return driver.call(command)["result"].asInt();
    }

    // A queue entry: "path" is the name the file gets in the download folder, "size" its length in
    // bytes.
    static Json::Value fileEntry(const std::string& id, const std::string& name, std::uint64_t size)
    {
        Json::Value file;
        file["id"] = id;
        file["path"] = name;
        file["size"] = Json::UInt64(size);
        file["modified"] = Json::UInt64(1600000000000ull);
        return file;
    }

    // "files" is added only when given, so state, pause, resume and cancel commands carry just the
    // group id.
    static Json::Value groupCommand(const std::string& name, int group, const std::vector<Json::Value>& files = {})
    {
        Json::Value command = DriverProcess::command(name);
        command["group"] = group;
        if (!files.empty()) {
            command["files"] = Json::Value(Json::arrayValue);
            for (const Json::Value& file : files)
                command["files"].append(file);
        }
        return command;
    }

    // A file stored whole, with its plain MD5 as the digest.
    std::string seed(const std::string& id, std::uint64_t size, unsigned pattern = 3)
    {
        const std::string content = patternedBytes(size, pattern);
        m_service.model().objects().put(RestRoutes::fileKey(kBucket, id), content);
        m_rest.addFile(kBucket, id, size);
        return content;
    }

    // Creates a group of the files, queues them and starts the manager; the group's id.
    int startGroup(DriverProcess& driver, const std::vector<Json::Value>& files)
    {
        const int group = createGroup(driver, m_dest.path());
        EXPECT_GE(group, 0);
        EXPECT_FALSE(driver.call(groupCommand("queue", group, files)).isNull());
        EXPECT_FALSE(driver.call(DriverProcess::command("startup")).isNull());
        return group;
    }

    // The URL path on which the service serves the file's bytes; fault rules and request-log
    // lookups both key on it.
    std::string storagePathOf(const std::string& id) const
    {
        return m_service.storagePath(RestRoutes::fileKey(kBucket, id));
    }
    // Only GETs, kept in the order the service logged them.
    std::vector<LoggedRequest> storageGets(const std::string& id)
    {
        std::vector<LoggedRequest> gets;
        for (const LoggedRequest& request : m_service.log().forPath(storagePathOf(id)))
            if (request.method == "GET")
                gets.push_back(request);
        return gets;
    }

    // Where each of the GETs that fall within the row's range starts, in order.
    static std::vector<std::uint64_t> startsWithin(const std::vector<LoggedRequest>& gets, const ChannelRow& row)
    {
        std::vector<std::uint64_t> starts;
        for (const LoggedRequest& get : gets) {
            const std::uint64_t start = rangeStart(get.headers.get("Range"));
            if (start >= row.offset && start < row.offset + row.bytes)
                starts.push_back(start);
        }
        return starts;
    }
    // The temporary file of the final name `name`; empty when there is none.
    std::string tempOf(const std::string& name) const
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_dest.path())) {
            const std::string entryName = entry.path().filename().string();
            if (entryName.rfind(name + ".", 0) == 0 && entry.path().extension() == ".dl")
                return entry.path().string();
        }
        return "";
    }
    // Walks the whole destination tree. An iteration error ends the walk and yields false, so an
    // unreadable folder counts as holding no temporary file.
    bool anyTemp() const
    {
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(m_dest.path(), error);
        for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->path().extension() == ".dl")
                return true;
        return false;
    }

    // Ends the driver through its input and expects a clean exit.
    static void finish(DriverProcess& driver)
    {
        // Closing the driver's input is what asks it to exit; a clean run must then exit with code
        // 0 within 60 s.
        driver.closeInput();
        EXPECT_EQ(std::optional<int>(0), driver.waitExit(60s));
    }
    static void killAndReap(DriverProcess& driver)
    {
        // SIGKILL gives the driver no chance to clean up, so the database and temporary files keep
        // exactly what it had stored. waitExit reports the signal as a negative code.
        driver.kill9();
        EXPECT_EQ(std::optional<int>(-SIGKILL), driver.waitExit(30s));
    }

    TempDir m_app;
    TempDir m_dest;
    TestService m_service;
    RestRoutes m_rest;
    DriverDatabase m_database;
};

TEST_F(DownloadCrashTest, DriverCreatesQueuesDequeuesPausesResumesCancelsAndReports)
{
    // Drives the whole command protocol in one driver. It checks state for a known and an unknown
    // group, queue and startup, then dequeue and pause during a transfer, and resume to
    // completion. It ends with a cancelled second group, the global state, an unknown command and
    // that every output line was parsed.
    Watchdog watchdog("driver protocol", 110s);
    const std::string kept = seed("A", 2 * MiB, 4);
    seed("B", MiB, 5);
    seed("C", 256 * KiB, 6);
    // Slow enough that the commands meet a running transfer.
    m_service.faults().add(FaultRule{"GET", "/storage/*", 1, 0, Fault::trickle(16 * KiB, 20)});
    auto driver = startDriver();

    const int group = createGroup(*driver, m_dest.path());
    ASSERT_GE(group, 0);
    Json::Value state = driver->call(groupCommand("state", group));
    EXPECT_EQ(0, state["result"].asInt());
    EXPECT_EQ(kBucket, state["group"]["bucketId"].asString());
    EXPECT_EQ("DOWNLOAD", state["group"]["bucketType"].asString());
    EXPECT_EQ("crash test", state["groupInfo"]["origin"].asString());
    // A group id that does not exist answers with result 1.
    EXPECT_EQ(1, driver->call(groupCommand("state", group + 1000))["result"].asInt());

    driver->call(groupCommand("queue", group, {fileEntry("A", "a.bin", 2 * MiB), fileEntry("B", "b.bin", MiB)}));
    driver->call(DriverProcess::command("startup"));
    ASSERT_FALSE(
        driver->waitFor([&](const Json::Value& l) { return isGroupEvent(l, kGroupTransferring); }, 30s).isNull());
    // The dequeue entry needs only the id. B was removed before it finished, so b.bin must never
    // appear.
    driver->call(groupCommand("dequeue", group, {fileEntry("B", "", 0)}));
    driver->call(groupCommand("pause", group));
    ASSERT_FALSE(driver->waitFor([&](const Json::Value& l) { return isGroupEvent(l, kGroupPaused); }, 30s).isNull());
    EXPECT_TRUE(driver->call(groupCommand("state", group))["group"]["paused"].asBool());

    // Faults are cleared before the resume, so A's remaining bytes arrive at full speed within the
    // 60 s wait.
    m_service.faults().clear();
    driver->call(groupCommand("resume", group));
    ASSERT_FALSE(driver->waitFor([&](const Json::Value& l) { return isGroupEvent(l, kGroupCompleted); }, 60s).isNull());
    // EXPECT_TRUE on == is used so a mismatch does not print both multi-MiB strings.
    EXPECT_TRUE(kept == readFile(m_dest.file("a.bin")));
    EXPECT_FALSE(std::filesystem::exists(m_dest.file("b.bin")));
    EXPECT_FALSE(driver->linesWhere(DriverProcess::event("file")).empty());

    // A second group, held at its first byte, then cancelled.
    m_service.faults().add(FaultRule{"GET", storagePathOf("C"), 1, 0, Fault::stall()});
    const int second = createGroup(*driver, m_dest.path());
    ASSERT_GE(second, 0);
    driver->call(groupCommand("queue", second, {fileEntry("C", "c.bin", 256 * KiB)}));
    // Waits for C's first GET, so the cancel meets a transfer in flight rather than a queued file.
    ASSERT_TRUE(waitUntil([&] { return !storageGets("C").empty(); }, 30000));
    driver->call(groupCommand("cancel", second));
    ASSERT_FALSE(driver->waitFor(cancelledGroup(second), 30s).isNull());
    // A cancelled group must leave no ".dl" file anywhere in the destination folder.
    EXPECT_TRUE(waitUntil([&] { return !anyTemp(); }, 30000));
    const Json::Value all = driver->call(DriverProcess::command("state"));
    // The global state's "count" must equal the length of its "groups" array.
    EXPECT_EQ(all["count"].asUInt(), all["groups"].size());

    EXPECT_EQ("unknown command", driver->call(DriverProcess::command("fly"))["error"].asString());
    finish(*driver);
    // Checked after exit so that all output is in: any line holding an "unparsed" member fails the
    // test and prints that member.
    for (const Json::Value& line : driver->lines())
        EXPECT_FALSE(line.isMember("unparsed")) << line["unparsed"].asString();
}

// A file dequeued and queued again before the group ran is downloaded by the group it was
// queued to: killed during that download, the restart restores the group with the file, which
// arrives, and the group completes once, with it.
TEST_F(DownloadCrashTest, AFileQueuedAgainAfterItsDequeueIsRestoredWithItsGroupAfterAKill)
{
    Watchdog watchdog("requeue kill", 115s);
    const std::uint64_t size = 3 * MiB;
    const std::string content = seed("A", size, 7);
    // Holds A's only GET partway through its body, so a temporary file with some bytes exists when
    // the driver is killed.
    m_service.faults().add(FaultRule{"GET", storagePathOf("A"), 1, 0, Fault::stallMidBody(256 * KiB)});

    // startup is sent before the queue calls here, unlike startGroup, so the manager is running
    // while the file is queued, dequeued and queued again.
    auto first = startDriver(holding());
    const int group = createGroup(*first, m_dest.path());
    ASSERT_GE(group, 0);
    ASSERT_FALSE(first->call(DriverProcess::command("startup")).isNull());
    for (const char* call : {"queue", "dequeue", "queue"})
        ASSERT_FALSE(first->call(groupCommand(call, group, {fileEntry("A", "a.bin", size)})).isNull()) << call;
    // Both a logged GET and a temporary file must exist, so the kill lands during the download of
    // the re-queued file.
    ASSERT_TRUE(waitUntil([&] { return !storageGets("A").empty() && !tempOf("a.bin").empty(); }, 60000));
    killAndReap(*first);
    // The group never said it was done while its file ran: emptied by the dequeue it may have
    // completed before the file came back, never since.
    const std::vector<Json::Value> groupEvents = first->linesWhere(DriverProcess::event("group"));
    ASSERT_FALSE(groupEvents.empty());
    // Only the last group event is checked: an earlier COMPLETED from the emptied group is
    // allowed, but none may follow the re-queue.
    EXPECT_FALSE(isGroupEvent(groupEvents.back(), kGroupCompleted));
    m_service.faults().clear();

    // Default settings: the restart is not held, and the faults are already cleared.
    auto second = startDriver();
    second->call(DriverProcess::command("startup"));
    const Json::Value completed =
        second->waitFor([&](const Json::Value& l) { return isGroupEvent(l, kGroupCompleted); }, 60s);
    ASSERT_FALSE(completed.isNull());
    EXPECT_EQ(group, completed["id"].asInt());
    // The restored group must count its single file exactly once.
    EXPECT_EQ(1, completed["filesCompleted"].asInt());
    EXPECT_TRUE(content == readFile(m_dest.file("a.bin")));
    EXPECT_FALSE(anyTemp());
    // After completion the driver removes every group, file and channel row; this polls for that.
    EXPECT_TRUE(waitUntil([&] { return m_database.allRows() == 0; }, 30000));
    finish(*second);
    // Exactly one COMPLETED event across the whole second run, so the group did not complete
    // twice.
    EXPECT_EQ(1u, second->linesWhere([](const Json::Value& l) { return isGroupEvent(l, kGroupCompleted); }).size());
}

// Ranges finished before the kill are never fetched again; the others continue from their stored
// checkpoints, and the file arrives whole, once.
TEST_F(DownloadCrashTest, KillDuringAManifestDownloadRefetchesOnlyWhatWasNotStored)
{
    Watchdog watchdog("manifest kill", 115s);
    // 32 MiB in four even 8 MiB parts, so the driver stores four channel rows.
    const std::uint64_t part = 8 * MiB;
    const std::string content = patternedBytes(4 * part, 9);
    m_rest.addMultipartFile(kBucket, "M", content, MultipartLayout{RestRoutes::evenParts(4 * part, part), true, {}});
    // Only the GET whose Range starts at the second part is slowed, so the first range can finish
    // while the second is still in flight.
    m_service.faults().add(FaultRule{"GET", storagePathOf("M"), 1, 0, Fault::trickle(65536, 100)}.whenHeader(
        "Range", "bytes=" + std::to_string(part) + "-"));

    auto first = startDriver();
    startGroup(*first, {fileEntry("M", "m.bin", content.size())});
    // Kills only once the lowest row is COMPLETED in the database and a GET from the second part's
    // start has not finished (finishedAt 0).
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto rows = m_database.channels("M");
            const bool firstDone = !rows.empty() && rows.front().state == kChannelCompleted;
            const auto gets = storageGets("M");
            const bool secondInFlight = std::any_of(gets.begin(), gets.end(), [&](const LoggedRequest& r) {
                return rangeStart(r.headers.get("Range")) == part && r.finishedAt == 0;
            });
            return firstDone && secondInFlight;
        },
        90000));
    killAndReap(*first);
    // Never more than three storage GETs at once, matching maxConcurrentTransfers.
    EXPECT_LE(m_service.log().maxInFlight("/storage/", "GET"), 3u);

    // A snapshot of the rows as the killed driver left them; the restart is judged against it.
    const std::vector<ChannelRow> stored = m_database.channels("M");
    ASSERT_EQ(4u, stored.size());
    m_service.faults().clear();
    // The log is cleared so storageGets below sees only the second run's requests.
    m_service.log().clear();

    auto second = startDriver();
    second->call(DriverProcess::command("startup"));
    ASSERT_FALSE(second->waitFor([&](const Json::Value& l) { return isGroupEvent(l, kGroupCompleted); }, 90s).isNull());
    EXPECT_TRUE(waitUntil([&] { return m_database.allRows() == 0; }, 30000));
    finish(*second);

    const auto gets = storageGets("M");
    for (const ChannelRow& row : stored) {
        SCOPED_TRACE("range at " + std::to_string(row.offset));
        const std::vector<std::uint64_t> starts = startsWithin(gets, row);
        // Example: a row at 8 MiB that was not completed, with 1 MiB written, must get its first
        // new GET at 9 MiB; a completed row gets none.
        if (row.state == kChannelCompleted) {
            EXPECT_TRUE(starts.empty());
        } else {
            ASSERT_FALSE(starts.empty());
            EXPECT_EQ(row.offset + row.written, starts.front());
        }
    }
    // Guards the premise: without a completed first range the loop above would prove nothing about
    // skipping finished ranges.
    EXPECT_EQ(kChannelCompleted, stored.front().state);
    EXPECT_LE(m_service.log().maxInFlight("/storage/", "GET"), 3u);
    EXPECT_EQ(md5Hex(content), md5Hex(readFile(m_dest.file("m.bin"))));
    EXPECT_FALSE(anyTemp());
    EXPECT_EQ(1u, second->linesWhere([](const Json::Value& l) { return isGroupEvent(l, kGroupCompleted); }).size());
}

// One range past a checkpoint: the restart asks for the rest of it, and the whole file's digest
// still holds (the range digest is rebuilt from the bytes already written).
TEST_F(DownloadCrashTest, SingleChannelResumesAtItsCheckpoint)
{
    Watchdog watchdog("single channel kill", 115s);
    // A trickle of 320 KiB/s keeps the range well short of its end when the 10 s checkpoint is
    // stored, at the same point in every build, however slow the build's own code runs.
    const std::uint64_t size = 16 * MiB;
    const std::string content = seed("S", size, 11);
    // Only one GET is allowed for the whole file, slowed so that a checkpoint is stored well
    // before its end.
    m_service.faults().add(FaultRule{"GET", storagePathOf("S"), 1, 1, Fault::trickle(65536, 200)});

    auto first = startDriver();
    startGroup(*first, {fileEntry("S", "s.bin", size)});
    std::uint64_t checkpoint = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto rows = m_database.channels("S");
            // A checkpoint counts only while exactly one row exists; otherwise 0 keeps the wait
            // going.
            checkpoint = rows.size() == 1 ? rows.front().written : 0;
            return checkpoint > 0;
        },
        90000));
    killAndReap(*first);
    // Read again after the kill, because the driver may have stored a later checkpoint between the
    // last poll and the signal.
    checkpoint = m_database.channels("S").at(0).written;
    ASSERT_GT(checkpoint, 0u);
    ASSERT_LT(checkpoint, size);
    m_service.log().clear();

    auto second = startDriver();
    second->call(DriverProcess::command("startup"));
    ASSERT_FALSE(second->waitFor([&](const Json::Value& l) { return isGroupEvent(l, kGroupCompleted); }, 90s).isNull());
    finish(*second);

    const auto gets = storageGets("S");
    ASSERT_FALSE(gets.empty());
    // The resumed request runs from the checkpoint to the last byte, inclusive. Example:
    // checkpoint 5242880 on 16 MiB gives "bytes=5242880-16777215".
    EXPECT_EQ("bytes=" + std::to_string(checkpoint) + "-" + std::to_string(size - 1),
              gets.front().headers.get("Range"));
    EXPECT_EQ(md5Hex(content), md5Hex(readFile(m_dest.file("s.bin"))));
    EXPECT_FALSE(anyTemp());
}

// Bytes of the temporary file that change while no process owns it are never put in place: a
// restart reads the done ranges back against their MD5s, fetches again what no longer matches
// or was cut off (its row lowered first), and leaves alone what still matches.
TEST_F(DownloadCrashTest, ARestartFetchesAgainTheRangesThatChangedOnDiskMeanwhile)
{
    const std::uint64_t part = 8 * MiB;
    // Each case damages the temporary file after the kill; "took" tells, for a range's stored
    // bytes, whether that damage reached them.
    const struct {
        const char* name;
        std::function<void(const std::string& temp)> harm;
        // Whether the harm took the stored bytes of a range [offset, offset + bytes).
        std::function<bool(std::uint64_t offset, std::uint64_t bytes)> took;
    } cases[] = {
        {"4 KiB overwritten in a done range",
         [](const std::string& temp) {
             // Overwrites 4 KiB at 1 MiB, which lies inside the first 8 MiB range, the one already
             // COMPLETED at the kill.
             std::fstream out(temp, std::ios::in | std::ios::out | std::ios::binary);
             out.seekp(static_cast<std::streamoff>(MiB));
             out.write(std::string(4 * KiB, 'X').data(), 4 * KiB);
         },
         [](std::uint64_t offset, std::uint64_t bytes) { return offset <= MiB && MiB < offset + bytes; }},
        {"the temporary file cut to 1 MiB", [](const std::string& temp) { std::filesystem::resize_file(temp, MiB); },
         [](std::uint64_t offset, std::uint64_t bytes) { return offset + bytes > MiB; }},
    };
    // Every case runs its own two drivers in the same fixture, using its own file id and content.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog watchdog(c.name, 100s);
        // The case's index in the table gives distinct ids ("T0", "T1") and patterns, so the cases
        // share no file, key or log path.
        const std::string id = "T" + std::to_string(&c - cases);
        const std::string name = id + ".bin";
        const std::string content = patternedBytes(4 * part, static_cast<unsigned>(&c - cases) + 20);
        m_rest.addMultipartFile(kBucket, id, content, MultipartLayout{RestRoutes::evenParts(4 * part, part), true, {}});
        m_service.faults().add(FaultRule{"GET", storagePathOf(id), 1, 0, Fault::trickle(65536, 100)}.whenHeader(
            "Range", "bytes=" + std::to_string(part) + "-"));

        auto first = startDriver();
        startGroup(*first, {fileEntry(id, name, content.size())});
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto rows = m_database.channels(id);
                // Kills once all four rows exist, the first is COMPLETED and the second has a
                // checkpoint.
                return rows.size() == 4 && rows.front().state == kChannelCompleted && rows[1].written > 0;
            },
            60000));
        killAndReap(*first);
        const std::vector<ChannelRow> stored = m_database.channels(id);
        const std::string temp = tempOf(name);
        ASSERT_FALSE(temp.empty());
        // The damage happens only while no driver is running.
        c.harm(temp);
        m_service.faults().clear();
        m_service.log().clear();

        auto second = startDriver();
        second->call(DriverProcess::command("startup"));
        ASSERT_FALSE(
            second->waitFor([&](const Json::Value& l) { return isGroupEvent(l, kGroupCompleted); }, 60s).isNull());
        EXPECT_TRUE(waitUntil([&] { return m_database.allRows() == 0; }, 30000));
        finish(*second);

        EXPECT_EQ(md5Hex(content), md5Hex(readFile(m_dest.file(name))));
        EXPECT_FALSE(anyTemp());
        const auto gets = storageGets(id);
        for (const ChannelRow& row : stored) {
            SCOPED_TRACE("range at " + std::to_string(row.offset));
            const std::vector<std::uint64_t> starts = startsWithin(gets, row);
            // A completed row claims its whole range, any other row only its checkpoint. Example,
            // truncation case: row 1 at 8 MiB with 2 MiB written claims [8, 10) MiB. That ends
            // past 1 MiB, so it must be fetched again from 8 MiB.
            const std::uint64_t claimed = row.state == kChannelCompleted ? row.bytes : row.written;
            if (claimed > 0 && c.took(row.offset, claimed)) {
                // A damaged range is fetched again exactly once, from its start: one GET, at the
                // row's offset.
                EXPECT_EQ(std::vector<std::uint64_t>{row.offset}, starts);
            } else if (row.state == kChannelCompleted) {
                EXPECT_TRUE(starts.empty());
            } else {
                // Undamaged ranges follow the manifest test's rules: completed ones are not
                // fetched, others resume at offset + written.
                ASSERT_FALSE(starts.empty());
                EXPECT_EQ(row.offset + row.written, starts.front());
            }
        }
    }
}

// Killed after the plan was stored and before any byte: the restart keeps that plan and starts
// every range at its beginning.
TEST_F(DownloadCrashTest, KillAfterThePlanBeforeAnyByteKeepsThePlan)
{
    Watchdog watchdog("plan kill", 110s);
    const std::string content = patternedBytes(12 * MiB, 12);
    // 12 MiB in three 4 MiB parts. Every GET stalls, so no byte arrives before the kill.
    m_rest.addMultipartFile(kBucket, "P", content, MultipartLayout{RestRoutes::evenParts(12 * MiB, 4 * MiB), true, {}});
    m_service.faults().add(FaultRule{"GET", storagePathOf("P"), 1, 0, Fault::stall()});

    auto first = startDriver(holding());
    startGroup(*first, {fileEntry("P", "p.bin", content.size())});
    // Three channel rows mean the plan is stored; the kill follows at once.
    ASSERT_TRUE(waitUntil([&] { return m_database.channels("P").size() == 3; }, 60000));
    killAndReap(*first);
    const auto plan = m_database.channels("P");
    m_service.faults().clear();
    m_service.log().clear();

    auto second = startDriver();
    second->call(DriverProcess::command("startup"));
    ASSERT_FALSE(second->waitFor([&](const Json::Value& l) { return isGroupEvent(l, kGroupCompleted); }, 90s).isNull());
    finish(*second);

    std::vector<std::uint64_t> starts;
    for (const LoggedRequest& get : storageGets("P"))
        starts.push_back(rangeStart(get.headers.get("Range")));
    std::sort(starts.begin(), starts.end());
    ASSERT_EQ(3u, plan.size());
    std::vector<std::uint64_t> planned;
    for (const ChannelRow& row : plan) {
        EXPECT_EQ(0u, row.written);
        planned.push_back(row.offset);
    }
    EXPECT_EQ(planned, starts);
    EXPECT_EQ(md5Hex(content), md5Hex(readFile(m_dest.file("p.bin"))));
}

// Killed once COMPLETED was reported: a restart asks for nothing and leaves the file alone.
TEST_F(DownloadCrashTest, KillAfterCompletedRequestsNothingOnRestart)
{
    Watchdog watchdog("completed kill", 110s);
    const std::string content = seed("D", 4 * MiB, 13);
    auto first = startDriver();
    const int group = startGroup(*first, {fileEntry("D", "d.bin", content.size())});
    ASSERT_FALSE(first->waitFor([&](const Json::Value& l) { return isGroupEvent(l, kGroupCompleted); }, 60s).isNull());
    killAndReap(*first);
    // The file's modification time is taken after the kill, so any rewrite by the restart would
    // change it.
    const auto written = std::filesystem::last_write_time(m_dest.file("d.bin"));
    m_service.log().clear();

    auto second = startDriver();
    second->call(DriverProcess::command("startup"));
    const Json::Value state = second->call(groupCommand("state", group));
    finish(*second);

    // state on the old id must fail, since a completed group leaves nothing to restore.
    EXPECT_NE(0, state["result"].asInt()); // the completed group was not restored
    EXPECT_TRUE(storageGets("D").empty());
    EXPECT_TRUE(second
                    ->linesWhere([](const Json::Value& l) {
                        return l["state"].asInt() == kGroupErrored && l["event"] == "group";
                    })
                    .empty());
    EXPECT_TRUE(content == readFile(m_dest.file("d.bin")));
    EXPECT_EQ(written, std::filesystem::last_write_time(m_dest.file("d.bin")));
    EXPECT_FALSE(anyTemp());
    // Checked once without polling: a completed group leaves no rows even before the restart.
    EXPECT_EQ(0, m_database.allRows());
}

// A restored group whose bucket expired meanwhile is cancelled at start-up, never completed; a
// bucket check that fails leaves the group as it was.
TEST_F(DownloadCrashTest, StartupCancelsAGroupWhoseBucketExpired)
{
    Watchdog watchdog("expired bucket", 110s);
    seed("E", 4 * MiB, 14);
    // The GET stalls and holding() keeps the driver waiting, so the group is mid-transfer when
    // killed.
    m_service.faults().add(FaultRule{"GET", storagePathOf("E"), 1, 0, Fault::stall()});
    auto first = startDriver(holding());
    const int group = startGroup(*first, {fileEntry("E", "e.bin", 4 * MiB)});
    ASSERT_TRUE(waitUntil([&] { return !storageGets("E").empty() && !m_database.channels("E").empty(); }, 60000));
    killAndReap(*first);
    m_service.faults().clear();
    // The bucket is marked expired in the service model after the kill, so only the restart sees
    // it.
    m_service.model().withState([](ServiceState& state) { state.buckets[kBucket].status = "EXPIRED"; });

    auto second = startDriver();
    second->call(DriverProcess::command("startup"));
    // The restored group must be reported as cancelled, whatever its state.
    ASSERT_FALSE(second->waitFor(cancelledGroup(group), 60s).isNull());
    EXPECT_TRUE(waitUntil([&] { return !anyTemp() && m_database.allRows() == 0; }, 30000));
    finish(*second);
    EXPECT_TRUE(second
                    ->linesWhere([](const Json::Value& l) {
                        return l["event"] == "group" && l["state"].asInt() == kGroupCompleted;
                    })
                    .empty());
    // A cancelled group leaves neither a temporary nor a final file.
    EXPECT_FALSE(std::filesystem::exists(m_dest.file("e.bin")));
}

TEST_F(DownloadCrashTest, StartupLeavesTheGroupAloneWhenTheBucketCheckFails)
{
    // Both statuses make the bucket check fail without an expiry, and each must leave the group as
    // it was.
    for (const int status : {401, 429}) {
        SCOPED_TRACE(status);
        Watchdog watchdog("failed bucket check", 55s);
        // Ids such as "F401" and "F429" keep each status's file, fault rule and log path apart.
        const std::string id = "F" + std::to_string(status);
        const std::string name = id + ".bin";
        const std::string content = seed(id, 4 * MiB, static_cast<unsigned>(status));
        m_service.faults().add(FaultRule{"GET", storagePathOf(id), 1, 0, Fault::stall()});
        auto first = startDriver(holding());
        const int group = startGroup(*first, {fileEntry(id, name, content.size())});
        ASSERT_TRUE(waitUntil([&] { return !storageGets(id).empty() && !m_database.channels(id).empty(); }, 30000));
        killAndReap(*first);
        m_service.faults().clear();
        Json::Value body;
        body["message"] = "refused";
        // The bucket request answers with the status and a JSON body. It is added after the first
        // kill, so only the restart meets it.
        m_service.faults().add(
            FaultRule{"GET", "/api/v2/bucket/" + std::string(kBucket), 1, 0, rest_faults::jsonError(status, body)});

        auto second = startDriver();
        second->call(DriverProcess::command("startup"));
        // Queried right after startup: the group must still exist and not be cancelled.
        const Json::Value state = second->call(groupCommand("state", group));
        EXPECT_EQ(0, state["result"].asInt());
        EXPECT_FALSE(state["group"]["cancelled"].asBool());
        // With the fault gone the same group must still complete, so the failed check left it
        // usable.
        m_service.faults().clear();
        ASSERT_FALSE(
            second->waitFor([&](const Json::Value& l) { return isGroupEvent(l, kGroupCompleted); }, 40s).isNull());
        finish(*second);
        EXPECT_TRUE(second->linesWhere([](const Json::Value& l) { return l["cancelled"].asBool(); }).empty());
        EXPECT_TRUE(content == readFile(m_dest.file(name)));
    }
}

// Writes past the process's file size limit fail (EFBIG) after the preallocation passed: the file
// ends ERRORED with code 1, and a restart without the limit completes it.
TEST_F(DownloadCrashTest, DiskFullErrorsTheFileAndARestartCompletesIt)
{
    Watchdog watchdog("disk full", 110s);
    const std::string content = seed("Z", 8 * MiB, 15);
    Settings limited;
    // A 4 MiB limit on an 8 MiB file; retries are cut to 1 so the file reaches ERRORED within the
    // 60 s wait.
    limited.fileSizeLimit = 4 * MiB;
    limited.maxTransferRetries = 1;
    auto first = startDriver(limited);
    startGroup(*first, {fileEntry("Z", "z.bin", content.size())});
    const Json::Value errored = first->waitFor(DriverProcess::event("file", kFileErrored), 60s);
    ASSERT_FALSE(errored.isNull());
    EXPECT_EQ(1, errored["errorCode"].asInt());
    // No kill here: after the error the driver must still exit cleanly with code 0.
    finish(*first);

    // The restart runs without the limit and resumes the errored file.
    auto second = startDriver();
    second->call(DriverProcess::command("startup"));
    ASSERT_FALSE(second->waitFor([&](const Json::Value& l) { return isGroupEvent(l, kGroupCompleted); }, 60s).isNull());
    finish(*second);
    EXPECT_TRUE(content == readFile(m_dest.file("z.bin")));
}

// Killed as the temporary file's name is logged, while another program holds the database: the
// restart leaves no temporary file in the folder that no row names (one that an earlier run made
// without storing its name included), and the file completes right.
TEST_F(DownloadCrashTest, KillAtTheTemporaryFileNameLeavesNoStrayTemporaryFile)
{
    Watchdog watchdog("temporary name kill", 110s);
    const std::string content = seed("N", 4 * MiB, 16);
    // The gate holds the file's download-details request until open(); waitHeld confirms the
    // driver is waiting on it.
    AnswerGate details;
    m_service.faults().add(
        FaultRule{"GET", "/api/v2/bucket/" + std::string(kBucket) + "/file/N/download", 1, 1, details.fault()});

    auto first = startDriver();
    startGroup(*first, {fileEntry("N", "n.bin", content.size())});
    ASSERT_TRUE(details.waitHeld());
    // The file's row exists before the lock is taken, so the kill does not come before the file
    // was stored.
    ASSERT_TRUE(waitUntil([&] { return m_database.fileRows() == 1; }, 30000));
    // The lock is taken while the gate still holds the request, so the driver reaches the
    // temporary name while another program holds the database.
    DatabaseLock lock(m_app.path() + "/fv_transfers_v8.db", 10s);
    ASSERT_TRUE(lock.held());
    details.open();
    const std::string logFile = m_app.path() + "/fv_transfers.log";
    // Polls the driver's own log file for the temporary name line, then kills at once.
    ASSERT_TRUE(waitUntil([&] { return readFile(logFile).find("Temporary file name: ") != std::string::npos; }, 60000));
    killAndReap(*first);
    // Released after the kill, so the restart can open the database.
    ASSERT_TRUE(lock.release());
    m_service.faults().clear();
    // What the same kill left before the name was stored first.
    writeFile(m_dest.file("n.bin.zz99zz99.dl"), "left by an earlier run");

    auto second = startDriver();
    second->call(DriverProcess::command("startup"));
    ASSERT_FALSE(second->waitFor([&](const Json::Value& l) { return isGroupEvent(l, kGroupCompleted); }, 60s).isNull());
    EXPECT_TRUE(waitUntil([&] { return m_database.allRows() == 0; }, 30000));
    finish(*second);
    EXPECT_TRUE(content == readFile(m_dest.file("n.bin")));
    // The planted ".dl" file is included: it must be gone too.
    EXPECT_FALSE(anyTemp());
}

} // namespace
