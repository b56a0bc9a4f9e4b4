#pragma once
// The two rule families, what they read (facts surfaces) and how they emit
// (check contexts).

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/package.hpp"
#include "analyzer/evidence.hpp"
#include "analyzer/facts/base.hpp"
#include "analyzer/file/model.hpp"
#include "api_data/api_data.hpp"
#include "models/catalogue.hpp"

namespace tolvar {

// The data side of a per-file rule: the file's model, the API data and the
// file facts the rule declared. Asking for a fact the rule did not declare
// throws std::logic_error.
class JSFileFacts {
public:
    JSFileFacts(const JSFileModel& model, const ApiData& api, const FileFactSet& facts,
                const std::vector<FactKey>& declared)
        : model(model), api(api), facts_(facts), declared_(declared) {}
    const JSFileModel& model;
    const ApiData& api;
    template <class Fact> const Fact& get() const { return *static_cast<const Fact*>(find(fact_key<Fact>())); }

private:
    const void* find(const FactKey& key) const;
    const FileFactSet& facts_;
    const std::vector<FactKey>& declared_;
};

// The data side of an extension rule: the package, the API data and the
// extension facts the rule declared (others throw std::logic_error).
class ExtensionFacts {
public:
    ExtensionFacts(const ExtensionModel& model, const ApiData& api, FactStore& store,
                   const std::vector<FactKey>& declared)
        : model(model), api(api), store_(store), declared_(declared) {}
    const ExtensionModel& model;
    const ApiData& api;
    template <class Fact> const Fact& get() const { return *static_cast<const Fact*>(find(fact_key<Fact>())); }

private:
    const void* find(const FactKey& key) const;
    FactStore& store_;
    const std::vector<FactKey>& declared_;
};

// Where a rule's findings go: made from the catalogue row of the identifier
// and appended to `findings`. An identifier the rule does not declare among
// its reported rules throws std::logic_error; one outside the catalogue
// throws std::out_of_range.
class FindingSink {
public:
    FindingSink(std::vector<Finding>& findings, const std::vector<RuleCode>& reported)
        : findings_(findings), reported_(reported) {}
    void add(std::string_view rule_id, std::string message, std::vector<Evidence> evidence);

private:
    std::vector<Finding>& findings_;
    const std::vector<RuleCode>& reported_;
};

class JSFileCheckContext {
public:
    // The context refers to the path, versions and contexts it is given,
    // which must outlive it (a rule's check of one file).
    JSFileCheckContext(const std::filesystem::path& path, const std::set<int>& target_versions,
                       const JSContextSet& contexts, const PathMapper& mapper, FindingSink sink);

    const std::filesystem::path& path;
    const std::set<int>& target_versions;
    const JSContextSet& contexts;

    void add_finding(std::string_view rule_id, std::string message, std::vector<Evidence> evidence = {});
    void add_finding(RuleCode code, std::string message, std::vector<Evidence> evidence = {}) {
        add_finding(tolvar::rule_id(code), std::move(message), std::move(evidence));
    }
    Evidence display_evidence(std::optional<std::int64_t> line = std::nullopt, std::string snippet = "") const;
    Evidence import_evidence(const JSImport& record) const;
    Evidence node_evidence(std::string_view text, TSNode node) const;

private:
    // The path as the evidence shows it, made at the first evidence: a rule
    // may give many, and most rules give none.
    const std::string& package_path() const;

    const PathMapper& mapper_;
    FindingSink sink_;
    mutable std::optional<std::string> package_path_;
};

class ExtensionCheckContext {
public:
    ExtensionCheckContext(const PathMapper& mapper, FindingSink sink);

    void add_finding(std::string_view rule_id, std::string message, std::vector<Evidence> evidence = {});
    void add_finding(RuleCode code, std::string message, std::vector<Evidence> evidence = {}) {
        add_finding(tolvar::rule_id(code), std::move(message), std::move(evidence));
    }
    Evidence display_evidence(const std::filesystem::path& path, std::optional<std::int64_t> line = std::nullopt,
                              std::string snippet = "") const;

private:
    const PathMapper& mapper_;
    FindingSink sink_;
};

class JSFileRule {
public:
    virtual ~JSFileRule() = default;
    // The catalogue identifiers the rule may report, in catalogue order.
    virtual std::vector<RuleCode> reported_rules() const = 0;
    // Shell majors the rule runs for; absent means always.
    virtual std::optional<std::set<int>> applies_to_versions() const { return std::nullopt; }
    // File facts built for the file before `check` runs; the only ones it reads.
    virtual std::vector<FactKey> required_file_facts() const { return {}; }
    bool applies(const std::set<int>& target_versions) const;
    virtual void check(const JSFileFacts& facts, JSFileCheckContext& ctx) const = 0;
};

class ExtensionRule {
public:
    virtual ~ExtensionRule() = default;
    // The catalogue identifiers the rule may report, in catalogue order.
    virtual std::vector<RuleCode> reported_rules() const = 0;
    virtual std::optional<std::set<int>> applies_to_versions() const { return std::nullopt; }
    // Extension facts built before `check` runs; the only ones it reads.
    virtual std::vector<FactKey> required_extension_facts() const { return {}; }
    bool applies(const std::set<int>& target_versions) const;
    virtual void check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const = 0;
};

// Lists of rules that live elsewhere (the registry's, or a test's own).
using JSFileRuleList = std::vector<const JSFileRule*>;
using ExtensionRuleList = std::vector<const ExtensionRule*>;

// The rules in registry order (the order of findings), filled once from the
// explicit tables in registry.cpp.
extern const JSFileRuleList& JS_FILE_RULES;
extern const ExtensionRuleList& EXTENSION_RULES;

}  // namespace tolvar
