/*
 * Runs the metadata rule on in-memory versions of metadata.json and compares the findings with
 * expected ids, messages and snippets. Each text goes through a one-file package into the rule
 * harness, and the table test flattens the findings into tuples in the order reported. Problems
 * that stop further checks, such as a missing file, broken JSON or a top level that is not an
 * object, yield a single finding, while field problems add up. A second test looks at the evidence
 * of unreadable input, including its line.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analyzer/package.hpp"
#include "analyzer/metadata.hpp"
#include "analyzer/rules/metadata.hpp"
#include "rule_harness.hpp"

namespace tolvar {
namespace {

using Expected = std::tuple<std::string, std::string, std::optional<std::string>>;  // id, message, snippet

// Runs the rule on metadata.json holding `text` (absent: no file).
std::vector<Finding> check_metadata(const std::optional<std::string>& text) {
    // An absent text gives a package with no files, while an empty string gives an empty
    // metadata.json. The rule tells them apart: the first yields EGO-M-001, the second EGO-M-002.
    std::vector<testing::PackageFileSpec> files;
    if (text) files.push_back({"metadata.json", *text});
    return testing::run_package_rule(MetadataValidationRule(), files);
}

const char* UUID_MESSAGE =
    "Field `uuid` must match EGO UUID constraints and must not end with `gnome.org` or a subdomain of it.";
// Used when the field is absent, is an empty list or is not a list at all, so the plain string
// "45" gets this message and not the one about invalid values.
const char* SHELL_EMPTY = "Field `shell-version` must be a non-empty list of supported GNOME Shell versions.";
// Applies once the field is a non-empty list. One development release such as 46.alpha next to 45
// passes, but 46.alpha with 47.beta does not.
const char* SHELL_BAD =
    "Field `shell-version` contains invalid values, more than one development release, or implausible future "
    "releases.";
const char* MODES_BAD = "Field `session-modes` may only contain `user` and `unlock-dialog`.";
// Repeating the value does not avoid this: ['user', 'user'] still counts as containing only
// `user`. An empty list and null are both accepted without a finding.
const char* MODES_USER = "Field `session-modes` should be omitted when it only contains `user`.";
const char* CUSTOM_URL = "Custom donation URLs must use `http` or `https`.";

// A valid uuid and shell-version plus the given members.
std::string with(const std::string& members) {
    // The comma is added only when there are members, since a trailing one would make the JSON
    // invalid and turn the case into a parse failure. with("") is therefore the minimal document
    // that gives no findings.
    return R"({"uuid": "a@example.com", "shell-version": ["45"])" + (members.empty() ? "" : ", " + members) + "}";
}

TEST(MetadataValidationRule, ReportsEachProblemWithItsSnippet) {
    struct Case {
        std::optional<std::string> text;
        std::vector<Expected> expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {{"EGO-M-001", "Missing required file `metadata.json`.", std::nullopt}}},
        {"", {{"EGO-M-002", "`metadata.json` is invalid JSON: Expecting value", ""}}},
        {"{\n  \"uuid\": \"a@b\",\n  oops\n}",
         {{"EGO-M-002", "`metadata.json` is invalid JSON: Expecting property name enclosed in double quotes",
           "  oops"}}},
        {"[1]",
         {{"EGO-M-002",
           "`metadata.json` must contain a top-level JSON object: top-level JSON value must be an object, "
           "got list",
           "[1]"}}},
        {"{}", {{"EGO-M-003", UUID_MESSAGE, "uuid=None"}, {"EGO-M-004", SHELL_EMPTY, "shell-version=None"}}},
        {R"({"uuid": 42, "shell-version": []})",
         {{"EGO-M-003", UUID_MESSAGE, "uuid=42"}, {"EGO-M-004", SHELL_EMPTY, "shell-version=[]"}}},
        {R"({"uuid": "x@shell.gnome.org", "shell-version": "45"})",
         {{"EGO-M-003", UUID_MESSAGE, "uuid='x@shell.gnome.org'"}, {"EGO-M-004", SHELL_EMPTY, "shell-version='45'"}}},
        {with(""), {}},
        {R"({"uuid": "a@b", "shell-version": ["45", "46.alpha"]})", {}},
        {R"({"uuid": "a@b", "shell-version": ["46.alpha", "47.beta"]})",
         {{"EGO-M-004", SHELL_BAD, "shell-version=['46.alpha', '47.beta']"}}},
        {R"({"uuid": "a@b", "shell-version": ["51"]})", {{"EGO-M-004", SHELL_BAD, "shell-version=['51']"}}},
        {R"({"uuid": "a@b", "shell-version": ["3.37"]})", {{"EGO-M-004", SHELL_BAD, "shell-version=['3.37']"}}},
        {R"({"uuid": "a@b", "shell-version": [45, "3.37", "51"]})",
         {{"EGO-M-004", SHELL_BAD, "shell-version=[45, '3.37', '51']"}}},
        {with(R"("session-modes": ["user", "user"])"), {{"EGO-M-005", MODES_USER, "session-modes=['user', 'user']"}}},
        {with(R"("session-modes": ["user", "unlock-dialog"])"), {}},
        {with(R"("session-modes": [])"), {}},
        {with(R"("session-modes": null)"), {}},
        {with(R"("session-modes": ["user", ["unlock-dialog"]])"),
         {{"EGO-M-006", MODES_BAD, "session-modes=['user', ['unlock-dialog']]"}}},
        {with(R"("session-modes": "user")"), {{"EGO-M-006", MODES_BAD, "session-modes='user'"}}},
        {with(R"("donations": null)"), {}},
        {with(R"("donations": ["x"])"),
         {{"EGO-M-007", "Field `donations` must be an object keyed by supported donation provider names.",
           "donations=['x']"}}},
        {with(R"("donations": {"custom": ["ftp://example.com", "https:", "HTTPS://Example.com"]})"),
         {{"EGO-M-007", CUSTOM_URL, "custom='ftp://example.com'"}, {"EGO-M-007", CUSTOM_URL, "custom='https:'"}}},
        {with(R"("donations": {"custom": ["\thtt\nps://x/y", " https://x"], "paypal": "me"})"), {}},
        {with(R"("donations": {"custom": ["//example.com", "https:///path", "mailto:me@example.com"]})"),
         {{"EGO-M-007", CUSTOM_URL, "custom='//example.com'"},
          {"EGO-M-007", CUSTOM_URL, "custom='https:///path'"},
          {"EGO-M-007", CUSTOM_URL, "custom='mailto:me@example.com'"}}},
        {with(R"("donations": {"github": ["a", "b", "c", "d"]})"),
         {{"EGO-M-007", "Donation type `github` must not contain more than 3 values.", "github=['a', 'b', 'c', 'd']"}}},
        {with(R"("donations": {"github": ["a", "b", "c", 4]})"),
         {{"EGO-M-007", "Donation type `github` must not contain more than 3 values.", "github=['a', 'b', 'c', 4]"},
          {"EGO-M-007", "Donation type `github` must be a string or a list of strings.", "github=['a', 'b', 'c', 4]"}}},
        {with(R"("donations": {"patreon": []})"),
         {{"EGO-M-007", "Donation type `patreon` must contain at least one value.", "patreon=[]"}}},
        {with(R"("donations": {"kofi": {"a": 1}})"),
         {{"EGO-M-007", "Donation type `kofi` must be a string or a list of strings.", "kofi={'a': 1}"}}},
        {with(R"("donations": {"foo": "x", "bar's": [], "custom": "ftp://x"})"),
         {{"EGO-M-007", "Field `donations` contains unsupported donation types.", "unknown_keys=['foo', \"bar's\"]"},
          {"EGO-M-007", "Donation type `bar's` must contain at least one value.", "bar's=[]"},
          {"EGO-M-007", CUSTOM_URL, "custom='ftp://x'"}}},
    };
    for (const auto& c : cases) {
        // Names the failing document in the output, because all cases share the same assertions.
        SCOPED_TRACE(c.text ? *c.text : "(missing)");
        std::vector<Expected> actual;
        for (const Finding& f : check_metadata(c.text)) {
            // With at most one piece of evidence per finding, comparing the first snippet below
            // covers everything the finding shows.
            EXPECT_LE(f.evidence.size(), 1u);
            // The missing-file finding has no evidence, which becomes an absent snippet. That
            // differs from the empty snippet expected for an empty file.
            actual.emplace_back(f.rule_id, f.message, f.evidence.empty() ? std::nullopt : f.evidence[0].snippet);
            for (const Evidence& e : f.evidence) {
                EXPECT_EQ(e.path, "metadata.json");
                // Field findings describe parsed values and have no position in the text, so a
                // line is allowed just for EGO-M-002.
                if (f.rule_id != "EGO-M-002") EXPECT_EQ(e.line, std::nullopt);
            }
        }
        // Vectors are compared element by element, so the order of the findings is part of the
        // expectation.
        EXPECT_EQ(actual, c.expected);
    }
}

// The table test ignores the line of EGO-M-002 evidence; here it is compared in full.
TEST(MetadataValidationRule, ParseFailureKeepsItsLine) {
    std::vector<Finding> findings = check_metadata("{\n\"a\" 1}");
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].evidence, (std::vector<Evidence>{{"metadata.json", 2, "\"a\" 1}"}}));
    EXPECT_EQ(findings[0].message, "`metadata.json` is invalid JSON: Expecting ':' delimiter");

    // The byte 0xff cannot occur in valid UTF-8, so decoding fails before any JSON is parsed. With
    // no decoded text to quote, the evidence has no line and a fixed sentence in place of a
    // snippet.
    findings = check_metadata(std::string("{\"uuid\": \"\xff\"}"));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].message, "`metadata.json` is not valid UTF-8 text.");
    EXPECT_EQ(findings[0].evidence,
              (std::vector<Evidence>{{"metadata.json", std::nullopt, "Unable to decode file as UTF-8."}}));

    // An empty array is refused for its type just like [1] in the table. at(0) throws when there
    // is no finding, so the test fails cleanly where plain indexing would be undefined.
    EXPECT_EQ(check_metadata(std::string("[]")).at(0).message,
              "`metadata.json` must contain a top-level JSON object: top-level JSON value must be an object, got list");
}

}  // namespace
}  // namespace tolvar
