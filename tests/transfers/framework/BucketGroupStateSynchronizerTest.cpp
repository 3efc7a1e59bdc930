/*
 * Drives CBucketGroupStateSynchronizer and CBucketStatusUpdateTask against a local TestService,
 * whose bucket routes in RestRoutes and fault rules decide each answer. Groups registers
 * CountingGroup objects, which only count how often they are paused, cancelled or reset, so each
 * test reads from those counters what a bucket's status, age, upload flag or failed request led
 * to. The fixture points the global REST endpoint at the service before any check is built, and
 * every check in a test shares one executor.
 */
#include "core/base/DtError.h"
#include "core/config/FvTransfersGlobalConfig.h"
#include "framework/BucketGroupStateSynchronizer.h"
#include "framework/BucketStatusUpdateTask.h"
#include "framework/GroupRegistry.h"
#include "framework/StopToken.h"
#include "framework/TrasfersAsyncTasksExecutor.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/LogCapture.h"
#include "support/fixtures/TransportTest.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/FaultPlan.h"
#include "support/service/RestFaults.h"
#include "support/service/RestRoutes.h"
#include "support/service/TestService.h"
#include "transfers/framework/InertTransferGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace fv_test;
using fv_transfers::BucketStatusInfo;
using fv_transfers::CBucketGroupStateSynchronizer;
using fv_transfers::CBucketStatusUpdateTask;
using fv_transfers::CGroupManagerBase;
using fv_transfers::CStopToken;
using fv_transfers::CTrasfersAsyncTasksExecutor;
using fv_transfers::dt_error;
using fv_transfers::GroupInitParams;
namespace rest_faults = fv_test::rest_faults;

namespace {

// Counts what the check asks of it.
class CountingGroup : public InertTransferGroup {
public:
    // The id and bucket go to InertTransferGroup; the token is kept only so getBucketToken can
    // hand it back.
    CountingGroup(std::int32_t id, std::string bucketId, std::string token)
        : InertTransferGroup(id, std::move(bucketId)), m_token(std::move(token))
    {
    }
    // Each override only counts. The counters are atomic, so the test thread can read them without
    // a lock whichever thread made the call.
    void pause() override { ++pauses; }
    void cancel() override { ++cancels; }
    void resetFileEntries() override { ++resets; }
    void getBucketToken(std::string& token) const override { token = m_token; }

    std::atomic<int> pauses{0};
    std::atomic<int> cancels{0};
    std::atomic<int> resets{0};

private:
    const std::string m_token;
};

// A registry that makes only CountingGroup objects and loads nothing stored, so its groups are
// exactly those a test adds.
class Groups : public fv_transfers::CGroupRegistry<fv_transfers::ITransferGroup> {
public:
    std::shared_ptr<CountingGroup> add(const std::string& bucketId, const std::string& token)
    {
        GroupInitParams params;
        params.bucketId = bucketId;
        params.bucketToken = token;
        params.isNew = true;
        // add relies on addGroup calling createGroup, which sets m_last; otherwise add would
        // return the previously added group, or null.
        addGroup(params);
        return m_last;
    }

protected:
    // Stored rows are never configured here; every group comes from add.
    GroupPtr configureGroup(const fv_transfers::CGroupsDbInfoBase::GroupInfo&, std::uint64_t, bool) override
    {
        return nullptr;
    }
    GroupPtr createGroup(GroupInitParams& params) override
    {
        m_last = std::make_shared<CountingGroup>(params.groupId, params.bucketId, params.bucketToken);
        return m_last;
    }
    bool collectGroupInfos(fv_transfers::CDbDataLoader&, std::vector<GroupInfoPtr>&) override { return true; }
    // Reports success with -1 as the highest stored id, since there is no database behind this
    // registry.
    bool selectMaxStoredGroupId(std::int32_t& maxGroupId) override
    {
        maxGroupId = -1;
        return true;
    }

private:
    std::shared_ptr<CountingGroup> m_last;
};

// Creation times are given as now minus an age, so an age is measured from the moment its case
// runs.
std::int64_t nowSeconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace

class BucketGroupStateSynchronizerTest : public ::testing::Test {
protected:
    // m_rest is built on m_service, which is declared before it and so already exists. The
    // endpoint is set before any check exists, so every request goes to this service.
    BucketGroupStateSynchronizerTest() : m_rest(m_service)
    {
        prepareTransportTest();
        fv_transfers::CFvTransfersGlobalConfig::getInstance()->setRestEndPointUrl(m_service.baseUrl());
    }
    // Stops the service before the members are destroyed, so no request is left in flight against
    // a service that is being torn down.
    ~BucketGroupStateSynchronizerTest() override { m_service.stop(); }

    std::shared_ptr<CTrasfersAsyncTasksExecutor> m_executor =
        std::make_shared<CTrasfersAsyncTasksExecutor>(2, "fv-ul-task-");
    TestService m_service;
    RestRoutes m_rest;
    Groups m_groups;
};

// What each answer about a bucket does to a download group and to an upload group.
TEST_F(BucketGroupStateSynchronizerTest, EachAnswerCancelsPausesOrLeavesTheGroup)
{
    // The cases run one after another, each making two requests, so the bound is set for the whole
    // table.
    Watchdog watchdog("bucket answers", std::chrono::seconds(100));
    // One row per answer: the bucket's status, upload flag and age, an optional fault for its
    // request, and the expected cancels and pauses. For example, "eight days old" expects one
    // pause of the upload group and nothing for the download group.
    struct Case {
        const char* name;
        std::string status;
        bool uploadAllowed;
        std::int64_t ageSeconds;
        std::optional<Fault> fault;
        int downloadCancels, uploadCancels, uploadPauses;
    };
    const std::int64_t hour = 3600, day = 24 * hour;
    const std::vector<Case> cases{
        {"expired", "EXPIRED", true, hour, std::nullopt, 1, 1, 0},
        {"deleted", "DELETED", true, hour, std::nullopt, 1, 1, 0},
        {"404", "EDITING", true, hour, Fault::statusCode(404), 1, 1, 0},
        {"410", "EDITING", true, hour, Fault::statusCode(410), 1, 1, 0},
        {"401", "EDITING", true, hour, rest_faults::jsonError(401, Json::Value()), 0, 0, 0},
        {"403", "EDITING", true, hour, rest_faults::jsonError(403, Json::Value()), 0, 0, 0},
        {"429", "EDITING", true, hour, rest_faults::jsonError(429, Json::Value()), 0, 0, 0},
        {"500", "EDITING", true, hour, Fault::statusCode(500), 0, 0, 0},
        {"malformed", "EDITING", true, hour, rest_faults::malformedJson(), 0, 0, 0},
        {"an hour old", "EDITING", true, hour, std::nullopt, 0, 0, 0},
        {"eight days old", "EDITING", true, 8 * day, std::nullopt, 0, 0, 1},
        {"closed to uploads", "EDITING", false, hour, std::nullopt, 0, 0, 1},
        {"no creation time", "EDITING", true, 8 * day, rest_faults::removeMember("bucket.created"), 0, 0, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own bucket (K1, K2, …), so no bucket or fault rule from an earlier
        // case is met again.
        const std::string bucket = "K" + std::to_string(++index);
        m_rest.addBucket(bucket, "tok", c.status, c.uploadAllowed, nowSeconds() - c.ageSeconds);
        // Clears the previous case's fault, so a case without one gets a plain answer.
        m_service.faults().clear();
        if (c.fault)
            m_service.faults().add(FaultRule{"GET", "/api/v2/bucket/" + bucket, 1, 0, *c.fault});
        // The same bucket and fault are checked once for a download group and once for an upload
        // group.
        for (const bool download : {true, false}) {
            Groups groups;
            const auto group = groups.add(bucket, "tok");
            {
                // The block ends the check before the counters are read.
                CBucketGroupStateSynchronizer check(groups, m_executor, download, std::chrono::seconds(30));
                check.initSync();
            }
            EXPECT_EQ(download ? c.downloadCancels : c.uploadCancels, group->cancels.load()) << download;
            // No row expects a download group to be paused; only upload groups are paused.
            EXPECT_EQ(download ? 0 : c.uploadPauses, group->pauses.load()) << download;
            // Resets are never expected, whatever the answer.
            EXPECT_EQ(0, group->resets.load());
        }
    }
}

// SILENT's request stalls while GONE answers EXPIRED. Once the 1000 ms bound passes, initSync
// returns: only GONE is cancelled, and SILENT's failure is logged once.
TEST_F(BucketGroupStateSynchronizerTest, ABucketThatNeverAnswersIsLeftAloneOnceTheBoundHasPassed)
{
    Watchdog watchdog("silent bucket", std::chrono::seconds(60));
    m_rest.addBucket("SILENT", "tok", "EXPIRED");
    m_rest.addBucket("GONE", "tok", "EXPIRED");
    m_service.faults().add(FaultRule{"GET", "/api/v2/bucket/SILENT", 1, 0, Fault::stall()});
    const auto silent = m_groups.add("SILENT", "tok");
    const auto gone = m_groups.add("GONE", "tok");
    LogCapture log;
    // The 1000 ms bound is well inside the watchdog's 60 seconds, so only returning at the bound
    // lets the test finish.
    CBucketGroupStateSynchronizer check(m_groups, m_executor, true, std::chrono::milliseconds(1000));
    check.initSync();
    EXPECT_EQ(0, silent->cancels.load());
    EXPECT_EQ(1, gone->cancels.load());
    EXPECT_EQ(1, log.count("Failed to update status of bucket with id: SILENT"));
}

// With no groups, initSync logs and returns. With a group, each call to initSync makes a fresh
// request.
TEST_F(BucketGroupStateSynchronizerTest, NoGroupsReturnsAtOnceAndASecondCheckAsksAgain)
{
    LogCapture log;
    {
        CBucketGroupStateSynchronizer check(m_groups, m_executor, true);
        check.initSync();
    }
    EXPECT_EQ(1, log.count("No groups scheduled for bucket status update"));

    m_rest.addBucket("B", "tok");
    const auto group = m_groups.add("B", "tok");
    CBucketGroupStateSynchronizer check(m_groups, m_executor, true);
    check.initSync();
    // Counts the requests logged for B after the first sync. The second call must add exactly one,
    // so an answer is not reused between calls.
    const std::size_t asked = m_service.log().forPath("/api/v2/bucket/B").size();
    EXPECT_EQ(1u, asked);
    check.initSync();
    EXPECT_EQ(asked + 1, m_service.log().forPath("/api/v2/bucket/B").size());
}

// initSync is left waiting on a stalled request; destroying the check from another thread must end
// that wait and take no action on the group.
TEST_F(BucketGroupStateSynchronizerTest, DestroyedWhileAnotherThreadWaitsEndsTheWaitWithoutActions)
{
    Watchdog watchdog("destroyed while waiting", std::chrono::seconds(60));
    m_rest.addBucket("SILENT", "tok", "EXPIRED");
    m_service.faults().add(FaultRule{"GET", "/api/v2/bucket/SILENT", 1, 0, Fault::stall()});
    const auto group = m_groups.add("SILENT", "tok");
    LogCapture log;
    // A one-hour bound means only the destruction can end the wait before the watchdog fires.
    auto check = std::make_unique<CBucketGroupStateSynchronizer>(m_groups, m_executor, true, std::chrono::hours(1));
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        check->initSync();
        returned = true;
    });
    // Waits for the log line, so the reset happens while initSync is waiting rather than before it
    // starts.
    ASSERT_TRUE(waitUntil([&] { return log.count("Start waiting for bucket status update") == 1; }, 30000));
    check.reset();
    waiter.join();
    EXPECT_TRUE(returned.load());
    // The bucket answers EXPIRED, but its answer never arrives, so the group is not cancelled.
    EXPECT_EQ(0, group->cancels.load());
}

// One status request, on the test's thread, against the same service.
class BucketStatusUpdateTaskTest : public BucketGroupStateSynchronizerTest {
protected:
    // Runs one task for `bucket`; the statuses it handed to its callback are in `reported`.
    dt_error run(const std::string& bucket, const CStopToken& stop, std::vector<BucketStatusInfo>& reported)
    {
        // The callback appends each status it is given; run returns exactly what exec returns.
        CBucketStatusUpdateTask task(bucket, "tok",
                                     [&](const BucketStatusInfo& status) { reported.push_back(status); });
        // exec gets an empty params pointer.
        std::shared_ptr<CTrasfersAsyncTasksExecutor::IAsyncTaskParams> params;
        return task.exec(params, stop);
    }
};

// The task's result says whether a status reached its callback; a failed request or an
// unreadable answer reaches nobody, a bucket the service no longer has is reported deleted.
TEST_F(BucketStatusUpdateTaskTest, ReportsTheStatusOnlyWhenTheAnswerWasRead)
{
    Watchdog watchdog("bucket status answers");
    struct Case {
        const char* name;
        std::optional<Fault> fault;
        dt_error result;
        fv_transfers::BucketStatus reportedStatus; // when reported
        bool uploadAllowed;
    };
    // "answered" reports the stored EXPIRED status with uploads closed. "gone" (410) is reported
    // as DELETED with uploadAllowed true, although the stored bucket has uploads closed. The error
    // cases report nothing.
    const std::vector<Case> cases{
        {"answered", std::nullopt, fv_transfers::dt_success, fv_transfers::BUCKET_STATUS_EXPIRED, false},
        {"gone", Fault::statusCode(410), fv_transfers::dt_success, fv_transfers::BUCKET_STATUS_DELETED, true},
        {"server error", Fault::statusCode(500), fv_transfers::dt_general_error, {}, false},
        {"malformed", rest_faults::malformedJson(), fv_transfers::dt_general_error, {}, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bucket = "S" + std::to_string(++index);
        m_rest.addBucket(bucket, "tok", "EXPIRED", false);
        m_service.faults().clear();
        if (c.fault)
            m_service.faults().add(FaultRule{"GET", "/api/v2/bucket/" + bucket, 1, 0, *c.fault});
        CStopToken stop;
        std::vector<BucketStatusInfo> reported;
        EXPECT_EQ(c.result, run(bucket, stop, reported));
        // An ASSERT, so reported[0] is read only when exactly one status was expected.
        ASSERT_EQ(c.result == fv_transfers::dt_success ? 1u : 0u, reported.size());
        if (!reported.empty()) {
            EXPECT_EQ(c.reportedStatus, reported[0].status);
            EXPECT_EQ(c.uploadAllowed, reported[0].uploadAllowed);
        }
    }
}

// A stopped run gives up on a service that never answers: the test ends only if it does.
TEST_F(BucketStatusUpdateTaskTest, AStoppedRunGivesUpWithoutReporting)
{
    Watchdog watchdog("stopped bucket status", std::chrono::seconds(30));
    m_rest.addBucket("SILENT", "tok");
    m_service.faults().add(FaultRule{"GET", "/api/v2/bucket/SILENT", 1, 0, Fault::stall()});
    CStopToken stop;
    // The stop is requested before exec starts, and the route stalls, so only the stop can end the
    // request.
    stop.requestStop();
    std::vector<BucketStatusInfo> reported;
    EXPECT_EQ(fv_transfers::dt_general_error, run("SILENT", stop, reported));
    EXPECT_TRUE(reported.empty());
}
