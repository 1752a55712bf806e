#pragma once

// Hash indexes of gathered rows by the slots they all bind: what the hash joins and the EXISTS
// semi-join look solutions up by.

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "execution/evaluator.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"

namespace sparql {

// Slots bound in every row of `rows`.
inline std::vector<bool> certain_slots(const Rows& rows, std::size_t width) {
    runtime::StopCounter stop;
    std::vector<bool> out(width, !rows.empty());
    for (const Row& r : rows) {
        stop.tick();
        for (std::size_t i = 0; i < width; ++i) {
            if (r[i] == kNoTerm) {
                out[i] = false;
            }
        }
    }
    return out;
}

struct KeyHash {
    std::size_t operator()(const std::vector<TermId>& key) const {
        std::size_t h = 1469598103934665603ULL;
        for (TermId id : key) {
            h = (h ^ id) * 1099511628211ULL;
        }
        return h;
    }
};

inline std::vector<std::size_t> common_keys(const Rows& a, const Rows& b, std::size_t width) {
    const auto ca = certain_slots(a, width);
    const auto cb = certain_slots(b, width);
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < width; ++i) {
        if (ca[i] && cb[i]) {
            keys.push_back(i);
        }
    }
    return keys;
}

inline std::vector<TermId> key_of(const Row& r, const std::vector<std::size_t>& keys) {
    std::vector<TermId> k;
    k.reserve(keys.size());
    for (std::size_t i : keys) {
        k.push_back(r[i]);
    }
    return k;
}

// A hash map from keys of term ids, split by the key's hash into shards: as it grows it rehashes
// one shard at a time, never millions of keys at once between two stop points.
template <class Value>
class KeyMap {
public:
    KeyMap() = default;
    // The map moved from is left empty.
    KeyMap(KeyMap&& other) noexcept : shards_(std::exchange(other.shards_, {})), size_(std::exchange(other.size_, 0)) {}
    KeyMap& operator=(KeyMap&& other) noexcept {
        shards_ = std::exchange(other.shards_, {});
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    // The value stored under `key`, `value` stored first when there was none; and whether it was.
    template <class Key = std::vector<TermId>>
    std::pair<Value*, bool> try_emplace(Key&& key, Value value) {
        if (shards_.empty()) {
            shards_.resize(kShards);  // on the first key: many maps stay empty or small
        }
        Shard& shard = shards_[shard_of(key)];
        auto [at, inserted] = shard.try_emplace(std::forward<Key>(key), std::move(value));
        size_ += inserted ? 1 : 0;
        return {&at->second, inserted};
    }
    // The value stored under `key`, or nullptr.
    const Value* find(const std::vector<TermId>& key) const {
        if (shards_.empty()) {
            return nullptr;
        }
        const Shard& shard = shards_[shard_of(key)];
        const auto at = shard.find(key);
        return at == shard.end() ? nullptr : &at->second;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Frees up to n entries (release_gathered frees a large map a slice at a time).
    void drop_slice(std::size_t n) {
        for (Shard& shard : shards_) {
            for (; n > 0 && !shard.empty(); --n) {
                shard.erase(shard.begin());
                --size_;
            }
            if (n == 0) {
                return;
            }
            Shard().swap(shard);  // its buckets too
        }
    }

private:
    using Shard = std::unordered_map<std::vector<TermId>, Value, KeyHash>;
    static constexpr int kShardBits = 6;
    static constexpr std::size_t kShards = std::size_t{1} << kShardBits;
    // The hash's bits mixed into the top ones (the shard's buckets use the hash modulo their count).
    static std::size_t shard_of(const std::vector<TermId>& key) {
        return static_cast<std::size_t>((KeyHash{}(key)*0x9E3779B97F4A7C15ULL) >> (64 - kShardBits));
    }

    std::vector<Shard> shards_;
    std::size_t size_ = 0;
};

using RowIndex = KeyMap<std::vector<std::size_t>>;
// A set of keys (the values are unused).
using KeySet = KeyMap<char>;

// Index of `rows` by the values of `keys`.
inline RowIndex index_rows(const Rows& rows, const std::vector<std::size_t>& keys) {
    runtime::StopCounter stop;
    RowIndex index;
    const auto release = runtime::release_if_stopped(index);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        stop.tick();
        index.try_emplace(key_of(rows[i], keys), {}).first->push_back(i);
    }
    return index;
}

}  // namespace sparql
