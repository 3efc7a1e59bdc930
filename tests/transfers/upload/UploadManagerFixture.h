/*
 * Runs the library's upload manager against an in-process test service, with the library's files
 * and database in temporary folders. The constructor points the global configuration at those
 * folders and at the service's URL, creates the database holder and registers the default bucket.
 * The destructor tears this down in reverse. Each test calls makeManager before it touches
 * m_manager, then subscribes m_events and calls startup as it needs. UploadEvents keeps every
 * callback, and the helpers below count those events, read the database's row counts and build the
 * service paths the tests look up.
 */
#pragma once

#include "core/base/StringConversion.h"
#include "core/config/FvTransfersGlobalConfig.h"
#include "core/log/FvTransfersLogger.h"
#include "db/DbDataLoader.h"
#include "db/DbHolder.h"
#include "framework/FailedGroupsRestarter.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/TestBytes.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/TransportTest.h"
#include "support/service/RestRoutes.h"
#include "support/service/TestService.h"
#include "upload/UploadManager.h"
#include "upload/UploadManagerProxy.h"

#include <Poco/Data/Session.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fv_test {

using fv_transfers::CTransferManagerBase;
using fv_transfers::CUploadManager;

// The subscriber of an upload manager: every group and file event, in order.
class UploadEvents : public CUploadManager::ICallback {
public:
    void onGroupStateChanged(const CUploadManager::GroupState& state) override { groups.record(state); }
    void onFileStateChanged(const CTransferManagerBase::FileState& state) override { files.record(state); }

    // Counts over a snapshot taken by values(), so events that arrive during the count are not
    // included; an unknown group gives 0.
    std::size_t groupEvents(std::int32_t groupId, std::int32_t state) const
    {
        const auto values = groups.values();
        return static_cast<std::size_t>(std::count_if(values.begin(), values.end(), [&](const auto& event) {
            return event.id == groupId && event.state == state;
        }));
    }
    // Keeps the order in which the events were recorded; a file that never reported gives an empty
    // vector.
    std::vector<CTransferManagerBase::FileState> fileEvents(const std::string& fileId) const
    {
        std::vector<CTransferManagerBase::FileState> result;
        for (const auto& event : files.values()) {
            if (event.fileId == fileId)
                result.push_back(event);
        }
        return result;
    }
    std::size_t fileEventsIn(const std::string& fileId, std::int32_t state) const
    {
        const auto events = fileEvents(fileId);
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [&](const auto& event) { return event.state == state; }));
    }

    EventRecorder<CUploadManager::GroupState> groups;
    EventRecorder<CTransferManagerBase::FileState> files;
};

// The exported upload manager, as the main program drives it, against the test service, with
// the library's database in a folder of its own.
class UploadManagerFixture : public ::testing::Test {
protected:
    static constexpr const char* kBucket = "B1";
    static constexpr const char* kToken = "T1";
    static constexpr std::uint64_t KiB = 1024;
    static constexpr std::uint64_t MiB = 1024 * KiB;

    // Members are built in declaration order, so m_service exists before m_rest, which is given
    // it.
    explicit UploadManagerFixture(TestServiceOptions options = TestServiceOptions())
        : m_service(std::move(options)), m_rest(m_service)
    {
        prepareTransportTest();
        // The app files path is set before the database holder is created, which keeps the
        // database in the fixture's own folder.
        auto config = fv_transfers::CFvTransfersGlobalConfig::getInstance();
        config->setAppFilesPath(fv_transfers::utf8ToWide(m_app.path()));
        config->setRestEndPointUrl(m_service.baseUrl());
        fv_transfers::CDbHolder::createInstance();
        // A 200 ms interval lets the restarter act well within the tests' waits.
        fv_transfers::CFailedGroupsRestarter::getInstance()->setInterval(std::chrono::milliseconds(200));
        // A bucket older than a week pauses its upload group at start-up.
        m_rest.addBucket(kBucket, kToken, "EDITING", true, nowSeconds());
    }
    // Seconds since the Unix epoch, used as the bucket's creation time.
    static std::int64_t nowSeconds()
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    ~UploadManagerFixture() override
    {
        // The manager goes first: the restarter and the database holder released below must
        // outlive it, and the log tail is printed only after its last lines are written.
        m_manager.reset();
        if (HasFailure())
            printLogTail();
        fv_transfers::CFailedGroupsRestarter::destroyInstance();
        fv_transfers::CDbDataLoader::getInstance().releaseUploadData();
        fv_transfers::CDbHolder::releaseInstance();
    }

    // A manager over a proxy whose bucket check waits at most a second, with short time-outs
    // and retries without the production back-off.
    void makeManager(std::uint64_t minMultipartSize = 4 * MiB,
                     fv_transfers::CTransferManagerProxyBase::Environment environment = {})
    {
        // Overrides any bound the caller passed in environment.
        environment.bucketCheckBound = std::chrono::milliseconds(1000);
        fv_transfers::UploadFileEnvironment files;
        // A 1 ms back-off, capped at 2 ms, makes each retry almost immediate.
        files.channelSeams.firstBackOff = std::chrono::milliseconds(1);
        files.channelSeams.maxBackOff = std::chrono::milliseconds(2);
        m_manager =
            std::make_unique<CUploadManager>(std::make_unique<fv_transfers::CUploadManagerProxy>(environment, files));
        CUploadManager::Configuration configuration = m_manager->getConfiguration();
        // Short enough that a stalled request ends soon, long enough that a service slowed down by
        // a sanitizer on a loaded machine is not taken for one.
        configuration.connectionTimeoutMs = 5000;
        configuration.sendTimeoutMs = 5000;
        configuration.receiveTimeoutMs = 5000;
        configuration.preventSleep = false;
        // Files larger than this go up in parts; the default of 4 MiB lets a 5 MiB file go
        // multipart and a 3 MiB file go as one PUT.
        configuration.minMultipartSize = minMultipartSize;
        // A failure here only returns from makeManager, so callers that must stop on it wrap the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(0, m_manager->setConfiguration(configuration));
    }
    int createGroup(const std::string& bucket = kBucket, const std::string& token = kToken)
    {
        std::string bucketId = bucket, type = "UPLOAD", bucketToken = token;
        return m_manager->createGroup(bucketId, type, bucketToken, 0);
    }
    // A local file of `size` patterned bytes, and its description.
    CUploadManager::FileDesc localFile(const std::string& uid, std::uint64_t size, unsigned pattern = 3)
    {
        const std::string path = m_files.file(uid + ".bin");
        writeFile(path, patternedBytes(size, pattern));
        m_rest.addFile(kBucket, uid, size);
        return CUploadManager::FileDesc{uid, fv_transfers::utf8ToWide("file://" + path)};
    }
    void queue(int groupId, std::vector<CUploadManager::FileDesc> files) { m_manager->queueFiles(groupId, files); }
    bool completed(int groupId) const
    {
        // True once any GROUP_COMPLETED for the group has been recorded, however many there were.
        return m_events.groupEvents(groupId, CTransferManagerBase::GROUP_COMPLETED) > 0;
    }
    // What the service stored for a file, or nothing.
    std::optional<std::string> stored(const std::string& uid)
    {
        // nullopt when the service holds no object under the file's key.
        return m_service.model().objects().contents(RestRoutes::fileKey(kBucket, uid));
    }
    std::string localContent(const std::string& uid) const { return readFile(m_files.file(uid + ".bin")); }

    // The library's last lines go with a failure's report.
    static void printLogTail(std::size_t lines = 150)
    {
        fv_transfers::flushLog();
        const std::string text = readFile(fv_transfers::getLogFilePath());
        // Walks back from the end and counts newlines until it has passed lines of them. For
        // "a\nb\n" with lines = 1 it stops at index 1 and prints "\nb\n". With fewer newlines it
        // prints the whole file.
        std::size_t start = text.size();
        for (std::size_t found = 0; start > 0 && found <= lines; --start)
            found += text[start - 1] == '\n' ? 1 : 0;
        std::cerr << "--- library log (last lines) ---\n" << text.substr(start) << "--- end of log ---\n";
    }

    fv_transfers::CDbHolder& db() { return *fv_transfers::CDbHolder::getInstance(); }
    std::int64_t rows(const std::string& table)
    {
        std::vector<Poco::Int64> counts;
        db().getConnection()->run("select from", "test", [&](Poco::Data::Session& session) {
            session << "SELECT COUNT(*) FROM " + table, Poco::Data::Keywords::into(counts), Poco::Data::Keywords::now;
        });
        // -1 when the query returned no row.
        return counts.empty() ? -1 : counts.front();
    }
    // The tests expect 0 here once a finished or cancelled group has left nothing stored.
    std::int64_t allRows() { return rows("GroupsDictionary") + rows("FilesDictionary") + rows("ChannelsDictionary"); }
    // uploadPath("M1", "initialize") gives
    // "/api/v2/bucket/B1/file/M1/upload/multipart/initialize"; with no action it ends at
    // "/upload".
    std::string uploadPath(const std::string& uid, const std::string& action = "") const
    {
        return "/api/v2/bucket/" + std::string(kBucket) + "/file/" + uid + "/upload" +
               (action.empty() ? "" : "/multipart/" + action);
    }

    TempDir m_app;
    TempDir m_files;
    TestService m_service;
    RestRoutes m_rest;
    // Declared before m_manager, so it is still alive while the manager that holds a pointer to it
    // is destroyed.
    UploadEvents m_events;
    std::unique_ptr<CUploadManager> m_manager;
};

} // namespace fv_test
