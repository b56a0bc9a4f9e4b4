/*
 * Checks read_json from both sides: texts it must accept are compared with an expected Value, and
 * texts it must refuse with the description and offset carried by JsonSyntaxError. Both kinds sit
 * in tables, where SCOPED_TRACE names the failing text. What a table row shows badly, such as the
 * sign of zero, the depth limit or the order of many repeated keys, has a test of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analyzer/json_reader.hpp"

namespace tolvar {
namespace {

// Takes the digits as text, so an expected value can be longer than a built-in integer holds, as
// in the 30-digit case.
Value integer(const char* digits) { return Value(Integer{digits}); }

// Appends straight to members, so the order is as written and no repeated key is merged here.
Object object(std::initializer_list<std::pair<const char*, Value>> members) {
    Object o;
    for (const auto& [k, v] : members) o.members.emplace_back(k, v);
    return o;
}

TEST(JsonReader, ReadsValidDocuments) {
    struct Case {
        std::string text;
        Value expected;
    };
    // An exponent makes a double even of a whole number, and 1e400 overflows to infinity instead
    // of failing. Some literals are split because a C++ hex escape swallows every hex digit after
    // it, such as an A.
    const std::vector<Case> cases = {
        {R"({"a": 1, "b": [true, false, null], "c": {}})",
         object({{"a", integer("1")}, {"b", Array{true, false, nullptr}}, {"c", Object{}}})},
        {"123456789012345678901234567890", integer("123456789012345678901234567890")},
        {"-98765432109876543210987654321", integer("-98765432109876543210987654321")},
        {"-0", integer("0")},
        {"1.5", 1.5},
        {"1e2", 100.0},
        {"1E+2", 100.0},
        {"2.5e-3", 0.0025},
        {"1e400", HUGE_VAL},
        {"Infinity", HUGE_VAL},
        {"[-Infinity]", Array{-HUGE_VAL}},
        // A repeated key keeps its first position and its last value.
        {R"({"a": 1, "b": 2, "a": 3})", object({{"a", integer("3")}, {"b", integer("2")}})},
        {R"("\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t")", "\xC3\xA9\xF0\x9F\x98\x80\"\\/\b\f\n\r\t"},
        // Lone surrogates become U+FFFD; a second escape that is no low
        // surrogate is read on its own.
        {R"("\ud800x")", "\xEF\xBF\xBDx"},
        {R"("\udc00\ud800\u0041")",
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "A"},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
        {" \t\r\n [ 1 , 2 ] \n", Array{integer("1"), integer("2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Value v = read_json(c.text);
        EXPECT_EQ(v, c.expected);
    }
}

TEST(JsonReader, NonFiniteAndNegativeZero) {
    // NaN is unequal to itself and -0.0 equals 0.0, so comparing doubles could prove neither.
    Value nan = read_json("NaN");
    ASSERT_TRUE(nan.is_double());
    EXPECT_TRUE(std::isnan(nan.as_double()));
    Value zero = read_json("-0.0");
    ASSERT_TRUE(zero.is_double());
    EXPECT_TRUE(std::signbit(zero.as_double()));
}

TEST(JsonReader, RejectsInvalidDocuments) {
    struct Case {
        std::string text;
        std::string description;
        std::size_t offset;
    };
    const std::vector<Case> cases = {
        {"", "Expecting value", 0},
        {"  \n", "Expecting value", 3},
        {"{\n", "Expecting property name enclosed in double quotes", 2},
        {"\xEF\xBB\xBF{}", "Unexpected UTF-8 BOM (decode using utf-8-sig)", 0},
        {"[1,]", "Expecting value", 3},
        {"[1 2]", "Expecting ',' delimiter", 3},
        {"[1", "Expecting ',' delimiter", 2},
        {R"({"a" 1})", "Expecting ':' delimiter", 5},
        {R"({"a":1,})", "Expecting property name enclosed in double quotes", 7},
        {R"({"a":1 "b":2})", "Expecting ',' delimiter", 7},
        {"{1:2}", "Expecting property name enclosed in double quotes", 1},
        {"{'a':1}", "Expecting property name enclosed in double quotes", 1},
        {"[\"abc", "Unterminated string", 1},
        {"\"ab\\", "Unterminated string", 0},
        {"\"a\tb\"", "Invalid control character in string", 2},
        {R"("\x")", "Invalid \\escape", 1},
        {R"("\u12")", "Invalid \\uXXXX escape", 1},
        {R"("\u12zz")", "Invalid \\uXXXX escape", 1},
        {R"("\ud800\uzzzz")", "Invalid \\uXXXX escape", 7},
        {"1 2", "Extra data", 2},
        {"01", "Extra data", 1},
        {"1.", "Extra data", 1},
        {"{} x", "Extra data", 3},
        {"-", "Expecting value", 0},
        {"-NaN", "Expecting value", 0},
        {"+1", "Expecting value", 0},
        {".5", "Expecting value", 0},
        {"nul", "Expecting value", 0},
        {"\v1", "Expecting value", 0},
        {"[\xC2\xA0"
         "1]",
         "Expecting value", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            read_json(c.text);
            ADD_FAILURE() << "no error";
        } catch (const JsonSyntaxError& e) {
            EXPECT_EQ(e.description, c.description);
            EXPECT_EQ(e.offset, c.offset);
        }
    }
}

TEST(JsonReader, LimitsNesting) {
    std::string ok = std::string(JSON_MAX_DEPTH - 1, '[') + "{\"a\": 1}" + std::string(JSON_MAX_DEPTH - 1, ']');
    EXPECT_TRUE(read_json(ok).is_array());

    // The outer brackets fill offsets 0 to JSON_MAX_DEPTH - 1 and use up the limit, so the next
    // bracket, at offset JSON_MAX_DEPTH, is the first one refused.
    std::string deep = std::string(JSON_MAX_DEPTH, '[') + "[]" + std::string(JSON_MAX_DEPTH, ']');
    try {
        read_json(deep);
        ADD_FAILURE() << "no error";
    } catch (const JsonSyntaxError& e) {
        EXPECT_EQ(e.description, "Maximum nesting depth exceeded");
        EXPECT_EQ(e.offset, JSON_MAX_DEPTH);
    }
    // A hostile file of brackets fails fast instead of exhausting the stack.
    EXPECT_THROW(read_json(std::string(10'000'000, '[')), JsonSyntaxError);
}

TEST(JsonReader, ManyRepeatedKeysStayOrdered) {
    std::string text = "{";
    // Each of the 100 keys comes 200 times. The last k0 is written at i = 19900, and that value
    // must win while k0 stays first.
    for (int i = 0; i < 20000; ++i) text += "\"k" + std::to_string(i % 100) + "\": " + std::to_string(i) + ",";
    text += "\"end\": 0}";
    Value v = read_json(text);
    const Object& o = v.as_object();
    ASSERT_EQ(o.size(), 101u);
    EXPECT_EQ(o.members[0].first, "k0");
    EXPECT_EQ(o.members[0].second, integer("19900"));
    EXPECT_EQ(o.members[100].first, "end");
}

}  // namespace
}  // namespace tolvar
