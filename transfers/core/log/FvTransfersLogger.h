#pragma once

#include "core/log/LogFile.h"
#include "core/log/LogLineText.h"
#include "core/log/LogStream.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <memory>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fv_transfers {

// The library's own rotating log file and the lock that every log line takes shared: lines of
// several threads go to the file side by side, only opening, closing and the level wait for all.
class CFvTransfersLogger {
public:
    static const char* const kLoggerName; // "FvTransfersLogger"

    // Opens the process's holder (and so the log file) on first use; null when that failed.
    // The holder lives as long as the process, so the pointer never dangles.
    static CFvTransfersLogger* getInstance();
    // Closes the holder's chain; the next line opens a new one that appends to the same file.
    static void destroyInstance();
    // Shared by every log line of the library, exclusive for opening, closing, the folder and the
    // level; always taken last, inside other locks.
    static std::shared_mutex& globalMutex();
    // The lowest priority written from now on.
    static void setLevel(Poco::Message::Priority priority);

    CFvTransfersLogger() = default;
    ~CFvTransfersLogger() = default;
    CFvTransfersLogger(const CFvTransfersLogger&) = delete;
    CFvTransfersLogger& operator=(const CFvTransfersLogger&) = delete;

    // The holder, opened when it is not; null when that failed. Under globalMutex() held
    // exclusively.
    static CFvTransfersLogger* openedUnderLock();
    // The holder when it is open on a folder still there; null when only openedUnderLock can
    // tell. Under globalMutex() held shared at least.
    static CFvTransfersLogger* openUnderSharedLock();

    CLogStream& stream() { return m_file->stream(); }
    Poco::Logger& logger() { return m_file->logger(); }
    // Writes what CLogFile::formatLines made, when `priority` is on; lines that cannot be
    // written cost only themselves. Under globalMutex() held exclusively.
    void write(Poco::Message::Priority priority, const std::string& lines);
    // write() for a shared lock: false when the file's folder has gone and only write() can
    // open the log again. Warning and error lines are in the file when it returns, with every
    // line before them; lower ones within CLogFileChannel::kBatchDelay.
    bool writeShared(Poco::Message::Priority priority, const std::string& lines);
    // Every line written so far is in the file (or dropped) when it returns. Under
    // globalMutex() held shared at least.
    void flush() { m_file->flush(); }

private:
    // In the folder configured now, made again when it is gone.
    bool open();
    void close();
    bool isOpen() const { return static_cast<bool>(m_file); }
    // The file's folder is gone (removed by the user, or a test's folder after its test): the
    // log opens again in the folder configured now. Asked before a line only when another folder
    // was configured since the log opened, else when a line could not be written (which the
    // file makes happen once it notices that its path is gone).
    bool folderGone() const;

    std::unique_ptr<CLogFile> m_file;
    std::string m_folder; // of the open file; empty: the current directory
};

// The folder of the log file, set by the configuration with the app files path; empty (the
// start) means the current directory. A logger already made keeps its file until
// destroyInstance.
void setLogFolder(const std::string& folder);
// "<log folder>/fv_transfers.log", creating the folder, or the bare name when no folder is set.
std::string getLogFilePath();

enum class LogLevel { error, warning, information, debug, trace };

// Whether a line at this level would be written (creates the logger on first use).
bool logEnabled(LogLevel level);
// Writes one whole line with secrets masked; never throws. An error or warning line is in the
// file when it returns, with every line before it; a lower one within 10 ms (a kill may lose
// those), and at the latest when the log closes (destroyInstance, the library's end, the
// process's normal end) or flushLog is called.
void logWrite(LogLevel level, const std::string& text);
// logWrite of each text in turn, the lines they make written together: what a list of many
// lines costs once rather than once a line.
void logWriteEach(LogLevel level, const std::vector<std::string>& texts);
// Returns once every line logged before it is in the file (or dropped): for whoever reads the
// file while the library runs.
void flushLog();

} // namespace fv_transfers

// FV_LOG_INFO("Sending " << n << " bytes"); formatting happens only when the level is on.
#define FV_LOG_AT(level, expr)                                                                                         \
    do {                                                                                                               \
        if (::fv_transfers::logEnabled(level)) {                                                                       \
            ::fv_transfers::CLogLineText fv_log_line_;                                                                 \
            fv_log_line_.stream() << expr;                                                                             \
            ::fv_transfers::logWrite(level, fv_log_line_.text());                                                      \
        }                                                                                                              \
    } while (0)
#define FV_LOG_ERROR(expr) FV_LOG_AT(::fv_transfers::LogLevel::error, expr)
#define FV_LOG_WARNING(expr) FV_LOG_AT(::fv_transfers::LogLevel::warning, expr)
#define FV_LOG_INFO(expr) FV_LOG_AT(::fv_transfers::LogLevel::information, expr)
#define FV_LOG_DEBUG(expr) FV_LOG_AT(::fv_transfers::LogLevel::debug, expr)
#define FV_LOG_TRACE(expr) FV_LOG_AT(::fv_transfers::LogLevel::trace, expr)
