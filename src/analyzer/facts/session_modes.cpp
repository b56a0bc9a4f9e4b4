/*
 * Reduces the entrypoint's disable() nodes to at most one observation. The file stage stores the
 * nodes per file; the extension stage picks the entrypoint's nodes and turns the first of each
 * kind into evidence, using that same file's text.
 */
#include "analyzer/facts/session_modes.hpp"

#include "analyzer/evidence.hpp"
#include "analyzer/lifecycle/base.hpp"

namespace tolvar {

SessionModesFact SessionModesFactBuilder::build(const FileFactContext& ctx) const {
    // Method bodies are read from the model's block nodes, not walked again.
    MethodCallCache calls(ctx.file);
    return {
        SessionModesFactsCollector().collect(ctx.file.text, ctx.file.root, ctx.file.top_level, ctx.file.path, &calls)};
}

SessionModesExtensionFact SessionModesExtensionFactBuilder::build(const ExtensionFactContext& ctx) const {
    SessionModesExtensionFact fact;
    const auto path = analysed_package_file(ctx.extension, EXTENSION_ENTRYPOINT_PACKAGE_PATH);
    if (!path) return fact;
    const SessionModesFact& modes = ctx.file_fact<SessionModesFact>(*path);
    // Guards the front() call below, which needs a non-empty list; the observation then stays
    // unset.
    if (modes.disable_method_nodes.empty()) return fact;
    const std::string& text = ctx.extension.files.at(*path)->text;
    auto evidence = [&](TSNode node) { return node_evidence(*path, text, node, ctx.extension.mapper); };
    DisableMethodObservation observation{evidence(modes.disable_method_nodes.front()), std::nullopt};
    // Without a matching comment, comment_evidence stays nullopt while the method is still
    // reported.
    if (!modes.commented_disable_nodes.empty())
        observation.comment_evidence = evidence(modes.commented_disable_nodes.front());
    fact.disable_observation = std::move(observation);
    return fact;
}

}  // namespace tolvar
