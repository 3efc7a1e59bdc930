#pragma once

#include "host/CefString.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ferrovan {

// The elements of a streamed method's array, handed to its work and read there one at a time:
// from the request's text, each element read only when its turn comes, or from a request that
// was read whole.
class RequestArrayElements {
public:
    using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

    // The request's text (shared, not copied) and where each element lies in it.
    RequestArrayElements(fvcef::CefString text, Spans spans);
    // What the request read whole held there: an array, or anything else (null when missing).
    explicit RequestArrayElements(Json::Value value);
    RequestArrayElements(RequestArrayElements&&) = default;
    RequestArrayElements& operator=(RequestArrayElements&&) = default;
    ~RequestArrayElements();

    bool isArray() const { return m_isArray; }
    // 0 for anything but an array.
    std::size_t size() const;
    // The next element, null after the last; valid until the next call. Throws CRequestNotJson
    // for an element that is not JSON.
    const Json::Value* next();

private:
    bool m_isArray = false;
    fvcef::CefString m_text;
    Spans m_spans;
    Json::Value m_whole;
    std::size_t m_next = 0;
    Json::Value m_current;
    std::unique_ptr<Json::CharReader> m_reader;
};

} // namespace ferrovan
