/*
 * Empty source still parses to a tree whose root is a program node.
 */
#include <gtest/gtest.h>

#include "ast/syntax.hpp"

TEST(Parser, ParsesEmptyProgram) {
    auto tree = tolvar::parse_js("");
    EXPECT_STREQ(ts_node_type(tree->root()), "program");
}
