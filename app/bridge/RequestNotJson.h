#pragma once

#include <stdexcept>

namespace ferrovan {

// A request, or a piece of one read later, is not JSON: the query fails as a request that does
// not read at all.
class CRequestNotJson : public std::runtime_error {
public:
    CRequestNotJson() : std::runtime_error("Failed to parse JSON") {}
};

} // namespace ferrovan
