#pragma once

#include "core/id_key.h"

#include <QHash>
#include <QList>

#include <utility>

namespace pelch {

// A map that iterates in insertion order. Replacing a value keeps the key's place; erasing and
// inserting again moves it to the end.
//
// Most maps are small (a message's reactions) and copied with their message: those are searched in
// order and copying one only shares its list; an index by key is built once a map grows past
// kIndexedFrom entries (the user directory).
// Texts (ids) are indexed by their quicker hash.
template <typename K>
struct IndexKeyOf {
    using type = K;
};
template <>
struct IndexKeyOf<QString> {
    using type = IdKey;
};

template <typename K, typename V>
class OrderedMap {
public:
    using Item = std::pair<K, V>;
    static constexpr qsizetype kIndexedFrom = 9;

    bool contains(const K& key) const { return position(key) >= 0; }
    qsizetype size() const { return items_.size(); }
    bool empty() const { return items_.isEmpty(); }

    V* find(const K& key) {
        const qsizetype pos = position(key);
        return pos < 0 ? nullptr : &items_[pos].second;
    }
    const V* find(const K& key) const {
        const qsizetype pos = position(key);
        return pos < 0 ? nullptr : &items_[pos].second;
    }

    V& operator[](const K& key) { return slot(key).first; }

    void insert(const K& key, V value) { (*this)[key] = std::move(value); }

    // The value of `key`, made (default) at the end when there was none, and whether it was made: one
    // lookup either way.
    std::pair<V&, bool> slot(const K& key) {
        if (!index_.isEmpty()) {
            const qsizetype before = index_.size();
            qsizetype& pos = index_[key];
            if (index_.size() == before) return {items_[pos].second, false};
            pos = items_.size();
        } else {
            const qsizetype pos = position(key);
            if (pos >= 0) return {items_[pos].second, false};
        }
        items_.emplaceBack(key, V{});
        if (index_.isEmpty() && items_.size() >= kIndexedFrom) build_index();
        return {items_.last().second, true};
    }

    // Room for `n` keys in all without growing again.
    void reserve(qsizetype n) {
        items_.reserve(n);
        if (n >= kIndexedFrom) {
            index_.reserve(n);
            build_index();
        }
    }

    bool erase(const K& key) {
        const qsizetype pos = position(key);
        if (pos < 0) return false;
        items_.remove(pos);
        if (!index_.isEmpty()) {
            index_.remove(key);
            for (qsizetype& i : index_)
                if (i > pos) --i;
        }
        return true;
    }

    void clear() {
        items_.clear();
        index_.clear();
    }

    auto begin() const { return items_.cbegin(); }
    auto end() const { return items_.cend(); }
    const QList<Item>& items() const { return items_; }

    bool operator==(const OrderedMap& o) const { return items_ == o.items_; }

private:
    qsizetype position(const K& key) const {
        if (!index_.isEmpty()) {
            const auto it = index_.constFind(key);
            return it == index_.constEnd() ? -1 : *it;
        }
        for (qsizetype i = 0; i < items_.size(); ++i)
            if (items_[i].first == key) return i;
        return -1;
    }

    void build_index() {
        for (qsizetype i = 0; i < items_.size(); ++i) index_.insert(items_[i].first, i);
    }

    QList<Item> items_;
    QHash<typename IndexKeyOf<K>::type, qsizetype> index_;  // empty while the map is searched in order
};

}  // namespace pelch
