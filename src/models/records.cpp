#include "models/records.hpp"

namespace tolvar {

Value Finding::to_dict() const { return Value(); }
Value AnalysisResult::to_dict() const { return Value(); }

}  // namespace tolvar
