#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;
using tolvar::testing::run_tolvar;
using tolvar::testing::ScratchDir;
using tolvar::testing::tolvar_temp_entries;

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

namespace {

TEST(CommandLine, TerminationSignalsEndWithTheirStatusAndLeaveNoExtraction) {
    ScratchDir scratch;
    const fs::path tmp = scratch / "tmp";
    fs::create_directory(tmp);
    // Large enough that its analysis lasts well beyond the moment the signal
    // is sent; the signal ends it early.
    std::string code;
    for (int i = 0; i < 100000; ++i) code += "let a" + std::to_string(i) + " = [1, 2, 3];\n";
    tolvar::testing::write_zip(scratch / "big.zip", {{"metadata.json", "{}"}, {"extension.js", code}});

    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        const int pid = tolvar::testing::start_tolvar({"big.zip"}, scratch.path(), {{"TMPDIR", tmp.string()}},
                                                      scratch / "out", scratch / "err");
        // Sent once the extraction directory exists.
        int status = 0;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (tolvar_temp_entries(tmp).empty() && std::chrono::steady_clock::now() < deadline && !ended) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (ended) {
            ADD_FAILURE() << "tolvar ended before its extraction directory was seen, status " << status;
            continue;
        }
        kill(pid, signal);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << strsignal(signal) << ": status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << strsignal(signal);
        EXPECT_EQ(tolvar_temp_entries(tmp), std::vector<std::string>{}) << strsignal(signal);
    }
}

}  // namespace
