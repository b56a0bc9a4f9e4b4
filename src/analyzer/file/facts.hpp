#pragma once
// The per-file collectors of the file model: imports, top-level declarations
// and the identifier list.

#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "ast/imports.hpp"
#include "ast/ordered_map.hpp"
#include "ast/queries.hpp"

namespace tolvar {

struct FunctionInfo {
    std::string name;
    std::vector<std::string> params;  // plain and defaulted identifier parameters only
    TSNode node{};                    // the "function_declaration"
};

struct MethodInfo {
    std::string name;  // the text of the method's "name" field
    std::vector<std::string> params;
    TSNode node{};  // the "method_definition"
};

struct ClassInfo {
    std::string name;
    std::vector<PartList> superclass_parts;  // empty, or the superclass's part list
    OrderedMap<MethodInfo> methods;          // a name keeps its last definition
    TSNode node{};                           // the class node
};

// Top-level declarations of a file. In `functions`, `classes` and the method
// maps a later entry under a known name replaces the value in its place; in
// `exports` the first entry under a key stays.
struct DeclarationIndex {
    OrderedMap<FunctionInfo> functions;
    OrderedMap<ClassInfo> classes;
    OrderedMap<TSNode> exports;  // "default" for the default export, else the declared name
};

// ES import and export records followed by the legacy `imports` records
// (dynamic imports are not included).
class ImportCollector {
public:
    std::vector<JSImport> collect(std::string_view source, TSNode root) const;
};

// The text of every "identifier" node, in walk order, repeats included.
class IdentifierCollector {
public:
    std::vector<std::string> collect(std::string_view source, TSNode root) const;
};

// Top-level function declarations, named class declarations and the exported
// ones among them; everything nested or assigned to a variable is left out.
class DeclarationCollector {
public:
    DeclarationIndex collect(std::string_view source, TSNode root) const;
};

}  // namespace tolvar
