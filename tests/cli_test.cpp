#include <gtest/gtest.h>

#include "test_support.hpp"

using tolvar::testing::run_tolvar;
using tolvar::testing::ScratchDir;

namespace {

TEST(CommandLine, ExitStatuses) {
    ScratchDir scratch;
    tolvar::testing::write_file(scratch / "ext/metadata.json", "{}");
    struct Case {
        std::vector<std::string> args;
        int status;
        bool stdout_empty;
    } cases[] = {
        {{}, 2, true},
        {{"--format", "xml", "ext"}, 2, true},
        {{"ext", "extra"}, 2, true},
        {{"--bogus", "ext"}, 2, true},
        {{"--help"}, 0, false},
        {{"missing-dir"}, 1, true},
        {{"ext"}, 0, false},
        {{"--format", "json", "ext"}, 0, false},
    };
    for (const auto& c : cases) {
        auto r = run_tolvar(c.args, scratch.path());
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown << r.err;
        EXPECT_EQ(r.out.empty(), c.stdout_empty) << shown;
        if (c.status != 0) EXPECT_FALSE(r.err.empty()) << shown;
    }
}

TEST(CommandLine, FailureNamesTheError) {
    ScratchDir scratch;
    auto r = run_tolvar({"nothing-here"}, scratch.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unsupported input: nothing-here"), std::string::npos) << r.err;
}

}  // namespace
