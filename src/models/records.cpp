/*
 * Turns an analysis result into nested Value trees for output. AnalysisResult::to_dict passes its
 * display to each finding, which applies it to its evidence, so the records keep package-relative
 * paths and only the output carries the prefix. Keys come out in the order of the set calls.
 */
#include "models/records.hpp"

namespace tolvar {
namespace {

Value evidence_to_dict(const Evidence& evidence, const PathDisplay& display) {
    Object o;
    o.set("path", display.path(evidence.path));
    // A missing line or snippet still gets its key, with an empty Value, so evidence entries share
    // one shape.
    o.set("line", evidence.line ? Value(*evidence.line) : Value());
    o.set("snippet", evidence.snippet ? Value(*evidence.snippet) : Value());
    return o;
}

}  // namespace

std::string PathDisplay::path(const std::string& package_path) const {
    switch (form) {
        case Form::BARE: return package_path;
        case Form::ARCHIVE: return base + ":" + package_path;
        case Form::DIRECTORY:
            // No prefix for ".", and no second slash after a base that ends in one: "src" and
            // "src/" both give "src/a.js".
            if (base == ".") return package_path;
            if (!base.empty() && base.back() == '/') return base + package_path;
            return base + "/" + package_path;
    }
    return package_path;
}

std::string PathDisplay::root() const { return form == Form::BARE ? "." : base; }

Value Finding::to_dict(const PathDisplay& display) const {
    Array evidence_list;
    evidence_list.reserve(evidence.size());
    for (const Evidence& item : evidence) evidence_list.push_back(evidence_to_dict(item, display));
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
    for (const Finding& finding : findings) finding_list.push_back(finding.to_dict(display));
    Object o;
    o.set("spec_version", spec_version);
    o.set("summary", summary);
    o.set("findings", std::move(finding_list));
    o.set("artifacts", artifacts);
    return o;
}

}  // namespace tolvar
