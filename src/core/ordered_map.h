#pragma once

#include <QHash>

#include <utility>
#include <vector>

namespace pelch {

// A map that iterates in insertion order. Replacing a value keeps the key's place; erasing and
// inserting again moves it to the end.
template <typename K, typename V>
class OrderedMap {
public:
    bool contains(const K& key) const { return index_.contains(key); }
    qsizetype size() const { return static_cast<qsizetype>(items_.size()); }
    bool empty() const { return items_.empty(); }

    V* find(const K& key) {
        auto it = index_.constFind(key);
        return it == index_.constEnd() ? nullptr : &items_[*it].second;
    }
    const V* find(const K& key) const {
        auto it = index_.constFind(key);
        return it == index_.constEnd() ? nullptr : &items_[*it].second;
    }

    V& operator[](const K& key) { return slot(key).first; }

    void insert(const K& key, V value) { (*this)[key] = std::move(value); }

    // The value of `key`, made (default) at the end when there was none, and whether it was made: one
    // lookup either way.
    std::pair<V&, bool> slot(const K& key) {
        const qsizetype before = index_.size();
        size_t& pos = index_[key];
        if (index_.size() == before) return {items_[pos].second, false};
        pos = items_.size();
        items_.emplace_back(key, V{});
        return {items_.back().second, true};
    }

    // Room for `n` keys in all without growing again.
    void reserve(qsizetype n) {
        items_.reserve(static_cast<size_t>(n));
        index_.reserve(n);
    }

    bool erase(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        const size_t pos = *it;
        index_.erase(it);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
        for (auto& i : index_)
            if (i > pos) --i;
        return true;
    }

    void clear() {
        items_.clear();
        index_.clear();
    }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    const std::vector<std::pair<K, V>>& items() const { return items_; }

    bool operator==(const OrderedMap& o) const { return items_ == o.items_; }

private:
    std::vector<std::pair<K, V>> items_;
    QHash<K, size_t> index_;
};

}  // namespace pelch
