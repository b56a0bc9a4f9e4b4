/*
 * Defines the interface between analysis rules and the driver that runs them. A rule names the
 * facts it needs as request objects, says which shell versions it applies to, and in its check
 * reads a facts surface and reports through a check context. The per-file and whole-extension
 * families mirror each other, differing mainly in whether facts are looked up by file path. Facts
 * surfaces and contexts keep references to the store, model and path mapper, so those must outlive
 * them.
 */
#pragma once
// The two rule families, what they read (facts surfaces) and how they emit
// (check contexts).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "analyzer/engine.hpp"
#include "analyzer/evidence.hpp"
#include "analyzer/facts/base.hpp"
#include "analyzer/file/model.hpp"
#include "models/catalogue.hpp"

namespace tolvar {

using FindingFactory = std::function<Finding(std::string_view rule_id, std::string message, std::vector<Evidence>)>;
using FindingSink = std::function<void(Finding)>;

// A fact a rule declares; the driver requests it before the rule runs.
struct FileFactRequest {
    // Identifies the same fact type that the request callback fetches; the template below sets
    // both from one parameter so that they cannot disagree.
    std::type_index type;
    std::function<void(FactStore&, const std::filesystem::path&)> request;
};
struct ExtensionFactRequest {
    std::type_index type;
    std::function<void(FactStore&)> request;
};
// Erases the fact type so that requests for different facts fit in one vector. The callback
// ignores the returned fact, since the call is made only for its effect on the store.
template <class Fact> FileFactRequest require_file_fact() {
    return {typeid(Fact), [](FactStore& s, const std::filesystem::path& p) { s.get_file_fact<Fact>(p); }};
}
template <class Fact> ExtensionFactRequest require_extension_fact() {
    return {typeid(Fact), [](FactStore& s) { s.get_extension_fact<Fact>(); }};
}

class JSFileFacts {
public:
    JSFileFacts(const JSFileModel& model, FactStore& store) : model(model), store_(store) {}
    const JSFileModel& model;
    // The key is the path of this surface's own model, so a rule can ask only for facts about the
    // file it is checking. The result is a reference, not a copy.
    template <class Fact> const Fact& get_fact() const { return store_.get_file_fact<Fact>(model.path); }

private:
    FactStore& store_;
};

class ExtensionFacts {
public:
    ExtensionFacts(const ExtensionModel& model, FactStore& store) : model(model), store_(store) {}
    const ExtensionModel& model;
    // Takes no path, unlike the per-file surface, because the fact describes the extension as a
    // whole.
    template <class Fact> const Fact& get_fact() const { return store_.get_extension_fact<Fact>(); }

private:
    FactStore& store_;
};

class JSFileCheckContext {
public:
    JSFileCheckContext(std::filesystem::path path, const PathMapper& mapper, FindingFactory factory,
                       FindingSink sink);

    std::filesystem::path path;
    // Compared with a rule's applies_to_versions() by JSFileRule::applies(). While it is empty,
    // only rules without a version limit apply.
    std::set<int> target_versions;
    JSContextSet contexts;

    void add_finding(std::string_view rule_id, std::string message, std::vector<Evidence> evidence = {});
    // Turns the code into its identifier and forwards to the overload above, so both forms share
    // one route to the factory and sink.
    void add_finding(RuleCode code, std::string message, std::vector<Evidence> evidence = {}) {
        add_finding(tolvar::rule_id(code), std::move(message), std::move(evidence));
    }
    Evidence display_evidence(std::optional<std::int64_t> line = std::nullopt, std::string snippet = "") const;
    Evidence import_evidence(const JSImport& record) const;
    Evidence node_evidence(std::string_view text, TSNode node) const;

private:
    // Held by reference, so the mapper must live as long as the context; the factory and sink are
    // owned copies.
    const PathMapper& mapper_;
    FindingFactory factory_;
    FindingSink sink_;
};

class ExtensionCheckContext {
public:
    ExtensionCheckContext(const PathMapper& mapper, FindingFactory factory, FindingSink sink);

    void add_finding(std::string_view rule_id, std::string message, std::vector<Evidence> evidence = {});
    void add_finding(RuleCode code, std::string message, std::vector<Evidence> evidence = {}) {
        add_finding(tolvar::rule_id(code), std::move(message), std::move(evidence));
    }
    Evidence display_evidence(const std::filesystem::path& path, std::optional<std::int64_t> line = std::nullopt,
                              std::string snippet = "") const;

private:
    const PathMapper& mapper_;
    FindingFactory factory_;
    FindingSink sink_;
};

class JSFileRule {
public:
    // Needed because the rule lists own their rules through pointers to this base class.
    virtual ~JSFileRule() = default;
    // The catalogue identifiers the rule may report, in catalogue order.
    virtual std::vector<RuleCode> reported_rules() const = 0;
    // Shell majors the rule runs for; absent means always.
    virtual std::optional<std::set<int>> applies_to_versions() const { return std::nullopt; }
    virtual std::vector<FileFactRequest> required_file_facts() const { return {}; }
    // Not virtual: a rule changes the outcome by overriding applies_to_versions(), which keeps the
    // version test the same for the whole family.
    bool applies(const JSFileCheckContext& ctx) const;
    // Const, and the registry holds const rules, so results leave through ctx rather than being
    // kept in the rule between files.
    virtual void check(const JSFileFacts& facts, JSFileCheckContext& ctx) const = 0;
};

class ExtensionRule {
public:
    virtual ~ExtensionRule() = default;
    // The catalogue identifiers the rule may report, in catalogue order.
    virtual std::vector<RuleCode> reported_rules() const = 0;
    // As in the per-file family, absent means no limit; an empty set would keep the rule from ever
    // applying.
    virtual std::optional<std::set<int>> applies_to_versions() const { return std::nullopt; }
    virtual std::vector<ExtensionFactRequest> required_extension_facts() const { return {}; }
    // Takes the versions from the model, whereas the per-file rule takes them from its check
    // context.
    bool applies(const ExtensionModel& model) const;
    virtual void check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const = 0;
};

using JSFileRuleList = std::vector<std::unique_ptr<const JSFileRule>>;
using ExtensionRuleList = std::vector<std::unique_ptr<const ExtensionRule>>;

// The rules in registry order (the order of findings), filled once from the
// explicit tables in registry.cpp.
extern const JSFileRuleList& JS_FILE_RULES;
extern const ExtensionRuleList& EXTENSION_RULES;

}  // namespace tolvar
