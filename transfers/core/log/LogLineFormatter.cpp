#include "core/log/LogLineFormatter.h"

#include <Poco/DateTime.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Thread.h>

namespace fv_transfers {

namespace {

const char* priorityName(Poco::Message::Priority priority)
{
    static const char* const kNames[] = {"",       "Fatal",       "Critical", "Error", "Warning",
                                         "Notice", "Information", "Debug",    "Trace"};
    const int index = static_cast<int>(priority);
    return index > 0 && index < static_cast<int>(sizeof kNames / sizeof kNames[0]) ? kNames[index] : "";
}

} // namespace

void CLogLineFormatter::formatNow(Poco::Message::Priority priority, std::string_view text, std::string& line)
{
    // Poco::Message takes the thread's number and name the same way, and the process id too,
    // which costs a system call and no line shows.
    const Poco::Thread* const thread = Poco::Thread::current();
    formatLine(Poco::Timestamp(), thread ? thread->id() : 0, thread ? thread->name() : std::string(), priority, text,
               line);
}

void CLogLineFormatter::format(const Poco::Message& message, std::string& line)
{
    formatLine(message.getTime(), message.getTid(), message.getThread(), message.getPriority(), message.getText(),
               line);
}

void CLogLineFormatter::formatLine(const Poco::Timestamp& time, long threadId, const std::string& threadName,
                                   Poco::Message::Priority priority, std::string_view text, std::string& line)
{
    const int offset = m_offset.secondsAt(time.epochTime());
    const Poco::DateTime local(time + static_cast<Poco::Timestamp::TimeDiff>(offset) * Poco::Timestamp::resolution());
    line += '[';
    Poco::NumberFormatter::append(line, local.month());
    line += '-';
    Poco::NumberFormatter::append(line, local.day());
    line += '-';
    Poco::NumberFormatter::append0(line, local.year() % 100, 2);
    line += ' ';
    Poco::NumberFormatter::append0(line, local.hour(), 2);
    line += ':';
    Poco::NumberFormatter::append0(line, local.minute(), 2);
    line += ':';
    Poco::NumberFormatter::append0(line, local.second(), 2);
    line += ':';
    Poco::NumberFormatter::append0(line, local.millisecond(), 3);
    line += "] [";
    Poco::NumberFormatter::append(line, threadId);
    line += ' ';
    line += threadName;
    line += "] [";
    line += priorityName(priority);
    line += "] ";
    line += text;
}

} // namespace fv_transfers
