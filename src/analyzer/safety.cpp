#include "analyzer/safety.hpp"

#include <zip.h>

namespace tolvar {

void validate_archive(zip_t*, const AnalysisLimits&) {}
void extract_archive(zip_t*, const std::filesystem::path&) {}
std::vector<std::filesystem::path> walk_regular_files(const std::filesystem::path&, const AnalysisLimits&) {
    return {};
}
std::string read_text_with_limit(const std::filesystem::path&, const AnalysisLimits&) { return {}; }

}  // namespace tolvar
