#pragma once

// Hash maps and sets keyed by std::string_view for the rules' working sets: the items lie one
// after another in runs (StableItems), and a flat, open-addressed index of 8-byte slots (the
// item's position and a tag of its hash) finds them. A look-up reads one slot (usually) and one item, where a
// node-based table reads a bucket, a node pointer and a node; an insertion allocates nothing but
// now and then a run and the doubled index.
//
// What callers of the node-based tables may rely on holds here too: a reference to an item stays
// valid while the table lives (items never move; there is no erase), and an iterator stays valid
// across insertions (it is a position). Items are visited in the order they were inserted; the
// rules still order what they report by key (KeyOrdered), never by how a table is laid out.
//
// Why a table of its own beside the dataset's (pelmost/mrid_table.hpp) and the SPARQL
// dictionary's: the dataset's table owns a copy of every key in a node of its own, so that it can
// erase, and hand a node to another table without hashing again, as merging datasets does; a
// rule's working set only views keys the dataset holds, never erases, and is thrown away with
// the rule. On a million mRID keys the dataset's table took three to four times as long to fill
// as this one (a node and a key copy each) and 2.6 times the memory (130 bytes a key against
// 50); it answered look-ups in random order somewhat faster, its key text lying in the node it
// reads anyway. The dictionary's index has the layout of ViewIndex (an id and a hash in 8 bytes,
// linear probing), filled to three quarters instead of half and with no side list of hashes:
// what a store of many millions of terms saves; it lives in sparql/, which does not see this
// header.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <bit>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pelmost/mrid_table.hpp"

namespace dravelin::rules {

namespace detail {

// Asks the memory for the line that holds p, without waiting for it (never faults).
using pelmost::prefetch_line;

// The index of a view table: slots of (position + 1, tag), 0 for a free slot, linear probing, at
// most half full. The hashes of the items are kept beside them in insertion order, so that growing
// the index reads no key text.
template <class Hash>
class ViewIndex {
public:
    static constexpr std::uint32_t kNone = 0xffffffffu;

    // The position of the item whose key is key (of hash h) among items, or kNone.
    template <class KeyOf>
    std::uint32_t find(std::string_view key, std::uint64_t h, KeyOf&& key_of) const {
        if (slots_.empty()) return kNone;
        const std::uint32_t tag = tag_of(h);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) return kNone;
            if (static_cast<std::uint32_t>(slot >> 32) == tag) {
                const auto at = static_cast<std::uint32_t>(slot) - 1;
                if (key_of(at) == key) return at;
            }
        }
    }

    // Asks the memory for the slot where the search for a key of hash h begins (a hint: it
    // changes nothing, and a later insertion or growth only makes it miss).
    void prefetch_slot(std::uint64_t h) const {
        if (!slots_.empty()) prefetch_line(&slots_[h & mask_]);
    }
    // The position of the item that the slot where the search for hash h begins names, when the
    // slot's tag is h's; kNone otherwise. For hints only: the item need not be the key's.
    std::uint32_t first_candidate(std::uint64_t h) const {
        if (slots_.empty()) return kNone;
        const std::uint64_t slot = slots_[h & mask_];
        if (slot == 0 || static_cast<std::uint32_t>(slot >> 32) != tag_of(h)) return kNone;
        return static_cast<std::uint32_t>(slot) - 1;
    }

    // Records that the newest item (at position size()) has hash h. All room is made first, so
    // that when memory runs out nothing has changed (the caller then takes the item back).
    void add(std::uint64_t h) {
        if (hashes_.size() >= kNone - 1) throw std::length_error("view table: too many items");
        if (hashes_.size() == hashes_.capacity()) hashes_.reserve(std::max<std::size_t>(16, 2 * hashes_.size()));
        if (2 * (hashes_.size() + 1) > slots_.size()) grow(2 * (hashes_.size() + 1));
        place(h, static_cast<std::uint32_t>(hashes_.size()));
        hashes_.push_back(h);  // within the capacity reserved: does not throw
    }

    // Room for n items without growing.
    void reserve(std::size_t n) {
        hashes_.reserve(n);
        if (2 * n > slots_.size()) grow(2 * n);
    }

    void clear() {
        slots_.clear();
        hashes_.clear();
        mask_ = 0;
    }

    Hash hash;

private:
    static std::uint32_t tag_of(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32) | 1u; }

    void place(std::uint64_t h, std::uint32_t at) {
        std::size_t i = h & mask_;
        while (slots_[i] != 0) i = (i + 1) & mask_;
        slots_[i] = (static_cast<std::uint64_t>(tag_of(h)) << 32) | (at + 1);
    }

    void grow(std::size_t at_least) {
        std::size_t size = 16;
        while (size < at_least) size *= 2;
        std::vector<std::uint64_t> slots(size, 0);  // the old index stays whole if this throws
        slots_.swap(slots);
        mask_ = size - 1;
        for (std::size_t at = 0; at < hashes_.size(); ++at) place(hashes_[at], static_cast<std::uint32_t>(at));
    }

    std::vector<std::uint64_t> slots_;
    std::vector<std::uint64_t> hashes_;
    std::size_t mask_ = 0;
};

// An iterator over a table's items by position: valid across insertions.
// Items that keep their addresses as more are added, in runs each twice as long as the one before:
// a table of a million items takes about twenty allocations. (A deque's blocks of a few hundred
// bytes took tens of thousands, and the C library grows a thread's heap a page at a time, each a
// system call that holds up every thread taking a page fault meanwhile.) The room of a run not
// yet reached is never written, so it takes address space rather than memory.
template <class T>
class StableItems {
public:
    StableItems() = default;
    StableItems(const StableItems& other) {
        try {
            for (std::size_t i = 0; i < other.size_; ++i) push_back(other[i]);
        } catch (...) {
            clear();
            throw;
        }
    }
    StableItems(StableItems&& other) noexcept { swap(other); }
    StableItems& operator=(StableItems other) noexcept {
        swap(other);
        return *this;
    }
    ~StableItems() { clear(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return *at(i); }
    const T& operator[](std::size_t i) const { return *at(i); }

    // Makes the next item from args; when that throws, nothing has changed.
    template <class... Args>
    T& emplace_back(Args&&... args) {
        const auto [run, offset] = locate(size_);
        if (runs_[run] == nullptr) runs_[run] = std::allocator<T>().allocate(run_length(run));
        T* item = ::new (static_cast<void*>(runs_[run] + offset)) T(std::forward<Args>(args)...);
        ++size_;
        return *item;
    }
    void push_back(const T& item) { emplace_back(item); }
    void pop_back() {
        --size_;
        std::destroy_at(at(size_));
    }
    void clear() {
        for (std::size_t i = size_; i-- > 0;) std::destroy_at(at(i));
        size_ = 0;
        for (std::size_t run = 0; run < kRuns; ++run) {
            if (runs_[run] == nullptr) continue;
            std::allocator<T>().deallocate(runs_[run], run_length(run));
            runs_[run] = nullptr;
        }
    }

private:
    // The first run holds 16 items; run r holds 16 << r, after the 16 * (2^r - 1) before it.
    static constexpr unsigned kFirstBits = 4;
    static constexpr std::size_t kRuns = 64 - kFirstBits;
    static constexpr std::size_t run_length(std::size_t run) { return std::size_t{1} << (run + kFirstBits); }
    static std::pair<std::size_t, std::size_t> locate(std::size_t i) {
        const auto run = static_cast<std::size_t>(std::bit_width((i >> kFirstBits) + 1)) - 1;
        return {run, i - (((std::size_t{1} << run) - 1) << kFirstBits)};
    }
    T* at(std::size_t i) const {
        const auto [run, offset] = locate(i);
        return runs_[run] + offset;
    }
    void swap(StableItems& other) noexcept {
        std::swap(runs_, other.runs_);
        std::swap(size_, other.size_);
    }

    T* runs_[kRuns] = {};
    std::size_t size_ = 0;
};

template <class Items, class Value>
class PositionIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::remove_const_t<Value>;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    PositionIterator() = default;
    PositionIterator(Items* items, std::size_t at) : items_(items), at_(at) {}
    // A mutable iterator converts to a const one.
    template <class OtherItems, class OtherValue>
    requires std::is_convertible_v<OtherValue*, Value*> PositionIterator(
        const PositionIterator<OtherItems, OtherValue>& other)
        : items_(other.items_), at_(other.at_) {}

    Value& operator*() const { return (*items_)[at_]; }
    Value* operator->() const { return &(*items_)[at_]; }
    PositionIterator& operator++() {
        ++at_;
        return *this;
    }
    PositionIterator operator++(int) {
        PositionIterator before = *this;
        ++at_;
        return before;
    }
    bool operator==(const PositionIterator& other) const { return at_ == other.at_; }

private:
    template <class, class>
    friend class PositionIterator;
    Items* items_ = nullptr;
    std::size_t at_ = 0;
};

}  // namespace detail

// A map from views to V (see the top of the file).
template <class V, class Hash>
class ViewTableMap {
public:
    using key_type = std::string_view;
    using mapped_type = V;
    using value_type = std::pair<const std::string_view, V>;
    using size_type = std::size_t;
    using iterator = detail::PositionIterator<detail::StableItems<value_type>, value_type>;
    using const_iterator = detail::PositionIterator<const detail::StableItems<value_type>, const value_type>;

    iterator begin() { return {&items_, 0}; }
    iterator end() { return {&items_, items_.size()}; }
    const_iterator begin() const { return {&items_, 0}; }
    const_iterator end() const { return {&items_, items_.size()}; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void reserve(std::size_t n) { index_.reserve(n); }
    void clear() {
        items_.clear();
        index_.clear();
    }

    iterator find(std::string_view key) { return {&items_, position(key, index_.hash(key))}; }
    const_iterator find(std::string_view key) const { return {&items_, position(key, index_.hash(key))}; }
    // find for a key whose hash_of is h.
    const_iterator find_hashed(std::string_view key, std::uint64_t h) const { return {&items_, position(key, h)}; }
    bool contains(std::string_view key) const { return position(key, index_.hash(key)) != items_.size(); }
    std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }

    // The hash of key as this table hashes it, for try_emplace_hashed and the hints below: a walk
    // that inserts many keys hashes those a few ahead and asks for what their insertion reads.
    std::uint64_t hash_of(std::string_view key) const { return index_.hash(key); }
    // Hints, in the order a walk gives them for a key of hash h: the index slot (some keys ahead),
    // then the item that slot names (once the slot has arrived), then that item's key text.
    void prefetch_slot(std::uint64_t h) const { index_.prefetch_slot(h); }
    void prefetch_item(std::uint64_t h) const {
        const std::uint32_t at = index_.first_candidate(h);
        if (at != detail::ViewIndex<Hash>::kNone) detail::prefetch_line(&items_[at]);
    }
    void prefetch_key(std::uint64_t h) const {
        const std::uint32_t at = index_.first_candidate(h);
        if (at != detail::ViewIndex<Hash>::kNone && !items_[at].first.empty()) {
            detail::prefetch_line(items_[at].first.data());
        }
    }

    // The item under key, made from args when the key is new (args are then not used otherwise).
    template <class... Args>
    std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args) {
        return try_emplace_hashed(key, index_.hash(key), std::forward<Args>(args)...);
    }
    // The same for a key whose hash_of is h.
    template <class... Args>
    std::pair<iterator, bool> try_emplace_hashed(std::string_view key, std::uint64_t h, Args&&... args) {
        const std::size_t at = position(key, h);
        if (at != items_.size()) return {iterator(&items_, at), false};
        items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                            std::forward_as_tuple(std::forward<Args>(args)...));
        try {
            index_.add(h);
        } catch (...) {
            items_.pop_back();
            throw;
        }
        return {iterator(&items_, at), true};
    }
    template <class... Args>
    std::pair<iterator, bool> emplace(std::string_view key, Args&&... args) {
        return try_emplace(key, std::forward<Args>(args)...);
    }
    template <class P>
    std::pair<iterator, bool> insert(P&& item) {
        return try_emplace(item.first, std::forward<P>(item).second);
    }
    V& operator[](std::string_view key) { return try_emplace(key).first->second; }

private:
    std::size_t position(std::string_view key, std::uint64_t h) const {
        const std::uint32_t at = index_.find(key, h, [this](std::uint32_t i) { return items_[i].first; });
        return at == detail::ViewIndex<Hash>::kNone ? items_.size() : at;
    }

    detail::StableItems<value_type> items_;
    detail::ViewIndex<Hash> index_;
};

// A set of views (see the top of the file).
template <class Hash>
class ViewTableSet {
public:
    using key_type = std::string_view;
    using value_type = std::string_view;
    using size_type = std::size_t;
    using const_iterator =
        detail::PositionIterator<const detail::StableItems<std::string_view>, const std::string_view>;
    using iterator = const_iterator;  // as a set's, its items are not changed in place

    const_iterator begin() const { return {&items_, 0}; }
    const_iterator end() const { return {&items_, items_.size()}; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void reserve(std::size_t n) { index_.reserve(n); }
    void clear() {
        items_.clear();
        index_.clear();
    }

    const_iterator find(std::string_view key) const { return {&items_, position(key, index_.hash(key))}; }
    bool contains(std::string_view key) const { return position(key, index_.hash(key)) != items_.size(); }
    std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }

    std::pair<const_iterator, bool> insert(std::string_view key) {
        const std::uint64_t h = index_.hash(key);
        const std::size_t at = position(key, h);
        if (at != items_.size()) return {const_iterator(&items_, at), false};
        items_.push_back(key);
        try {
            index_.add(h);
        } catch (...) {
            items_.pop_back();
            throw;
        }
        return {const_iterator(&items_, at), true};
    }
    std::pair<const_iterator, bool> emplace(std::string_view key) { return insert(key); }
    template <class It>
    void insert(It first, It last) {
        for (; first != last; ++first) insert(std::string_view(*first));
    }

private:
    std::size_t position(std::string_view key, std::uint64_t h) const {
        const std::uint32_t at = index_.find(key, h, [this](std::uint32_t i) { return items_[i]; });
        return at == detail::ViewIndex<Hash>::kNone ? items_.size() : at;
    }

    detail::StableItems<std::string_view> items_;
    detail::ViewIndex<Hash> index_;
};

namespace detail {

// Calls step(i, hash of key_at(i)) for each i below count, in turn, with the keys hashed some
// ahead and what the map's search for each reads asked for beforehand (the index slot, the item it
// names, that item's key). A walk over the terminals of a model meets its keys all over a table,
// and waiting for each read in turn is most of its time.
template <class Map, class KeyAt, class Step>
void walk_ahead(const Map& map, std::size_t count, KeyAt& key_at, Step&& step) {
    constexpr std::size_t kTextAhead = 32;  // the key's text, which hashing it reads
    constexpr std::size_t kAhead = 16;
    constexpr std::size_t kItemAhead = 8;
    constexpr std::size_t kKeyAhead = 4;
    std::uint64_t ahead[kAhead] = {};
    for (std::size_t i = kAhead; i < std::min(count, kTextAhead); ++i) {
        if (!key_at(i).empty()) prefetch_line(key_at(i).data());
    }
    for (std::size_t i = 0; i < std::min(count, kAhead); ++i) {
        ahead[i] = map.hash_of(key_at(i));
        map.prefetch_slot(ahead[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kTextAhead < count && !key_at(i + kTextAhead).empty()) prefetch_line(key_at(i + kTextAhead).data());
        if (i + kItemAhead < count) map.prefetch_item(ahead[(i + kItemAhead) % kAhead]);
        if (i + kKeyAhead < count) map.prefetch_key(ahead[(i + kKeyAhead) % kAhead]);
        const std::uint64_t h = ahead[i % kAhead];
        if (i + kAhead < count) {
            ahead[i % kAhead] = map.hash_of(key_at(i + kAhead));
            map.prefetch_slot(ahead[i % kAhead]);
        }
        step(i, h);
    }
}

}  // namespace detail

// Calls visit(i, item) for the item under key_at(i) of each i below count, in turn (the item made
// from V{} when the key is new): the same as visiting map[key_at(i)] one after another, with what
// each insertion reads asked for ahead (detail::walk_ahead).
template <class V, class Hash, class KeyAt, class Visit>
void emplace_each(ViewTableMap<V, Hash>& map, std::size_t count, KeyAt&& key_at, Visit&& visit) {
    detail::walk_ahead(map, count, key_at, [&](std::size_t i, std::uint64_t h) {
        visit(i, map.try_emplace_hashed(key_at(i), h).first->second);
    });
}

// Calls visit(i, the value under key_at(i), or null) for each i below count, in turn: the same
// as looking each key up one after another, with what each search reads asked for ahead.
template <class V, class Hash, class KeyAt, class Visit>
void find_each(const ViewTableMap<V, Hash>& map, std::size_t count, KeyAt&& key_at, Visit&& visit) {
    detail::walk_ahead(map, count, key_at, [&](std::size_t i, std::uint64_t h) {
        const auto found = map.find_hashed(key_at(i), h);
        visit(i, found == map.end() ? nullptr : &found->second);
    });
}

}  // namespace dravelin::rules
