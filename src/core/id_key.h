#pragma once
// Keys for the tables that the event path looks up with every message (ids of messages and users).
//
// Qt's hash for texts is a keyed one that costs several times more where the toolkit was built without
// hardware AES, and it was a tenth of a live message's handling. These tables hash ids with a short
// seeded multiply-and-shift mix instead: the ids are given by the service, not chosen by other users,
// so a table flooded with crafted collisions is not a concern for them.

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <cstring>

namespace pelch {

inline size_t id_hash(QStringView text, size_t seed) noexcept {
    const char* p = reinterpret_cast<const char*>(text.utf16());
    size_t n = static_cast<size_t>(text.size()) * sizeof(char16_t);
    std::uint64_t h = (seed ^ n) * 0x9e3779b97f4a7c15ULL;
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t k;
        std::memcpy(&k, p, 8);
        h = (h ^ k) * 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 31;
    }
    if (n > 0) {
        std::uint64_t k = 0;
        std::memcpy(&k, p, n);
        h = (h ^ k) * 0x94d049bb133111ebULL;
    }
    // The table takes the low bits: every bit of the input reaches them.
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return static_cast<size_t>(h);
}

// An id as such a key; made from a QString implicitly, so that lookups take the id as it is. The hash is
// worked out once and kept: the table compares it before the texts, which saves reaching for the text of
// every other key on the way.
struct IdKey {
    QString text;
    size_t hash = id_hash({}, 0);  // of `text`, unseeded

    IdKey() = default;
    IdKey(const QString& id) : text(id), hash(id_hash(id, 0)) {}  // NOLINT(google-explicit-constructor)
    bool operator==(const IdKey& o) const { return hash == o.hash && text == o.text; }
};

// The table's seed spreads the kept hash over its buckets in another order for each run.
inline size_t qHash(const IdKey& key, size_t seed = 0) noexcept {
    return key.hash ^ seed;
}

}  // namespace pelch
