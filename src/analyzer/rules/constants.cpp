/*
 * Cuts a name at its dots and copies the pieces into strings of their own.
 */
#include "analyzer/rules/constants.hpp"

#include "models/text.hpp"

namespace tolvar {

std::vector<std::string> split_dotted(const std::string& name) {
    std::vector<std::string> parts;
    for (std::string_view part : split_on(name, '.')) parts.emplace_back(part);
    return parts;
}

}  // namespace tolvar
