#pragma once
// The two report forms of a result: compiler-style text and a JSON document.

#include <string>

#include "models/records.hpp"

namespace tolvar {

// The text report; every line ends with a line feed.
std::string render_text_report(const AnalysisResult& result);
// The JSON document (two-space indent, keys in map order) and a final line feed.
std::string render_json_report(const AnalysisResult& result);

}  // namespace tolvar
