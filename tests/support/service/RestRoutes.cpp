#include "support/service/RestRoutes.h"
#include "support/fixtures/JsonText.h"

#include "support/service/KeyedTurns.h"
#include "support/service/PartDigests.h"
#include "support/service/TestService.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace fv_test {

namespace {

// Ends a handler with an error answer: {"type": ..., "message": ...}.
struct RestFailure : std::runtime_error {
    RestFailure(int status, std::string type, const std::string& message)
        : std::runtime_error(message), status(status), type(std::move(type))
    {
    }
    int status;
    std::string type;
};

// The type is picked in this order: the caller's type, then the one known for the status, then
// empty; fail(503, ...) therefore answers with type "".
[[noreturn]] void fail(int status, const std::string& message, const std::string& type = "")
{
    static const std::map<int, std::string> kTypes = {{400, "ferrovan.service.BadRequestException"},
                                                      {401, "ferrovan.service.AuthenticationException"},
                                                      {404, "ferrovan.service.NotFoundException"},
                                                      {409, RestRoutes::kFileStatusExceptionType}};
    const auto known = kTypes.find(status);
    throw RestFailure(status, !type.empty() ? type : known != kTypes.end() ? known->second : "", message);
}

using JsonHandler = std::function<Json::Value(ServiceRequest&)>;
using TextHandler = std::function<std::string(ServiceRequest&)>;

// A JSON answer given as text, so a stored document is served byte for byte.
RouteHandler textRoute(TextHandler handler)
{
    // Only RestFailure becomes an error answer; any other exception leaves this handler unhandled.
    return [handler = std::move(handler)](ServiceRequest& request, ServiceResponse& response) {
        try {
            // The handler finishes before setBody is called, so a failure never leaves a
            // half-written 200 behind.
            response.setBody(200, handler(request), "application/json");
        } catch (const RestFailure& failure) {
            Json::Value error(Json::objectValue);
            error["type"] = failure.type;
            error["message"] = failure.what();
            response.setBody(failure.status, compactJson(error), "application/json");
        }
    };
}

RouteHandler jsonRoute(JsonHandler handler)
{
    return textRoute([handler = std::move(handler)](ServiceRequest& request) { return compactJson(handler(request)); });
}

Json::Value readJsonObject(ServiceRequest& request)
{
    // The body is read with a limit of 1 MiB.
    const std::string text = request.readWholeBody(1024 * 1024);
    Json::CharReaderBuilder builder;
    // failIfExtra makes trailing text such as "{} {}" a parse failure; a valid value that is not
    // an object, like "[]", is rejected by the isObject check.
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
        fail(400, "the body is not a JSON object");
    return root;
}

std::string requireString(const Json::Value& body, const char* name)
{
    // A missing member reads as null, so leaving a field out fails exactly like giving it the
    // wrong type.
    const Json::Value& value = body[name];
    if (!value.isString())
        fail(400, std::string("\"") + name + "\" must be a string");
    return value.asString();
}

uint64_t requireUInt64(const Json::Value& body, const char* name)
{
    const Json::Value& value = body[name];
    // A negative number such as -1, or a string like "5", fails this check.
    if (!value.isUInt64())
        fail(400, std::string("\"") + name + "\" must be an unsigned number");
    return value.asUInt64();
}

// null or a string.
std::string optionalString(const Json::Value& body, const char* name)
{
    const Json::Value& value = body[name];
    // A missing member and an explicit null both come back as an empty string, so callers cannot
    // tell them apart from "".
    if (value.isNull())
        return std::string();
    if (!value.isString())
        fail(400, std::string("\"") + name + "\" must be a string or null");
    return value.asString();
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ServiceBucket& requireBucket(ServiceState& state, const std::string& id, const std::string& token)
{
    // The bucket is looked up before the token is compared, so an unknown bucket answers 404
    // whatever token was sent.
    const auto found = state.buckets.find(id);
    if (found == state.buckets.end())
        fail(404, "no bucket " + id);
    if (token != found->second.token)
        fail(401, "wrong bucket token");
    return found->second;
}

ServiceFile& requireFile(ServiceState& state, const std::string& bucketId, const std::string& fileId)
{
    const auto found = state.files.find(fileId);
    // A file that exists but belongs to another bucket also answers 404, indistinguishable from an
    // unknown id.
    if (found == state.files.end() || found->second.bucketId != bucketId)
        fail(404, "no file " + fileId + " in bucket " + bucketId);
    return found->second;
}

Json::Value fileObject(const std::string& fileId, const std::string& bucketId)
{
    Json::Value file(Json::objectValue);
    file["id"] = fileId;
    file["bucketId"] = bucketId;
    return file;
}

// What a page lists of a bucket's files, by id.
Json::Value bucketFiles(const ServiceState& state, const std::string& bucketId)
{
    Json::Value files(Json::arrayValue);
    for (const auto& entry : state.files) {
        const ServiceFile& file = entry.second;
        if (file.bucketId != bucketId)
            continue;
        Json::Value item = fileObject(file.id, bucketId);
        item["name"] = file.name;
        item["size"] = Json::UInt64(file.size);
        item["modified"] = Json::UInt64(file.modified);
        item["status"] = file.status;
        files.append(item);
    }
    return files;
}

// The ids and token of an upload-side POST, checked against the path and the model.
struct FileCall {
    Json::Value body;
    std::string bucketId;
    std::string fileId;
    std::string token;
};

// The ids must appear both in the path and in the body and agree; the token is taken from the
// body, never from the query.
FileCall readFileCall(ServiceRequest& request)
{
    FileCall call;
    call.body = readJsonObject(request);
    call.bucketId = request.param("bucketId");
    call.fileId = request.param("fileId");
    if (requireString(call.body, "bucketId") != call.bucketId || requireString(call.body, "fileId") != call.fileId)
        fail(400, "the body's ids differ from the path's");
    call.token = requireString(call.body, "token");
    return call;
}

void requireUploader(const Json::Value& body)
{
    if (requireString(body, "uploader") != "DESKTOP")
        fail(400, "unknown uploader");
}

// Both sides must still be open: a bucket with uploadAllowed set but status "ARCHIVED" refuses
// uploads, and so does a "CANCELLED" file in an open bucket.
bool acceptsUploads(const ServiceBucket& bucket, const ServiceFile& file)
{
    static const std::set<std::string> kClosedFile = {"COMPLETED", "CANCELLED", "DELETED", "EXPIRED"};
    static const std::set<std::string> kClosedBucket = {"COMPLETED", "EXPIRED", "DELETED", "ARCHIVED"};
    return bucket.uploadAllowed && !kClosedBucket.count(bucket.status) && !kClosedFile.count(file.status);
}

std::string requireLogin(const ServiceRequest& request, const RestAccounts& accounts)
{
    const std::string token = request.headers().get("x-fv-auth-token");
    if (!accounts.isLoginToken(token))
        fail(401, "not logged in");
    return token;
}

// The part numbers in the order the manifest lists them; throws std::invalid_argument unless
// it names each part 1..N once and the parts add up to `size`.
std::vector<uint32_t> listedOrder(const MultipartLayout& layout, uint64_t size)
{
    // Comparing against size - total keeps the running total at or below size, so the sum cannot
    // wrap. With size 10 and parts 6 and 6, the second part fails because 6 > 4.
    uint64_t total = 0;
    for (const uint64_t partSize : layout.partSizes) {
        if (partSize > size - total)
            throw std::invalid_argument("the parts are longer than the content");
        total += partSize;
    }
    // A layout with no parts is rejected even for empty content; zero bytes take one part of size
    // 0.
    if (layout.partSizes.empty() || total != size)
        throw std::invalid_argument("the parts do not add up to the content");
    const size_t count = layout.partSizes.size();
    std::vector<uint32_t> order = layout.manifestOrder;
    // Without an explicit manifest order the parts are listed 1..N.
    if (order.empty()) {
        for (uint32_t number = 1; number <= count; ++number)
            order.push_back(number);
    }
    std::vector<uint32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Sorting reduces the check to a plain 1..N comparison: {2, 1, 3} passes for three parts,
    // while {1, 1, 3} fails at index 1 and {1, 2} fails for three parts because its size differs.
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (sorted.size() != count || sorted[i] != i + 1)
            throw std::invalid_argument("the manifest order must list each part number 1..N once");
    }
    return order;
}

class Handlers {
public:
    // One instance is shared by every route, so m_joins covers all requests; the service and model
    // are held by reference and must outlive it.
    Handlers(TestService& service, std::shared_ptr<RestAccounts> accounts, std::shared_ptr<const RestSettings> settings)
        : m_service(service), m_model(service.model()), m_accounts(std::move(accounts)), m_settings(std::move(settings))
    {
    }

    // "url" and "expires" of one signed URL, from one reading of the clock.
    void signInto(Json::Value& target, const std::string& key, bool secure) const
    {
        // A single clock reading feeds both values, in different units: with now 1000 and a
        // validity of 600, the URL is signed until 1600 seconds and "expires" is 1600000
        // milliseconds.
        const int64_t expiresAt = UrlSigner::now() + m_settings->urlValiditySeconds.load();
        target["url"] = m_service.storageUrlUntil(key, expiresAt, secure);
        target["expires"] = Json::UInt64(static_cast<uint64_t>(expiresAt) * 1000);
    }

    // A signed URL for `key` with the headers its upload must bring, which storage will check.
    Json::Value storageTarget(const std::string& key, bool secure, const PrescribedHeaders& headers) const
    {
        Json::Value target(Json::objectValue);
        signInto(target, key, secure);
        target["headers"] = Json::Value(Json::objectValue);
        for (const auto& header : headers)
            target["headers"][header.first] = header.second;
        // The headers are recorded under the object key in the model, so a later target for the
        // same key replaces what storage will check.
        m_model.withState([&](ServiceState& state) { state.prescribedHeaders[key] = headers; });
        return target;
    }

    Json::Value putDetails(const std::string& key, bool secure, const std::string& fileId) const
    {
        return storageTarget(key, secure, {{"x-fv-file-id", fileId}});
    }

    Json::Value bucketStatus(ServiceRequest& request)
    {
        // The token comes from the query here. "created" is stored in seconds and answered in
        // milliseconds, and the file list is added only when detail is exactly "true".
        const std::string token = request.queryParam("token");
        return m_model.withState([&](ServiceState& state) {
            const ServiceBucket& bucket = requireBucket(state, request.param("bucketId"), token);
            Json::Value answer;
            answer["bucket"]["id"] = bucket.id;
            answer["bucket"]["status"] = bucket.status;
            answer["bucket"]["uploadAllowed"] = bucket.uploadAllowed;
            answer["bucket"]["created"] = Json::UInt64(static_cast<uint64_t>(bucket.created) * 1000);
            if (request.queryParam("detail") == "true")
                answer["files"] = bucketFiles(state, bucket.id);
            return answer;
        });
    }

    Json::Value downloadDetails(ServiceRequest& request)
    {
        if (request.queryParam("action") != "DOWNLOAD")
            fail(400, "unknown action");
        const std::string bucketId = request.param("bucketId");
        const std::string fileId = request.param("fileId");
        const std::string token = request.queryParam("token");
        // A copy of the file is taken inside the lock, so the object lookup and URL signing below
        // run without holding the model.
        const ServiceFile file = m_model.withState([&](ServiceState& state) {
            requireBucket(state, bucketId, token);
            return requireFile(state, bucketId, fileId);
        });
        // Files seeded through addFile carry no objectKey, so their content is looked up under the
        // default key.
        const std::string key = file.objectKey.empty() ? RestRoutes::fileKey(bucketId, fileId) : file.objectKey;
        const std::shared_ptr<const StoredObject> object = m_model.objects().find(key);
        if (!object)
            fail(404, "the file has no content yet");
        Json::Value answer;
        answer["file"] = fileObject(fileId, bucketId);
        // Precedence: withoutDigest answers empty; otherwise a recorded digest (a multipart
        // "hex-N") wins over the stored object's own MD5, which can itself be empty for files the
        // store did not write.
        answer["file"]["md5Digest"] = file.withoutDigest       ? std::string()
                                      : file.md5Digest.empty() ? object->md5()
                                                               : file.md5Digest;
        signInto(answer, key, request.secure());
        // The manifest URL carries the bucket token in its query, so the manifest route can check
        // it just as this call did; without a manifest the field is an empty string.
        answer["multipartManifestUrl"] =
            file.manifest.empty()
                ? std::string()
                : m_service.url(RestRoutes::manifestPath(bucketId, fileId) + "?token=" + token, request.secure());
        return answer;
    }

    std::string manifest(ServiceRequest& request)
    {
        const std::string bucketId = request.param("bucketId");
        const std::string fileId = request.param("fileId");
        const std::string token = request.queryParam("token");
        const std::string text = m_model.withState([&](ServiceState& state) {
            requireBucket(state, bucketId, token);
            return requireFile(state, bucketId, fileId).manifest;
        });
        // The manifest is returned as text and served through textRoute, so the stored document
        // goes out byte for byte.
        if (text.empty())
            fail(404, "the file has no manifest");
        return text;
    }

    Json::Value uploadDetails(ServiceRequest& request)
    {
        const FileCall call = readFileCall(request);
        requireUploader(call.body);
        const uint64_t size = requireUInt64(call.body, "size");
        // The value is discarded; the call only rejects a digest that is neither a string nor
        // null.
        optionalString(call.body, "md5Digest");
        const std::string key = RestRoutes::fileKey(call.bucketId, call.fileId);
        // Size and object key are updated before the put URL is handed out; the file's status is
        // left as it was.
        m_model.withState([&](ServiceState& state) {
            const ServiceBucket& bucket = requireBucket(state, call.bucketId, call.token);
            ServiceFile& file = requireFile(state, call.bucketId, call.fileId);
            if (!acceptsUploads(bucket, file))
                fail(409, "the file no longer takes uploads");
            file.size = size;
            file.objectKey = key;
        });
        Json::Value answer;
        answer["file"] = fileObject(call.fileId, call.bucketId);
        answer["put"] = putDetails(key, request.secure(), call.fileId);
        return answer;
    }

    Json::Value fileStatus(ServiceRequest& request)
    {
        static const std::set<std::string> kStatuses = {"INITIALIZED", "UPLOADING", "SYNCING", "COMPLETED",
                                                        "CANCELLED",   "DELETED",   "EXPIRED"};
        const FileCall call = readFileCall(request);
        const std::string status = requireString(call.body, "status");
        // Only names in the set are accepted, but any of them may follow any other; no transition
        // is checked.
        if (!kStatuses.count(status))
            fail(400, "unknown status");
        const uint64_t progress = requireUInt64(call.body, "progress");
        m_model.withState([&](ServiceState& state) {
            requireBucket(state, call.bucketId, call.token);
            ServiceFile& file = requireFile(state, call.bucketId, call.fileId);
            file.status = status;
            file.progress = progress;
        });
        Json::Value answer;
        answer["file"] = fileObject(call.fileId, call.bucketId);
        return answer;
    }

    Json::Value multipart(ServiceRequest& request)
    {
        const std::string action = request.param("action");
        // The body is read and checked before the action is dispatched, so an unknown action with
        // a bad body answers 400 rather than 404.
        const FileCall call = readFileCall(request);
        if (action == "initialize")
            return initialize(request, call);
        if (action == "complete")
            return complete(call);
        if (action == "abort")
            return abort(call);
        fail(404, "unknown multipart action");
    }

    Json::Value login(ServiceRequest& request)
    {
        const Json::Value body = readJsonObject(request);
        // An empty token means the account check failed. The hour-long expiry is only reported:
        // isLoginToken accepts any token ever issued.
        const std::string token = m_accounts->login(requireString(body, "userId"), requireString(body, "password"));
        if (token.empty())
            fail(401, "unknown user or wrong password");
        Json::Value answer;
        answer["token"] = token;
        answer["tokenExpires"] = Json::UInt64(static_cast<uint64_t>(nowMs()) + 3600 * 1000);
        return answer;
    }

    Json::Value createBucket(ServiceRequest& request)
    {
        // The login token travels in the x-fv-auth-token header, separate from the bucket token in
        // the body.
        requireLogin(request, *m_accounts);
        const Json::Value body = readJsonObject(request);
        if (requireString(body, "type") != "message")
            fail(400, "unknown bucket type");
        const ServiceBucket bucket = m_model.withState([&](ServiceState& state) {
            ServiceBucket created;
            created.id = state.newId("bucket-");
            created.token = state.newId("bucket-token-");
            created.status = "INITIALIZED";
            created.created = UrlSigner::now();
            state.buckets[created.id] = created;
            return created;
        });
        Json::Value answer;
        answer["token"] = bucket.token;
        answer["tokenExpires"] = Json::UInt64(static_cast<uint64_t>(nowMs()) + 3600 * 1000);
        answer["bucketId"] = bucket.id;
        return answer;
    }

    Json::Value addFiles(ServiceRequest& request)
    {
        requireLogin(request, *m_accounts);
        const Json::Value body = readJsonObject(request);
        const std::string bucketId = request.param("bucketId");
        if (requireString(body, "bucketId") != bucketId)
            fail(400, "the body's bucket id differs from the path's");
        requireUploader(body);
        const std::string token = requireString(body, "token");
        const Json::Value& files = body["files"];
        if (!files.isArray())
            fail(400, "\"files\" must be an array");
        // Every entry is validated before the model is touched, so one bad entry adds none of the
        // files.
        for (const Json::Value& entry : files) {
            if (!entry.isObject())
                fail(400, "a file entry is not an object");
            requireString(entry, "name");
            requireUInt64(entry, "size");
        }
        // Each file gets a fresh id, the "INITIALIZED" status and the default object key, all
        // under a single lock together with the bucket check.
        const std::vector<std::string> ids = m_model.withState([&](ServiceState& state) {
            requireBucket(state, bucketId, token);
            std::vector<std::string> added;
            for (const Json::Value& entry : files) {
                ServiceFile file;
                file.id = state.newId("file-");
                file.bucketId = bucketId;
                file.name = entry["name"].asString();
                file.size = entry["size"].asUInt64();
                file.status = "INITIALIZED";
                file.objectKey = RestRoutes::fileKey(bucketId, file.id);
                state.files[file.id] = file;
                added.push_back(file.id);
            }
            return added;
        });
        Json::Value answer;
        answer["files"] = Json::Value(Json::arrayValue);
        for (const std::string& id : ids) {
            Json::Value entry;
            entry["file"]["id"] = id;
            entry["uploadDetails"]["put"] = putDetails(RestRoutes::fileKey(bucketId, id), request.secure(), id);
            answer["files"].append(entry);
        }
        return answer;
    }

private:
    // The parts must be numbered 1..N in list order and their sizes must add up to "size"; the
    // first part's size is recorded as the session's part size.
    Json::Value initialize(ServiceRequest& request, const FileCall& call)
    {
        requireUploader(call.body);
        const uint64_t size = requireUInt64(call.body, "size");
        optionalString(call.body, "md5Digest");
        // A non-null uploadId means the client is resuming an upload, which initialize does not
        // accept.
        if (!call.body["uploadId"].isNull())
            fail(400, "\"uploadId\" must be null when initializing");
        const Json::Value& list = call.body["parts"];
        if (!list.isArray() || list.empty())
            fail(400, "\"parts\" must be a non-empty array");
        MultipartSession session;
        session.bucketId = call.bucketId;
        session.fileId = call.fileId;
        uint64_t total = 0;
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            if (!list[i].isObject())
                fail(400, "a part is not an object");
            MultipartPart part;
            part.number = static_cast<uint32_t>(requireUInt64(list[i], "number"));
            part.size = requireUInt64(list[i], "size");
            part.md5 = optionalString(list[i], "md5Digest");
            if (part.number != i + 1)
                fail(400, "parts must be numbered 1..N in order");
            total += part.size;
            session.parts.push_back(part);
        }
        if (total != size)
            fail(400, "the parts do not add up to the size");
        session.partSize = session.parts.front().size;
        // The upload id and the part keys are assigned only after the bucket and file checks pass
        // under the lock, so a rejected call leaves no session behind.
        m_model.withState([&](ServiceState& state) {
            const ServiceBucket& bucket = requireBucket(state, call.bucketId, call.token);
            ServiceFile& file = requireFile(state, call.bucketId, call.fileId);
            if (!acceptsUploads(bucket, file))
                fail(409, "the file no longer takes uploads");
            session.uploadId = state.newId("upload-");
            for (MultipartPart& part : session.parts)
                part.objectKey = RestRoutes::partKey(session.uploadId, part.number);
            file.size = size;
            file.objectKey = RestRoutes::fileKey(call.bucketId, call.fileId);
            state.multipartSessions[session.uploadId] = session;
        });
        Json::Value answer;
        answer["file"] = fileObject(call.fileId, call.bucketId);
        answer["uploadId"] = session.uploadId;
        answer["partUploadDetails"] = Json::Value(Json::arrayValue);
        // Each part gets its own signed target that prescribes its x-fv-part-number, and each
        // target records those headers in the model.
        for (const MultipartPart& part : session.parts) {
            Json::Value entry =
                storageTarget(part.objectKey, request.secure(), {{"x-fv-part-number", std::to_string(part.number)}});
            entry["number"] = part.number;
            answer["partUploadDetails"].append(entry);
        }
        return answer;
    }

    // The call's upload, open or completed; 404 for an unknown one or one of another file.
    static std::map<std::string, MultipartSession>::iterator requireSession(ServiceState& state, const FileCall& call)
    {
        // A completed session is still found here; callers decide what a completed one means. A
        // session of another file answers 404, as an unknown one does.
        const std::string uploadId = requireString(call.body, "uploadId");
        requireBucket(state, call.bucketId, call.token);
        requireFile(state, call.bucketId, call.fileId);
        const auto found = state.multipartSessions.find(uploadId);
        if (found == state.multipartSessions.end() || found->second.fileId != call.fileId)
            fail(404, "no multipart upload " + uploadId);
        return found;
    }

    Json::Value complete(const FileCall& call)
    {
        const uint64_t numberOfParts = requireUInt64(call.body, "numberOfParts");
        // One join per upload at a time: a client whose complete got no answer in time asks again
        // while the first still joins; the repeat waits for that join's outcome instead of joining
        // the same parts beside it (twice the space, and both answers later still).
        const std::unique_ptr<KeyedTurns::Turn> joinTurn =
            m_joins.take(requireString(call.body, "uploadId"), std::chrono::minutes(10),
                         [this] { m_settings->notifyComplete(CompleteStep::waitingForJoin); });
        // take is given the upload id, a ten-minute limit and a callback that reports
        // waitingForJoin to the settings' observer; no turn means 503.
        if (!joinTurn)
            fail(503, "the multipart upload is still being completed");
        const MultipartSession session = m_model.withState([&](ServiceState& state) {
            const MultipartSession& found = requireSession(state, call)->second;
            // A repeated complete on a finished upload answers 404 when the setting asks for it,
            // and otherwise gets the same answer as the first.
            if (found.completed && m_settings->repeatedCompleteNotFound.load())
                fail(404, "the multipart upload " + found.uploadId + " is no longer open");
            return found;
        });
        // The declared part count is checked against the session only after the lookup, so an
        // unknown upload answers 404 first.
        if (numberOfParts != session.parts.size())
            fail(400, "\"numberOfParts\" differs from the parts of the upload");
        if (session.completed)
            return completedAnswer(call);
        std::vector<std::shared_ptr<const StoredObject>> stored;
        // Every part must be stored at its declared size before anything is joined: a part
        // declared as 5 MiB but stored as 4 MiB answers 400 and nothing is composed.
        for (const MultipartPart& part : session.parts) {
            std::shared_ptr<const StoredObject> object = m_model.objects().find(part.objectKey);
            if (!object || object->size() != part.size)
                fail(400, "part " + std::to_string(part.number) + " is missing or of the wrong size");
            stored.push_back(std::move(object));
        }
        // The observer hears "joining" before compose starts, so a test can act while the join is
        // in progress.
        m_settings->notifyComplete(CompleteStep::joining);
        m_model.objects().compose(RestRoutes::fileKey(call.bucketId, call.fileId), std::move(stored));
        // The session and file are marked only after compose returns, so a repeat waiting for the
        // turn then finds completed and answers at once.
        m_model.withState([&](ServiceState& state) {
            state.multipartSessions[session.uploadId].completed = true;
            state.files[call.fileId].status = "COMPLETED";
        });
        return completedAnswer(call);
    }

    // The first complete's answer and every repeated one's.
    static Json::Value completedAnswer(const FileCall& call)
    {
        Json::Value answer;
        answer["file"] = fileObject(call.fileId, call.bucketId);
        return answer;
    }

    Json::Value abort(const FileCall& call)
    {
        // The session is moved out and erased under the lock, and its id is remembered in
        // abortedUploads; a completed one cannot be aborted and answers 404.
        const MultipartSession session = m_model.withState([&](ServiceState& state) {
            const auto found = requireSession(state, call);
            if (found->second.completed)
                fail(404, "the multipart upload " + found->first + " is no longer open");
            MultipartSession erased = std::move(found->second);
            state.multipartSessions.erase(found);
            state.abortedUploads.insert(erased.uploadId);
            return erased;
        });
        // Parts are removed after the lock is released. Readers already holding a part keep
        // reading their version.
        for (const MultipartPart& part : session.parts)
            m_model.objects().remove(part.objectKey);
        Json::Value answer;
        answer["file"] = fileObject(call.fileId, call.bucketId);
        return answer;
    }

    TestService& m_service;
    ServiceModel& m_model;
    std::shared_ptr<RestAccounts> m_accounts;
    const std::shared_ptr<const RestSettings> m_settings;
    // Keyed by upload id, so completes of different uploads join in parallel while repeats of one
    // upload queue behind each other.
    KeyedTurns m_joins; // by upload id
};

} // namespace

void RestSettings::setCompleteObserver(CompleteObserver observer)
{
    std::lock_guard<std::mutex> lock(m_observerMutex);
    m_completeObserver = std::move(observer);
}

// The observer is copied under the lock and called outside it, so it may call setCompleteObserver
// without deadlocking.
void RestSettings::notifyComplete(CompleteStep step) const
{
    CompleteObserver observer;
    {
        std::lock_guard<std::mutex> lock(m_observerMutex);
        observer = m_completeObserver;
    }
    if (observer)
        observer(step);
}

void RestAccounts::addUser(const std::string& userId, const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Adding a user again replaces that user's password.
    m_passwords[userId] = password;
}

std::string RestAccounts::login(const std::string& userId, const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_passwords.find(userId);
    if (found == m_passwords.end() || found->second != password)
        return std::string();
    // Every successful login issues a new numbered token, and earlier tokens stay valid.
    const std::string token = "login-token-" + std::to_string(m_next++);
    m_tokens[token] = userId;
    return token;
}

bool RestAccounts::isLoginToken(const std::string& token) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tokens.count(token) > 0;
}

RestRoutes::RestRoutes(TestService& service)
    : m_service(service), m_accounts(std::make_shared<RestAccounts>()), m_settings(std::make_shared<RestSettings>())
{
    m_settings->urlValiditySeconds.store(kUrlValiditySeconds);
    // Each route's lambda holds a copy of this shared pointer, so the handlers live as long as the
    // registered routes; `route` captures by reference and is used only within this constructor.
    auto handlers = std::make_shared<Handlers>(service, m_accounts, m_settings);
    auto route = [&](const char* method, const char* pattern, Json::Value (Handlers::*member)(ServiceRequest&)) {
        service.routes().add(method, pattern, jsonRoute([handlers, member](ServiceRequest& request) {
                                 return ((*handlers).*member)(request);
                             }));
    };
    const std::string file = "/api/v2/bucket/{bucketId}/file/{fileId}";
    route("GET", "/api/v2/bucket/{bucketId}", &Handlers::bucketStatus);
    route("GET", (file + "/download").c_str(), &Handlers::downloadDetails);
    // The manifest route goes through textRoute so the stored manifest text is served unchanged
    // instead of being re-serialized.
    service.routes().add("GET", file + "/manifest",
                         textRoute([handlers](ServiceRequest& request) { return handlers->manifest(request); }));
    route("POST", (file + "/upload").c_str(), &Handlers::uploadDetails);
    route("POST", (file + "/status").c_str(), &Handlers::fileStatus);
    route("POST", (file + "/upload/multipart/{action}").c_str(), &Handlers::multipart);
    route("POST", "/login", &Handlers::login);
    route("POST", "/api/v2/bucket/message", &Handlers::createBucket);
    route("POST", "/api/v2/bucket/{bucketId}/files", &Handlers::addFiles);
}

ServiceBucket RestRoutes::addBucket(const std::string& id, const std::string& token, const std::string& status,
                                    bool uploadAllowed, int64_t createdSeconds)
{
    ServiceBucket bucket;
    bucket.id = id;
    bucket.token = token;
    bucket.status = status;
    bucket.uploadAllowed = uploadAllowed;
    bucket.created = createdSeconds;
    // A bucket with the same id is replaced.
    m_service.model().withState([&](ServiceState& state) { state.buckets[id] = bucket; });
    return bucket;
}

ServiceFile RestRoutes::addFile(const std::string& bucketId, const std::string& fileId, uint64_t size,
                                const std::string& status)
{
    ServiceFile file;
    file.id = fileId;
    file.bucketId = bucketId;
    // The file's name is its id. Its objectKey stays empty, so downloads fall back to fileKey.
    file.name = fileId;
    file.size = size;
    file.status = status;
    m_service.model().withState([&](ServiceState& state) { state.files[fileId] = file; });
    return file;
}

ServiceBucket RestRoutes::bucket(const std::string& id) const
{
    return m_service.model().withState([&](ServiceState& state) {
        const auto found = state.buckets.find(id);
        // An unknown id gives a default-constructed bucket rather than an error.
        return found == state.buckets.end() ? ServiceBucket() : found->second;
    });
}

ServiceFile RestRoutes::file(const std::string& id) const
{
    return m_service.model().withState([&](ServiceState& state) {
        const auto found = state.files.find(id);
        return found == state.files.end() ? ServiceFile() : found->second;
    });
}

std::map<std::string, MultipartSession> RestRoutes::multipartSessions() const
{
    // Returns a copy, so tests can inspect it without holding the model.
    return m_service.model().withState([&](ServiceState& state) { return state.multipartSessions; });
}

std::set<std::string> RestRoutes::abortedUploads() const
{
    return m_service.model().withState([&](ServiceState& state) { return state.abortedUploads; });
}

std::string RestRoutes::fileKey(const std::string& bucketId, const std::string& fileId)
{
    return "files/" + bucketId + "/" + fileId;
}

std::string RestRoutes::manifestPath(const std::string& bucketId, const std::string& fileId)
{
    return "/api/v2/bucket/" + bucketId + "/file/" + fileId + "/manifest";
}

std::vector<uint64_t> RestRoutes::evenParts(uint64_t size, uint64_t partSize)
{
    // A part size of 0 would never advance the offset, so it is refused.
    if (partSize == 0)
        throw std::invalid_argument("parts of 0 bytes");
    std::vector<uint64_t> sizes;
    // For size 10 and part size 4 this gives 4, 4, 2; for size 0 the loop adds nothing and the
    // check below yields the single part {0}.
    for (uint64_t offset = 0; offset < size; offset += partSize)
        sizes.push_back(std::min(partSize, size - offset));
    if (sizes.empty())
        sizes.push_back(0);
    return sizes;
}

std::string RestRoutes::multipartDigest(const std::vector<std::string>& partMd5s)
{
    // This is the MD5 of the binary part digests laid back to back, followed by "-" and the part
    // count, so two parts give "<hex>-2".
    Poco::MD5Engine md5;
    for (const std::string& hex : partMd5s) {
        const Poco::DigestEngine::Digest binary = Poco::DigestEngine::digestFromHex(hex);
        md5.update(binary.data(), binary.size());
    }
    return Poco::DigestEngine::digestToHex(md5.digest()) + "-" + std::to_string(partMd5s.size());
}

ServiceFile RestRoutes::addMultipartFile(const std::string& bucketId, const std::string& fileId,
                                         const std::string& content, const MultipartLayout& layout)
{
    // The result is discarded; the call only makes a bad layout throw before anything is stored.
    listedOrder(layout, content.size());
    PartDigests digests(layout.partSizes);
    digests.update(content.data(), content.size());
    const std::vector<std::string> md5s = digests.finish();
    // The content is stored whole under the file's key, not as separate parts; only the digests
    // and the manifest reflect the layout.
    m_service.model().objects().put(fileKey(bucketId, fileId), content);
    return addStoredMultipartFile(bucketId, fileId, content.size(), layout, md5s);
}

ServiceFile RestRoutes::addStoredMultipartFile(const std::string& bucketId, const std::string& fileId, uint64_t size,
                                               const MultipartLayout& layout, const std::vector<std::string>& partMd5s)
{
    const std::vector<uint32_t> order = listedOrder(layout, size);
    if (partMd5s.size() != layout.partSizes.size())
        throw std::invalid_argument("one MD5 a part is needed");

    // addFile stores a plain file first; the entry written at the end replaces it with the object
    // key, digest and manifest.
    ServiceFile file = addFile(bucketId, fileId, size, "COMPLETED");
    file.objectKey = fileKey(bucketId, fileId);
    file.md5Digest = multipartDigest(partMd5s);
    if (layout.withManifest) {
        Json::Value manifest(Json::objectValue);
        manifest["parts"] = Json::Value(Json::arrayValue);
        // Entries follow the manifest order, while size and eTag are looked up by part number:
        // with order {2, 1}, the first entry is part 2 with partSizes[1].
        for (const uint32_t number : order) {
            Json::Value part(Json::objectValue);
            part["number"] = number;
            part["size"] = Json::UInt64(layout.partSizes[number - 1]);
            part["eTag"] = partMd5s[number - 1];
            manifest["parts"].append(part);
        }
        // The manifest's own eTag is the multipart digest, the same value download answers as
        // md5Digest.
        manifest["eTag"] = file.md5Digest;
        file.manifest = compactJson(manifest);
    }
    m_service.model().withState([&](ServiceState& state) { state.files[fileId] = file; });
    return file;
}

std::string RestRoutes::partKey(const std::string& uploadId, uint32_t number)
{
    return "parts/" + uploadId + "/" + std::to_string(number);
}

} // namespace fv_test
