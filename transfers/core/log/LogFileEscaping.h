#pragma once

#include <string>
#include <string_view>

namespace fv_transfers {

// `line` as a log file holds it: every byte that is not part of a well-formed UTF-8 sequence,
// and every NUL, written as "\xNN" (two lowercase hex digits), the rest as it is. Service answers
// and file names reach the log in whatever encoding they came in, and the help desk reads the
// file with text tools that give up on such bytes.
std::string escapeForLogFile(const std::string& line);
// False only when escapeForLogFile would give `line` back as it is: it holds ASCII alone, no NUL.
// Any other byte answers true, and the line goes through escapeForLogFile.
bool needsLogFileEscaping(std::string_view line);
// Whether `c` alone makes a line need escaping: a NUL or a byte outside ASCII.
inline bool needsLogFileEscaping(char c)
{
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte == 0 || byte >= 0x80;
}

} // namespace fv_transfers
