#pragma once
// The command line: what the arguments ask for, parsed and checked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/records.hpp"

namespace tolvar {

// The program's version, as --version and the SARIF log give it.
const char* tolvar_version();

enum class OutputFormat { TEXT, JSON, SARIF };
enum class ColorMode { AUTO, ALWAYS, NEVER };

struct CommandLine {
    std::vector<std::string> paths;
    OutputFormat format = OutputFormat::TEXT;
    // Exit with status 3 when a finding has this severity or a more serious one.
    std::optional<std::string> fail_on;
    bool list_rules = false;
    std::optional<std::string> explain;  // a rule identifier
    bool version = false;
    ColorMode color = ColorMode::AUTO;
    AnalysisLimits limits;
};

// What the arguments gave: a command line to run, or a text to print and the
// status to exit with (the help on standard output and 0, or a usage error
// on standard error and 2).
struct ParsedCommandLine {
    std::optional<CommandLine> command;
    int exit_status = 0;
    std::string out;
    std::string err;
};
ParsedCommandLine parse_command_line(int argc, const char* const* argv);

// Whether the text report is coloured: always, never, or (auto) only on a
// terminal and when NO_COLOR is unset or empty.
bool use_color(ColorMode mode, bool stdout_is_terminal, const char* no_color);

// A limit as the command line gives it: a whole decimal number from 1 to
// the largest 64-bit value, for a size also with a K, M or G suffix (powers
// of 1024); nothing for anything else.
std::optional<std::int64_t> parse_limit(std::string_view text, bool size);

// How serious a severity is: error 3, warning 2, manual_review 1, anything else 0.
int severity_rank(const std::string& severity);

}  // namespace tolvar
