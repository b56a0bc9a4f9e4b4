#pragma once
// Static string patterns: as much of a string expression as the source fixes,
// as known text pieces and unknown gaps. Reachability reads exact strings,
// prefixes and suffixes from them to follow `import()` of computed paths.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace tolvar {

// Known text pieces and gaps (absent: an unknown run of any length). Patterns
// built by concat_patterns never hold two gaps or two known pieces in a row; a
// known piece may be empty.
struct StringPattern {
    std::vector<std::optional<std::string>> parts;

    // The whole string, when the pattern has no gap.
    std::optional<std::string> exact() const;
    // The known text before the first gap (everything when there is none).
    std::string prefix() const;
    // The known text after the last gap (everything when there is none).
    std::string suffix() const;

    bool operator==(const StringPattern&) const = default;
};

// Name to pattern: the constant table (declarator names) or the getter table
// (method names).
using PatternTable = std::map<std::string, StringPattern, std::less<>>;

// Folding is bounded, so that a few lines of source cannot make it copy or
// keep text without end (each `const b = a + a;` doubles a value). A value's
// weight is its known text in bytes plus the size of one part per part. A
// value that would weigh more than MAX_PATTERN_BYTES, far more than any real
// module path, becomes a gap: text that is not known.
inline constexpr std::size_t MAX_PATTERN_BYTES = 64 * 1024;

// The folding work left for one file: syntax nodes to evaluate, and bytes
// of values to build or copy (each costs its weight). Once either is spent,
// every further evaluation gives absent. A file is given work in proportion
// to its size, far beyond what its ordinary constants need (they use a small
// fraction of it): a node and sixteen bytes per byte of source, and a fixed
// allowance for small files. Folding a file then costs at most a few
// times as much as parsing it.
struct FoldBudget {
    std::size_t nodes = 0;
    std::size_t bytes = 0;
};

FoldBudget fold_budget_for(std::string_view source);

std::size_t pattern_weight(const StringPattern& pattern);

StringPattern pattern_from_literal(std::string value);

// The two patterns one after the other, normalised; absent when either is.
std::optional<StringPattern> concat_patterns(const std::optional<StringPattern>& left,
                                             const std::optional<StringPattern>& right);

// The pattern of a string expression: a string or template literal, a sum of
// string expressions with "+", an identifier of the constant table, or
// `this.name` of the getter table. A template substitution that cannot be
// evaluated becomes a gap; an unknown operand of a sum makes the sum absent.
// Absent for anything else (calls, conditionals, parentheses, numbers).
// The work is taken from `budget`, or from a budget of its own for the
// source when none is given.
std::optional<StringPattern> evaluate_string_pattern(std::string_view source, TSNode node,
                                                     const PatternTable& const_patterns,
                                                     const PatternTable& getter_patterns, FoldBudget* budget = nullptr);

// evaluate_string_pattern for many expressions of one source in a row, with
// one budget: the evaluator's stack is kept from one expression to the next.
class StringPatternEvaluator {
public:
    StringPatternEvaluator(std::string_view source, const PatternTable& const_patterns,
                           const PatternTable& getter_patterns, FoldBudget& budget);
    ~StringPatternEvaluator();
    StringPatternEvaluator(const StringPatternEvaluator&) = delete;
    StringPatternEvaluator& operator=(const StringPatternEvaluator&) = delete;

    std::optional<StringPattern> evaluate(TSNode node);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The pattern a method returns when its body has exactly one direct return
// statement whose expression evaluates (with no getter table, so a getter
// never resolves through another getter); absent otherwise.
std::optional<StringPattern> single_return_pattern(std::string_view source, TSNode method,
                                                   const PatternTable& const_patterns, FoldBudget* budget = nullptr);

// The getter table of a method map (ordered name to definition nodes): each
// name gets the pattern of its first definition that has one.
template <class MethodMap>
PatternTable getter_patterns_in_program(std::string_view source, const MethodMap& methods,
                                        const PatternTable& const_patterns, FoldBudget* budget = nullptr) {
    FoldBudget own = fold_budget_for(source);
    if (budget == nullptr) budget = &own;
    PatternTable table;
    for (const auto& [name, nodes] : methods) {
        for (TSNode node : nodes) {
            if (std::optional<StringPattern> pattern = single_return_pattern(source, node, const_patterns, budget)) {
                table.emplace(name, std::move(*pattern));
                break;
            }
        }
    }
    return table;
}

// The constant table of a file: every variable declarator with an initialiser
// that evaluates, in any scope, keyed by the text of its name. A name keeps
// the first pattern it gets; names declared further down resolve as if the
// file were walked again until nothing new appears.
PatternTable const_patterns_in_program(std::string_view source, TSNode root, const PatternTable& getter_patterns,
                                       FoldBudget* budget = nullptr);

// The same from the file's variable declarators in walk order, for a caller
// that gathered them in a walk it makes anyway.
PatternTable const_patterns_of_declarators(std::string_view source, const std::vector<TSNode>& declarators,
                                           const PatternTable& getter_patterns, FoldBudget* budget = nullptr);

}  // namespace tolvar
