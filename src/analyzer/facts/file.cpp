/*
 * Both builds run a fresh collector over the file's text and its already gathered calls and wrap
 * the resulting names, keeping no state between files.
 */
#include "analyzer/facts/file.hpp"

#include "analyzer/file/call_collectors.hpp"

namespace tolvar {

StylesheetBindingFact StylesheetBindingFactBuilder::build(const FileFactContext& ctx) const {
    return {.bindings = StylesheetBindingCollector().collect(ctx.file.text, ctx.file.calls)};
}

SpawnWrapperFact SpawnWrapperFactBuilder::build(const FileFactContext& ctx) const {
    return {.wrappers = SpawnWrapperCollector(ctx.api).collect(ctx.file.text, ctx.file.declarations, ctx.file.calls)};
}

}  // namespace tolvar
