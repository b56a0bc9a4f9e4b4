#pragma once
// Import records: ES statements, legacy `imports.*` chains and dynamic import().

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <tree_sitter/api.h>
#include <tsl/robin_set.h>

#include "ast/queries.hpp"
#include "models/hash.hpp"

namespace tolvar {

struct JSImport {
    std::optional<std::string> module;
    std::vector<std::string> names;
    long long line = 0;
    std::string snippet;
    bool operator==(const JSImport&) const = default;
};

// One record per top-level `import` or `export` statement, in source order.
// `module` is the statement's source string without quotes (absent for an
// export without a source), `names` its directly held identifier, named
// imports or namespace import texts.
std::vector<JSImport> imports_in_program(std::string_view source, TSNode root);

// The record of one top-level statement as imports_in_program makes it;
// absent for a statement that is neither an import nor an export.
std::optional<JSImport> import_statement_record(std::string_view source, TSNode statement);

// Records for legacy `imports.*` chains anywhere in the file, in walk order:
// declarators whose value is a chain under `imports` (one record per bound
// name, plus a "gi://" record per name when the value is exactly `imports.gi`)
// and uses of imports.lang, imports.mainloop and imports.byteArray. A record
// repeating the (line, module, name) of an earlier one is dropped.
std::vector<JSImport> legacy_imports_in_program(std::string_view source, TSNode root);

// The records of legacy_imports_in_program, fed the nodes of a pre-order
// walk over the whole file one by one.
class LegacyImportWalker {
public:
    // `chains` is fed each step of the walk before this walker.
    LegacyImportWalker(std::string_view source, const MemberChains& chains);
    // The set of records seen refers to the list of records.
    LegacyImportWalker(const LegacyImportWalker&) = delete;
    LegacyImportWalker& operator=(const LegacyImportWalker&) = delete;
    // Whether the file can hold any record at all.
    bool active() const { return active_; }
    // A record comes from an outermost chain or a variable declarator.
    void visit(const WalkStep& step) {
        if (active_ && (chains_.outermost() || step.kind == NodeKind::VARIABLE_DECLARATOR)) look_at(step);
    }
    std::vector<JSImport> take() { return std::move(records_); }

private:
    void look_at(const WalkStep& step);
    void declarator(TSNode node);
    void member_expression(const std::vector<ChainLevel>& levels);
    std::span<const TSNode> imports_chain(std::span<const TSNode> part_nodes) const;
    void add(const std::string& module, const std::string& name, TSNode node);

    // A record's line, module and name: one is kept once.
    struct Key {
        long long line;
        std::string_view module;
        std::string_view name;
    };
    // Hashes and compares the records by their keys, each held as its index
    // in the list, so that no key is copied.
    struct RecordKeys {
        using is_transparent = void;
        const std::vector<JSImport>* records;
        template <typename A> std::size_t operator()(const A& a) const {
            const Key k = key(a);
            const std::size_t seed =
                hash_mix(std::hash<std::string_view>()(k.module), std::hash<std::string_view>()(k.name));
            return seed ^ static_cast<std::size_t>(k.line);
        }
        template <typename A, typename B> bool operator()(const A& a, const B& b) const {
            const Key x = key(a), y = key(b);
            return x.line == y.line && x.module == y.module && x.name == y.name;
        }
        Key key(std::size_t index) const;
        static Key key(const Key& key) { return key; }
    };
    // The table derives from its hash and its comparison, which must be types
    // of their own.
    struct RecordHash : RecordKeys {};
    struct RecordEqual : RecordKeys {};

    std::string_view source_;
    const MemberChains& chains_;
    WordPlaces imports_;
    bool active_;
    std::vector<JSImport> records_;
    tsl::robin_set<std::size_t, RecordHash, RecordEqual> seen_{0, RecordHash{{&records_}}, RecordEqual{{&records_}}};
};

// Records for `import('...')` calls with exactly one plain string argument.
std::vector<JSImport> dynamic_imports_in_program(std::string_view source, TSNode root);

}  // namespace tolvar
