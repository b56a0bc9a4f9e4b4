#pragma once
// Mangled names and minified layout.

#include "analyzer/facts/file_shape.hpp"
#include "analyzer/rules/framework.hpp"

namespace tolvar {

// "EGO-A-001": a file whose identifiers are mostly one or two characters
// long, and, separately, a file whose content sits on very few long lines.
class ObfuscationRule final : public JSFileRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_A_001}; }
    std::vector<FactKey> required_file_facts() const override { return {fact_key<FileShapeFact>()}; }
    void check(const JSFileFacts& facts, JSFileCheckContext& ctx) const override;

private:
    void check_name_mangling(const FileShapeFact& file_shape, JSFileCheckContext& ctx) const;
    void check_minified_layout(const FileShapeFact& file_shape, JSFileCheckContext& ctx) const;
};

}  // namespace tolvar
