#pragma once

#include "core/base/FvTransfersExport.h"
#include "core/log/LogFileChannel.h"
#include "core/log/LogStream.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <memory>
#include <string>

namespace fv_transfers {

// A log file and what writes it: a Poco logger registered under `loggerName` (information and
// above at first), the shared line format and a private file rotated at 2 MiB, with the five
// newest older files kept. The library's log and the main program's are each one of these. The
// caller serialises lines; a line that cannot be written is dropped and the next one tries
// again, at no other cost.
class FV_TRANSFERS_API CLogFile {
public:
    // No file until a path is set; an empty path drops every line.
    CLogFile(const std::string& loggerName, const std::string& path);
    // Unregisters the logger and closes the file.
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // The file from the next line on.
    void setPath(const std::string& path);
    // Opens the file now: 0, or the errno that keeps it from being written.
    int openNow() { return m_file->openNow(); }
    Poco::Logger& logger() { return m_logger; }
    CLogStream& stream() { return *m_stream; }
    // `text` as the lines the calling thread writes at `priority` now, formatted and escaped,
    // each ended by '\n': a line ends at '\n' or '\r' and empty ones are skipped, as CLogStream
    // does. Takes no lock, so a caller formats before it serialises.
    static std::string formatLines(Poco::Message::Priority priority, const std::string& text);
    // What formatLines puts before each line the calling thread writes at `priority` now.
    static std::string linePrefix(Poco::Message::Priority priority);
    // Appends `text`'s lines as formatLines makes them, each after `prefix`: lines written
    // together take one prefix (one time, one look at the thread).
    static void appendLines(const std::string& prefix, const std::string& text, std::string& lines);
    // Appends what formatLines made, with one write: false when it could not be written.
    bool append(const std::string& lines) { return m_file->append(lines); }
    // Appends them within CLogFileChannel::kBatchDelay, with the lines handed in meanwhile, or at
    // once after a failed write: false when that failed too.
    bool appendSoon(const std::string& lines) { return m_file->appendSoon(lines); }
    // Returns once every line appended soon is written or dropped.
    void flush() { m_file->flush(); }

private:
    Poco::AutoPtr<CLogFileChannel> m_file;
    Poco::Logger& m_logger;
    std::unique_ptr<CLogStream> m_stream;
};

} // namespace fv_transfers
