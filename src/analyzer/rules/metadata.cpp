#include "analyzer/rules/metadata.hpp"

namespace tolvar {

void MetadataValidationRule::check(const ExtensionFacts&, ExtensionCheckContext&) const {}

}  // namespace tolvar
