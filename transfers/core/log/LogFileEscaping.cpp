/*
 * Turns a log line into text the file can show: a NUL, or any byte where decodeUtf8At finds no
 * sequence (length 0), becomes "\x" and two lowercase hex digits, while decoded sequences are
 * copied whole.
 */
#include "core/log/LogFileEscaping.h"

#include "core/base/StringConversion.h"

#include <cstddef>

namespace fv_transfers {

namespace {

// Byte 0xC3 alone gives "\xc3": high nibble 0xC picks 'c', low nibble 3 picks '3'.
void appendEscapedByte(unsigned char byte, std::string& out)
{
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

} // namespace

bool needsLogFileEscaping(std::string_view line)
{
    for (const char c : line)
        if (needsLogFileEscaping(c))
            return true;
    return false;
}

std::string escapeForLogFile(const std::string& line)
{
    std::string out;
    // Sized for a line that needs no escaping; each escaped byte takes four characters, so the
    // string may grow.
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t length = line[i] == '\0' ? 0 : decodeUtf8At(line, i).length;
        if (length == 0) {
            appendEscapedByte(static_cast<unsigned char>(line[i]), out);
            ++i;
        } else {
            out.append(line, i, length);
            i += length;
        }
    }
    return out;
}

} // namespace fv_transfers
