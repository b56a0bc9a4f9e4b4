#pragma once
// What the analyser knows about one analysed JavaScript file: its text and
// tree, its imports, and the indices of its aliases, member expressions,
// calls, `new` expressions, top-level declarations and identifiers, all
// computed once when the file is loaded. A model is not changed after it is
// built; the nodes its indices hold stay valid because it keeps the tree.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analyzer/file/collectors.hpp"
#include "analyzer/file/indices.hpp"
#include "ast/classes.hpp"
#include "ast/imports.hpp"
#include "ast/queries.hpp"
#include "ast/syntax.hpp"

namespace tolvar {

struct JSFileModel {
    std::filesystem::path path;  // absolute, resolved
    std::string text;
    std::shared_ptr<const SyntaxTree> tree;  // keeps `root` and every indexed node valid
    TSNode root{};
    std::vector<JSImport> imports;  // ES records, then legacy `imports` records
    AliasTable aliases;
    MemberExprIndex member_expressions;
    CallIndex calls;
    NewExprIndex new_expressions;
    DeclarationIndex declarations;
    IdentifierList identifiers;                 // every "identifier" text, walk order, repeats included
    std::vector<ClassHeritage> class_heritage;  // classes with a superclass, walk order
    std::vector<TSNode> top_level;              // the declaring statements of the program
    LoadTimeNodes load_time;                    // what runs when the module loads
    BlockNodes block_nodes;                     // what the lifecycle reads of each body
};

// A visitor that the model's walk feeds besides its own collectors, so that
// a caller that needs other nodes of the file gets them from the same walk
// (on a large file a walk costs a good part of what parsing it did). It is
// fed named nodes only, as walk_named_nodes does.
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
