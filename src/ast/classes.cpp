/*
 * Answers questions about classes and functions from the syntax tree: which methods a class has,
 * which classes and variables stand at top level, and which methods form the entrypoint. One
 * collector, top_level_class_nodes, pairs top-level classes with their names; the class map and
 * the summary are built from its list, with methods_from_class_node turning a class node into its
 * methods. The free functions keep no state between calls, while ClassHeritageWalker keeps a stack
 * of declarators and needs the steps of a pre-order walk in order. Returned nodes point into the
 * caller's tree, which must outlive the results.
 */
#include "ast/classes.hpp"

#include <optional>
#include <utility>

#include "ast/queries.hpp"

namespace tolvar {

namespace {

bool is_class_type(std::string_view type) { return type == "class" || type == "class_declaration"; }
bool is_class_node(TSNode node) { return is_class_type(node_type(node)); }

bool is_declaration_type(std::string_view type) {
    return type == "lexical_declaration" || type == "variable_declaration";
}

void add_named_definition(std::string_view source, MethodMap& methods, TSNode definition) {
    // Appends under the name, so a pair such as `get x` and `set x` gives one key with two nodes.
    // A definition without a name is skipped.
    if (auto name = field_child(definition, "name")) methods[node_text(source, *name)].push_back(definition);
}

// The class a top-level declarator defines: its value when that is a class,
// or the first class argument of a call or `new` expression value.
std::optional<TSNode> declarator_class_node(TSNode value) {
    const std::string_view type = node_type(value);
    if (is_class_type(type)) return value;
    if (type != "new_expression" && type != "call_expression") return std::nullopt;
    // Only direct arguments are looked at: `f({}, class {})` passes over the object and gives the
    // class, while `f(g(class {}))` gives nothing.
    for (TSNode argument : call_arguments(value)) {
        if (is_class_node(argument)) return argument;
    }
    return std::nullopt;
}

struct NamedClass {
    std::string name;
    TSNode node;
};

// The top-level classes with their names, in source order (repeats kept).
// With `variables`, also adds what top_level_variable_names gives to it, in
// the same pass over the declarations.
std::vector<NamedClass> top_level_class_nodes(std::string_view source, std::span<const TSNode> top_level,
                                              NameSet* variables = nullptr) {
    std::vector<NamedClass> classes;
    for (TSNode statement : top_level) {
        const std::string_view type = node_type(statement);
        if (type == "class_declaration") {
            if (auto name = field_child(statement, "name")) classes.push_back({node_text(source, *name), statement});
        } else if (is_declaration_type(type)) {
            for (TSNode declarator : named_children(statement)) {
                if (!has_type(declarator, "variable_declarator")) continue;
                auto name = field_child(declarator, "name");
                // Must stay above the test for a value: `let x;` has none, yet x is a top-level
                // variable.
                if (variables && name && has_type(*name, "identifier")) variables->insert(node_text(source, *name));
                auto value = field_child(declarator, "value");
                if (!name || !value) continue;
                if (auto class_node = declarator_class_node(*value)) {
                    // The key is the declarator's name, not the class's own: `const A = class B
                    // {}` is listed as A.
                    classes.push_back({node_text(source, *name), *class_node});
                }
            }
        }
    }
    return classes;
}

// The expression a return statement returns.
std::optional<TSNode> returned_expression(TSNode statement) {
    if (auto argument = field_child(statement, "argument")) return argument;
    // Without that field the first named child is taken. A bare `return;` has none and gives
    // nothing.
    NodeList named = named_children(statement);
    if (named.empty()) return std::nullopt;
    return named.front();
}

}  // namespace

std::optional<TSNode> superclass_node(TSNode class_node) {
    // The grammar gives the superclass no field: it is the heritage's.
    auto heritage = child_by_type(class_node, "class_heritage");
    if (!heritage) return std::nullopt;
    // For `class A extends B.C {}` this is the node of `B.C`.
    TSNode first = tolvar_node_first_named_child(*heritage);
    if (is_null_node(first)) return std::nullopt;
    return first;
}

// Pops first: in a pre-order walk a step at some depth means that the nodes met earlier at that
// depth or deeper have been left. The declarators that stay enclose the step, nearest last. In
// `const A = class extends B {}` the declarator is pushed, then the class below it has no name of
// its own and takes A.
void ClassHeritageWalker::look_at(const WalkStep& step) {
    while (!declarators_.empty() && declarators_.back().depth >= step.depth) declarators_.pop_back();
    if (step.kind == NodeKind::CLASS || step.kind == NodeKind::CLASS_DECLARATION) {
        std::optional<TSNode> name = field_child(step.node, "name");
        if (!name && !declarators_.empty()) {
            // The nearest declarator's name, when it is an identifier.
            name = field_child(declarators_.back().node, "name");
            // A destructuring pattern on the nearest declarator ends the search; declarators
            // farther out are not tried.
            if (name && !has_type(*name, "identifier")) name.reset();
        }
        if (name) {
            if (auto superclass = superclass_node(step.node)) classes_.push_back({*name, *superclass});
        }
    } else if (step.kind == NodeKind::VARIABLE_DECLARATOR) {
        declarators_.push_back({step.depth, step.node});
    }
}

MethodMap class_methods(std::string_view source, TSNode root) {
    MethodMap methods;
    for (TSNode node : iter_nodes(root)) {
        if (has_type(node, "method_definition")) add_named_definition(source, methods, node);
    }
    return methods;
}

MethodMap methods_from_class_node(std::string_view source, TSNode class_node) {
    MethodMap methods;
    auto body = child_by_type(class_node, "class_body");
    if (!body) return methods;
    for (TSNode member : named_children(*body)) {
        if (has_type(member, "method_definition")) add_named_definition(source, methods, member);
    }
    return methods;
}

MethodMap default_export_class_methods(std::string_view source, std::span<const TSNode> top_level) {
    for (TSNode statement : top_level) {
        if (!has_type(statement, "export_statement")) continue;
        for (TSNode child : named_children(statement)) {
            // The word `default` is not tested, so `export class A {}` counts too. The first class
            // ends the search even when it has no methods, and its empty map then sends
            // entrypoint_methods on to the legacy lookup.
            if (is_class_node(child)) return methods_from_class_node(source, child);
        }
    }
    return {};
}

ClassMap top_level_classes(std::string_view source, std::span<const TSNode> top_level) {
    ClassMap classes;
    for (const auto& named : top_level_class_nodes(source, top_level)) {
        classes.insert_or_assign(named.name, methods_from_class_node(source, named.node));
    }
    return classes;
}

MethodMap legacy_entrypoint_methods(std::string_view source, std::span<const TSNode> top_level) {
    MethodMap functions = top_level_function_methods(source, top_level);
    if (functions.contains("enable") || functions.contains("disable")) return functions;
    ClassMap classes = top_level_classes(source, top_level);
    if (classes.empty()) return {};
    // Points into `functions`, which must not change while `inits` is in use.
    const std::vector<TSNode>* inits = functions.find("init");
    if (!inits) return {};
    for (TSNode init : *inits) {
        auto body = field_child(init, "body");
        if (!body) continue;
        // Visits the whole body, so a return inside a nested function of init counts as well.
        for (TSNode node : iter_nodes(*body)) {
            if (!has_type(node, "return_statement")) continue;
            auto returned = returned_expression(node);
            if (!returned || !has_type(*returned, "new_expression")) continue;
            auto constructor = field_child(*returned, "constructor");
            if (!constructor) continue;
            // Looked up by the constructor's whole text: `new a.B()` asks for "a.B", not "B". A
            // miss goes on to the next return. The methods are copied out because `classes` ends
            // with this call.
            if (const MethodMap* methods = classes.find(node_text(source, *constructor))) return *methods;
        }
    }
    return {};
}

MethodMap entrypoint_methods(std::string_view source, std::span<const TSNode> top_level) {
    MethodMap methods = default_export_class_methods(source, top_level);
    return methods.empty() ? legacy_entrypoint_methods(source, top_level) : methods;
}

// Has to accept the same declarators as the `variables` branch of top_level_class_nodes, since
// both are promised to give the same set. `const {a} = x` adds nothing in either.
NameSet top_level_variable_names(std::string_view source, std::span<const TSNode> top_level) {
    NameSet names;
    for (TSNode statement : top_level) {
        if (!is_declaration_type(node_type(statement))) continue;
        for (TSNode declarator : named_children(statement)) {
            if (!has_type(declarator, "variable_declarator")) continue;
            auto name = field_child(declarator, "name");
            if (name && has_type(*name, "identifier")) names.insert(node_text(source, *name));
        }
    }
    return names;
}

TopLevelClasses top_level_class_summary(std::string_view source, std::span<const TSNode> top_level) {
    TopLevelClasses classes;
    // The call runs once, before the first round of the loop, so `variables` is filled even when
    // no class is found.
    for (const auto& named : top_level_class_nodes(source, top_level, &classes.variables)) {
        classes.names.insert(named.name);
        if (auto superclass = superclass_node(named.node))
            classes.superclasses.insert_or_assign(named.name, node_text(source, *superclass));
        classes.methods.insert_or_assign(named.name, methods_from_class_node(source, named.node));
    }
    return classes;
}

MethodMap top_level_function_methods(std::string_view source, std::span<const TSNode> top_level) {
    MethodMap functions;
    for (TSNode statement : top_level) {
        if (has_type(statement, "function_declaration")) add_named_definition(source, functions, statement);
    }
    return functions;
}

}  // namespace tolvar
