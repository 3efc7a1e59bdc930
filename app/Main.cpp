#include "browser/BrowserHost.h"
#include "shell/CommandLineArguments.h"
#include "shell/CommandLineParser.h"
#include "shell/linux/FerrovanApplicationLinux.h"
#include "shell/linux/StopSignalHold.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// The program's own path, as the kernel knows it; empty when it cannot be read.
std::string executablePath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        std::cerr << "Ferrovan: cannot read the program's path: " << std::strerror(errno) << std::endl;
        return std::string();
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

// The help or the version on stdout. A text that did not reach it (a full disk, a closed file) is
// a failure, as for any tool whose output is read: a script must not take half a help for all.
int printAnswer(void (*print)(std::ostream&), const char* what)
{
    errno = 0;
    print(std::cout);
    std::cout.flush();
    if (std::cout)
        return 0;
    const int error = errno;
    std::cerr << "Ferrovan: cannot write the " << what << (error != 0 ? std::string(": ") + std::strerror(error) : "")
              << std::endl;
    return 1;
}

} // namespace

// The arguments are UTF-8 already. There are no helper processes to branch to: the browser
// starts its own. The help and the version are answered before anything of the run exists: no
// data folder, log, display or bus.
int main(int argc, char** argv)
{
    ferrovan::CommandLineArguments arguments;
    ferrovan::CommandLineParser::parse(argc, argv, arguments, std::cerr);
    using Request = ferrovan::CommandLineArguments::Request;
    if (arguments.request == Request::kHelp)
        return printAnswer(ferrovan::CommandLineParser::printHelp, "help");
    if (arguments.request == Request::kVersion)
        return printAnswer(ferrovan::CommandLineParser::printVersion, "version");

    ferrovan::holdStopSignals();
    ferrovan::FerrovanApplicationLinux application(arguments, executablePath(), ferrovan::createBrowserHost);
    return application.run();
}
