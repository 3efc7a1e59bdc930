// Storage faults while the exported manager downloads a file in parts in this process: each
// fault ends in a retried, byte-exact file; a fault on every attempt ends in an errored group
// after the configured tries, with nothing at the file's final name.
#include "db/DbHolder.h"
#include "framework/FailedGroupsRestarter.h"
#include "framework/TransferChannel.h"
#include "support/fixtures/DatabaseLock.h"
#include "support/fixtures/JsonText.h"
#include "support/fixtures/LogCapture.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/FaultPlan.h"
#include "transfers/download/DownloadManagerFixture.h"
#include "support/fixtures/TestBytes.h"
#include "transfers/download/RangeHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace fv_test;
using namespace std::chrono_literals;

using fv_test::rangeStart;

namespace {

using fv_test::KiB;
using fv_test::MiB;
// Three parts, each a range with the MD5 its manifest gives; the middle one takes the faults.
constexpr std::uint64_t kPart = 2 * MiB;
constexpr std::uint64_t kSize = 3 * kPart;
constexpr std::uint64_t kFaulted = kPart;
// Body bytes that arrive before a cut; no multiple of any block size.
constexpr std::size_t kCut = 300000;
const char* const kFileId = "M";
const char* const kFileName = "m.bin";

// "bytes=<start>-<end>"
// A fault on the GETs of the middle range and what the range's GETs must then look like.
struct FaultCase {
    std::string name;
    Fault fault;
    unsigned times; // GETs that get it, from the first; 0: every one
    // Where each GET of the range starts, counted from the range's first byte.
    std::vector<std::uint64_t> starts;
    std::size_t detailsCalls; // the plan's, and one more for each URL refresh
    bool firstAnswered = true;
    bool lockDatabase = false; // held for 3 s once every range is on its way
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

} // namespace

class DownloadFaultTest : public DownloadManagerFixture {
protected:
    std::string seedParts()
    {
        const std::string content = patternedBytes(kSize, 5);
        m_rest.addMultipartFile(kBucket, kFileId, content,
                                MultipartLayout{RestRoutes::evenParts(kSize, kPart), true, {}});
        return content;
    }
    FaultRule onTheFaultedRange(Fault fault, unsigned times) const
    {
        return FaultRule{"GET", storagePathOf(kFileId), 1, times, std::move(fault)}.whenHeader(
            "Range", "bytes=" + std::to_string(kFaulted) + "-");
    }
    // Over the manager made last: a group of the files, started.
    int startDownload(const std::vector<FileDownloadDetails>& files)
    {
        m_manager->subscribeToEvents(&m_events);
        m_manager->startup();
        const int id = createGroup();
        EXPECT_GE(id, 0);
        queue(id, files);
        return id;
    }
    int startDownload() { return startDownload({details(kFileId, kFileName, kSize)}); }
    std::vector<LoggedRequest> getsOfRange(std::uint64_t offset)
    {
        std::vector<LoggedRequest> gets;
        for (const LoggedRequest& get : storageGets(kFileId)) {
            const std::uint64_t start = rangeStart(get.headers.get("Range"));
            if (start >= offset && start < offset + kPart)
                gets.push_back(get);
        }
        return gets;
    }
    std::vector<std::uint64_t> startsInRange(std::uint64_t offset)
    {
        std::vector<std::uint64_t> starts;
        for (const LoggedRequest& get : getsOfRange(offset))
            starts.push_back(rangeStart(get.headers.get("Range")) - offset);
        return starts;
    }
    std::string finalPath() const { return m_folder + "/" + kFileName; }
};

class EveryStorageFault : public DownloadFaultTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    // Another program's write lock on the app folder's database while the ranges download: the
    // library waits for it rather than failing or finishing around it.
    void holdTheDatabase(int groupId)
    {
        ASSERT_TRUE(waitUntil([&] { return storageGets(kFileId).size() >= kSize / kPart; }, 30000));
        using fv_transfers::CFvTransfersGlobalConfig;
        DatabaseLock lock(fv_transfers::CDbHolder::makeDbFilePath(CFvTransfersGlobalConfig::getDbFileName()), 10s);
        ASSERT_TRUE(lock.held());
        std::this_thread::sleep_for(3s);
        EXPECT_FALSE(completed(groupId));
        EXPECT_TRUE(lock.release());
    }
};

TEST_P(EveryStorageFault, EndsInARetriedByteExactFile)
{
    const FaultCase& c = GetParam();
    Watchdog watchdog(c.name, 100s);
    const std::string content = seedParts();
    m_service.faults().add(onTheFaultedRange(c.fault, c.times));
    makeManager();
    const int id = startDownload();
    if (c.lockDatabase)
        holdTheDatabase(id);

    ASSERT_TRUE(waitUntil([&] { return completed(id); }, 60000));
    EXPECT_EQ(md5Hex(content), md5Hex(readFile(finalPath())));
    EXPECT_EQ(std::vector<std::string>{kFileName}, folderEntries(m_folder));
    EXPECT_TRUE(waitUntil([&] { return allRows() == 0; }, 30000));
    // Recovered within the range's own tries: neither the file nor the group ever erred.
    EXPECT_FALSE(reached(id, CTransferManagerBase::GROUP_ERRORED));
    EXPECT_FALSE(m_events.fileReached(kFileId, CTransferManagerBase::FILE_ERRORED));

    EXPECT_EQ(c.starts, startsInRange(kFaulted));
    const auto faulted = getsOfRange(kFaulted);
    ASSERT_FALSE(faulted.empty());
    EXPECT_EQ(c.firstAnswered, faulted.front().finishedAt != 0);
    for (const std::uint64_t other : {std::uint64_t(0), 2 * kPart})
        EXPECT_EQ(std::vector<std::uint64_t>{0}, startsInRange(other)) << "range at " << other;
    EXPECT_EQ(c.detailsCalls, m_service.log().forPath(detailsPath(kFileId)).size());
}

INSTANTIATE_TEST_SUITE_P(
    DownloadFaultTest, EveryStorageFault,
    ::testing::Values(
        FaultCase{"Status500Twice", Fault::statusCode(500), 2, {0, 0, 0}, 1},
        FaultCase{"Status403OnAnUnexpiredUrl", Fault::statusCode(403, "signature does not match"), 1, {0, 0}, 2},
        // A reset continues from the bytes written; the digest is rebuilt from the file.
        FaultCase{"ResetMidBody", Fault::closeMidBody(kCut), 1, {0, kCut}, 1},
        FaultCase{"StallBeforeTheHead", Fault::stall(), 1, {0, 0}, 1, false},
        FaultCase{"Trickle", Fault::trickle(16 * KiB, 10), 0, {0}, 1},
        FaultCase{"MalformedHead", Fault::malformedHead(), 1, {0, 0}, 1},
        // Only the range's MD5 sees the byte: the range is fetched again whole.
        FaultCase{"FlippedBodyByte", Fault::flipBodyByte(kCut), 1, {0, 0}, 1},
        FaultCase{"ShortChunkedBody", Fault::shortChunked(kCut), 1, {0, kCut}, 1},
        FaultCase{"DatabaseLockedForThreeSeconds", Fault::trickle(16 * KiB, 20), 0, {0}, 1, true, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The configured tries, each refused, end the file and its group as errored with the connect
// outcome; no automatic restart is due within the test, and the final name never appears.
TEST_F(DownloadFaultTest, AFaultOnEveryAttemptErrsTheGroupAfterTheConfiguredTries)
{
    Watchdog watchdog("every attempt fails", 100s);
    fv_transfers::CFailedGroupsRestarter::getInstance()->setInterval(std::chrono::hours(1));
    seedParts();
    m_service.faults().add(onTheFaultedRange(Fault::statusCode(500), 0));
    makeManager();
    CTransferManagerBase::Configuration configuration = m_manager->getConfiguration();
    configuration.maxTransferRetries = 4;
    ASSERT_EQ(0, m_manager->setConfiguration(configuration));
    const int id = startDownload();

    ASSERT_TRUE(waitUntil([&] { return reached(id, CTransferManagerBase::GROUP_ERRORED); }, 60000));
    for (const auto& event : m_events.groups.values()) {
        if (event.id == id && event.state == CTransferManagerBase::GROUP_ERRORED) {
            EXPECT_EQ(fv_transfers::fileErrorConnect, event.errorCode);
        }
    }
    bool fileErrored = false;
    for (const auto& event : m_events.fileEvents(kFileId)) {
        if (event.state == CTransferManagerBase::FILE_ERRORED) {
            fileErrored = true;
            EXPECT_EQ(fv_transfers::fileErrorConnect, event.errorCode);
        }
    }
    EXPECT_TRUE(fileErrored);
    EXPECT_EQ((std::vector<std::uint64_t>{0, 0, 0, 0}), startsInRange(kFaulted));
    EXPECT_FALSE(completed(id));
    EXPECT_FALSE(std::filesystem::exists(finalPath()));

    // A cancel gives up the temporary file too: nothing of the file stays in the folder.
    m_manager->cancelGroup(id);
    EXPECT_TRUE(waitUntil([&] { return folderEntries(m_folder).empty(); }, 30000));
    EXPECT_EQ((std::vector<std::uint64_t>{0, 0, 0, 0}), startsInRange(kFaulted));
}

// The listing is the contract: an object of another size than listed fails its file with the
// size code whatever the service gives to check it by, before any range is fetched twice and
// without a byte at the final name; every file event keeps the listed size as its total.
TEST_F(DownloadFaultTest, AnObjectOfAnotherSizeThanListedFailsItsFileWithTheSizeCode)
{
    Watchdog watchdog("objects of another size", 100s);
    fv_transfers::CFailedGroupsRestarter::getInstance()->setInterval(std::chrono::hours(1));
    constexpr std::uint64_t kListed = 3 * MiB;
    enum class Digest { none, multipart, manifest, plain };
    struct Case {
        std::string id;
        Digest digest;
        std::uint64_t stored;
    };
    std::vector<Case> cases;
    for (const std::uint64_t stored : {4 * MiB, 2 * MiB})
        for (const Digest digest : {Digest::none, Digest::multipart, Digest::manifest, Digest::plain})
            cases.push_back({"S" + std::to_string(cases.size()), digest, stored});
    for (const Case& c : cases) {
        const std::string content = patternedBytes(c.stored, static_cast<unsigned>(c.stored / MiB));
        if (c.digest == Digest::multipart || c.digest == Digest::manifest) {
            m_rest.addMultipartFile(
                kBucket, c.id, content,
                MultipartLayout{RestRoutes::evenParts(c.stored, MiB), c.digest == Digest::manifest, {}});
            continue;
        }
        m_service.model().objects().put(RestRoutes::fileKey(kBucket, c.id), content);
        ServiceFile file = m_rest.addFile(kBucket, c.id, c.stored, "COMPLETED");
        file.withoutDigest = c.digest == Digest::none;
        m_service.model().withState([&](ServiceState& state) { state.files[c.id] = file; });
    }
    makeManager();
    CTransferManagerBase::Configuration configuration = m_manager->getConfiguration();
    configuration.minMultipartSize = MiB;
    ASSERT_EQ(0, m_manager->setConfiguration(configuration));
    m_manager->subscribeToEvents(&m_events);
    m_manager->startup();
    const int id = createGroup();
    ASSERT_GE(id, 0);
    std::vector<FileDownloadDetails> listed;
    for (const Case& c : cases)
        listed.push_back(details(c.id, c.id + ".bin", kListed));
    queue(id, listed);

    ASSERT_TRUE(waitUntil([&] { return reached(id, CTransferManagerBase::GROUP_ERRORED); }, 60000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + ": digest " + std::to_string(static_cast<int>(c.digest)) + ", " + std::to_string(c.stored) +
                     " bytes stored");
        const auto events = m_events.fileEvents(c.id);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(CTransferManagerBase::FILE_ERRORED, events.back().state);
        EXPECT_EQ(fv_transfers::fileErrorSizeMismatch, events.back().errorCode);
        EXPECT_FALSE(m_events.fileReached(c.id, CTransferManagerBase::FILE_COMPLETED));
        for (const auto& event : events) {
            if (event.bytesTotal != 0) {
                EXPECT_EQ(kListed, event.bytesTotal);
            }
            EXPECT_LE(event.bytesTransferred, kListed);
        }
        EXPECT_FALSE(std::filesystem::exists(m_folder + "/" + c.id + ".bin"));
        std::vector<std::uint64_t> starts;
        for (const LoggedRequest& get : storageGets(c.id))
            starts.push_back(rangeStart(get.headers.get("Range")));
        std::sort(starts.begin(), starts.end());
        EXPECT_EQ(starts.end(), std::adjacent_find(starts.begin(), starts.end())) << "a range was fetched twice";
        // A manifest that does not add up to the listed size fails the file before any byte.
        if (c.digest == Digest::manifest) {
            EXPECT_TRUE(starts.empty());
        }
    }
    for (const auto& event : m_events.groups.values()) {
        if (event.id == id && event.state == CTransferManagerBase::GROUP_ERRORED) {
            EXPECT_EQ(fv_transfers::fileErrorSizeMismatch, event.errorCode);
        }
    }
}

// A file whose service gave a manifest is only ever downloaded against it: a manifest the parser
// refuses fails the file at once with the manifest code, before any byte is fetched, even from a
// storage that corrupts every answer; nothing reaches the final name.
TEST_F(DownloadFaultTest, ARefusedManifestFailsItsFileBeforeAnyByteIsFetched)
{
    Watchdog watchdog("refused manifests", 100s);
    LogCapture log;
    fv_transfers::CFailedGroupsRestarter::getInstance()->setInterval(std::chrono::hours(1));
    constexpr std::uint64_t kListed = 3 * MiB;
    const auto part = [](Json::Value& manifest, unsigned i) -> Json::Value& { return manifest["parts"][i]; };
    const struct {
        const char* name;
        std::function<void(Json::Value& manifest)> change; // null: the text is served cut short
        bool emptyBody;
    } shapes[] = {
        {"malformed JSON", nullptr, false},
        {"empty body", [](Json::Value&) {}, true},
        {"negative size", [&](Json::Value& m) { part(m, 1)["size"] = -1; }, false},
        {"string size", [&](Json::Value& m) { part(m, 1)["size"] = std::to_string(MiB); }, false},
        {"duplicate part number", [&](Json::Value& m) { part(m, 2)["number"] = 2; }, false},
        {"missing part number", [&](Json::Value& m) { part(m, 2)["number"] = 4; }, false},
        {"0-byte part",
         [&](Json::Value& m) {
             part(m, 0)["size"] = Json::UInt64(2 * MiB);
             part(m, 1)["size"] = 0;
         },
         false},
        {"empty parts array", [](Json::Value& m) { m["parts"] = Json::Value(Json::arrayValue); }, false},
        {"part without eTag", [&](Json::Value& m) { part(m, 1).removeMember("eTag"); }, false},
        {"parts not an array", [](Json::Value& m) { m["parts"] = Json::Value(Json::objectValue); }, false},
    };
    std::vector<FileDownloadDetails> listed;
    for (const auto& shape : shapes) {
        const std::string id = "R" + std::to_string(&shape - shapes);
        m_rest.addMultipartFile(kBucket, id, patternedBytes(kListed, 7),
                                MultipartLayout{RestRoutes::evenParts(kListed, MiB), true, {}});
        m_service.model().withState([&](ServiceState& state) {
            std::string& text = state.files[id].manifest;
            Json::Value manifest = parseJson(text);
            if (!shape.change) {
                text.resize(text.size() / 2);
                return;
            }
            shape.change(manifest);
            text = compactJson(manifest);
        });
        if (shape.emptyBody)
            m_service.faults().add(FaultRule{"GET", RestRoutes::manifestPath(kBucket, id), 1, 0,
                                             Fault::statusCode(200, "", "application/json")});
        listed.push_back(details(id, id + ".bin", kListed));
    }
    m_service.faults().add(FaultRule{"GET", "/storage/*", 1, 0, Fault::flipBodyByte(1000)});
    makeManager();
    const int id = startDownload(listed);

    ASSERT_TRUE(waitUntil([&] { return reached(id, CTransferManagerBase::GROUP_ERRORED) || completed(id); }, 60000));
    for (const auto& shape : shapes) {
        const std::string fileId = "R" + std::to_string(&shape - shapes);
        SCOPED_TRACE(shape.name);
        const auto events = m_events.fileEvents(fileId);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(CTransferManagerBase::FILE_ERRORED, events.back().state);
        EXPECT_EQ(fv_transfers::fileErrorManifestRefused, events.back().errorCode);
        EXPECT_FALSE(m_events.fileReached(fileId, CTransferManagerBase::FILE_COMPLETED));
        EXPECT_TRUE(storageGets(fileId).empty());
        EXPECT_FALSE(std::filesystem::exists(m_folder + "/" + fileId + ".bin"));
    }
    EXPECT_FALSE(completed(id));
    const auto refusals = static_cast<int>(std::size(shapes));
    // The parser's code: 1 for the empty body, 2 for every other shape.
    const std::string line = " in function fv_transfers::CDownloadFile::exec : Failed to parse manifest";
    EXPECT_EQ(1, log.count("[Error] Error 1" + line)) << log.text();
    EXPECT_EQ(refusals - 1, log.count("[Error] Error 2" + line));
}

// A manifest fetch that fails is tried again within the file's preparation; the manifest it then
// gets checks every range, so a byte the storage flips once is fetched again, never put in place.
TEST_F(DownloadFaultTest, AManifestFetchThatFailsOnceIsRetriedAndTheFileCompletesVerified)
{
    Watchdog watchdog("manifest fetched again", 100s);
    const struct {
        const char* id;
        Fault fault;
    } cases[] = {
        {"status500", Fault::statusCode(500)},
        {"resetMidBody", Fault::closeMidBody(10)},
    };
    std::vector<FileDownloadDetails> listed;
    std::vector<std::string> contents;
    for (const auto& c : cases) {
        contents.push_back(patternedBytes(kSize, static_cast<unsigned>(&c - cases) + 30));
        m_rest.addMultipartFile(kBucket, c.id, contents.back(),
                                MultipartLayout{RestRoutes::evenParts(kSize, kPart), true, {}});
        m_service.faults().add(FaultRule{"GET", RestRoutes::manifestPath(kBucket, c.id), 1, 1, c.fault});
        m_service.faults().add(FaultRule{"GET", storagePathOf(c.id), 1, 1, Fault::flipBodyByte(kCut)});
        listed.push_back(details(c.id, std::string(c.id) + ".bin", kSize));
    }
    makeManager();
    const int id = startDownload(listed);

    ASSERT_TRUE(waitUntil([&] { return completed(id); }, 60000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(md5Hex(contents[&c - cases]), md5Hex(readFile(m_folder + "/" + c.id + ".bin")));
        EXPECT_FALSE(m_events.fileReached(c.id, CTransferManagerBase::FILE_ERRORED));
        EXPECT_EQ(2u, m_service.log().forPath(RestRoutes::manifestPath(kBucket, c.id), "GET").size());
        // Three ranges, and the one that got the flipped byte once more.
        EXPECT_EQ(kSize / kPart + 1, storageGets(c.id).size());
    }
}
