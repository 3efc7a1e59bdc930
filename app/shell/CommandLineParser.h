#pragma once

#include "shell/CommandLineArguments.h"

#include <iosfwd>
#include <stdexcept>
#include <string>

namespace ferrovan {

// Reads the program's options (exact, case-sensitive names). An argument it does not know, and an
// option that lacks the value it needs, are skipped with a warning.
class CommandLineParser {
public:
    class NoSuitableOptionForDataTypeException : public std::invalid_argument {
    public:
        explicit NoSuitableOptionForDataTypeException(int dataKind);
    };

    // Argument 0 is the program. A known option takes the next argument as its value unless
    // that begins with "--". An option whose value is missing or unusable is skipped with a
    // warning kept in `out.warnings`; the options after it still count.
    static void parse(int argc, const char* const* argv, CommandLineArguments& out);
    // As above, and each warning of this parse is also written to `warnings`, one a line: the
    // delayed log that keeps them is written only once the data folder is found.
    static void parse(int argc, const char* const* argv, CommandLineArguments& out, std::ostream& warnings);

    // One line per option, with its value and what it does.
    static void printHelp(std::ostream& out);
    // "Ferrovan <version>".
    static void printVersion(std::ostream& out);

    // The reset option of a data kind (0, 1, 2, 4); other kinds throw.
    static std::string getOptionForDataType(int dataKind);
    static std::string getWaitForPidOption();

    // Whether an argument names an option rather than giving a value.
    static bool isOption(const std::string& argument);
};

} // namespace ferrovan
