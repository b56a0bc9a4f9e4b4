#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "analyzer/parallel.hpp"

namespace tolvar {
namespace {

TEST(ParallelFor, CallsEveryIndexExactlyOnce) {
    for (std::size_t count : {0u, 1u, 2u, 3u, 1000u}) {
        std::vector<std::atomic<int>> calls(count);
        parallel_for(count, [&](std::size_t i) { calls[i].fetch_add(1); });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << "count " << count << " index " << i;
    }
}

TEST(ParallelFor, RethrowsTheLowestIndexAfterEveryCallEnded) {
    std::vector<std::atomic<int>> calls(200);
    try {
        parallel_for(calls.size(), [&](std::size_t i) {
            calls[i].fetch_add(1);
            if (i == 150 || i == 40 || i == 199) throw std::runtime_error("index " + std::to_string(i));
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "index 40");
    }
    for (const auto& c : calls) EXPECT_EQ(c.load(), 1);
}

TEST(ParallelForSplit, CallsEveryIndexOnceAndRethrowsTheLowestWhateverTheShares) {
    const std::size_t count = 500;
    std::vector<bool> alternate(count), first_half(count / 2, true);
    for (std::size_t i = 0; i < count; ++i) alternate[i] = i % 2 == 0;
    const std::vector<std::vector<bool>> shares = {{}, std::vector<bool>(count, true), std::vector<bool>(count, false),
                                                   alternate, first_half};
    for (std::size_t s = 0; s < shares.size(); ++s) {
        for (std::size_t threads : {2u, 4u}) {
            std::vector<std::atomic<int>> calls(count);
            try {
                parallel_for_split(count, threads, shares[s], [&](std::size_t i) {
                    calls[i].fetch_add(1);
                    if (i == 401 || i == 77 || i == 300) throw std::runtime_error("index " + std::to_string(i));
                });
                ADD_FAILURE() << "no exception, shares " << s << ", threads " << threads;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "index 77") << "shares " << s << ", threads " << threads;
            }
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(calls[i].load(), 1) << "shares " << s << ", threads " << threads << ", index " << i;
        }
    }
}

// A graph of 300 indices: i reaches 2i+1 and 2i+2 (a binary tree from 0),
// and every tenth one reaches 0 again; 250 and up are reached from nowhere
// but the start.
std::vector<std::size_t> successors(std::size_t i) {
    std::vector<std::size_t> out;
    for (std::size_t next : {2 * i + 1, 2 * i + 2})
        if (next < 250) out.push_back(next);
    if (i % 10 == 0) out.push_back(0);
    return out;
}

TEST(ParallelClosure, CallsEveryReachedIndexOnceOnAnyNumberOfThreads) {
    for (std::size_t threads : {1u, 2u, 8u}) {
        std::vector<std::atomic<int>> calls(300);
        parallel_closure(calls.size(), {3, 260, 3}, threads, [&](std::size_t i) {
            calls[i].fetch_add(1);
            return successors(i);
        });
        // From 3: 3, 7, 8, 15..18, ... and, through 30, 0 and so everything
        // below 250; 260 alone above.
        for (std::size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].load(), i < 250 || i == 260 ? 1 : 0) << "threads " << threads << " index " << i;
    }
    parallel_closure(0, {}, 2, [](std::size_t) { return std::vector<std::size_t>{}; });
    // Indices out of range, among the start or returned, are passed over,
    // also in the search for the error to rethrow.
    std::vector<std::atomic<int>> calls(3);
    EXPECT_THROW(parallel_closure(calls.size(), {7, 0}, 2,
                                  [&](std::size_t i) {
                                      calls[i].fetch_add(1);
                                      if (i == 2) throw std::runtime_error("2");
                                      return std::vector<std::size_t>{i + 1, 99};
                                  }),
                 std::runtime_error);
    for (const auto& c : calls) EXPECT_EQ(c.load(), 1);
}

// The error rethrown is that of the throwing index fewest steps from the
// start, then the lowest, whatever order the calls ran in; a throwing index
// reaches nothing, and the others still run.
TEST(ParallelClosure, RethrowsTheNearestThenLowestThrowingIndex) {
    struct Case {
        std::size_t start;
        std::vector<std::size_t> throwing;
        std::string expected;
    };
    const Case cases[] = {
        {0, {1, 2}, "index 1"},    // both one step from 0
        {0, {200, 4}, "index 4"},  // 4: two steps; 200: seven
        {0, {2, 1}, "index 1"},       {0, {5}, "index 5"},
        {100, {1, 201}, "index 201"},  // from 100: 201 and 0 one step, 1 two
    };
    for (std::size_t threads : {1u, 2u, 8u})
        for (const Case& c : cases) {
            std::vector<std::atomic<int>> calls(250);
            try {
                parallel_closure(calls.size(), {c.start}, threads, [&](std::size_t i) {
                    calls[i].fetch_add(1);
                    for (std::size_t t : c.throwing)
                        if (i == t) throw std::runtime_error("index " + std::to_string(i));
                    return successors(i);
                });
                FAIL() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), c.expected) << "threads " << threads;
            }
            // What only a throwing index reaches is never called: 1 reaches 3
            // and 4, nothing else does.
            if (c.start == 0 && c.throwing == std::vector<std::size_t>{2, 1}) {
                EXPECT_EQ(calls[3].load(), 0);
                EXPECT_EQ(calls[4].load(), 0);
            }
            for (std::size_t i : {0u, 2u}) EXPECT_EQ(calls[i].load(), 1) << "threads " << threads;
        }
}

}  // namespace
}  // namespace tolvar
