#pragma once
// Runs one per-file rule, or builds one file fact, over a file made from
// inline JavaScript the way the driver does for a package file: the file is
// modelled, the rule's version filter is applied, its declared facts are built
// from the registered builders, and its findings are collected unmerged.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analyzer/package.hpp"
#include "analyzer/facts/base.hpp"
#include "analyzer/rules/framework.hpp"
#include "api_data/api_data.hpp"
#include "models/records.hpp"

namespace tolvar::testing {

// Files live under /pkg; evidence holds their package paths.
inline constexpr const char* HARNESS_ROOT = "/pkg";

inline const JSContextSet EXT = {JSContext::EXTENSION};
inline const JSContextSet PREFS = {JSContext::PREFERENCES};

// One row of a snippet table: the file's source, its contexts and the
// expected findings in the compact form of brief().
struct SnippetCase {
    const char* name;
    const char* source;
    JSContextSet contexts;
    std::vector<std::string> expected;
};

struct RuleRunOptions {
    std::string package_path = "extension.js";
    JSContextSet contexts = {JSContext::EXTENSION};
    std::set<int> target_versions;
    const ApiData* api = nullptr;  // the loaded API data when absent
};

// One analysed file in a package of its own.
class InlineFile {
public:
    explicit InlineFile(std::string source, const std::string& package_path = "extension.js",
                        std::set<int> target_versions = {});

    const JSFileModel& model() const { return *model_; }

    // Builds one file fact of the file.
    template <class Fact> Fact fact() const {
        return *static_cast<const Fact*>(FileFactSet(FileFactContext{*model_, api_data(), extension_->mapper},
                                                     {fact_key<Fact>()}, FILE_FACT_BUILDERS)
                                             .find(typeid(Fact)));
    }

    // Applies the version filter, requests the rule's declared facts, then runs
    // its check with the given contexts; returns the findings in emission order.
    std::vector<Finding> run(const JSFileRule& rule, const JSContextSet& contexts, const ApiData& api = api_data());

private:
    std::unique_ptr<ExtensionModel> extension_;
    std::shared_ptr<const JSFileModel> model_;
};

std::vector<Finding> run_file_rule(const JSFileRule& rule, std::string source, const RuleRunOptions& options = {});
std::vector<Finding> run_file_rule(const JSFileRule& rule, std::string source, const JSContextSet& contexts);

// One file of an inline package.
struct PackageFileSpec {
    std::string path;  // package-relative, "/" separated
    std::string content;
    bool executable = false;
};

// Writes the files into a fresh directory and analyses it as a package with
// the whole pipeline, running only the given rule; evidence paths are
// package-relative and findings come unmerged, in emission order.
std::vector<Finding> run_package_rule(const ExtensionRule& rule, const std::vector<PackageFileSpec>& files);
std::vector<Finding> run_package_rule(const JSFileRule& rule, const std::vector<PackageFileSpec>& files);

// One line per finding for table comparisons: the rule identifier, the
// message and the evidence lines ("-" for evidence without a line), e.g.
// "EGO-I-001 Deprecated module `Lang` is imported. @1,1".
std::vector<std::string> summarize(const std::vector<Finding>& findings);

// The compact form, identifier and evidence lines only: "EGO-X-001:2,5".
std::vector<std::string> brief(const std::vector<Finding>& findings);

}  // namespace tolvar::testing
