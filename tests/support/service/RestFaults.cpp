/*
 * Builds faults that tamper with the service's responses. changeJson parses the body, applies a
 * change to the tree and writes it back as compact JSON; a body that does not parse passes through
 * unchanged. Paths are dot-separated steps, where a number indexes an array and anything else
 * names an object member. The remaining faults cut a body short or replace the whole answer with
 * an HTML or JSON error of a given status.
 */
#include "support/service/RestFaults.h"
#include "support/fixtures/JsonText.h"

#include <Poco/NumberParser.h>
#include <Poco/StringTokenizer.h>

#include <memory>
#include <vector>

namespace fv_test {
namespace rest_faults {

namespace {

bool parseJson(const std::string& text, Json::Value& root)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

std::vector<std::string> split(const std::string& path)
{
    // Empty steps are dropped, so "a..b" gives ["a", "b"] and an empty path gives no keys at all.
    Poco::StringTokenizer tokens(path, ".", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    return std::vector<std::string>(tokens.begin(), tokens.end());
}

// The value a step leads to inside `parent`, or null when the step does not fit.
Json::Value* step(Json::Value& parent, const std::string& key)
{
    // On an object a numeric key is an ordinary member name: "0" finds the member "0" in {"0": 1}.
    // An index past the end gives null rather than growing the array.
    unsigned index = 0;
    if (parent.isArray() && Poco::NumberParser::tryParseUnsigned(key, index))
        return index < parent.size() ? &parent[index] : nullptr;
    if (parent.isObject() && parent.isMember(key))
        return &parent[key];
    return nullptr;
}

// The container that holds the path's last step, or null.
Json::Value* parentOf(Json::Value& root, const std::vector<std::string>& keys)
{
    // Walks every step but the last: "file.parts.2" follows "file" and "parts" and returns the
    // parts array. A one-key or empty path returns the root itself, which is why callers also
    // check keys.empty().
    Json::Value* node = &root;
    for (size_t i = 0; node && i + 1 < keys.size(); ++i)
        node = step(*node, keys[i]);
    return node;
}

} // namespace

Fault changeJson(std::function<void(Json::Value&)> change)
{
    return Fault::mutateResponse([change = std::move(change)](ServiceResponse& response) {
        Json::Value root;
        // A body that is not JSON, such as an HTML error page, is left exactly as it was.
        if (!parseJson(response.body, root))
            return;
        change(root);
        response.body = compactJson(root);
    });
}

Fault malformedJson()
{
    // Keeps the first half of the body and appends '<': a 10-byte body becomes its first 5 bytes
    // plus '<', and an empty body becomes "<".
    return Fault::mutateResponse(
        [](ServiceResponse& response) { response.body = response.body.substr(0, response.body.size() / 2) + "<"; });
}

Fault removeMember(const std::string& path)
{
    const std::vector<std::string> keys = split(path);
    return changeJson([keys](Json::Value& root) {
        Json::Value* parent = parentOf(root, keys);
        if (!parent || keys.empty())
            return;
        unsigned index = 0;
        // A numeric last step on an array removes that element and shifts the later ones down; a
        // non-numeric last step on an array changes nothing.
        if (parent->isArray() && Poco::NumberParser::tryParseUnsigned(keys.back(), index)) {
            Json::Value removed;
            parent->removeIndex(index, &removed);
        } else if (parent->isObject()) {
            parent->removeMember(keys.back());
        }
    });
}

Fault setMember(const std::string& path, const Json::Value& value)
{
    const std::vector<std::string> keys = split(path);
    return changeJson([keys, value](Json::Value& root) {
        Json::Value* parent = parentOf(root, keys);
        if (!parent || keys.empty())
            return;
        unsigned index = 0;
        // An array slot is only replaced, never appended: "items.5" on a three-element array is
        // ignored. A member that is JSON null, such as "file": null, becomes an object holding the
        // new member.
        if (parent->isArray() && Poco::NumberParser::tryParseUnsigned(keys.back(), index)) {
            if (index < parent->size())
                (*parent)[index] = value;
        } else if (parent->isObject() || parent->isNull()) {
            (*parent)[keys.back()] = value;
        }
    });
}

Fault idMismatch()
{
    return changeJson([](Json::Value& root) {
        // Only the "id" of a top-level "file" or "bucket" object is replaced, and only where that
        // member already exists; other bodies pass through re-serialized but otherwise unchanged.
        for (const char* object : {"file", "bucket"}) {
            if (root.isObject() && root.isMember(object) && root[object].isObject() && root[object].isMember("id"))
                root[object]["id"] = "some-other-id";
        }
    });
}

Fault htmlError(int status)
{
    return Fault::statusCode(
        status, "<html><head><title>Error</title></head><body><h1>" + std::to_string(status) + "</h1></body></html>",
        "text/html");
}

Fault jsonError(int status, const Json::Value& body)
{
    return Fault::statusCode(status, compactJson(body), "application/json");
}

} // namespace rest_faults
} // namespace fv_test
