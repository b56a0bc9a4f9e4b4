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
        if (const size_t at = slot(key); at != NONE) return entries_[at].second;
        const bool moves = entries_.size() == entries_.capacity();
        entries_.emplace_back(key, Value{});
        if (entries_.size() > FEW && (moves || index_.empty())) {
            reindex();
        } else if (entries_.size() > FEW) {
            index_.emplace(std::string_view(entries_.back().first), entries_.size() - 1);
        }
        return entries_.back().second;
    }

    void insert_or_assign(const std::string& key, Value value) { (*this)[key] = std::move(value); }

    const Value* find(std::string_view key) const {
        const size_t at = slot(key);
        return at == NONE ? nullptr : &entries_[at].second;
    }
    Value* find(std::string_view key) {
        const size_t at = slot(key);
        return at == NONE ? nullptr : &entries_[at].second;
    }
    bool contains(std::string_view key) const { return slot(key) != NONE; }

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
    // Maps of this many keys or fewer, most of them, are searched key by key
    // and have no index.
    static constexpr size_t FEW = 8;
    static constexpr size_t NONE = static_cast<size_t>(-1);

    size_t slot(std::string_view key) const {
        if (entries_.size() <= FEW) {
            for (size_t i = 0; i < entries_.size(); ++i)
                if (entries_[i].first == key) return i;
            return NONE;
        }
        auto it = index_.find(key);
        return it == index_.end() ? NONE : it->second;
    }

    // The index views the keys held in the entries, which move when the list
    // grows into a new buffer: a key each, with no node or copy of its own.
    void reindex() {
        index_.clear();
        if (entries_.size() <= FEW) return;
        index_.reserve(entries_.size());
        for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(std::string_view(entries_[i].first), i);
    }

    std::vector<Entry> entries_;
    tsl::robin_map<std::string_view, size_t> index_;
};

}  // namespace tolvar
