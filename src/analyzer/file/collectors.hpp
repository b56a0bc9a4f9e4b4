#pragma once
// The per-file collectors of the file model: imports, top-level declarations
// and the identifier list.

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tree_sitter/api.h>

#include "analyzer/file/indices.hpp"
#include "ast/imports.hpp"
#include "ast/ordered_map.hpp"
#include "ast/queries.hpp"

namespace tolvar {

struct FunctionInfo {
    std::string name;
    std::vector<std::string> params;  // plain and defaulted identifier parameters only
    TSNode node{};                    // the "function_declaration"
};

// Top-level function declarations of a file, exported or not, by name; a
// later declaration of a known name replaces the value in its place. Classes
// are answered by the class queries of the syntax layer (ast/classes), the one
// model of classes and methods.
struct DeclarationIndex {
    OrderedMap<FunctionInfo> functions;
};

// Identifier texts in walk order, repeats included. Each distinct text is kept
// once and every use is an index into them, so a file that uses a few names
// many times costs four bytes per use.
class IdentifierList {
public:
    using const_iterator = IndexIterator<IdentifierList, std::string>;
    using value_type = std::string;
    using iterator = const_iterator;

    size_t size() const { return uses_.size(); }
    bool empty() const { return uses_.empty(); }
    const std::string& operator[](size_t at) const { return names_[uses_[at]]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    // Each name once, in order of first use, and how often it is used.
    const std::vector<std::string>& distinct() const { return names_; }
    std::vector<uint32_t> use_counts() const {
        std::vector<uint32_t> counts(names_.size(), 0);
        for (uint32_t name : uses_) ++counts[name];
        return counts;
    }

    friend bool operator==(const IdentifierList& list, const std::vector<std::string>& names);

private:
    friend class IdentifierWalker;
    std::vector<std::string> names_;  // distinct, in order of first use
    std::vector<uint32_t> uses_;      // index into names_ per use
};

// ES import and export records followed by the legacy `imports` records
// (dynamic imports are not included), fed the nodes of a pre-order walk over
// the whole file.
class ImportWalker {
public:
    // `chains` is fed each step of the walk before this walker.
    ImportWalker(std::string_view source, const MemberChains& chains) : source_(source), legacy_(source, chains) {}
    void visit(const WalkStep& step) {
        if (step.depth == 1) look_at_statement(step.node);
        legacy_.visit(step);
    }
    std::vector<JSImport> take();

private:
    void look_at_statement(TSNode statement);

    std::string_view source_;
    std::vector<JSImport> records_;
    LegacyImportWalker legacy_;
};

// The text of every "identifier" node, in walk order, repeats included.
class IdentifierWalker {
public:
    explicit IdentifierWalker(std::string_view source) : source_(source) {}
    void visit(const WalkStep& step) {
        if (step.kind == NodeKind::IDENTIFIER) add(step.node);
    }
    IdentifierList take();

private:
    void add(TSNode identifier);

    std::string_view source_;
    IdentifierList list_;
    // Views into the source. The table lives only while the walk does, so its
    // entries come from one arena, freed whole.
    std::pmr::monotonic_buffer_resource arena_{4096};
    std::pmr::unordered_map<std::string_view, uint32_t> ids_{&arena_};
};

// Top-level function declarations, exported or not; everything nested or
// assigned to a variable is left out.
// Fed the nodes of a pre-order walk over the whole file; only the root's
// children count.
class DeclarationWalker {
public:
    explicit DeclarationWalker(std::string_view source) : source_(source) {}
    void visit(const WalkStep& step) {
        if (step.depth == 1) look_at_statement(step);
    }
    DeclarationIndex take() { return std::move(index_); }

private:
    void look_at_statement(const WalkStep& step);

    std::string_view source_;
    DeclarationIndex index_;
};

}  // namespace tolvar
