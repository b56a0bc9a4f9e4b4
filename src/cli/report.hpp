#pragma once
// The report forms of a result: compiler-style text and a JSON document.

#include <string>

#include "models/records.hpp"

namespace tolvar {

// The text report; every line ends with a line feed. With `color`, rule
// identifiers and severities carry terminal colour codes, as compilers show
// them.
std::string render_text_report(const AnalysisResult& result, bool color = false);
// The line that names a package before its text report when one call
// reports several: "==> PATH <==".
std::string render_text_report_header(const std::string& path);
// The JSON document (two-space indent, keys in map order) and a final line feed.
std::string render_json_report(const AnalysisResult& result);
// The same document on one line (a JSON Lines record) and a final line feed.
std::string render_json_line(const AnalysisResult& result);

}  // namespace tolvar
