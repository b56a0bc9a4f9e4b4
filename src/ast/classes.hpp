#pragma once
// Classes, methods and the extension entrypoint as the source writes them:
// methods of the default-exported class, top-level classes (also those made by
// a call such as GObject.registerClass(class ... {})), the legacy top-level
// init/enable/disable functions, superclasses and top-level names.
//
// Every query builds a new map the caller owns and may extend. The top-level
// queries take the program's declaring statements (`declaring_statements`,
// or the file model's copy of them), not the whole program.

#include <string>
#include <string_view>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include <tree_sitter/api.h>

#include "ast/ordered_map.hpp"
#include "ast/queries.hpp"

namespace tolvar {

// Method name (the text of the definition's "name" field: a private name keeps
// its "#", a computed name its brackets, a string name its quotes) to every
// definition of it in source order ("method_definition" or
// "function_declaration" nodes). Keys in order of first definition.
using MethodMap = OrderedMap<std::vector<TSNode>>;
// Class name to its methods, in declaration order; a later class of the same
// name replaces the earlier one in its place.
using ClassMap = OrderedMap<MethodMap>;
// Class name to the text of its superclass expression.
using SuperclassMap = OrderedMap<std::string>;
// The same set type as the API data's name lists, so both headers can be
// included together.
using NameSet = std::set<std::string, std::less<>>;

// The superclass expression of a class node: its "superclass" field, else the
// first named child of its "class_heritage" child; absent without either.
std::optional<TSNode> superclass_node(TSNode class_node);

// A class anywhere in the file that has a superclass, with the node that
// names it: its own "name" field, else (an anonymous class) the identifier of
// the nearest variable declarator around it. Classes without either are left
// out.
struct ClassHeritage {
    TSNode name{};
    TSNode superclass{};
};

// Collects the ClassHeritage of every class, in walk order, from the nodes of
// a pre-order walk over the whole file, so that the file model's one walk
// serves it.
class ClassHeritageWalker {
public:
    // A node that leaves no declarator and is no class or declarator changes
    // nothing.
    void visit(const WalkStep& step) {
        if ((!declarators_.empty() && declarators_.back().depth >= step.depth) || step.kind == NodeKind::CLASS ||
            step.kind == NodeKind::CLASS_DECLARATION || step.kind == NodeKind::VARIABLE_DECLARATOR)
            look_at(step);
    }
    std::vector<ClassHeritage> take() { return std::move(classes_); }

private:
    void look_at(const WalkStep& step);

    struct Declarator {
        uint32_t depth;
        TSNode node;  // its name is read only for a class without a name of its own
    };
    std::vector<Declarator> declarators_;  // the variable declarators around the current node
    std::vector<ClassHeritage> classes_;
};

// Every method definition anywhere in the file (classes, nested classes and
// object literals), in walk order.
MethodMap class_methods(std::string_view source, TSNode root);

// The methods written directly in one class's body (no fields, static blocks,
// comments or methods of nested classes).
MethodMap methods_from_class_node(std::string_view source, TSNode class_node);

// The methods of the first class held by a top-level export statement; empty
// when no export statement holds a class.
MethodMap default_export_class_methods(std::string_view source, std::span<const TSNode> top_level);

// Classes declared at top level: class declarations, and declarators whose
// value is a class or a call / new expression with a class among its
// arguments (keyed by the declarator's name). Exported classes are not
// included.
ClassMap top_level_classes(std::string_view source, std::span<const TSNode> top_level);

// The legacy entrypoint: all top-level functions when one is named enable or
// disable; otherwise the methods of the top-level class that a return
// statement in init() instantiates with `new`; otherwise empty.
MethodMap legacy_entrypoint_methods(std::string_view source, std::span<const TSNode> top_level);

// The entrypoint methods of a file: those of the default-exported class, or
// the legacy entrypoint when that gives none.
MethodMap entrypoint_methods(std::string_view source, std::span<const TSNode> top_level);

// Plain identifiers declared by top-level const, let and var declarations.
NameSet top_level_variable_names(std::string_view source, std::span<const TSNode> top_level);

// The top-level classes, from one pass over them: their names, the
// superclass text of each that has one, and their methods (as
// top_level_classes gives them); and, from the same pass, the top-level
// variable names (as top_level_variable_names gives them).
struct TopLevelClasses {
    NameSet names;
    SuperclassMap superclasses;
    ClassMap methods;
    NameSet variables;
};
TopLevelClasses top_level_class_summary(std::string_view source, std::span<const TSNode> top_level);

// Top-level function declarations by name (no generators, no exported
// functions, no functions assigned to variables).
MethodMap top_level_function_methods(std::string_view source, std::span<const TSNode> top_level);

}  // namespace tolvar
