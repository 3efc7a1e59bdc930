/*
 * Tests the upload-manager bridge over a real upload manager, a temporary database and the test
 * service, with the test's thread acting as the UI thread. The fixture creates the manager and
 * hands it to the handler as shared ownership through a QueryHandlerContext along with the page's
 * browser. The test then sends queries through a router stub and reads what the page received by
 * JavaScript function name. Files are accepted only when their paths are granted in
 * UserGrantedPaths, and queues are started by markQueue after queueFiles. A last test checks that
 * registration puts the upload and download handlers under their bridge names.
 */
#include "PageOnUiThread.h"
#include "bridge/IAppLifecycleEventsHandler.h"
#include "bridge/QueryHandlerDownloadManager.h"
#include "bridge/QueryHandlerRegistration.h"
#include "bridge/QueryHandlerRegistry.h"
#include "bridge/QueryHandlerUploadManager.h"
#include "bridge/UserGrantedPaths.h"
#include "shell/FerrovanLogger.h"
#include "shell/FileUrl.h"

#include "support/fixtures/Watchdog.h"
#include "transfers/upload/UploadManagerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using ferrovan::CQueryHandlerUploadManager;
using fv_test::bridgeRequest;
using fv_test::QueryAnswer;
using fv_transfers::CTransferManagerBase;
using fv_transfers::CUploadManager;

// Prefixes of the page functions the bridge calls; m_page.calls picks out the events by these
// names.
constexpr const char* kUploadGroupFunction = "_uploadManager_groupStateChanged(";
constexpr const char* kUploadFileFunction = "_uploadManager_fileStateChanged(";
// The whole answer text for a queueFiles request that names any file outside the user's grants.
const std::string kNotChosen = "File was not chosen by the user";

// The upload bridge over a real manager on a temp database and the test service; the grants are
// the test's own and the test's thread is the UI thread.
class UploadBridgeTest : public fv_test::UploadManagerFixture {
protected:
    // The order matters: the manager must exist before the context hands it to the handler, and
    // the router, which refers to the handler, is built last.
    UploadBridgeTest()
    {
        ferrovan::CFerrovanLogger::setLogFilePath(m_log.file("fv_app.log"));
        makeManager();
        m_shared = m_manager.release();
        m_handler = std::make_unique<CQueryHandlerUploadManager>(m_grants);
        ferrovan::QueryHandlerContext context;
        context.browser = m_page.browser;
        context.uploadManager = m_shared;
        m_handler->setContext(context);
        m_router = std::make_unique<fv_test::QueryRouterStub>(*m_handler);
    }
    // Tears down in reverse: the handler shuts down first, then the router goes before the handler
    // it refers to, then the shared manager and finally the logger singleton.
    ~UploadBridgeTest() override
    {
        m_handler->onAppShutdown();
        m_router.reset();
        m_handler.reset();
        m_shared = nullptr;
        ferrovan::CFerrovanLogger::destroyInstance();
    }

    QueryAnswer ask(const std::string& text) { return fv_test::askOnce(*m_router, text); }
    // A local file the service expects under `uid`, and its URL as the page passes it.
    std::string fileUrl(const std::string& uid, const std::string& name, std::uint64_t size, unsigned pattern)
    {
        // Writes size bytes made from pattern and registers the uid on the test service under
        // kBucket with the same size. If the path cannot become a URL the test fails and the URL
        // returned is whatever pathToFileUrl left, normally empty.
        const std::string path = m_files.file(name);
        fv_test::writeFile(path, fv_test::patternedBytes(size, pattern));
        m_rest.addFile(kBucket, uid, size);
        std::string url;
        EXPECT_TRUE(ferrovan::pathToFileUrl(path, url)) << path;
        return url;
    }
    std::string createGroupId()
    {
        // The reply carries the group id as a string; later requests pass it either quoted or
        // bare.
        const QueryAnswer created = ask(
            bridgeRequest("createGroup", R"({"bucketId":"B1","bucketType":"UPLOAD","token":"T1","tokenExpires":0})"));
        const Json::Value reply = fv_test::parseJson(created.text);
        EXPECT_TRUE(reply["id"].isString()) << created.text;
        return reply["id"].asString();
    }
    // Builds the compact JSON array of {"id", "fileURL"} objects that queueFiles takes.
    static std::string filesJson(const std::vector<std::pair<std::string, std::string>>& files)
    {
        Json::Value list(Json::arrayValue);
        for (const auto& [uid, url] : files) {
            Json::Value file;
            file["id"] = uid;
            file["fileURL"] = url;
            list.append(file);
        }
        return fv_test::compactJson(list);
    }
    std::string appLog() const { return fv_test::readFile(m_log.file("fv_app.log")); }

    fv_test::TempDir m_log;
    ferrovan::UserGrantedPaths m_grants;
    fv_test::PageOnUiThread m_page;
    Poco::SharedPtr<CUploadManager> m_shared;
    std::unique_ptr<CQueryHandlerUploadManager> m_handler;
    std::unique_ptr<fv_test::QueryRouterStub> m_router;
    // Bounds the whole test at 110 seconds, since several steps wait on uploads.
    fv_test::Watchdog m_watchdog{"upload bridge test", std::chrono::seconds(110)};
};

TEST_F(UploadBridgeTest, HandedOverFilesUploadAndTheirEventsReachThePage)
{
    const std::string plain = fileUrl("S1", "plain.bin", 200 * KiB, 1);
    // A name with non-ASCII bytes, a space, '#', '%' and '?' checks that the file URL round-trips
    // to the same path and the same grant.
    const std::string odd = fileUrl("S2", "\xC3\xA9 \xF0\x9D\x84\x9E #1%?.bin", 1000, 2);
    ASSERT_TRUE(m_grants.grant(m_files.file("plain.bin")));
    ASSERT_TRUE(m_grants.grant(m_files.file("\xC3\xA9 \xF0\x9D\x84\x9E #1%?.bin")));
    fv_test::RecordingProgress progress;
    m_handler->setProgressCallback(&progress);
    // The lifecycle interface comes out of the Any as a raw pointer; the handler is started up
    // before any group is created.
    Poco::AnyCast<ferrovan::IAppLifecycleEventsHandler*>(
        m_handler->getInterface(ferrovan::kAppLifecycleEventsHandlerInterface))
        ->onAppStartup();

    const std::string id = createGroupId();
    EXPECT_EQ(ask(bridgeRequest("queueFiles", R"({"groupId":")" + id + R"(","files":)" +
                                                  filesJson({{"S1", plain}, {"S2", odd}}) + "}"))
                  .text,
              "{}\n");
    // markQueue gets the id without quotes, unlike queueFiles above.
    EXPECT_EQ(ask(bridgeRequest("markQueue", R"({"groupId":)" + id + "}")).text, "{}\n");

    const auto completed = [&] {
        const auto events = m_page.calls(kUploadGroupFunction);
        return std::any_of(events.begin(), events.end(), [](const Json::Value& e) { return e["type"] == "COMPLETED"; });
    };
    // Pumps the page until a group COMPLETED event arrives, then checks that the service stored
    // exactly the bytes written. drain delivers the events still pending.
    ASSERT_TRUE(m_page.runUntil(completed));
    EXPECT_TRUE(stored("S1") == fv_test::readFile(m_files.file("plain.bin")));
    EXPECT_TRUE(stored("S2") == fv_test::readFile(m_files.file("\xC3\xA9 \xF0\x9D\x84\x9E #1%?.bin")));
    m_page.drain();

    // Each file must complete exactly once, with bytesTransfered equal to bytesTotal.
    std::map<std::string, int> completions;
    for (const Json::Value& event : m_page.calls(kUploadFileFunction)) {
        EXPECT_EQ(event["id"].asString(), id);
        if (event["type"] == "COMPLETED") {
            ++completions[event["fileId"].asString()];
            EXPECT_EQ(event["state"]["bytesTransfered"], event["state"]["bytesTotal"]);
        }
    }
    EXPECT_EQ(completions, (std::map<std::string, int>{{"S1", 1}, {"S2", 1}}));
    const auto groupEvents = m_page.calls(kUploadGroupFunction);
    EXPECT_EQ(std::count_if(groupEvents.begin(), groupEvents.end(),
                            [](const Json::Value& e) { return e["type"] == "COMPLETED"; }),
              1);
    // The group completes once, and its last event still reports the queue as marked.
    EXPECT_EQ(groupEvents.back()["state"]["marked"], true);
    EXPECT_FALSE(progress.states.empty());
    // The token T1 appears in createGroup's request, so finding it in the log would mean it was
    // logged.
    EXPECT_EQ(appLog().find("T1"), std::string::npos) << "the bucket's token never reaches the log";
}

TEST_F(UploadBridgeTest, AFileTheUserDidNotHandOverFailsTheWholeRequest)
{
    const std::string chosen = fileUrl("S1", "chosen.bin", 100, 1);
    const std::string other = fileUrl("S2", "other.bin", 100, 2);
    ASSERT_TRUE(m_grants.grant(m_files.file("chosen.bin")));
    m_handler->onAppStartup();
    const std::string id = createGroupId();

    // A single ungranted file refuses the whole list, as do a system path, a granted path that
    // leaves its file through "..", an http URL and an empty URL.
    for (const std::string& files :
         {filesJson({{"S1", chosen}, {"S2", other}}), filesJson({{"X", "file:///etc/hostname"}}),
          filesJson({{"X", "file://" + m_files.path() + "/chosen.bin/../other.bin"}}),
          filesJson({{"X", "http://127.0.0.1/chosen.bin"}}), filesJson({{"X", ""}})}) {
        const QueryAnswer answer =
            ask(bridgeRequest("queueFiles", R"({"groupId":)" + id + R"(,"files":)" + files + "}"));
        EXPECT_FALSE(answer.success) << files;
        EXPECT_EQ(answer.code, -1);
        EXPECT_EQ(answer.text, kNotChosen) << files;
    }
    m_page.drain();
    // A group byte total of 0 and no file events show that nothing from the refused lists was
    // queued.
    CUploadManager::GroupState state;
    ASSERT_EQ(m_shared->getGroupState(std::stoi(id), state), 0);
    EXPECT_EQ(state.bytesTotal, 0u) << "nothing was queued";
    EXPECT_TRUE(m_page.calls(kUploadFileFunction).empty());

    // The granted file alone is then accepted and starts producing file events.
    EXPECT_EQ(
        ask(bridgeRequest("queueFiles", R"({"groupId":)" + id + R"(,"files":)" + filesJson({{"S1", chosen}}) + "}"))
            .text,
        "{}\n");
    EXPECT_TRUE(m_page.runUntil([&] { return !m_page.calls(kUploadFileFunction).empty(); }));
}

TEST_F(UploadBridgeTest, RequestsAnswerInThePagesShapes)
{
    EXPECT_EQ(ask(bridgeRequest("supportedMethods")).text,
              R"(["cancelGroup","createGroup","dequeueFiles","fetchGroupsState","getConfiguration","markQueue",)"
              R"("pauseGroup","queueFiles","resumeGroup","setConfiguration","supportedMethods","unmarkQueue"])"
              "\n");
    // Group 77 was never created, yet every group method answers {}. groupId is taken as string or
    // number, but 5.9 is refused.
    for (const char* method : {"pauseGroup", "resumeGroup", "cancelGroup", "markQueue", "unmarkQueue"})
        EXPECT_EQ(ask(bridgeRequest(method, R"({"groupId":"77"})")).text, "{}\n") << method;
    EXPECT_EQ(ask(bridgeRequest("queueFiles", R"({"groupId":77,"files":[]})")).text, "{}\n");
    EXPECT_EQ(ask(bridgeRequest("dequeueFiles", R"({"groupId":77})")).text, "{}\n");
    EXPECT_EQ(ask(bridgeRequest("pauseGroup", R"({"groupId":5.9})")).text,
              "Exception caught when executing query handler: Json arg is missing or has wrong format. Func: "
              "ferrovan::CQueryHandlerUploadManager::pauseGroup,  param: groupId");

    const Json::Value changed = fv_test::parseJson(
        ask(bridgeRequest("setConfiguration", R"({"serverTransferProgressInterval":700,"recvTimeoutSec":20})")).text);
    EXPECT_EQ(changed["serverTransferProgressInterval"], 700);
    EXPECT_EQ(changed["recvTimeoutSec"], 20);
    // 4294968 s is 4294968000 ms, just above 4294967295, so it is refused and the earlier 20 s
    // (20000 ms) stays.
    const QueryAnswer refused = ask(bridgeRequest("setConfiguration", R"({"recvTimeoutSec":4294968})"));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(m_shared->getConfiguration().receiveTimeoutMs, 20000u);
    // getConfiguration returns exactly what the accepted setConfiguration answered.
    EXPECT_EQ(fv_test::parseJson(ask(bridgeRequest("getConfiguration")).text), changed);
}

// Works without the fixture, so it sets up its own log and clears the shared registry before and
// after.
TEST(TransferBridgeRegistration, EachUnderItsBridgeName)
{
    fv_test::TempDir log;
    ferrovan::CFerrovanLogger::setLogFilePath(log.file("fv_app.log"));
    ferrovan::QueryHandlerRegistry& registry = ferrovan::QueryHandlerRegistry::getInstance();
    registry.clear();
    ferrovan::registerQueryHandlers(true);

    // Finds a handler by exact name and returns null when no entry has it.
    const auto handlerOf = [&](const std::string& name) -> const ferrovan::IQueryHandler* {
        const auto entry =
            std::find_if(registry.begin(), registry.end(), [&](const auto& named) { return named.first == name; });
        return entry == registry.end() ? nullptr : entry->second.get();
    };
    EXPECT_NE(dynamic_cast<const CQueryHandlerUploadManager*>(handlerOf("uploadManagerBridge_IPC")), nullptr);
    EXPECT_NE(dynamic_cast<const ferrovan::CQueryHandlerDownloadManager*>(handlerOf("downloadManagerBridge_IPC")),
              nullptr);
    registry.clear();
    ferrovan::CFerrovanLogger::destroyInstance();
}

} // namespace
