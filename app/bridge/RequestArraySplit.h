#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ferrovan {

// A request taken apart around its one large array, "parameters"."<member>", so that the
// elements can be read one at a time instead of all at once: the rest of the request with the
// array left empty, and where each element lies in the request's text.
struct RequestArraySplit {
    std::string rest;
    std::vector<std::pair<std::size_t, std::size_t>> elements; // [begin, end) in the text
};

// False unless `text` is a JSON object whose "parameters" is an object holding `member` as an
// array. Anything this scanner cannot delimit for sure is false as well (comments, a trailing
// comma, an escape in a key on the way, a key repeated on the way, deep nesting, text after the
// object), and the caller reads the whole request instead. The pieces are only delimited here:
// each is still read as JSON, and one that does not read fails the request as the whole would.
bool splitRequestArray(const std::string& text, const std::string& member, RequestArraySplit& split);

} // namespace ferrovan
