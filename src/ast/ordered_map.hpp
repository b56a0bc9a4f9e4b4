#pragma once
// A map from strings that keeps its keys in insertion order, with constant-time
// lookup. Replacing the value of a key keeps the key's place.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tsl/robin_map.h>

namespace tolvar {

template <typename Value> class OrderedMap {
public:
    using Entry = std::pair<std::string, Value>;

    OrderedMap() = default;
    OrderedMap(const OrderedMap& other) : entries_(other.entries_) { reindex(); }
    OrderedMap& operator=(const OrderedMap& other) {
        if (this != &other) {
            entries_ = other.entries_;
            reindex();
        }
        return *this;
    }
    // A moved list keeps its buffer, so the keys the index views stay where
    // they are.
    OrderedMap(OrderedMap&&) noexcept = default;
    OrderedMap& operator=(OrderedMap&&) noexcept = default;

    // The value under the key, appended default-constructed when the key is new.
    Value& operator[](const std::string& key) {
        if (auto it = index_.find(std::string_view(key)); it != index_.end()) return entries_[it->second].second;
        const bool moves = entries_.size() == entries_.capacity();
        entries_.emplace_back(key, Value{});
        if (moves) {
            reindex();
        } else {
            index_.emplace(std::string_view(entries_.back().first), entries_.size() - 1);
        }
        return entries_.back().second;
    }

    void insert_or_assign(const std::string& key, Value value) { (*this)[key] = std::move(value); }

    const Value* find(const std::string& key) const {
        auto it = index_.find(std::string_view(key));
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    Value* find(const std::string& key) {
        auto it = index_.find(std::string_view(key));
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    bool contains(const std::string& key) const { return index_.count(std::string_view(key)) > 0; }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(entries_.size());
        for (const auto& entry : entries_) out.push_back(entry.first);
        return out;
    }

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    // The index views the keys held in the entries, which move when the list
    // grows into a new buffer: a key each, with no node or copy of its own.
    void reindex() {
        index_.clear();
        index_.reserve(entries_.size());
        for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(std::string_view(entries_[i].first), i);
    }

    std::vector<Entry> entries_;
    tsl::robin_map<std::string_view, size_t> index_;
};

}  // namespace tolvar
