/*
 * Tests RestRoutes, a REST API served by a TestService. It covers buckets and files guarded by
 * tokens, single-part and multipart uploads through signed storage URLs, downloads and their
 * manifests, bucket status, login, faults that reshape JSON answers, and URL validity. The fixture
 * registers bucket B1 with token T1 and a 10-byte file F1. Helpers build the JSON bodies and post
 * them with askService, and putTo follows the upload details the service hands back, copying the
 * headers those details prescribe. A multipart upload must be initialized, have each part PUT to
 * its URL, and then be completed or aborted. Tests check statuses and JSON, then the RestRoutes
 * state and the objects stored in service.model().objects().
 */
#include "download/ManifestFileParser.h"
#include "support/fixtures/HoldGate.h"
#include "support/fixtures/TestBytes.h"
#include "support/fixtures/JsonText.h"
#include "support/net/HttpExchange.h"
#include "testservice/ServiceAnswer.h"
#include "support/service/RestFaults.h"
#include "support/service/RestRoutes.h"
#include "support/service/TestService.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace fv_test;

namespace {

// On a parse error, returns a null Json::Value and discards the reader's error text.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        return Json::Value();
    return value;
}

// Every file-level call carries the bucket id, the file id and the token in its body; callers add
// the members specific to each route.
Json::Value fileCall(const std::string& bucketId, const std::string& fileId, const std::string& token)
{
    Json::Value body;
    body["bucketId"] = bucketId;
    body["fileId"] = fileId;
    body["token"] = token;
    return body;
}

// PUTs `content` to a URL handed out by the REST side, with the headers it gave.
int putTo(const Json::Value& details, const std::string& content)
{
    // Copies each member of details["headers"] as a request header. A details object without a
    // headers member sends none.
    std::vector<std::pair<std::string, std::string>> headers;
    for (const std::string& name : details["headers"].getMemberNames())
        headers.emplace_back(name, details["headers"][name].asString());
    return askService("PUT", details["url"].asString(), content, headers).status;
}

class RestRoutesTest : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so every test starts from B1/T1 and an F1 of size
    // 10.
    void SetUp() override
    {
        rest.addBucket("B1", "T1");
        rest.addFile("B1", "F1", 10);
    }

    std::string fileUrl(const std::string& rest) const { return service.url("/api/v2/bucket/B1/file/F1" + rest); }

    // A single-part upload of F1's 10 bytes.
    ServiceAnswer uploadDetailsOfF1() const
    {
        Json::Value body = fileCall("B1", "F1", "T1");
        body["size"] = 10;
        // A null md5Digest sends no digest for the content.
        body["md5Digest"] = Json::Value();
        body["uploader"] = "DESKTOP";
        return askService("POST", fileUrl("/upload"), compactJson(body));
    }

    // A multipart upload of F1's 10 bytes in parts of 6 and 4.
    ServiceAnswer initializeF1() const
    {
        Json::Value body = fileCall("B1", "F1", "T1");
        body["size"] = 10;
        body["md5Digest"] = Json::Value();
        // A null uploadId asks for a new upload rather than resuming one.
        body["uploadId"] = Json::Value();
        body["uploader"] = "DESKTOP";
        // Part sizes 6 and 4 add up to the declared size of 10.
        body["parts"] = parse(R"([{"number":1,"size":6,"md5Digest":null},{"number":2,"size":4,"md5Digest":null}])");
        return askService("POST", fileUrl("/upload/multipart/initialize"), compactJson(body));
    }

    // F1's upload opened and both parts stored: the body of its complete, or empty on a failure.
    std::string partsOfF1Stored() const
    {
        // Uses EXPECT rather than ASSERT because the helper returns a value; callers assert that
        // the result is non-empty. The parts are stored as "012345" and "6789", which join to
        // "0123456789".
        const ServiceAnswer initialized = initializeF1();
        EXPECT_EQ(200, initialized.status) << initialized.body;
        const Json::Value& parts = initialized.json["partUploadDetails"];
        if (initialized.status != 200 || parts.size() != 2 || putTo(parts[0], "012345") != 200 ||
            putTo(parts[1], "6789") != 200)
            return std::string();
        // Only builds the complete body; sending it is left to the caller.
        return multipartCall(initialized.json["uploadId"].asString());
    }

    // The answer to F1's complete.
    static Json::Value fileObjectOfF1()
    {
        // Holds only id and bucketId, and tests compare it with whole answers, so a complete
        // answer must contain exactly these members.
        Json::Value fileObject;
        fileObject["file"]["id"] = "F1";
        fileObject["file"]["bucketId"] = "B1";
        return fileObject;
    }

    // The body of a complete or abort of F1's upload.
    static std::string multipartCall(const std::string& uploadId)
    {
        Json::Value body = fileCall("B1", "F1", "T1");
        body["uploadId"] = uploadId;
        body["numberOfParts"] = 2;
        return compactJson(body);
    }

    // Declared before rest, which is built from it, so the service exists when the routes attach
    // to it.
    TestService service;
    RestRoutes rest{service};
};

} // namespace

TEST_F(RestRoutesTest, SinglePartUploadThroughSignedUrlIsDownloadable)
{
    const ServiceAnswer details = uploadDetailsOfF1();
    ASSERT_EQ(200, details.status) << details.body;
    EXPECT_EQ("F1", details.json["file"]["id"].asString());
    EXPECT_EQ("B1", details.json["file"]["bucketId"].asString());
    ASSERT_EQ(200, putTo(details.json["put"], "0123456789"));
    // The last logged request is the PUT, and it must have carried the file-id header that the
    // details prescribed.
    EXPECT_EQ("F1", service.log().all().back().headers.get("x-fv-file-id"));

    // With redirect=false the download answers with JSON details, including a signed url, which
    // the test then fetches.
    const ServiceAnswer download = askService("GET", fileUrl("/download?action=DOWNLOAD&token=T1&redirect=false"));
    ASSERT_EQ(200, download.status) << download.body;
    EXPECT_EQ("781e5e245d69b566979b86e28d23f2c7", download.json["file"]["md5Digest"].asString());
    EXPECT_EQ("0123456789", askService("GET", download.json["url"].asString()).body);
}

TEST_F(RestRoutesTest, MultipartUploadJoinsItsPartsOnComplete)
{
    const ServiceAnswer initialized = initializeF1();
    ASSERT_EQ(200, initialized.status) << initialized.body;
    const std::string uploadId = initialized.json["uploadId"].asString();
    const Json::Value& parts = initialized.json["partUploadDetails"];
    ASSERT_EQ(2u, parts.size());

    const std::string completeBody = multipartCall(uploadId);
    // Part 2 is stored first, so the complete that follows still lacks part 1.
    ASSERT_EQ(200, putTo(parts[1], "6789"));
    EXPECT_EQ(400, askService("POST", fileUrl("/upload/multipart/complete"), completeBody).status)
        << "a part is still missing";
    ASSERT_EQ(200, putTo(parts[0], "012345"));
    ASSERT_EQ(200, askService("POST", fileUrl("/upload/multipart/complete"), completeBody).status);
    // value_or("") makes a missing object compare as an empty string.
    EXPECT_EQ("0123456789", service.model().objects().contents(RestRoutes::fileKey("B1", "F1")).value_or(""));
    EXPECT_EQ("COMPLETED", rest.file("F1").status);
    // Once completed, the upload can no longer be aborted, and nothing is recorded as aborted.
    EXPECT_EQ(404, askService("POST", fileUrl("/upload/multipart/abort"), completeBody).status)
        << "a completed upload is no longer open";
    EXPECT_TRUE(rest.abortedUploads().empty());
}

// A client whose complete lost its answer asks again; the service must not deny what it did.
TEST_F(RestRoutesTest, RepeatedCompleteAnswersAsTheFirstUnlessSetToNotFound)
{
    // notFound switches the repeated complete to 404. firstAnswerLost cuts the first answer off so
    // the client never sees it, although the service has finished the complete.
    struct Case {
        const char* name;
        bool notFound;
        bool firstAnswerLost;
        int repeatedStatus;
    };
    const Case cases[] = {
        {"repeated", false, false, 200},
        {"repeated after a lost answer", false, true, 200},
        {"not found when repeated", true, false, 404},
        {"not found when repeated after a lost answer", true, true, 404},
    };
    const std::string completePath = "/api/v2/bucket/B1/file/F1/upload/multipart/complete";
    const Json::Value fileObject = fileObjectOfF1();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // F1 is added again and the faults are cleared at the start of each case, so the previous
        // case's completed upload and its fault do not carry over.
        rest.addFile("B1", "F1", 10);
        rest.setRepeatedCompleteNotFound(c.notFound);
        service.faults().clear();
        const std::string body = partsOfF1Stored();
        ASSERT_FALSE(body.empty());
        if (c.firstAnswerLost) {
            // The fault closes the connection during the answer's head, so askService throws. The
            // checks that follow show the service completed the upload anyway.
            service.faults().add({"POST", completePath, 1, 1, Fault::closeMidHead(0)});
            EXPECT_ANY_THROW(askService("POST", service.url(completePath), body));
        } else {
            const ServiceAnswer first = askService("POST", service.url(completePath), body);
            ASSERT_EQ(200, first.status) << first.body;
            EXPECT_EQ(fileObject, first.json);
        }
        EXPECT_EQ("COMPLETED", rest.file("F1").status);
        EXPECT_EQ("0123456789", service.model().objects().contents(RestRoutes::fileKey("B1", "F1")).value_or(""));

        const ServiceAnswer repeated = askService("POST", service.url(completePath), body);
        EXPECT_EQ(c.repeatedStatus, repeated.status) << repeated.body;
        // A repeat answered with 200 must be identical to the first answer's file object; a 404
        // must carry the not-found exception type.
        if (c.repeatedStatus == 200)
            EXPECT_EQ(fileObject, repeated.json);
        else
            EXPECT_EQ("ferrovan.service.NotFoundException", repeated.json["type"].asString());
        EXPECT_EQ("0123456789", service.model().objects().contents(RestRoutes::fileKey("B1", "F1")).value_or(""));
    }
}

// A client whose complete got no answer in time asks again while the service is still joining
// the parts. The repeat waits for that join and answers as a repeat does: joining the same parts
// a second time would take the space and the time of the first again, and make both answers later.
TEST_F(RestRoutesTest, CompleteRepeatedDuringItsJoinWaitsForThatJoin)
{
    const std::string body = partsOfF1Stored();
    ASSERT_FALSE(body.empty());

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CompleteStep> steps;
    HoldGate join;
    // The observer records each step under the mutex and wakes stepsSeen. It then holds the
    // joining thread on the gate, so the first complete stays mid-join while the repeat arrives.
    rest.setCompleteObserver([&](CompleteStep step) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            steps.push_back(step);
            changed.notify_all();
        }
        if (step == CompleteStep::joining)
            join.hold();
    });
    // Waits up to 20 seconds for at least `count` steps and returns false on timeout, so a stuck
    // service fails the assertion instead of hanging.
    const auto stepsSeen = [&](size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return steps.size() >= count; });
    };
    const auto complete = [&] { return askService("POST", fileUrl("/upload/multipart/complete"), body); };
    std::future<ServiceAnswer> first;
    std::future<ServiceAnswer> repeated;
    // The destructor opens the gate and removes the observer. The object is declared after the
    // futures, so it is destroyed before them. Futures from std::async block in their destructors
    // until the task ends, so without this a failed ASSERT would wait forever on a held join.
    struct Opener {
        HoldGate& gate;
        RestRoutes& routes;
        ~Opener()
        {
            gate.open();
            routes.setCompleteObserver({});
        }
    } opener{join, rest}; // before the futures wait for their answers, whatever failed

    first = std::async(std::launch::async, complete);
    ASSERT_TRUE(stepsSeen(1));
    // The repeat has to report waitingForJoin as the second step; a second joining step would mean
    // the parts were joined twice.
    repeated = std::async(std::launch::async, complete);
    ASSERT_TRUE(stepsSeen(2)) << "the repeat neither joined nor waited";
    join.open();
    const Json::Value fileObject = fileObjectOfF1();
    for (std::future<ServiceAnswer>* answer : {&first, &repeated}) {
        const ServiceAnswer got = answer->get();
        EXPECT_EQ(200, got.status) << got.body;
        EXPECT_EQ(fileObject, got.json);
    }
    // Exactly one join, followed by one wait, for the two completes.
    EXPECT_EQ((std::vector<CompleteStep>{CompleteStep::joining, CompleteStep::waitingForJoin}), steps);
    EXPECT_EQ("0123456789", service.model().objects().contents(RestRoutes::fileKey("B1", "F1")).value_or(""));
    const ServiceAnswer download = askService("GET", fileUrl("/download?action=DOWNLOAD&token=T1&redirect=false"));
    ASSERT_EQ(200, download.status) << download.body;
    EXPECT_EQ(md5Hex("0123456789"), download.json["file"]["md5Digest"].asString()) << "the joined object's MD5";
}

TEST_F(RestRoutesTest, AbortForgetsTheUploadAndItsPartsAndRecordsItsId)
{
    const ServiceAnswer initialized = initializeF1();
    ASSERT_EQ(200, initialized.status) << initialized.body;
    const std::string uploadId = initialized.json["uploadId"].asString();
    ASSERT_EQ(200, putTo(initialized.json["partUploadDetails"][0], "012345"));
    EXPECT_TRUE(rest.abortedUploads().empty());

    const std::string body = multipartCall(uploadId);
    const ServiceAnswer aborted = askService("POST", fileUrl("/upload/multipart/abort"), body);
    ASSERT_EQ(200, aborted.status) << aborted.body;
    EXPECT_EQ("F1", aborted.json["file"]["id"].asString());
    // abortedUploads is a set, so the second abort and the complete, both refused, leave it at one
    // id.
    EXPECT_EQ(std::set<std::string>{uploadId}, rest.abortedUploads());
    EXPECT_EQ(0u, rest.multipartSessions().count(uploadId));
    // The stored part under partKey(uploadId, 1) is deleted along with the session.
    EXPECT_FALSE(service.model().objects().find(RestRoutes::partKey(uploadId, 1)));
    EXPECT_EQ(404, askService("POST", fileUrl("/upload/multipart/abort"), body).status);
    EXPECT_EQ(404, askService("POST", fileUrl("/upload/multipart/complete"), body).status);
    EXPECT_EQ(std::set<std::string>{uploadId}, rest.abortedUploads());
}

TEST_F(RestRoutesTest, StorageUploadsMustBringTheHeadersTheirDetailsPrescribed)
{
    const ServiceAnswer details = uploadDetailsOfF1();
    ASSERT_EQ(200, details.status) << details.body;
    const ServiceAnswer initialized = initializeF1();
    ASSERT_EQ(200, initialized.status) << initialized.body;
    const Json::Value& put = details.json["put"];
    // Element 1 of partUploadDetails is part number 2, whose prescribed header is checked below.
    const Json::Value& part = initialized.json["partUploadDetails"][1];
    EXPECT_EQ("F1", put["headers"]["x-fv-file-id"].asString());
    EXPECT_EQ("2", part["headers"]["x-fv-part-number"].asString());
    const std::string fileKey = RestRoutes::fileKey("B1", "F1");
    const std::string partKey = RestRoutes::partKey(initialized.json["uploadId"].asString(), 2);
    struct Case {
        const char* name;
        // A reference to the JSON details; put and part outlive the loop.
        const Json::Value& target;
        std::string key;
        HttpFields headers;
        int status;
    };
    // Refusals first: a refused upload stores nothing.
    const Case cases[] = {
        {"file without its header", put, fileKey, {}, 400},
        {"file with another id", put, fileKey, {{"x-fv-file-id", "F2"}}, 400},
        {"file with a part's header", put, fileKey, {{"x-fv-part-number", "2"}}, 400},
        {"part without its header", part, partKey, {}, 400},
        {"part with another number", part, partKey, {{"x-fv-part-number", "1"}}, 400},
        {"file as prescribed, any case", put, fileKey, {{"X-FV-File-Id", "F1"}}, 200},
        {"part as prescribed", part, partKey, {{"x-fv-part-number", "2"}}, 200},
    };
    // Each case sends "6789". Because the refusals come first, any object found after a 400 could
    // not have been left by an earlier accepted case.
    for (const Case& c : cases) {
        const ServiceAnswer answer = askService("PUT", c.target["url"].asString(), "6789", c.headers);
        EXPECT_EQ(c.status, answer.status) << c.name << ": " << answer.body;
        // An object must exist under the key exactly when the upload was accepted.
        EXPECT_EQ(c.status == 200, service.model().objects().find(c.key) != nullptr) << c.name;
    }
}

TEST_F(RestRoutesTest, CancelledFileRefusesUploadDetailsAndInitialize)
{
    Json::Value cancel = fileCall("B1", "F1", "T1");
    cancel["status"] = "CANCELLED";
    cancel["progress"] = 0;
    ASSERT_EQ(200, askService("POST", fileUrl("/status"), compactJson(cancel)).status);
    // Both calls run when the list is built, and each must be refused with 409 and the file-status
    // exception type.
    for (const ServiceAnswer& answer : {uploadDetailsOfF1(), initializeF1()}) {
        EXPECT_EQ(409, answer.status) << answer.body;
        EXPECT_EQ(RestRoutes::kFileStatusExceptionType, answer.json["type"].asString());
    }
}

TEST_F(RestRoutesTest, RefusesWrongTokensIdsAndBodies)
{
    // F2 is already COMPLETED, so the upload-details call for it in the last case must fail with
    // 409.
    rest.addFile("B1", "F2", 1, "COMPLETED");
    Json::Value status = fileCall("B1", "F1", "T1");
    status["status"] = "UPLOADING";
    status["progress"] = 5;
    Json::Value wrongToken = status;
    wrongToken["token"] = "T2";
    Json::Value otherId = status;
    otherId["fileId"] = "F9";
    Json::Value badStatus = status;
    badStatus["status"] = "RUNNING";
    Json::Value upload = fileCall("B1", "F2", "T1");
    upload["size"] = 1;
    upload["md5Digest"] = Json::Value();
    upload["uploader"] = "DESKTOP";
    struct Case {
        std::string method;
        std::string target;
        std::string body;
        int status;
    };
    // otherId sent to F1's path is a 400 because the body's file id does not match the path, while
    // the same body sent to F9's path is a 404 for an unknown file. The F1 download is a 404
    // because F1 has no stored content yet.
    const std::vector<Case> cases = {
        {"GET", "/api/v2/bucket/B1?token=T1&detail=false", "", 200},
        {"GET", "/api/v2/bucket/B1?token=T2&detail=false", "", 401},
        {"GET", "/api/v2/bucket/B9?token=T1&detail=false", "", 404},
        {"GET", "/api/v2/bucket/B1/file/F1/download?action=DOWNLOAD&token=T1", "", 404},
        {"POST", "/api/v2/bucket/B1/file/F1/status", compactJson(status), 200},
        {"POST", "/api/v2/bucket/B1/file/F1/status", compactJson(wrongToken), 401},
        {"POST", "/api/v2/bucket/B1/file/F1/status", compactJson(otherId), 400},
        {"POST", "/api/v2/bucket/B1/file/F1/status", compactJson(badStatus), 400},
        {"POST", "/api/v2/bucket/B1/file/F1/status", "{\"bucketId\":", 400},
        {"POST", "/api/v2/bucket/B1/file/F9/status", compactJson(otherId), 404},
        {"POST", "/api/v2/bucket/B1/file/F2/upload", compactJson(upload), 409},
    };
    for (const Case& c : cases) {
        const ServiceAnswer answer = askService(c.method, service.url(c.target), c.body);
        EXPECT_EQ(c.status, answer.status) << c.target << " " << c.body << " -> " << answer.body;
        if (c.status == 409) {
            EXPECT_EQ(RestRoutes::kFileStatusExceptionType, answer.json["type"].asString());
        }
    }
    // Only the one accepted status call may change progress; none of the refused ones may.
    EXPECT_EQ(5u, rest.file("F1").progress);
}

// A page lists a bucket's files from its status with detail=true; the library asks without.
TEST_F(RestRoutesTest, BucketStatusListsItsFilesOnlyInDetail)
{
    rest.addBucket("B2", "T2");
    rest.addFile("B2", "F9", 3);
    // Changes the state directly. The name contains a subdirectory and non-ASCII bytes that must
    // come back unchanged, and modified is larger than 32 bits can hold.
    service.model().withState([](ServiceState& state) {
        state.files["F1"].name = "sub/\xC3\xA9.txt";
        state.files["F1"].modified = 1600000000123;
    });

    const ServiceAnswer plain = askService("GET", service.url("/api/v2/bucket/B1?token=T1&detail=false"));
    ASSERT_EQ(200, plain.status) << plain.body;
    EXPECT_FALSE(plain.json.isMember("files"));

    const ServiceAnswer detailed = askService("GET", service.url("/api/v2/bucket/B1?token=T1&detail=true"));
    ASSERT_EQ(200, detailed.status) << detailed.body;
    // Only B1's file is listed; B2's F9 must not appear.
    ASSERT_EQ(1u, detailed.json["files"].size()) << detailed.body;
    const Json::Value& file = detailed.json["files"][0];
    EXPECT_EQ("F1", file["id"].asString());
    EXPECT_EQ("B1", file["bucketId"].asString());
    EXPECT_EQ("sub/\xC3\xA9.txt", file["name"].asString());
    EXPECT_EQ(10u, file["size"].asUInt64());
    EXPECT_EQ(1600000000123u, file["modified"].asUInt64());
    EXPECT_EQ("INITIALIZED", file["status"].asString());
    // B2's token does not open B1, even when the request asks for detail.
    EXPECT_EQ(401, askService("GET", service.url("/api/v2/bucket/B1?token=T2&detail=true")).status);
}

TEST_F(RestRoutesTest, BucketClientRoutesNeedTheLoginToken)
{
    rest.addUser("user@example.test", "pw");
    EXPECT_EQ(401,
              askService("POST", service.url("/login"), R"({"password":"no","userId":"user@example.test"})").status);
    const ServiceAnswer login =
        askService("POST", service.url("/login"), R"({"password":"pw","userId":"user@example.test"})");
    ASSERT_EQ(200, login.status);
    const std::string token = login.json["token"].asString();
    ASSERT_FALSE(token.empty());
    EXPECT_GT(login.json["tokenExpires"].asUInt64(), 0u);

    const std::string message = R"({"body":null,"type":"message","uploader":"DESKTOP"})";
    EXPECT_EQ(401, askService("POST", service.url("/api/v2/bucket/message"), message).status);
    const ServiceAnswer bucket =
        askService("POST", service.url("/api/v2/bucket/message"), message, {{"x-fv-auth-token", token}});
    ASSERT_EQ(200, bucket.status) << bucket.body;
    const std::string bucketId = bucket.json["bucketId"].asString();
    EXPECT_EQ("INITIALIZED", rest.bucket(bucketId).status);

    Json::Value files;
    files["bucketId"] = bucketId;
    files["token"] = bucket.json["token"];
    files["uploader"] = "DESKTOP";
    files["files"][0]["name"] = "a.txt";
    files["files"][0]["size"] = 3;
    const std::string filesUrl = service.url("/api/v2/bucket/" + bucketId + "/files");
    EXPECT_EQ(401, askService("POST", filesUrl, compactJson(files)).status);
    const ServiceAnswer added = askService("POST", filesUrl, compactJson(files), {{"x-fv-auth-token", token}});
    ASSERT_EQ(200, added.status) << added.body;
    const std::string fileId = added.json["files"][0]["file"]["id"].asString();
    EXPECT_EQ(3u, rest.file(fileId).size);
    // The PUT body is 3 bytes, matching the size declared for a.txt.
    EXPECT_EQ(200, putTo(added.json["files"][0]["uploadDetails"]["put"], "abc"));
}

TEST_F(RestRoutesTest, JsonFaultsReshapeOneAnswer)
{
    const std::string path = "/api/v2/bucket/B1";
    const std::string target = path + "?token=T1&detail=false";
    // The third field numbers the requests to this path, so each fault reshapes only its own
    // answer and the sixth answer comes back unchanged. The path is matched without the query.
    service.faults().add({"GET", path, 1, 1, rest_faults::removeMember("bucket.created")});
    service.faults().add({"GET", path, 2, 1, rest_faults::setMember("bucket.status", Json::Value(7))});
    service.faults().add({"GET", path, 3, 1, rest_faults::idMismatch()});
    service.faults().add({"GET", path, 4, 1, rest_faults::malformedJson()});
    service.faults().add({"GET", path, 5, 1, rest_faults::htmlError(502)});
    const ServiceAnswer removed = askService("GET", service.url(target));
    EXPECT_FALSE(removed.json["bucket"].isMember("created"));
    EXPECT_TRUE(removed.json["bucket"].isMember("status"));
    EXPECT_EQ(7, askService("GET", service.url(target)).json["bucket"]["status"].asInt());
    EXPECT_NE("B1", askService("GET", service.url(target)).json["bucket"]["id"].asString());
    // Malformed JSON leaves the parsed value null.
    EXPECT_TRUE(askService("GET", service.url(target)).json.isNull());
    const ServiceAnswer html = askService("GET", service.url(target));
    EXPECT_EQ(502, html.status);
    EXPECT_EQ(0u, html.body.find("<html>"));
    EXPECT_EQ("B1", askService("GET", service.url(target)).json["bucket"]["id"].asString());
}

namespace {

// The content's bytes from `offset` on, `size` of them, as an MD5 hex.
std::string sliceMd5(const std::string& content, uint64_t offset, uint64_t size)
{
    // substr stops at the end of the content if offset plus size goes past it.
    return md5Hex(content.substr(static_cast<size_t>(offset), static_cast<size_t>(size)));
}

} // namespace

TEST_F(RestRoutesTest, MultipartFileDetailsGiveTheDigestAndAManifestTheClientParses)
{
    // 12 * 1024 + 5 = 12293 bytes, which is exactly 4096 * 3 + 5, the sum of the part sizes.
    const std::string content = patternedBytes(12 * 1024 + 5);
    MultipartLayout layout;
    layout.partSizes = {4096, 4096, 4096, 5};
    // Lists the part numbers in the order the manifest must give them, rather than in numeric
    // order.
    layout.manifestOrder = {3, 1, 4, 2};
    rest.addMultipartFile("B1", "M1", content, layout);
    // M2 has the same content and parts, but no manifest.
    layout.withManifest = false;
    rest.addMultipartFile("B1", "M2", content, layout);

    const std::vector<std::string> partMd5s = {sliceMd5(content, 0, 4096), sliceMd5(content, 4096, 4096),
                                               sliceMd5(content, 8192, 4096), sliceMd5(content, 12288, 5)};
    const std::string digest = RestRoutes::multipartDigest(partMd5s);
    EXPECT_EQ("-4", digest.substr(digest.size() - 2));
    // 34 characters: a 32-character MD5 hex followed by "-4" for the four parts.
    EXPECT_EQ(34u, digest.size());

    const ServiceAnswer plain = askService("GET", fileUrl("/download?action=DOWNLOAD&token=T1&redirect=false"));
    ASSERT_EQ(404, plain.status) << "F1 has no content";
    for (const char* id : {"M1", "M2"}) {
        const ServiceAnswer details = askService(
            "GET", service.url(std::string("/api/v2/bucket/B1/file/") + id + "/download?action=DOWNLOAD&token=T1"));
        ASSERT_EQ(200, details.status) << details.body;
        EXPECT_EQ(digest, details.json["file"]["md5Digest"].asString()) << id;
        EXPECT_EQ(content, askService("GET", details.json["url"].asString()).body) << id;
        ASSERT_TRUE(details.json["multipartManifestUrl"].isString()) << id;
        if (std::string(id) == "M2") {
            // Without a manifest, the URL is still a string, but an empty one, and the manifest
            // path itself answers 404.
            EXPECT_EQ("", details.json["multipartManifestUrl"].asString());
            EXPECT_EQ(404, askService("GET", service.url(RestRoutes::manifestPath("B1", "M2") + "?token=T1")).status);
            continue;
        }
        const std::string manifestUrl = details.json["multipartManifestUrl"].asString();
        const ServiceAnswer manifest = askService("GET", manifestUrl);
        ASSERT_EQ(200, manifest.status) << manifest.body;

        fv_transfers::DownloadManifest parsed;
        ASSERT_EQ(fv_transfers::CManifestFileParser::kSuccess,
                  fv_transfers::CManifestFileParser::parse(manifest.body, parsed));
        EXPECT_EQ(digest, parsed.eTag);
        ASSERT_EQ(4u, parsed.parts.size());
        for (size_t i = 0; i < parsed.parts.size(); ++i) {
            // Entry i of the parsed manifest must describe part manifestOrder[i]. Its size and MD5
            // are looked up by that part number minus one.
            const uint32_t number = layout.manifestOrder[i];
            EXPECT_EQ(number, parsed.parts[i].number);
            EXPECT_EQ(layout.partSizes[number - 1], parsed.parts[i].size);
            EXPECT_EQ(partMd5s[number - 1], parsed.parts[i].eTag);
        }
        // Strips the signed query from the manifest URL and swaps in another bucket's token, which
        // must be refused.
        EXPECT_EQ(401, askService("GET", manifestUrl.substr(0, manifestUrl.find('?')) + "?token=T2").status);
    }
}

TEST_F(RestRoutesTest, MultipartLayoutMustFitTheContent)
{
    // 12 in steps of 5 gives two full parts and a remainder of 2. Empty content still gets one
    // part of size 0.
    EXPECT_EQ((std::vector<uint64_t>{5, 5, 2}), RestRoutes::evenParts(12, 5));
    EXPECT_EQ((std::vector<uint64_t>{0}), RestRoutes::evenParts(0, 5));
    struct Case {
        std::vector<uint64_t> sizes;
        std::vector<uint32_t> order;
    };
    // The content is 12 bytes, so {5, 5} and {5, 5, 5} fail on size alone, while {6, 6} fits and
    // fails only on its manifest order.
    const Case cases[] = {
        {{5, 5}, {}},     // short of the content
        {{5, 5, 5}, {}},  // beyond it
        {{}, {}},         // no part
        {{6, 6}, {1, 1}}, // a number twice
        {{6, 6}, {2, 3}}, // a number out of range
        {{6, 6}, {1}},    // a part missing from the manifest
    };
    for (const Case& c : cases) {
        MultipartLayout layout;
        layout.partSizes = c.sizes;
        layout.manifestOrder = c.order;
        EXPECT_THROW(rest.addMultipartFile("B1", "X", std::string(12, 'x'), layout), std::invalid_argument);
    }
    // An unknown id returns a file with an empty id, which shows that no refused layout left a
    // file behind.
    EXPECT_EQ("", rest.file("X").id) << "nothing is stored for a refused layout";
}

TEST_F(RestRoutesTest, UrlValidityIsConfigurableAndExpiredUrlsAreRefused)
{
    service.model().objects().put(RestRoutes::fileKey("B1", "F1"), "0123456789");
    const std::string details = fileUrl("/download?action=DOWNLOAD&token=T1&redirect=false");
    EXPECT_EQ(std::chrono::seconds(RestRoutes::kUrlValiditySeconds), rest.urlValidity());

    struct Case {
        int64_t seconds;
        int status;
    };
    for (const Case c : {Case{7200, 200}, Case{0, 403}, Case{RestRoutes::kUrlValiditySeconds, 200}}) {
        rest.setUrlValidity(std::chrono::seconds(c.seconds));
        // UrlSigner::now() counts seconds, while expires is in milliseconds. For example, with
        // before = after = 100 and 7200 seconds, expires must be 7300000, and the URL must carry
        // expires=7300.
        const uint64_t before = static_cast<uint64_t>(UrlSigner::now());
        const ServiceAnswer answer = askService("GET", details);
        const uint64_t after = static_cast<uint64_t>(UrlSigner::now());
        ASSERT_EQ(200, answer.status) << answer.body;
        const uint64_t expires = answer.json["expires"].asUInt64();
        EXPECT_GE(expires, (before + c.seconds) * 1000) << c.seconds;
        EXPECT_LE(expires, (after + c.seconds) * 1000) << c.seconds;
        // The signature ends where "expires" says: the client's own expiry check agrees with it.
        const std::string url = answer.json["url"].asString();
        EXPECT_NE(std::string::npos, url.find("expires=" + std::to_string(expires / 1000))) << url;
        const ServiceAnswer download = askService("GET", url);
        // A validity of 0 produces a URL that has already expired, so fetching it gives 403.
        EXPECT_EQ(c.status, download.status) << c.seconds << " " << download.body;
    }

    // Upload URLs follow the same setting.
    rest.setUrlValidity(std::chrono::seconds(0));
    const ServiceAnswer upload = uploadDetailsOfF1();
    ASSERT_EQ(200, upload.status) << upload.body;
    // The PUT URL handed out under a validity of 0 is refused in the same way.
    EXPECT_EQ(403, putTo(upload.json["put"], "abcdefghij"));
}
