/*
 * Converts integer text to a number and keeps an object's members as a list searched from the
 * front. Keys stay unique as long as members are added through set.
 */
#include "models/value.hpp"

#include <charconv>

namespace tolvar {

std::optional<std::int64_t> Integer::to_int64() const {
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The whole text must be used, so "12x", empty text and values beyond 64 bits give nullopt.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return v;
}

const Value* Object::find(std::string_view key) const {
    for (const auto& [k, v] : members)
        if (k == key) return &v;
    return nullptr;
}

Value* Object::find(std::string_view key) {
    for (auto& [k, v] : members)
        if (k == key) return &v;
    return nullptr;
}

void Object::set(std::string key, Value value) {
    // A replaced value keeps its key's original position.
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    members.emplace_back(std::move(key), std::move(value));
}

// Order counts: the same members set in another order compare unequal.
bool Object::operator==(const Object& other) const { return members == other.members; }

}  // namespace tolvar
