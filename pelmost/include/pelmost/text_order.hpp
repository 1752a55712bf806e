#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/call.hpp"
#include "runtime/executor.hpp"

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
// for every comparison. A large vector is sorted in slices on up to `threads` threads (the
// calling one and the executor's workers; 0: the current call's budget) and the slices merged;
// with more than one slice items of equal keys keep their order, otherwise equal keys are in an
// unspecified (but repeatable) order. The
// sort reaches a stop point every few thousand comparisons: a stopped call ends it with
// runtime::Stopped, items as they were.
template <class Items, class Key>
void sort_by_text(Items& items, Key key, std::size_t threads) {
    struct Slot {
        std::uint64_t head;
        std::uint64_t next;
        std::size_t index;
    };
    // Below this many items one thread sorts faster than several start.
    constexpr std::size_t kSliceFrom = std::size_t{1} << 16;
    const std::size_t slices =
        items.size() < 2 * kSliceFrom ? 1 : std::min(runtime::threads_or_budget(threads), items.size() / kSliceFrom);
    std::vector<Slot> slots(items.size());
    const auto fill = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::string_view text = key(items[i]);
            slots[i] = Slot{text_word(text, 0), text_word(text, 8), i};
        }
    };
    const auto less = [&](const Slot& a, const Slot& b) {
        if (a.head != b.head) return a.head < b.head;
        if (a.next != b.next) return a.next < b.next;
        return std::string_view(key(items[a.index])) < std::string_view(key(items[b.index]));
    };
    if (slices <= 1) {
        fill(0, items.size());
        runtime::StopCounter stop;
        std::sort(slots.begin(), slots.end(), [&](const Slot& a, const Slot& b) {
            stop.tick();
            return less(a, b);
        });
    } else {
        const auto stable_less = [&](const Slot& a, const Slot& b) {
            if (less(a, b)) return true;
            if (less(b, a)) return false;
            return a.index < b.index;
        };
        // Each slice and each merge counts its own comparisons, on the thread that runs it.
        const auto ticking = [&](runtime::StopCounter& stop) {
            return [&](const Slot& a, const Slot& b) {
                stop.tick();
                return stable_less(a, b);
            };
        };
        const auto bound = [&](std::size_t slice) { return items.size() * slice / slices; };
        runtime::parallel_for(slices, slices, [&](std::size_t slice) {
            fill(bound(slice), bound(slice + 1));
            runtime::StopCounter stop;
            std::sort(slots.begin() + static_cast<std::ptrdiff_t>(bound(slice)),
                      slots.begin() + static_cast<std::ptrdiff_t>(bound(slice + 1)), ticking(stop));
        });
        // Neighbouring runs merged pairwise, the pairs of a round on several threads.
        std::vector<Slot> merged(slots.size());
        for (std::size_t width = 1; width < slices; width *= 2) {
            const std::size_t pairs = (slices + 2 * width - 1) / (2 * width);
            runtime::parallel_for(pairs, pairs, [&](std::size_t pair) {
                const std::size_t first = pair * 2 * width;
                const auto at = [&](std::size_t slice) {
                    return static_cast<std::ptrdiff_t>(bound(std::min(slice, slices)));
                };
                runtime::StopCounter stop;
                std::merge(slots.begin() + at(first), slots.begin() + at(first + width),
                           slots.begin() + at(first + width), slots.begin() + at(first + 2 * width),
                           merged.begin() + at(first), ticking(stop));
            });
            slots.swap(merged);
        }
    }
    Items sorted;
    sorted.reserve(items.size());
    for (const Slot& slot : slots) sorted.push_back(std::move(items[slot.index]));
    items = std::move(sorted);
}

}  // namespace pelmost
