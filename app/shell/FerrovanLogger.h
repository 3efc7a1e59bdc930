#pragma once

#include "core/log/LogFile.h"
#include "core/log/LogStream.h"
#include "shell/Logger.h"

#include <Poco/Mutex.h>

#include <memory>
#include <string>

namespace ferrovan {

// The program's one log file, "fv_app.log", rotated at 2 MiB with five old files kept. Any
// thread may write; lock() takes the same recursive mutex as getInstance, so a line is whole
// and a component that logs while holding the lock does not deadlock. Until setLogFilePath the
// lines go nowhere: start-up keeps them in the delayed logger instead.
class CFerrovanLogger : public ILogger {
public:
    // Creates the logger on the first call; null never in practice.
    static ILogger* getInstance();
    // Ends the logger and closes its file; the next getInstance makes a new one.
    static void destroyInstance();
    // Writes the log at `path` from the next line on, creating the file now; an empty path
    // changes nothing. 0, or the errno of a file that cannot be written: its lines are dropped
    // until it can.
    static int setLogFilePath(const std::string& path);
    // On: every line, trace included. Off: information and above, as at start.
    static void setVerbose(bool on);

    ~CFerrovanLogger() override;
    CFerrovanLogger(const CFerrovanLogger&) = delete;
    CFerrovanLogger& operator=(const CFerrovanLogger&) = delete;

    fv_transfers::CLogStream& getStream() override;
    void lock() override;
    void unlock() override;

private:
    CFerrovanLogger();

    static Poco::Mutex& mutex();
    static std::unique_ptr<CFerrovanLogger>& instance();
    static CFerrovanLogger& createdUnderLock();

    fv_transfers::CLogFile m_file;
};

// Writes one line at `priority` to the program's log.
void logProgramLine(Poco::Message::Priority priority, const std::string& text);

} // namespace ferrovan
