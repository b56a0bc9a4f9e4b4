#pragma once
// What the root prefs.js does: the old getPreferencesWidget() entry, and the
// objects fillPreferencesWindow() keeps on the exported class with or without
// a close-request connection to let them go.

#include <string>
#include <vector>

#include "analyzer/facts/base.hpp"
#include "analyzer/file/entrypoint_collectors.hpp"
#include "models/records.hpp"

namespace tolvar {

// The syntax nodes of one file named prefs.js (empty lists for other files).
struct PrefsFact : PrefsFacts {
    static constexpr const char* NAME = "PrefsFact";
};

class PrefsFactBuilder final : public FileFactBuilder<PrefsFact> {
public:
    PrefsFact build(const FileFactContext& ctx) const override;
};

struct PreferencesMethodObservation {
    std::string name;
    Evidence evidence;
};

struct PreferencesStateAssignmentObservation {
    std::string field_name;  // X of `this.X = ...`
    std::string value_kind;  // "new_expression" or "call_expression"
    Evidence evidence;
};

struct PreferencesCleanupObservation {
    std::string signal_name;  // always "close-request"
    Evidence evidence;
};

// The evidence of the root prefs.js; empty when the package has none or it
// was not analysed. Lists keep the order of the file fact.
struct PrefsExtensionFact {
    static constexpr const char* NAME = "PrefsExtensionFact";
    std::vector<PreferencesMethodObservation> method_observations;
    std::vector<PreferencesStateAssignmentObservation> state_assignment_observations;
    std::vector<PreferencesCleanupObservation> cleanup_observations;
};

class PrefsExtensionFactBuilder final : public ExtensionFactBuilder<PrefsExtensionFact> {
public:
    std::vector<FactKey> required_file_facts() const override { return {fact_key<PrefsFact>()}; }
    PrefsExtensionFact build(const ExtensionFactContext& ctx) const override;
};

}  // namespace tolvar
