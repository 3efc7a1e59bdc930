#pragma once

#include <json/reader.h>
#include <json/value.h>

#include <memory>

namespace ferrovan {

// The one way a page's request, or a piece of it, is read as JSON: comments allowed, nothing
// after the value, nesting bounded well inside the stack.
std::unique_ptr<Json::CharReader> makeRequestReader();
// Reads [begin, end) into `root`; false when it is not JSON or nests too deep.
bool readRequestJson(Json::CharReader& reader, const char* begin, const char* end, Json::Value& root);

} // namespace ferrovan
