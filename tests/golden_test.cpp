// Whole packages under tests/fixtures/<name>/package with their expected text
// and JSON reports beside them. Run with TOLVAR_UPDATE_GOLDEN=1 to rewrite the
// expectations after a deliberate change, then review the diff.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "analyzer/core.hpp"
#include "cli/report.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using tolvar::testing::fixture_names;
using tolvar::testing::read_file;
using tolvar::testing::write_file;

namespace {

void compare_or_update(const fs::path& expected_path, const std::string& actual) {
    if (std::getenv("TOLVAR_UPDATE_GOLDEN")) {
        write_file(expected_path, actual);
        return;
    }
    ASSERT_TRUE(fs::exists(expected_path)) << expected_path << " is missing; run with TOLVAR_UPDATE_GOLDEN=1";
    EXPECT_EQ(read_file(expected_path), actual) << "report differs from " << expected_path;
}

class GoldenPackage : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenPackage, ReportsMatch) {
    // Relative to the repository root (the tests' working directory), so that
    // display paths in the expectations do not depend on the checkout location.
    // The result must not depend on the number of threads.
    fs::path dir = fs::path("tests/fixtures") / GetParam();
    auto result = tolvar::analyze_path(dir / "package", tolvar::PathMode::CLI, std::nullopt, 1);
    auto threaded = tolvar::analyze_path(dir / "package", tolvar::PathMode::CLI, std::nullopt, 4);
    const std::string text = tolvar::render_text_report(result);
    const std::string json = tolvar::render_json_report(result);
    EXPECT_EQ(tolvar::render_text_report(threaded), text);
    EXPECT_EQ(tolvar::render_json_report(threaded), json);
    compare_or_update(dir / "expected.txt", text);
    compare_or_update(dir / "expected.json", json);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenPackage, ::testing::ValuesIn(fixture_names()), [](const auto& info) {
    std::string name = info.param;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
