/*
 * Turns an already parsed metadata.json into findings. A missing file or a parse failure yields
 * one finding and ends the check, because there are no fields to read. Otherwise uuid,
 * shell-version, session-modes and donations are checked in that order, and a bad value in one
 * field does not stop the checks of the others. The helpers ahead of the rule are stateless and
 * answer the questions about single values. Field findings quote the offending member as
 * name=value.
 */
#include "analyzer/rules/metadata.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "analyzer/metadata.hpp"
#include "models/render.hpp"

namespace tolvar {

namespace {

constexpr std::array<std::string_view, 2> ALLOWED_SESSION_MODES = {"user", "unlock-dialog"};
constexpr std::array<std::string_view, 8> ALLOWED_DONATION_KEYS = {
    "buymeacoffee", "custom", "github", "kofi", "liberapay", "opencollective", "patreon", "paypal"};
// The finding text for this limit spells out the number 3, so both must change together.
constexpr std::size_t MAX_DONATION_VALUES = 3;
// Inclusive: major 50 is accepted, 51 counts as a future release.
constexpr long long HIGHEST_PLAUSIBLE_SHELL_MAJOR = 50;

template <std::size_t N> bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Covers the characters after the first of a scheme; the caller separately requires that the first
// one is a letter.
bool is_scheme_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// Whether a custom donation address has an http(s) scheme and a network
// location. Leading C0 controls and spaces are ignored and tab, CR and LF
// are dropped, as web address parsers do before splitting.
bool is_web_address(std::string_view value) {
    // The cast to unsigned char matters where char is signed: bytes of 0x80 and above would be
    // negative there, compare as below 0x20 and be skipped as if they were controls.
    std::size_t lead = 0;
    while (lead < value.size() && static_cast<unsigned char>(value[lead]) <= 0x20) ++lead;
    std::string url;
    for (char c : value.substr(lead))
        if (c != '\t' && c != '\r' && c != '\n') url.push_back(c);

    std::string scheme;
    std::string_view rest = url;
    std::size_t colon = url.find(':');
    if (colon != std::string::npos && colon > 0 && is_ascii_letter(url[0])) {
        bool valid = true;
        for (std::size_t i = 0; i < colon; ++i) valid = valid && is_scheme_char(url[i]);
        if (valid) {
            for (std::size_t i = 0; i < colon; ++i)
                scheme.push_back(static_cast<char>(url[i] >= 'A' && url[i] <= 'Z' ? url[i] - 'A' + 'a' : url[i]));
            rest = rest.substr(colon + 1);
        }
    }
    if (scheme != "http" && scheme != "https") return false;
    if (rest.substr(0, 2) != "//") return false;
    std::string_view netloc = rest.substr(2);
    netloc = netloc.substr(0, netloc.find_first_of("/?#"));
    return !netloc.empty();
}

// One unreadable or future entry is enough to reject the list, while a single development release
// is tolerated. Majors 46 and 47, both with minor -2, make two development entries and are
// rejected; either alone passes. An empty list returns false, so the caller tests for emptiness
// first.
bool has_unacceptable_versions(const Array& versions) {
    std::size_t invalid = 0, development = 0, future = 0;
    for (const Value& element : versions) {
        // A non-string element, such as the number 45, becomes nullopt without as_string being
        // called, and counts as invalid just like text that does not parse.
        std::optional<ShellVersion> version =
            element.is_string() ? try_parse_version_string(element.as_string()) : std::nullopt;
        if (!version) {
            ++invalid;
            continue;
        }
        // The comparison is strict, so a minor of exactly -1 is not counted as development.
        if (version->major >= 40 && version->minor < -1) ++development;
        if (version->major > HIGHEST_PLAUSIBLE_SHELL_MAJOR) ++future;
    }
    return invalid > 0 || development > 1 || future > 0;
}

// A null pointer means the field is absent; a default-constructed Value is rendered in its place,
// so the snippet can be built without a check at the call site.
std::string member_snippet(std::string_view name, const Value* value) {
    return std::string(name) + "=" + render_value(value ? *value : Value());
}

}  // namespace

void MetadataValidationRule::check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const {
    const Metadata& metadata = facts.model.metadata;
    if (!metadata.exists) {
        ctx.add_finding(R::EGO_M_001, "Missing required file `metadata.json`.");
        return;
    }
    if (metadata.parse_failure) {
        const MetadataParseFailure& failure = *metadata.parse_failure;
        std::string details = failure.details.value_or("");
        std::string message;
        if (failure.kind == "utf8")
            message = "`metadata.json` is not valid UTF-8 text.";
        else if (failure.kind == "json")
            message = "`metadata.json` is invalid JSON";
        else
            message = "`metadata.json` must contain a top-level JSON object";
        // The UTF-8 message is already a full sentence and leaves the details out. The other two
        // get their ending here: details "x" give "is invalid JSON: x", empty details only a full
        // stop.
        if (failure.kind != "utf8") message += details.empty() ? "." : ": " + details;
        ctx.add_finding(R::EGO_M_002, std::move(message), {failure.evidence});
        return;
    }
    const std::filesystem::path& path = metadata.path;
    auto evidence = [&](std::string snippet) { return ctx.display_evidence(path, std::nullopt, std::move(snippet)); };

    const Value* uuid = metadata.get("uuid");
    // The order of the tests matters: presence, then type, and only then the string is read.
    if (!uuid || !uuid->is_string() || !validate_uuid(uuid->as_string())) {
        ctx.add_finding(R::EGO_M_003,
                        std::string("Field `uuid` must match EGO UUID constraints and must not end with `") +
                            RESERVED_PLATFORM_DOMAIN + "` or a subdomain of it.",
                        {evidence(member_snippet("uuid", uuid))});
    }

    const Value* shell_version = metadata.get("shell-version");
    // Emptiness is settled here, so the branch below sees only non-empty arrays, and the field
    // gets at most one finding.
    if (!shell_version || !shell_version->is_array() || shell_version->as_array().empty()) {
        ctx.add_finding(R::EGO_M_004,
                        "Field `shell-version` must be a non-empty list of supported GNOME Shell versions.",
                        {evidence(member_snippet("shell-version", shell_version))});
    } else if (has_unacceptable_versions(shell_version->as_array())) {
        ctx.add_finding(R::EGO_M_004,
                        "Field `shell-version` contains invalid values, more than one development release, or "
                        "implausible future releases.",
                        {evidence(member_snippet("shell-version", shell_version))});
    }

    const Value* session_modes = metadata.get("session-modes");
    // The field is optional, and an explicit null is treated like an absent one.
    if (session_modes && !session_modes->is_null()) {
        // The flag any separates an empty list, which gives no finding, from one holding only
        // "user", which is reported as redundant.
        bool allowed = session_modes->is_array();
        bool only_user = allowed;
        bool any = false;
        if (allowed) {
            for (const Value& mode : session_modes->as_array()) {
                any = true;
                if (!mode.is_string() || !contains(ALLOWED_SESSION_MODES, mode.as_string())) {
                    // Stopping early can leave only_user true, as for "user" followed by an
                    // unsupported mode. That does no harm because allowed is tested first below.
                    allowed = false;
                    break;
                }
                if (mode.as_string() != "user") only_user = false;
            }
        }
        if (!allowed) {
            ctx.add_finding(R::EGO_M_006, "Field `session-modes` may only contain `user` and `unlock-dialog`.",
                            {evidence(member_snippet("session-modes", session_modes))});
        } else if (any && only_user) {
            ctx.add_finding(R::EGO_M_005, "Field `session-modes` should be omitted when it only contains `user`.",
                            {evidence(member_snippet("session-modes", session_modes))});
        }
    }

    const Value* donations = metadata.get("donations");
    // Returning is fine here only because donations is the last field checked; a new check placed
    // after it would be skipped.
    if (!donations || donations->is_null()) return;
    if (!donations->is_object()) {
        ctx.add_finding(R::EGO_M_007, "Field `donations` must be an object keyed by supported donation provider names.",
                        {evidence(member_snippet("donations", donations))});
        return;
    }
    const Object& providers = donations->as_object();
    // Unsupported keys are gathered into one finding, but their values still go through the loop
    // below.
    Array unknown_keys;
    for (const auto& [key, value] : providers.members)
        if (!contains(ALLOWED_DONATION_KEYS, key)) unknown_keys.emplace_back(key);
    if (!unknown_keys.empty()) {
        ctx.add_finding(R::EGO_M_007, "Field `donations` contains unsupported donation types.",
                        {evidence("unknown_keys=" + render_value(Value(std::move(unknown_keys))))});
    }
    for (const auto& [key, value] : providers.members) {
        // A single value stands for a list of one.
        std::span<const Value> values =
            value.is_array() ? std::span<const Value>(value.as_array()) : std::span<const Value>(&value, 1);
        std::string snippet = member_snippet(key, &value);
        // Only an empty array gets here with no values, since a non-array value, null included, is
        // viewed as one element.
        if (values.empty()) {
            ctx.add_finding(R::EGO_M_007, "Donation type `" + key + "` must contain at least one value.",
                            {evidence(snippet)});
            continue;
        }
        // There is no continue, so a list of four values with a non-string among them gets this
        // finding and the type finding too.
        if (values.size() > MAX_DONATION_VALUES) {
            ctx.add_finding(R::EGO_M_007, "Donation type `" + key + "` must not contain more than 3 values.",
                            {evidence(snippet)});
        }
        bool all_strings = true;
        for (const Value& v : values) all_strings = all_strings && v.is_string();
        if (!all_strings) {
            ctx.add_finding(R::EGO_M_007, "Donation type `" + key + "` must be a string or a list of strings.",
                            {evidence(snippet)});
            // Skipping the key here guarantees that as_string below is called on strings only.
            continue;
        }
        if (key != "custom") continue;
        for (const Value& v : values) {
            // Each bad address gets its own finding, quoting that value alone rather than the
            // whole list.
            if (!is_web_address(v.as_string())) {
                ctx.add_finding(R::EGO_M_007, "Custom donation URLs must use `http` or `https`.",
                                {evidence(member_snippet("custom", &v))});
            }
        }
    }
}

}  // namespace tolvar
