#include "models/records.hpp"

namespace tolvar {
namespace {

Value evidence_to_dict(const Evidence& evidence) {
    Object o;
    o.set("path", evidence.path);
    o.set("line", evidence.line ? Value(*evidence.line) : Value());
    o.set("snippet", evidence.snippet ? Value(*evidence.snippet) : Value());
    return o;
}

}  // namespace

Value Finding::to_dict() const {
    Array evidence_list;
    evidence_list.reserve(evidence.size());
    for (const Evidence& item : evidence) evidence_list.push_back(evidence_to_dict(item));
    Object o;
    o.set("rule_id", rule_id);
    o.set("title", title);
    o.set("severity", severity);
    o.set("message", message);
    o.set("evidence", std::move(evidence_list));
    o.set("source_url", source_url);
    o.set("source_section", source_section);
    return o;
}

Value AnalysisResult::to_dict() const {
    Array finding_list;
    finding_list.reserve(findings.size());
    for (const Finding& finding : findings) finding_list.push_back(finding.to_dict());
    Object o;
    o.set("spec_version", spec_version);
    o.set("summary", summary);
    o.set("findings", std::move(finding_list));
    o.set("artifacts", artifacts);
    return o;
}

}  // namespace tolvar
