/*
 * Runs each request the upload, download and native bridges must refuse through a one-shot query
 * router, and checks how it fails. The handler is picked by the case's bridge name and wrapped in
 * a QueryRouterStub. The answer must be a failure with code -1 whose text equals the case's reason
 * exactly. No folder chooser may open. The logger is pointed at a temporary file before each case
 * and its instance destroyed after it.
 */
#include "FakeDownloadDesktop.h"
#include "QueryRouterStub.h"
#include "bridge/QueryHandlerDownloadManager.h"
#include "bridge/QueryHandlerNativeApp.h"
#include "bridge/QueryHandlerUploadManager.h"
#include "bridge/UserGrantedPaths.h"
#include "shell/FerrovanLogger.h"

#include "support/fixtures/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using fv_test::bridgeRequest;
using fv_test::QueryAnswer;

// Shared prefix of the text a bridge returns when a parameter is missing or has the wrong JSON
// type; only the function name and member are appended.
const std::string kWrongFormat =
    "Exception caught when executing query handler: Json arg is missing or has wrong format. Func: ferrovan::";

// Builds the full expected reason; the two spaces before "param" are part of the text. For
// example, ("CQueryHandlerUploadManager::createGroup", "bucketId") gives the prefix followed by
// "CQueryHandlerUploadManager::createGroup,  param: bucketId".
std::string wrongMember(const std::string& function, const std::string& member)
{
    return kWrongFormat + function + ",  param: " + member;
}

// A request the bridge refuses, and the page's reason.
struct RefusalCase {
    // Picks the handler in bridge(): "upload", "download", or anything else for the native app.
    const char* bridge;
    const char* method;
    // Raw JSON text sent as the request's arguments; it may be a non-object such as "null".
    std::string parameters;
    // Expected answer text, compared for exact equality.
    std::string reason;
};

// Lets googletest print a failing case as its bridge, method and parameters instead of raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.bridge << " " << c.method << " " << c.parameters;
}

std::vector<RefusalCase> refusalCases()
{
    // Qualified handler functions as they appear in the reason text, after the "ferrovan::" that
    // ends the prefix.
    const std::string uploadGroup = "CQueryHandlerUploadManager::createGroup";
    const std::string uploadSettings = "CQueryHandlerUploadManager::setConfiguration";
    const std::string downloadGroup = "CQueryHandlerDownloadManager::createGroup";
    const std::string downloadSettings = "CQueryHandlerDownloadManager::setConfiguration";
    // A missing or empty bucketId, or a null body, is reported against bucketId. Wrong types and
    // negative numbers are reported against their own member. A path that climbs out, and non-web
    // URLs, get reasons of their own instead.
    return {
        {"upload", "createGroup", R"({"bucketId":{}})", wrongMember(uploadGroup, "bucketId")},
        {"upload", "createGroup", R"({"bucketId":"B1","tokenExpires":"soon"})",
         wrongMember(uploadGroup, "tokenExpires")},
        {"upload", "createGroup", R"({"bucketId":"B1","tokenExpires":-1})", wrongMember(uploadGroup, "tokenExpires")},
        {"upload", "createGroup", R"({"bucketId":"B1","token":5})", wrongMember(uploadGroup, "token")},
        {"upload", "createGroup", R"({"bucketId":"B1","bucketType":null})", wrongMember(uploadGroup, "bucketType")},
        {"upload", "createGroup", "null", wrongMember(uploadGroup, "bucketId")},
        {"upload", "createGroup", R"({"bucketId":""})", wrongMember(uploadGroup, "bucketId")},
        {"upload", "setConfiguration", R"({"verifyUploads":"yes"})", wrongMember(uploadSettings, "verifyUploads")},
        {"upload", "setConfiguration", R"({"serverTransferProgressInterval":-5})",
         wrongMember(uploadSettings, "serverTransferProgressInterval")},
        {"upload", "setConfiguration", R"({"maxConcurrentTransfers":null})",
         wrongMember(uploadSettings, "maxConcurrentTransfers")},
        {"download", "createGroup", "null", wrongMember(downloadGroup, "bucketId")},
        {"download", "createGroup", "{}", wrongMember(downloadGroup, "bucketId")},
        {"download", "createGroup", R"({"bucketId":"B1","autoDownload":"yes"})",
         wrongMember(downloadGroup, "autoDownload")},
        {"download", "createGroup", R"({"bucketId":"B1","downloadPath":5})",
         wrongMember(downloadGroup, "downloadPath")},
        {"download", "createGroup", R"({"bucketId":"B1","summary":[]})", wrongMember(downloadGroup, "summary")},
        {"download", "createGroup", R"({"bucketId":"B1","tokenExpires":1.5})",
         wrongMember(downloadGroup, "tokenExpires")},
        {"download", "setConfiguration", R"({"maxConcurrentTransfers":null})",
         wrongMember(downloadSettings, "maxConcurrentTransfers")},
        {"download", "setConfiguration", R"({"autoDownload":"yes"})", wrongMember(downloadSettings, "autoDownload")},
        {"download", "setConfiguration", R"({"autoOpenAfterDownload":1})",
         wrongMember(downloadSettings, "autoOpenAfterDownload")},
        {"download", "setConfiguration", R"({"autoDownloadPath":7})",
         wrongMember(downloadSettings, "autoDownloadPath")},
        {"download", "setConfiguration", R"({"autoDownloadPath":"/srv/../etc"})",
         "The automatic download folder was refused"},
        {"native", "openURL", R"({"url":"file:///etc/passwd"})", "Only web addresses (http or https) can be opened"},
        {"native", "openURL", R"js({"url":"javascript:alert(1)"})js",
         "Only web addresses (http or https) can be opened"},
        {"native", "openURL", "{}", "URL passed is empty or not specified"},
    };
}

// Each refused request fails with code -1 and its reason, before any manager is asked (the bridges
// here have none, which would fail every request that got that far).
class BridgeRefusals : public ::testing::TestWithParam<RefusalCase> {
protected:
    // Each case logs to a file in its own temporary folder.
    void SetUp() override { ferrovan::CFerrovanLogger::setLogFilePath(m_log.file("fv_app.log")); }
    void TearDown() override { ferrovan::CFerrovanLogger::destroyInstance(); }

    // Any name other than "upload" or "download" falls through to the native app bridge, which the
    // "native" cases rely on.
    std::unique_ptr<ferrovan::CQueryHandlerBase> bridge(const std::string& name)
    {
        if (name == "upload")
            return std::make_unique<ferrovan::CQueryHandlerUploadManager>(m_grants);
        if (name == "download")
            return std::make_unique<ferrovan::CQueryHandlerDownloadManager>(m_downloadDesktop.desktop());
        return std::make_unique<ferrovan::CQueryHandlerNativeApp>();
    }

    fv_test::TempDir m_log;
    // Passed to the upload bridge; no test adds grants to it.
    ferrovan::UserGrantedPaths m_grants;
    // Supplies the download bridge's desktop and records any chooser run, which the test checks
    // stays empty.
    fv_test::FakeDownloadDesktop m_downloadDesktop;
};

TEST_P(BridgeRefusals, FailWithTheirReason)
{
    const RefusalCase& c = GetParam();
    const std::unique_ptr<ferrovan::CQueryHandlerBase> handler = bridge(c.bridge);
    fv_test::QueryRouterStub router(*handler);

    // One request built from the case's method and JSON parameters, answered once.
    const QueryAnswer answer = router.sendOnce(bridgeRequest(c.method, c.parameters));

    EXPECT_FALSE(answer.success) << answer.text;
    EXPECT_EQ(answer.code, -1);
    EXPECT_EQ(answer.text, c.reason);
    // Confirms the refusal came before the bridge asked the user for a folder.
    EXPECT_TRUE(m_downloadDesktop.chooserTitles.empty()) << "no chooser opens for a refused request";
}

// One test instance per entry of refusalCases().
INSTANTIATE_TEST_SUITE_P(Requests, BridgeRefusals, ::testing::ValuesIn(refusalCases()));

} // namespace
