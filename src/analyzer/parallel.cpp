#include "analyzer/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace tolvar {

std::size_t worker_count() {
    static const std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    return count;
}

std::size_t worker_count(std::size_t requested) {
    return requested == 0 ? worker_count() : std::min(requested, MAX_WORKER_THREADS);
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work) { parallel_for(count, 0, work); }

void parallel_for(std::size_t count, std::size_t requested, const std::function<void(std::size_t)>& work) {
    const std::size_t threads = std::min(worker_count(requested), count);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> errors(count);
    auto drain = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                work(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    try {
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(drain);
    } catch (...) {
        // No thread to be had: the calling thread does the rest alone.
    }
    drain();
    for (auto& helper : helpers) helper.join();
    for (auto& error : errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace tolvar
