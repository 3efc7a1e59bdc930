#include "core/log/FvTransfersLogger.h"

#include "core/base/PrivateDirectory.h"
#include "core/log/LogLinesTogether.h"
#include "core/log/LogRedaction.h"

#include <Poco/Message.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <sys/stat.h>

namespace fv_transfers {

const char* const CFvTransfersLogger::kLoggerName = "FvTransfersLogger";

namespace {

const char* const kLogFileName = "fv_transfers.log";

// Its chain is closed by unitialize and at process exit; changed under the global mutex held
// exclusively.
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

// The lowest priority the open holder writes, so that a line's level is told without a lock; 0
// while it is closed (its next line opens it). Changed under the global mutex held exclusively.
std::atomic<int>& openLevel()
{
    static std::atomic<int> level{0};
    return level;
}

// Changed under the global mutex held exclusively.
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

// Runs `use` on the open logger under the global mutex held shared; when the log is closed,
// its folder gone or `use` says the line needs the log opened again (returning false), runs
// `reopened` on the logger the exclusive lock opens.
template <typename Use, typename Reopened> void withLogger(Use use, Reopened reopened)
{
    {
        std::shared_lock<std::shared_mutex> lock(CFvTransfersLogger::globalMutex());
        CFvTransfersLogger* logger = CFvTransfersLogger::openUnderSharedLock();
        if (logger && use(*logger))
            return;
    }
    std::lock_guard<std::shared_mutex> lock(CFvTransfersLogger::globalMutex());
    if (CFvTransfersLogger* logger = CFvTransfersLogger::openedUnderLock())
        reopened(*logger);
}

} // namespace

void setLogFolder(const std::string& folder)
{
    std::lock_guard<std::shared_mutex> lock(CFvTransfersLogger::globalMutex());
    logFolder() = folder;
}

std::string getLogFilePath()
{
    std::string folder;
    {
        std::shared_lock<std::shared_mutex> lock(CFvTransfersLogger::globalMutex());
        folder = logFolder();
    }
    return logFilePath(folder);
}

std::shared_mutex& CFvTransfersLogger::globalMutex()
{
    static std::shared_mutex mutex;
    return mutex;
}

void CFvTransfersLogger::setLevel(Poco::Message::Priority priority)
{
    std::lock_guard<std::shared_mutex> lock(globalMutex());
    if (CFvTransfersLogger* instance = openedUnderLock()) {
        instance->logger().setLevel(priority);
        openLevel() = instance->logger().getLevel();
    }
}

CFvTransfersLogger* CFvTransfersLogger::getInstance()
{
    std::lock_guard<std::shared_mutex> lock(globalMutex());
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

CFvTransfersLogger* CFvTransfersLogger::openUnderSharedLock()
{
    CFvTransfersLogger& instance = holder();
    if (!instance.isOpen() || (instance.m_folder != logFolder() && instance.folderGone()))
        return nullptr;
    return &instance;
}

void CFvTransfersLogger::destroyInstance()
{
    std::lock_guard<std::shared_mutex> lock(globalMutex());
    holder().close();
}

bool CFvTransfersLogger::folderGone() const
{
    struct stat status {};
    return !m_folder.empty() && ::stat(m_folder.c_str(), &status) != 0 && errno == ENOENT;
}

void CFvTransfersLogger::write(Poco::Message::Priority priority, const std::string& lines)
{
    if (writeShared(priority, lines))
        return;
    close();
    if (open())
        m_file->append(lines);
}

bool CFvTransfersLogger::writeShared(Poco::Message::Priority priority, const std::string& lines)
{
    if (!logger().is(priority))
        return true;
    // What a user or the help desk looks for after a failure must not wait for the next batch.
    const bool written = priority <= Poco::Message::PRIO_WARNING ? m_file->append(lines) : m_file->appendSoon(lines);
    return written || !folderGone();
}

bool CFvTransfersLogger::open()
{
    try {
        m_folder = logFolder();
        m_file = std::make_unique<CLogFile>(kLoggerName, logFilePath(m_folder));
        openLevel() = m_file->logger().getLevel();
        return true;
    } catch (const std::exception&) {
        close();
        return false;
    }
}

void CFvTransfersLogger::close()
{
    openLevel() = 0;
    m_file.reset();
}

bool logEnabled(LogLevel level)
{
    if (const int open = openLevel().load())
        return static_cast<int>(toPriority(level)) <= open;
    bool enabled = false;
    const auto ask = [&](CFvTransfersLogger& logger) {
        enabled = logger.logger().is(toPriority(level));
        return true;
    };
    withLogger(ask, ask);
    return enabled;
}

namespace {

// Formatted before the lock: threads queue for the write alone. Only a text that may hold a
// secret is copied to be masked; each text is masked on its own.
void appendFormatted(const std::string& prefix, const std::string& text, std::string& lines)
{
    std::string redacted;
    const std::string& shown = mayNeedRedaction(text) ? (redacted = redactSecrets(text)) : text;
    CLogFile::appendLines(prefix, shown, lines);
}

void writeFormatted(Poco::Message::Priority priority, const std::string& lines)
{
    if (lines.empty())
        return;
    withLogger([&](CFvTransfersLogger& logger) { return logger.writeShared(priority, lines); },
               [&](CFvTransfersLogger& logger) { logger.write(priority, lines); });
}

// The lines of this thread's CLogLinesTogether scopes.
struct GatheredLines {
    int depth = 0;
    std::string lines;
    Poco::Message::Priority priority = Poco::Message::PRIO_TRACE; // the most urgent gathered
};

GatheredLines& gatheredLines()
{
    thread_local GatheredLines gathered;
    return gathered;
}

} // namespace

void logWrite(LogLevel level, const std::string& text)
{
    try {
        const Poco::Message::Priority priority = toPriority(level);
        GatheredLines& gathered = gatheredLines();
        if (gathered.depth > 0) {
            appendFormatted(CLogFile::linePrefix(priority), text, gathered.lines);
            gathered.priority = std::min(gathered.priority, priority);
            return;
        }
        std::string lines;
        lines.reserve(text.size() + 64);
        appendFormatted(CLogFile::linePrefix(priority), text, lines);
        writeFormatted(priority, lines);
    } catch (const std::exception&) {
        // A failure to log never reaches the caller.
    }
}

CLogLinesTogether::CLogLinesTogether()
{
    ++gatheredLines().depth;
}

CLogLinesTogether::~CLogLinesTogether()
{
    GatheredLines& gathered = gatheredLines();
    if (--gathered.depth > 0 || gathered.lines.empty())
        return;
    std::string lines;
    lines.swap(gathered.lines);
    const Poco::Message::Priority priority = gathered.priority;
    gathered.priority = Poco::Message::PRIO_TRACE;
    try {
        writeFormatted(priority, lines);
    } catch (const std::exception&) {
    }
}

void logWriteEach(LogLevel level, const std::vector<std::string>& texts)
{
    try {
        if (texts.empty() || !logEnabled(level))
            return;
        const Poco::Message::Priority priority = toPriority(level);
        // One time stamp for all of them: they are written together.
        const std::string prefix = CLogFile::linePrefix(priority);
        GatheredLines& gathered = gatheredLines();
        std::string lines;
        for (const std::string& text : texts)
            appendFormatted(prefix, text, gathered.depth > 0 ? gathered.lines : lines);
        if (gathered.depth > 0)
            gathered.priority = std::min(gathered.priority, priority);
        else
            writeFormatted(priority, lines);
    } catch (const std::exception&) {
    }
}

void flushLog()
{
    std::shared_lock<std::shared_mutex> lock(CFvTransfersLogger::globalMutex());
    if (CFvTransfersLogger* logger = CFvTransfersLogger::openUnderSharedLock())
        logger->flush();
}

} // namespace fv_transfers
