/*
 * Runs a CUploadChannel against a local test service, over HTTP or HTTPS by the test parameter, or
 * against a scripted server, uploading a byte range of a patterned local file. TestFile acts as
 * the channel's owner and the source of its upload details, RunRecorder gathers its state events
 * to find where a run ended, and ProgressTotal sums its progress events while holding them within
 * the file's size. Each test checks what the server logged or stored, the channel's row in the
 * channels table, the library's log and the progress total. Fault rules on the service shape the
 * storage's answers.
 */
#include "core/base/DtError.h"
#include "core/config/FvTransfersGlobalConfig.h"
#include "core/log/FvTransfersLogger.h"
#include "core/rest/RestApiMultiPartUploadComplete.h"
#include "core/rest/RestApiMultiPartUploadInitialize.h"
#include "db/ChannelsDbInfo.h"
#include "db/DbConnection.h"
#include "framework/TransferBufferManagerFactory.h"
#include "framework/TransferFileBase.h"
#include "upload/UploadChannel.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/TestBytes.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/TransportTest.h"
#include "support/fixtures/Watchdog.h"
#include "support/net/ScriptedServer.h"
#include "support/net/TestCa.h"
#include "support/service/RestRoutes.h"
#include "support/service/TestService.h"

#include <Poco/Delegate.h>
#include <Poco/String.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace fv_transfers;
using fv_test::EventRecorder;
using fv_test::Fault;
using fv_test::FaultRule;
using fv_test::LoggedRequest;
using fv_test::TempDir;
using fv_test::TestService;
using fv_test::Watchdog;

namespace {

using State = ITransferChannel::State;
using Event = ITransferChannel::StateEventData;
// What a wait answers when no event came.
const Event kNoEvent{static_cast<ITransferChannel::State>(-1), static_cast<FileErrorCode>(-1)};

// The file a channel belongs to, and the source of its upload details: by default it leaves
// the channel's URL and headers as they are.
class TestFile : public CTransferFileBase, public IUploadDetailsSource {
public:
    void getFileUid(std::string& uid) override { uid = "file-uid"; }
    void getBucketId(std::string& bucketId) override { bucketId = "bucket"; }
    int getGroupId() override { return 7; }
    // Counts each call. An empty URL or header list leaves the channel's own values in place,
    // while the digest is always overwritten, with an empty one until give sets another.
    dt_error getUploadDetails(std::string& url, RestHeaderList& headers, std::vector<unsigned char>& md5,
                              const std::function<bool()>&) override
    {
        // One mutex covers every field, so a call sees a whole set given by give, never a mix of
        // two.
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_calls;
        if (!m_url.empty())
            url = m_url;
        if (!m_headers.empty())
            headers = m_headers;
        md5 = m_md5;
        return m_result;
    }
    // Takes effect at the channel's next request for details, that is its next attempt.
    void give(const std::string& url, const RestHeaderList& headers, const std::vector<unsigned char>& md5,
              dt_error result = dt_success)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_url = url;
        m_headers = headers;
        m_md5 = md5;
        m_result = result;
    }
    int calls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::string m_url;
    RestHeaderList m_headers;
    std::vector<unsigned char> m_md5;
    dt_error m_result = dt_success;
    int m_calls = 0;
};

// The end of a run: its last event, once that is neither running nor paused.
class RunRecorder {
public:
    // Records every event, running and paused ones included.
    void onState(const void*, Event& event) { m_events.record(event); }
    // The first end event after `skip` events ({-1, -1} when none came in time).
    Event endAfter(std::size_t skip = 0)
    {
        // Waits, up to a minute each, for the count-th event and returns it if it ends the run;
        // with skip 3 the search starts at the fourth event, so a test can pass the count it saw
        // before a new start and look only at that run.
        for (std::size_t count = skip + 1;; ++count) {
            if (!m_events.waitForCount(count, 60000))
                return kNoEvent;
            const Event event = m_events.values()[count - 1];
            if (event.state != State::stateRunning && event.state != State::statePaused)
                return event;
        }
    }
    // Whether the run entered its paused wait.
    bool paused()
    {
        // Scans from the first event with no skip, so it suits a recorder that has seen only one
        // run.
        for (std::size_t count = 1;; ++count) {
            if (!m_events.waitForCount(count, 60000))
                return false;
            if (m_events.values()[count - 1].state == State::statePaused)
                return true;
        }
    }
    // Number of events so far; tests pass it to endAfter to skip earlier runs.
    std::size_t count() const { return m_events.values().size(); }

private:
    EventRecorder<Event> m_events;
};

// The total of the progress of several channels; never below 0 nor above the size.
class ProgressTotal {
public:
    explicit ProgressTotal(std::int64_t size) : m_size(size) {}
    void onProgress(const void*, Poco::Int64& bytes)
    {
        // The atomic add returns the new sum, which each event checks at once against 0 and the
        // size; negative deltas, progress taken back, are counted as well.
        const std::int64_t total = m_total += bytes;
        if (bytes < 0)
            ++m_takeBacks;
        EXPECT_GE(total, 0);
        EXPECT_LE(total, m_size);
    }
    std::int64_t total() const { return m_total.load(); }
    int takeBacks() const { return m_takeBacks.load(); }
    // Leaves the take-back count as it is.
    void reset() { m_total = 0; }

private:
    const std::int64_t m_size;
    std::atomic<std::int64_t> m_total{0};
    std::atomic<int> m_takeBacks{0};
};

std::string libraryLog()
{
    // Flushes first so everything logged so far is in the file; tests take the current size as a
    // mark and search only what follows it.
    flushLog();
    return fv_test::readFile(getLogFilePath());
}

std::vector<std::string> headerNames(const LoggedRequest& request)
{
    // Lower-cased, so names compare without regard to case.
    std::vector<std::string> names;
    for (const auto& field : request.headers.fields())
        names.push_back(Poco::toLower(field.first));
    return names;
}

// The position of each of `names` among the request's headers, in that order.
bool inOrder(const LoggedRequest& request, const std::vector<std::string>& names)
{
    // Each search starts where the previous name was found, so other headers may sit between the
    // listed ones, but the listed ones must keep their order.
    const std::vector<std::string> all = headerNames(request);
    auto from = all.begin();
    for (const std::string& name : names) {
        from = std::find(from, all.end(), name);
        if (from == all.end())
            return false;
    }
    return true;
}

fv_test::TestServiceOptions serviceOptions(bool ignoreExpect = false)
{
    fv_test::TestServiceOptions options;
    // HTTPS is on so a test can pick either scheme through url(path, secure()).
    options.https = true;
    options.requireSignedStorage = false;
    // When true the storage never answers 100 Continue.
    options.storageIgnoresExpect = ignoreExpect;
    return options;
}

// A local file, a channels table, a test service over HTTP or HTTPS (the parameter).
class UploadChannelTest : public ::testing::TestWithParam<bool> {
protected:
    // The range starts 64 KiB into the 256 KiB file and spans 128 KiB, so an upload that ignored
    // the offset would store the wrong bytes.
    static constexpr std::size_t kFileSize = 256 * 1024;
    static constexpr std::uint64_t kOffset = 65536;
    static constexpr std::uint64_t kRangeSize = 131072;

    UploadChannelTest()
    {
        fv_test::prepareTransportTest();
        // The test CA's file, so HTTPS connections can check the service's certificate.
        CFvTransfersGlobalConfig::getInstance()->setCaCertificatesFile(fv_test::TestCa::instance().caFile());
        m_content = fv_test::patternedBytes(kFileSize);
        m_path = m_dir.file("local");
        fv_test::writeFile(m_path, m_content);
        std::string error;
        m_db = CDbConnection::open(m_dir.file("t.db"), CDbConnection::kBusyTimeoutSeconds, error);
        m_table = std::make_shared<CChannelsDbInfo>(m_db);
        m_buffers = createTransferBufferManager(0);
        m_buffers->init(8 * 1024 * 1024);
        // Back-off of 1 to 2 ms keeps retries from slowing the tests.
        m_seams.firstBackOff = std::chrono::milliseconds(1);
        m_seams.maxBackOff = std::chrono::milliseconds(2);
    }

    bool secure() const { return GetParam(); }
    std::string range(std::uint64_t offset = kOffset, std::uint64_t size = kRangeSize) const
    {
        return m_content.substr(offset, size);
    }

    // Both owner arguments are m_file, and the number after them is the part number, as the
    // multipart test passes it; every channel reports to m_run and m_progress until a test swaps
    // the delegates.
    std::unique_ptr<CUploadChannel> makeChannel(const std::string& url, std::uint64_t offset = kOffset,
                                                std::uint64_t size = kRangeSize, const RestHeaderList& headers = {},
                                                bool storeRow = true, const std::string& path = "")
    {
        // An empty path means the fixture's file.
        ChannelDescription description{path.empty() ? m_path : path, offset, size, "ul", ""};
        auto channel = std::make_unique<CUploadChannel>(url, description, headers, &m_file, &m_file, 1, m_buffers,
                                                        m_table, storeRow, m_seams);
        channel->stateEvent += Poco::delegate(&m_run, &RunRecorder::onState);
        channel->progressEvent += Poco::delegate(&m_progress, &ProgressTotal::onProgress);
        return channel;
    }

    std::vector<CChannelsDbInfo::ChannelInfo> rows()
    {
        std::vector<CChannelsDbInfo::ChannelInfo> stored;
        m_table->selectAll(stored);
        return stored;
    }

    // Declared first, so it is destroyed last, after the database connection whose file lives in
    // it.
    TempDir m_dir;
    std::string m_content;
    std::string m_path;
    std::shared_ptr<CDbConnection> m_db;
    std::shared_ptr<CChannelsDbInfo> m_table;
    std::shared_ptr<ITransferBufferManager> m_buffers;
    ChannelSeams m_seams;
    TestFile m_file;
    RunRecorder m_run;
    ProgressTotal m_progress{static_cast<std::int64_t>(kFileSize)};
};

// Names the instances Http and Https instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(HttpAndHttps, UploadChannelTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

} // namespace

TEST_P(UploadChannelTest, SendsTheRangeAfterContinueAndStoresItsRow)
{
    Watchdog watchdog("a plain upload");
    TestService service(serviceOptions());
    const RestHeaderList headers = {{"x-fv-b", "2"}, {"x-fv-a", "1"}, {"Content-Type", "application/octet-stream"}};
    auto channel = makeChannel(service.url("/storage/object", secure()), kOffset, kRangeSize, headers);
    // Construction already stored the row, with state 1, the headers, the offset and the size.
    ASSERT_EQ(1u, rows().size());
    EXPECT_EQ(1u, rows()[0].State);
    EXPECT_EQ(headers, rows()[0].headers);
    EXPECT_EQ(kOffset, rows()[0].LocalOffset);
    EXPECT_EQ(kRangeSize, rows()[0].BytesToUpload);

    const std::size_t logMark = libraryLog().size();
    ASSERT_EQ(0, channel->start());
    const Event end = m_run.endAfter();
    // Stopping after the end still logs the cancel line checked below.
    channel->stop();
    EXPECT_EQ(State::stateCompleted, end.state);
    const std::string url = service.url("/storage/object", secure());
    const std::string log = libraryLog().substr(logMark);
    for (const std::string& line :
         {"Starting upload of a channel. Channel url: " + url + ". Offset: 65536",
          std::string("Received expected HTTP response!"), std::string("Transfer completed! Receiving response!"),
          "Successfully uploaded path: " + url + ". Http status: 200",
          "Canceling upload of a channel. Channel url: " + url + ". Offset: 65536"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    EXPECT_EQ(std::optional<std::string>(range()), service.model().objects().contents("object"));
    EXPECT_EQ(static_cast<std::int64_t>(kRangeSize), m_progress.total());
    // The row moves from 1 to 3 on completion.
    EXPECT_EQ(3u, rows()[0].State);
    // One attempt, so the details were asked for once.
    EXPECT_EQ(1, m_file.calls());

    const auto puts = service.log().forPath("/storage/object");
    ASSERT_EQ(1u, puts.size());
    EXPECT_EQ("PUT", puts[0].method);
    EXPECT_EQ("100-continue", puts[0].headers.get("Expect"));
    EXPECT_EQ(std::to_string(kRangeSize), puts[0].headers.get("Content-Length"));
    // The caller's headers go first, in the order given, then Content-Length and Expect.
    EXPECT_TRUE(inOrder(puts[0], {"x-fv-b", "x-fv-a", "content-type", "content-length", "expect"}))
        << ::testing::PrintToString(headerNames(puts[0]));
}

// The details the owner gives before each attempt replace the channel's, and a digest it knows
// is the one the ETag is held to: the bytes are not hashed again.
TEST_P(UploadChannelTest, TakesUrlHeadersAndDigestFromItsOwner)
{
    Watchdog watchdog("owner details");
    TestService service(serviceOptions());
    auto channel = makeChannel(service.url("/storage/stale", secure()));
    // A digest of the right bytes, so the fresh URL and part-number header are all that change.
    m_file.give(service.url("/storage/fresh", secure()), {{"x-fv-part-number", "4"}}, fv_test::md5Digest(range()));
    channel->start();
    EXPECT_EQ(State::stateCompleted, m_run.endAfter().state);
    channel->stop();
    EXPECT_TRUE(service.log().forPath("/storage/stale").empty());
    const auto puts = service.log().forPath("/storage/fresh");
    ASSERT_EQ(1u, puts.size());
    EXPECT_EQ("4", puts[0].headers.get("x-fv-part-number"));

    // A digest that the bytes do not have fails every attempt, and the mismatch line shows
    // that no digest was calculated.
    m_file.give("", {}, fv_test::md5Digest("other bytes"));
    // Two retries: three requests in all, to the URL the owner gave before.
    channel->setMaxRetries(2);
    // Events of the first run are skipped, so endAfter reports this run's end.
    const std::size_t seen = m_run.count();
    const std::size_t logMark = libraryLog().size();
    channel->start();
    const Event failed = m_run.endAfter(seen);
    channel->stop();
    EXPECT_EQ(State::stateErrored, failed.state);
    EXPECT_EQ(fileErrorTransfer, failed.outcome);
    EXPECT_EQ(3u, service.log().forPath("/storage/fresh").size());
    // Nothing follows the colon: the channel compared the given digest without computing one.
    EXPECT_NE(std::string::npos,
              libraryLog().substr(logMark).find("Upload failed due to md5 checksum mismatch. Calculated md5: \n"));
    // An errored run leaves state 2 in the row.
    EXPECT_EQ(2u, rows()[0].State);
}

TEST_P(UploadChannelTest, AnswersOfTheStorageDecideTheRun)
{
    // The storage's ETag: the lower-case hex MD5 of the range, in quotes.
    const std::string rightEtag = "\"" + fv_test::md5Hex(range()) + "\"";
    struct Case {
        const char* name;
        std::uint64_t size;
        std::function<void(TestService&)> faults;
        std::int32_t state;
        std::int32_t outcome;
        // The body bytes the service read of each request, in order.
        std::vector<std::uint64_t> bodies;
        // Whether each request asked for "100 Continue".
        std::vector<bool> expects;
    };
    const auto setEtag = [](std::string value) {
        // An empty value removes the header; any other replaces it.
        return Fault::mutateResponse([value](fv_test::ServiceResponse& response) {
            if (value.empty())
                response.headers.remove("ETag");
            else
                response.headers.set("ETag", value);
        });
    };
    const Case cases[] = {
        {"continue then the right ETag",
         kRangeSize,
         [](TestService&) {},
         State::stateCompleted,
         0,
         {kRangeSize},
         {true}},
        {"an empty range gets its answer at once", 0, [](TestService&) {}, State::stateCompleted, 0, {0}, {true}},
        {"a refusal instead of continue sends no body",
         kRangeSize,
         [](TestService& s) {
             // 403 in place of 100 Continue: no body byte is sent, and the run ends with
             // fileErrorConnect.
             s.faults().add({"PUT", "/storage/*", 1, 0, Fault::statusCode(403)});
         },
         State::stateErrored,
         fileErrorConnect,
         {0, 0},
         {true, true}},
        {"a final 500 sends the whole range again",
         kRangeSize,
         [](TestService& s) {
             // On the first request only, the storage reads the whole body and then answers 500;
             // the retry sends the range again and completes.
             s.faults().add({"PUT", "/storage/*", 1, 1, Fault::mutateResponse([](fv_test::ServiceResponse& r) {
                                 r.setBody(500, "after the body", "text/plain");
                             })});
         },
         State::stateCompleted,
         0,
         {kRangeSize, kRangeSize},
         {true, true}},
        {"a 3xx final answer stands or falls by its ETag",
         kRangeSize,
         [](TestService& s) {
             // With a 303 and the right ETag the run still completes: the ETag, not the 3xx
             // status, decides.
             s.faults().add({"PUT", "/storage/*", 1, 1,
                             Fault::mutateResponse([](fv_test::ServiceResponse& r) { r.status = 303; })});
         },
         State::stateCompleted,
         0,
         {kRangeSize},
         {true}},
        {"417 drops the expectation from the next attempt",
         kRangeSize,
         [](TestService& s) {
             // After 417 the retry leaves out Expect and sends the body at once.
             s.faults().add({"PUT", "/storage/*", 1, 1, Fault::statusCode(417)});
         },
         State::stateCompleted,
         0,
         {0, kRangeSize},
         {true, false}},
        {"unquoted ETag",
         kRangeSize,
         [&](TestService& s) {
             // Unquoted, upper-case, missing and wrong ETags each fail every attempt: the check
             // wants the exact quoted lower-case digest.
             s.faults().add({"PUT", "/storage/*", 1, 0, setEtag(fv_test::md5Hex(range()))});
         },
         State::stateErrored,
         fileErrorTransfer,
         {kRangeSize, kRangeSize},
         {true, true}},
        {"upper-case ETag",
         kRangeSize,
         [&](TestService& s) {
             s.faults().add({"PUT", "/storage/*", 1, 0, setEtag(Poco::toUpper(rightEtag))});
         },
         State::stateErrored,
         fileErrorTransfer,
         {kRangeSize, kRangeSize},
         {true, true}},
        {"no ETag",
         kRangeSize,
         [&](TestService& s) {
             s.faults().add({"PUT", "/storage/*", 1, 0, setEtag("")});
         },
         State::stateErrored,
         fileErrorTransfer,
         {kRangeSize, kRangeSize},
         {true, true}},
        {"wrong ETag",
         kRangeSize,
         [](TestService& s) {
             s.faults().add({"PUT", "/storage/*", 1, 0, Fault::wrongEtag()});
         },
         State::stateErrored,
         fileErrorTransfer,
         {kRangeSize, kRangeSize},
         {true, true}},
        {"the connection closes mid-body",
         kRangeSize,
         [](TestService& s) {
             // The connection closes after 4096 body bytes; the retry sends the whole range, not
             // the rest.
             s.faults().add({"PUT", "/storage/*", 1, 1, Fault::closeMidRequest(4096)});
         },
         State::stateCompleted,
         0,
         {4096, kRangeSize},
         {true, true}},
    };
    // A fresh service per case brings a new log and new fault rules; the run recorder is shared,
    // so the seen count confines endAfter to this case's run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog watchdog(c.name);
        TestService service(serviceOptions());
        c.faults(service);
        m_progress.reset();
        auto channel = makeChannel(service.url("/storage/object", secure()), kOffset, c.size);
        channel->setMaxRetries(2);
        const std::size_t seen = m_run.count();
        channel->start();
        const Event end = m_run.endAfter(seen);
        channel->stop();
        EXPECT_EQ(c.state, end.state);
        EXPECT_EQ(c.outcome, end.outcome);
        const auto puts = service.log().forPath("/storage/object");
        std::vector<std::uint64_t> bodies;
        std::vector<bool> expects;
        for (const LoggedRequest& request : puts) {
            bodies.push_back(request.bodyBytes);
            expects.push_back(request.headers.has("Expect"));
        }
        EXPECT_EQ(c.bodies, bodies);
        EXPECT_EQ(c.expects, expects);
        const bool done = c.state == State::stateCompleted;
        // A failed run takes back any progress it reported, so only a completed one leaves the
        // range's size.
        EXPECT_EQ(done ? static_cast<std::int64_t>(c.size) : 0, m_progress.total());
        if (done) {
            // A completed run stored exactly the range's bytes.
            EXPECT_EQ(std::optional<std::string>(range(kOffset, c.size)), service.model().objects().contents("object"));
        }
        // The row's state is the run's final State as a number.
        EXPECT_EQ(static_cast<std::uint32_t>(c.state), rows().at(0).State);
    }
}

// A server that never answers "100 Continue" still gets the body, after the short wait rather
// than the receive time-out.
TEST_P(UploadChannelTest, ServerIgnoringExpectGetsTheBodyAfterTheWait)
{
    Watchdog watchdog("Expect ignored");
    TestService service(serviceOptions(true));
    const std::size_t logMark = libraryLog().size();
    auto channel = makeChannel(service.url("/storage/object", secure()));
    // Only the third time-out is set, to a minute; the upload ends long before it could fire.
    channel->setTimeouts({0, 0, 60000});
    channel->start();
    EXPECT_EQ(State::stateCompleted, m_run.endAfter().state);
    channel->stop();
    EXPECT_EQ(std::optional<std::string>(range()), service.model().objects().contents("object"));
    const auto puts = service.log().forPath("/storage/object");
    ASSERT_EQ(1u, puts.size());
    EXPECT_EQ("100-continue", puts[0].headers.get("Expect"));
    const std::string log = libraryLog().substr(logMark);
    // The wait's log line is present and the interim one absent, so the body went without a 100
    // Continue.
    EXPECT_NE(std::string::npos, log.find("No interim response within"));
    EXPECT_EQ(std::string::npos, log.find("Received expected HTTP response!"));
}

// The interim and the final head may come in one read, or the interim one only after the
// body: either way the final answer is the one checked.
TEST_P(UploadChannelTest, FinalAnswerIsFoundWhereverTheInterimOneCame)
{
    // The final head carries the right quoted ETag and an empty body.
    const std::string finalHead =
        "HTTP/1.1 200 OK\r\nETag: \"" + fv_test::md5Hex(range()) + "\"\r\nContent-Length: 0\r\n\r\n";
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    struct Case {
        const char* name;
        fv_test::Script script;
    };
    const Case cases[] = {
        {"both heads in one write",
         fv_test::Script().readHead().write(interim + finalHead).readBody().gate("body read")},
        {"continue only after the body",
         fv_test::Script().readHead().readBody().write(interim + finalHead).gate("body read")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog watchdog(c.name);
        fv_test::ScriptedServer::Options options;
        options.tls = secure();
        fv_test::ScriptedServer server({c.script}, options);
        auto channel = makeChannel(server.url("/storage/object"));
        channel->setMaxRetries(1);
        const std::size_t seen = m_run.count();
        channel->start();
        const Event end = m_run.endAfter(seen);
        channel->stop();
        EXPECT_EQ(State::stateCompleted, end.state);
        // One connection: the first attempt succeeded, with no retry.
        EXPECT_EQ(1, server.connectionCount());
        // The answer may come before the server has read the whole body: wait until it has.
        ASSERT_TRUE(server.waitAtGate("body read", 20000));
        server.openGate("body read");
        const std::string received = server.received(0);
        ASSERT_GE(received.size(), kRangeSize);
        // The server's bytes begin with the request head, so the body is the last kRangeSize of
        // them.
        EXPECT_EQ(fv_test::md5Hex(range()), fv_test::md5Hex(received.substr(received.size() - kRangeSize)));
    }
}

// A storage that stops reading the body ends the attempt through the send time-out; the next
// attempt sends the whole range.
TEST_P(UploadChannelTest, StalledBodyTimesOutAndIsRetried)
{
    Watchdog watchdog("stalled body", std::chrono::seconds(110));
    // 16 MiB, so the body is still being sent when the storage stops reading.
    constexpr std::uint64_t kBig = 16 * 1024 * 1024;
    const std::string content = fv_test::patternedBytes(kBig, 11);
    const std::string path = m_dir.file("big");
    fv_test::writeFile(path, content);
    TestService service(serviceOptions());
    // On the first request only, the storage stops reading after 64 KiB of body.
    service.faults().add({"PUT", "/storage/*", 1, 1, Fault::stallRequest(65536)});
    ProgressTotal progress(static_cast<std::int64_t>(kBig));
    // No row, and the big file instead of the fixture's.
    auto channel = makeChannel(service.url("/storage/big", secure()), 0, kBig, {}, false, path);
    // Swapped for a total bounded by this file's size; the fixture's is bounded by 256 KiB.
    channel->progressEvent -= Poco::delegate(&m_progress, &ProgressTotal::onProgress);
    channel->progressEvent += Poco::delegate(&progress, &ProgressTotal::onProgress);
    // The idle time-out also runs on the healthy attempt, where a loaded sanitizer build can pause
    // the service for a while: a few attempts leave room for one such pause.
    channel->setTimeouts({0, 3000, 0});
    channel->setMaxRetries(4);
    const std::size_t logMark = libraryLog().size();
    channel->start();
    EXPECT_EQ(State::stateCompleted, m_run.endAfter().state);
    channel->stop();
    EXPECT_TRUE(rows().empty()); // built without its row
    // Progress from the stalled attempt was taken back, so the total ends at exactly the file
    // size.
    EXPECT_EQ(static_cast<std::int64_t>(kBig), progress.total());
    const auto puts = service.log().forPath("/storage/big");
    ASSERT_GE(puts.size(), 2u);
    // The first attempt ended with only part of the body sent; the last one sent all of it.
    EXPECT_LT(puts.front().bodyBytes, kBig);
    EXPECT_EQ(kBig, puts.back().bodyBytes);
    const auto stored = service.model().objects().find("big");
    ASSERT_TRUE(stored);
    EXPECT_EQ(fv_test::md5Hex(content), stored->md5());
    // The log line of the attempt ended by the send time-out.
    EXPECT_NE(std::string::npos, libraryLog().substr(logMark).find("nothing could be sent"));
}

// A channel held by a server that stopped reading its body, or that read it and never answers,
// with both time-outs far away, still ends on stop and stopAsync and parks on pause.
TEST_P(UploadChannelTest, OperationsReachAChannelHeldBySendOrAnswer)
{
    constexpr std::uint64_t kBig = 32 * 1024 * 1024; // more than the socket buffers hold
    const std::string path = m_dir.file("big");
    fv_test::writeFile(path, fv_test::patternedBytes(kBig, 5));
    enum class Op { stop, stopAsync, pauseThenStop };
    struct Case {
        const char* name;
        std::size_t readBytes; // of the body, before the server stops reading
        Op op;
        State end;
    };
    // stop, and pause followed by stop, end in stateStopRequested; stopAsync ends in
    // stateCancelRequested and gives its callback 1.
    const Case cases[] = {
        {"sending, stop", 65536, Op::stop, State::stateStopRequested},
        {"sending, stopAsync", 65536, Op::stopAsync, State::stateCancelRequested},
        {"sending, pause", 65536, Op::pauseThenStop, State::stateStopRequested},
        {"awaiting the answer, stop", kBig, Op::stop, State::stateStopRequested},
        {"awaiting the answer, pause", kBig, Op::pauseThenStop, State::stateStopRequested},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog watchdog(c.name, std::chrono::seconds(60));
        TestService service(serviceOptions());
        service.faults().add({"PUT", "/storage/*", 1, 1, Fault::stallRequest(c.readBytes)});
        RunRecorder run;
        ProgressTotal progress(static_cast<std::int64_t>(kBig));
        auto channel = makeChannel(service.url("/storage/big", secure()), 0, kBig, {}, false, path);
        // A recorder and a total per case: the fixture's would mix cases, and its total is bounded
        // by the smaller file.
        channel->stateEvent -= Poco::delegate(&m_run, &RunRecorder::onState);
        channel->stateEvent += Poco::delegate(&run, &RunRecorder::onState);
        channel->progressEvent -= Poco::delegate(&m_progress, &ProgressTotal::onProgress);
        channel->progressEvent += Poco::delegate(&progress, &ProgressTotal::onProgress);
        // Send and answer time-outs of ten minutes, so only the operation can end the run.
        channel->setTimeouts({0, 600000, 600000});
        channel->start();
        // When the storage reads the whole body, wait until all of it is reported sent; otherwise
        // any progress shows the body has begun.
        const std::int64_t held = c.readBytes == kBig ? static_cast<std::int64_t>(kBig) : 1;
        ASSERT_TRUE(fv_test::waitUntil([&] { return progress.total() >= held; }, 30000));
        EventRecorder<int> completions;
        switch (c.op) {
        case Op::stop: break;
        case Op::stopAsync: channel->stopAsync([&completions](int value) { completions.record(value); }); break;
        case Op::pauseThenStop:
            channel->pause();
            // The run reports statePaused while held.
            EXPECT_TRUE(run.paused());
            break;
        }
        // Called in every case, after stopAsync too; it returns with the run ended, so isRunning
        // is false at once.
        channel->stop();
        EXPECT_FALSE(channel->isRunning());
        EXPECT_EQ(c.end, run.endAfter().state);
        if (c.op == Op::stopAsync) {
            EXPECT_TRUE(completions.waitForCount(1));
            EXPECT_EQ(std::vector<int>{1}, completions.values());
        }
        EXPECT_EQ(0, progress.total()); // a range that cannot continue takes its progress back
    }
}

TEST_P(UploadChannelTest, ChannelWithoutPathDoesNotStart)
{
    TestService service(serviceOptions());
    ChannelDescription description{"", 0, 10, "ul", ""};
    CUploadChannel channel(service.url("/storage/object", secure()), description, {}, &m_file, &m_file, 1, m_buffers,
                           m_table, false, m_seams);
    // Without a path start returns 1 and the channel reports no event.
    EXPECT_EQ(1, channel.start());
    EXPECT_FALSE(channel.isRunning());
    EXPECT_EQ(0u, m_run.count());
    // A null channels table is refused at construction.
    EXPECT_THROW(std::make_unique<CUploadChannel>(service.url("/storage/object"), description, RestHeaderList{},
                                                  &m_file, &m_file, 1, m_buffers, nullptr, false, m_seams),
                 Poco::NullPointerException);
}

// Three channels upload the parts of a multipart upload; one part's answer fails after its body,
// another's ETag is wrong on every attempt until the storage mends. The parts the service joins
// are the file.
TEST_P(UploadChannelTest, MultipartUploadEndsAsTheFile)
{
    Watchdog watchdog("multipart upload", std::chrono::seconds(110));
    constexpr std::uint64_t kPart = 8 * 1024 * 1024;
    constexpr std::uint64_t kTotal = 3 * kPart;
    const std::string content = fv_test::patternedBytes(kTotal, 13);
    const std::string path = m_dir.file("multipart");
    fv_test::writeFile(path, content);

    fv_test::TestServiceOptions options;
    options.https = true;
    options.bodyCaptureLimit = 1024;
    TestService service(options);
    fv_test::RestRoutes rest(service);
    // The REST calls below go to the test service's endpoint, over the parameter's scheme.
    CFvTransfersGlobalConfig::getInstance()->setRestEndPointUrl(secure() ? service.secureBaseUrl() : service.baseUrl());
    // The bucket and file that the initialize and complete calls name.
    rest.addBucket("B1", "T1");
    rest.addFile("B1", "F1", kTotal);

    MultiPartInitParams init;
    init.fileId = "F1";
    init.bucketId = "B1";
    init.bucketToken = "T1";
    init.fileSize = kTotal;
    // Three 8 MiB parts; the service answers with a URL and headers for each.
    init.parts = {{1, kPart, ""}, {2, kPart, ""}, {3, kPart, ""}};
    MultiPartInitResult upload;
    {
        CRestApiMultiPartUploadInitialize call;
        ASSERT_EQ(dt_success, call.execute(init));
        ASSERT_EQ(dt_success, call.getResult(upload));
    }
    ASSERT_EQ(3u, upload.parts.size());

    // Part 2: the first request's body is read, then 500; its retry sends the part again.
    service.faults().add(FaultRule{
        "PUT", "/storage/*", 1, 1, Fault::mutateResponse([](fv_test::ServiceResponse& r) {
            r.setBody(500, "failed after the body", "text/plain");
        })}.whenHeader("x-fv-part-number", "2"));
    // Part 3: every answer carries a wrong ETag until the rules are cleared.
    service.faults().add(FaultRule{"PUT", "/storage/*", 1, 0, Fault::wrongEtag()}.whenHeader("x-fv-part-number", "3"));

    ProgressTotal progress(static_cast<std::int64_t>(kTotal));
    RunRecorder runs[3];
    std::vector<std::unique_ptr<CUploadChannel>> channels;
    for (std::size_t i = 0; i < 3; ++i) {
        const PartUploadDetails& part = upload.parts[i];
        ChannelDescription description{path, i * kPart, kPart, "ul", ""};
        // Each channel uploads its part's slice of the file to the part's URL, with its headers
        // and number.
        channels.push_back(std::make_unique<CUploadChannel>(part.url, description, part.headers, &m_file, &m_file,
                                                            part.number, m_buffers, m_table, true, m_seams));
        channels.back()->stateEvent += Poco::delegate(&runs[i], &RunRecorder::onState);
        channels.back()->progressEvent += Poco::delegate(&progress, &ProgressTotal::onProgress);
        channels.back()->setMaxRetries(3);
    }
    for (auto& channel : channels)
        channel->start();
    EXPECT_EQ(State::stateCompleted, runs[0].endAfter().state);
    EXPECT_EQ(State::stateCompleted, runs[1].endAfter().state);
    const Event failed = runs[2].endAfter();
    EXPECT_EQ(State::stateErrored, failed.state);
    EXPECT_EQ(fileErrorTransfer, failed.outcome);
    // Stopped before its restart below.
    channels[2]->stop();
    EXPECT_EQ(static_cast<std::int64_t>(2 * kPart), progress.total());
    // Part 3's progress was taken back at least once, leaving the two completed parts.
    EXPECT_GE(progress.takeBacks(), 1);

    // Requests are told apart by the part-number header the service gave each part.
    const auto bodiesOfPart = [&](const std::string& number) {
        std::vector<std::uint64_t> bodies;
        for (const LoggedRequest& request : service.log().all())
            if (request.method == "PUT" && request.headers.get("x-fv-part-number") == number)
                bodies.push_back(request.bodyBytes);
        return bodies;
    };
    EXPECT_EQ(std::vector<std::uint64_t>({kPart, kPart}), bodiesOfPart("2"));
    // Part 3 sent its whole body on each of its three attempts.
    EXPECT_EQ(std::vector<std::uint64_t>({kPart, kPart, kPart}), bodiesOfPart("3"));

    // The storage mends: part 3 now completes.
    service.faults().clear();
    const std::size_t seen = runs[2].count();
    channels[2]->start();
    EXPECT_EQ(State::stateCompleted, runs[2].endAfter(seen).state);
    for (auto& channel : channels)
        channel->stop();
    EXPECT_EQ(static_cast<std::int64_t>(kTotal), progress.total());
    const auto stored = rows();
    ASSERT_EQ(3u, stored.size());
    // All three rows end in state 3.
    for (const auto& row : stored)
        EXPECT_EQ(3u, row.State);

    MultiPartCompleteParams complete;
    complete.fileId = "F1";
    complete.bucketId = "B1";
    complete.bucketToken = "T1";
    complete.uploadId = upload.uploadId;
    complete.numberOfParts = 3;
    CRestApiMultiPartUploadComplete call;
    // The complete call joins the parts; the joined object's MD5 must match the whole file.
    ASSERT_EQ(dt_success, call.execute(complete));
    ASSERT_EQ(dt_success, call.getResult());
    const auto object = service.model().objects().find(fv_test::RestRoutes::fileKey("B1", "F1"));
    ASSERT_TRUE(object);
    EXPECT_EQ(fv_test::md5Hex(content), object->md5());
}
