#pragma once
// Which JavaScript files the shell or the preferences dialog can load, and in
// which contexts.

#include <filesystem>
#include <map>
#include <vector>

#include "analyzer/engine.hpp"
#include "models/records.hpp"

namespace tolvar {

using ContextMap = std::map<std::filesystem::path, JSContextSet, PathLess>;

ContextMap reachable_js_contexts(const std::filesystem::path& root, const std::vector<std::filesystem::path>& js_files,
                                 const AnalysisLimits& limits);

}  // namespace tolvar
