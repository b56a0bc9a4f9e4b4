#pragma once
// Running a parsed command line: the rule documentation, or the analysis of
// every path with its reports written to standard output.

#include "cli/options.hpp"

#include <string_view>

namespace tolvar {

// Writes the whole text to standard output and flushes it; a failed write
// (a full disk, a closed descriptor) is reported on standard error and
// gives false.
bool write_stdout(std::string_view text);

// Runs the command and returns the exit status: 0 when every report was
// written; 1 when an analysis failed (its reason on standard error, naming
// the path when there are several) or standard output could not be written;
// otherwise 3 when --fail-on is met. Colour follows use_color().
int run_command(const CommandLine& command, bool stdout_is_terminal, const char* no_color);

}  // namespace tolvar
