#pragma once

#include <cstdint>
#include <string>

namespace fv_test {

// The first byte a "bytes=<start>-<end>" Range header asks for; 0 when it names none.
inline std::uint64_t rangeStart(const std::string& range)
{
    const std::size_t equals = range.find('=');
    return equals == std::string::npos ? 0 : std::stoull(range.substr(equals + 1));
}

} // namespace fv_test
