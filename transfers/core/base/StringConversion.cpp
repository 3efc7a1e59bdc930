/*
 * Converts between UTF-8 and wide strings that hold one code point per character. decodeUtf8At
 * reads a single sequence and reports length 0 for bad bytes. utf8ToWide steps through the text
 * with it, and wideToUtf8 encodes each code point through appendUtf8. Both whole-string
 * conversions give up with an empty result at the first invalid character.
 */
#include "core/base/StringConversion.h"

#include <cstdint>

namespace fv_transfers {

namespace {

bool isValidCodePoint(std::uint32_t cp)
{
    // Refuses the UTF-16 surrogate halves, which are not characters on their own, and anything
    // past U+10FFFF.
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

void appendUtf8(std::uint32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string wideToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const auto cp = static_cast<std::uint32_t>(wc);
        if (cp == 0)
            break;
        if (!isValidCodePoint(cp))
            return std::string();
        appendUtf8(cp, out);
    }
    return out;
}

Utf8Sequence decodeUtf8At(const std::string& text, std::size_t at)
{
    const Utf8Sequence invalid{0, 0};
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length;
    std::uint32_t cp;
    std::uint32_t minimum;
    if (lead < 0x80) {
        length = 1, cp = lead, minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return invalid;
    }
    // Written as a subtraction so that at+length cannot overflow; since at is inside text, size
    // minus at never wraps.
    if (length > text.size() - at)
        return invalid;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return invalid;
        cp = (cp << 6) | (next & 0x3F);
    }
    // For example, the bytes C0 80 decode to 0 against a minimum of 0x80, so this overlong form is
    // refused.
    if (cp < minimum || !isValidCodePoint(cp))
        return invalid; // overlong forms and surrogates are not UTF-8
    return {cp, length};
}

std::wstring utf8ToWide(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size() && text[i] != '\0';) {
        const Utf8Sequence sequence = decodeUtf8At(text, i);
        if (sequence.length == 0)
            return std::wstring();
        out += static_cast<wchar_t>(sequence.codePoint);
        i += sequence.length;
    }
    return out;
}

} // namespace fv_transfers
