#pragma once

#include <map>
#include <string>
#include <vector>

namespace ferrovan {

// What the command line asked for; filled by CommandLineParser::parse.
struct CommandLineArguments {
    // Keys of the string options.
    enum StringOption {
        kAppUrl = 0,
        kRestPath = 1,
        kRestEndpointUrl = 2,
        kDisableAutoupdate = 3,
    };

    // What the program does with this start.
    enum class Request {
        kRun,
        kHelp,    // print the options and end
        kVersion, // print the version and end
    };

    Request request = Request::kRun;
    std::map<int, std::string> stringOptions;
    bool removeCefLog = false;
    unsigned int waitForPid = 0; // 0: none
    std::vector<int> dataKinds;  // in order of appearance, repeats kept
    // The options that set how the program runs (the string options), as given: each name with
    // the value that followed it, if any, once, at the occurrence that counts (the last), in
    // command-line order. A restart passes them on; commands and skipped arguments are not here.
    std::vector<std::string> setupOptions;
    // Options the parser skipped, with why; logged once the delayed logger exists.
    std::vector<std::string> warnings;
};

} // namespace ferrovan
