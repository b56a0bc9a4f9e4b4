#include <gtest/gtest.h>

#include <map>

#include "analyzer/facts/base.hpp"
#include "analyzer/rules/api.hpp"
#include "analyzer/rules/metadata.hpp"
#include "ast/syntax.hpp"

namespace fs = std::filesystem;
using namespace tolvar;

namespace {

struct CountingFact {
    static constexpr const char* NAME = "CountingFact";
    fs::path path;
    int serial = 0;
};
struct OtherFact {
    static constexpr const char* NAME = "OtherFact";
    int value = 0;
};

int build_count = 0;

class CountingFactBuilder final : public FileFactBuilder<CountingFact> {
public:
    CountingFact build(const JSFileFactContext& ctx) const override { return {ctx.file.path, ++build_count}; }
};

// An extension fact that aggregates a file fact, as extension builders may.
class OtherFactBuilder final : public ExtensionFactBuilder<OtherFact> {
public:
    OtherFact build(const ExtensionFactContext& ctx) const override {
        int sum = 0;
        for (const auto& [path, model] : ctx.extension.files) sum += ctx.get_file_fact<CountingFact>(path).serial;
        return {sum};
    }
};

ExtensionModel model_with_files(const std::vector<fs::path>& paths) {
    ExtensionModel model{.mapper = PathMapper("/pkg", "/pkg", PathMode::CLI, false)};
    for (const auto& p : paths) {
        auto file = std::make_shared<JSFileModel>();
        file->path = p;
        file->tree = parse_js("");
        file->root = file->tree->root();
        model.files.emplace(p, file);
    }
    return model;
}

TEST(FactStore, BuildsOncePerKeyAndCaches) {
    build_count = 0;
    auto model = model_with_files({"/pkg/a.js", "/pkg/b.js"});
    FileFactBuilderMap files{{typeid(CountingFact), std::make_shared<CountingFactBuilder>()}};
    ExtensionFactBuilderMap exts{{typeid(OtherFact), std::make_shared<OtherFactBuilder>()}};
    FactStore store(model, &files, &exts);

    const auto& first = store.get_file_fact<CountingFact>("/pkg/a.js");
    const auto& again = store.get_file_fact<CountingFact>("/pkg/a.js");
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(build_count, 1);
    EXPECT_EQ(store.get_file_fact<CountingFact>("/pkg/b.js").serial, 2);
    EXPECT_EQ(store.get<OtherFact>().value, 3);  // reuses both cached file facts
    EXPECT_EQ(build_count, 2);
}

TEST(FactStore, UnregisteredTypesFailBeforeAnyModelLookup) {
    auto model = model_with_files({});
    FactStore empty(model);
    try {
        empty.get_file_fact<CountingFact>("/pkg/nowhere.js");
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "No file fact builder registered for CountingFact");
    }
    try {
        empty.get<OtherFact>();
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "No extension fact builder registered for OtherFact");
    }
}

class VersionedRule final : public JSFileRule {
public:
    std::optional<std::set<int>> applies_to_versions() const override { return std::set<int>{49}; }
    std::vector<RuleCode> reported_rules() const override { return {}; }
    void check(const JSFileFacts&, JSFileCheckContext&) const override {}
};

TEST(RuleFramework, VersionFilter) {
    PathMapper mapper("/pkg", "/pkg", PathMode::CLI, false);
    JSFileCheckContext ctx("/pkg/extension.js", mapper, nullptr, nullptr);
    VersionedRule rule;
    struct Case {
        std::set<int> targets;
        bool applies;
    } cases[] = {{{}, false}, {{48}, false}, {{49, 50}, true}, {{49}, true}};
    for (const auto& c : cases) {
        ctx.target_versions = c.targets;
        EXPECT_EQ(rule.applies(ctx), c.applies);
    }
    ExtensionModel model{.mapper = mapper};
    EXPECT_TRUE(MetadataValidationRule().applies(model));
}

TEST(RuleFramework, FindingsGoThroughFactoryAndSink) {
    PathMapper mapper("/pkg", "ext", PathMode::CLI, false);
    std::vector<Finding> sink;
    ExtensionCheckContext ctx(
        mapper,
        [](std::string_view id, std::string message, std::vector<Evidence> ev) {
            return RULES.at(id).make_finding(std::move(message), std::move(ev));
        },
        [&](Finding f) { sink.push_back(std::move(f)); });
    ctx.add_finding(R::EGO_P_005, "m", {ctx.display_evidence("/pkg/lib/x.so", 3, "s")});
    ASSERT_EQ(sink.size(), 1u);
    EXPECT_EQ(sink[0].rule_id, "EGO-P-005");
    EXPECT_EQ(sink[0].evidence[0].path, "ext/lib/x.so");
    EXPECT_EQ(sink[0].evidence[0].line, 3);
    EXPECT_THROW(ctx.add_finding("EGO-Z-999", "m"), std::out_of_range);
}

// Each registered rule declares the identifiers it reports; no identifier
// belongs to two rules, and the two never-reported rows belong to none.
TEST(RuleFramework, RegisteredRulesDeclareDisjointIdentifiers) {
    std::map<std::string, int> owners;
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
