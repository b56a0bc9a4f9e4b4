/*
 * Splits one thread budget between packages and the work inside each, then turns completion in any
 * order into reports in input order. Workers park their outcomes in `done`, and under one mutex
 * whoever fills the slot at `next_to_report` drains the finished run behind it.
 */
#include "cli/batch.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

#include "analyzer/core.hpp"
#include "analyzer/parallel.hpp"

namespace tolvar {

void analyze_packages(const std::vector<std::string>& paths, const AnalysisLimits& limits, std::size_t threads,
                      const std::function<void(std::size_t index, PackageOutcome outcome)>& report) {
    if (paths.empty()) return;
    const std::size_t total = worker_count(threads);
    const std::size_t side_by_side = std::min(total, paths.size());
    // With 8 threads and 3 paths, 3 packages run at once with 8 / 3 = 2 threads each.
    const std::size_t per_package = std::max<std::size_t>(1, total / side_by_side);

    std::vector<std::optional<PackageOutcome>> done(paths.size());
    std::size_t next_to_report = 0;
    std::mutex mutex;
    parallel_for(paths.size(), side_by_side, [&](std::size_t i) {
        PackageOutcome outcome;
        try {
            outcome.result = analyze_path(paths[i], PathMode::CLI, limits, per_package);
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
        // Whoever finishes the next package in order reports it and every
        // finished one after it.
        std::lock_guard<std::mutex> lock(mutex);
        done[i] = std::move(outcome);
        while (next_to_report < done.size() && done[next_to_report]) {
            // Runs under the lock, so a slow `report` holds up workers that finish meanwhile.
            report(next_to_report, std::move(*done[next_to_report]));
            done[next_to_report].reset();
            ++next_to_report;
        }
    });
}

}  // namespace tolvar
