#include "bridge/RequestJson.h"

#include <string>

namespace ferrovan {

namespace {

// Deep enough for any request the page makes, shallow enough that the parser's recursion and
// the value's destruction stay far from the stack's end.
constexpr int kRequestNestingLimit = 256;

} // namespace

std::unique_ptr<Json::CharReader> makeRequestReader()
{
    Json::CharReaderBuilder builder;
    builder.settings_["allowComments"] = true;
    builder.settings_["failIfExtra"] = true;
    builder.settings_["stackLimit"] = kRequestNestingLimit;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

bool readRequestJson(Json::CharReader& reader, const char* begin, const char* end, Json::Value& root)
{
    std::string errors;
    try {
        return reader.parse(begin, end, &root, &errors);
    } catch (const Json::Exception&) {
        // The nesting limit is reported by throwing.
        return false;
    }
}

} // namespace ferrovan
