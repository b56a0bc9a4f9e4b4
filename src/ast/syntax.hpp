#pragma once
// Parsing JavaScript with the grammar, and the syntax trees it produces.

#include <memory>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

namespace tolvar {

// A parsed file: owns the tree-sitter tree. Nodes taken from it are valid
// while the tree lives.
class SyntaxTree {
public:
    explicit SyntaxTree(TSTree* tree) : tree_(tree) {}
    ~SyntaxTree();
    SyntaxTree(const SyntaxTree&) = delete;
    SyntaxTree& operator=(const SyntaxTree&) = delete;

    TSNode root() const { return ts_tree_root_node(tree_); }

private:
    TSTree* tree_;
};

// The JavaScript language handle of the grammar.
const TSLanguage* js_language();

// Parses the UTF-8 text; never fails (syntax errors become ERROR and missing
// nodes). Each thread parses with a parser of its own, made on its first
// parse, so files can be parsed side by side.
std::unique_ptr<SyntaxTree> parse_js(std::string_view source);

}  // namespace tolvar
