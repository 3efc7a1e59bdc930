/*
 * Keeps the program's one file logger as a singleton that is made on first use and guarded by one
 * static mutex. getInstance, setLogFilePath and setVerbose each create it under that mutex if it
 * is missing. destroyInstance resets it under the same mutex. lock and unlock hand that mutex to
 * writers, so no line is half written when the logger ends.
 */
#include "shell/FerrovanLogger.h"

#include <Poco/Message.h>

#include <cerrno>

namespace ferrovan {

namespace {

const char* const kFileLoggerName = "FerrovanLogger";

} // namespace

Poco::Mutex& CFerrovanLogger::mutex()
{
    static Poco::Mutex mutex;
    return mutex;
}

std::unique_ptr<CFerrovanLogger>& CFerrovanLogger::instance()
{
    static std::unique_ptr<CFerrovanLogger> instance;
    return instance;
}

// Callers must already hold mutex(). The first call makes the logger, and later calls return that
// same one until destroyInstance resets it.
CFerrovanLogger& CFerrovanLogger::createdUnderLock()
{
    std::unique_ptr<CFerrovanLogger>& logger = instance();
    if (!logger)
        logger.reset(new CFerrovanLogger());
    return *logger;
}

ILogger* CFerrovanLogger::getInstance()
{
    Poco::Mutex::ScopedLock guard(mutex());
    return &createdUnderLock();
}

void CFerrovanLogger::destroyInstance()
{
    // Under the lock: a line being written ends before its logger does.
    Poco::Mutex::ScopedLock guard(mutex());
    instance().reset();
}

int CFerrovanLogger::setLogFilePath(const std::string& path)
{
    // An empty path returns ENOENT before the lock is taken, so no logger is created and no file
    // is touched.
    if (path.empty())
        return ENOENT;
    Poco::Mutex::ScopedLock guard(mutex());
    CFerrovanLogger& logger = createdUnderLock();
    logger.m_file.setPath(path);
    return logger.m_file.openNow();
}

void CFerrovanLogger::setVerbose(bool on)
{
    Poco::Mutex::ScopedLock guard(mutex());
    createdUnderLock().m_file.logger().setLevel(on ? Poco::Message::PRIO_TRACE : Poco::Message::PRIO_INFORMATION);
}

CFerrovanLogger::CFerrovanLogger() : m_file(kFileLoggerName, std::string()) {}

CFerrovanLogger::~CFerrovanLogger() = default;

fv_transfers::CLogStream& CFerrovanLogger::getStream()
{
    return m_file.stream();
}

void CFerrovanLogger::lock()
{
    mutex().lock();
}

void CFerrovanLogger::unlock()
{
    mutex().unlock();
}

void logProgramLine(Poco::Message::Priority priority, const std::string& text)
{
    logLine(CFerrovanLogger::getInstance(), priority, text);
}

} // namespace ferrovan
