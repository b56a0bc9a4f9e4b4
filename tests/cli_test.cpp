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
        {{""}, 2, true},
        {{"--format", "json", ""}, 2, true},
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

// A report that cannot be written is a failure, never a silent success.
TEST(CommandLine, UnwritableOutputFails) {
    ScratchDir scratch;
    tolvar::testing::write_file(scratch / "ext/metadata.json", "{}");
    using Kind = tolvar::testing::StdoutTarget::Kind;
    const tolvar::testing::StdoutTarget targets[] = {{Kind::FILE, "/dev/full"}, {Kind::CLOSED, {}}};
    for (const auto& target : targets) {
        for (const char* format : {"text", "json"}) {
            auto r = run_tolvar({"--format", format, "ext"}, scratch.path(), {}, target);
            EXPECT_EQ(r.status, 1) << format << " " << r.err;
            EXPECT_NE(r.err.find("cannot write the report"), std::string::npos) << r.err;
        }
    }
}

// A package's file names cannot forge report lines or send terminal escapes.
TEST(CommandLine, FileNamesCannotForgeReportLines) {
    ScratchDir scratch;
    const std::string forged = "fake\ntolvar: clean (0 findings, 0 errors, 0 warnings)\n\x1b[2J.js";
    const std::string loader = "import(`./${name}`);\n";  // reaches every file beside it
    tolvar::testing::write_file(scratch / "ext/metadata.json", "{}");
    tolvar::testing::write_file(scratch / "ext/extension.js", loader);
    tolvar::testing::write_file(scratch / "ext" / forged, "x.run_dispose();\n");
    // The archive stores the name unflagged (code page 437): it reads back
    // without control characters; libzip refuses a UTF-8 flagged one.
    tolvar::testing::write_zip(scratch / "ext.zip",
                               {{"metadata.json", "{}"}, {"extension.js", loader}, {forged, "x.run_dispose();\n"}});
    for (const char* input : {"ext", "ext.zip"}) {
        auto r = run_tolvar({input}, scratch.path());
        ASSERT_EQ(r.status, 0) << r.err;
        if (std::string(input) == "ext")
            EXPECT_NE(r.out.find("fake\\ntolvar: clean (0 findings, 0 errors, 0 warnings)\\n\\x1b[2J.js:1"),
                      std::string::npos)
                << r.out;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\ntolvar: clean"), std::string::npos) << r.out;
    }
}

}  // namespace
