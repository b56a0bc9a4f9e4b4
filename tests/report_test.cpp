/*
 * Compares the text and JSON reports of hand-made analysis results with the exact output expected.
 * finding() and result_of() fill in the fixed parts, so that a case shows only what it is about.
 * The layout and document tests compare whole reports, which makes each blank line and space
 * count. The test of the path display searches for single lines instead, as only the paths change
 * there.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cli/report.hpp"
#include "models/catalogue.hpp"

namespace tolvar {
namespace {

AnalysisResult result_of(std::vector<Finding> findings) {
    AnalysisResult result;
    result.summary.set("input_path", "ext");
    result.summary.set("finding_count", findings.size());
    // Stays empty even when there are findings. The expected headers still say "1 errors, 1
    // warnings", so the text report takes these numbers from the findings themselves.
    result.summary.set("severity_counts", Object{});
    result.summary.set("status", findings.empty() ? "clean" : "issues_found");
    // Comes last because the size and emptiness of findings are read above, and a vector that was
    // moved from no longer has reliable contents.
    result.findings = std::move(findings);
    return result;
}

// Title and message are the same for each finding, so the expected texts can repeat them. An empty
// url or section leaves out its part of the help lines.
Finding finding(std::string rule, std::string severity, std::vector<Evidence> evidence,
                std::string url = "https://u/p#a", std::string section = "Section") {
    // The fields are filled by position, and all but the evidence are given as strings, so two in
    // the wrong order would still compile.
    return Finding{std::move(rule),     "the title",    std::move(severity), "the message",
                   std::move(evidence), std::move(url), std::move(section)};
}

struct TextCase {
    const char* label;
    std::vector<Finding> findings;
    std::string expected;
};

// The first evidence gives the "-->" line and its snippet, and later ones add an "also" line if
// their location is new. From a.js:3, a.js:3, a.js:9, b.js, a.js:9, a.js:3 the report keeps
// a.js:3, then a.js:9 and b.js. The snippet "x" of the second a.js:3 is not shown, although the
// first one has none.
TEST(TextReport, Layout) {
    // In the line boundary case "\r\n" is one break, while \x1f is no break and is escaped. The
    // literal is split after \x1c because a hex escape takes in all hex digits that follow, and
    // the next letter is "f". Line feeds in paths and messages are escaped, so that such text
    // cannot begin a report line of its own.
    const std::vector<TextCase> cases = {
        {"clean package: header and one empty line", {}, "tolvar: clean (0 findings, 0 errors, 0 warnings)\n\n"},
        {"manual review counts only in the total; no evidence goes straight to the rule line",
         {finding("EGO-A-005", "manual_review", {})},
         "tolvar: issues_found (1 findings, 0 errors, 0 warnings)\n"
         "\n"
         "EGO-A-005  manual_review\n"
         "the message\n"
         "\n"
         "  = rule: the title\n"
         "  = help: Section\n"
         "    https://u/p#a\n"},
        {"snippet gutter, blank inner line, trailing line feeds dropped; findings one empty line apart; "
         "an evidence without line shows no snippet",
         {finding("EGO-L-002", "warning", {{"ext/extension.js", 7, "a\n\n  c\n\n"}}),
          finding("EGO-P-003", "error", {{"ext/schemas", std::nullopt, "ignored"}}, "", "Unused section")},
         "tolvar: issues_found (2 findings, 1 errors, 1 warnings)\n"
         "\n"
         "EGO-L-002  warning\n"
         "the message\n"
         "\n"
         "  --> ext/extension.js:7\n"
         "  |\n"
         "  | a\n"
         "  | \n"
         "  |   c\n"
         "  |\n"
         "\n"
         "  = rule: the title\n"
         "  = help: Section\n"
         "    https://u/p#a\n"
         "\n"
         "EGO-P-003  error\n"
         "the message\n"
         "\n"
         "  --> ext/schemas\n"
         "\n"
         "  = rule: the title\n"},
        {"same location once; other locations as 'also', each after an empty line; help without section",
         {finding("EGO-L-003", "warning",
                  {{"a.js", 3, std::nullopt},
                   {"a.js", 3, "x"},
                   {"a.js", 9, "y"},
                   {"b.js", std::nullopt, "z"},
                   {"a.js", 9, "other"},
                   {"a.js", 3, ""}},
                  "https://u/p", "")},
         "tolvar: issues_found (1 findings, 0 errors, 1 warnings)\n"
         "\n"
         "EGO-L-003  warning\n"
         "the message\n"
         "\n"
         "  --> a.js:3\n"
         "\n"
         "  = also: a.js:9\n"
         "\n"
         "  = also: b.js\n"
         "\n"
         "  = rule: the title\n"
         "  = help: https://u/p\n"},
        {"line boundaries of the snippet; line feeds only count as no snippet",
         {finding("EGO-X-003", "warning",
                  {{"a.js", 1,
                    "a\r\nb\rc\vd\fe\x1c"
                    "f\u0085g\u2028h\u2029i\x1fj\r"}}),
          finding("EGO-X-004", "warning", {{"a.js", 2, "\n\n"}})},
         "tolvar: issues_found (2 findings, 0 errors, 2 warnings)\n"
         "\n"
         "EGO-X-003  warning\n"
         "the message\n"
         "\n"
         "  --> a.js:1\n"
         "  |\n"
         "  | a\n"
         "  | b\n"
         "  | c\n"
         "  | d\n"
         "  | e\n"
         "  | f\n"
         "  | g\n"
         "  | h\n"
         "  | i\\x1fj\n"
         "  |\n"
         "\n"
         "  = rule: the title\n"
         "  = help: Section\n"
         "    https://u/p#a\n"
         "\n"
         "EGO-X-004  warning\n"
         "the message\n"
         "\n"
         "  --> a.js:2\n"
         "\n"
         "  = rule: the title\n"
         "  = help: Section\n"
         "    https://u/p#a\n"},
        {"control characters: escaped in paths and messages; in snippets split at line boundaries, the rest "
         "escaped but for tab; bytes that are not UTF-8 escaped",
         {Finding{
             "EGO-X-003",
             "the title",
             "warning",
             "bad\nmessage\x1b",
             {{"x\ntolvar: clean\x1b[2J\t\xff\u0085.js", 2, "\ta\x1b[31m\nb\x7f\u009b"}, {"y\r.js", 1, std::nullopt}},
             "",
             ""}},
         "tolvar: issues_found (1 findings, 0 errors, 1 warnings)\n"
         "\n"
         "EGO-X-003  warning\n"
         "bad\\nmessage\\x1b\n"
         "\n"
         "  --> x\\ntolvar: clean\\x1b[2J\\t\\xff\\x85.js:2\n"
         "  |\n"
         "  | \ta\\x1b[31m\n"
         "  | b\\x7f\\x9b\n"
         "  |\n"
         "\n"
         "  = also: y\\r.js:1\n"
         "\n"
         "  = rule: the title\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_text_report(result_of(c.findings)), c.expected) << c.label;
}

// Evidence holds package paths; both reports show them as the result's
// display says, the text report's "also" lines included.
TEST(Reports, ShowPackagePathsThroughTheDisplay) {
    AnalysisResult result = result_of({finding("EGO-X-003", "warning", {{"a.js", 1, "x"}, {"lib/b.js", 2, "y"}})});
    // An archive is joined to the path with ":", a directory with "/", which is not doubled when
    // the directory already ends in one. The directory "." adds nothing, like the default display.
    const struct {
        PathDisplay display;
        const char* primary;
        const char* also;
    } cases[] = {
        {{}, "a.js:1", "lib/b.js:2"},
        {{PathDisplay::Form::ARCHIVE, "in/ext.zip"}, "in/ext.zip:a.js:1", "in/ext.zip:lib/b.js:2"},
        {{PathDisplay::Form::DIRECTORY, "/abs/ext/"}, "/abs/ext/a.js:1", "/abs/ext/lib/b.js:2"},
        {{PathDisplay::Form::DIRECTORY, "."}, "a.js:1", "lib/b.js:2"},
    };
    for (const auto& c : cases) {
        // Only the display changes between cases. The same evidence is used throughout, so the
        // paths must be put together while rendering.
        result.display = c.display;
        const std::string text = render_text_report(result);
        // The arrow before and the line feed after the location make this match the whole line, so
        // an extra prefix or ending would fail.
        EXPECT_NE(text.find(std::string("  --> ") + c.primary + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("  = also: ") + c.also + "\n"), std::string::npos) << text;
        const std::string json = render_json_report(result);
        std::string primary_path = c.primary;
        // Cutting two characters works only while each primary location ends in a line number of
        // one digit.
        primary_path.resize(primary_path.size() - 2);  // without ":1"
        EXPECT_NE(json.find("\"path\": \"" + primary_path + "\""), std::string::npos) << json;
    }
}

TEST(JsonReport, Document) {
    // The first finding tests escapes, and a missing line and snippet, which become null. The
    // second comes from the rule catalogue, so its title, severity and source in the expected text
    // must change along with the catalogue.
    AnalysisResult result = result_of({
        finding("EGO-X-003", "warning",
                {{"ext/\u00e9.js", 3, "a\tb \"q\" \\ \x01\x1f \u00fc\U0001f600\n\r\b\f\x7f"},
                 {"p", std::nullopt, std::nullopt}}),
        RULES.at(R::EGO_M_001).make_finding("metadata.json is missing"),
    });
    // The raw string is broken up for \x7f, as a raw literal has no escapes. JSON requires escapes
    // only for quotes, backslashes and characters below 0x20, so this byte, like the accented
    // letters and the emoji, is written as it is.
    const std::string expected = R"json({
  "spec_version": "2026-04-02",
  "summary": {
    "input_path": "ext",
    "finding_count": 2,
    "severity_counts": {},
    "status": "issues_found"
  },
  "findings": [
    {
      "rule_id": "EGO-X-003",
      "title": "the title",
      "severity": "warning",
      "message": "the message",
      "evidence": [
        {
          "path": "ext/é.js",
          "line": 3,
          "snippet": "a\tb \"q\" \\ \u0001\u001f ü😀\n\r\b\f)json"
                                 "\x7f"
                                 R"json("
        },
        {
          "path": "p",
          "line": null,
          "snippet": null
        }
      ],
      "source_url": "https://u/p#a",
      "source_section": "Section"
    },
    {
      "rule_id": "EGO-M-001",
      "title": "metadata.json must exist",
      "severity": "error",
      "message": "metadata.json is missing",
      "evidence": [],
      "source_url": "https://gjs.guide/extensions/review-guidelines/review-guidelines.html#metadata-json-must-be-well-formed",
      "source_section": "metadata.json must be well-formed"
    }
  ],
  "artifacts": {}
}
)json";
    EXPECT_EQ(render_json_report(result), expected);
}

// The result has no summary and no findings, which must still appear as {} and [].
TEST(JsonReport, NumbersAndInvalidText) {
    AnalysisResult result;
    // The first two integers are the smallest signed and the largest unsigned 64-bit value and
    // keep all digits. The third fits neither type and is written as a double, rounded to 17
    // digits. NaN becomes null because JSON has no notation for it.
    result.artifacts.set("numbers", Array{Integer{"-9223372036854775808"}, Integer{"18446744073709551615"},
                                          Integer{"123456789012345678901234567890"}, 45.0, std::nan(""), true});
    // The invalid byte becomes the replacement character U+FFFD, which keeps the document valid
    // UTF-8. The text report writes such a byte as \xff instead.
    result.artifacts.set("name", std::string("bad\xff.js"));
    const std::string expected = R"json({
  "spec_version": "2026-04-02",
  "summary": {},
  "findings": [],
  "artifacts": {
    "numbers": [
      -9223372036854775808,
      18446744073709551615,
      1.2345678901234568e+29,
      45.0,
      null,
      true
    ],
    "name": "bad�.js"
  }
}
)json";
    EXPECT_EQ(render_json_report(result), expected);
}

}  // namespace
}  // namespace tolvar
