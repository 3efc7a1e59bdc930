/*
 * Tests CUploadUrlRefresher, which decides for each part whether its upload URL must be fetched
 * again and runs that fetch as one flight that many callers can share. The fixture builds a
 * refresher over a real four-thread executor. Its refresh callback counts its runs and can be held
 * on a gate. Decision tests size the parts with restart and then call mustRefresh, which should
 * never fetch. Flight tests take a TaskCompletion from flight and block in wait, which ends with
 * the fetch's code or with an interrupt, cancel or timeout. The tests also cover mapping URLs back
 * to parts through handedOut and partOf.
 */
#include "core/base/DtError.h"
#include "db/ChannelsDbInfo.h"
#include "framework/TransferProgressTracker.h"
#include "framework/TrasfersAsyncTasksExecutor.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/StopSignal.h"
#include "upload/UploadUrlRefresher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using fv_transfers::CChannelsDbInfo;
using fv_transfers::CStopToken;
using fv_transfers::CTransferProgressTracker;
using fv_transfers::CTrasfersAsyncTasksExecutor;
using fv_transfers::CUploadUrlRefresher;
using fv_transfers::dt_error;
using fv_transfers::TaskCompletion;

namespace {

// This is the default bound on wait. It is long enough that it never passes during a test unless a
// case sets its own bound.
constexpr std::chrono::milliseconds kLongWait{std::chrono::minutes(10)};
constexpr std::chrono::seconds kGateDeadline{30};

// Expiry values in these tests are whole seconds, so the tracker's wall-clock milliseconds are cut
// down to seconds.
std::int64_t nowSeconds()
{
    return static_cast<std::int64_t>(CTransferProgressTracker::systemNowMs() / 1000);
}

// A refresher over a real executor whose refresh counts its runs, answers `result` and, when the
// test closes the gate first, holds until it opens.
class UploadUrlRefresherTest : public ::testing::Test {
protected:
    // `wait` is the bound handed to the refresher for how long wait may block. The case that
    // passes 0 expects dt_timeout.
    std::unique_ptr<CUploadUrlRefresher> make(bool multipart, std::chrono::milliseconds wait = kLongWait)
    {
        auto refresher = std::make_unique<CUploadUrlRefresher>(m_executor, multipart, wait);
        refresher->setRefresh([this](const CStopToken& stop) {
            // This counts runs of the callback, that is, real fetches, not calls to mustRefresh.
            ++fetches;
            // A held refresh polls the gate every 50 ms and also gives up once its stop token is
            // requested, so ending the executor never hangs on it. In either case it answers
            // whatever `result` holds at that moment.
            if (held)
                while (!gate.waitFor(std::chrono::milliseconds(50)) && !stop.stopRequested()) {
                }
            return result.load();
        });
        return refresher;
    }

    // Asks for part 0 of a refresher made for one part, with a URL that is neither expired nor refused.
    static bool ask(CUploadUrlRefresher& refresher, std::int64_t expires = 0, bool refused = false,
                    const std::string& url = "https://storage/part")
    {
        // mustRefresh takes a part index and the part's {url, expires, refused}.
        return refresher.mustRefresh(0, {url, expires, refused});
    }

    // These are atomics because the callback runs on executor threads while the test body reads
    // and sets them.
    std::atomic<int> fetches{0};
    std::atomic<dt_error> result{fv_transfers::dt_success};
    std::atomic<bool> held{false};
    // The test raises the gate to let held refreshes return.
    fv_test::StopSignal gate;
    // Last, so it ends first: its end stops and joins the refreshes, which use the members above.
    std::shared_ptr<CTrasfersAsyncTasksExecutor> m_executor =
        std::make_shared<CTrasfersAsyncTasksExecutor>(4, "fv-test-task-");
};

TEST_F(UploadUrlRefresherTest, RefreshesOnlyWhatTheUrlOrTheAsksCallFor)
{
    const std::int64_t unknown = CChannelsDbInfo::kUnknownUrlExpiry;
    const std::int64_t lasting = nowSeconds() + 3600;
    // One second ahead counts as inside the refresher's margin, as the expiring case expects a
    // refresh.
    const std::int64_t expiring = nowSeconds() + 1;
    const std::int64_t past = nowSeconds() - 10;
    struct Ask {
        std::int64_t expires;
        bool refused;
        std::string url;
        bool refresh;
    };
    struct Case {
        std::string name;
        bool multipart;
        std::vector<Ask> asks;
    };
    // In the retry cases, a second ask for the same part is a retry. A single part refreshes on
    // its first retry only. A multipart part with an unknown expiry refreshes on every retry, and
    // one with a known, lasting expiry never does.
    const Case cases[] = {
        {"a lasting URL is used as it is", false, {{lasting, false, "u", false}}},
        {"an unknown expiry is no reason", true, {{unknown, false, "u", false}}},
        {"a missing URL", false, {{lasting, false, "", true}}},
        {"an expired URL", true, {{past, false, "u", true}}},
        {"a URL within the margin of its expiry", false, {{expiring, false, "u", true}}},
        {"a refused URL, every time it is refused", true, {{lasting, true, "u", true}, {lasting, true, "u", true}}},
        {"a single part's retry, once",
         false,
         {{lasting, false, "u", false}, {lasting, false, "u", true}, {lasting, false, "u", false}}},
        {"a multipart part's retry with an unknown expiry, each time",
         true,
         {{unknown, false, "u", false}, {unknown, false, "u", true}, {unknown, false, "u", true}}},
        {"a multipart part's retry with a known expiry, never",
         true,
         {{lasting, false, "u", false}, {lasting, false, "u", false}, {lasting, false, "u", false}}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh refresher so ask counts do not carry over. restart(1) gives it
        // one part, part 0.
        auto refresher = make(c.multipart);
        refresher->restart(1);
        for (std::size_t i = 0; i < c.asks.size(); ++i) {
            const Ask& a = c.asks[i];
            EXPECT_EQ(a.refresh, ask(*refresher, a.expires, a.refused, a.url)) << c.name << ", ask " << i + 1;
        }
    }
    // Only mustRefresh was called, so the callback must not have run at all.
    EXPECT_EQ(0, fetches.load()) << "deciding never fetches";
}

TEST_F(UploadUrlRefresherTest, EachPartCountsItsOwnAsksUntilItsUrlsAreReplaced)
{
    auto refresher = make(true);
    const std::string url = "u";
    refresher->restart(2);
    // Part 0's ask does not count toward part 1, so part 1's first ask is still not a retry.
    EXPECT_FALSE(refresher->mustRefresh(0, {url, CChannelsDbInfo::kUnknownUrlExpiry, false}));
    EXPECT_FALSE(refresher->mustRefresh(1, {url, CChannelsDbInfo::kUnknownUrlExpiry, false}));
    EXPECT_TRUE(refresher->mustRefresh(1, {url, CChannelsDbInfo::kUnknownUrlExpiry, false}));
    // restart clears the ask counts, so part 1's next ask is treated as a first ask again.
    refresher->restart(2);
    EXPECT_FALSE(refresher->mustRefresh(1, {url, CChannelsDbInfo::kUnknownUrlExpiry, false}));
}

TEST_F(UploadUrlRefresherTest, AChannelNamesItsPartByAnyUrlThatPartWasGiven)
{
    auto refresher = make(true);
    refresher->restart(2);
    refresher->handedOut("https://storage/1?old", 0);
    refresher->handedOut("https://storage/2?old", 1);
    // The URLs handed out before restart stay mapped to their parts, alongside the new ones. An
    // unknown URL maps to -1.
    refresher->restart(2);
    refresher->handedOut("https://storage/1?new", 0);
    EXPECT_EQ(0, refresher->partOf("https://storage/1?old")) << "a channel still holding a replaced URL";
    EXPECT_EQ(0, refresher->partOf("https://storage/1?new"));
    EXPECT_EQ(1, refresher->partOf("https://storage/2?old"));
    EXPECT_EQ(-1, refresher->partOf("https://storage/3"));
}

TEST_F(UploadUrlRefresherTest, ASinglePartServedItsRefreshedUrlRetriesOnlyAfterTheFileIsReset)
{
    auto refresher = make(false);
    refresher->restart(1);
    EXPECT_FALSE(ask(*refresher));
    EXPECT_TRUE(ask(*refresher)) << "the first retry refreshes";
    // served marks that part 0 has got its refreshed URL, so later retries keep it. forgetAsks
    // clears the counts, as when the file is run again.
    refresher->served(0);
    EXPECT_FALSE(ask(*refresher)) << "a second retry takes the URL it has";
    refresher->forgetAsks();
    EXPECT_FALSE(ask(*refresher));
    EXPECT_TRUE(ask(*refresher)) << "a file run again refreshes on its first retry again";
}

TEST_F(UploadUrlRefresherTest, ChannelsAskingTogetherShareOneFetchAndItsAnswer)
{
    fv_test::Watchdog watchdog("channels waiting for one refresh");
    // The gate is held before make, so the first refresh blocks and stays in flight while all six
    // threads join it.
    held = true;
    auto refresher = make(false);
    constexpr int kChannels = 6;
    std::vector<dt_error> answers(kChannels, fv_transfers::dt_general_error);
    std::atomic<int> joined{0};
    std::vector<std::thread> channels;
    for (int i = 0; i < kChannels; ++i) {
        channels.emplace_back([&, i] {
            // flight gives the shared completion, or null when no fetch can start. Null is
            // recorded as cancelled.
            const std::shared_ptr<TaskCompletion> flight = refresher->flight();
            ++joined;
            answers[static_cast<std::size_t>(i)] =
                flight ? refresher->wait(flight, nullptr, nullptr) : fv_transfers::dt_cancelled;
        });
    }
    // The gate opens only once every thread holds a flight and exactly one fetch has started, so
    // the threads are sure to overlap.
    ASSERT_TRUE(fv_test::waitUntil([&] { return joined.load() == kChannels && fetches.load() == 1; }, 20000));
    gate.raise();
    for (std::thread& channel : channels)
        channel.join();
    // Six callers joined, yet only one fetch ran, and every caller got its answer.
    EXPECT_EQ(1, fetches.load());
    for (const dt_error answer : answers)
        EXPECT_EQ(fv_transfers::dt_success, answer);
}

TEST_F(UploadUrlRefresherTest, AFailedRefreshAnswersItsCodeAndTheNextAskFetchesAgain)
{
    fv_test::Watchdog watchdog("a failing refresh");
    result = fv_transfers::dt_rest_client_error;
    auto refresher = make(true);
    const std::shared_ptr<TaskCompletion> first = refresher->flight();
    ASSERT_TRUE(first);
    EXPECT_EQ(fv_transfers::dt_rest_client_error, refresher->wait(first, nullptr, nullptr));
    result = fv_transfers::dt_success;
    const std::shared_ptr<TaskCompletion> second = refresher->flight();
    ASSERT_TRUE(second);
    // A finished flight is not reused: the next ask gets a new completion and a new fetch.
    EXPECT_NE(first, second);
    EXPECT_EQ(fv_transfers::dt_success, refresher->wait(second, nullptr, nullptr));
    EXPECT_EQ(2, fetches.load());
}

TEST_F(UploadUrlRefresherTest, AWaitingChannelGivesUpWithoutTheRefreshEverAnswering)
{
    fv_test::Watchdog watchdog("waits for a refresh that never answers");
    // The gate stays closed through every case, so each wait can end only by abandonment,
    // cancellation or its bound.
    held = true;
    struct Case {
        std::string name;
        std::chrono::milliseconds bound;
        bool abandoned;
        bool cancelled;
        dt_error expected;
    };
    const Case cases[] = {
        {"the channel is abandoned", kLongWait, true, false, fv_transfers::dt_interrupted},
        {"the file is cancelled", kLongWait, false, true, fv_transfers::dt_cancelled},
        {"the bound passes", std::chrono::milliseconds(0), false, false, fv_transfers::dt_timeout},
    };
    for (const Case& c : cases) {
        auto refresher = make(false, c.bound);
        const std::shared_ptr<TaskCompletion> flight = refresher->flight();
        ASSERT_TRUE(flight) << c.name;
        // The second and third arguments are predicates that wait polls. Abandonment gives
        // dt_interrupted and cancellation gives dt_cancelled. A zero bound gives dt_timeout.
        EXPECT_EQ(c.expected, refresher->wait(
                                  flight, [&] { return c.abandoned; }, [&] { return c.cancelled; }))
            << c.name;
    }
    // This releases the refreshes still held from every case so they can return.
    gate.raise();
}

TEST_F(UploadUrlRefresherTest, NoRefreshStartsOnceTheExecutorHasEnded)
{
    auto refresher = make(false);
    // This drops the fixture's only pointer to the executor. The test expects the refresher to
    // start no flight and the callback never to run.
    m_executor.reset();
    EXPECT_EQ(nullptr, refresher->flight());
    EXPECT_EQ(0, fetches.load());
}

} // namespace
