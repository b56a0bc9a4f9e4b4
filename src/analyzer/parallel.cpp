#include "analyzer/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvar {

namespace {

// The cores this process may run on: a process confined to some of the
// machine's cores (taskset, a container's cpuset) gains nothing from threads
// beyond them. Falls back to the machine's count when the set can't be read.
std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    return std::thread::hardware_concurrency();
}

}  // namespace

std::size_t worker_count() {
    static const std::size_t count = std::clamp<std::size_t>(usable_cores(), 1, 16);
    return count;
}

std::size_t worker_count(std::size_t requested) {
    return requested == 0 ? worker_count() : std::min(requested, MAX_WORKER_THREADS);
}

namespace {

// Runs `drain` on `threads` threads, the calling one included, and returns
// once every run has ended. Should no thread be had, the others (at least the
// calling one) do the work.
void run_side_by_side(std::size_t threads, const std::function<void()>& drain) {
    std::vector<std::thread> helpers;
    if (threads > 1) {
        helpers.reserve(threads - 1);
        try {
            for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(drain);
        } catch (...) {
            // No more threads to be had: those started do the work.
        }
    }
    drain();
    for (auto& helper : helpers) helper.join();
}

}  // namespace

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work) { parallel_for(count, 0, work); }

void parallel_for(std::size_t count, std::size_t requested, const std::function<void(std::size_t)>& work) {
    parallel_for_split(count, requested, {}, work);
}

void parallel_for_split(std::size_t count, std::size_t requested, const std::vector<bool>& for_caller,
                        const std::function<void(std::size_t)>& work) {
    const std::size_t threads = std::min(worker_count(requested), count);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    // The calling thread's share and the others', each in index order.
    std::vector<std::size_t> shares[2];
    for (std::size_t i = 0; i < count; ++i) shares[i < for_caller.size() && for_caller[i] ? 0 : 1].push_back(i);
    std::atomic<std::size_t> next[2] = {0, 0};
    std::vector<std::exception_ptr> errors(count);
    const std::thread::id caller = std::this_thread::get_id();
    auto drain = [&] {
        const std::size_t own = std::this_thread::get_id() == caller ? 0 : 1;
        for (const std::size_t side : {own, 1 - own}) {
            const std::vector<std::size_t>& share = shares[side];
            for (std::size_t k = next[side].fetch_add(1); k < share.size(); k = next[side].fetch_add(1)) {
                try {
                    work(share[k]);
                } catch (...) {
                    errors[share[k]] = std::current_exception();
                }
            }
        }
    };
    run_side_by_side(threads, drain);
    for (auto& error : errors)
        if (error) std::rethrow_exception(error);
}

namespace {

// The exception of the throwing index nearest to the start, then lowest:
// steps are counted over what the calls returned, the calls that threw
// having returned nothing.
std::exception_ptr first_error(const std::vector<std::size_t>& start,
                               const std::vector<std::vector<std::size_t>>& reached,
                               const std::vector<std::exception_ptr>& errors) {
    constexpr std::size_t UNSEEN = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> steps(reached.size(), UNSEEN);
    std::deque<std::size_t> queue;
    for (std::size_t i : start)
        if (i < steps.size() && steps[i] == UNSEEN) {
            steps[i] = 0;
            queue.push_back(i);
        }
    std::size_t best = UNSEEN;
    while (!queue.empty()) {
        const std::size_t i = queue.front();
        queue.pop_front();
        if (errors[i] && (best == UNSEEN || steps[i] < steps[best] || (steps[i] == steps[best] && i < best))) best = i;
        for (std::size_t next : reached[i])
            if (next < steps.size() && steps[next] == UNSEEN) {
                steps[next] = steps[i] + 1;
                queue.push_back(next);
            }
    }
    return best == UNSEEN ? nullptr : errors[best];
}

}  // namespace

void parallel_closure(std::size_t count, const std::vector<std::size_t>& start, std::size_t threads,
                      const std::function<std::vector<std::size_t>(std::size_t)>& work) {
    std::vector<std::vector<std::size_t>> reached(count);
    std::vector<std::exception_ptr> errors(count);
    std::vector<bool> seen(count, false);
    std::deque<std::size_t> queue;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;  // calls under way
    auto enqueue = [&](const std::vector<std::size_t>& indices) {
        for (std::size_t i : indices)
            if (i < count && !seen[i]) {
                seen[i] = true;
                queue.push_back(i);
            }
    };
    enqueue(start);
    // Takes indices until none is left and no running call can add one.
    auto drain = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !queue.empty() || running == 0; });
            if (queue.empty()) return;
            const std::size_t i = queue.front();
            queue.pop_front();
            ++running;
            lock.unlock();
            std::vector<std::size_t> next;
            std::exception_ptr error;
            try {
                next = work(i);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            --running;
            if (!error) {
                try {
                    enqueue(next);  // out of memory counts as the call's error
                    reached[i] = std::move(next);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            if (error) errors[i] = error;
            changed.notify_all();
        }
    };
    run_side_by_side(std::min(worker_count(threads), count), drain);
    if (std::any_of(errors.begin(), errors.end(), [](const std::exception_ptr& error) { return bool(error); }))
        std::rethrow_exception(first_error(start, reached, errors));
}

}  // namespace tolvar
