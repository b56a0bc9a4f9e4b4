#pragma once
// Runs independent per-file work on the machine's cores. Reading, parsing and
// modelling one file touch nothing shared but read-only data, so a package's
// files can be handled side by side; callers keep their results by index and
// combine them in their own fixed order, so the outcome never depends on the
// number of threads or on scheduling.

#include <cstddef>
#include <functional>
#include <vector>

namespace tolvar {

// Calls `work(i)` once for every i in [0, count), on up to `threads` threads
// (the calling thread included; 0 means `worker_count()`). Returns when every
// call has ended. When calls throw, the exception of the lowest index is
// rethrown; the other calls still run to their end.
void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work);
// The same on `worker_count()` threads.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work);
// The same with the indices marked in `for_caller` (those past its end are
// not) taken up by the calling thread first and the others by the other
// threads first, each side then helping with what the other has left. Work
// that reads what an earlier pass made runs faster on the thread that made it,
// whose core's caches still hold some of it: the calling thread is the same
// in every pass, where other threads come and go.
void parallel_for_split(std::size_t count, std::size_t threads, const std::vector<bool>& for_caller,
                        const std::function<void(std::size_t)>& work);

// Calls `work(i)` once for every index in [0, count) reached from `start`:
// the start indices and every index a call returns, each once, on up to
// `threads` threads (0 means `worker_count()`). A call is started as soon as
// its index is reached, with no wait for the calls that reached the same
// depth, so threads idle only when nothing is left to do. Returns when every
// reached index has been handled; which ones are does not depend on the
// order of the calls. When calls throw, a throwing call reaches nothing, the
// other calls still run, and the exception rethrown is that of the index
// nearest to the start (fewest steps), then lowest: the one a search in
// rounds would have met first.
void parallel_closure(std::size_t count, const std::vector<std::size_t>& start, std::size_t threads,
                      const std::function<std::vector<std::size_t>(std::size_t)>& work);

// The number of threads an analysis uses by default: the hardware threads
// this process may run on, at least 1 and at most 16.
std::size_t worker_count();

// Most threads one analysis starts, whatever it is asked for.
inline constexpr std::size_t MAX_WORKER_THREADS = 64;
// The threads to use for a request: `worker_count()` for 0, otherwise the
// request up to MAX_WORKER_THREADS.
std::size_t worker_count(std::size_t requested);

}  // namespace tolvar
