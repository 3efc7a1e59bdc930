// What a quit or a kill of fv-transfer-driver leaves of the files the page was told were queued
// or dequeued, for both managers: the next driver on the same app folder restores every file
// queued, or reports the group ERRORED with the code of a lost queueing; never COMPLETED with a
// subset, never a dequeued file again, never a group without an end.
#include "support/fixtures/DriverProcess.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/ReadOnlyDatabase.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/RestRoutes.h"
#include "support/service/TestService.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

using namespace fv_test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBucket = "B1";
constexpr const char* kToken = "T1";
constexpr int kGroupErrored = 2;
constexpr int kGroupCompleted = 3;
// The error code of a group some of whose queued files were never stored.
constexpr int kQueueingLost = 9;
constexpr std::uint64_t kFileSize = 7;

// The download manager as the driver drives it: files are objects of the service.
struct DownloadDirection {
    static constexpr const char* kName = "Download";
    static constexpr const char* kFiles = "DownloadFilesDictionary";
    static constexpr const char* kGroups = "DownloadGroupsDictionary";
    // The groups whose mark is not stored; a download group has none.
    static constexpr const char* kUnmarked = nullptr;

    static Json::Value command(const std::string& name)
    {
        return DriverProcess::command(name == "create" ? "createGroup" : name);
    }
    static Json::Value create(const std::string& folder)
    {
        Json::Value command = DriverProcess::command("createGroup");
        command["bucketId"] = kBucket;
        command["bucketType"] = "DOWNLOAD";
        command["token"] = kToken;
        command["tokenExpires"] = Json::UInt64(0);
        command["downloadPath"] = "file://" + folder;
        return command;
    }
    static Json::Value file(const std::string& id, const std::string&)
    {
        Json::Value file;
        file["id"] = id;
        file["path"] = id + ".bin";
        file["size"] = Json::UInt64(kFileSize);
        file["modified"] = Json::UInt64(1600000000000ull);
        return file;
    }
    static void mark(DriverProcess&, int) {}
};

// The upload manager as the driver drives it: files are local files, and a group ends once marked.
struct UploadDirection {
    static constexpr const char* kName = "Upload";
    static constexpr const char* kFiles = "FilesDictionary";
    static constexpr const char* kGroups = "GroupsDictionary";
    static constexpr const char* kUnmarked = "SELECT COUNT(*) FROM GroupsDictionary WHERE Marked=0";

    static Json::Value command(const std::string& name)
    {
        Json::Value command = DriverProcess::command(name);
        command["manager"] = "upload";
        return command;
    }
    static Json::Value create(const std::string&)
    {
        Json::Value command = UploadDirection::command("create");
        command["bucketId"] = kBucket;
        command["bucketType"] = "UPLOAD";
        command["token"] = kToken;
        command["expires"] = Json::UInt64(0);
        return command;
    }
    static Json::Value file(const std::string& id, const std::string& folder)
    {
        const std::string path = folder + "/" + id;
        std::ofstream(path, std::ios::binary) << std::string(kFileSize, 'u');
        Json::Value file;
        file["uid"] = id;
        file["url"] = "file://" + path;
        return file;
    }
    static void mark(DriverProcess& driver, int group)
    {
        Json::Value command = UploadDirection::command("mark");
        command["group"] = group;
        driver.call(command);
    }
};

// How a driver's run ends after its last call.
enum class Stop {
    quit,              // end of input: shutdown, then the manager's end
    shutdownThenKill,  // the exported shutdown, then SIGKILL
    killAtOnce,        // SIGKILL right after the reply
    killWhileQueueing, // SIGKILL once some of the files are stored
};

std::ostream& operator<<(std::ostream& out, Stop stop)
{
    switch (stop) {
    case Stop::quit: return out << "quit";
    case Stop::shutdownThenKill: return out << "shutdown then kill";
    case Stop::killAtOnce: return out << "kill at once";
    case Stop::killWhileQueueing: return out << "kill while queueing";
    }
    return out;
}

template <typename Direction> class QueueKeptTest : public ::testing::Test {
protected:
    QueueKeptTest() : m_rest(m_service)
    {
        prepareProcessEnvironment();
        m_rest.addBucket(kBucket, kToken);
        freshFolders();
    }

    // A new app folder and destination for the next case of a table.
    void freshFolders()
    {
        m_app = std::make_unique<TempDir>();
        m_dest = std::make_unique<TempDir>();
        m_database = std::make_unique<ReadOnlyDatabase>(m_app->path() + "/fv_transfers_v8.db");
    }

    std::unique_ptr<DriverProcess> startDriver()
    {
        DriverOptions options;
        options.appFolder = m_app->path();
        options.restUrl = m_service.baseUrl();
        options.logDir = m_app->path();
        auto driver = std::make_unique<DriverProcess>(options);
        EXPECT_FALSE(driver->waitFor([](const Json::Value& line) { return line["event"] == "ready"; }, 60s).isNull());
        return driver;
    }

    Json::Value call(DriverProcess& driver, const std::string& name, int group)
    {
        Json::Value command = Direction::command(name);
        command["group"] = group;
        return driver.call(command, 120s);
    }

    // A started manager's new group, paused so that nothing of it transfers.
    int pausedGroup(DriverProcess& driver)
    {
        EXPECT_FALSE(driver.call(Direction::command("startup")).isNull());
        const int group = driver.call(Direction::create(m_dest->path()))["result"].asInt();
        EXPECT_GE(group, 0);
        call(driver, "pause", group);
        return group;
    }

    std::vector<Json::Value> files(std::size_t count, std::size_t first = 0)
    {
        std::vector<Json::Value> made;
        for (std::size_t index = first; index < first + count; ++index)
            made.push_back(Direction::file("F" + std::to_string(index), m_source.path()));
        return made;
    }

    Json::Value queue(DriverProcess& driver, const std::string& name, int group, const std::vector<Json::Value>& list)
    {
        Json::Value command = Direction::command(name);
        command["group"] = group;
        command["files"] = Json::Value(Json::arrayValue);
        for (const Json::Value& file : list)
            command["files"].append(file);
        return driver.call(command, 120s);
    }

    std::int64_t count(const std::string& sql) const
    {
        std::int64_t value = -1;
        m_database->query(sql, [&](sqlite3_stmt* row) { value = sqlite3_column_int64(row, 0); });
        return value;
    }
    std::int64_t storedFiles() const { return count(std::string("SELECT COUNT(*) FROM ") + Direction::kFiles); }
    bool fileStored(const std::string& id) const
    {
        return count(std::string("SELECT COUNT(*) FROM ") + Direction::kFiles + " WHERE FileUid='" + id + "'") > 0;
    }

    void stop(DriverProcess& driver, Stop how)
    {
        switch (how) {
        case Stop::quit:
            driver.closeInput();
            EXPECT_EQ(std::optional<int>(0), driver.waitExit(120s));
            return;
        case Stop::shutdownThenKill: EXPECT_FALSE(driver.call(Direction::command("shutdown"), 120s).isNull()); break;
        case Stop::killAtOnce: break;
        case Stop::killWhileQueueing:
            // Some rows, whatever the number: the kill falls inside the queueing or after it.
            EXPECT_TRUE(waitUntil([&] { return storedFiles() > 0; }, 60000)) << "no file was ever stored";
            break;
        }
        driver.kill9();
        EXPECT_EQ(std::optional<int>(-SIGKILL), driver.waitExit(30s));
    }

    // The restored group's record, through a fresh driver.
    Json::Value restoredState(DriverProcess& driver, int group) { return call(driver, "state", group); }

    TempDir m_source;
    TestService m_service;
    RestRoutes m_rest;
    std::unique_ptr<TempDir> m_app;
    std::unique_ptr<TempDir> m_dest;
    std::unique_ptr<ReadOnlyDatabase> m_database;
};

struct DirectionNames {
    template <typename Direction> static std::string GetName(int) { return Direction::kName; }
};

using Directions = ::testing::Types<DownloadDirection, UploadDirection>;
TYPED_TEST_SUITE(QueueKeptTest, Directions, DirectionNames);

// Stop kinds × files queued → what the next run reports and what rows exist.
TYPED_TEST(QueueKeptTest, AStopKeepsEveryQueuedFileOrTheRestartReportsTheLossNeverACompletedSubset)
{
    using Direction = TypeParam;
    Watchdog watchdog("stops after a queueing", 280s);
    struct Case {
        Stop stop;
        std::size_t files;
        bool allKept; // every file is stored, whatever the instant
    };
    const Case cases[] = {
        {Stop::quit, 3000, true},
        {Stop::shutdownThenKill, 1500, true},
        {Stop::killAtOnce, 3000, false},
        {Stop::killWhileQueueing, 3000, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.stop << ", " << test.files << " files");
        this->freshFolders();
        const auto list = this->files(test.files);
        int group = -1;
        {
            auto driver = this->startDriver();
            group = this->pausedGroup(*driver);
            ASSERT_FALSE(this->queue(*driver, "queue", group, list).isNull());
            this->stop(*driver, test.stop);
        }
        const std::int64_t stored = this->storedFiles();
        if (test.allKept) {
            EXPECT_EQ(static_cast<std::int64_t>(test.files), stored);
        }

        auto next = this->startDriver();
        const Json::Value reply = this->restoredState(*next, group);
        ASSERT_EQ(0, reply["result"].asInt()) << "the group was not restored";
        const Json::Value record = reply["group"];
        const bool whole = record["bytesTotal"].asUInt64() == test.files * kFileSize;
        const bool lost = record["state"].asInt() == kGroupErrored && record["errorCode"].asInt() == kQueueingLost;
        EXPECT_NE(kGroupCompleted, record["state"].asInt());
        if (test.allKept) {
            EXPECT_TRUE(whole) << "restored " << record["bytesTotal"].asUInt64() / kFileSize << " files";
        } else {
            EXPECT_TRUE(whole || lost) << "restored " << record["bytesTotal"].asUInt64() / kFileSize << " files, state "
                                       << record["state"].asInt() << ", error " << record["errorCode"].asInt();
        }
        // A group that lost files never completes, also once its queue is marked.
        Direction::mark(*next, group);
        const Json::Value marked = this->restoredState(*next, group);
        EXPECT_NE(kGroupCompleted, marked["group"]["state"].asInt());
        next->closeInput();
        EXPECT_EQ(std::optional<int>(0), next->waitExit(120s));
    }
}

// A dequeue made while a long queueing is still being added, then a kill at once: the dequeued
// file, stored before, does not come back.
TYPED_TEST(QueueKeptTest, ADequeuedFileDoesNotComeBackAfterAKill)
{
    Watchdog watchdog("dequeue then kill", 200s);
    const auto first = this->files(300);
    const auto more = this->files(3000, 300);
    int group = -1;
    {
        auto driver = this->startDriver();
        group = this->pausedGroup(*driver);
        ASSERT_FALSE(this->queue(*driver, "queue", group, first).isNull());
        ASSERT_TRUE(waitUntil([&] { return this->fileStored("F10"); }, 60000));
        // Behind this one the dequeue waited for every batch before the change.
        ASSERT_FALSE(this->queue(*driver, "queue", group, more).isNull());
        ASSERT_FALSE(this->queue(*driver, "dequeue", group, {first[10]}).isNull());
        driver->kill9();
        EXPECT_EQ(std::optional<int>(-SIGKILL), driver->waitExit(30s));
    }
    EXPECT_FALSE(this->fileStored("F10"));
    auto next = this->startDriver();
    const Json::Value reply = this->restoredState(*next, group);
    ASSERT_EQ(0, reply["result"].asInt());
    EXPECT_NE(kGroupCompleted, reply["group"]["state"].asInt());
    EXPECT_FALSE(this->fileStored("F10"));
    next->closeInput();
    EXPECT_EQ(std::optional<int>(0), next->waitExit(120s));
}

// A group with no file and nothing queued that may complete (an upload group once marked) ends:
// the next run has no such group, instead of one that never ends.
TYPED_TEST(QueueKeptTest, ARestoredGroupWithNoFileEnds)
{
    using Direction = TypeParam;
    Watchdog watchdog("empty group restored", 100s);
    int group = -1;
    {
        auto driver = this->startDriver();
        group = this->pausedGroup(*driver);
        Direction::mark(*driver, group);
        // The mark is the engine's to store (or the group's completion): the kill comes once it has.
        if (Direction::kUnmarked) {
            ASSERT_TRUE(waitUntil([&] { return this->count(Direction::kUnmarked) == 0; }, 60000));
        }
        driver->kill9();
        EXPECT_EQ(std::optional<int>(-SIGKILL), driver->waitExit(30s));
    }
    auto next = this->startDriver();
    const Json::Value reply = this->restoredState(*next, group);
    const bool gone = reply["result"].asInt() != 0;
    EXPECT_TRUE(gone || reply["group"]["state"].asInt() == kGroupCompleted)
        << "state " << reply["group"]["state"].asInt();
    EXPECT_EQ(0, this->count(std::string("SELECT COUNT(*) FROM ") + Direction::kGroups));
    next->closeInput();
    EXPECT_EQ(std::optional<int>(0), next->waitExit(120s));
}

} // namespace
