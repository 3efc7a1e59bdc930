#include "shell/CommandLineParser.h"

#include "shell/DataKinds.h"
#include "shell/ExceptionText.h"

#include <Poco/NumberParser.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace ferrovan {

namespace {

const char kWaitForPidOption[] = "--wait-for-pid";
const char kResetLocalDbOption[] = "--reset-local-db";
const char kResetWebCacheOption[] = "--reset-web-cache";
const char kResetLogsOption[] = "--reset-logs";
const char kResetSettingsOption[] = "--reset-settings";

// What an option does with its value (empty when it has none).
using OptionAction = std::function<void(const std::string& value, CommandLineArguments& out)>;

struct OptionRule {
    OptionAction apply;
    // It sets how the program runs, so a restart passes it on; the others command something of
    // this start alone.
    bool setsUpTheRun;
};

OptionRule commandOption(OptionAction apply)
{
    return {std::move(apply), false};
}

OptionRule appendKinds(std::vector<int> kinds)
{
    return commandOption([kinds](const std::string&, CommandLineArguments& out) {
        out.dataKinds.insert(out.dataKinds.end(), kinds.begin(), kinds.end());
    });
}

OptionRule settingOption(int key)
{
    return {[key](const std::string& value, CommandLineArguments& out) { out.stringOptions[key] = value; }, true};
}

// An option given again replaces its earlier occurrence, as its value does in stringOptions.
void keepLatestOccurrence(std::vector<std::vector<std::string>>& options, std::vector<std::string> option)
{
    const std::string& name = option.front();
    options.erase(std::remove_if(options.begin(), options.end(),
                                 [&name](const std::vector<std::string>& earlier) { return earlier.front() == name; }),
                  options.end());
    options.push_back(std::move(option));
}

const std::map<std::string, OptionRule>& optionTable()
{
    static const std::map<std::string, OptionRule> table = {
        {"--remove-cef-log",
         commandOption([](const std::string&, CommandLineArguments& out) { out.removeCefLog = true; })},
        {kWaitForPidOption, commandOption([](const std::string& value, CommandLineArguments& out) {
             out.waitForPid = Poco::NumberParser::parseUnsigned(value, ',');
         })},
        {"--app-url", settingOption(CommandLineArguments::kAppUrl)},
        {"--rest-path", settingOption(CommandLineArguments::kRestPath)},
        {"--rest-endpoint-url", settingOption(CommandLineArguments::kRestEndpointUrl)},
        {"--disable-autoupdate", settingOption(CommandLineArguments::kDisableAutoupdate)},
        {"--reset-data", appendKinds({kLocalDatabase, kWebDataAndCache, kLogs, kSettings})},
        {kResetLocalDbOption, appendKinds({kLocalDatabase})},
        {kResetWebCacheOption, appendKinds({kWebDataAndCache})},
        {kResetLogsOption, appendKinds({kLogs})},
        {kResetSettingsOption, appendKinds({kSettings})},
    };
    return table;
}

} // namespace

CommandLineParser::NoSuitableOptionForDataTypeException::NoSuitableOptionForDataTypeException(int dataKind)
    : std::invalid_argument("Option for data type " + std::to_string(dataKind) + " is not supported!")
{
}

void CommandLineParser::parse(int argc, const char* const* argv, CommandLineArguments& out)
{
    const auto& table = optionTable();
    std::vector<std::vector<std::string>> setup;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const auto option = table.find(name);
        if (option == table.end())
            continue;
        std::vector<std::string> asGiven{name};
        std::string value;
        if (i + 1 < argc && !isOption(argv[i + 1])) {
            value = argv[++i];
            asGiven.push_back(value);
        }
        try {
            option->second.apply(value, out);
            if (option->second.setsUpTheRun)
                keepLatestOccurrence(setup, std::move(asGiven));
        } catch (const std::exception& e) {
            out.warnings.push_back("ferrovan::CommandLineParser::parse: Ignoring option " + name + " with value \"" +
                                   value + "\": " + exceptionText(e));
        }
    }
    for (const std::vector<std::string>& option : setup)
        out.setupOptions.insert(out.setupOptions.end(), option.begin(), option.end());
}

std::string CommandLineParser::getOptionForDataType(int dataKind)
{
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
    return argument.compare(0, 2, "--") == 0;
}

} // namespace ferrovan
