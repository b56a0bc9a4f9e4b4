/*
 * Checks the notation render_value gives strings, numbers, booleans, null, lists and maps, which
 * is that of Python's repr.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "models/render.hpp"

namespace tolvar {
namespace {

// The C++ type of the literal decides the kind of value: 46 is an integer and 45.0 a double, which
// keeps its ".0".
struct RenderCase {
    const char* label;
    Value value;
    std::string expected;
};

// Sets the members in the given order, which the case with "z" before "a" relies on.
Object object_of(std::vector<std::pair<std::string, Value>> members) {
    Object o;
    for (auto& [k, v] : members) o.set(k, v);
    return o;
}

TEST(RenderValue, Notation) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<RenderCase> cases = {
        {"plain string", "abc", "'abc'"},
        {"empty string", "", "''"},
        {"only single quote: double quotes, no escape", "it's", "\"it's\""},
        {"both quotes: single quotes, escaped single", "it's \"x\"", "'it\\'s \"x\"'"},
        {"only double quote", "say \"hi\"", "'say \"hi\"'"},
        {"backslash and named controls", "a\\b\tc\nd\re", "'a\\\\b\\tc\\nd\\re'"},
        {"other controls as \\x", std::string("\x00\x1b\x7f", 3), "'\\x00\\x1b\\x7f'"},
        {"C1 control, no-break space, soft hyphen", "\u0085\u00a0\u00ad", "'\\x85\\xa0\\xad'"},
        {"format, separators, private use as \\u", "\u200b\u2028\u2029\u3000\ue000",
         "'\\u200b\\u2028\\u2029\\u3000\\ue000'"},
        {"unassigned and private use beyond the BMP as \\U", "\U0010ffff\U000f0000", "'\\U0010ffff\\U000f0000'"},
        {"printable non-ASCII unchanged", "caf\u00e9 \u65e5\u672c \U0001f600", "'caf\u00e9 \u65e5\u672c \U0001f600'"},
        {"invalid UTF-8 bytes as \\x", std::string("a\xff\xc3(b\xc0\x80", 7), "'a\\xff\\xc3(b\\xc0\\x80'"},
        {"encoded lone surrogate", std::string("\xed\xa0\x80", 3), "'\\ud800'"},
        {"zero", Integer{"0"}, "0"},
        {"negative", -46, "-46"},
        {"huge integer keeps every digit", Integer{"-123456789012345678901234567890"},
         "-123456789012345678901234567890"},
        {"whole double", 45.0, "45.0"},
        {"negative zero", -0.0, "-0.0"},
        {"shortest round trip", 0.1, "0.1"},
        {"fraction", -2.5, "-2.5"},
        {"largest plain", 1e15, "1000000000000000.0"},
        {"plain with digits", 123456789012345.6, "123456789012345.6"},
        {"exponent from 1e16", 1e16, "1e+16"},
        {"exponent with mantissa", 1.5e300, "1.5e+300"},
        {"smallest plain", 0.0001, "0.0001"},
        {"negative exponent", 1e-05, "1e-05"},
        {"denormal", 5e-324, "5e-324"},
        {"inf", inf, "inf"},
        {"-inf", -inf, "-inf"},
        {"nan", std::nan(""), "nan"},
        {"true", true, "True"},
        {"false", false, "False"},
        {"null", nullptr, "None"},
        {"empty list", Array{}, "[]"},
        {"list", Array{"45", 46}, "['45', 46]"},
        {"nested list", Array{Array{}, Array{nullptr, 1.0}}, "[[], [None, 1.0]]"},
        {"empty map", Object{}, "{}"},
        {"map keeps order", object_of({{"z", 1}, {"a", Array{"x"}}, {"it's", Object{}}}),
         "{'z': 1, 'a': ['x'], \"it's\": {}}"},
    };
    // The label is printed on failure, since all cases share this line.
    for (const auto& c : cases) EXPECT_EQ(render_value(c.value), c.expected) << c.label;
}

}  // namespace
}  // namespace tolvar
