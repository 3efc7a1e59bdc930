#include "browser/BrowserLog.h"

#include "host/BrowserLogSink.h"
#include "core/log/LogFileChannel.h"
#include "core/log/LogFormatter.h"
#include "shell/FerrovanLogger.h"

#include <Poco/AutoPtr.h>
#include <Poco/FormattingChannel.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace ferrovan {

namespace {

constexpr const char* kWhere = "ferrovan::BrowserLog";
constexpr const char* kSource = "BrowserLog";

struct OpenLog {
    std::mutex mutex;
    Poco::AutoPtr<fv_transfers::CLogFileChannel> channel; // null while closed
    Poco::AutoPtr<Poco::FormattingChannel> formatter;
};

OpenLog& openLog()
{
    static OpenLog log;
    return log;
}

void logFailure(const std::string& text)
{
    try {
        logLine(CFerrovanLogger::getInstance(), Poco::Message::PRIO_ERROR, std::string(kWhere) + "::" + text);
    } catch (...) {
    }
}

// Creates the file private when missing and empties it when it has grown past the limit; the
// channel then only appends. False when the file cannot be opened for writing.
bool prepareFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        logFailure("open: cannot open \"" + path + "\": " + std::strerror(errno));
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && static_cast<unsigned long long>(status.st_size) > BrowserLog::kMaxBytes &&
        ::ftruncate(fd, 0) != 0)
        logFailure("open: cannot empty \"" + path + "\": " + std::strerror(errno));
    ::close(fd);
    return true;
}

void closeUnderLock(OpenLog& log)
{
    if (log.channel)
        log.channel->close();
    log.formatter = nullptr;
    log.channel = nullptr;
}

// The browser layer's way into the file. It holds nothing, so a line that races close() still
// finds it whole, and writes nothing once the file is closed.
class BrowserLogFileSink : public fvcef::IBrowserLogSink {
public:
    void write(Poco::Message::Priority priority, const std::string& text) override
    {
        BrowserLog::write(priority, text);
    }
};

fvcef::IBrowserLogSink& fileSink()
{
    static BrowserLogFileSink sink;
    return sink;
}

} // namespace

void BrowserLog::open(const std::string& path)
{
    try {
        fvcef::setBrowserLogSink(&fileSink());
        OpenLog& log = openLog();
        std::lock_guard<std::mutex> lock(log.mutex);
        closeUnderLock(log);
        if (path.empty() || !prepareFile(path))
            return;
        log.channel = Poco::makeAuto<fv_transfers::CLogFileChannel>(path);
        log.formatter = fv_transfers::createLogFormatter(log.channel);
    } catch (const std::exception& error) {
        logFailure(std::string("open: ") + error.what());
    }
}

void BrowserLog::close()
{
    fvcef::setBrowserLogSink(nullptr);
    try {
        OpenLog& log = openLog();
        std::lock_guard<std::mutex> lock(log.mutex);
        closeUnderLock(log);
    } catch (const std::exception& error) {
        logFailure(std::string("close: ") + error.what());
    }
}

void BrowserLog::write(Poco::Message::Priority priority, const std::string& text)
{
    try {
        const Poco::Message message(kSource, text, priority);
        OpenLog& log = openLog();
        std::lock_guard<std::mutex> lock(log.mutex);
        if (log.channel)
            log.formatter->log(message);
    } catch (const std::exception& error) {
        logFailure(std::string("write: ") + error.what());
    }
}

} // namespace ferrovan
