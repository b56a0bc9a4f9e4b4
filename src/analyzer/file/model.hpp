#pragma once
// What the analyser knows about one analysed JavaScript file: its text and
// tree, its imports, and the indices of its aliases, member expressions,
// calls, `new` expressions, top-level declarations and identifiers, computed
// once: all of them when the file is loaded but the member-expression index,
// which is made the first time it is asked for (one rule reads it, and only
// for the few files whose text can hold what it looks for). A model does not
// change otherwise after it is built; the nodes its indices hold stay valid
// because it keeps the tree.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analyzer/file/collectors.hpp"
#include "analyzer/file/indices.hpp"
#include "ast/classes.hpp"
#include "ast/imports.hpp"
#include "ast/queries.hpp"
#include "ast/syntax.hpp"

namespace tolvar {

// The member-expression index of one file, made on first use from the
// file's text and tree, with a part trie and alias table of its own: the
// model's are read by other threads meanwhile and are not changed. Safe to
// ask for from several threads at once.
class LazyMemberExprIndex {
public:
    const MemberExprIndex& get(std::string_view source, TSNode root) const;

private:
    struct State {
        std::once_flag built;
        MemberExprIndex index;
    };
    std::unique_ptr<State> state_ = std::make_unique<State>();
};

struct JSFileModel {
    std::filesystem::path path;  // absolute, resolved
    std::string text;
    std::shared_ptr<const SyntaxTree> tree;  // keeps `root` and every indexed node valid
    TSNode root{};
    std::vector<JSImport> imports;  // ES records, then legacy `imports` records
    AliasTable aliases;
    // Every member expression, alias-expanded; made the first time it is asked for.
    const MemberExprIndex& member_expressions() const { return member_expressions_.get(text, root); }
    CallIndex calls;
    NewExprIndex new_expressions;
    DeclarationIndex declarations;
    IdentifierList identifiers;                 // every "identifier" text, walk order, repeats included
    std::vector<ClassHeritage> class_heritage;  // classes with a superclass, walk order
    std::vector<TSNode> top_level;              // the declaring statements of the program
    LoadTimeNodes load_time;                    // what runs when the module loads
    BlockNodes block_nodes;                     // what the lifecycle reads of each body

private:
    LazyMemberExprIndex member_expressions_;
};

// A visitor that the model's walk feeds besides its own collectors, so that
// a caller that needs other nodes of the file gets them from the same walk
// (on a large file a walk costs a good part of what parsing it did). It is
// fed named nodes only, as walk_named_nodes does, and of those only the ones
// it can use: the steps where `chains` hands out a chain, the call
// expressions and the variable declarators.
class ExtraWalkVisitor {
public:
    virtual ~ExtraWalkVisitor() = default;
    // `chains` has been fed the step already.
    virtual void visit(const WalkStep& step, const MemberChains& chains) = 0;
};

// The one place where the collectors are combined into a model.
class JSFileModelBuilder {
public:
    JSFileModel build(std::filesystem::path path, std::string text, std::shared_ptr<const SyntaxTree> tree,
                      ExtraWalkVisitor* extra = nullptr) const;
};

}  // namespace tolvar
