// fv-bench-log FOLDER [LINES]
//
// Writes LINES (default 100000) lines of each kind a download writes most (a channel line with a
// signed URL, a plain status line, a line of the file list dump) and then of the three mixed,
// through the library's logger into FOLDER/fv_transfers.log (rotated as the library rotates it),
// and prints one line per kind: "<kind> lines=N cpu_ns_per_line=C ns_per_line=X
// ns_per_line_written=Y": the process's CPU time until the lines were in the file (the figure to
// compare on a shared machine), the wall time until the logger's calls returned and until the
// lines were in the file.
#include "core/log/FvTransfersLogger.h"
#include "core/log/LogPrefix.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <string>

using namespace fv_transfers;

namespace {

using Clock = std::chrono::steady_clock;

double processCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double nsPerLine(Clock::time_point start, Clock::time_point end, long lines)
{
    return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(lines);
}

void runKind(const char* kind, long lines, const std::function<void(long)>& line)
{
    const double cpuStart = processCpuNs();
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < lines; ++i)
        line(i);
    const Clock::time_point returned = Clock::now();
    CFvTransfersLogger::destroyInstance(); // every line in the file
    const Clock::time_point written = Clock::now();
    const double cpu = processCpuNs() - cpuStart;
    std::cout << kind << " lines=" << lines << " cpu_ns_per_line=" << cpu / static_cast<double>(lines)
              << " ns_per_line=" << nsPerLine(start, returned, lines)
              << " ns_per_line_written=" << nsPerLine(start, written, lines) << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: fv-bench-log FOLDER [LINES]\n";
        return 2;
    }
    const long lines = argc > 2 ? std::atol(argv[2]) : 100000;
    setLogFolder(argv[1]);
    CLogPrefix prefix("B1", 0, "f001493");
    prefix.subId = 0;
    const std::string url = "http://127.0.0.1:38597/storage/files/B1/f001493?expires=1797180620&signature=0a1b2c3d4e5f";
    const auto channel = [&](long i) {
        FV_LOG_INFO(prefix.toString() << "Transfer channel: Initiating connection to url" << url << " File id: f00" << i
                                      << ". offset: 0");
    };
    const auto status = [&](long) { FV_LOG_INFO(prefix.toString() << "Successfully received response!"); };
    const auto dump = [&](long i) { FV_LOG_INFO("\tPath: /home/user/Downloads/report-" << i << ".pdf"); };
    runKind("channel", lines, channel);
    runKind("status", lines, status);
    runKind("dump", lines, dump);
    runKind("mixed", lines, [&](long i) {
        switch (i % 3) {
        case 0: channel(i); break;
        case 1: status(i); break;
        default: dump(i); break;
        }
    });
    return 0;
}
