/*
 * Collects method and function names from JavaScript call expressions in a syntax tree. Each query
 * finds the calls, splits the callee into its member parts and compares their text, with shared
 * helpers deciding what counts as a signal connection or as `this.X.bind(this)`. The functions
 * keep no state between calls. The variants ending in of_calls take calls already gathered, and
 * their subtree counterparts merely gather the calls and delegate to them. The source must be the
 * text the tree was parsed from, since node text is read out of it.
 */
#include "ast/calls.hpp"

#include <optional>
#include <span>

#include "ast/queries.hpp"

namespace tolvar {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test must come first: with a longer suffix the unsigned subtraction would wrap and
    // substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The nodes of a call's callee part list (see call_callee_parts); only the
// parts a query compares are turned into text, so a callee holding a long
// subscript costs nothing extra.
NodeList callee_part_nodes(TSNode call) {
    // A call without a function field gives an empty list, which the helpers and the part-count
    // tests below treat as no match.
    auto function = field_child(call, "function");
    return function ? member_expression_part_nodes(*function) : NodeList{};
}

// Calls `visit(callee_part_nodes, call)` for every call expression of the
// subtree, in walk order.
template <typename Visit> void for_each_call(TSNode node, Visit&& visit) {
    for (TSNode current : iter_nodes(node)) {
        if (has_type(current, "call_expression")) visit(callee_part_nodes(current), current);
    }
}

// Whether the callee, joined with ".", ends with ".connect" or
// ".connectObject". Only the last part and the separator before it can hold
// such an ending (a part is never shorter on its own with a dot inside).
bool is_signal_connection(std::string_view source, std::span<const TSNode> callee) {
    // back() on an empty list would be undefined.
    if (callee.empty()) return false;
    std::string_view last = node_text_view(source, callee.back());
    // A separate last part must equal the method and have a part before it, so `this._btn.connect`
    // matches and a bare `connect(...)` does not. A last part with dots in its own text, such as
    // "foo().connect", matches when the character before the method is a dot. "disconnect" also
    // ends with "connect", but the character before that is "s", so it is refused.
    for (std::string_view method : {std::string_view("connect"), std::string_view("connectObject")}) {
        if (callee.size() >= 2 && last == method) return true;
        if (last.size() > method.size() && ends_with(last, method) && last[last.size() - method.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

// X when the call, whose callee parts are given, is `this.X.bind(this)` with
// exactly that argument.
std::optional<std::string> bound_this_method(std::string_view source, TSNode call, std::span<const TSNode> callee) {
    // The count is tested first because the indexing relies on it. Exactly three parts also means
    // that `this.a.b.bind(this)` is not taken.
    if (callee.size() != 3 || node_text_view(source, callee[0]) != "this" ||
        node_text_view(source, callee[2]) != "bind") {
        return std::nullopt;
    }
    NodeList arguments = call_arguments(call);
    // `this.X.bind(this, extra)` has two arguments and gives nothing, as does binding to any other
    // object.
    if (arguments.size() != 1 || !has_type(arguments[0], "this")) return std::nullopt;
    return node_text(source, callee[1]);
}

// The same for any node: nothing unless it is a call.
std::optional<std::string> bound_this_method(std::string_view source, TSNode node) {
    if (!has_type(node, "call_expression")) return std::nullopt;
    return bound_this_method(source, node, callee_part_nodes(node));
}

}  // namespace

std::vector<std::string> direct_this_method_calls(std::string_view source, TSNode node) {
    std::vector<std::string> names;
    for_each_call(node, [&](const NodeList& callee, TSNode) {
        // Exactly two parts, so `this.run()` gives "run" while `this.child.run()` gives nothing.
        if (callee.size() == 2 && node_text_view(source, callee[0]) == "this") {
            names.push_back(node_text(source, callee[1]));
        }
    });
    return names;
}

std::vector<std::string> direct_identifier_calls(std::string_view source, TSNode node) {
    std::vector<std::string> names;
    for (TSNode current : iter_nodes(node)) {
        if (!has_type(current, "call_expression")) continue;
        auto function = field_child(current, "function");
        // Tests the callee node's own type, so `f()` counts, but a member callee such as `a.f()`
        // does not.
        if (function && has_type(*function, "identifier")) names.push_back(node_text(source, *function));
    }
    return names;
}

std::vector<std::string> callback_identifier_arguments(std::string_view source, TSNode node) {
    std::vector<std::string> names;
    for_each_call(node, [&](const NodeList& callee, TSNode call) {
        if (!is_signal_connection(source, callee)) return;
        for (TSNode argument : call_arguments(call)) {
            // Takes identifiers that are arguments themselves. One used inside an inline arrow
            // function is not taken for this connection.
            if (has_type(argument, "identifier")) names.push_back(node_text(source, argument));
        }
    });
    return names;
}

std::vector<std::string> bound_this_callback_methods(std::string_view source, TSNode node) {
    std::vector<std::string> names;
    for (TSNode current : iter_nodes(node)) {
        // The overload filters out nodes that are not calls, so the walk can offer it everything.
        // The bind call counts wherever it stands, even outside a connection.
        if (auto method = bound_this_method(source, current)) names.push_back(std::move(*method));
    }
    return names;
}

std::vector<std::string> method_call_names(std::string_view source, TSNode node) {
    std::vector<TSNode> calls;
    // Keeps the calls in walk order, which fixes the order of names within each group of the
    // result.
    for (TSNode current : iter_nodes(node))
        if (has_type(current, "call_expression")) calls.push_back(current);
    return method_call_names_of_calls(source, calls);
}

std::vector<std::string> method_call_names_of_calls(std::string_view source, const std::vector<TSNode>& calls) {
    // One list per query keeps the groups apart during the single pass. For `foo(); this.bar();`
    // the result is bar, foo: grouped by kind, not in source order.
    std::vector<std::string> this_calls, identifier_calls, callbacks, bound;
    for (TSNode current : calls) {
        auto function = field_child(current, "function");
        // The parts are computed once and shared by the tests below, which is what the
        // three-argument bound_this_method is for.
        const NodeList callee = function ? member_expression_part_nodes(*function) : NodeList{};
        if (callee.size() == 2 && node_text_view(source, callee[0]) == "this") {
            this_calls.push_back(node_text(source, callee[1]));
        }
        // The tests are independent, not alternatives. `this.connect(handler)` adds "connect" to
        // the this-calls and "handler" to the callbacks.
        if (function && has_type(*function, "identifier")) identifier_calls.push_back(node_text(source, *function));
        if (is_signal_connection(source, callee)) {
            for (TSNode argument : call_arguments(current)) {
                if (has_type(argument, "identifier")) callbacks.push_back(node_text(source, argument));
            }
        }
        if (auto method = bound_this_method(source, current, callee)) bound.push_back(std::move(*method));
    }
    // this_calls already holds the first group, so the others are appended in the order that
    // callers of the four separate queries would get. The names are moved, since the lists end
    // here.
    for (auto* more : {&identifier_calls, &callbacks, &bound}) {
        for (std::string& name : *more) this_calls.push_back(std::move(name));
    }
    return this_calls;
}

std::vector<std::string> connect_bound_this_callback_methods(std::string_view source, TSNode node) {
    std::vector<std::string> names;
    for_each_call(node, [&](const NodeList& callee, TSNode call) {
        if (!is_signal_connection(source, callee)) return;
        for (TSNode argument : call_arguments(call)) {
            // Only a bind call that is itself an argument counts. One inside an arrow function's
            // body is left out here, although bound_this_callback_methods would report it.
            if (auto method = bound_this_method(source, argument)) names.push_back(std::move(*method));
        }
    });
    return names;
}

std::vector<std::string> connect_callback_methods_for_events(std::string_view source, TSNode node,
                                                             const std::unordered_set<std::string>& events) {
    std::vector<TSNode> calls;
    for (TSNode current : iter_nodes(node))
        if (has_type(current, "call_expression")) calls.push_back(current);
    return connect_callback_methods_for_events_of_calls(source, calls, events);
}

std::vector<std::string> connect_callback_methods_for_events_of_calls(std::string_view source,
                                                                      const std::vector<TSNode>& calls,
                                                                      const std::unordered_set<std::string>& events) {
    std::vector<std::string> names;
    for (TSNode call : calls) {
        if (!is_signal_connection(source, callee_part_nodes(call))) continue;
        NodeList arguments = call_arguments(call);
        // A template literal has another node type, so an event name written in backticks is
        // skipped, as is one held in a variable. The empty test protects the index.
        if (arguments.empty() || !has_type(arguments[0], "string")) continue;
        // The quotes belong to the node's text, and the event set holds bare names, so they are
        // removed before the lookup.
        if (!events.count(strip_quote_chars(node_text_view(source, arguments[0])))) continue;
        // Starts after the event name and looks at every later argument, not just the second. With
        // `connectObject('x', onX, owner)` both onX and owner are returned, because an identifier
        // is taken whatever its role.
        for (size_t i = 1; i < arguments.size(); ++i) {
            if (has_type(arguments[i], "identifier")) {
                names.push_back(node_text(source, arguments[i]));
            } else if (auto method = bound_this_method(source, arguments[i])) {
                names.push_back(std::move(*method));
            }
        }
    }
    return names;
}

}  // namespace tolvar
