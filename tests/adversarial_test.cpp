// Hostile package shapes at a tenth of their benchmark size: each analysis
// must finish with the results the shape implies. Time and memory are the
// benchmark's to measure (bench/), never this test's.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "analyzer/core.hpp"
#include "analyzer/file/model.hpp"
#include "analyzer/patterns.hpp"
#include "ast/classes.hpp"
#include "ast/syntax.hpp"
#include "package_generator.hpp"
#include "test_support.hpp"

namespace tolvar {
namespace {

using bench::GeneratedPackage;
using testing::ScratchDir;

std::string file_text(const GeneratedPackage& package, const std::string& path) {
    for (const auto& file : package)
        if (file.path == path) return file.content;
    return {};
}

long long js_file_count(const AnalysisResult& result) {
    const Value* count = result.artifacts.find("js_file_count");
    return count ? *count->as_integer().to_int64() : -1;
}

AnalysisResult analyze_package(const GeneratedPackage& package, const std::optional<AnalysisLimits>& limits = {}) {
    ScratchDir dir;
    bench::write_package_directory(package, dir / "package");
    return analyze_path(dir / "package", PathMode::EMBEDDED, limits);
}

JSFileModel model_of(const std::string& text) {
    std::shared_ptr<const SyntaxTree> tree = parse_js(text);
    return JSFileModelBuilder().build("/package/extension.js", text, tree);
}

TEST(AdversarialShapes, WholeAnalysesReachWhatTheShapeImplies) {
    struct Case {
        std::string name;
        GeneratedPackage package;
        long long js_files;
    };
    const std::vector<Case> cases = {
        {"member chain", bench::long_member_chain_package(20000), 1},
        {"nested calls", bench::nested_calls_package(10000), 1},
        {"nested arrays", bench::nested_arrays_package(10000), 1},
        // import(a1) resolves through 5000 constants to lib/target.js
        {"reverse constants", bench::reverse_constants_package(5000), 2},
        // Me.imports.a, .a.a and .a.a.a name a.js, a/a.js and a/a/a.js
        {"legacy imports chain", bench::legacy_imports_chain_package(2000), 4},
        {"reverse class chain", bench::reverse_class_chain_package(2000), 1},
        {"module chain", bench::module_chain_package(500), 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisResult result = analyze_package(c.package);
        EXPECT_EQ(js_file_count(result), c.js_files);
    }
}

TEST(AdversarialShapes, LongMemberChainIsIndexedWhole) {
    JSFileModel model = model_of(file_text(bench::long_member_chain_package(20000), "extension.js"));
    size_t longest_raw = 0;
    size_t longest = 0;
    for (const auto& site : model.member_expressions().all_member_exprs) {
        longest_raw = std::max(longest_raw, site.raw_parts.size());
        longest = std::max(longest, site.parts.size());
    }
    EXPECT_EQ(longest_raw, 20000u);
    // x is an alias of this._x, so the canonical chain has one part more.
    EXPECT_EQ(longest, 20001u);
}

TEST(AdversarialShapes, EveryNestedCallKeepsItsGuard) {
    JSFileModel model = model_of(file_text(bench::nested_calls_package(10000), "extension.js"));
    auto calls = model.calls.find("f");
    ASSERT_EQ(calls.size(), 10000u);
    for (const CallSite* call : calls) ASSERT_TRUE(call->guard_identifiers.contains("debug"));
}

TEST(AdversarialShapes, ConstantsInReverseOrderAllResolve) {
    const std::string text = file_text(bench::reverse_constants_package(5000), "extension.js");
    auto tree = parse_js(text);
    PatternTable table = const_patterns_in_program(text, tree->root(), {});
    EXPECT_EQ(table.size(), 5000u);
    EXPECT_EQ(table.at("a1").exact(), "./lib/target.js");
}

TEST(AdversarialShapes, ClassChainInReverseOrderKeepsEverySuperclass) {
    const std::string text = file_text(bench::reverse_class_chain_package(2000), "extension.js");
    auto tree = parse_js(text);
    SuperclassMap superclasses = top_level_class_summary(text, declaring_statements(tree->root())).superclasses;
    ASSERT_EQ(superclasses.size(), 2000u);
    EXPECT_EQ(*superclasses.find("C0"), "C1");
    EXPECT_EQ(*superclasses.find("C1999"), "PanelMenu.Button");
}

// Shapes where a little input would be multiplied, at sizes the unbounded
// analysis took seconds and gigabytes for (or ran out of memory).
TEST(AdversarialShapes, AmplifyingShapesGiveTheirResults) {
    struct Case {
        std::string name;
        GeneratedPackage package;
        long long js_files;
        std::vector<size_t> evidence_per_finding;
    };
    const std::vector<Case> cases = {
        // a40 would be 16 TiB: it is a gap, and import() of a gap names nothing
        {"constants that double", bench::doubling_constants_package(40), 1, {}},
        // ten chains of a thousand parts all name a/a/.../x.js
        {"legacy chains into a deep folder", bench::deep_legacy_imports_package(1000, 10), 2, {}},
        {"import() of every module, repeated", bench::fanout_imports_package(1000, 10000), 1001, {}},
        // the 1,000 modules nothing loads: the first 20 of them
        {"import() that names nothing, repeated", bench::unmatched_imports_package(1000, 10000), 1, {20}},
        // `./${x}<i>.js` names every module whose number ends with i
        {"distinct import() patterns", bench::distinct_imports_package(1000, 10000), 1001, {}},
        // one run_dispose() finding with a piece of evidence per line
        {"one finding on every line", bench::repeated_findings_package(15000), 1, {15000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisResult result = analyze_package(c.package);
        EXPECT_EQ(js_file_count(result), c.js_files);
        std::vector<size_t> evidence_per_finding;
        for (const auto& finding : result.findings) evidence_per_finding.push_back(finding.evidence.size());
        EXPECT_EQ(evidence_per_finding, c.evidence_per_finding);
    }
}

// Entry methods that reach a whole class: every method of disable() and of
// fillPreferencesWindow() is looked at, the comment on the last one documents
// the unlock dialog, and the kept objects are cut to ten.
TEST(AdversarialShapes, EntryMethodsReachingTheWholeClass) {
    AnalysisResult result = analyze_package(bench::entry_methods_package(10000));
    std::vector<std::string> ids;
    for (const auto& finding : result.findings) {
        ids.push_back(finding.rule_id);
        if (finding.rule_id == "EGO-L-006") EXPECT_EQ(finding.evidence.size(), 10u);
    }
    EXPECT_NE(std::find(ids.begin(), ids.end(), "EGO-L-006"), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "EGO-M-008"), ids.end());
}

// Dense code: a file that is nothing but calls. Every call is a site of the
// one callee, every use of the name an identifier, and the package's files
// are all reached.
TEST(AdversarialShapes, DenseCallsBuildACompleteModel) {
    const size_t file_bytes = 60 * 1024;
    const GeneratedPackage package = bench::dense_calls_package(3, 3 * file_bytes + 4096, file_bytes);
    EXPECT_EQ(js_file_count(analyze_package(package)), 3);

    const std::string text = file_text(package, "dense2.js");
    size_t lines = 0;
    for (size_t at = text.find("f(1);"); at != std::string::npos; at = text.find("f(1);", at + 1)) ++lines;
    ASSERT_GT(lines, 10000u);
    JSFileModel model = model_of(text);
    EXPECT_EQ(model.calls.all_calls.size(), lines);
    EXPECT_EQ(model.calls.find("f").size(), lines);
    EXPECT_EQ(model.identifiers.size(), lines);
    const CallSite& last = model.calls.all_calls.back();
    EXPECT_EQ(node_text(model.text, last.node), "f(1)");
    ASSERT_EQ(last.args().size(), 1u);
    EXPECT_EQ(node_text(model.text, last.args().front()), "1");
}

// Exactly at every count and size limit, as a directory and as an archive.
TEST(AdversarialShapes, PackageAtEveryLimitIsAnalysed) {
    AnalysisLimits limits;
    limits.max_files = 500;
    limits.max_file_size_bytes = 1024 * 1024;
    limits.max_total_file_bytes = 5 * 1024 * 1024;
    limits.max_zip_members = 500;
    limits.max_zip_uncompressed_bytes = 5 * 1024 * 1024;
    GeneratedPackage package =
        bench::limits_package(limits.max_files, limits.max_total_file_bytes, limits.max_file_size_bytes, 3);
    ASSERT_EQ(package.size(), 500u);
    size_t total = 0;
    size_t largest = 0;
    for (const auto& file : package) {
        total += file.content.size();
        largest = std::max(largest, file.content.size());
    }
    ASSERT_EQ(total, limits.max_total_file_bytes);
    ASSERT_EQ(largest, limits.max_file_size_bytes);

    ScratchDir dir;
    bench::write_package_directory(package, dir / "package");
    bench::write_package_zip(package, dir / "package.zip");
    for (const auto& path : {dir / "package", dir / "package.zip"}) {
        SCOPED_TRACE(path.filename().string());
        AnalysisResult result = analyze_path(path, PathMode::EMBEDDED, limits);
        EXPECT_EQ(js_file_count(result), 499);
    }
}

}  // namespace
}  // namespace tolvar
