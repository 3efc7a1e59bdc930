#include "core/log/LogFile.h"

#include "core/log/LogFileEscaping.h"
#include "core/log/LogFormatter.h"
#include "core/log/LogLineFormatter.h"

#include <cstddef>
#include <string_view>

namespace fv_transfers {

namespace {

const LogRotation kLogFileRotation{2 * 1024 * 1024, 5};

CLogLineFormatter& lineFormatter()
{
    static CLogLineFormatter formatter;
    return formatter;
}

} // namespace

CLogFile::CLogFile(const std::string& loggerName, const std::string& path)
    : m_file(Poco::makeAuto<CLogFileChannel>(path, kLogFileRotation)),
      m_logger(Poco::Logger::create(loggerName, createLogFormatter(m_file), Poco::Message::PRIO_INFORMATION)),
      m_stream(std::make_unique<CLogStream>(m_logger))
{
}

CLogFile::~CLogFile()
{
    const std::string name = m_logger.name();
    m_stream.reset();
    Poco::Logger::destroy(name);
    m_file->close();
}

void CLogFile::setPath(const std::string& path)
{
    m_file->setPath(path);
}

std::string CLogFile::formatLines(Poco::Message::Priority priority, const std::string& text)
{
    std::string lines;
    // The prefix of one line and its end; a text of several lines grows it once or twice more.
    lines.reserve(text.size() + 64);
    appendLines(linePrefix(priority), text, lines);
    return lines;
}

std::string CLogFile::linePrefix(Poco::Message::Priority priority)
{
    std::string prefix;
    lineFormatter().prefixNow(priority, prefix);
    return prefix;
}

void CLogFile::appendLines(const std::string& prefix, const std::string& text, std::string& lines)
{
    // The escaping looks at each byte alone, so a prefix that needs none is not looked at again.
    const bool prefixNeedsEscaping = needsLogFileEscaping(prefix);
    const std::string_view view(text);
    for (std::size_t start = 0; start < text.size();) {
        // The line's end and whether it needs escaping, in one look at its bytes.
        std::size_t end = start;
        bool oddByte = false;
        for (; end < text.size() && !endsLogLine(text[end]); ++end)
            oddByte = oddByte || needsLogFileEscaping(text[end]);
        if (end > start) {
            const std::string_view piece = view.substr(start, end - start);
            if (prefixNeedsEscaping || oddByte) {
                std::string line = prefix;
                line += piece;
                lines += escapeForLogFile(line);
            } else {
                lines += prefix;
                lines += piece;
            }
            lines += '\n';
        }
        start = end + 1;
    }
}

} // namespace fv_transfers
