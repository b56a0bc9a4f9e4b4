#pragma once
// The package as a set of files: bundled binaries, files not worth shipping,
// GSettings schemas and JavaScript that nothing loads.

#include <string_view>
#include <vector>

#include "analyzer/facts/artifact.hpp"
#include "analyzer/rules/framework.hpp"

namespace tolvar {

// "EGO-P-001" to "EGO-P-007": schemas with a wrong id, path or file name, code
// that uses GSettings without a schema in the package, binaries, unnecessary
// files (build and translation leftovers, compiled schemas for 45+, the
// placeholder stylesheet, `.sh` scripts run by something other than a shell)
// and unreachable JavaScript.
class ExtensionArtifactRule final : public ExtensionRule {
public:
    std::vector<RuleCode> reported_rules() const override {
        return {R::EGO_P_001, R::EGO_P_002, R::EGO_P_003, R::EGO_P_004, R::EGO_P_005, R::EGO_P_006, R::EGO_P_007};
    }
    std::vector<FactKey> required_extension_facts() const override {
        return {fact_key<ExtensionArtifactFact>(), fact_key<GSettingsUsageFact>()};
    }
    void check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const override;
};

// The numbers (1 to 8) of the unnecessary-file patterns found in a package
// path ("/"-separated), in pattern order: translation folders and sources,
// screenshots, archive-tool and version-control folders, editor and linter
// dot-files, build and release scripts, build-system and package-manager files.
std::vector<int> unnecessary_path_patterns(std::string_view package_path);

}  // namespace tolvar
