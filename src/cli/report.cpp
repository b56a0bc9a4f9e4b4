#include "cli/report.hpp"

namespace tolvar {

std::string render_text_report(const AnalysisResult&) { return {}; }
std::string render_json_report(const AnalysisResult&) { return {}; }

}  // namespace tolvar
