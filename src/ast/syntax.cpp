/*
 * Turns source text into an owned tree: parse_js runs the calling thread's parser, created with
 * the JavaScript grammar set, and hands the result to a SyntaxTree, whose destructor deletes it.
 */
#include "ast/syntax.hpp"

extern "C" const TSLanguage* tree_sitter_javascript(void);

namespace tolvar {

SyntaxTree::~SyntaxTree() { ts_tree_delete(tree_); }

const TSLanguage* js_language() {
    static const TSLanguage* language = tree_sitter_javascript();
    return language;
}

namespace {
struct ParserHolder {
    TSParser* parser;
    ParserHolder() : parser(ts_parser_new()) { ts_parser_set_language(parser, js_language()); }
    ~ParserHolder() { ts_parser_delete(parser); }
};
}  // namespace

std::unique_ptr<SyntaxTree> parse_js(std::string_view source) {
    // One parser per thread: files may be parsed side by side.
    thread_local ParserHolder holder;
    // The null old tree asks for a full parse, so nothing is reused from the thread's previous
    // file.
    TSTree* tree = ts_parser_parse_string(holder.parser, nullptr, source.data(), static_cast<uint32_t>(source.size()));
    return std::make_unique<SyntaxTree>(tree);
}

}  // namespace tolvar
