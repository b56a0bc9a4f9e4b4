#pragma once
// Whether the root extension.js explains, at disable(), why it keeps running
// on the lock screen.

#include <optional>
#include <vector>

#include "analyzer/facts/base.hpp"
#include "analyzer/file/entrypoint_collectors.hpp"
#include "models/records.hpp"

namespace tolvar {

// The syntax nodes of one file named extension.js (empty lists for other files).
struct SessionModesFact : SessionModesFacts {
    static constexpr const char* NAME = "SessionModesFact";
};

class SessionModesFactBuilder final : public FileFactBuilder<SessionModesFact> {
public:
    SessionModesFact build(const FileFactContext& ctx) const override;
};

struct DisableMethodObservation {
    Evidence method_evidence;                  // the first disable() declaration
    std::optional<Evidence> comment_evidence;  // the first session comment at a method it reaches
};

// No observation when the package has no analysed root extension.js or that
// file has no disable().
struct SessionModesExtensionFact {
    static constexpr const char* NAME = "SessionModesExtensionFact";
    std::optional<DisableMethodObservation> disable_observation;
};

class SessionModesExtensionFactBuilder final : public ExtensionFactBuilder<SessionModesExtensionFact> {
public:
    std::vector<FactKey> required_file_facts() const override { return {fact_key<SessionModesFact>()}; }
    SessionModesExtensionFact build(const ExtensionFactContext& ctx) const override;
};

}  // namespace tolvar
