/*
 * Turns the syntax nodes of a preferences script into observations with evidence, in two stages.
 * The file stage collects nodes from each file's text and top level; the extension stage looks up
 * the one entrypoint path and reads back the nodes stored for it. Nodes, text and path must belong
 * to the same file, since evidence is located by all three.
 */
#include "analyzer/facts/prefs.hpp"

#include "analyzer/evidence.hpp"
#include "analyzer/lifecycle/base.hpp"

namespace tolvar {

PrefsFact PrefsFactBuilder::build(const FileFactContext& ctx) const {
    // Method bodies are read from the model's block nodes, not walked again.
    MethodCallCache calls(ctx.file);
    return {PrefsFactsCollector().collect(ctx.file.text, ctx.file.top_level, ctx.file.path, &calls)};
}

PrefsExtensionFact PrefsExtensionFactBuilder::build(const ExtensionFactContext& ctx) const {
    PrefsExtensionFact fact;
    const auto path = analysed_package_file(ctx.extension, PREFERENCES_ENTRYPOINT_PACKAGE_PATH);
    if (!path) return fact;
    const std::string& text = ctx.extension.files.at(*path)->text;
    const PrefsFact& prefs = ctx.file_fact<PrefsFact>(*path);
    auto evidence = [&](TSNode node) { return node_evidence(*path, text, node, ctx.extension.mapper); };
    for (TSNode node : prefs.get_preferences_widget_nodes)
        fact.method_observations.push_back({"getPreferencesWidget", evidence(node)});
    for (TSNode node : prefs.state_assignment_nodes) {
        auto value = retained_value_node(node);
        // A missing field name or value becomes an empty string, so each assignment node still
        // yields one observation.
        fact.state_assignment_observations.push_back(
            {retained_field_name(text, node).value_or(""), value ? ts_node_type(*value) : "", evidence(node)});
    }
    for (TSNode node : prefs.close_request_cleanup_nodes)
        fact.cleanup_observations.push_back({"close-request", evidence(node)});
    return fact;
}

}  // namespace tolvar
