// The rules of both families in registry order; this order is the order of
// findings in every report.

#include "analyzer/rules/framework.hpp"
#include "analyzer/rules/api_misuse.hpp"
#include "analyzer/rules/artifact.hpp"
#include "analyzer/rules/clipboard.hpp"
#include "analyzer/rules/imports.hpp"
#include "analyzer/rules/lifecycle.hpp"
#include "analyzer/rules/logging.hpp"
#include "analyzer/rules/metadata.hpp"
#include "analyzer/rules/obfuscation.hpp"
#include "analyzer/rules/prefs.hpp"
#include "analyzer/rules/session_modes.hpp"
#include "analyzer/rules/subprocess.hpp"
#include "analyzer/rules/version_compat.hpp"

#include <tuple>

namespace tolvar {

namespace {

// The instances live as long as the program; the lists point at them.
template <class List, class... Rules> List pointers_to(const std::tuple<Rules...>& rules) {
    return std::apply([](const auto&... rule) { return List{&rule...}; }, rules);
}

const JSFileRuleList& js_file_rules() {
    static const std::tuple<ApiMisuseRule, ClipboardRule, DeprecatedImportsRule, ImportsGiRule, ForbiddenLibsRule,
                            ExcessiveLoggingRule, ObfuscationRule, SubprocessRule, Gnome49CompatRule, Gnome50CompatRule>
        rules;
    static const JSFileRuleList list = pointers_to<JSFileRuleList>(rules);
    return list;
}

const ExtensionRuleList& extension_rules() {
    static const std::tuple<ExtensionArtifactRule, LifecycleObjectsRule, LifecyclePreEnableRule, LifecycleReleaseRule,
                            LifecycleSignalsRule, LifecycleSoupRule, LifecycleSourcesRule, MetadataValidationRule,
                            PrefsRule, SessionModesRule>
        rules;
    static const ExtensionRuleList list = pointers_to<ExtensionRuleList>(rules);
    return list;
}

}  // namespace

const JSFileRuleList& JS_FILE_RULES = js_file_rules();
const ExtensionRuleList& EXTENSION_RULES = extension_rules();

}  // namespace tolvar
