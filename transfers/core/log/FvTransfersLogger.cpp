#include "core/log/FvTransfersLogger.h"

#include "core/base/PrivateDirectory.h"
#include "core/log/LogRedaction.h"

#include <Poco/Message.h>

#include <cerrno>
#include <exception>
#include <sys/stat.h>

namespace fv_transfers {

const char* const CFvTransfersLogger::kLoggerName = "FvTransfersLogger";

namespace {

const char* const kLogFileName = "fv_transfers.log";

// Its chain is closed by unitialize and at process exit; guarded by the global mutex.
CFvTransfersLogger& holder()
{
    static CFvTransfersLogger instance;
    return instance;
}

Poco::Message::Priority toPriority(LogLevel level)
{
    switch (level) {
    case LogLevel::error: return Poco::Message::PRIO_ERROR;
    case LogLevel::warning: return Poco::Message::PRIO_WARNING;
    case LogLevel::information: return Poco::Message::PRIO_INFORMATION;
    case LogLevel::debug: return Poco::Message::PRIO_DEBUG;
    case LogLevel::trace: return Poco::Message::PRIO_TRACE;
    }
    return Poco::Message::PRIO_INFORMATION;
}

// Guarded by the global mutex.
std::string& logFolder()
{
    static std::string folder;
    return folder;
}

std::string logFilePath(const std::string& folder)
{
    createPrivateDirectory(folder);
    return folder.empty() ? std::string(kLogFileName) : folder + "/" + kLogFileName;
}

// Runs `use` on the logger under the global mutex, opening its chain first when it is
// closed.
template <typename Use> void withLogger(Use use)
{
    Poco::FastMutex::ScopedLock lock(CFvTransfersLogger::globalMutex());
    CFvTransfersLogger* logger = CFvTransfersLogger::openedUnderLock();
    if (logger)
        use(*logger);
}

} // namespace

void setLogFolder(const std::string& folder)
{
    Poco::FastMutex::ScopedLock lock(CFvTransfersLogger::globalMutex());
    logFolder() = folder;
}

std::string getLogFilePath()
{
    std::string folder;
    {
        Poco::FastMutex::ScopedLock lock(CFvTransfersLogger::globalMutex());
        folder = logFolder();
    }
    return logFilePath(folder);
}

Poco::FastMutex& CFvTransfersLogger::globalMutex()
{
    static Poco::FastMutex mutex;
    return mutex;
}

CFvTransfersLogger* CFvTransfersLogger::getInstance()
{
    Poco::FastMutex::ScopedLock lock(globalMutex());
    return openedUnderLock();
}

CFvTransfersLogger* CFvTransfersLogger::openedUnderLock()
{
    CFvTransfersLogger& instance = holder();
    // Only a folder set aside for another one is looked at before the line: the file notices
    // on its own when its folder goes.
    if (instance.isOpen() && instance.m_folder != logFolder() && instance.folderGone())
        instance.close();
    if (!instance.isOpen() && !instance.open())
        return nullptr;
    return &instance;
}

void CFvTransfersLogger::destroyInstance()
{
    Poco::FastMutex::ScopedLock lock(globalMutex());
    holder().close();
}

bool CFvTransfersLogger::folderGone() const
{
    struct stat status {};
    return !m_folder.empty() && ::stat(m_folder.c_str(), &status) != 0 && errno == ENOENT;
}

void CFvTransfersLogger::write(Poco::Message::Priority priority, const std::string& lines)
{
    if (!logger().is(priority) || m_file->append(lines) || !folderGone())
        return;
    close();
    if (open())
        m_file->append(lines);
}

bool CFvTransfersLogger::open()
{
    try {
        m_folder = logFolder();
        m_file = std::make_unique<CLogFile>(kLoggerName, logFilePath(m_folder));
        return true;
    } catch (const std::exception&) {
        close();
        return false;
    }
}

void CFvTransfersLogger::close()
{
    m_file.reset();
}

bool logEnabled(LogLevel level)
{
    bool enabled = false;
    withLogger([&](CFvTransfersLogger& logger) { enabled = logger.logger().is(toPriority(level)); });
    return enabled;
}

void logWrite(LogLevel level, const std::string& text)
{
    try {
        const Poco::Message::Priority priority = toPriority(level);
        // Formatted before the lock: threads queue for the write alone.
        const std::string lines = CLogFile::formatLines(priority, redactSecrets(text));
        if (lines.empty())
            return;
        withLogger([&](CFvTransfersLogger& logger) { logger.write(priority, lines); });
    } catch (const std::exception&) {
        // A failure to log never reaches the caller.
    }
}

} // namespace fv_transfers
