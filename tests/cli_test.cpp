#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/options.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using tolvar::testing::run_tolvar;
using tolvar::testing::ScratchDir;
using tolvar::testing::tolvar_temp_entries;

namespace {

// Exit status and the shape of standard output and error for each option.
TEST(CommandLine, OptionsExitStatusesAndOutputShape) {
    ScratchDir scratch;
    tolvar::testing::write_file(scratch / "ext/metadata.json", "{}");  // error findings
    const std::string warnings = std::string(TOLVAR_FIXTURES_DIR) + "/lifecycle-esm/package";
    const std::string manual = std::string(TOLVAR_FIXTURES_DIR) + "/call-rules/package";  // warnings, manual_review
    const std::string clean = std::string(TOLVAR_FIXTURES_DIR) + "/clean/package";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_has;  // empty: nothing on standard output
        std::string err_has = {};
    } cases[] = {
        {{}, 2, "", "PATH is required"},
        {{""}, 2, ""},
        {{"--format", "json", ""}, 2, ""},
        {{"--format", "xml", "ext"}, 2, ""},
        {{"--bogus", "ext"}, 2, ""},
        {{"--help"}, 0, "Exit status:\n  0"},
        {{"missing-dir"}, 1, "", "analysis failed: Unsupported input: missing-dir"},
        {{"ext"}, 0, "tolvar: issues_found (2 findings, 2 errors, 0 warnings)\n"},
        {{"--format", "json", "ext"}, 0, "{\n  \"spec_version\""},
        {{"--format", "sarif", "ext"}, 0, "\"version\": \"2.1.0\""},
        // Gating: the report is written, then the status says whether a
        // finding is at least as serious as the level.
        {{"--fail-on", "error", "ext"}, 3, "tolvar: issues_found"},
        {{"--fail-on", "error", warnings}, 0, "tolvar: issues_found"},
        {{"--fail-on", "warning", warnings, "--format", "json"}, 3, "\"severity\": \"warning\""},
        {{"--fail-on", "manual_review", clean}, 0, "tolvar: clean"},
        {{"--fail-on", "fatal", "ext"}, 2, ""},
        // Several paths: a failure is named and ends in status 1, and the
        // others are still reported; gating counts every package.
        {{"ext", "missing-dir", clean}, 1, "==> ext <==\n\ntolvar: issues_found", "analysis of missing-dir failed"},
        {{"--fail-on", "manual_review", clean, manual}, 3, "\n\n==> " + manual + " <==\n\ntolvar: issues_found"},
        {{"--format", "sarif", "missing-dir"}, 1, ""},
        // Rule documentation.
        {{"--list-rules"}, 0, "EGO-C50-002  error          reported          extensions targeting GNOME 50"},
        {{"--list-rules", "--format", "json"}, 0, "[\n  {\n    \"rule_id\": \"EGO-M-001\""},
        {{"--list-rules", "--format", "sarif"}, 2, ""},
        {{"--list-rules", "ext"}, 2, ""},
        {{"--explain", "ego-l-002"}, 0, "EGO-L-002  warning  (reported)\nobjects created by extension"},
        {{"--explain", "EGO-A-003", "--format", "json"}, 0, "\"reported\": false"},
        {{"--explain", "EGO-Z-999"}, 2, "", "`tolvar --list-rules` lists the rule ids"},
        {{"--version"}, 0, "\nrule catalogue 2026-04-02\n"},
        {{"--version", "--list-rules"}, 2, ""},
        // Limits, with size suffixes; the JSON report shows those in force.
        {{"--max-file-size", "1", "ext"}, 1, ""},
        {{"--max-total-size", "2M", "--max-zip-ratio", "7", "--format", "json", "ext"},
         0,
         "\"max_total_file_bytes\": 2097152,\n      \"max_zip_members\": 5000,\n      "
         "\"max_zip_uncompressed_bytes\": 52428800,\n      \"max_zip_compression_ratio\": 7\n"},
        {{"--max-files", "1", clean}, 1, "", "analysis failed"},
        // Colour: only when asked for, since standard output is not a terminal here.
        {{"--color", "always", "ext"}, 0, "\x1b[1mEGO-M-003\x1b[0m  \x1b[1;31merror\x1b[0m\n"},
        {{"--color", "rainbow", "ext"}, 2, ""},
    };
    for (const auto& c : cases) {
        auto r = run_tolvar(c.args, scratch.path());
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown << r.err;
        if (c.out_has.empty())
            EXPECT_EQ(r.out, "") << shown;
        else
            EXPECT_NE(r.out.find(c.out_has), std::string::npos) << shown << "\n" << r.out;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << shown << "\n" << r.err;
        if (c.status != 0 && c.status != 3) EXPECT_FALSE(r.err.empty()) << shown;
        if (c.status == 0 || c.status == 3) EXPECT_EQ(r.err, "") << shown;
        if (c.args.size() < 2 || c.args[1] != "always") EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << shown;
    }
}

// Auto colours only a terminal, and NO_COLOR (set and not empty) turns it
// off; an explicit choice wins over both.
TEST(CommandLine, ColorChoice) {
    using tolvar::ColorMode;
    struct Case {
        ColorMode mode;
        bool terminal;
        const char* no_color;
        bool color;
    } cases[] = {
        {ColorMode::AUTO, true, nullptr, true}, {ColorMode::AUTO, true, "", true},
        {ColorMode::AUTO, true, "1", false},    {ColorMode::AUTO, false, nullptr, false},
        {ColorMode::ALWAYS, false, "1", true},  {ColorMode::NEVER, true, nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tolvar::use_color(c.mode, c.terminal, c.no_color), c.color)
            << static_cast<int>(c.mode) << " " << c.terminal << " " << (c.no_color ? c.no_color : "unset");
}

// Every limit option refuses a value that is no positive 64-bit size.
TEST(CommandLine, InvalidLimitValuesAreRejected) {
    ScratchDir scratch;
    tolvar::testing::write_file(scratch / "ext/metadata.json", "{}");
    for (const char* option : {"--max-files", "--max-file-size", "--max-total-size", "--max-zip-members",
                               "--max-zip-size", "--max-zip-ratio"}) {
        for (const char* value :
             {"0", "-1", "ten", "1.5", "0x10", "99999999999999999999", "9223372036854775807K", "3Q", ""}) {
            auto r = run_tolvar({option, value, "ext"}, scratch.path());
            EXPECT_EQ(r.status, 2) << option << " " << value << "\n" << r.out;
            EXPECT_EQ(r.out, "") << option << " " << value;
            EXPECT_NE(r.err.find(option), std::string::npos) << option << " " << value << "\n" << r.err;
        }
    }
}

// Several packages in JSON: one line each, in the order given, each the
// document that one path gives.
TEST(CommandLine, SeveralPackagesAsJsonLines) {
    ScratchDir scratch;
    tolvar::testing::write_file(scratch / "ext/metadata.json", "{}");
    const std::string warnings = std::string(TOLVAR_FIXTURES_DIR) + "/lifecycle-esm/package";
    const std::vector<std::string> paths = {warnings, "ext", warnings};
    std::vector<std::string> args = {"--format", "json"};
    args.insert(args.end(), paths.begin(), paths.end());
    auto batch = run_tolvar(args, scratch.path());
    ASSERT_EQ(batch.status, 0) << batch.err;
    std::istringstream lines(batch.out);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(count, paths.size());
        auto single = run_tolvar({"--format", "json", paths[count]}, scratch.path());
        EXPECT_EQ(nlohmann::json::parse(line), nlohmann::json::parse(single.out)) << paths[count];
        ++count;
    }
    EXPECT_EQ(count, paths.size());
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
        for (const char* format : {"text", "json", "sarif"}) {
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
