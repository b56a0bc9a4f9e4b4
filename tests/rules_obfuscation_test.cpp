// File shape statistics and the obfuscation rule.

#include <gtest/gtest.h>

#include "analyzer/facts/file_shape.hpp"
#include "analyzer/file/model.hpp"
#include "analyzer/rules/obfuscation.hpp"
#include "ast/syntax.hpp"
#include "rule_harness.hpp"

using namespace tolvar;
using tolvar::testing::run_file_rule;
using tolvar::testing::summarize;

namespace {

// One `var NAME;` line per name, then a comment that pads the text to `size`
// bytes without adding identifiers.
std::string declarations(const std::vector<std::string>& names, std::size_t size) {
    std::string text;
    for (const auto& name : names) text += "var " + name + ";\n";
    std::string pad = "// ";
    if (text.size() + pad.size() < size) pad += std::string(size - text.size() - pad.size(), 'c');
    text += pad;
    EXPECT_EQ(text.size(), size);
    return text;
}

// `short_count` distinct two-letter names and `long_count` ten-letter ones.
std::vector<std::string> names(int short_count, int long_count) {
    std::vector<std::string> out;
    for (int i = 0; i < short_count; ++i) out.push_back(std::string("a") + static_cast<char>('a' + i));
    for (int i = 0; i < long_count; ++i) out.push_back(std::string("longName") + static_cast<char>('a' + i) + "x");
    return out;
}

std::vector<std::string> with(std::vector<std::string> base, const std::string& name, int times) {
    base.insert(base.end(), times, name);
    return base;
}

TEST(FileShapeFact, Statistics) {
    // Lines: "a b", "  ", "", "c" (after U+2028), "d" (after a form feed),
    // "\t" (after U+0085), a no-break space line, "e".
    auto shape = file_shape_of(
        "a b\n  \n\n\xe2\x80\xa8"
        "c\fd\n\xc2\x85\t\n\xc2\xa0\ne",
        {"i", "e", "_", "ab", "\xc3\xa9t\xc3\xa9", "longer"});
    EXPECT_EQ(shape.file_size_bytes, 23);
    EXPECT_EQ(shape.non_empty_line_count, 4);
    EXPECT_EQ(shape.scored_identifier_count, 3);  // i, e and _ are not scored
    EXPECT_DOUBLE_EQ(*shape.short_identifier_ratio, 1.0 / 3);
    EXPECT_DOUBLE_EQ(*shape.avg_identifier_length, (2 + 3 + 6) / 3.0);  // lengths in code points

    // A model's identifiers, each name measured once with its count of uses,
    // give what the list of every use gives.
    const std::string source = "const ab = 1, \u00e9t\u00e9 = ab;\nab(ab, x, longer, \u00e9t\u00e9, i, _);\n";
    const JSFileModel model = JSFileModelBuilder().build("/pkg/extension.js", source, parse_js(source));
    const std::vector<std::string> uses(model.identifiers.begin(), model.identifiers.end());
    ASSERT_EQ(uses.size(), 10u);
    const FileShapeFact from_model = file_shape_of(source, model.identifiers);
    const FileShapeFact from_uses = file_shape_of(source, uses);
    EXPECT_EQ(from_model.scored_identifier_count, from_uses.scored_identifier_count);
    EXPECT_EQ(from_model.scored_identifier_count, 7);  // x, i and _ are not scored
    EXPECT_EQ(from_model.short_identifier_ratio, from_uses.short_identifier_ratio);
    EXPECT_EQ(from_model.avg_identifier_length, from_uses.avg_identifier_length);

    auto empty = file_shape_of("", {"i", "x"});
    EXPECT_EQ(empty.non_empty_line_count, 0);
    EXPECT_EQ(empty.scored_identifier_count, 0);
    EXPECT_FALSE(empty.short_identifier_ratio);
    EXPECT_FALSE(empty.avg_identifier_length);
}

// Long lines are passed over eight bytes at a time: a line break or other
// byte that is not printable ASCII counts at any place within those eight.
TEST(FileShapeFact, LineCountOverLongLines) {
    struct Case {
        std::string separator;
        int lines;
    };
    const Case cases[] = {
        {"\n", 2}, {"\r\n", 2}, {"\xc2\x85", 2}, {"\xe2\x80\xa8", 2},             // line breaks
        {"\t", 1}, {"\x7f", 1}, {"\xc3\xa9", 1}, {"\xff", 1},         {"~ ", 1},  // none
    };
    for (const Case& c : cases)
        for (int before = 0; before < 20; ++before)
            for (int after : {0, 3, 17}) {
                const std::string text = "x" + std::string(before, 'a') + c.separator + std::string(after, 'b') + "y";
                EXPECT_EQ(file_shape_of(text, std::vector<std::string>{}).non_empty_line_count, c.lines)
                    << "separator " << ::testing::PrintToString(c.separator) << " after " << before + 1 << " bytes";
            }
}

TEST(ObfuscationRule, Table) {
    const std::string long_line = "var longIdentifierName = '" + std::string(1975, 'q') + "';";  // 2003 bytes
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::string> expected;
    } cases[] = {
        {"17 of 30 short",
         declarations(names(17, 13), 600),
         {"EGO-A-001 File appears obfuscated: 57% of identifiers are 1\u20132 characters (avg length 5.5). @-"}},
        {"conventional names are not scored",
         declarations(with(names(17, 13), "i", 40), 800),
         {"EGO-A-001 File appears obfuscated: 57% of identifiers are 1\u20132 characters (avg length 5.5). @-"}},
        {"16 of 30 short", declarations(names(16, 14), 600), {}},
        {"24 scored, all short", declarations(names(24, 0), 600), {}},
        {"25 scored, all short",
         declarations(names(25, 0), 600),
         {"EGO-A-001 File appears obfuscated: 100% of identifiers are 1\u20132 characters (avg length 2.0). @-"}},
        {"499 bytes", declarations(names(26, 0), 499), {}},
        {"minified on one line",
         long_line,
         {"EGO-A-001 File appears minified: 2003 bytes compressed into 1 line(s). @-"}},
        {"minified on four non-empty lines",
         long_line.substr(0, 1000) + "\n\n  \n" + long_line + "\nx;\ny;",
         {"EGO-A-001 File appears minified: 3014 bytes compressed into 4 line(s). @-"}},
        {"five non-empty lines", long_line + "\na;\nb;\nc;\nd;", {}},
        {"under 2000 bytes", long_line.substr(0, 1990), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summarize(run_file_rule(ObfuscationRule(), c.source)), c.expected);
    }
}

TEST(ObfuscationRule, BothVerdictsWithSnippets) {
    // Minified and mangled at once: two findings with different messages.
    std::string source;
    for (const auto& name : names(26, 4)) source += name + "=1;";
    source += "//" + std::string(2000, 'c');
    auto findings = run_file_rule(ObfuscationRule(), source);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].evidence[0].snippet, "short identifier ratio: 87%, identifiers scored: 30");
    EXPECT_EQ(findings[0].evidence[0].path, "extension.js");
    EXPECT_EQ(findings[1].evidence[0].snippet,
              "file size: " + std::to_string(source.size()) + " bytes, non-empty lines: 1");
}

}  // namespace
