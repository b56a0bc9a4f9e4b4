// The rules of both families in registry order; this order is the order of
// findings in every report.

#include "analyzer/rules/api.hpp"
#include "analyzer/rules/api_misuse.hpp"
#include "analyzer/rules/clipboard.hpp"
#include "analyzer/rules/imports.hpp"
#include "analyzer/rules/logging.hpp"
#include "analyzer/rules/metadata.hpp"
#include "analyzer/rules/obfuscation.hpp"
#include "analyzer/rules/subprocess.hpp"
#include "analyzer/rules/version_compat.hpp"

namespace tolvar {

namespace {

const JSFileRuleList& js_file_rules() {
    static const JSFileRuleList list = [] {
        JSFileRuleList rules;
        rules.push_back(std::make_unique<ApiMisuseRule>());
        rules.push_back(std::make_unique<ClipboardRule>());
        rules.push_back(std::make_unique<DeprecatedImportsRule>());
        rules.push_back(std::make_unique<ImportsGiRule>());
        rules.push_back(std::make_unique<ForbiddenLibsRule>());
        rules.push_back(std::make_unique<ExcessiveLoggingRule>());
        rules.push_back(std::make_unique<ObfuscationRule>());
        rules.push_back(std::make_unique<SubprocessRule>());
        rules.push_back(std::make_unique<Gnome49CompatRule>());
        rules.push_back(std::make_unique<Gnome50CompatRule>());
        return rules;
    }();
    return list;
}

const ExtensionRuleList& extension_rules() {
    static const ExtensionRuleList list = [] {
        ExtensionRuleList rules;
        rules.push_back(std::make_unique<MetadataValidationRule>());
        return rules;
    }();
    return list;
}

}  // namespace

const JSFileRuleList& JS_FILE_RULES = js_file_rules();
const ExtensionRuleList& EXTENSION_RULES = extension_rules();

}  // namespace tolvar
