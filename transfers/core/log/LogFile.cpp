#include "core/log/LogFile.h"

#include "core/log/LogFileEscaping.h"
#include "core/log/LogFormatter.h"
#include "core/log/LogLineFormatter.h"

#include <cstddef>
#include <string_view>

namespace fv_transfers {

namespace {

const LogRotation kLogFileRotation{2 * 1024 * 1024, 5};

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
    static CLogLineFormatter formatter;
    std::string lines;
    // The prefix of one line and its end; a text of several lines grows it once or twice more.
    lines.reserve(text.size() + 64);
    const std::string_view view(text);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start;
        while (end < text.size() && !endsLogLine(text[end]))
            ++end;
        if (end > start) {
            const std::size_t lineStart = lines.size();
            formatter.formatNow(priority, view.substr(start, end - start), lines);
            if (needsLogFileEscaping(std::string_view(lines).substr(lineStart))) {
                const std::string line = lines.substr(lineStart);
                lines.resize(lineStart);
                lines += escapeForLogFile(line);
            }
            lines += '\n';
        }
        start = end + 1;
    }
    return lines;
}

} // namespace fv_transfers
