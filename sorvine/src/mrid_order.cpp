#include "sorvine/mrid_order.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "pelmost/text_order.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"

namespace sorvine {
namespace {

struct Key {
    std::uint64_t head;  // bytes 0 to 7 of the mRID, big-endian, zero padded
    std::uint64_t next;  // bytes 8 to 15
    const pelmost::StoredObject* object;
};

// Compares the copied bytes only: keys that tie here may still differ further on.
bool head_less(const Key& a, const Key& b) { return a.head != b.head ? a.head < b.head : a.next < b.next; }

bool key_less(const Key& a, const Key& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    return std::string_view(a.object->first) < std::string_view(b.object->first);
}

Key key_of(const pelmost::StoredObject* object) {
    const std::string_view mrid = object->first;
    return Key{pelmost::text_word(mrid, 0), pelmost::text_word(mrid, 8), object};
}

// Sorts keys by key_less, looking for a stop request every few thousand comparisons: a large
// sort on one thread must still end soon when its call is stopped.
void sort_keys(Key* first, Key* last) {
    runtime::StopCounter stop;
    std::sort(first, last, [&stop](const Key& a, const Key& b) {
        stop.tick();
        return key_less(a, b);
    });
}

// How many objects ahead of the one whose key is read its mRID is asked for (the object itself
// twice as far ahead).
constexpr std::size_t kKeysAhead = 8;

// Work split into this many pieces per thread, so that uneven pieces even out.
constexpr std::size_t kPiecesPerThread = 4;

}  // namespace

std::size_t object_count(const pelmost::CimDataset& dataset) {
    std::size_t n = 0;
    for (std::size_t shard = 0; shard < pelmost::kEntryShards; ++shard) n += dataset.entry_shard(shard).size();
    return n;
}

std::vector<const pelmost::StoredObject*> in_mrid_order(const pelmost::CimDataset& dataset, std::size_t threads,
                                                        std::size_t parallel_from) {
    std::vector<const pelmost::StoredObject*> objects(object_count(dataset));
    in_mrid_order(dataset, objects, threads, parallel_from);
    return objects;
}

void in_mrid_order(const pelmost::CimDataset& dataset, std::span<const pelmost::StoredObject*> objects,
                   std::size_t threads, std::size_t parallel_from) {
    // The large arrays below are made without values (make_unique_for_overwrite): their pages are
    // first touched by the threads that fill them, side by side, rather than zeroed by one thread
    // before.
    // The keys gathered shard by shard, the shards on several threads.
    threads = runtime::threads_or_budget(threads);
    std::vector<std::size_t> shard_begin(pelmost::kEntryShards + 1, 0);
    for (std::size_t shard = 0; shard < pelmost::kEntryShards; ++shard) {
        shard_begin[shard + 1] = shard_begin[shard] + dataset.entry_shard(shard).size();
    }
    const std::size_t n = shard_begin.back();
    std::unique_ptr<Key[]> keys = std::make_unique_for_overwrite<Key[]>(n);
    runtime::parallel_for(pelmost::kEntryShards, n < parallel_from ? 1 : threads, [&](std::size_t shard) {
        runtime::stop_point();
        // The objects lie in the arena in no order of the table's: each object, then its mRID,
        // is asked for some objects ahead of the one read.
        const pelmost::EntryMap& objects = dataset.entry_shard(shard);
        auto object_ahead = objects.begin();
        auto text_ahead = objects.begin();
        for (std::size_t k = 0; k < 2 * kKeysAhead && object_ahead != objects.end(); ++k) {
            pelmost::prefetch_line(&*object_ahead);
            ++object_ahead;
        }
        for (std::size_t k = 0; k < kKeysAhead && text_ahead != objects.end(); ++k) {
            pelmost::prefetch_line(text_ahead->first.data());
            ++text_ahead;
        }
        std::size_t at = shard_begin[shard];
        for (const pelmost::StoredObject& object : objects) {
            if (object_ahead != objects.end()) pelmost::prefetch_line(&*object_ahead++);
            if (text_ahead != objects.end()) pelmost::prefetch_line((text_ahead++)->first.data());
            keys[at++] = key_of(&object);
        }
    });
    if (threads == 1 || n < std::max<std::size_t>(parallel_from, 2)) {
        sort_keys(keys.get(), keys.get() + n);
        for (std::size_t i = 0; i < n; ++i) objects[i] = keys[i].object;
        return;
    }

    // Pieces of the input, each dealt by one thread.
    const std::size_t pieces = threads * kPiecesPerThread;
    const auto piece_begin = [&](std::size_t piece) { return n * piece / pieces; };

    // Bounds between ranges from an evenly spread sample. Keys that tie on their copied bytes
    // fall into the same range, so each range holds whole runs of ties.
    const std::size_t ranges = threads * kPiecesPerThread;
    constexpr std::size_t kSamplesPerRange = 32;
    std::vector<Key> bounds;
    {
        std::vector<Key> sample;
        const std::size_t wanted = std::min(n, ranges * kSamplesPerRange);
        sample.reserve(wanted);
        for (std::size_t s = 0; s < wanted; ++s) sample.push_back(keys[n * s / wanted]);
        std::sort(sample.begin(), sample.end(), head_less);
        for (std::size_t r = 1; r < ranges; ++r) bounds.push_back(sample[sample.size() * r / ranges]);
    }
    const auto range_of = [&](const Key& key) {
        return static_cast<std::size_t>(std::upper_bound(bounds.begin(), bounds.end(), key, head_less) -
                                        bounds.begin());
    };

    // Each piece counts its keys per range; a range's keys then go to consecutive places, piece
    // after piece.
    std::unique_ptr<std::uint32_t[]> range_ids = std::make_unique_for_overwrite<std::uint32_t[]>(n);
    std::vector<std::size_t> counts(pieces * ranges, 0);
    runtime::parallel_for(pieces, threads, [&](std::size_t piece) {
        runtime::stop_point();
        std::size_t* count = counts.data() + piece * ranges;
        for (std::size_t i = piece_begin(piece); i < piece_begin(piece + 1); ++i) {
            const std::size_t range = range_of(keys[i]);
            range_ids[i] = static_cast<std::uint32_t>(range);
            ++count[range];
        }
    });
    std::vector<std::size_t> range_begin(ranges + 1, 0);
    std::vector<std::size_t> place(pieces * ranges, 0);
    {
        std::size_t at = 0;
        for (std::size_t range = 0; range < ranges; ++range) {
            range_begin[range] = at;
            for (std::size_t piece = 0; piece < pieces; ++piece) {
                place[piece * ranges + range] = at;
                at += counts[piece * ranges + range];
            }
        }
        range_begin[ranges] = at;
    }
    std::unique_ptr<Key[]> dealt = std::make_unique_for_overwrite<Key[]>(n);
    runtime::parallel_for(pieces, threads, [&](std::size_t piece) {
        runtime::stop_point();
        std::size_t* next = place.data() + piece * ranges;
        for (std::size_t i = piece_begin(piece); i < piece_begin(piece + 1); ++i) dealt[next[range_ids[i]]++] = keys[i];
    });
    // Large arrays are slow to give back on some machines: freed off this thread, while the ranges
    // are sorted.
    runtime::release_later(std::shared_ptr<Key[]>(std::move(keys)));
    runtime::release_later(std::shared_ptr<std::uint32_t[]>(std::move(range_ids)));

    runtime::parallel_for(ranges, threads, [&](std::size_t range) {
        Key* const first = dealt.get() + range_begin[range];
        Key* const last = dealt.get() + range_begin[range + 1];
        sort_keys(first, last);
        for (const Key* it = first; it != last; ++it) objects[static_cast<std::size_t>(it - dealt.get())] = it->object;
    });
    runtime::release_later(std::shared_ptr<Key[]>(std::move(dealt)));
}

}  // namespace sorvine
