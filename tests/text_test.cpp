#include <gtest/gtest.h>

#include <string>

#include "models/text.hpp"

namespace tolvar {
namespace {

// ASCII text takes a path of its own; both paths must agree with Unicode's
// simple lower case, and bytes that are not UTF-8 stay as they are.
TEST(LowerCase, AsciiAndUnicodeText) {
    const struct {
        std::string text;
        std::string lowered;
    } cases[] = {
        {"", ""},
        {"imports.ByteArray", "imports.bytearray"},
        {"AZaz09@[`{~_", "azaz09@[`{~_"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},        // ÉTÉ
        {"\xE2\x84\xAA" "ELVIN", "kelvin"},                 // the Kelvin sign lower-cases to an ASCII k
        {"Ab\xFF" "Cd", "ab\xFF" "cd"},                     // a byte that is not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(lower_case(c.text), c.lowered) << c.text;
}

}  // namespace
}  // namespace tolvar
