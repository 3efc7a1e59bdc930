/*
 * LineBuffer collects written bytes in m_line and hands the line to the logger as one message at
 * each '\n' or '\r'. CLogStream owns this buffer and installs it as its own.
 */
#include "core/log/LogStream.h"

#include <exception>

namespace fv_transfers {

CLogStream::LineBuffer::LineBuffer(Poco::Logger& logger, Poco::Message::Priority priority)
    : m_logger(logger), m_priority(priority)
{
}

CLogStream::LineBuffer::int_type CLogStream::LineBuffer::overflow(int_type c)
{
    // A write of EOF is answered with a non-EOF value, so it does not fail the stream.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char_type byte = traits_type::to_char_type(c);
    if (endsLogLine(byte))
        endLine();
    else
        m_line += byte;
    // to_int_type keeps a byte of 0xFF distinct from EOF.
    return traits_type::to_int_type(byte);
}

std::streamsize CLogStream::LineBuffer::xsputn(const char_type* text, std::streamsize count)
{
    const char_type* const end = text + count;
    for (const char_type* piece = text; piece != end;) {
        const char_type* stop = piece;
        // "a\r\nb" logs "a", ends an empty line at '\n' that endLine skips, and leaves "b"
        // pending.
        while (stop != end && !endsLogLine(*stop))
            ++stop;
        m_line.append(piece, stop);
        if (stop == end)
            break;
        endLine();
        piece = stop + 1;
    }
    return count;
}

void CLogStream::LineBuffer::endLine()
{
    if (m_line.empty())
        return;
    std::string line;
    // m_line is emptied before logging, so a channel that throws still leaves the next line clean.
    line.swap(m_line);
    try {
        m_logger.log(Poco::Message(m_logger.name(), line, m_priority));
    } catch (const std::exception&) {
        // The line is lost; the stream and its channels stay usable for the next one.
    }
}

CLogStream::CLogStream(Poco::Logger& logger, Poco::Message::Priority priority)
    : std::ostream(nullptr), m_buffer(logger, priority)
{
    rdbuf(&m_buffer);
}

CLogStream::~CLogStream() = default;

CLogStream& CLogStream::priority(Poco::Message::Priority priority)
{
    // Clears failbit and badbit left over from an earlier line.
    clear();
    m_buffer.setPriority(priority);
    return *this;
}

} // namespace fv_transfers
