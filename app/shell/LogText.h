#pragma once

#include <cstddef>
#include <string>

namespace ferrovan {

// The most of one piece of handed-over text a log line shows, the note of what was cut included.
constexpr std::size_t kLogTextLimit = 4096;

// `text` with every control character replaced by '?', and cut (on a character's boundary) to at
// most kLogTextLimit bytes with a note of how much more there was: text a page or a user handed
// over cannot start a line of its own in the log, nor fill it.
std::string printableForLog(std::string text);

// An address as a log line may show it: printable, and with the query values and credentials
// that signed addresses carry masked.
std::string urlForLog(const std::string& url);

} // namespace ferrovan
