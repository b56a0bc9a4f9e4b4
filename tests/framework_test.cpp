/*
 * Checks how facts are built, cached and handed to rules, and how rules are held to what they
 * declare. File facts are built first, one set per file; a store then builds extension facts on
 * request from those sets. Rules run against a finished set and append to a shared list of
 * findings, and reading or reporting something undeclared raises a logic error. Small builders
 * with counters and deliberately careless rules make the number of builds and the exact error
 * texts visible. The last tests tie findings and registered rules to the rule catalogue.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "analyzer/facts/base.hpp"
#include "analyzer/rules/framework.hpp"
#include "analyzer/facts/file.hpp"
#include "analyzer/facts/file_shape.hpp"
#include "analyzer/rules/metadata.hpp"
#include "analyzer/rules/runner.hpp"
#include "api_data/api_data.hpp"
#include "ast/syntax.hpp"

namespace fs = std::filesystem;
using namespace tolvar;

namespace {

// The serial records which build produced the fact, so a test can tell a reused fact from a
// rebuilt one.
struct CountingFact {
    static constexpr const char* NAME = "CountingFact";
    fs::path path;
    int serial = 0;
};
struct OtherFact {
    static constexpr const char* NAME = "OtherFact";
    int value = 0;
};

// Counts its builds; the counter is per test, through the builder instance.
class CountingFactBuilder final : public FileFactBuilder<CountingFact> {
public:
    // Mutable because build is const, and the count must still go up there.
    mutable int builds = 0;
    // The count is raised before it is stored, so the first fact built has serial 1.
    CountingFact build(const FileFactContext& ctx) const override { return {ctx.file.path, ++builds}; }
};

// An extension fact that aggregates a file fact, as extension builders may.
class OtherFactBuilder final : public ExtensionFactBuilder<OtherFact> {
public:
    mutable int builds = 0;
    // This declaration is what file_facts_read_by uses to learn which file facts an extension fact
    // needs before either is built.
    std::vector<FactKey> required_file_facts() const override { return {fact_key<CountingFact>()}; }
    OtherFact build(const ExtensionFactContext& ctx) const override {
        ++builds;
        int sum = 0;
        // Adds the serials over the files of the extension, so the result depends on each file's
        // fact having been built beforehand.
        for (const auto& [path, model] : ctx.extension.files) sum += ctx.file_fact<CountingFact>(path).serial;
        return {sum};
    }
};

// Builds a model without touching the disk: each path gets its own file model with an empty parsed
// source.
ExtensionModel model_with_files(const std::vector<fs::path>& paths) {
    ExtensionModel model{.mapper = PathMapper("/pkg", "/pkg", PathMode::CLI, false)};
    for (const auto& p : paths) {
        auto file = std::make_shared<JSFileModel>();
        file->path = p;
        file->tree = parse_js("");
        // The root node refers to its tree, so the tree is stored in the file model first and must
        // live as long as the root is used.
        file->root = file->tree->root();
        model.files.emplace(p, file);
    }
    return model;
}

TEST(FactStore, FileFactsOncePerFileExtensionFactsOnceAndCached) {
    auto model = model_with_files({"/pkg/a.js", "/pkg/b.js"});
    auto counting = std::make_shared<CountingFactBuilder>();
    auto other = std::make_shared<OtherFactBuilder>();
    FileFactBuilderMap files{{typeid(CountingFact), counting}};
    ExtensionFactBuilderMap exts{{typeid(OtherFact), other}};

    // Only the extension fact is asked for; the name of the file fact it needs comes out through
    // the builder's declaration.
    const std::vector<FactKey> needed = file_facts_read_by({fact_key<OtherFact>()}, exts);
    ASSERT_EQ(needed.size(), 1u);
    EXPECT_EQ(needed[0].name, "CountingFact");

    FactStore::FileFactsByPath facts;
    // The same key is passed twice for each file on purpose. Two files with one build each must
    // give a count of 2, not 4.
    for (const auto& [path, file] : model.files)
        facts.emplace(path, FileFactSet(FileFactContext{*file, api_data(), model.mapper},
                                        {fact_key<CountingFact>(), fact_key<CountingFact>()}, files));
    EXPECT_EQ(counting->builds, 2);  // a repeated request builds once per file
    // Asking a set for a fact it does not hold gives null here, unlike the store's file_fact,
    // which throws.
    EXPECT_EQ(facts.at("/pkg/a.js").find(typeid(OtherFact)), nullptr);

    FactStore store(model, api_data(), exts, facts);
    const OtherFact& first = store.get<OtherFact>();
    // The two files have serials 1 and 2, so the sum is 3. The second get must return the same
    // object, which is why the addresses are compared and the builder's count stays at 1.
    EXPECT_EQ(first.value, 3);
    EXPECT_EQ(&store.get<OtherFact>(), &first);
    EXPECT_EQ(other->builds, 1);
    EXPECT_EQ(store.file_fact<CountingFact>("/pkg/b.js").serial, 2);
}

TEST(FactStore, MissingBuildersAndFactsAreNamed) {
    auto model = model_with_files({"/pkg/a.js"});
    const FactStore::FileFactsByPath no_facts;
    const ExtensionFactBuilderMap no_builders;
    FactStore empty(model, api_data(), no_builders, no_facts);
    // Each entry pairs one request with the exact text of its error. The messages name the fact
    // and, for a file fact, the path, and come from the NAME constants.
    const struct {
        std::function<void()> request;
        const char* message;
    } cases[] = {
        {[&] {
             // The builder map is empty, so the failure comes while the set is being constructed.
             FileFactSet(FileFactContext{*model.files.begin()->second, api_data(), model.mapper},
                         {fact_key<CountingFact>()}, {});
         },
         "No file fact builder registered for CountingFact"},
        {[&] { empty.get<OtherFact>(); }, "No extension fact builder registered for OtherFact"},
        {[&] { file_facts_read_by({fact_key<OtherFact>()}, {}); },
         "No extension fact builder registered for OtherFact"},
        {[&] { empty.file_fact<CountingFact>("/pkg/a.js"); }, "File fact CountingFact was not built for /pkg/a.js"},
    };
    for (const auto& c : cases) {
        try {
            c.request();
            // Reached only when the request returned normally, so a missing exception fails the
            // test instead of passing unnoticed.
            ADD_FAILURE() << c.message;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

class VersionedRule final : public JSFileRule {
public:
    // The rule is limited to one version, which makes the filter's answer depend on the targets
    // alone.
    std::optional<std::set<int>> applies_to_versions() const override { return std::set<int>{49}; }
    std::vector<RuleCode> reported_rules() const override { return {}; }
    void check(const JSFileFacts&, JSFileCheckContext&) const override {}
};

TEST(RuleFramework, VersionFilter) {
    VersionedRule rule;
    struct Case {
        std::set<int> targets;
        // One shared version is enough, so 49 and 50 together match. With no targets a versioned
        // rule does not apply, while the metadata rule checked below still does.
        bool applies;
    } cases[] = {{{}, false}, {{48}, false}, {{49, 50}, true}, {{49}, true}};
    for (const auto& c : cases) EXPECT_EQ(rule.applies(c.targets), c.applies);
    EXPECT_TRUE(MetadataValidationRule().applies({}));
}

// A rule that reads a fact, or reports an identifier, that it did not declare.
class CarelessRule final : public JSFileRule {
public:
    // The flag chooses the failure: true stops the check at the undeclared read, false lets it go
    // on to the undeclared report.
    explicit CarelessRule(bool read_undeclared) : read_undeclared_(read_undeclared) {}
    std::vector<FactKey> required_file_facts() const override { return {fact_key<FileShapeFact>()}; }
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_A_001}; }
    void check(const JSFileFacts& facts, JSFileCheckContext& ctx) const override {
        // The order matters to the test. The declared read must succeed, the undeclared read comes
        // before any finding is added, and the declared finding is added before the undeclared
        // one.
        facts.get<FileShapeFact>();
        if (read_undeclared_) facts.get<SpawnWrapperFact>();
        ctx.add_finding(R::EGO_A_001, "declared");
        ctx.add_finding(R::EGO_A_004, "not declared");
    }

private:
    bool read_undeclared_;
};

TEST(RuleFramework, UndeclaredFactsAndIdentifiersAreErrors) {
    auto model = model_with_files({"/pkg/extension.js"});
    const JSFileModel& file = *model.files.begin()->second;
    // Both facts are built although the rule declares one. The error must therefore come from the
    // missing declaration and not from a missing fact.
    const FileFactSet facts(FileFactContext{file, api_data(), model.mapper},
                            {fact_key<FileShapeFact>(), fact_key<SpawnWrapperFact>()}, FILE_FACT_BUILDERS);
    const JSContextSet contexts{JSContext::EXTENSION};
    const std::set<int> versions;
    const FileRuleScope scope{api_data(), model.mapper, versions, contexts};
    std::vector<Finding> findings;
    try {
        run_file_rule(CarelessRule(true), file, facts, scope, findings);
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "A rule read SpawnWrapperFact without declaring it");
    }
    try {
        run_file_rule(CarelessRule(false), file, facts, scope, findings);
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "A rule reported EGO-A-004 without declaring it");
    }
    // The first run threw before reporting, and the second added its declared finding before it
    // threw. One finding is left in the shared list, and its title comes from the catalogue, not
    // from the message.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].title, RULES.at(R::EGO_A_001).title);
}

TEST(RuleFramework, FindingsComeFromTheCatalogue) {
    // The mapper has the package root /pkg and the display name ext. The path /pkg/lib/x.so is
    // stored as lib/x.so and becomes ext/lib/x.so only when shown.
    PathMapper mapper("/pkg", "ext", PathMode::CLI, false);
    std::vector<Finding> sink;
    const std::vector<RuleCode> reported{R::EGO_P_005};
    ExtensionCheckContext ctx(mapper, FindingSink(sink, reported));
    ctx.add_finding(R::EGO_P_005, "m", {ctx.display_evidence("/pkg/lib/x.so", 3, "s")});
    ASSERT_EQ(sink.size(), 1u);
    EXPECT_EQ(sink[0].rule_id, "EGO-P-005");
    EXPECT_EQ(sink[0].severity, RULES.at(R::EGO_P_005).severity);
    EXPECT_EQ(sink[0].evidence[0].path, "lib/x.so");  // package-relative; reports show it
    EXPECT_EQ(mapper.display().path(sink[0].evidence[0].path), "ext/lib/x.so");
    EXPECT_EQ(sink[0].evidence[0].line, 3);
    // An identifier that is absent from the catalogue is an out_of_range error, distinct from the
    // logic error text for a known but undeclared one.
    EXPECT_THROW(ctx.add_finding("EGO-Z-999", "m"), std::out_of_range);
}

// Each registered rule declares the identifiers it reports; no identifier
// belongs to two rules, and the two never-reported rows belong to none.
TEST(RuleFramework, RegisteredRulesDeclareDisjointIdentifiers) {
    std::map<std::string, int> owners;
    // Counts are gathered over file rules and extension rules together before being checked, so an
    // identifier shared between the two kinds is caught as well. A rule that declares nothing
    // fails at once.
    auto collect = [&owners](const std::vector<RuleCode>& declared) {
        EXPECT_FALSE(declared.empty());
        for (RuleCode code : declared) ++owners[std::string(rule_id(code))];
    };
    for (const auto& rule : JS_FILE_RULES) collect(rule->reported_rules());
    for (const auto& rule : EXTENSION_RULES) collect(rule->reported_rules());
    for (const auto& [id, count] : owners) EXPECT_EQ(count, 1) << id;
    EXPECT_FALSE(owners.count("EGO-A-002"));
    EXPECT_FALSE(owners.count("EGO-A-003"));
}

}  // namespace
