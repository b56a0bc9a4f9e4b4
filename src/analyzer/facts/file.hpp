#pragma once
// File facts: per-file knowledge that rules read through the fact store.

#include "analyzer/facts/base.hpp"
#include "api_data/api_data.hpp"

namespace tolvar {

// Variables declared with `get_child('stylesheet.css')` as their initial value.
struct StylesheetBindingFact {
    static constexpr const char* NAME = "StylesheetBindingFact";
    NameSet bindings;
};

class StylesheetBindingFactBuilder final : public FileFactBuilder<StylesheetBindingFact> {
public:
    StylesheetBindingFact build(const FileFactContext& ctx) const override;
};

// Top-level functions that pass their first parameter on as the argument
// vector of a process launch.
struct SpawnWrapperFact {
    static constexpr const char* NAME = "SpawnWrapperFact";
    NameSet wrappers;
};

class SpawnWrapperFactBuilder final : public FileFactBuilder<SpawnWrapperFact> {
public:
    SpawnWrapperFact build(const FileFactContext& ctx) const override;
};

}  // namespace tolvar
