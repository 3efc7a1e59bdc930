#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fv_transfers {

// std::wstring holds UTF-32 on Linux. Both conversions stop at the first zero character and
// give an empty result for input that is not valid UTF-8 / not valid code points.
std::string wideToUtf8(const std::wstring& text);
std::wstring utf8ToWide(const std::string& text);

// One UTF-8 sequence: its code point and how many bytes it takes; length 0 when the bytes are
// none (a stray continuation byte, a sequence cut short, an overlong form, a surrogate, a code
// point past U+10FFFF).
struct Utf8Sequence {
    std::uint32_t codePoint;
    std::size_t length;
};
// The sequence that starts at `at`, which must be inside `text`.
Utf8Sequence decodeUtf8At(const std::string& text, std::size_t at);

} // namespace fv_transfers
