#include "core/log/LogFile.h"

#include "core/log/LogFormatter.h"

#include <ostream>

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

void CLogFile::write(Poco::Message::Priority priority, const std::string& line)
{
    stream().priority(priority) << line << std::endl;
}

} // namespace fv_transfers
