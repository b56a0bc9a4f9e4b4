#include "models/render.hpp"

namespace tolvar {

std::string render_value(const Value&) { return "None"; }

}  // namespace tolvar
