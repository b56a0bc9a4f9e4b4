#include "analyzer/reachability.hpp"

namespace tolvar {

// Reachability is not followed yet: no file is reachable.
ContextMap reachable_js_contexts(const std::filesystem::path&, const std::vector<std::filesystem::path>&,
                                 const AnalysisLimits&) {
    return {};
}

}  // namespace tolvar
