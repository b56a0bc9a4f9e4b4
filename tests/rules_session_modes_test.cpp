// The session-mode fact of extension.js and the session-mode rule.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/facts/session_modes.hpp"
#include "analyzer/rules/session_modes.hpp"
#include "ast/queries.hpp"
#include "rule_harness.hpp"

namespace tolvar {
namespace {

using testing::brief;
using testing::InlineFile;
using testing::PackageFileSpec;

// Reduces nodes to line numbers in the order the fact lists them, so a comparison fails on a wrong
// order or a repeated node as well as on a wrong line. Lines count from 1.
std::vector<long long> lines_of(const std::vector<TSNode>& nodes) {
    std::vector<long long> lines;
    for (TSNode node : nodes) lines.push_back(node_line(node));
    return lines;
}

TEST(SessionModesFact, FindsDisableMethodsAndTheirSessionComments) {
    struct Case {
        const char* name;
        const char* path;
        const char* source;
        std::vector<long long> disable_lines;
        // Lines of the comments themselves, not of the methods they explain.
        std::vector<long long> comment_lines;
    };
    // The first two cases differ in where the comment stands: it counts before the first statement
    // of the body but not after one. The last case has both a comment and a `disable()`, yet
    // yields nothing because of its path.
    const std::vector<Case> cases = {
        {"first statement of disable() names the unlock dialog",
         "extension.js",
         R"(export default class E {
    disable() {
        // Kept on the Unlock dialog so the indicator stays.
        this._x = null;
    }
})",
         {2},
         {3}},
        {"the same comment as the second statement does not count",
         "extension.js",
         R"(export default class E {
    disable() {
        this._x = null;
        // Kept on the unlock dialog.
    }
})",
         {2},
         {}},
        {"block comment above, any case; a session-free comment does not count",
         "extension.js",
         R"(export default class E {
    /* SESSION mode: the lock screen needs the indicator. */
    disable() { this._cleanup(); }
    // Tidies up.
    _cleanup() { this._teardown(); }
    // Also runs on the unlock dialog.
    _teardown() {}
    // unlock: not reached from disable
    enable() {}
})",
         {3, 5, 7},
         {2, 6}},
        {"legacy top-level functions; top-level comment above",
         "extension.js",
         R"(function init() {}
function enable() {}
// unlock-dialog: keeps running while locked
function disable() { helper(); }
function helper() {})",
         {4, 5},
         {3}},
        {"no disable", "extension.js", "export default class E { enable() {} }", {}, {}},
        {"another file name",
         "lib/extension_helper.js",
         "export default class E {\n    // unlock\n    disable() {}\n}",
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InlineFile file(c.source, c.path);
        const SessionModesFact fact = file.fact<SessionModesFact>();
        EXPECT_EQ(lines_of(fact.disable_method_nodes), c.disable_lines);
        EXPECT_EQ(lines_of(fact.commented_disable_nodes), c.comment_lines);
    }
}

// Pastes `modes` into the JSON unquoted, so the caller supplies brackets and quotes. That lets a
// case pass a bare string where a list belongs.
std::string metadata(const char* modes) {
    return std::string(R"({"uuid": "s@example.com", "name": "S", "description": "d", "shell-version": ["46"], )") +
           R"("session-modes": )" + modes + "}";
}

const char* UNDOCUMENTED = "export default class E {\n    enable() {}\n    disable() {}\n}\n";
const char* DOCUMENTED =
    "export default class E {\n    enable() {}\n    // unlock dialog: clock\n    disable() {}\n}\n";

TEST(SessionModesRule, AsksForAReasonWhenUnlockDialogIsDeclared) {
    struct Case {
        const char* name;
        std::vector<PackageFileSpec> files;
        std::vector<std::string> expected;
    };
    // The rule reports only when the metadata parses, its list holds `unlock-dialog` and a root
    // extension.js can be decoded. The unparsable metadata lacks its closing brace, and the byte
    // 0xFF can't occur in UTF-8.
    const std::vector<Case> cases = {
        {"documented", {{"metadata.json", metadata(R"(["user", "unlock-dialog"])")}, {"extension.js", DOCUMENTED}}, {}},
        {"undocumented: at disable()",
         {{"metadata.json", metadata(R"(["user", "unlock-dialog"])")}, {"extension.js", UNDOCUMENTED}},
         {"EGO-M-008:3"}},
        {"no disable: the file, no line",
         {{"metadata.json", metadata(R"(["unlock-dialog"])")}, {"extension.js", "export default class E {}\n"}},
         {"EGO-M-008:0"}},
        {"user only", {{"metadata.json", metadata(R"(["user"])")}, {"extension.js", UNDOCUMENTED}}, {}},
        {"not a list", {{"metadata.json", metadata(R"("unlock-dialog")")}, {"extension.js", UNDOCUMENTED}}, {}},
        {"metadata that does not parse",
         {{"metadata.json", "{\"session-modes\": [\"unlock-dialog\"]"}, {"extension.js", UNDOCUMENTED}},
         {}},
        {"no root extension.js", {{"metadata.json", metadata(R"(["unlock-dialog"])")}}, {}},
        {"extension.js that is not UTF-8",
         {{"metadata.json", metadata(R"(["unlock-dialog"])")}, {"extension.js", std::string(UNDOCUMENTED) + "//\xff"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(brief(testing::run_package_rule(SessionModesRule(), c.files)), c.expected);
    }
}

TEST(SessionModesRule, FindingShowsDisableOrSaysItIsMissing) {
    const std::string modes = metadata(R"(["unlock-dialog"])");
    auto at_disable =
        testing::run_package_rule(SessionModesRule(), {{"metadata.json", modes}, {"extension.js", UNDOCUMENTED}});
    auto missing = testing::run_package_rule(SessionModesRule(),
                                             {{"metadata.json", modes}, {"extension.js", "export default class E {}"}});
    // Stops here on a wrong count, since the checks below index the first element.
    ASSERT_EQ(at_disable.size(), 1u);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(at_disable[0].message,
              "Extensions using `unlock-dialog` should document the reason in `disable()` comments.");
    // The snippet is the method's text without the indentation of its line.
    EXPECT_EQ(at_disable[0].evidence, (std::vector<Evidence>{{"extension.js", 3, "disable() {}"}}));
    // With no method to point at, the evidence names the file, leaves the line unset and says what
    // was sought.
    EXPECT_EQ(
        missing[0].evidence,
        (std::vector<Evidence>{{"extension.js", std::nullopt, "unlock-dialog declared but disable() was not found"}}));
}

}  // namespace
}  // namespace tolvar
