#pragma once
// Several packages analysed side by side, reported in the order given.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/records.hpp"

namespace tolvar {

// What became of one package: its result, or why its analysis failed.
struct PackageOutcome {
    std::optional<AnalysisResult> result;
    std::string error;
};

// Analyses every path with `limits` and hands each outcome to `report` in
// the order of `paths`, as soon as it and every one before it are done; the
// calls to `report` never overlap. The packages share `threads` threads (0:
// the machine's cores): as many packages run at once as there are threads,
// each with its share of them, so the machine is never asked for more. The
// outcomes do not depend on the number.
void analyze_packages(const std::vector<std::string>& paths, const AnalysisLimits& limits, std::size_t threads,
                      const std::function<void(std::size_t index, PackageOutcome outcome)>& report);

}  // namespace tolvar
