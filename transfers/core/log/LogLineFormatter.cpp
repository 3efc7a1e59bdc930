/*
 * Builds each log line as "[time] [thread id name] [priority] " followed by the text. It does so
 * from a Poco::Message (format), or from the calling thread and the current time (formatNow,
 * prefixNow). Both paths meet in appendPrefix, which keeps, for each thread, the calendar text of
 * the last second it wrote. It reuses that text while the second and the formatter stay the same,
 * adding only the milliseconds. The local offset comes from m_offset.
 */
#include "core/log/LogLineFormatter.h"

#include <Poco/DateTime.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Thread.h>

#include <atomic>

namespace fv_transfers {

namespace {

const char* priorityName(Poco::Message::Priority priority)
{
    // Poco's priorities run from 1 (fatal) to 8 (trace), so the number indexes this table
    // directly; 0 and anything past 8 give an empty name instead of a read outside it.
    static const char* const kNames[] = {"",       "Fatal",       "Critical", "Error", "Warning",
                                         "Notice", "Information", "Debug",    "Trace"};
    const int index = static_cast<int>(priority);
    return index > 0 && index < static_cast<int>(sizeof kNames / sizeof kNames[0]) ? kNames[index] : "";
}

// "M-D-YY hh:mm:ss:" of a local time.
void appendCalendar(const Poco::DateTime& local, std::string& line)
{
    Poco::NumberFormatter::append(line, local.month());
    line += '-';
    Poco::NumberFormatter::append(line, local.day());
    line += '-';
    // Only the last two digits are kept, padded: a year ending in 05 gives "05".
    Poco::NumberFormatter::append0(line, local.year() % 100, 2);
    line += ' ';
    Poco::NumberFormatter::append0(line, local.hour(), 2);
    line += ':';
    Poco::NumberFormatter::append0(line, local.minute(), 2);
    line += ':';
    Poco::NumberFormatter::append0(line, local.second(), 2);
    line += ':';
}

// Starts at 1 so no formatter has id 0, which is the id a thread's fresh LastSecond holds.
std::atomic<std::uint64_t> nextFormatterId{1};

// The date and time of one second, up to its milliseconds, as the calling thread last wrote it.
struct LastSecond {
    std::uint64_t formatter = 0;
    std::int64_t second = 0;
    std::string text;
};

} // namespace

// fetch_add gives each formatter a distinct id, even when several are made on different threads at
// once.
CLogLineFormatter::CLogLineFormatter() : m_id(nextFormatterId.fetch_add(1)) {}

void CLogLineFormatter::formatNow(Poco::Message::Priority priority, std::string_view text, std::string& line)
{
    prefixNow(priority, line);
    line += text;
}

void CLogLineFormatter::prefixNow(Poco::Message::Priority priority, std::string& prefix)
{
    // Poco::Message takes the thread's number and name the same way, and the process id too,
    // which costs a system call and no line shows.
    const Poco::Thread* const thread = Poco::Thread::current();
    // A thread Poco did not start (the main thread, for one) has no Poco::Thread, and gets id 0
    // and an empty name.
    appendPrefix(Poco::Timestamp(), thread ? thread->id() : 0, thread ? thread->name() : std::string(), priority,
                 prefix);
}

void CLogLineFormatter::format(const Poco::Message& message, std::string& line)
{
    formatLine(message.getTime(), message.getTid(), message.getThread(), message.getPriority(), message.getText(),
               line);
}

void CLogLineFormatter::formatLine(const Poco::Timestamp& time, long threadId, const std::string& threadName,
                                   Poco::Message::Priority priority, std::string_view text, std::string& line)
{
    appendPrefix(time, threadId, threadName, priority, line);
    line += text;
}

void CLogLineFormatter::appendPrefix(const Poco::Timestamp& time, long threadId, const std::string& threadName,
                                     Poco::Message::Priority priority, std::string& line)
{
    // Lines come many to a second: the calendar is worked out once a second on each thread.
    const Poco::Timestamp::TimeVal micros = time.epochMicroseconds();
    line += '[';
    // Times before the epoch skip the cache: there `/` and `%` truncate toward zero and would give
    // negative digits.
    if (micros >= 0) {
        thread_local LastSecond last;
        const std::int64_t second = micros / Poco::Timestamp::resolution();
        // The cached text is rebuilt when another formatter wrote it, when the second has changed,
        // or when nothing is cached yet.
        if (last.formatter != m_id || last.second != second || last.text.empty()) {
            last.text.clear();
            appendSecond(second, last.text);
            last.formatter = m_id;
            last.second = second;
        }
        line += last.text;
        // With a resolution of one million per second, 1,700,000,007,456 µs gives second 1,700,000
        // and millis 7, written as "007".
        const int millis = static_cast<int>(micros % Poco::Timestamp::resolution() / 1000);
        line += static_cast<char>('0' + millis / 100);
        line += static_cast<char>('0' + millis / 10 % 10);
        line += static_cast<char>('0' + millis % 10);
    } else {
        // The full calendar is worked out here for every line, with the offset scaled from seconds
        // to microseconds.
        const int offset = m_offset.secondsAt(time.epochTime());
        const Poco::DateTime local(time +
                                   static_cast<Poco::Timestamp::TimeDiff>(offset) * Poco::Timestamp::resolution());
        appendCalendar(local, line);
        Poco::NumberFormatter::append0(line, local.millisecond(), 3);
    }
    line += "] [";
    Poco::NumberFormatter::append(line, threadId);
    line += ' ';
    line += threadName;
    line += "] [";
    line += priorityName(priority);
    line += "] ";
}

void CLogLineFormatter::appendSecond(std::int64_t epochSecond, std::string& line)
{
    const int offset = m_offset.secondsAt(epochSecond);
    // The epoch second is shifted by the zone offset, and the result is then read as UTC, which
    // yields local wall-clock fields.
    appendCalendar(Poco::DateTime(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(epochSecond + offset))),
                   line);
}

} // namespace fv_transfers
