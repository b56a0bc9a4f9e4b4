// Console logging rule on inline snippets.

#include <gtest/gtest.h>

#include "analyzer/rules/logging.hpp"
#include "rule_harness.hpp"

using namespace tolvar;
using tolvar::testing::run_file_rule;
using tolvar::testing::summarize;

namespace {

std::string repeat(const std::string& line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += line + "\n";
    return out;
}

// `count` is the total number of ungated calls, while `lines` is the evidence after the cap, so
// they can differ: twelve calls are listed with ten lines.
std::string finding(int count, const std::string& lines) {
    return "EGO-A-004 File contains " + std::to_string(count) +
           " ungated console.log/warn/error calls (threshold: 5). @" + lines;
}

// More than five ungated calls are needed for a finding. A call is gated when an enclosing `if`,
// at any depth, tests a name such as `_debug` or `settings.verbose`. The name must match as a
// whole, so `isDebug` does not gate, and neither does the string `'debug'` passed to a getter.
TEST(ExcessiveLoggingRule, Table) {
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::string> expected;
    } cases[] = {
        {"six ungated calls", repeat("console.log('x');", 6), {finding(6, "1,2,3,4,5,6")}},
        {"five are within the threshold", repeat("console.warn('x');", 5), {}},
        {"gated by a debug field", "if (this._debug) {\n" + repeat("console.log('x');", 6) + "}", {}},
        {"gated by a constant, any case",
         repeat("if (DEBUG) console.error('x');", 3) + "if (Debug) {" + repeat("console.log('x');", 3) + "}",
         {}},
        {"negation and member path still gate", "if (!settings.verbose) {" + repeat("console.log('x');", 6) + "}", {}},
        {"a nested guard gates", "if (this._verbose) { if (ready) {" + repeat("console.log('x');", 6) + "} }", {}},
        {"the else branch is not gated",
         "if (this._debug) {} else {\n" + repeat("console.log('x');", 6) + "}",
         {finding(6, "2,3,4,5,6,7")}},
        {"unlisted guard names do not gate",
         "if (isDebug) {\n" + repeat("console.log('x');", 6) + "}",
         {finding(6, "2,3,4,5,6,7")}},
        {"a call argument is no guard name",
         "if (this._settings.get_boolean('debug')) {\n" + repeat("console.log('x');", 6) + "}",
         {finding(6, "2,3,4,5,6,7")}},
        {"other methods and bare log are not counted",
         repeat("console.info('x');", 3) + repeat("console.debug('x');", 3) + repeat("log('x');", 3) +
             repeat("print('x');", 3),
         {}},
        {"aliased console counts", "const c = console;\n" + repeat("c.log('x');", 6), {finding(6, "2,3,4,5,6,7")}},
        // error, log, warn in that order, each in source order, then cut to ten
        {"method order and evidence cap",
         repeat("console.warn('w');", 4) + repeat("console.log('l');", 4) + repeat("console.error('e');", 4),
         {finding(12, "9,10,11,12,5,6,7,8,1,2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs with the default options; the rows differ in source text alone.
        EXPECT_EQ(summarize(run_file_rule(ExcessiveLoggingRule(), c.source)), c.expected);
    }
}

}  // namespace
