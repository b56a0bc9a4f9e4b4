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

}  // namespace
}  // namespace tolvar
