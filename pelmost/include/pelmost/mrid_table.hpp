#pragma once

// A flat table of objects keyed by mRID: open addressing with linear probing over a power of two
// of (hash, object) slots, a free slot's object null. The objects (the (mRID, value) pairs) are
// nodes of their own, allocated where the thread's current arena says (runtime/arena.hpp), and
// stay at one address while stored: growing the table or moving a node between tables moves
// only its slot.
//
// The table never hashes: every call that places or looks up a key is given the key's hash, and
// each slot keeps the hash of its object, so that moving objects between tables, growing and
// probing read no key text until a hash matches. A look-up reads its slots (four to a cache line)
// and then the one object whose hash matches. Erasing shifts the objects after the erased one
// back (no tombstones), so a probe always ends at the first free slot.
//
// Why a table of its own beside the rules' view tables (dravelin/rules/view_table.hpp) and the
// SPARQL dictionary's: a dataset owns its objects, in nodes at fixed addresses that a merge of
// datasets hands from one table to another with their hashes (no key is hashed or copied again),
// and an edit erases objects; a view table only views keys held elsewhere and never erases, and
// the dictionary gives its terms dense ids and compares keys with packed entries. Filled with a
// million keys of an underscore and a UUID, this table took 316 to 454 ns and 130 bytes a key (a
// node and a copy of the key each), a view table 100 ns and 50 bytes, the dictionary 160 ns and
// 71 bytes; look-ups in random order were somewhat faster here than in a view table, the key text
// lying in the node a look-up reads anyway.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <string_view>
#include <utility>

#include "morvane/element.hpp"
#include "runtime/arena.hpp"

namespace pelmost {

// An mRID with its hash already computed.
struct HashedMrid {
    std::string_view text;
    std::size_t hash;
};

// Asks the memory for the line that holds p, without waiting for it (never faults). GCC 12 drops
// a __builtin_prefetch that is the only thing a branch of a loop does, which is where walks ask
// for what lies ahead, so on x86 the instruction is written out.
inline void prefetch_line(const void* p) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

template <class Mapped>
class MridTable {
public:
    using key_type = morvane::Text;
    using mapped_type = Mapped;
    using value_type = std::pair<const morvane::Text, Mapped>;

    struct Slot {
        std::size_t hash = 0;
        value_type* object = nullptr;
    };

    // One object outside any table, owned by the handle: what extract hands out and insert takes.
    class node_type {
    public:
        node_type() noexcept = default;
        node_type(node_type&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
        node_type& operator=(node_type&& other) noexcept {
            if (this != &other) {
                destroy(object_);
                object_ = std::exchange(other.object_, nullptr);
            }
            return *this;
        }
        node_type(const node_type&) = delete;
        node_type& operator=(const node_type&) = delete;
        ~node_type() { destroy(object_); }

        // A new object under key, allocated where the thread's current arena says. Throws
        // std::bad_alloc, leaving nothing behind.
        static node_type make(std::string_view key, Mapped&& mapped) {
            runtime::ArenaAllocator<value_type> allocator;
            value_type* object = allocator.allocate(1);
            try {
                ::new (static_cast<void*>(object)) value_type(morvane::Text(key), std::move(mapped));
            } catch (...) {
                allocator.deallocate(object, 1);
                throw;
            }
            return node_type(object);
        }

        bool empty() const noexcept { return object_ == nullptr; }
        explicit operator bool() const noexcept { return object_ != nullptr; }
        const morvane::Text& key() const noexcept { return object_->first; }
        Mapped& mapped() const noexcept { return object_->second; }
        value_type* get() const noexcept { return object_; }

    private:
        friend class MridTable;
        explicit node_type(value_type* object) noexcept : object_(object) {}
        value_type* release() noexcept { return std::exchange(object_, nullptr); }
        static void destroy(value_type* object) noexcept {
            if (object == nullptr) return;
            object->~value_type();
            runtime::ArenaAllocator<value_type>().deallocate(object, 1);
        }
        value_type* object_ = nullptr;
    };

    // Iteration in slot order (hash order).
    template <bool Const>
    class basic_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = MridTable::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;

        basic_iterator() = default;
        basic_iterator(const Slot* at, const Slot* end) : at_(at), end_(end) { settle(); }
        template <bool Other, class = std::enable_if_t<Const && !Other>>
        basic_iterator(const basic_iterator<Other>& other)  // NOLINT(google-explicit-constructor)
            : at_(other.at_), end_(other.end_) {}

        reference operator*() const { return *at_->object; }
        pointer operator->() const { return at_->object; }
        basic_iterator& operator++() {
            ++at_;
            settle();
            return *this;
        }
        basic_iterator operator++(int) {
            basic_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const basic_iterator& other) const { return at_ == other.at_; }

    private:
        template <bool>
        friend class basic_iterator;
        void settle() {
            while (at_ != end_ && at_->object == nullptr) ++at_;
        }
        const Slot* at_ = nullptr;
        const Slot* end_ = nullptr;
    };
    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;

    struct InsertResult {
        value_type* position;  // the object stored under the key
        bool inserted;         // false: the key was there, and the node was not taken
    };

    MridTable() noexcept = default;
    MridTable(MridTable&& other) noexcept
        : slots_(std::exchange(other.slots_, nullptr)),
          mask_(std::exchange(other.mask_, 0)),
          size_(std::exchange(other.size_, 0)) {}
    MridTable& operator=(MridTable&& other) noexcept {
        if (this != &other) {
            MridTable gone(std::move(*this));
            swap(other);
        }
        return *this;
    }
    MridTable(const MridTable&) = delete;
    MridTable& operator=(const MridTable&) = delete;
    ~MridTable() { release(); }

    void swap(MridTable& other) noexcept {
        std::swap(slots_, other.slots_);
        std::swap(mask_, other.mask_);
        std::swap(size_, other.size_);
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // The slots (0 before the first object or reserve).
    std::size_t slot_count() const noexcept { return slots_ == nullptr ? 0 : mask_ + 1; }
    // The objects the table holds before it grows.
    std::size_t capacity() const noexcept { return holds(slot_count()); }
    // The objects the smallest table holds (its first object makes that many slots).
    static constexpr std::size_t smallest_capacity() noexcept { return holds(kFewestSlots); }

    iterator begin() noexcept { return {slots_, slots_ + slot_count()}; }
    iterator end() noexcept { return {slots_ + slot_count(), slots_ + slot_count()}; }
    const_iterator begin() const noexcept { return {slots_, slots_ + slot_count()}; }
    const_iterator end() const noexcept { return {slots_ + slot_count(), slots_ + slot_count()}; }

    // The object under key, or null.
    value_type* find(HashedMrid key) const noexcept {
        if (slots_ == nullptr) return nullptr;
        for (std::size_t i = key.hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.object == nullptr) return nullptr;
            if (slot.hash == key.hash && std::string_view(slot.object->first) == key.text) return slot.object;
        }
    }
    // The first slot a look-up of hash reads (null while there are none), to fetch ahead.
    const Slot* home_of(std::size_t hash) const noexcept {
        return slots_ == nullptr ? nullptr : slots_ + (hash & mask_);
    }
    // Fetches the first slot a look-up or insert of hash reads, ahead of it.
    void prefetch(std::size_t hash) const noexcept {
        if (slots_ != nullptr) __builtin_prefetch(slots_ + (hash & mask_));
    }
    // From home_of's slot on: the first object whose hash is hash (null: none), for look-ups that
    // fetch the candidates of many keys before comparing their texts. Another object of the same
    // hash may follow it: find settles that.
    value_type* first_of_hash(const Slot* home, std::size_t hash) const noexcept {
        if (home == nullptr) return nullptr;
        for (std::size_t i = static_cast<std::size_t>(home - slots_);; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.object == nullptr) return nullptr;
            if (slot.hash == hash) return slot.object;
        }
    }

    // Stores the node under its key (hash: its key's); when the key is there already the node is
    // left to the caller. Grows first when full (throws std::bad_alloc, changing nothing).
    InsertResult insert(std::size_t hash, node_type& node) {
        const HashedMrid key{std::string_view(node.key()), hash};
        if (size_ + 1 > capacity()) {
            if (value_type* found = find(key)) return {found, false};
            grow(size_ + 1);
        }
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.object == nullptr) {
                slot = Slot{hash, node.release()};
                ++size_;
                return {slot.object, true};
            }
            if (slot.hash == hash && std::string_view(slot.object->first) == key.text) return {slot.object, false};
        }
    }
    // The object under key, made with a default value when there is none.
    InsertResult try_emplace(HashedMrid key) {
        if (value_type* found = find(key)) return {found, false};
        node_type node = node_type::make(key.text, Mapped{});
        return insert(key.hash, node);
    }

    // Takes the object under key out (an empty node when there is none).
    node_type extract(HashedMrid key) noexcept {
        if (slots_ == nullptr) return {};
        for (std::size_t i = key.hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.object == nullptr) return {};
            if (slot.hash == key.hash && std::string_view(slot.object->first) == key.text) {
                node_type node(slot.object);
                erase_slot(i);
                return node;
            }
        }
    }
    // Takes this very object out (hash: its key's).
    node_type extract(std::size_t hash, const value_type* object) noexcept {
        if (slots_ == nullptr) return {};
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.object == nullptr) return {};
            if (slot.object == object) {
                node_type node(slot.object);
                erase_slot(i);
                return node;
            }
        }
    }
    // Puts node in the slot of the stored object `object` (hash: their key's), which it hands
    // back: the two name the same key. Allocates nothing.
    node_type replace(std::size_t hash, const value_type* object, node_type&& node) noexcept {
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.object == nullptr) return std::move(node);  // not stored: nothing replaced
            if (slot.object == object) {
                node_type out(slot.object);
                slot.object = node.release();
                return out;
            }
        }
    }

    // Room for n objects without growing (never shrinks).
    void reserve(std::size_t n) {
        if (n > capacity()) grow(n);
    }
    // Frees every object; the slots stay for the next ones.
    void clear() noexcept {
        for (std::size_t i = 0; i < slot_count(); ++i) {
            node_type::destroy(slots_[i].object);
            slots_[i] = Slot{};
        }
        size_ = 0;
    }

    // Hands every object out in slot order: f(hash, node) may take the node (move from it); a
    // node it leaves is freed. The table is empty afterwards and keeps its slots. When f throws,
    // a node it did not take goes back, and the table is whole again (every object left found by
    // its key).
    template <class F>
    void drain(F&& f) {
        drain(std::forward<F>(f), [](std::size_t, const value_type*) {});
    }
    // The same, calling ahead(hash, object) for the object `kDrainAhead` slots on before each is
    // handed out, for the caller to fetch what it will read of it (its slot in the table it goes
    // into, its node) while the ones before it are handled.
    static constexpr std::size_t kDrainAhead = 16;
    template <class F, class Ahead>
    void drain(F&& f, Ahead&& ahead) {
        const auto none = [](std::size_t, const value_type*) {};
        drain(std::forward<F>(f), std::forward<Ahead>(ahead), none, none);
    }
    // The same, with two more calls for each object as it comes nearer: nearer(hash, object) at
    // `kDrainNearer` slots on, once what ahead fetched has had time to arrive (to read it and fetch
    // what it points at), and next(hash, object) at `kDrainNext` slots on, for a third step.
    static constexpr std::size_t kDrainNearer = 8;
    static constexpr std::size_t kDrainNext = 3;
    template <class F, class Ahead, class Nearer, class Next>
    void drain(F&& f, Ahead&& ahead, Nearer&& nearer, Next&& next) {
        if (slots_ == nullptr) return;
        const std::size_t count = slot_count();
        const auto call = [&](std::size_t at, auto& g) {
            if (at < count) {
                const Slot& later = slots_[at];
                if (later.object != nullptr) g(later.hash, static_cast<const value_type*>(later.object));
            }
        };
        // Slots are emptied as they are handed out, which cuts the probes through them short:
        // no look-up happens until the drain is done, and a drain cut short places the rest anew.
        for (std::size_t i = 0; i < count; ++i) {
            call(i + kDrainAhead, ahead);
            call(i + kDrainNearer, nearer);
            call(i + kDrainNext, next);
            Slot& slot = slots_[i];
            if (slot.object == nullptr) continue;
            node_type node(std::exchange(slot.object, nullptr));
            --size_;
            try {
                f(slot.hash, node);
            } catch (...) {
                if (!node.empty()) {
                    slot.object = node.release();
                    ++size_;
                }
                settle();
                throw;
            }
        }
    }

private:
    // Reads how long the probes run, for tests.
    friend struct TableTestAccess;
    using SlotAllocator = runtime::ArenaAllocator<Slot>;
    // At most three slots in four taken, so that a probe ends soon; never fewer than four slots.
    static constexpr std::size_t kFewestSlots = 4;
    static constexpr std::size_t holds(std::size_t slots) noexcept { return slots - slots / 4; }
    static std::size_t slots_for(std::size_t n) {
        if (n > (std::size_t{1} << 60)) throw std::bad_alloc();
        std::size_t slots = std::bit_ceil(std::max(kFewestSlots, n + n / 3 + 1));
        while (holds(slots) < n) slots *= 2;
        return slots;
    }

    // Moves every slot into a new array with room for n objects (throws std::bad_alloc before
    // changing anything).
    void grow(std::size_t n) {
        const std::size_t count = slots_for(n);
        Slot* fresh = SlotAllocator().allocate(count);
        for (std::size_t i = 0; i < count; ++i) ::new (static_cast<void*>(fresh + i)) Slot{};
        const std::size_t mask = count - 1;
        for (std::size_t i = 0; i < slot_count(); ++i) {
            const Slot& slot = slots_[i];
            if (slot.object == nullptr) continue;
            std::size_t at = slot.hash & mask;
            while (fresh[at].object != nullptr) at = (at + 1) & mask;
            fresh[at] = slot;
        }
        if (slots_ != nullptr) SlotAllocator().deallocate(slots_, slot_count());
        slots_ = fresh;
        mask_ = mask;
    }

    // Empties slot i and shifts the objects after it that probe through it back.
    void erase_slot(std::size_t i) noexcept {
        --size_;
        for (std::size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
            Slot& next = slots_[j];
            if (next.object == nullptr) break;
            // next may move to i when i lies on its probe, between its home and j.
            const std::size_t home = next.hash & mask_;
            if (((j - home) & mask_) >= ((j - i) & mask_)) {
                slots_[i] = next;
                i = j;
            }
        }
        slots_[i] = Slot{};
    }

    // Places the objects anew where a probe from their homes finds them, in place, after a drain
    // cut short left free slots inside runs: each object in turn goes to the first free slot from
    // its home, which is never past its own (its own is freed first), until a pass moves none.
    // Each move brings an object nearer its home, so the passes end, and then no probe meets a
    // free slot before its object.
    void settle() noexcept {
        if (slots_ == nullptr || size_ == 0) return;
        for (bool moved = true; moved;) {
            moved = false;
            for (std::size_t i = 0; i < slot_count(); ++i) {
                if (slots_[i].object == nullptr) continue;
                const Slot slot = std::exchange(slots_[i], Slot{});
                std::size_t at = slot.hash & mask_;
                while (slots_[at].object != nullptr) at = (at + 1) & mask_;
                slots_[at] = slot;
                moved = moved || at != i;
            }
        }
    }

    void release() noexcept {
        if (slots_ == nullptr) return;
        clear();
        SlotAllocator().deallocate(slots_, slot_count());
        slots_ = nullptr;
        mask_ = 0;
    }

    Slot* slots_ = nullptr;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace pelmost
