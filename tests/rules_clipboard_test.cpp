#include <gtest/gtest.h>

#include "analyzer/rules/clipboard.hpp"
#include "rule_harness.hpp"

using namespace tolvar;
using tolvar::testing::brief;
using tolvar::testing::run_file_rule;

namespace {

struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> expected;  // rule id and evidence lines per finding
};

TEST(ClipboardRule, SnippetTable) {
    const Case cases[] = {
        {"direct call", "St.Clipboard.get_default().set_text(St.ClipboardType.CLIPBOARD, 'x');", {"EGO-A-005:1"}},
        {"destructured alias", "const {Clipboard} = St;\nClipboard.get_default();", {"EGO-A-005:2"}},
        {"renamed import", "import {Clipboard as Clip} from 'gi://St';\nClip.get_default();", {"EGO-A-005:2"}},
        {"several calls in source order",
         "St.Clipboard.get_default();\nx();\nSt.Clipboard.get_default();",
         {"EGO-A-005:1,3"}},
        {"legacy binding", "const {St} = imports.gi;\nSt.Clipboard.get_default();", {}},
        {"unbound Clipboard", "Clipboard.get_default();", {}},
        {"other getters", "St.Settings.get();\nSt.Clipboard.get_default_text();", {}},
    };
    ClipboardRule rule;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each context gets its own run and must give the same result, so the rule may not tell
        // extension files from preferences files.
        for (JSContext context : {JSContext::EXTENSION, JSContext::PREFERENCES})
            EXPECT_EQ(brief(run_file_rule(rule, c.source, {context})), c.expected);
    }
    auto findings = run_file_rule(rule, "St.Clipboard.get_default();");
    // Fatal on a wrong count, because `findings[0]` below needs an element.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].message,
              "Direct clipboard access via `St.Clipboard.get_default()` requires reviewer scrutiny.");
}

}  // namespace
