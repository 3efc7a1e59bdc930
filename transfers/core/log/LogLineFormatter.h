#pragma once

#include "core/log/LocalTimeOffset.h"

#include <Poco/Formatter.h>
#include <Poco/Message.h>
#include <Poco/Timestamp.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace fv_transfers {

// The one line format of the library's log and the main program's, so the help desk reads both
// the same way: "[M-D-YY hh:mm:ss:mmm] [thread id, thread name] [priority] text" in local time,
// which is what Poco's PatternFormatter writes for "[%n-%e-%y %H:%M:%S:%i] [%I %T] [%p] %t"
// with local times. That one asks the C library for the time zone on every line, which reads
// the zone file each time; this one asks once a minute. Any thread.
class CLogLineFormatter : public Poco::Formatter {
public:
    CLogLineFormatter();

    // Appends the line that the calling thread writing `text` at `priority` now makes, as it
    // would be formatted from a Poco::Message made here, without making one.
    void formatNow(Poco::Message::Priority priority, std::string_view text, std::string& line);
    // Appends what formatNow puts before the text: lines formatted together share it.
    void prefixNow(Poco::Message::Priority priority, std::string& prefix);
    void format(const Poco::Message& message, std::string& line) override;

private:
    void formatLine(const Poco::Timestamp& time, long threadId, const std::string& threadName,
                    Poco::Message::Priority priority, std::string_view text, std::string& line);
    void appendPrefix(const Poco::Timestamp& time, long threadId, const std::string& threadName,
                      Poco::Message::Priority priority, std::string& line);

    void appendSecond(std::int64_t epochSecond, std::string& line);

    CLocalTimeOffset m_offset;
    // Tells apart the formatters whose last second a thread keeps: each may see another zone.
    const std::uint64_t m_id;
};

} // namespace fv_transfers
