/*
 * Reads argv against one static option table and fills a CommandLineArguments. Each table entry
 * joins an option's names, the value label its help shows and an OptionRule. The rule holds the
 * action that writes into the result and whether the option is passed on to a restart. parse looks
 * up each argument and takes the next argument as its value unless that begins with "--". It then
 * applies the action, keeps the last occurrence of each run-setting option and flattens those into
 * setupOptions at the end. printHelp renders the same table, and the option-name getters let
 * callers build a restart command line.
 */
#include "shell/CommandLineParser.h"

#include "shell/DataKinds.h"
#include "shell/ExceptionText.h"
#include "shell/LogText.h"

#include "AppConfig.h"
#include "FvVersion.h"

#include <Poco/NumberParser.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

namespace ferrovan {

namespace {

const char kWaitForPidOption[] = "--wait-for-pid";
const char kResetLocalDbOption[] = "--reset-local-db";
const char kResetWebCacheOption[] = "--reset-web-cache";
const char kResetLogsOption[] = "--reset-logs";
const char kResetSettingsOption[] = "--reset-settings";
// Each warning starts with this prefix, so a logged line shows it came from the parser.
const char kWarningPrefix[] = "ferrovan::CommandLineParser::parse: ";

// What an option does with its value (empty when it has none).
using OptionAction = std::function<void(const std::string& value, CommandLineArguments& out)>;

struct OptionRule {
    OptionAction apply;
    // It sets how the program runs, so a restart passes it on; the others command something of
    // this start alone.
    bool setsUpTheRun;
};

struct Option {
    std::vector<std::string> names;
    // Its value as the help names it: empty when it takes none, in brackets when it may go without.
    std::string value;
    OptionRule rule;
    const char* meaning;

    // "URL" and "PID" need a value; "" and "[VALUE]" do not.
    bool needsValue() const { return !value.empty() && value.front() != '['; }
};

// Command options act on this start alone, so parse never copies them into setupOptions.
OptionRule commandOption(OptionAction apply)
{
    return {std::move(apply), false};
}

// Each occurrence appends all of its kinds, so "--reset-logs --reset-data" gives 2, 0, 1, 2, 4,
// with the repeat kept.
OptionRule appendKinds(std::vector<int> kinds)
{
    return commandOption([kinds](const std::string&, CommandLineArguments& out) {
        out.dataKinds.insert(out.dataKinds.end(), kinds.begin(), kinds.end());
    });
}

// A later occurrence overwrites the map entry, so the last value given wins.
OptionRule settingOption(int key)
{
    return {[key](const std::string& value, CommandLineArguments& out) { out.stringOptions[key] = value; }, true};
}

// Help stands whatever else is asked: it names the version's option too.
OptionRule requestOption(CommandLineArguments::Request request)
{
    return commandOption([request](const std::string&, CommandLineArguments& out) {
        // Once help is asked it sticks: "--help --version" and "--version --help" both end as
        // kHelp.
        if (out.request != CommandLineArguments::Request::kHelp)
            out.request = request;
    });
}

// An option given again replaces its earlier occurrence, as its value does in stringOptions.
void keepLatestOccurrence(std::vector<std::vector<std::string>>& options, std::vector<std::string> option)
{
    const std::string& name = option.front();
    options.erase(std::remove_if(options.begin(), options.end(),
                                 [&name](const std::vector<std::string>& earlier) { return earlier.front() == name; }),
                  options.end());
    // Moving the option to the end orders setup by last occurrence: "--app-url A --rest-path P
    // --app-url B" gives "--rest-path P --app-url B".
    options.push_back(std::move(option));
}

// In the order the help lists them.
const std::vector<Option>& optionTable()
{
    using Request = CommandLineArguments::Request;
    // Built once, on the first call, and then shared by parse, findOption and printHelp.
    static const std::vector<Option> table = {
        {{"-h", "--help"}, "", requestOption(Request::kHelp), "Print these options and exit"},
        {{"--version"}, "", requestOption(Request::kVersion), "Print the version and exit"},
        {{"--app-url"}, "URL", settingOption(CommandLineArguments::kAppUrl), "Load the web application from URL"},
        {{"--rest-path"},
         "PATH",
         settingOption(CommandLineArguments::kRestPath),
         "The web application's path under URL"},
        {{"--rest-endpoint-url"},
         "URL",
         settingOption(CommandLineArguments::kRestEndpointUrl),
         "Send the service's requests to URL"},
        {{"--disable-autoupdate"},
         "[VALUE]",
         settingOption(CommandLineArguments::kDisableAutoupdate),
         "Never look for updates (any value)"},
        {{"--reset-data"},
         "",
         appendKinds({kLocalDatabase, kWebDataAndCache, kLogs, kSettings}),
         "Remove all of the data below before starting"},
        {{kResetLocalDbOption}, "", appendKinds({kLocalDatabase}), "Remove the transfers' database before starting"},
        {{kResetWebCacheOption}, "", appendKinds({kWebDataAndCache}), "Remove the web data and cache before starting"},
        {{kResetLogsOption}, "", appendKinds({kLogs}), "Remove the logs before starting"},
        {{kResetSettingsOption}, "", appendKinds({kSettings}), "Remove the settings before starting"},
        {{"--remove-cef-log"},
         "",
         commandOption([](const std::string&, CommandLineArguments& out) { out.removeCefLog = true; }),
         "Remove the browser's log before starting"},
        {{kWaitForPidOption},
         "PID",
         commandOption([](const std::string& value, CommandLineArguments& out) {
             // Accepts ',' as a thousands separator; a value that is not a number throws, and
             // parse turns that into a warning.
             out.waitForPid = Poco::NumberParser::parseUnsigned(value, ',');
         }),
         "Wait for process PID to end before starting"},
    };
    return table;
}

const Option* findOption(const std::string& name)
{
    const auto& table = optionTable();
    const auto found = std::find_if(table.begin(), table.end(), [&name](const Option& option) {
        return std::find(option.names.begin(), option.names.end(), name) != option.names.end();
    });
    // The pointer points into the static table, so it stays valid for the rest of the program.
    return found == table.end() ? nullptr : &*found;
}

std::string quotedForLog(const std::string& argument)
{
    return "\"" + printableForLog(argument) + "\"";
}

} // namespace

CommandLineParser::NoSuitableOptionForDataTypeException::NoSuitableOptionForDataTypeException(int dataKind)
    : std::invalid_argument("Option for data type " + std::to_string(dataKind) + " is not supported!")
{
}

void CommandLineParser::parse(int argc, const char* const* argv, CommandLineArguments& out)
{
    std::vector<std::vector<std::string>> setup;
    // Index 0 is the program itself and is skipped.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const Option* option = findOption(name);
        // Any argument that is not in the table lands here, including a single-dash word such as
        // "-x".
        if (option == nullptr) {
            out.warnings.push_back(kWarningPrefix + std::string("Ignoring unknown argument ") + quotedForLog(name));
            continue;
        }
        std::vector<std::string> asGiven{name};
        std::string value;
        // Only "--" marks an option, so "-5" or "-h" right after an option is taken as its value.
        // An option that takes no value still consumes the next argument: "--reset-logs foo"
        // swallows "foo" without a warning.
        const bool hasValue = i + 1 < argc && !isOption(argv[i + 1]);
        if (hasValue) {
            // The value is consumed here, so the loop does not read it again as an option name.
            value = argv[++i];
            asGiven.push_back(value);
        } else if (option->needsValue()) {
            out.warnings.push_back(kWarningPrefix + std::string("Ignoring option ") + name + ": it needs a value (" +
                                   option->value + ")");
            continue;
        }
        try {
            option->rule.apply(value, out);
            // The option is recorded only after its action succeeded, so an option that threw is
            // never passed on to a restart.
            if (option->rule.setsUpTheRun)
                keepLatestOccurrence(setup, std::move(asGiven));
        } catch (const std::exception& e) {
            out.warnings.push_back(kWarningPrefix + std::string("Ignoring option ") + name + " with value " +
                                   quotedForLog(value) + ": " + exceptionText(e));
        }
    }
    // Each kept option is added as its name followed by its value, if it has one.
    for (const std::vector<std::string>& option : setup)
        out.setupOptions.insert(out.setupOptions.end(), option.begin(), option.end());
}

void CommandLineParser::parse(int argc, const char* const* argv, CommandLineArguments& out, std::ostream& warnings)
{
    // Only the warnings added by this call are written; any that were in out.warnings before are
    // skipped.
    const std::size_t earlier = out.warnings.size();
    parse(argc, argv, out);
    for (auto warning = out.warnings.begin() + static_cast<std::ptrdiff_t>(earlier); warning != out.warnings.end();
         ++warning)
        warnings << *warning << '\n';
    warnings.flush();
}

void CommandLineParser::printHelp(std::ostream& out)
{
    std::vector<std::pair<std::string, const char*>> lines;
    std::size_t width = 0;
    for (const Option& option : optionTable()) {
        std::string usage;
        for (const std::string& name : option.names)
            usage += (usage.empty() ? "" : ", ") + name;
        if (!option.value.empty())
            usage += " " + option.value;
        // The width of the longest usage aligns every meaning into one column, two spaces past it.
        width = std::max(width, usage.size());
        lines.emplace_back(std::move(usage), option.meaning);
    }
    out << "Usage: " << FV_PRODUCT_NAME << " [OPTION...]\n";
    for (const auto& [usage, meaning] : lines)
        out << "  " << usage << std::string(width - usage.size() + 2, ' ') << meaning << '\n';
    out.flush();
}

void CommandLineParser::printVersion(std::ostream& out)
{
    out << FV_PRODUCT_NAME << " " << FV_VERSION_STRING << std::endl;
}

std::string CommandLineParser::getOptionForDataType(int dataKind)
{
    // kLogsForReport (3) and any unknown kind have no reset option and throw.
    switch (dataKind) {
    case kLocalDatabase: return kResetLocalDbOption;
    case kWebDataAndCache: return kResetWebCacheOption;
    case kLogs: return kResetLogsOption;
    case kSettings: return kResetSettingsOption;
    default: throw NoSuitableOptionForDataTypeException(dataKind);
    }
}

std::string CommandLineParser::getWaitForPidOption()
{
    return kWaitForPidOption;
}

bool CommandLineParser::isOption(const std::string& argument)
{
    // compare stops at the argument's end, so "" and "-" simply fail the test and do not throw.
    return argument.compare(0, 2, "--") == 0;
}

} // namespace ferrovan
