#pragma once

// Hash indexes of gathered rows by the slots they all bind: what the hash joins and the EXISTS
// semi-join look solutions up by.

#include <cstddef>
#include <unordered_map>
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

// Index of `rows` by the values of `keys`.
inline std::unordered_map<std::vector<TermId>, std::vector<std::size_t>, KeyHash> index_rows(
    const Rows& rows, const std::vector<std::size_t>& keys) {
    runtime::StopCounter stop;
    std::unordered_map<std::vector<TermId>, std::vector<std::size_t>, KeyHash> index;
    const auto release = runtime::release_if_stopped(index);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        stop.tick();
        index[key_of(rows[i], keys)].push_back(i);
    }
    return index;
}

}  // namespace sparql
