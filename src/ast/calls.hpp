#pragma once
// Name-level call queries over a method or function body: which methods of
// `this` and which plain functions it calls, and which functions and bound
// methods it hands to signal connections. Each walks the whole subtree
// (nested functions, arrow functions and classes included) and returns names
// in the order found, repeats included.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <tree_sitter/api.h>

namespace tolvar {

// X for each call `this.X(...)` (callee parts exactly this, X).
std::vector<std::string> direct_this_method_calls(std::string_view source, TSNode node);

// f for each call `f(...)` whose callee is a plain identifier.
std::vector<std::string> direct_identifier_calls(std::string_view source, TSNode node);

// Each identifier argument of each signal-connection call (a call whose
// dotted callee ends with ".connect" or ".connectObject").
std::vector<std::string> callback_identifier_arguments(std::string_view source, TSNode node);

// X for each bound-method call `this.X.bind(this)` anywhere in the subtree.
std::vector<std::string> bound_this_callback_methods(std::string_view source, TSNode node);

// The names of the four queries above in one walk, concatenated in their
// order: this-method calls, identifier calls, connection callbacks, bound
// methods.
std::vector<std::string> method_call_names(std::string_view source, TSNode node);
// The same from the subtree's call expressions, in walk order, for a caller
// that has them already.
std::vector<std::string> method_call_names_of_calls(std::string_view source, const std::vector<TSNode>& calls);

// X for each argument `this.X.bind(this)` of a signal-connection call.
std::vector<std::string> connect_bound_this_callback_methods(std::string_view source, TSNode node);

// The handlers of signal-connection calls whose first argument is a string
// naming one of the events (exactly, quotes removed): each later argument that
// is an identifier gives its text, each bound-method call `this.X.bind(this)`
// gives X.
std::vector<std::string> connect_callback_methods_for_events(std::string_view source, TSNode node,
                                                             const std::unordered_set<std::string>& events);
// The same from the subtree's call expressions, in walk order.
std::vector<std::string> connect_callback_methods_for_events_of_calls(std::string_view source,
                                                                      const std::vector<TSNode>& calls,
                                                                      const std::unordered_set<std::string>& events);

}  // namespace tolvar
