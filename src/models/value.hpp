#pragma once
// A JSON-shaped data value: what metadata.json holds, what summaries and
// artifacts hold, and what render_value shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolvar {

struct Value;

// An exact whole number of any size, kept as canonical decimal text
// ("-" for negatives, no leading zeros, "0" for zero).
struct Integer {
    std::string digits;
    static Integer from(std::int64_t v) { return Integer{std::to_string(v)}; }
    // The value when it fits into 64 bits.
    std::optional<std::int64_t> to_int64() const;
    bool operator==(const Integer&) const = default;
};

using Array = std::vector<Value>;

// A map that keeps insertion order. `set` on an existing key keeps the key's
// first position and replaces its value.
class Object {
public:
    std::vector<std::pair<std::string, Value>> members;

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    void set(std::string key, Value value);
    bool empty() const;
    std::size_t size() const;
    bool operator==(const Object&) const;
};

struct Value {
    using Storage = std::variant<std::nullptr_t, bool, Integer, double, std::string, Array, Object>;
    Storage data;

    Value() : data(nullptr) {}
    Value(std::nullptr_t) : data(nullptr) {}
    Value(bool b) : data(b) {}
    Value(Integer i) : data(std::move(i)) {}
    Value(int i) : data(Integer::from(i)) {}
    Value(std::int64_t i) : data(Integer::from(i)) {}
    Value(std::size_t i) : data(Integer{std::to_string(i)}) {}
    Value(double d) : data(d) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(std::string_view s) : data(std::string(s)) {}
    Value(Array a) : data(std::move(a)) {}
    Value(Object o) : data(std::move(o)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
    bool is_bool() const { return std::holds_alternative<bool>(data); }
    bool is_integer() const { return std::holds_alternative<Integer>(data); }
    bool is_double() const { return std::holds_alternative<double>(data); }
    bool is_string() const { return std::holds_alternative<std::string>(data); }
    bool is_array() const { return std::holds_alternative<Array>(data); }
    bool is_object() const { return std::holds_alternative<Object>(data); }

    bool as_bool() const { return std::get<bool>(data); }
    const Integer& as_integer() const { return std::get<Integer>(data); }
    double as_double() const { return std::get<double>(data); }
    const std::string& as_string() const { return std::get<std::string>(data); }
    const Array& as_array() const { return std::get<Array>(data); }
    Array& as_array() { return std::get<Array>(data); }
    const Object& as_object() const { return std::get<Object>(data); }
    Object& as_object() { return std::get<Object>(data); }

    bool operator==(const Value& other) const { return data == other.data; }
};

// Defined once Value is complete: a member list of an incomplete type cannot
// be asked for its size.
inline bool Object::empty() const { return members.empty(); }
inline std::size_t Object::size() const { return members.size(); }

}  // namespace tolvar
