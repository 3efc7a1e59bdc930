/*
 * Registers two POST routes on a TestService that imitate a help-desk API: the uploads route
 * records each attachment and hands back a numbered token, and the requests route records each
 * body and accepts it only when it is shaped as expected and names known tokens. Both handlers and
 * the public accessors share one State through a shared_ptr, so the recorded data lives as long as
 * either the FakeHelpDesk or a registered handler does. A single mutex guards that State;
 * uploads() and requests() return copies taken under it. onUpload installs a hook that sees each
 * upload before the route answers.
 */
#include "support/service/FakeHelpDesk.h"
#include "support/fixtures/JsonText.h"

#include "support/service/TestService.h"

#include <json/json.h>

#include <mutex>

namespace fv_test {

// Shared by the route lambdas and the FakeHelpDesk; every field is read or written only under
// `mutex`.
struct FakeHelpDesk::State {
    std::mutex mutex;
    std::vector<Upload> uploads;
    std::vector<std::string> requests;
    std::function<void(const Upload&)> hook;
};

namespace {

void error(ServiceResponse& response, int status, const std::string& message)
{
    Json::Value body(Json::objectValue);
    body["error"] = message;
    // The answer body is a JSON object with a single "error" member, e.g. {"error":"unknown upload
    // token"}.
    response.setBody(status, compactJson(body), "application/json");
}

bool parseObject(const std::string& text, Json::Value& root)
{
    Json::CharReaderBuilder builder;
    // Rejects text with anything after the first JSON value, so "{} {}" fails.
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // True only when parsing succeeds and the top value is an object; arrays and scalars return
    // false.
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject();
}

// The attachment tokens a request names, when it is shaped as the help desk expects.
bool readRequest(const std::string& text, std::vector<std::string>& tokens)
{
    Json::Value root;
    if (!parseObject(text, root) || !root["request"].isObject())
        return false;
    const Json::Value& request = root["request"];
    if (!request["subject"].isString() || !request["requester"].isObject() || !request["comment"].isObject() ||
        !request["comment"]["body"].isString() || !request["comment"]["uploads"].isArray())
        return false;
    // Tokens are appended as they are read, so a false return may leave some tokens already in
    // `tokens`.
    for (const Json::Value& token : request["comment"]["uploads"]) {
        if (!token.isString())
            return false;
        tokens.push_back(token.asString());
    }
    return true;
}

} // namespace

FakeHelpDesk::FakeHelpDesk(TestService& service) : m_state(std::make_shared<State>())
{
    std::shared_ptr<State> state = m_state;
    service.routes().add("POST", "/api/v2/uploads.json", [state](ServiceRequest& request, ServiceResponse& response) {
        Upload upload;
        upload.fileName = request.queryParam("filename");
        upload.contentType = request.headers().get("Content-Type");
        upload.body = request.readWholeBody();
        // Copied under the lock so the hook runs unlocked; a hook that calls uploads() therefore
        // does not deadlock on the non-recursive mutex.
        std::function<void(const Upload&)> hook;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // Tokens count from 1 by position: the third upload gets "upload-token-3".
            upload.token = "upload-token-" + std::to_string(state->uploads.size() + 1);
            // Recorded before the content type is checked, so a rejected upload still shows in
            // uploads() and still uses up a token number.
            state->uploads.push_back(upload);
            hook = state->hook;
        }
        if (hook)
            hook(upload);
        if (upload.contentType != "application/binary")
            return error(response, 415, "attachments are application/binary");
        Json::Value answer;
        answer["upload"]["token"] = upload.token;
        answer["upload"]["attachment"]["file_name"] = upload.fileName;
        answer["upload"]["attachment"]["size"] = Json::UInt64(upload.body.size());
        response.setBody(201, compactJson(answer), "application/json");
    });
    service.routes().add("POST", "/api/v2/requests.json", [state](ServiceRequest& request, ServiceResponse& response) {
        const std::string body = request.readWholeBody();
        std::vector<std::string> tokens;
        const bool shaped = readRequest(body, tokens);
        // Held for the rest of the handler, covering both the append and the token lookup.
        std::lock_guard<std::mutex> lock(state->mutex);
        // Every body is recorded, including ones answered with 422.
        state->requests.push_back(body);
        // Tokens are checked before the shape, so a malformed body that lists an unknown token
        // gets "unknown upload token" rather than "not a request".
        for (const std::string& token : tokens) {
            bool known = false;
            for (const Upload& upload : state->uploads)
                known = known || upload.token == token;
            if (!known)
                return error(response, 422, "unknown upload token");
        }
        if (!shaped)
            return error(response, 422, "not a request");
        Json::Value answer;
        // The id is the count of recorded requests, rejected ones included: if the first request
        // is rejected, the next accepted one gets id 2.
        answer["request"]["id"] = Json::UInt64(state->requests.size());
        answer["request"]["status"] = "new";
        response.setBody(201, compactJson(answer), "application/json");
    });
}

std::vector<FakeHelpDesk::Upload> FakeHelpDesk::uploads() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->uploads;
}

std::vector<std::string> FakeHelpDesk::requests() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->requests;
}

void FakeHelpDesk::onUpload(std::function<void(const Upload&)> hook)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->hook = std::move(hook);
}

} // namespace fv_test
