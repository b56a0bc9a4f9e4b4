#include "analyzer/rules/imports.hpp"

#include "models/text.hpp"

#include <set>
#include <string>
#include <vector>

#include "analyzer/rules/constants.hpp"

namespace tolvar {

namespace {

constexpr std::string_view GI_SCHEME = "gi://";

// A record imports a deprecated module when its specifier names the module
// in the ES or the legacy form, or when one of its bound names contains the
// module's name (legacy bindings such as `const LangUtils = ...`). The legacy
// form is compared ignoring case, since the legacy modules are spelled in
// lower camel case (imports.byteArray for ByteArray).
bool imports_deprecated(const JSImport& record, const std::string& gi_module, const std::string& legacy_module,
                        const std::string& token) {
    if (record.module && (*record.module == gi_module ||
                          (record.module->starts_with("imports.") && lower_case(*record.module) == legacy_module)))
        return true;
    for (const std::string& name : record.names)
        if (name.find(token) != std::string::npos) return true;
    return false;
}

// The GI namespace of a "gi://" specifier, without its version query.
std::optional<std::string_view> gi_namespace(const std::optional<std::string>& module) {
    if (!module || !module->starts_with(GI_SCHEME)) return std::nullopt;
    std::string_view rest = std::string_view(*module).substr(GI_SCHEME.size());
    return rest.substr(0, rest.find('?'));
}

std::string fill_token(std::string_view message_template, std::string_view token) {
    std::string message(message_template);
    constexpr std::string_view PLACEHOLDER = "{token}";
    std::size_t at = message.find(PLACEHOLDER);
    if (at != std::string::npos) message.replace(at, PLACEHOLDER.size(), token);
    return message;
}

}  // namespace

void DeprecatedImportsRule::check(const JSFileFacts& facts, JSFileCheckContext& ctx) const {
    const auto& imports = facts.model.imports;
    if (imports.empty()) return;
    // In the order of the API data's list, which is the order of the findings.
    for (const std::string& token : facts.api.imports.deprecated_modules) {
        const std::string gi_module = std::string(GI_SCHEME) + token;
        const std::string legacy_module = "imports." + lower_case(token);
        std::vector<Evidence> evidence;
        for (const JSImport& record : imports)
            if (imports_deprecated(record, gi_module, legacy_module, token))
                evidence.push_back(ctx.import_evidence(record));
        if (!evidence.empty())
            ctx.add_finding(R::EGO_I_001, "Deprecated module `" + token + "` is imported.", std::move(evidence));
    }
}

void ImportsGiRule::check(const JSFileFacts& facts, JSFileCheckContext& ctx) const {
    const JSFileModel& model = facts.model;
    // Every part of a member expression is a piece of the file's text, and so
    // is every list an alias stands for: a file without "_gi" has no site.
    if (model.text.find("_gi") == std::string::npos) return;
    std::vector<Evidence> evidence;
    std::set<std::uint32_t> rows;
    // Every member expression of a chain is a site; one evidence per line.
    for (const MemberExprSite* site : model.member_expressions().find_prefix("imports", "_gi"))
        if (rows.insert(ts_node_start_point(site->node).row).second)
            evidence.push_back(ctx.node_evidence(model.text, site->node));
    if (!evidence.empty())
        ctx.add_finding(R::EGO_I_004, "Direct use of `imports._gi` is discouraged in extensions.", std::move(evidence));
}

void ForbiddenLibsRule::check(const JSFileFacts& facts, JSFileCheckContext& ctx) const {
    if (ctx.contexts.count(JSContext::EXTENSION))
        check_forbidden(R::EGO_I_002, facts, ctx, facts.api.imports.shell_forbidden_libs,
                        "GTK library `{token}` must not be imported in extension process files.");
    if (ctx.contexts.count(JSContext::PREFERENCES))
        check_forbidden(R::EGO_I_003, facts, ctx, facts.api.imports.prefs_forbidden_libs,
                        "GNOME Shell library `{token}` must not be imported in preferences files.");
}

// One finding per offending record; the report's merge of equal findings
// joins two imports of one library into one finding with both evidences.
void ForbiddenLibsRule::check_forbidden(RuleCode rule, const JSFileFacts& facts, JSFileCheckContext& ctx,
                                        const NameSet& forbidden_tokens, std::string_view message_template) const {
    for (const JSImport& record : facts.model.imports) {
        auto token = gi_namespace(record.module);
        if (token && forbidden_tokens.count(*token))
            ctx.add_finding(rule, fill_token(message_template, *token), {ctx.import_evidence(record)});
    }
}

}  // namespace tolvar
