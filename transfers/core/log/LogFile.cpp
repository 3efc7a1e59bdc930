#include "core/log/LogFile.h"

#include "core/log/LogFileEscaping.h"
#include "core/log/LogFormatter.h"
#include "core/log/LogLineFormatter.h"

#include <cstddef>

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
    std::string line;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start;
        while (end < text.size() && !endsLogLine(text[end]))
            ++end;
        if (end > start) {
            line.clear();
            formatter.formatNow(priority, text.substr(start, end - start), line);
            lines += escapeForLogFile(line);
            lines += '\n';
        }
        start = end + 1;
    }
    return lines;
}

} // namespace fv_transfers
