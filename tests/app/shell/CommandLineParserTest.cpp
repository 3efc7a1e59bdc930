/*
 * Checks the command line parser. parse reads argv from index 1 into CommandLineArguments: string
 * options keyed by number, the pid to wait for, the data kinds to reset in order, the browser log
 * switch, a help or version request, and one warning per skipped argument. Each new warning is
 * also written as a line to the stream it is given. setupOptions holds the string options a
 * restart passes on. printHelp, printVersion and the option lookups for data kinds and for waiting
 * are checked against what parse accepts.
 */
#include "shell/CommandLineParser.h"

#include "FvVersion.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ferrovan::CommandLineArguments;
using ferrovan::CommandLineParser;

// The rows show the keys parse uses: "--app-url" 0, "--rest-path" 1, "--rest-endpoint-url" 2 and
// "--disable-autoupdate" 3.
struct ParseCase {
    const char* name;
    std::vector<const char*> argv; // argv[0] included
    std::map<int, std::string> stringOptions;
    unsigned int waitForPid;
    std::vector<int> dataKinds;
    bool removeCefLog;
    std::size_t warnings;
};

// Uses the overload without a stream, so these tests see warnings only in the returned struct.
CommandLineArguments parse(const std::vector<const char*>& argv)
{
    CommandLineArguments out;
    CommandLineParser::parse(static_cast<int>(argv.size()), argv.data(), out);
    return out;
}

// A known option takes the next argument as its value unless that is an option itself; an
// unusable value loses only its own option.
TEST(CommandLineParser, ReadsTheOptionTable)
{
    // In the first row "--app-url" is followed by an option, so it gets no value, warns once and
    // is left out, while "--rest-path" still takes "/x". "1,234" is read as 1234, while "-5" is
    // refused with a warning. "--reset-data" expands to kinds 0, 1, 2 and 4, and a later
    // "--reset-logs" adds 2 again. A reset option swallows a following non-option argument such as
    // "foo" without warning. argv[0] is never read, and "--RESET-LOGS" is unknown because matching
    // is case sensitive.
    const ParseCase cases[] = {
        {"address without its value skipped",
         {"Ferrovan", "--app-url", "--rest-path", "/x"},
         {{1, "/x"}},
         0,
         {},
         false,
         1},
        {"address without its value at the end", {"Ferrovan", "--rest-endpoint-url"}, {}, 0, {}, false, 1},
        {"update switch needs no value", {"Ferrovan", "--disable-autoupdate"}, {{3, ""}}, 0, {}, false, 0},
        {"later string option wins", {"Ferrovan", "--app-url", "a", "--app-url", "b"}, {{0, "b"}}, 0, {}, false, 0},
        {"every string option",
         {"Ferrovan", "--rest-endpoint-url", "http://h/api", "--disable-autoupdate", "yes"},
         {{2, "http://h/api"}, {3, "yes"}},
         0,
         {},
         false,
         0},
        {"pid with thousands separator", {"Ferrovan", "--wait-for-pid", "1,234"}, {}, 1234, {}, false, 0},
        {"bad pid skipped, later options kept",
         {"Ferrovan", "--wait-for-pid", "abc", "--reset-logs"},
         {},
         0,
         {2},
         false,
         1},
        {"pid without value", {"Ferrovan", "--wait-for-pid", "--reset-settings"}, {}, 0, {4}, false, 1},
        {"negative pid", {"Ferrovan", "--wait-for-pid", "-5"}, {}, 0, {}, false, 1},
        {"reset data then logs, repeats kept",
         {"Ferrovan", "--reset-data", "--reset-logs"},
         {},
         0,
         {0, 1, 2, 4, 2},
         false,
         0},
        {"flag consumes a value", {"Ferrovan", "--reset-logs", "foo", "--reset-settings"}, {}, 0, {2, 4}, false, 0},
        {"each reset option",
         {"Ferrovan", "--reset-local-db", "--reset-web-cache", "--reset-logs", "--reset-settings"},
         {},
         0,
         {0, 1, 2, 4},
         false,
         0},
        {"remove browser log", {"Ferrovan", "--remove-cef-log"}, {}, 0, {}, true, 0},
        {"program name ignored, unknown arguments skipped",
         {"--reset-data", "--type=renderer", "--RESET-LOGS", "x", "-v"},
         {},
         0,
         {},
         false,
         4},
        {"nothing", {"Ferrovan"}, {}, 0, {}, false, 0},
    };
    for (const auto& c : cases) {
        const CommandLineArguments parsed = parse(c.argv);
        EXPECT_EQ(parsed.stringOptions, c.stringOptions) << c.name;
        EXPECT_EQ(parsed.waitForPid, c.waitForPid) << c.name;
        EXPECT_EQ(parsed.dataKinds, c.dataKinds) << c.name;
        EXPECT_EQ(parsed.removeCefLog, c.removeCefLog) << c.name;
        EXPECT_EQ(parsed.warnings.size(), c.warnings) << c.name;
    }
}

struct SetupCase {
    const char* name;
    std::vector<const char*> argv; // argv[0] included
    std::vector<std::string> setupOptions;
};

// What a restart passes on: the options that set the run up, as this run used them; given
// again with a reset after them, they set up the same run.
TEST(CommandLineParser, KeepsTheOptionsThatSetTheRunUpAsTheRunUsesThem)
{
    // Reset commands, "--wait-for-pid" with its value, "--remove-cef-log" and stray paths are left
    // out. A string option keeps its value even if that value contains a space or is empty, and a
    // repeated option keeps only its last value.
    const SetupCase cases[] = {
        {"none", {"Ferrovan"}, {}},
        {"commands, their values and skipped arguments left out",
         {"Ferrovan", "--reset-logs", "foo", "--wait-for-pid", "12", "--remove-cef-log", "/tmp/a", "--reset-data",
          "--type=renderer", "/tmp/b"},
         {}},
        {"value kept whole, a path after it left out",
         {"Ferrovan", "/tmp/a", "--app-url", "http://h/a b", "/tmp/b"},
         {"--app-url", "http://h/a b"}},
        {"without a value",
         {"Ferrovan", "--disable-autoupdate", "--rest-path", "/r"},
         {"--disable-autoupdate", "--rest-path", "/r"}},
        {"an empty value", {"Ferrovan", "--rest-endpoint-url", ""}, {"--rest-endpoint-url", ""}},
        {"a repeated option where its last occurrence stands",
         {"Ferrovan", "--app-url", "a", "--rest-path", "/r", "--app-url", "b", "--rest-path", "/r"},
         {"--app-url", "b", "--rest-path", "/r"}},
    };
    for (const auto& c : cases) {
        const CommandLineArguments parsed = parse(c.argv);
        EXPECT_EQ(parsed.setupOptions, c.setupOptions) << c.name;
        // The restart line is the program name, the kept options and a reset. Parsing it must give
        // the same string options, so nothing the run used is lost or changed.
        std::vector<const char*> restart{"Ferrovan"};
        for (const std::string& argument : parsed.setupOptions)
            restart.push_back(argument.c_str());
        restart.push_back("--reset-logs");
        EXPECT_EQ(parse(restart).stringOptions, parsed.stringOptions) << c.name;
    }
}

TEST(CommandLineParser, WarningNamesTheSkippedOptionAndValue)
{
    // "abc" is not a pid, so exactly one warning is kept, naming both the option and its value.
    const CommandLineArguments parsed = parse({"Ferrovan", "--wait-for-pid", "abc"});
    ASSERT_EQ(parsed.warnings.size(), 1u);
    EXPECT_NE(parsed.warnings[0].find("--wait-for-pid"), std::string::npos);
    EXPECT_NE(parsed.warnings[0].find("abc"), std::string::npos);
}

struct WarningCase {
    const char* name;
    std::vector<const char*> argv;  // argv[0] included
    std::vector<std::string> named; // what each warning names, in order
};

// Whoever started the program from a terminal reads what it skipped there, as the log keeps it,
// one line each, and a line the user handed over cannot split in two.
TEST(CommandLineParser, EachSkippedArgumentIsWrittenToTheWarningStreamAsKept)
{
    // Each fragment must appear in the matching warning. In the last row the newline inside the
    // argument is written as "?", so the warning stays one line.
    const WarningCase cases[] = {
        {"known options", {"Ferrovan", "--reset-logs", "--app-url", "http://h/a"}, {}},
        {"unknown option", {"Ferrovan", "--frobnicate", "--reset-logs"}, {"\"--frobnicate\""}},
        {"unknown short option and a stray value", {"Ferrovan", "-x", "stray"}, {"\"-x\"", "\"stray\""}},
        {"missing values",
         {"Ferrovan", "--app-url", "--wait-for-pid", "--rest-path"},
         {"--app-url: it needs a value (URL)", "--wait-for-pid: it needs a value (PID)",
          "--rest-path: it needs a value (PATH)"}},
        {"unusable value", {"Ferrovan", "--wait-for-pid", "abc"}, {"--wait-for-pid with value \"abc\""}},
        {"control characters", {"Ferrovan", "--x\nforged line"}, {"\"--x?forged line\""}},
    };
    for (const auto& c : cases) {
        CommandLineArguments parsed;
        // A warning already present must stay first; parse appends after it and writes only its
        // new warnings to the stream.
        parsed.warnings = {"kept from before"};
        std::ostringstream stream;
        CommandLineParser::parse(static_cast<int>(c.argv.size()), c.argv.data(), parsed, stream);

        ASSERT_EQ(parsed.warnings.size(), c.named.size() + 1) << c.name;
        std::string expected;
        for (std::size_t i = 0; i < c.named.size(); ++i) {
            const std::string& warning = parsed.warnings[i + 1];
            EXPECT_NE(warning.find(c.named[i]), std::string::npos) << c.name << ": " << warning;
            EXPECT_EQ(warning.find('\n'), std::string::npos) << c.name;
            expected += warning + "\n";
        }
        // The stream holds exactly the new warnings, each ending in a newline, in the same order
        // as the struct.
        EXPECT_EQ(stream.str(), expected) << c.name;
    }
}

struct RequestCase {
    const char* name;
    std::vector<const char*> argv; // argv[0] included
    CommandLineArguments::Request request;
};

TEST(CommandLineParser, HelpAndVersionAreAskedForByTheirOptionsAndHelpStands)
{
    using Request = CommandLineArguments::Request;
    // "--help" or "-h" wins over "--version" whichever comes first. An "-h" given as the value of
    // "--app-url" is taken as that value, not as a request. No row may warn.
    const RequestCase cases[] = {
        {"nothing", {"Ferrovan"}, Request::kRun},
        {"other options", {"Ferrovan", "--reset-logs", "--app-url", "http://h/"}, Request::kRun},
        {"long help", {"Ferrovan", "--help"}, Request::kHelp},
        {"short help", {"Ferrovan", "-h"}, Request::kHelp},
        {"version", {"Ferrovan", "--reset-data", "--version"}, Request::kVersion},
        {"version then help", {"Ferrovan", "--version", "--help"}, Request::kHelp},
        {"help then version", {"Ferrovan", "-h", "--version"}, Request::kHelp},
        {"help as another option's value", {"Ferrovan", "--app-url", "-h"}, Request::kRun},
    };
    for (const auto& c : cases) {
        const CommandLineArguments parsed = parse(c.argv);
        EXPECT_EQ(parsed.request, c.request) << c.name;
        EXPECT_TRUE(parsed.warnings.empty()) << c.name;
    }
}

// Every option the parser knows has one line of help, and each line names one the parser knows.
TEST(CommandLineParser, HelpGivesEveryOptionALineWithItsMeaning)
{
    const std::set<std::string> known{"-h",
                                      "--help",
                                      "--version",
                                      "--app-url",
                                      "--rest-path",
                                      "--rest-endpoint-url",
                                      "--disable-autoupdate",
                                      "--reset-data",
                                      "--reset-local-db",
                                      "--reset-web-cache",
                                      "--reset-logs",
                                      "--reset-settings",
                                      "--remove-cef-log",
                                      "--wait-for-pid"};
    std::ostringstream help;
    CommandLineParser::printHelp(help);

    std::istringstream lines(help.str());
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "Usage: Ferrovan [OPTION...]");
    // A help line is two spaces, then an option name optionally preceded by "-h, ", then an
    // optional upper-case value name that may be in brackets. At least two spaces follow, then a
    // description starting with a capital letter and a non-space.
    const std::regex optionLine(R"(  ((?:-h, )?--?[a-z-]+)(?: \[?[A-Z]+\]?)?  +[A-Z][^ ].*)");
    std::set<std::string> listed;
    while (std::getline(lines, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, optionLine)) << line;
        std::istringstream names(match[1].str());
        // Names on one line are split at commas with leading spaces skipped; a name listed twice
        // makes the insert fail.
        for (std::string name; std::getline(names >> std::ws, name, ',');) {
            EXPECT_TRUE(listed.insert(name).second) << name;
            // A "1" after any listed name must cause no warning, so every name in the help is one
            // the parser accepts.
            const CommandLineArguments parsed = parse({"Ferrovan", name.c_str(), "1"});
            EXPECT_TRUE(parsed.warnings.empty()) << name;
        }
    }
    EXPECT_EQ(listed, known);
}

TEST(CommandLineParser, VersionIsTheProductAndTheProjectsVersion)
{
    std::ostringstream version;
    CommandLineParser::printVersion(version);
    // The output is the product name, a space, FV_VERSION_STRING and a newline, and the version
    // itself must be three dot-separated numbers.
    EXPECT_EQ(version.str(), std::string("Ferrovan ") + FV_VERSION_STRING + "\n");
    EXPECT_TRUE(std::regex_match(FV_VERSION_STRING, std::regex(R"(\d+\.\d+\.\d+)")));
}

// The restart builds its command line from these; parsing it back gives the same kinds.
TEST(CommandLineParser, OptionForEachResettableKindParsesBackToIt)
{
    // Only these kinds have an option. Each option parsed alone gives back exactly its own kind.
    for (int kind : {0, 1, 2, 4}) {
        const std::string option = CommandLineParser::getOptionForDataType(kind);
        EXPECT_EQ(parse({"Ferrovan", option.c_str()}).dataKinds, std::vector<int>{kind}) << option;
    }
    EXPECT_EQ(CommandLineParser::getWaitForPidOption(), "--wait-for-pid");
}

TEST(CommandLineParser, KindsWithoutOptionThrow)
{
    // 3, 5 and -1 have no option and must throw; reaching ADD_FAILURE means the call returned
    // instead.
    for (int kind : {3, 5, -1}) {
        try {
            CommandLineParser::getOptionForDataType(kind);
            ADD_FAILURE() << kind;
        } catch (const CommandLineParser::NoSuitableOptionForDataTypeException& e) {
            // The message carries the kind number, e.g. "Option for data type 3 is not
            // supported!".
            EXPECT_EQ(std::string(e.what()), "Option for data type " + std::to_string(kind) + " is not supported!");
        }
    }
}

} // namespace
