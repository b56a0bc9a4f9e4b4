// The SARIF form of results, several packages in one call, and the SARIF
// logs of the golden packages checked by the SARIF SDK's own validator.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analyzer/core.hpp"
#include "cli/batch.hpp"
#include "cli/report.hpp"
#include "cli/sarif.hpp"
#include "models/catalogue.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using tolvar::testing::run_tolvar;
using tolvar::testing::ScratchDir;
using tolvar::testing::write_file;

namespace {

// The golden packages' paths, relative to the tests' working directory.
std::vector<std::string> fixture_packages() {
    std::vector<std::string> packages;
    for (const std::string& name : tolvar::testing::fixture_names())
        packages.push_back("tests/fixtures/" + name + "/package");
    return packages;
}

json sarif_of(const tolvar::AnalysisResult& result) { return json::parse(tolvar::render_sarif_log({result})); }

// One result per evidence, each pointing at its rule, at a package-relative
// URI under the declared base and at the evidence's line.
TEST(Sarif, ResultsFollowEvidenceAndPointIntoTheCatalogue) {
    const auto result = tolvar::analyze_path("tests/fixtures/lifecycle-esm/package");
    const json log = sarif_of(result);
    ASSERT_EQ(log["runs"].size(), 1u);
    const json& run = log["runs"][0];
    const json& rules = run["tool"]["driver"]["rules"];
    ASSERT_EQ(rules.size(), tolvar::RULES.size());
    std::set<std::string> names;
    for (const json& rule : rules) names.insert(rule["name"].get<std::string>());
    EXPECT_EQ(names.size(), rules.size()) << "rule names are unique";
    EXPECT_TRUE(run["originalUriBaseIds"].contains(tolvar::SARIF_PACKAGE_ROOT));

    std::vector<const tolvar::Evidence*> evidence;
    for (const auto& finding : result.findings)
        for (const auto& item : finding.evidence) evidence.push_back(&item);
    const json& results = run["results"];
    ASSERT_EQ(results.size(), evidence.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        const json& r = results[i];
        EXPECT_EQ(rules[r["ruleIndex"].get<std::size_t>()]["id"], r["ruleId"]);
        EXPECT_EQ(r["level"], "warning");
        const json& location = r["locations"][0]["physicalLocation"];
        EXPECT_EQ(location["artifactLocation"]["uri"], evidence[i]->path);
        EXPECT_EQ(location["artifactLocation"]["uriBaseId"], tolvar::SARIF_PACKAGE_ROOT);
        EXPECT_EQ(location["region"]["startLine"], *evidence[i]->line);
        EXPECT_EQ(location["region"]["snippet"]["text"], *evidence[i]->snippet);
    }
}

// A finding without evidence still gives one result, at the start of the
// package root; a severity reads as its SARIF level.
TEST(Sarif, FindingWithoutEvidenceAndLevels) {
    tolvar::AnalysisResult result;
    for (const char* id : {"EGO-M-001", "EGO-L-002", "EGO-A-001"})
        result.findings.push_back(tolvar::RULES.at(id).make_finding("Found."));
    const json results = sarif_of(result)["runs"][0]["results"];
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["level"], "error");
    EXPECT_EQ(results[1]["level"], "warning");
    EXPECT_EQ(results[2]["level"], "note");
    EXPECT_EQ(results[0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"], "");
    EXPECT_EQ(results[0]["locations"][0]["physicalLocation"]["region"], json({{"startLine", 1}}));
}

// Fingerprints name a result without its line: lines added above keep them,
// and the same snippet twice in a file gives two.
TEST(Sarif, FingerprintsSurviveMovedLines) {
    ScratchDir scratch;
    write_file(scratch / "ext/metadata.json", "{}");
    const std::string code = "x.run_dispose();\ny.run_dispose();\nx.run_dispose();\n";
    auto fingerprints_and_lines = [&](const std::string& text) {
        write_file(scratch / "ext/extension.js", text);
        const json results = sarif_of(tolvar::analyze_path(scratch / "ext"))["runs"][0]["results"];
        std::vector<std::pair<std::string, int>> out;
        for (const json& r : results) {
            const json& location = r["locations"][0]["physicalLocation"];
            out.emplace_back(r["partialFingerprints"].begin().value().get<std::string>(),
                             location["region"]["startLine"].get<int>());
        }
        return out;
    };
    const auto before = fingerprints_and_lines(code);
    const auto after = fingerprints_and_lines("// moved\n\n" + code);
    ASSERT_EQ(before.size(), after.size());
    std::set<std::string> distinct;
    int moved = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].first, after[i].first) << i;
        distinct.insert(before[i].first);
        moved += after[i].second - before[i].second == 2 ? 1 : 0;
    }
    EXPECT_EQ(distinct.size(), before.size());
    EXPECT_GE(moved, 3);  // the three run_dispose() lines at least
}

TEST(Sarif, NamesAndUris) {
    const std::pair<std::string, std::string> names[] = {
        {"metadata.json must exist", "MetadataJsonMustExist"},
        {"45+ preferences should use fillPreferencesWindow", "45PreferencesShouldUseFillPreferencesWindow"},
        {"Gtk, Gdk and Adw must not be imported", "GtkGdkAndAdwMustNotBeImported"},
    };
    for (const auto& [title, name] : names) EXPECT_EQ(tolvar::sarif_rule_name(title), name);
    const std::pair<std::string, std::string> uris[] = {
        {"lib/a-b_c~d.js", "lib/a-b_c~d.js"},
        {"lib/a b#1%.js", "lib/a%20b%231%25.js"},
        {"\xc3\xa9\xff\n.js", "%C3%A9%FF%0A.js"},
    };
    for (const auto& [path, uri] : uris) EXPECT_EQ(tolvar::sarif_relative_uri(path), uri);
}

// Packages analysed side by side come out in input order, failures in their
// place, whatever the number of threads.
TEST(Batch, OutcomesInInputOrderWhateverTheThreads) {
    std::vector<std::string> paths = fixture_packages();
    paths.insert(paths.begin() + 2, "tests/fixtures/no-such-package");
    auto run = [&](std::size_t threads) {
        std::vector<std::string> reports;
        std::size_t expected_index = 0;
        tolvar::analyze_packages(paths, {}, threads, [&](std::size_t index, tolvar::PackageOutcome outcome) {
            EXPECT_EQ(index, expected_index++);
            reports.push_back(outcome.result ? tolvar::render_json_report(*outcome.result) : "error: " + outcome.error);
        });
        return reports;
    };
    const auto one = run(1);
    ASSERT_EQ(one.size(), paths.size());
    EXPECT_EQ(one[2].rfind("error: ", 0), 0u) << one[2];
    EXPECT_EQ(one[0], tolvar::render_json_report(tolvar::analyze_path(paths[0])));
    EXPECT_EQ(run(3), one);
}

// Reads the validator's own log: every result it holds is an error or a
// warning about the logs checked.
std::vector<std::string> validator_complaints(const fs::path& out) {
    const json log = json::parse(tolvar::testing::read_file(out));
    std::vector<std::string> complaints;
    for (const json& run : log["runs"]) {
        for (const json& invocation : run.value("invocations", json::array()))
            if (!invocation.value("executionSuccessful", false)) complaints.push_back("validator run failed");
        for (const json& result : run.value("results", json::array()))
            complaints.push_back(result["ruleId"].get<std::string>() + " " + result["message"].dump() + " at " +
                                 result["locations"].dump());
    }
    return complaints;
}

// The SARIF of every golden package, one log each and all in one log of
// several runs (an archive among them), passes the SARIF SDK's validator with
// its SARIF and GitHub rules, no error and no warning.
TEST(Sarif, GoldenPackagesPassTheSarifValidator) {
    const fs::path validator = TOLVAR_SARIF_VALIDATOR;
    if (!fs::exists(validator)) {
        if (std::getenv("TOLVAR_REQUIRE_SARIF_VALIDATOR")) FAIL() << validator << " is missing";
        GTEST_SKIP() << "the SARIF validator is not set up (scripts/setup.sh --test-tools)";
    }
    ScratchDir scratch;
    const std::vector<std::string> packages = fixture_packages();
    tolvar::testing::zip_directory(packages.front(), scratch / "package.zip");
    std::vector<std::string> all = {"--format", "sarif", (scratch / "package.zip").string()};
    std::string logs;
    for (const std::string& package : packages) {
        auto r = run_tolvar({"--format", "sarif", package});
        ASSERT_EQ(r.status, 0) << package << r.err;
        const fs::path log = scratch / (fs::path(package).parent_path().filename().string() + ".sarif");
        write_file(log, r.out);
        logs += " '" + log.string() + "'";
        all.push_back(package);
    }
    auto batch = run_tolvar(all);
    ASSERT_EQ(batch.status, 0) << batch.err;
    write_file(scratch / "all.sarif", batch.out);
    logs += " '" + (scratch / "all.sarif").string() + "'";

    // The validator says nothing through its exit status: its log tells.
    const fs::path out = scratch / "validation.sarif";
    const std::string command = "DOTNET_SYSTEM_GLOBALIZATION_INVARIANT=1 '" + validator.string() +
                                "' validate --rule-kind 'Gh;Sarif' --level 'Error;Warning' -o '" + out.string() + "'" +
                                logs + " > '" + (scratch / "validator.log").string() + "' 2>&1";
    std::system(command.c_str());
    ASSERT_TRUE(fs::exists(out)) << tolvar::testing::read_file(scratch / "validator.log");
    EXPECT_EQ(validator_complaints(out), std::vector<std::string>{})
        << tolvar::testing::read_file(scratch / "validator.log");
}

}  // namespace
