#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/patterns.hpp"
#include "ast/queries.hpp"
#include "ast/syntax.hpp"

using tolvar::PatternTable;
using tolvar::StringPattern;

namespace {

using MethodList = std::vector<std::pair<std::string, std::vector<TSNode>>>;

bool is_type(TSNode node, const char* type) { return std::strcmp(ts_node_type(node), type) == 0; }

// Known pieces quoted, gaps as "*": {"./", gap, ".js"} is './' * '.js'.
std::string show(const std::optional<StringPattern>& pattern) {
    if (!pattern) return "<absent>";
    std::string text;
    for (const std::optional<std::string>& part : pattern->parts) {
        if (!text.empty()) text += ' ';
        text += part ? "'" + *part + "'" : "*";
    }
    return text;
}

// Every method definition of the file under its name, in source order.
MethodList methods_of(std::string_view source, TSNode root) {
    MethodList methods;
    for (TSNode node : tolvar::iter_nodes(root)) {
        if (!is_type(node, "method_definition")) continue;
        std::string name = tolvar::node_text(source, *tolvar::field_child(node, "name"));
        auto it = std::find_if(methods.begin(), methods.end(), [&](const auto& entry) { return entry.first == name; });
        if (it == methods.end()) it = methods.insert(methods.end(), {name, {}});
        it->second.push_back(node);
    }
    return methods;
}

// The right side of the file's last `result = ...` assignment.
TSNode result_expression(TSNode root) {
    TSNode found{};
    for (TSNode node : tolvar::iter_nodes(root)) {
        if (is_type(node, "assignment_expression")) found = *tolvar::field_child(node, "right");
    }
    return found;
}

// The constant table as the plain definition computes it: walk every
// declarator in source order, pass after pass, until a pass adds nothing.
PatternTable const_patterns_by_full_passes(std::string_view source, TSNode root, const PatternTable& getters) {
    PatternTable table;
    for (bool added = true; added;) {
        added = false;
        for (TSNode node : tolvar::iter_nodes(root)) {
            if (!is_type(node, "variable_declarator")) continue;
            auto name = tolvar::field_child(node, "name");
            auto value = tolvar::field_child(node, "value");
            if (!name || !value) continue;
            std::string key = tolvar::node_text(source, *name);
            if (table.contains(key)) continue;
            if (auto pattern = tolvar::evaluate_string_pattern(source, *value, table, getters)) {
                table.emplace(key, *pattern);
                added = true;
            }
        }
    }
    return table;
}

}  // namespace

TEST(StringPattern, DerivedValuesAndConcatenation) {
    StringPattern parts{{"./", std::nullopt, "/", std::nullopt, ".js"}};
    EXPECT_EQ(parts.exact(), std::nullopt);
    EXPECT_EQ(parts.prefix(), "./");
    EXPECT_EQ(parts.suffix(), ".js");

    StringPattern known = tolvar::pattern_from_literal("abc");
    EXPECT_EQ(known.exact(), "abc");
    EXPECT_EQ(known.prefix(), "abc");
    EXPECT_EQ(known.suffix(), "abc");
    EXPECT_EQ(tolvar::pattern_from_literal("").exact(), "");

    StringPattern gap_end{{"a", std::nullopt}};
    StringPattern gap_start{{std::nullopt, "b"}};
    EXPECT_EQ(show(tolvar::concat_patterns(gap_end, gap_start)), "'a' * 'b'");
    EXPECT_EQ(show(tolvar::concat_patterns(known, known)), "'abcabc'");
    EXPECT_EQ(tolvar::concat_patterns(known, std::nullopt), std::nullopt);
    EXPECT_EQ(tolvar::concat_patterns(std::nullopt, known), std::nullopt);
    EXPECT_EQ(show(gap_end), "'a' *");  // inputs unchanged
}

TEST(EvaluateStringPattern, ExpressionsAgainstConstantsAndGetters) {
    struct Case {
        std::string source;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"result = './ui/panel.js';", "'./ui/panel.js'"},
        {"result = \"./ui/panel.js\";", "'./ui/panel.js'"},
        {"result = `./modules/${name}.js`;", "'./modules/' * '.js'"},
        {"const name = './x';\nresult = `./modules/${name}.js`;", "'./modules/./x.js'"},
        {"result = './lib/' + name + '.js';", "<absent>"},
        {"const name = 'n';\nresult = './lib/' + name + '.js';", "'./lib/n.js'"},
        {"result = ``;", "''"},
        {"result = `a\\nb`;", "'ab'"},
        {"result = `${dir}`;", "'${dir}'"},
        {"result = `${a}${b}`;", "'' *"},
        {"result = `p/${'x' + y}/s`;", "'p/' * '/s'"},
        {"const c = 'C';\nresult = `a${`b${c}`}`;", "'abC'"},
        {"result = `a${`b${c}`}d`;", "'ab' * 'd'"},
        {"class E { get dir() { return './modules'; } m() { result = this.dir + '/a.js'; } }", "'./modules/a.js'"},
        {"class E { get dir() { return './modules'; } m() { result = this.dir(); } }", "<absent>"},
        {"class E { get dir() { return './modules'; } m() { result = other.dir; } }", "<absent>"},
        {"result = a - b;", "<absent>"},
        {"const a = 'x';\nresult = (a);", "<absent>"},
        {"result = c ? 'a' : 'b';", "<absent>"},
        {"result = 3;", "<absent>"},
    };
    for (const Case& c : cases) {
        auto tree = tolvar::parse_js(c.source);
        TSNode root = tree->root();
        PatternTable consts = tolvar::const_patterns_in_program(c.source, root, {});
        PatternTable getters = tolvar::getter_patterns_in_program(c.source, methods_of(c.source, root), consts);
        auto pattern = tolvar::evaluate_string_pattern(c.source, result_expression(root), consts, getters);
        EXPECT_EQ(show(pattern), c.expected) << c.source;
    }
}

TEST(EvaluateStringPattern, LongSumsDoNotRecurse) {
    std::string source = "result = 'a'";
    for (int i = 0; i < 50000; ++i) source += " + 'b'";
    source += ";";
    auto tree = tolvar::parse_js(source);
    auto pattern = tolvar::evaluate_string_pattern(source, result_expression(tree->root()), {}, {});
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->exact()->size(), 50001u);
}

// One evaluator serves expression after expression: one that ran out of
// budget half-way (leaving a template open) does not spoil the next ones.
TEST(StringPatternEvaluator, EachExpressionStartsAfresh) {
    const std::string source =
        "result = `pre${'" + std::string(200, 'x') + "'}`;\nresult = `./m${x}.js`;\nresult = 'ab';";
    auto tree = tolvar::parse_js(source);
    std::vector<TSNode> expressions;
    for (TSNode node : tolvar::iter_nodes(tree->root()))
        if (is_type(node, "assignment_expression")) expressions.push_back(*tolvar::field_child(node, "right"));
    ASSERT_EQ(expressions.size(), 3u);
    tolvar::FoldBudget budget{.nodes = 1000, .bytes = 100};
    const PatternTable none;
    tolvar::StringPatternEvaluator evaluator(source, none, none, budget);
    EXPECT_EQ(show(evaluator.evaluate(expressions[0])), "<absent>");
    EXPECT_EQ(show(evaluator.evaluate(expressions[1])), "'./m' * '.js'");
    EXPECT_EQ(show(evaluator.evaluate(expressions[2])), "'ab'");
}

TEST(GetterPatterns, OnlyMethodsWithOneDirectReturn) {
    const std::string source = R"(
const base = './lib';
class E {
    get dir() { return base + '/ui'; }
    get two() { return './a'; return './b'; }
    get guarded() { if (x) return './a'; return './b'; }
    get nested() { if (x) { return './a'; } }
    plain() { log('x'); return './plain'; }
    get via() { return this.dir; }
    get empty() { return; }
    get chosen() { return unknown; }
    set chosen(v) { return './from-setter'; }
}
)";
    auto tree = tolvar::parse_js(source);
    PatternTable consts = tolvar::const_patterns_in_program(source, tree->root(), {});
    PatternTable getters = tolvar::getter_patterns_in_program(source, methods_of(source, tree->root()), consts);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [name, pattern] : getters) entries.emplace_back(name, show(pattern));
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                           {"chosen", "'./from-setter'"},
                           {"dir", "'./lib/ui'"},
                           {"guarded", "'./b'"},  // the return inside the if is not a direct child
                           {"plain", "'./plain'"}}));
}

TEST(ConstPatterns, MatchesRepeatedFullPasses) {
    const std::vector<std::string> sources = {
        // a later declaration resolves an earlier one in the next pass
        "const b = a + '/x';\nconst a = './lib';",
        // a template takes its gap in the first pass and keeps it
        "const a = `${b}/x`;\nconst b = './lib';",
        // the first declaration of a name wins, whatever its scope
        "const a = './a';\nfunction f() { let a = './b'; var c = a + '/c'; }",
        // a name added early in a pass unblocks a later one in the same pass
        "const y = z + 'y';\nconst x = y + '!';\nconst z = 'z';",
        "const y = z + 'y';\nconst x = y + `-${w}`;\nconst w = v + 'w';\nconst v = 'v';\nconst z = 'z';",
        "const c = b + '1';\nconst a = 'x';\nconst b = a + '2';\nconst d = c + b;",
        // unresolvable and self-referencing names, destructuring keys
        "const s = s + 'x';\nconst t = u;\nconst {k} = 'v';\nlet n;\nconst q = `${s}`;",
        "class E { get dir() { return './d'; } }\nconst p = this.dir + '/x.js';",
    };
    for (const std::string& source : sources) {
        auto tree = tolvar::parse_js(source);
        PatternTable getters;
        getters.emplace("dir", tolvar::pattern_from_literal("./d"));
        EXPECT_EQ(tolvar::const_patterns_in_program(source, tree->root(), getters),
                  const_patterns_by_full_passes(source, tree->root(), getters))
            << source;
    }

    auto tree = tolvar::parse_js(sources[0]);
    EXPECT_EQ(show(tolvar::const_patterns_in_program(sources[0], tree->root(), {}).at("b")), "'./lib/x'");
}

TEST(ConstPatterns, ResolvesAChainDeclaredInReverseOrder) {
    const int length = 5000;
    std::string source;
    for (int i = 1; i < length; ++i) source += "const a" + std::to_string(i) + " = a" + std::to_string(i + 1) + ";\n";
    source += "const a" + std::to_string(length) + " = './end.js';\n";
    auto tree = tolvar::parse_js(source);
    PatternTable table = tolvar::const_patterns_in_program(source, tree->root(), {});
    EXPECT_EQ(table.size(), static_cast<size_t>(length));
    EXPECT_EQ(show(table.at("a1")), "'./end.js'");
}

namespace {

// `const a0 = '<16 bytes>'; const a1 = a0 + a0; ...` up to a<count>.
std::string doubling_constants(int count) {
    std::string source = "const a0 = './modules/piece/';\n";
    for (int i = 1; i <= count; ++i) {
        const std::string previous = "a" + std::to_string(i - 1);
        source += "const a" + std::to_string(i) + " = " + previous + " + " + previous + ";\n";
    }
    return source;
}

}  // namespace

// Each line doubles a value: past the cap a value is a gap, and text around
// it is still known.
TEST(ConstPatterns, ValuesThatDoubleBecomeGapsPastTheCap) {
    const std::string source = doubling_constants(60) +
                               "const tail = a60 + '.js';\n"
                               "const framed = `./${a60}/x.js`;\n"
                               "const whole = a11 + a11;\n";
    auto tree = tolvar::parse_js(source);
    PatternTable table = tolvar::const_patterns_in_program(source, tree->root(), {});
    ASSERT_EQ(table.size(), 64u);
    // a11 holds 16 * 2^11 = 32 KiB; a12 would hold 64 KiB and a part more.
    ASSERT_TRUE(table.at("a11").exact());
    EXPECT_EQ(table.at("a11").exact()->size(), 32768u);
    EXPECT_EQ(show(table.at("a12")), "*");
    EXPECT_EQ(show(table.at("a60")), "*");
    EXPECT_EQ(show(table.at("tail")), "* '.js'");
    EXPECT_EQ(show(table.at("framed")), "'./' * '/x.js'");
    EXPECT_EQ(show(table.at("whole")), "*");
}

// Thousands of constants each copying a large one: what the table keeps, and
// the folding work, stay within the file's budget; the constants past it
// stay unknown.
TEST(ConstPatterns, CopiesOfLargeValuesStayWithinTheBudget) {
    std::string source = doubling_constants(10);  // a10 holds 16 KiB
    for (int i = 0; i < 5000; ++i) source += "const b" + std::to_string(i) + " = a10 + a10;\n";
    auto tree = tolvar::parse_js(source);
    tolvar::FoldBudget budget = tolvar::fold_budget_for(source);
    const std::size_t given = budget.bytes;
    PatternTable table = tolvar::const_patterns_in_program(source, tree->root(), {}, &budget);
    std::size_t kept = 0;
    for (const auto& [name, pattern] : table) kept += tolvar::pattern_weight(pattern);
    EXPECT_LE(kept, given);
    EXPECT_LT(budget.bytes, given);
    EXPECT_EQ(table.at("b0").exact()->substr(0, 16), "./modules/piece/");
    EXPECT_FALSE(table.contains("b4999"));

    // A spent budget evaluates nothing more.
    tolvar::FoldBudget spent;
    auto literal = tolvar::parse_js("result = 'x';");
    EXPECT_EQ(tolvar::evaluate_string_pattern("result = 'x';", result_expression(literal->root()), {}, {}, &spent),
              std::nullopt);
}

// A sum of names declared below it in reverse order gains one name per pass
// and is evaluated again on every pass: the node budget ends that after about
// the work of parsing the file, and the sum stays unknown.
TEST(ConstPatterns, ASumReevaluatedOnEveryPassStopsWithinTheBudget) {
    const int count = 3000;
    std::string source = "const x = a1";
    for (int i = 2; i <= count; ++i) source += " + a" + std::to_string(i);
    source += ";\n";
    for (int i = count; i >= 2; --i) source += "const a" + std::to_string(i) + " = a" + std::to_string(i - 1) + ";\n";
    source += "const a1 = 'z';\n";
    auto tree = tolvar::parse_js(source);
    tolvar::FoldBudget budget = tolvar::fold_budget_for(source);
    PatternTable table = tolvar::const_patterns_in_program(source, tree->root(), {}, &budget);
    EXPECT_EQ(budget.nodes, 0u);
    EXPECT_FALSE(table.contains("x"));
    EXPECT_EQ(show(table.at("a2")), "'z'");
}
