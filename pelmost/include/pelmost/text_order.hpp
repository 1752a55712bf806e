#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmost {

// Eight bytes of a text from offset `from` as one big-endian number, zero padded: two texts
// whose numbers differ compare as their numbers do.
inline std::uint64_t text_word(std::string_view text, std::size_t from) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t at = from + i;
        const std::uint64_t byte = at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
        word |= byte << (56 - 8 * i);
    }
    return word;
}

// Sorts items in ascending byte order of the text key(item) (a string_view). The first sixteen
// bytes of each key are copied beside the item, so most comparisons touch neither the items
// nor the texts: sorting the entries of a large dataset would otherwise wait on a cache miss
// for every comparison.
template <class T, class Key>
void sort_by_text(std::vector<T>& items, Key key) {
    struct Slot {
        std::uint64_t head;
        std::uint64_t next;
        std::size_t index;
    };
    std::vector<Slot> slots;
    slots.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string_view text = key(items[i]);
        slots.push_back(Slot{text_word(text, 0), text_word(text, 8), i});
    }
    std::sort(slots.begin(), slots.end(), [&](const Slot& a, const Slot& b) {
        if (a.head != b.head) return a.head < b.head;
        if (a.next != b.next) return a.next < b.next;
        return std::string_view(key(items[a.index])) < std::string_view(key(items[b.index]));
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const Slot& slot : slots) sorted.push_back(std::move(items[slot.index]));
    items = std::move(sorted);
}

}  // namespace pelmost
