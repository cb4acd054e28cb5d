#pragma once
// The command line of xh-invoice-cli: parsing, usage texts and dispatch to
// the commands (commands.h).
#include <string>
#include <variant>
#include <vector>

#include "cli/commands.h"

namespace xh::cli {

// What the command line asks for.
struct ShowHelp {
    std::string text;  // printed to standard output
};
struct UsageError {
    std::string text;  // printed to standard error: what is wrong and where the usage is
};
using Parsed = std::variant<ShowHelp, UsageError, RecognizeCommand, VerifyCommand, ComposeCommand, HistoryCommand,
                            ExportCommand>;

// Arguments after the program name.
Parsed parseCommandLine(const std::vector<std::string>& args);

// The whole process (outside worker mode): parse, run, exit status.
int run(int argc, char** argv);

}  // namespace xh::cli
