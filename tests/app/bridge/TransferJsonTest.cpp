/*
 * Tests the JSON conversions between the page's requests and the transfer library's structures:
 * configurations in both directions, with whole seconds on the page and milliseconds inside; a
 * group id taken from a request's parameters; the names of group and file states and the shape of
 * file, group and group-event records; and the reading of one download file element. Refusals come
 * as exceptions whose text names the function passed in and the offending member. The download
 * element reader instead returns false and writes to the program's log, which a fixture points
 * into a temporary folder.
 */
#include "support/fixtures/JsonText.h"
#include "bridge/InvalidJsonBridgeParam.h"
#include "bridge/TransferJson.h"
#include "shell/FerrovanLogger.h"

#include "support/fixtures/TestEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using fv_transfers::CTransferManagerBase;
using fv_transfers::CUploadManager;
using fv_transfers::FileDownloadDetails;

// Passed in as the function name; it comes back in each refusal's text.
constexpr const char* kFunction = "ferrovan::CQueryHandlerDownloadManager::setConfiguration";

struct ConfigCase {
    const char* name;
    std::string request;
    // The failure's text, or what the configuration reads afterwards.
    std::optional<std::string> failure;
    // Both expected fields are checked whether or not the call threw.
    std::uint32_t connectionTimeoutMs;
    std::uint32_t maxConcurrentTransfers;
};

void PrintTo(const ConfigCase& c, std::ostream* out)
{
    *out << c.name;
}

// Taken from a default-constructed configuration, so the table follows whatever defaults the
// library sets.
const std::uint32_t kDefaultTimeoutMs = CTransferManagerBase::Configuration().connectionTimeoutMs;
const std::uint32_t kDefaultConcurrent = CTransferManagerBase::Configuration().maxConcurrentTransfers;

std::vector<ConfigCase> configCases()
{
    // The refusal text is matched exactly, including the two spaces before "param:".
    const std::string refused =
        std::string("Json arg is missing or has wrong format. Func: ") + kFunction + ",  param: ";
    const std::string timeoutRefused = refused + "connectionTimeoutSec";
    const std::string concurrentRefused = refused + "maxConcurrentTransfers";
    // Worked numbers: 45 seconds is stored as 45000 ms, and 4294967 seconds gives 4294967000 ms,
    // which still fits in 32 bits (at most 4294967295). 4294968 would give 4294968000 and is
    // refused. A refused member leaves even the valid ones untouched, as in Fraction, where the
    // 45-second timeout stays at its default. 3.0 counts as a whole number, but 2.7, true, null, a
    // negative or text is refused, and a switch does not take 1 for true.
    return {
        {"Seconds", R"({"connectionTimeoutSec":45})", std::nullopt, 45000, kDefaultConcurrent},
        {"Empty", "{}", std::nullopt, kDefaultTimeoutMs, kDefaultConcurrent},
        {"WholeFraction", R"({"maxConcurrentTransfers":3.0})", std::nullopt, kDefaultTimeoutMs, 3},
        {"Fraction", R"({"maxConcurrentTransfers":2.7,"connectionTimeoutSec":45})", concurrentRefused,
         kDefaultTimeoutMs, kDefaultConcurrent},
        {"True", R"({"maxConcurrentTransfers":true})", concurrentRefused, kDefaultTimeoutMs, kDefaultConcurrent},
        {"Null", R"({"connectionTimeoutSec":45,"maxConcurrentTransfers":null})", concurrentRefused, kDefaultTimeoutMs,
         kDefaultConcurrent},
        {"NumberAsSwitch", R"({"verifyUploads":1})", refused + "verifyUploads", kDefaultTimeoutMs, kDefaultConcurrent},
        {"LargestTimeout", R"({"connectionTimeoutSec":4294967})", std::nullopt, 4294967000u, kDefaultConcurrent},
        {"Negative", R"({"maxConcurrentTransfers":-1,"connectionTimeoutSec":45})", concurrentRefused, kDefaultTimeoutMs,
         kDefaultConcurrent},
        {"Text", R"({"connectionTimeoutSec":"x"})", timeoutRefused, kDefaultTimeoutMs, kDefaultConcurrent},
        {"TimeoutWouldWrap", R"({"maxConcurrentTransfers":5,"connectionTimeoutSec":4294968})", timeoutRefused,
         kDefaultTimeoutMs, kDefaultConcurrent},
        {"TimeoutFarOut", R"({"connectionTimeoutSec":5000000})", timeoutRefused, kDefaultTimeoutMs, kDefaultConcurrent},
    };
}

class Config : public ::testing::TestWithParam<ConfigCase> {};

// The configuration starts from its defaults, so after a refusal both fields must still hold them;
// any std::exception is caught so its text can be compared.
TEST_P(Config, AppliesEveryMemberOrNothing)
{
    CTransferManagerBase::Configuration configuration;
    std::string failure;
    try {
        ferrovan::configurationFromJson(fv_test::parseJson(GetParam().request), configuration, kFunction);
    } catch (const std::exception& e) {
        failure = e.what();
    }

    // A case with no expected failure must have thrown nothing, which leaves failure empty.
    EXPECT_EQ(failure, GetParam().failure.value_or(""));
    EXPECT_EQ(configuration.connectionTimeoutMs, GetParam().connectionTimeoutMs);
    EXPECT_EQ(configuration.maxConcurrentTransfers, GetParam().maxConcurrentTransfers);
}

INSTANTIATE_TEST_SUITE_P(Requests, Config, ::testing::ValuesIn(configCases()),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

// Milliseconds are written as whole seconds rounded down: 1500 becomes 1 and 999 becomes 0. The
// sizes are above 32 bits (6 << 30 is 6442450944, 1 << 33 is 8589934592) and must come out intact.
// The member list is compared in key order, as getMemberNames gives it, and has to hold exactly
// these ten.
TEST(ConfigJson, WritesWholeSecondsAndEveryMember)
{
    CUploadManager::Configuration configuration;
    configuration.connectionTimeoutMs = 1500;
    configuration.sendTimeoutMs = 45000;
    configuration.receiveTimeoutMs = 999;
    configuration.minMultipartSize = 6ull << 30;
    configuration.throttleBytesPerSecond = 1ull << 33;
    configuration.serverTransferProgressInterval = 2500;
    Json::Value json;

    ferrovan::configurationToJson(configuration, json);

    EXPECT_EQ(json["connectionTimeoutSec"].asUInt(), 1u);
    EXPECT_EQ(json["sendTimeoutSec"].asUInt(), 45u);
    EXPECT_EQ(json["recvTimeoutSec"].asUInt(), 0u);
    EXPECT_EQ(json["minMultipartSize"].asUInt64(), 6ull << 30);
    EXPECT_EQ(json["throttleBytesPerSecond"].asUInt64(), 1ull << 33);
    EXPECT_EQ(json["serverTransferProgressInterval"].asUInt(), 2500u);
    EXPECT_EQ(json.getMemberNames(),
              (std::vector<std::string>{"connectionTimeoutSec", "maxConcurrentTransfers", "maxTransferRetries",
                                        "minMultipartSize", "preventSleep", "recvTimeoutSec", "sendTimeoutSec",
                                        "serverTransferProgressInterval", "throttleBytesPerSecond", "verifyUploads"}));
}

// Every timeout here is whole seconds, so reading and writing back gives the same values;
// comparing the compact text of two parsed values makes member order and spacing irrelevant.
TEST(ConfigJson, ARoundTripKeepsWhatThePageSet)
{
    CUploadManager::Configuration configuration;
    ferrovan::configurationFromJson(
        fv_test::parseJson(
            R"({"maxConcurrentTransfers":4,"minMultipartSize":5242880,"maxTransferRetries":7,"verifyUploads":true,
                  "preventSleep":false,"throttleBytesPerSecond":1000,"connectionTimeoutSec":45,"sendTimeoutSec":10,
                  "recvTimeoutSec":20,"serverTransferProgressInterval":700})"),
        configuration, kFunction);
    Json::Value json;
    ferrovan::configurationToJson(configuration, json);

    EXPECT_EQ(fv_test::compactJson(json),
              fv_test::compactJson(
                  fv_test::parseJson(R"({"maxConcurrentTransfers":4,"minMultipartSize":5242880,"maxTransferRetries":7,
                              "verifyUploads":true,"preventSleep":false,"throttleBytesPerSecond":1000,
                              "connectionTimeoutSec":45,"sendTimeoutSec":10,"recvTimeoutSec":20,
                              "serverTransferProgressInterval":700})")));
}

struct GroupIdCase {
    const char* name;
    std::string parameters;
    std::optional<int> id; // none: refused
};

void PrintTo(const GroupIdCase& c, std::ostream* out)
{
    *out << c.name;
}

class GroupId : public ::testing::TestWithParam<GroupIdCase> {};

// Accepted are an integer, a whole double and decimal text with an optional minus sign. Refused
// are trailing characters, a fraction, a leading space or plus, text beyond int range (99999999999
// is over 2147483647), a missing member, null parameters, a bool and an array.
TEST_P(GroupId, IsAnIntegerOrItsDecimalText)
{
    const Json::Value parameters = fv_test::parseJson(GetParam().parameters);
    if (GetParam().id) {
        // The function name only shows in refusals, so any name does here.
        EXPECT_EQ(ferrovan::groupIdFromParams(parameters, "f"), *GetParam().id);
        return;
    }
    try {
        ferrovan::groupIdFromParams(parameters, "ferrovan::CX::pauseGroup");
        // Only CInvalidJsonBridgeParam is caught; any other exception type leaves the test and
        // fails it.
        ADD_FAILURE() << "accepted";
    } catch (const ferrovan::CInvalidJsonBridgeParam& e) {
        EXPECT_STREQ(e.what(),
                     "Json arg is missing or has wrong format. Func: ferrovan::CX::pauseGroup,  param: groupId");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, GroupId,
    ::testing::Values(GroupIdCase{"Text", R"({"groupId":"5"})", 5}, GroupIdCase{"Number", R"({"groupId":5})", 5},
                      GroupIdCase{"Zero", R"({"groupId":0})", 0}, GroupIdCase{"WholeDouble", R"({"groupId":7.0})", 7},
                      GroupIdCase{"NegativeText", R"({"groupId":"-1"})", -1},
                      GroupIdCase{"TextWithTail", R"({"groupId":"5abc"})", std::nullopt},
                      GroupIdCase{"Fraction", R"({"groupId":5.9})", std::nullopt},
                      GroupIdCase{"Word", R"({"groupId":"x"})", std::nullopt},
                      GroupIdCase{"EmptyText", R"({"groupId":""})", std::nullopt},
                      GroupIdCase{"Spaced", R"({"groupId":" 5"})", std::nullopt},
                      GroupIdCase{"Plus", R"({"groupId":"+5"})", std::nullopt},
                      GroupIdCase{"TooLarge", R"({"groupId":"99999999999"})", std::nullopt},
                      GroupIdCase{"Missing", R"({})", std::nullopt}, GroupIdCase{"NoParameters", "null", std::nullopt},
                      GroupIdCase{"Bool", R"({"groupId":true})", std::nullopt},
                      GroupIdCase{"Array", R"({"groupId":[]})", std::nullopt}),
    [](const ::testing::TestParamInfo<GroupIdCase>& info) { return info.param.name; });

// The expected names are the page's own spellings, used as they stand. Group codes 0 and 5, the
// one past the last, both read as the unknown name. File codes run 0 to 4 with 4 unknown, and a
// file record carries its name both at the top and inside "state".
TEST(StateNames, GroupAndFileCodesHaveThePagesNames)
{
    const std::vector<std::string> groups{"UNKNWON", "TRANSFERRING", "ERRORED", "COMPLETED", "PAUSED", "UNKNWON"};
    for (int code = 0; code <= 5; ++code)
        EXPECT_EQ(ferrovan::transferStateName(code), groups[code]) << code;

    const std::vector<std::string> files{"TRANSFERRING", "COMPLETED", "ERRORED", "PAUSED", "UNKNWON"};
    for (int code = 0; code <= 4; ++code) {
        CTransferManagerBase::FileState state;
        state.state = code;
        Json::Value json;
        ferrovan::fileStateToJson(state, json);
        EXPECT_EQ(json["type"].asString(), files[code]) << code;
        EXPECT_EQ(json["state"]["type"].asString(), files[code]) << code;
    }
}

// Ids are written as decimal text ("3", "0"), byte counts as 64-bit numbers (5 << 32 is
// 21474836480) and percentages as doubles, and each key is spelled exactly as in the expected
// text. The group's cancelled flag, never set here, comes out false.
TEST(StateJson, FileAndGroupRecordsInThePagesShape)
{
    CTransferManagerBase::FileState file;
    file.id = 3;
    file.bucketId = "B";
    file.fileId = "F";
    file.state = CTransferManagerBase::FILE_COMPLETED;
    file.bytesTransferred = 5ull << 32;
    file.bytesTotal = 5ull << 32;
    file.percentTransferred = 100;
    Json::Value fileJson;
    ferrovan::fileStateToJson(file, fileJson);
    EXPECT_EQ(fv_test::compactJson(fileJson),
              fv_test::compactJson(fv_test::parseJson(R"({"id":"3","bucketId":"B","fileId":"F","type":"COMPLETED",
        "state":{"type":"COMPLETED","bytesTransfered":21474836480,"bytesTotal":21474836480,"percentTransferred":100.0}})")));

    CUploadManager::GroupState group;
    group.id = 0;
    group.state = CTransferManagerBase::GROUP_PAUSED;
    group.bucketId = "B";
    group.bucketType = "MESSAGE";
    group.bytesTransferred = 10;
    group.bytesTotal = 40;
    group.percentTransferred = 25;
    group.bytesTransferredPerSecond = 7;
    group.estimatedEta = 1700000000000ull;
    group.paused = true;
    group.empty = false;
    group.marked = true;
    Json::Value groupJson;
    ferrovan::groupStateToJson(group, groupJson);
    EXPECT_EQ(fv_test::compactJson(groupJson),
              fv_test::compactJson(
                  fv_test::parseJson(R"({"id":"0","type":"PAUSED","bucketId":"B","bucketType":"MESSAGE","paused":true,
        "empty":false,"bytesTransferred":10,"bytesTotal":40,"percentTransferred":25.0,"bytesTransferredPerSecond":7,
        "estimatedEta":1700000000000,"cancelled":false,"marked":true})")));

    // The event holds exactly four members: id, type and bucketId from the group, and, under
    // "state", the whole group record just written.
    const Json::Value event = ferrovan::groupEventJson(group, groupJson);
    EXPECT_EQ(event.getMemberNames(), (std::vector<std::string>{"bucketId", "id", "state", "type"}));
    EXPECT_EQ(event["id"], "0");
    EXPECT_EQ(event["type"], "PAUSED");
    EXPECT_EQ(fv_test::compactJson(event["state"]), fv_test::compactJson(groupJson));
}

struct JsonFilesCase {
    const char* name;
    std::string element;
    bool kept;
};

void PrintTo(const JsonFilesCase& c, std::ostream* out)
{
    *out << c.name;
}

// The program's log in a folder of the test's own.
class DownloadFileJson : public ::testing::Test {
protected:
    // Each test logs into its own temporary folder, and TearDown destroys the logger so the next
    // SetUp starts a new one.
    void SetUp() override { ferrovan::CFerrovanLogger::setLogFilePath(m_dir.file("fv_app.log")); }
    void TearDown() override { ferrovan::CFerrovanLogger::destroyInstance(); }

    fv_test::TempDir m_dir;
};

class DownloadFiles : public DownloadFileJson, public ::testing::WithParamInterface<JsonFilesCase> {};

// Kept are a complete element, an empty object and a numeric id. Dropped are an element that is
// not an object, an id that is an object or an array, a downloadDetails that is not an object, a
// url that is an object and a negative expires.
TEST_P(DownloadFiles, ElementsWithoutIdOrDetailsAreDropped)
{
    FileDownloadDetails file;
    EXPECT_EQ(ferrovan::downloadFileFromJson(fv_test::parseJson(GetParam().element), file), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Elements, DownloadFiles,
    ::testing::Values(JsonFilesCase{"Complete", R"({"id":"F","downloadDetails":{"url":"http://h/x","expires":9}})",
                                    true},
                      JsonFilesCase{"NoMembers", "{}", true}, JsonFilesCase{"NumericId", R"({"id":12})", true},
                      JsonFilesCase{"ObjectId", R"({"id":{"a":1}})", false},
                      JsonFilesCase{"ArrayId", R"({"id":[]})", false},
                      JsonFilesCase{"DetailsText", R"({"id":"F","downloadDetails":"x"})", false},
                      JsonFilesCase{"DetailsArray", R"({"id":"F","downloadDetails":[1]})", false},
                      JsonFilesCase{"UrlObject", R"({"id":"F","downloadDetails":{"url":{}}})", false},
                      JsonFilesCase{"ExpiresNegative", R"({"id":"F","downloadDetails":{"expires":-5}})", false},
                      JsonFilesCase{"ElementNumber", "5", false}, JsonFilesCase{"ElementText", R"("F")", false}),
    [](const ::testing::TestParamInfo<JsonFilesCase>& info) { return info.param.name; });

// Members other than id and downloadDetails may be mistyped: each reads as empty or zero and the
// element is still kept. The same FileDownloadDetails is reused, so the second read overwrites
// each member it sets; its path arrives as UTF-8 text and comes out as a wide string, with "é" as
// U+00E9.
TEST_F(DownloadFileJson, MistypedMembersReadEmptyAndTheErrorIsLogged)
{
    FileDownloadDetails file;
    ASSERT_TRUE(ferrovan::downloadFileFromJson(
        fv_test::parseJson(R"({"id":"F","path":["x"],"size":-1,"modified":"soon","md5Digest":{},
                  "downloadDetails":{"url":"http://h/x?sig=1","expires":9}})"),
        file));
    EXPECT_EQ(file.id, "F");
    EXPECT_TRUE(file.path.empty());
    EXPECT_EQ(file.size, 0u);
    EXPECT_EQ(file.modified, 0u);
    EXPECT_TRUE(file.md5Digest.empty());
    EXPECT_EQ(file.downloadDetails.url, "http://h/x?sig=1");
    EXPECT_EQ(file.downloadDetails.expires, 9u);

    ASSERT_TRUE(ferrovan::downloadFileFromJson(
        fv_test::parseJson(R"({"id":"G","path":"sub/é.txt","size":12,"modified":1600000000000,"md5Digest":"ab"})"),
        file));
    EXPECT_EQ(file.path, L"sub/\u00e9.txt");
    EXPECT_EQ(file.size, 12u);
    EXPECT_EQ(file.modified, 1600000000000u);

    // A downloadDetails that is a number drops the element.
    EXPECT_FALSE(ferrovan::downloadFileFromJson(fv_test::parseJson(R"({"id":"H","downloadDetails":7})"), file));
    // The logger is destroyed before its file is read, so the read comes after the logger is done
    // with it; the test looks only for the download-url line somewhere in the log.
    ferrovan::CFerrovanLogger::destroyInstance();
    EXPECT_NE(fv_test::readFile(m_dir.file("fv_app.log"))
                  .find("Exception caught when trying to obtain download url from json: "),
              std::string::npos);
}

} // namespace
