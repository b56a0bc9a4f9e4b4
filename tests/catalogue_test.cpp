/*
 * Pins the rule catalogue: the order of its rows, the text of selected rows, and the ways to reach
 * a row. A row can be looked up by enumeration code or by identifier text, and the tests compare
 * addresses to show that both lead to the same object. The last tests cover failed lookups and how
 * a row becomes a finding. Adding, removing or moving a rule means changing the expected order
 * here together with the enumeration and the table.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <unordered_set>

#include "models/catalogue.hpp"

namespace tolvar {
namespace {

// Position matters as much as content: index i is compared with row i and with the enumeration
// value i. EGO-M-001 is 0 and EGO-P-001 is 8, so a rule inserted in the middle shifts the codes of
// those after it.
const std::vector<std::string> EXPECTED_ORDER = {
    "EGO-M-001",   "EGO-M-002",   "EGO-M-003",   "EGO-M-004",   "EGO-M-005",   "EGO-M-006",   "EGO-M-007",
    "EGO-M-008",   "EGO-P-001",   "EGO-P-002",   "EGO-P-003",   "EGO-P-004",   "EGO-P-005",   "EGO-P-006",
    "EGO-P-007",   "EGO-I-001",   "EGO-I-002",   "EGO-I-003",   "EGO-I-004",   "EGO-L-001",   "EGO-L-002",
    "EGO-L-003",   "EGO-L-004",   "EGO-L-005",   "EGO-L-006",   "EGO-L-007",   "EGO-L-008",   "EGO-X-001",
    "EGO-X-002",   "EGO-X-003",   "EGO-X-004",   "EGO-X-005",   "EGO-X-006",   "EGO-A-001",   "EGO-A-002",
    "EGO-A-003",   "EGO-A-004",   "EGO-A-005",   "EGO-C45-001", "EGO-C49-001", "EGO-C49-002", "EGO-C49-003",
    "EGO-C49-004", "EGO-C49-005", "EGO-C50-001", "EGO-C50-002",
};

TEST(RuleCatalogue, RowsAndCodesFollowTheFixedOrder) {
    // A fatal assertion, because the loop below indexes the rows by the expected count and would
    // read past the end of a shorter table.
    ASSERT_EQ(RULES.size(), EXPECTED_ORDER.size());
    std::set<std::string> severities;
    for (std::size_t i = 0; i < EXPECTED_ORDER.size(); ++i) {
        const RuleSpec& row = RULES.rows()[i];
        EXPECT_EQ(row.rule_id, EXPECTED_ORDER[i]);
        // The n-th enumeration member names the n-th row.
        const auto code = static_cast<RuleCode>(i);
        EXPECT_EQ(rule_id(code), EXPECTED_ORDER[i]);
        // Comparing addresses proves that the lookups return the table's own row and not an equal
        // copy or a duplicate elsewhere.
        EXPECT_EQ(&RULES.at(code), &row);
        EXPECT_EQ(&RULES.at(EXPECTED_ORDER[i]), &row);
        // The added slash ends the site's name at a path boundary, so a longer name that merely
        // begins with the same text does not match.
        EXPECT_TRUE(row.source_url.starts_with(std::string(GUIDELINES_SITE) + "/") ||
                    row.source_url.starts_with(std::string(API_REFERENCE_SITE) + "/"))
            << row.source_url;
        EXPECT_FALSE(row.title.empty() || row.source_section.empty() || row.detection_strategy.empty() ||
                     row.rationale.empty())
            << row.rule_id;
        // Exactly two rules are expected to have no static check; marking another one that way, or
        // making one of these checkable, must be reflected here.
        EXPECT_EQ(row.static_checkable, row.rule_id != "EGO-A-002" && row.rule_id != "EGO-A-003") << row.rule_id;
        severities.insert(row.severity);
    }
    // Set equality works both ways: a misspelt severity adds an extra element, and a severity that
    // no row uses leaves one out.
    EXPECT_EQ(severities, (std::set<std::string>{"error", "warning", "manual_review"}));
}

TEST(RuleCatalogue, ExactRows) {
    // Spelled out instead of taken from the constant, so that a changed constant fails here and
    // does not silently change the expected links too.
    const std::string guidelines = "https://gjs.guide/extensions/review-guidelines/review-guidelines.html";
    EXPECT_EQ(GUIDELINES_URL, guidelines);
    // The initialisers are positional: identifier, title, severity, link, section,
    // static_checkable, strategy, rationale. Reordering the fields of RuleSpec would put these
    // texts in the wrong members.
    const std::vector<RuleSpec> expected = {
        {"EGO-M-003", "metadata uuid must have valid format and namespace", "error",
         guidelines + "#metadata-json-must-be-well-formed", "metadata.json must be well-formed", true,
         "regex validation for uuid and forbidden namespace",
         "UUID format and namespace are explicitly constrained by GNOME review rules."},
        {"EGO-X-002", "extensions should not use synchronous subprocess APIs in shell code", "warning",
         "https://gjs.guide/guides/gio/subprocesses.html", "Complete Examples", true,
         "AST detection of synchronous GLib subprocess calls in shell context",
         "Synchronous subprocess APIs can block the shell main loop and freeze the session."},
        {"EGO-X-004", "extensions should avoid synchronous file IO in shell code", "warning",
         "https://gjs.guide/guides/gio/file-operations.html", "File Operations", true,
         "AST detection of synchronous file read APIs in shell context",
         "Synchronous file IO can block the shell main loop and should be replaced with async file APIs."},
        {"EGO-L-008", "Soup.Session instances should be aborted during cleanup", "warning",
         "https://gjs-docs.gnome.org/soup30~3.0/soup.session#method-abort", "Soup.Session.abort", true,
         "AST detection of `new Soup.Session()` assigned to instance fields without a matching `.abort()` call in "
         "cleanup methods",
         "Retained Soup.Session instances should be aborted when the owning object or extension is destroyed."},
        {"EGO-X-005", "extensions should not manually load the default stylesheet.css", "warning",
         "https://gjs.guide/extensions/overview/anatomy.html#stylesheet-css", "`stylesheet.css`", true,
         "AST detection of `theme.load_stylesheet()` or `theme.unload_stylesheet()` on the default stylesheet.css",
         "GNOME Shell automatically loads the packaged stylesheet.css, so manual load/unload code is usually "
         "unnecessary and reviewable."},
        {"EGO-A-003", "telemetry tools must not be used", "manual_review", guidelines + "#do-not-use-telemetry-tools",
         "Do not use telemetry tools", false,
         "deferred until telemetry signatures are formalized without keyword heuristics",
         "This rule should be enforced with a curated signature database, not token guesses."},
        {"EGO-C50-002", "extensions targeting GNOME 50 must not call RunDialog._restart", "error",
         "https://gjs.guide/extensions/upgrading/gnome-shell-50.html#restart", "Restart", true,
         "AST detection of _restart calls in code importing runDialog.js gated by explicit shell-version membership "
         "for 50",
         "RunDialog._restart() was removed in GNOME Shell 50."},
    };
    // Fields are compared one by one so that a failure shows which text differs and for which
    // rule, where a single comparison of whole rows would only say that they are unequal.
    for (const RuleSpec& want : expected) {
        const RuleSpec& got = RULES.at(want.rule_id);
        EXPECT_EQ(got.rule_id, want.rule_id);
        EXPECT_EQ(got.title, want.title) << want.rule_id;
        EXPECT_EQ(got.severity, want.severity) << want.rule_id;
        EXPECT_EQ(got.source_url, want.source_url) << want.rule_id;
        EXPECT_EQ(got.source_section, want.source_section) << want.rule_id;
        EXPECT_EQ(got.static_checkable, want.static_checkable) << want.rule_id;
        EXPECT_EQ(got.detection_strategy, want.detection_strategy) << want.rule_id;
        EXPECT_EQ(got.rationale, want.rationale) << want.rule_id;
    }
}

TEST(RuleCatalogue, CodesAndIdentifiersAddressTheSameRow) {
    EXPECT_EQ(rule_id(R::EGO_L_002), "EGO-L-002");
    // Both operand orders are tried, since a comparison between a code and text has to work
    // whichever side the code is on.
    EXPECT_TRUE(R::EGO_C49_003 == "EGO-C49-003");
    EXPECT_TRUE("EGO-C49-003" == R::EGO_C49_003);
    EXPECT_FALSE(R::EGO_C49_003 == "EGO-C49-004");
    // A code and its text compare equal, so they must also hash equal; otherwise a hashed
    // container that accepts both would search the wrong bucket.
    EXPECT_EQ(std::hash<RuleCode>{}(R::EGO_P_004), std::hash<std::string_view>{}("EGO-P-004"));
    EXPECT_EQ(&RULES.at(R::EGO_A_005), &RULES.at("EGO-A-005"));
    EXPECT_TRUE(RULES.contains("EGO-A-005"));
    EXPECT_FALSE(RULES.contains("EGO-A-006"));
}

TEST(RuleCatalogue, UnknownIdentifierFailsNamingIt) {
    // Caught by hand because the message is checked as well as the type: it has to contain the
    // identifier that was asked for.
    try {
        RULES.at("EGO-Z-999");
        FAIL() << "lookup of an unknown identifier succeeded";
    } catch (const std::out_of_range& error) {
        EXPECT_NE(std::string(error.what()).find("EGO-Z-999"), std::string::npos) << error.what();
    }
    EXPECT_THROW(RULES.at(""), std::out_of_range);
}

TEST(RuleCatalogue, MakeFindingCopiesTheRow) {
    const RuleSpec& row = RULES.at(R::EGO_I_002);
    Finding bare = row.make_finding("m");
    EXPECT_EQ(bare, (Finding{"EGO-I-002", row.title, "error", "m", {}, row.source_url, row.source_section}));

    Evidence evidence{"ext/extension.js", 3, "import Gtk from 'gi://Gtk';"};
    // The second item has neither line nor snippet, which evidence about a whole file may leave
    // out; it must still be kept, giving two items.
    Finding with = row.make_finding("n", {evidence, Evidence{"ext/a.js", std::nullopt, std::nullopt}});
    ASSERT_EQ(with.evidence.size(), 2u);
    EXPECT_EQ(with.evidence[0], evidence);
    EXPECT_EQ(with.message, "n");
}

}  // namespace
}  // namespace tolvar
