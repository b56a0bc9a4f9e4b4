#include "analyzer/patterns.hpp"

#include <cstring>
#include <functional>
#include <queue>
#include <unordered_map>

#include "analyzer/spawn.hpp"
#include "ast/queries.hpp"

namespace tolvar {

namespace {

bool is_type(TSNode node, const char* type) {
    return !is_null_node(node) && std::strcmp(ts_node_type(node), type) == 0;
}

// Appends the parts of `from` to `into`, merging a known piece into a known
// piece and dropping a gap after a gap.
void append_parts(StringPattern& into, const StringPattern& from) {
    for (const std::optional<std::string>& part : from.parts) {
        if (into.parts.empty()) {
            into.parts.push_back(part);
        } else if (!part) {
            if (into.parts.back()) into.parts.push_back(std::nullopt);
        } else if (into.parts.back()) {
            *into.parts.back() += *part;
        } else {
            into.parts.push_back(part);
        }
    }
}

void append_text(StringPattern& into, std::string text) {
    if (!into.parts.empty() && into.parts.back()) {
        *into.parts.back() += text;
    } else {
        into.parts.push_back(std::move(text));
    }
}

void append_gap(StringPattern& into) {
    if (into.parts.empty() || into.parts.back()) into.parts.push_back(std::nullopt);
}

constexpr std::size_t PART_WEIGHT = sizeof(std::optional<std::string>);

// Evaluates one expression with an explicit stack, so long sums and nested
// templates in generated code cannot exhaust the call stack. Names of the
// constant table that were looked up and missing are reported to `missing`
// when given: only they can change the result once the table grows.
//
// Every node opened and every value built or copied is paid for from the
// budget; when it runs out the evaluation stops and gives absent. A value
// that would outgrow MAX_PATTERN_BYTES becomes a single gap, to which later
// text is still appended.
class PatternEvaluator {
public:
    PatternEvaluator(std::string_view source, const PatternTable& const_patterns, const PatternTable& getter_patterns,
                     std::vector<std::string>* missing, FoldBudget& budget)
        : source_(source), consts_(const_patterns), getters_(getter_patterns), missing_(missing), budget_(budget) {}

    // Each call starts afresh (a spent budget stays spent), so one evaluator
    // may serve many expressions.
    std::optional<StringPattern> evaluate(TSNode root) {
        spent_ = false;
        stack_.clear();
        std::optional<StringPattern> value;
        bool pending = open(root, value);
        bool delivered = false;  // `value` holds the result of the top frame's pending item
        while (pending && !stack_.empty() && !spent_) {
            Frame& frame = stack_.back();
            if (delivered) {
                delivered = false;
                if (frame.is_template) {
                    if (value) {
                        add(frame, *value);
                    } else {
                        add_gap(frame);
                    }
                } else if (!value) {
                    stack_.pop_back();  // an unknown operand makes the whole sum unknown
                    delivered = true;
                    continue;
                } else if (!frame.acc) {
                    frame.weight = pattern_weight(*value);
                    frame.acc = std::move(value);
                } else {
                    add(frame, *value);
                }
            }
            if (frame.next == frame.items.size()) {
                value = std::move(frame.acc);
                stack_.pop_back();
                delivered = true;
                continue;
            }
            TSNode item = frame.items[frame.next++];
            if (frame.is_template) {
                const std::string_view type = node_type(item);
                if (type == "string_fragment") {
                    add_text(frame, node_text_view(source_, item));
                    continue;
                }
                if (type != "template_substitution") continue;  // backticks, escape sequences
                if (ts_node_named_child_count(item) == 0) {
                    value = std::nullopt;
                    stack_.pop_back();
                    delivered = true;
                    continue;
                }
                item = tolvar_node_first_named_child(item);
            }
            if (!open(item, value)) delivered = true;
        }
        if (spent_) return std::nullopt;
        return value;
    }

private:
    struct Frame {
        bool is_template;
        NodeList items;  // a frame per nesting level: kept small
        size_t next = 0;
        std::optional<StringPattern> acc;
        std::size_t weight = 0;  // of acc
    };

    bool charge(std::size_t bytes) {
        if (spent_ || bytes > budget_.bytes) {
            spent_ = true;
            return false;
        }
        budget_.bytes -= bytes;
        return true;
    }

    bool charge_node() {
        if (spent_ || budget_.nodes == 0) {
            spent_ = true;
            return false;
        }
        --budget_.nodes;
        return true;
    }

    // Whether the frame's value may grow by `weight`; when it may not, the
    // value becomes a gap. False also when the budget is spent.
    bool grow(Frame& frame, std::size_t weight) {
        if (frame.weight + weight > MAX_PATTERN_BYTES) {
            frame.acc = StringPattern{{std::nullopt}};
            frame.weight = PART_WEIGHT;
            return false;
        }
        if (!charge(weight)) return false;
        frame.weight += weight;
        return true;
    }

    void add(Frame& frame, const StringPattern& from) {
        if (grow(frame, pattern_weight(from))) append_parts(*frame.acc, from);
    }

    void add_text(Frame& frame, std::string_view text) {
        if (grow(frame, text.size())) append_text(*frame.acc, std::string(text));
    }

    void add_gap(Frame& frame) {
        if (frame.acc->parts.empty() || frame.acc->parts.back()) {
            if (grow(frame, PART_WEIGHT)) append_gap(*frame.acc);
        }
    }

    // A copy of a table's value, paid for.
    std::optional<StringPattern> copy(const StringPattern& pattern) {
        std::size_t weight = pattern_weight(pattern);
        if (!charge(weight)) return std::nullopt;
        return pattern;
    }

    // Either evaluates the node at once into `value` (returns false) or pushes
    // a frame for a template or a sum (returns true).
    bool open(TSNode node, std::optional<StringPattern>& value) {
        value = std::nullopt;
        if (is_null_node(node) || !charge_node()) return false;
        const std::string_view type = node_type(node);
        // A string, or a template without substitutions, is its own text.
        std::optional<std::string> literal;
        if (type == "string" || type == "template_string") literal = extract_literal_string(source_, node);
        if (literal) {
            if (!charge(literal->size() + PART_WEIGHT)) return false;
            value = literal->size() + PART_WEIGHT > MAX_PATTERN_BYTES ? StringPattern{{std::nullopt}}
                                                                      : pattern_from_literal(std::move(*literal));
            return false;
        }
        if (type == "template_string") {
            stack_.push_back(Frame{true, children(node), 0, pattern_from_literal(""), PART_WEIGHT});
            return true;
        }
        if (type == "binary_expression") {
            std::optional<TSNode> left = field_child(node, "left");
            std::optional<TSNode> right = field_child(node, "right");
            std::optional<TSNode> op = field_child(node, "operator");
            if (!left || !right || !op || node_text_view(source_, *op) != "+") return false;
            stack_.push_back(Frame{false, {*left, *right}, 0, std::nullopt, 0});
            return true;
        }
        if (type == "identifier") {
            std::string_view name = node_text_view(source_, node);
            auto found = consts_.find(name);
            if (found != consts_.end()) {
                value = copy(found->second);
            } else if (missing_ != nullptr) {
                missing_->emplace_back(name);
            }
            return false;
        }
        if (type == "member_expression") {
            PartList parts = member_expression_parts(source_, node);
            if (parts.size() == 2 && parts[0] == "this") {
                auto found = getters_.find(parts[1]);
                if (found != getters_.end()) value = copy(found->second);
            }
        }
        return false;
    }

    std::string_view source_;
    const PatternTable& consts_;
    const PatternTable& getters_;
    std::vector<std::string>* missing_;
    FoldBudget& budget_;
    bool spent_ = false;
    std::vector<Frame> stack_;
};

}  // namespace

std::optional<std::string> StringPattern::exact() const {
    std::string text;
    for (const std::optional<std::string>& part : parts) {
        if (!part) return std::nullopt;
        text += *part;
    }
    return text;
}

std::string StringPattern::prefix() const {
    std::string text;
    for (const std::optional<std::string>& part : parts) {
        if (!part) break;
        text += *part;
    }
    return text;
}

std::string StringPattern::suffix() const {
    size_t start = parts.size();
    while (start > 0 && parts[start - 1]) --start;
    std::string text;
    for (size_t i = start; i < parts.size(); ++i) text += *parts[i];
    return text;
}

StringPattern pattern_from_literal(std::string value) { return StringPattern{{std::move(value)}}; }

FoldBudget fold_budget_for(std::string_view source) {
    return FoldBudget{.nodes = 64 * 1024 + source.size(), .bytes = 16 * MAX_PATTERN_BYTES + 16 * source.size()};
}

std::size_t pattern_weight(const StringPattern& pattern) {
    std::size_t weight = 0;
    for (const std::optional<std::string>& part : pattern.parts) weight += PART_WEIGHT + (part ? part->size() : 0);
    return weight;
}

std::optional<StringPattern> concat_patterns(const std::optional<StringPattern>& left,
                                             const std::optional<StringPattern>& right) {
    if (!left || !right) return std::nullopt;
    StringPattern result;
    append_parts(result, *left);
    append_parts(result, *right);
    return result;
}

std::optional<StringPattern> evaluate_string_pattern(std::string_view source, TSNode node,
                                                     const PatternTable& const_patterns,
                                                     const PatternTable& getter_patterns, FoldBudget* budget) {
    FoldBudget own = fold_budget_for(source);
    return PatternEvaluator(source, const_patterns, getter_patterns, nullptr, budget ? *budget : own).evaluate(node);
}

struct StringPatternEvaluator::State {
    PatternEvaluator evaluator;
};

StringPatternEvaluator::StringPatternEvaluator(std::string_view source, const PatternTable& const_patterns,
                                               const PatternTable& getter_patterns, FoldBudget& budget)
    : state_(new State{PatternEvaluator(source, const_patterns, getter_patterns, nullptr, budget)}) {}

StringPatternEvaluator::~StringPatternEvaluator() = default;

std::optional<StringPattern> StringPatternEvaluator::evaluate(TSNode node) { return state_->evaluator.evaluate(node); }

std::optional<StringPattern> single_return_pattern(std::string_view source, TSNode method,
                                                   const PatternTable& const_patterns, FoldBudget* budget) {
    std::optional<TSNode> body = field_child(method, "body");
    if (!body) return std::nullopt;
    std::optional<TSNode> only_return;
    for (TSNode statement : named_children(*body)) {
        if (!is_type(statement, "return_statement")) continue;
        if (only_return) return std::nullopt;
        only_return = statement;
    }
    if (!only_return) return std::nullopt;
    std::optional<TSNode> returned = field_child(*only_return, "argument");
    if (!returned && ts_node_named_child_count(*only_return) > 0)
        returned = tolvar_node_first_named_child(*only_return);
    if (!returned) return std::nullopt;
    const PatternTable no_getters;
    return evaluate_string_pattern(source, *returned, const_patterns, no_getters, budget);
}

// Equivalent to walking every declarator in source order, pass after pass,
// until a pass adds nothing, but it re-evaluates a declarator only when a
// name it found missing has since been added: in the same pass when that
// name was added above it, in the next pass otherwise. A chain of names
// declared in reverse order then costs one evaluation per link instead of
// one full walk per link.
PatternTable const_patterns_in_program(std::string_view source, TSNode root, const PatternTable& getter_patterns,
                                       FoldBudget* budget) {
    std::vector<TSNode> declarators;
    for (TSNode node : iter_nodes(root))
        if (is_type(node, "variable_declarator")) declarators.push_back(node);
    return const_patterns_of_declarators(source, declarators, getter_patterns, budget);
}

PatternTable const_patterns_of_declarators(std::string_view source, const std::vector<TSNode>& declarator_nodes,
                                           const PatternTable& getter_patterns, FoldBudget* budget) {
    FoldBudget own = fold_budget_for(source);
    if (budget == nullptr) budget = &own;
    struct Declarator {
        std::string key;
        TSNode value;
        size_t scheduled_pass;
    };
    std::vector<Declarator> declarators;
    for (TSNode node : declarator_nodes) {
        std::optional<TSNode> name = field_child(node, "name");
        std::optional<TSNode> value = field_child(node, "value");
        if (name && value) declarators.push_back({node_text(source, *name), *value, 1});
    }

    PatternTable table;
    std::unordered_map<std::string, std::vector<size_t>> waiting_on;  // missing name -> declarators
    std::vector<size_t> pass_items(declarators.size());
    for (size_t i = 0; i < pass_items.size(); ++i) pass_items[i] = i;
    std::vector<std::string> missing;
    for (size_t pass = 1; !pass_items.empty(); ++pass) {
        std::priority_queue<size_t, std::vector<size_t>, std::greater<>> queue(std::greater<>(), std::move(pass_items));
        pass_items.clear();
        while (!queue.empty()) {
            size_t index = queue.top();
            queue.pop();
            Declarator& declarator = declarators[index];
            if (table.contains(declarator.key)) continue;
            missing.clear();
            std::optional<StringPattern> pattern =
                PatternEvaluator(source, table, getter_patterns, &missing, *budget).evaluate(declarator.value);
            if (!pattern) {
                for (const std::string& name : missing) waiting_on[name].push_back(index);
                continue;
            }
            auto waiters = waiting_on.find(declarator.key);
            table.emplace(declarator.key, std::move(*pattern));
            if (waiters == waiting_on.end()) continue;
            for (size_t waiter : waiters->second) {
                size_t due = waiter > index ? pass : pass + 1;
                if (declarators[waiter].scheduled_pass >= due) continue;
                declarators[waiter].scheduled_pass = due;
                if (due == pass) {
                    queue.push(waiter);
                } else {
                    pass_items.push_back(waiter);
                }
            }
            waiting_on.erase(waiters);
        }
    }
    return table;
}

}  // namespace tolvar
