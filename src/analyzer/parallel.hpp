#pragma once
// Runs independent per-file work on the machine's cores. Reading, parsing and
// modelling one file touch nothing shared but read-only data, so a package's
// files can be handled side by side; callers keep their results by index and
// combine them in their own fixed order, so the outcome never depends on the
// number of threads or on scheduling.

#include <cstddef>
#include <functional>

namespace tolvar {

// Calls `work(i)` once for every i in [0, count), on up to `worker_count()`
// threads (the calling thread included). Returns when every call has ended.
// When calls throw, the exception of the lowest index is rethrown; the other
// calls still run to their end.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work);

// The number of threads `parallel_for` uses at most: the machine's hardware
// threads, at least 1 and at most 16.
std::size_t worker_count();

}  // namespace tolvar
