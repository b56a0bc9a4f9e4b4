#pragma once
// The analysis library's entry: one call analyses one package.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "analyzer/package.hpp"
#include "models/records.hpp"

namespace tolvar {

// Analyses one package. Its files are read, parsed, modelled and checked on
// up to `worker_threads` threads (0: the machine's cores, at most 16); the
// result never depends on the number.
AnalysisResult analyze_path(const std::filesystem::path& input_path, PathMode path_mode = PathMode::CLI,
                            const std::optional<AnalysisLimits>& limits = std::nullopt, std::size_t worker_threads = 0);
// The same with the path mode given by name ("cli" or "embedded").
AnalysisResult analyze_path(const std::filesystem::path& input_path, std::string_view path_mode,
                            const std::optional<AnalysisLimits>& limits = std::nullopt, std::size_t worker_threads = 0);

// For a program about to end on a signal: removes the temporary directory of
// every analysis still running in this process, retrying while an extraction
// still adds to it, and reports on standard error one that cannot be removed.
// From then on those analyses wait where they would create or remove a
// temporary directory, so none ends with an error or a report about the
// directory taken from under it. Call it once, from one thread, and end the
// process right after (`_exit`).
void remove_temp_dirs_before_exit();

// Merges findings equal in everything but evidence, keeping first-occurrence
// order and the union of their evidence without repeats.
std::vector<Finding> dedupe_findings(std::vector<Finding> findings);

}  // namespace tolvar
