#pragma once

#include "core/base/FvTransfersExport.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <ios>
#include <ostream>
#include <streambuf>
#include <string>

namespace fv_transfers {

// Whether `c` ends a line of the log ('\n' or '\r').
inline bool endsLogLine(char c)
{
    return c == '\n' || c == '\r';
}

// An output stream that hands every line written to it ('\n' or '\r' ends one; empty lines are
// skipped) to `logger` as one message at the stream's priority, as Poco's LogStream does, but
// without its faults: Poco's buffer hands a char back as a plain int, so the byte 0xFF reads as
// EOF and fails the stream for good, and a channel that throws fails it as well. Here every byte
// goes through the traits' int conversion, and a line a channel cannot take is dropped alone.
class FV_TRANSFERS_API CLogStream : public std::ostream {
public:
    explicit CLogStream(Poco::Logger& logger, Poco::Message::Priority priority = Poco::Message::PRIO_INFORMATION);
    ~CLogStream() override;
    CLogStream(const CLogStream&) = delete;
    CLogStream& operator=(const CLogStream&) = delete;

    // The priority of the lines that follow. A line starts here, so it also clears what a
    // previous one may have left (memory that ran out while it was collected).
    CLogStream& priority(Poco::Message::Priority priority);

private:
    class LineBuffer : public std::streambuf {
    public:
        LineBuffer(Poco::Logger& logger, Poco::Message::Priority priority);
        void setPriority(Poco::Message::Priority priority) { m_priority = priority; }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char_type* text, std::streamsize count) override;

    private:
        void endLine();

        Poco::Logger& m_logger;
        Poco::Message::Priority m_priority;
        std::string m_line;
    };

    LineBuffer m_buffer;
};

} // namespace fv_transfers
