#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "morvane/element.hpp"
#include "morvane/rdf_block.hpp"
#include "morvane/seeded_hash.hpp"
#include "pelmost/mrid_table.hpp"
#include "runtime/arena.hpp"

namespace pelmost {

// A set of profiles: bit i stands for row i of morvane::profile_meta::PROFILE_URIS.
using ProfileBits = std::uint32_t;

// The order of an object's fields as read: the schema positions of its keys, in the order its
// block held them (see pelmost/entry_fields.hpp).
using FieldOrder = std::vector<std::uint32_t>;

// A FieldOrder shared by the entries read in it, with a count of its holders: one pointer in each
// entry (a shared_ptr would take two).
class SharedOrder {
public:
    SharedOrder() noexcept = default;
    SharedOrder(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
    // A copy of order held by the result alone. Throws std::bad_alloc.
    static SharedOrder make(const FieldOrder& order) { return SharedOrder(new Held{{1}, order}); }
    SharedOrder(const SharedOrder& other) noexcept : held_(other.held_) {
        if (held_ != nullptr) held_->holders.fetch_add(1, std::memory_order_relaxed);
    }
    SharedOrder(SharedOrder&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
    SharedOrder& operator=(const SharedOrder& other) noexcept {
        SharedOrder(other).swap(*this);
        return *this;
    }
    SharedOrder& operator=(SharedOrder&& other) noexcept {
        SharedOrder(std::move(other)).swap(*this);
        return *this;
    }
    ~SharedOrder() { release(); }

    void reset() noexcept { SharedOrder().swap(*this); }
    void swap(SharedOrder& other) noexcept { std::swap(held_, other.held_); }
    explicit operator bool() const noexcept { return held_ != nullptr; }
    const FieldOrder& operator*() const noexcept { return held_->order; }
    const FieldOrder* operator->() const noexcept { return &held_->order; }

private:
    struct Held {
        std::atomic<std::size_t> holders;
        const FieldOrder order;
    };
    explicit SharedOrder(Held* held) noexcept : held_(held) {}
    void release() noexcept {
        if (held_ != nullptr && held_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete held_;
    }
    Held* held_ = nullptr;
};

// A field that an object's statements in one document held although no profile the document's
// header declares lists both the field and the object's class (a steady-state field in an
// equipment file, a name in a steady-state file), with the profiles that header declares: a
// writer that writes no document holding the field where it places the object writes it in the
// document of one of those it writes, so that it reads back.
struct AsideField {
    morvane::Name key;
    ProfileBits read_in = 0;
    // Of those, the profiles of the documents that read it on an element of the object's class
    // (the others on a description of no class): a document that writes it where no document of
    // the object's class does names the object as they did.
    ProfileBits typed_in = 0;
};
using AsideFields = std::vector<AsideField>;

// How the documents that described an object by its identifier alone (its class, and at most its
// IdentifiedObject.mRID) described it, so that a writer names it there as they did, adding nothing
// they did not state: the documents (bits as ProfileBits, of the profile each such file keeps it
// in), those of them that stated its mRID, those of whose profiles another document gave more, and
// per profile the class its documents gave. Documents of one profile that gave two classes of one
// line gave the more specific one (an ancestor and the object's own class: its own; two ancestors:
// the nearer one).
struct DescribedAlone {
    static constexpr std::size_t kProfiles = 16;
    std::uint16_t profiles = 0;
    std::uint16_t with_mrid = 0;
    // Of profiles, those whose other documents gave it more than its identifier.
    std::uint16_t gave = 0;
    std::array<morvane::ClassId, kProfiles> classes = no_classes();

    // What one document of the profile of bit said, giving the object class cls.
    static DescribedAlone of(std::uint16_t bit, bool with_mrid, morvane::ClassId cls);
    // The class the documents of bit (one bit) gave the object (kNoClass: none did).
    morvane::ClassId class_in(std::uint32_t bit) const noexcept;
    void join(const DescribedAlone& other);
    // Whether no document described the object by its identifier alone (joining it changes nothing).
    bool empty() const noexcept { return *this == DescribedAlone{}; }
    friend bool operator==(const DescribedAlone&, const DescribedAlone&) = default;

private:
    static constexpr std::array<morvane::ClassId, kProfiles> no_classes() {
        std::array<morvane::ClassId, kProfiles> out{};
        out.fill(morvane::kNoClass);
        return out;
    }
};

// What only a few objects of a dataset hold, kept beside their entries rather than in each (see
// CimEntry::extras): the fields read aside and how documents described the object by its
// identifier alone.
struct EntryExtras {
    std::shared_ptr<const AsideFields> aside;
    DescribedAlone described_alone{};
    // Every field its files read aside, where an edit took some of them out (null: those of
    // aside): a field given back is read aside again, as before the edit.
    std::shared_ptr<const AsideFields> read_aside;
    // The fields descriptions of no class stated of it, with the profiles of the headers they
    // were stated under, while its class is one a later file may make more specific (null:
    // none): whether such a field is read aside is judged again under the class it then takes,
    // as if the descriptions had joined an object of that class.
    std::shared_ptr<const AsideFields> unclassed;
    // The fields only texts without a header stated of it, where documents declaring a profile
    // described it too (null: none): no such document stated them.
    std::shared_ptr<const AsideFields> unheaded;

    bool empty() const noexcept { return !aside && described_alone.empty() && !read_aside && !unclassed && !unheaded; }
};
// The extras of those (null when they say nothing).
std::unique_ptr<EntryExtras> make_extras(std::shared_ptr<const AsideFields> aside, const DescribedAlone& alone,
                                         std::shared_ptr<const AsideFields> read_aside = nullptr);

// What a sequence of keys (their places among the schema's names) says whatever the class of the
// object that states it: of the keys of a profile, the profiles that list each and write it for
// it (its own profile; every one that lists it of a key naming the object), those that list each,
// and whether every key names the object.
struct KeysFacts {
    std::uint16_t taking_all = 0;
    std::uint16_t listed_all = 0;
    bool identifying_only = false;
};
KeysFacts facts_of_keys(std::span<const std::uint32_t> places);
// CimEntry::plain_under of an object of class cls made from keys of those facts.
std::uint16_t plain_under(const KeysFacts& facts, morvane::ClassId cls);

// One object of a dataset: the untyped block it was read from, the typed element built from
// that block, and the profiles that the headers of the documents describing it declare (empty
// when no such document declared one, as for an object made in code). A writer uses them to
// keep an object in the documents of the profiles it came from: a boundary object read from a
// boundary file is not written again into an equipment document.
// An element stands for the fields of its block that it renders exactly: those are not kept
// (see pelmost/entry_fields.hpp, which reads an entry's fields either way).
struct CimEntry {
    morvane::RdfBlock block;
    std::unique_ptr<morvane::CimElement> element;
    ProfileBits source_profiles = 0;
    // The profiles whose written documents held the object before an edit replaced it, or whose
    // file described it by its identifier alone: a writer keeps it in them, whatever fields it
    // holds there (nothing for an object neither edited nor so described).
    ProfileBits kept_profiles = 0;
    // When the block is not kept whole: the order its fields were read in (null: the
    // rendering's), shared by the entries of the same order.
    SharedOrder field_order = nullptr;
    // What few objects hold, out of line (null: nothing), read and changed through aside() and
    // described_alone() and their setters: a dataset holds millions of entries.
    std::unique_ptr<EntryExtras> extras = nullptr;
    // The profiles under a header declaring one of which the description the entry was made from
    // holds nothing for CimDataset::add_source_profiles to note (no field read aside, more than
    // the identifier alone), known from its keys, so that noting it need not look at its element.
    // Set where an entry is made from a block its element renders (keep_block_unless_rendered);
    // any change of the entry's fields makes it none again.
    std::uint16_t plain_under = 0;
    // Whether an edit replaced it (CimDataset::set): kept_profiles then holds the documents that
    // held it as read, which later edits, an undo among them, leave as they are.
    bool edited = false;

    // The fields read under a header that declares no profile listing them for the object's class,
    // typed or untyped (null: none); entries of a class read alike may share one list.
    const std::shared_ptr<const AsideFields>& aside() const noexcept { return extras ? extras->aside : kNoAside; }
    // (What an edit took out of the fields read aside is forgotten.)
    void set_aside(std::shared_ptr<const AsideFields> fields);
    // The fields descriptions of no class stated of it (EntryExtras::unclassed).
    const std::shared_ptr<const AsideFields>& unclassed() const noexcept {
        return extras ? extras->unclassed : kNoAside;
    }
    void set_unclassed(std::shared_ptr<const AsideFields> fields);
    // The fields only texts without a header stated of it (EntryExtras::unheaded).
    const std::shared_ptr<const AsideFields>& unheaded() const noexcept { return extras ? extras->unheaded : kNoAside; }
    void set_unheaded(std::shared_ptr<const AsideFields> fields);
    // The documents among kept_profiles that described it by its identifier alone, and how.
    const DescribedAlone& described_alone() const noexcept {
        return extras ? extras->described_alone : kNotDescribedAlone;
    }
    void join_described_alone(const DescribedAlone& other);
    void set_described_alone(const DescribedAlone& alone);
    // The profiles of the documents that described it with more than its identifier.
    ProfileBits gave_more() const noexcept {
        const DescribedAlone& alone = described_alone();
        return (source_profiles & ~ProfileBits{alone.profiles}) | alone.gave;
    }
    // A copy of the extras, to go with a copy of the entry (null when there are none).
    std::unique_ptr<EntryExtras> copy_extras() const {
        return extras ? std::make_unique<EntryExtras>(*extras) : nullptr;
    }

    static inline const std::shared_ptr<const AsideFields> kNoAside{};
    static constexpr DescribedAlone kNotDescribedAlone{};
};

// The entry's record of a field its files read aside (null: they read it aside nowhere).
inline const AsideField* aside_field(const CimEntry& entry, std::string_view key) {
    if (!entry.aside()) return nullptr;
    for (const AsideField& field : *entry.aside()) {
        if (field.key.view() == key) return &field;
    }
    return nullptr;
}
// An entry is in a node of its own for each of a dataset's objects: its size is what a large set
// holds per object beside the object's element.
static_assert(sizeof(CimEntry) <= 112, "a CimEntry holds what few objects need out of line");

// The seeded hash of an mRID (the per-process seed: every dataset of a process hashes a text
// alike, so one text falls into the same shard of every dataset).
struct MridHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return morvane::hash_bytes(s, morvane::process_hash_seed()); }
    std::size_t operator()(const std::string& s) const { return (*this)(std::string_view(s)); }
    std::size_t operator()(const morvane::Text& s) const { return (*this)(std::string_view(s)); }
    std::size_t operator()(const char* s) const { return (*this)(std::string_view(s)); }
    std::size_t operator()(const HashedMrid& key) const { return key.hash; }
};

struct MridEqual {
    using is_transparent = void;
    static std::string_view text_of(std::string_view s) { return s; }
    static std::string_view text_of(const HashedMrid& key) { return key.text; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return text_of(a) == text_of(b);
    }
};

// One shard of the entries: mRID -> entry, a flat table (pelmost/mrid_table.hpp) whose slots
// keep each mRID's hash, so that merging shards and storing read objects never hash again.
// Keyed by outside text, so hashed with the per-process seed; iteration order is unspecified
// and changes between runs. The nodes and their mRIDs live in the dataset's arena, as the
// elements do.
using EntryMap = MridTable<CimEntry>;

// The entry table is split into this many shards by the high bits of an mRID's hash, so that
// merging works on the shards on several threads: shard s of an incoming dataset meets shard s
// of the stored one only.
inline constexpr std::size_t kEntryShardBits = 6;
inline constexpr std::size_t kEntryShards = std::size_t{1} << kEntryShardBits;
static_assert(sizeof(std::size_t) == 8, "shards are chosen by the top bits of a 64-bit hash");
inline constexpr std::size_t entry_shard_of(std::size_t hash) { return hash >> (64 - kEntryShardBits); }
using EntryShards = std::array<EntryMap, kEntryShards>;

// A dataset's entry shards, held on the heap. Held inline, their tables would make every dataset
// (and every result that carries one) 3.6 KB, taken from the stack by each function that keeps
// one on the way down from a caller; on the heap a dataset is a few hundred bytes. No table is
// made until a shard is written: an empty or moved-from dataset reads as empty shards. Making it
// is safe on several threads at once (shards filled in parallel).
class EntryTable {
public:
    EntryTable() noexcept = default;
    EntryTable(EntryTable&& other) noexcept : table_(other.table_.exchange(nullptr, std::memory_order_relaxed)) {}
    EntryTable& operator=(EntryTable&& other) noexcept {
        if (this != &other) {
            delete table_.exchange(other.table_.exchange(nullptr, std::memory_order_relaxed),
                                   std::memory_order_relaxed);
        }
        return *this;
    }
    EntryTable(const EntryTable&) = delete;
    EntryTable& operator=(const EntryTable&) = delete;
    ~EntryTable() { delete table_.load(std::memory_order_relaxed); }

    // The shards, null while none was made.
    const EntryShards* get() const noexcept { return table_.load(std::memory_order_acquire); }
    EntryShards* get() noexcept { return table_.load(std::memory_order_acquire); }
    // The shards, made (empty) when there were none. Throws std::bad_alloc.
    EntryShards& made();
    // A shard to read: an empty one while no table was made.
    const EntryMap& operator[](std::size_t shard) const noexcept {
        const EntryShards* table = get();
        return table == nullptr ? empty_shard() : (*table)[shard];
    }
    // A shard to write: the table is made first when there is none.
    EntryMap& operator[](std::size_t shard) { return made()[shard]; }
    // The shards that exist (none while no table was made), to walk without making any.
    EntryMap* begin() noexcept { return get() == nullptr ? nullptr : get()->data(); }
    EntryMap* end() noexcept { return get() == nullptr ? nullptr : get()->data() + kEntryShards; }
    const EntryMap* begin() const noexcept { return get() == nullptr ? nullptr : get()->data(); }
    const EntryMap* end() const noexcept { return get() == nullptr ? nullptr : get()->data() + kEntryShards; }

private:
    static const EntryMap& empty_shard() noexcept;
    std::atomic<EntryShards*> table_{nullptr};
};

// One stored object: its mRID and its entry. It stays at one address while the object is
// stored (replacing its entry or merging into it keeps it there), so class lists name objects
// by address and reach them without looking their mRID up.
using StoredObject = EntryMap::value_type;

// Iteration over the (mRID, entry) pairs of all shards, shard after shard.
template <bool Const>
class EntryIterator {
    using Shards = std::conditional_t<Const, const EntryShards, EntryShards>;
    using Inner = std::conditional_t<Const, EntryMap::const_iterator, EntryMap::iterator>;

public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = StoredObject;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const StoredObject&, StoredObject&>;
    using pointer = std::conditional_t<Const, const StoredObject*, StoredObject*>;

    EntryIterator() = default;
    // At the first pair of shard `shard` or a later one; the end when shard is kEntryShards.
    // No shards (a dataset that never stored an entry) give the end.
    EntryIterator(Shards* shards, std::size_t shard)
        : shards_(shards), shard_(shards == nullptr ? kEntryShards : shard) {
        if (shard_ < kEntryShards) {
            inner_ = (*shards_)[shard_].begin();
            settle();
        }
    }
    // A mutable iterator converts to a constant one.
    template <bool Other, class = std::enable_if_t<Const && !Other>>
    EntryIterator(const EntryIterator<Other>& other)  // NOLINT(google-explicit-constructor)
        : shards_(other.shards_), shard_(other.shard_), inner_(other.inner_) {}

    reference operator*() const { return *inner_; }
    pointer operator->() const { return &*inner_; }
    EntryIterator& operator++() {
        ++inner_;
        settle();
        return *this;
    }
    EntryIterator operator++(int) {
        EntryIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const EntryIterator& other) const {
        return shard_ == other.shard_ && (shard_ == kEntryShards || inner_ == other.inner_);
    }

private:
    template <bool>
    friend class EntryIterator;
    void settle() {
        while (inner_ == (*shards_)[shard_].end()) {
            if (++shard_ == kEntryShards) return;
            inner_ = (*shards_)[shard_].begin();
        }
    }
    Shards* shards_ = nullptr;
    std::size_t shard_ = kEntryShards;
    Inner inner_{};
};

// The objects listed under one class, in the order they were listed. A list may name an object
// twice (a text that describes one identifier twice), an object whose entry now holds another
// class (a text that gives one identifier two unrelated classes) and, after edits, struck slots
// (null) where an object left the list; readers skip those.
using ClassList = std::vector<StoredObject*>;
// Class name -> its class list.
using ClassLists = std::unordered_map<std::string, ClassList, morvane::SeededHash, std::equal_to<>>;

// The objects of one class list as (mRID, entry) pairs, struck slots skipped:
//   for (const auto& [mrid, entry] : dataset.of_class("Terminal")) ...
class ClassRange {
public:
    class iterator {
    public:
        using value_type = StoredObject;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(StoredObject* const* at, StoredObject* const* end) : at_(at), end_(end) { skip(); }
        const StoredObject& operator*() const { return **at_; }
        const StoredObject* operator->() const { return *at_; }
        iterator& operator++() {
            ++at_;
            skip();
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }

    private:
        void skip() {
            while (at_ != end_ && *at_ == nullptr) ++at_;
        }
        StoredObject* const* at_ = nullptr;
        StoredObject* const* end_ = nullptr;
    };

    ClassRange() = default;
    // items: a class list; live: how many of its items are not struck slots.
    ClassRange(std::span<StoredObject* const> items, std::size_t live) : items_(items), live_(live) {}
    explicit ClassRange(const ClassList& list) : items_(list), live_(list.size()) {}

    iterator begin() const { return {items_.data(), items_.data() + items_.size()}; }
    iterator end() const { return {items_.data() + items_.size(), items_.data() + items_.size()}; }
    // The listed objects, repeats counted and struck slots not.
    std::size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }
    // The list's items as stored, struck slots (null) included.
    std::span<StoredObject* const> slots() const { return items_; }

private:
    std::span<StoredObject* const> items_;
    std::size_t live_ = 0;
};

// Objects read in order, to be registered by CimDataset::store_new and list_stored: each entry (every
// element set) in a node of its own under its mRID, with the hash of that mRID, their positions
// grouped by the shard that holds them, and what store_new stored.
struct RegisterBatch {
    std::vector<CimEntry> entries;  // as read; prepare() puts them into nodes
    std::vector<EntryMap::node_type> nodes;
    std::vector<std::size_t> hashes;
    std::vector<std::uint32_t> by_shard;                  // positions, shard after shard, in order within each
    std::array<std::uint32_t, kEntryShards + 1> first{};  // shard s's are by_shard[first[s], first[s + 1])
    std::vector<StoredObject*> stored;                    // per entry, when store_new stored it
    // Puts the entries into nodes (allocated by the calling thread, so that storing them later
    // allocates nothing), hashes their mRIDs and groups the positions by shard.
    void prepare();
};

// Items whose mRIDs hash to hashes, by position, grouped by the shard that holds them: shard s's
// are by_shard[first[s], first[s + 1]), in order within each.
void group_by_shard(std::span<const std::size_t> hashes, std::vector<std::uint32_t>& by_shard,
                    std::array<std::uint32_t, kEntryShards + 1>& first);

// The objects that registration met more than once, their statements gathered until the last
// description is read, apart by entry shard (defined in cim_dataset.cpp), and the statements of one
// of them (pelmost/src/store/statements.hpp).
class JoinedObjects;
class ObjectStatements;
// A dataset's JoinedObjects, made on first use, safely on several threads at once (threads
// joining the objects of shards of their own), as the entry table's shards are.
class JoinedTable {
public:
    JoinedTable() noexcept = default;
    JoinedTable(JoinedTable&& other) noexcept : table_(other.table_.exchange(nullptr, std::memory_order_relaxed)) {}
    JoinedTable& operator=(JoinedTable&& other) noexcept;
    JoinedTable(const JoinedTable&) = delete;
    JoinedTable& operator=(const JoinedTable&) = delete;
    ~JoinedTable() { reset(); }

    // Null while none was made.
    JoinedObjects* get() const noexcept { return table_.load(std::memory_order_acquire); }
    // Made (empty) when there was none. Throws std::bad_alloc.
    JoinedObjects& made();
    void reset() noexcept;

private:
    std::atomic<JoinedObjects*> table_{nullptr};
};

// The statements a text gave an object in descriptions that name no class (rdf:Description
// without rdf:type) where none of its descriptions types it, joined in document order, with the
// profiles of the documents that gave them: the object may be one another file of a set types.
// Joined from documents of different headers, each field holds the profiles of the headers it was
// stated under (stated_in; empty while every field was stated under all of profiles).
struct UnclassedStatements {
    morvane::RdfBlock block;
    ProfileBits profiles = 0;
    AsideFields stated_in;
};
using UnclassedTable = std::unordered_map<std::string, UnclassedStatements, morvane::SeededHash, std::equal_to<>>;

// One decoded CIM model: the entries by mRID and, per class, the list of its objects, kept in
// step by the dataset's own operations. The store takes no locks and reports no errors.
// An object's mRID, here and in every name that says mrid, is its key: the identifier text of
// its rdf:ID or rdf:about without the '#' (what ds.mrids() and ds[mrid] use in Python), not its
// IdentifiedObject.mRID attribute, which is a field like any other.
class CimDataset {
public:
    // Iterated as a map from mRID to entry.
    using key_type = morvane::Text;
    using mapped_type = CimEntry;

    CimDataset() = default;
    CimDataset(CimDataset&&) noexcept = default;
    // The objects held before go before the memory they live in.
    CimDataset& operator=(CimDataset&& other) noexcept;
    CimDataset(const CimDataset&) = delete;
    CimDataset& operator=(const CimDataset&) = delete;

    // --- reading ---

    // The entry stored under mrid, or null.
    const CimEntry* find(std::string_view mrid) const;
    CimEntry* find(std::string_view mrid);
    bool contains(std::string_view mrid) const { return find(mrid) != nullptr; }
    // contains for each of many mRIDs at once: found[i] (found sized as keys) tells whether
    // keys[i] names a stored object. The look-ups overlap, each one's slot and object fetched
    // while the others are compared, rather than one after another.
    void contains_each(std::span<const std::string_view> keys, std::span<bool> found) const;
    // find_object for each of many mRIDs at once: found[i] (found sized as keys) becomes the
    // stored object under keys[i], or null. As contains_each, the look-ups overlap: every key is
    // hashed and its first slot fetched, then its candidate object, then that object's text,
    // before any text is compared.
    void find_each(std::span<const std::string_view> keys, std::span<const StoredObject*> found) const;
    // The stored object under mrid (whose key text lives as long as it is stored), or null.
    const StoredObject* find_object(std::string_view mrid) const { return lookup(hashed(mrid)); }
    // The element stored under mrid, or null.
    const morvane::CimElement* find_element(std::string_view mrid) const;
    // The objects listed under class_name, in list order (possibly with repeats and objects
    // whose entry now holds another class); empty when the class has no list.
    ClassRange of_class(std::string_view class_name) const;
    // The number of items listed for class_name, repeats included and struck slots excluded.
    std::size_t count_of(std::string_view class_name) const;
    // Calls f(mrid, entry) for every object listed under class_name, in list order. Repeated
    // objects are visited as often as they are listed.
    template <class F>
    void for_each_of_class(std::string_view class_name, F&& f) const {
        for (const auto& [mrid, entry] : of_class(class_name)) f(mrid, entry);
    }
    // Calls f(class_name, ClassRange) for every class list (possibly empty), in hash order.
    template <class F>
    void for_each_class(F&& f) const {
        for (const auto& [class_name, list] : lists_) f(class_name, range_of(class_name, list));
    }
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Iteration over (mRID, entry) pairs in hash order (shard after shard).
    using const_iterator = EntryIterator<true>;
    using iterator = EntryIterator<false>;
    const_iterator begin() const { return {entries_.get(), 0}; }
    const_iterator end() const { return {entries_.get(), kEntryShards}; }
    // The same with the entries open to change (the mRIDs and lists stay as they are).
    iterator begin() { return {entries_.get(), 0}; }
    iterator end() { return {entries_.get(), kEntryShards}; }
    // The entries of one shard (shard < kEntryShards), in hash order: the shards hold every
    // entry once between them, for code that walks the entries on several threads.
    const EntryMap& entry_shard(std::size_t shard) const { return entries_[shard]; }
    // The entry keys in ascending byte order.
    std::vector<std::string_view> sorted_mrids() const;
    // The stored objects in ascending mRID byte order.
    std::vector<const StoredObject*> in_mrid_order() const;

    // --- memory ---

    // The arena the dataset's new objects are allocated in while it is the thread's current one
    // (runtime/arena.hpp): a reader or a merge makes it current for its work, so that the
    // objects it stores live in the dataset's own memory and go back to the system with it.
    // Made on first use, which is not safe beside other calls on the dataset.
    runtime::Arena& arena();
    // The arenas the dataset's objects live in: its own and those of the datasets merged into
    // it. Whatever keeps objects of the dataset beyond its life keeps these too.
    using Arenas = std::vector<std::shared_ptr<runtime::Arena>>;
    const Arenas& arenas() const { return arenas_; }
    // Keeps arena with the dataset's own (for objects made elsewhere and stored here).
    void adopt_arena(std::shared_ptr<runtime::Arena> arena);

    // --- editing ---

    // Room for n objects without growing the mRID table again (never shrinks it).
    void reserve(std::size_t n);
    // Inserts or replaces the entry under mrid, keeping the class lists in step; the stored
    // block is the one given, else rendered from the element. A replaced object keeps the
    // documents it came from and the fields it read aside that the new block still states (a
    // field the edit removed is read nowhere; given back, it is read aside again). An object
    // given under the mRID of one removed (remove) is placed as that one was: it comes from its
    // documents, with its fields read aside that the block states. Changes nothing when it fails
    // (out of memory). O(1) on average whatever the size of the classes involved: a moved object
    // leaves struck slots in its old list, compacted once they outnumber the listed items.
    void set(std::string_view mrid, std::unique_ptr<morvane::CimElement> element,
             std::optional<morvane::RdfBlock> given = std::nullopt);
    // Folds other's objects into this dataset (other is consumed), visiting them in ascending
    // mRID order. An object both hold keeps the fields of both; its class becomes the incoming
    // class when that is a strict subclass of the stored one (the object moves to that class's
    // list), and stays the stored class otherwise. Leaves no struck slot behind. Runs on up to
    // the current call's budget of threads and always completes: a stop request of the call is
    // not heard (a dataset merged half-way would be neither as it was nor merged). Several
    // datasets merged into a new one go through DatasetBuilder (pelmost/dataset_builder.hpp).
    void merge(CimDataset&& other);
    // The same merge, all or nothing: on success other is left empty (as a new dataset) and this
    // dataset holds both; when it fails part-way (running out of memory), both datasets are put
    // back as they were before the exception passes on. The incoming copies of objects met again
    // are joined from copies rather than taken apart, so that they can go back. Used where both
    // datasets stay in view after a failure (the Python merge).
    // Told, once merge_or_nothing has succeeded, of every object both datasets held: the entry
    // it has now, the one it had here before and the incoming one, so that what is kept beside
    // a dataset about its objects can follow the merge without reading every object again.
    class MetAgain {
    public:
        virtual void met(const CimEntry& joined, const CimEntry& before, const CimEntry& incoming) noexcept = 0;

    protected:
        ~MetAgain() = default;
    };
    void merge_or_nothing(CimDataset& other, MetAgain* met_again = nullptr);
    // Takes the entry out and strikes it from its class list; nothing when absent. What its
    // files said of where it belongs (the documents it came from and stays in, the fields read
    // aside, how it was described by its identifier alone) is kept under its mRID for set.
    // Changes nothing when it fails (out of memory).
    std::optional<CimEntry> remove(std::string_view mrid);
    // Builds the elements of the objects registration met more than once (see register_entry),
    // then removes the struck slots from every list, keeping the order of the other items, and
    // frees the position index that edits build.
    void compact_index();

    // Adds bits to every entry's source profiles, and to those of the statements held without a
    // class, and notes in each entry that gains them what the document of those profiles read of
    // it (the fields it read aside, where it keeps an object it names alone). A large dataset's
    // objects are gone through on several threads.
    void add_source_profiles(ProfileBits bits);

    // --- statements of objects no description typed ---
    // A decoded text holds the statements of the objects it describes only without a class (see
    // UnclassedStatements) beside its objects, by mRID, so that a set of files joins them to the
    // object another file types, as descriptions that typed it would be joined: merging in a
    // dataset that types such an object puts the statements held here first (an earlier file's),
    // and statements merged in for an object held here come after its own (a later file's);
    // those merged in for an object that is not here either are held here, after any held
    // already. What no file types is dropped by drop_unclassed: a decode returns a dataset
    // without them unless it is one file of a set.
    // Holds the statements of block's object (block.id), after any held for it already.
    void hold_unclassed(morvane::RdfBlock&& block);
    std::size_t unclassed_count() const { return unclassed_ ? unclassed_->size() : 0; }
    const UnclassedTable* unclassed() const { return unclassed_.get(); }
    void drop_unclassed() noexcept { unclassed_.reset(); }

    // Replaces every block by the empty default block; elements and class lists stay.
    void drop_blocks();

    // Registration as the reader does it: stores the entry under block.id and appends the object
    // to the list of the element's class (without looking for a copy). When an entry of the
    // element's class, or of a class or subclass of it, is already there (another description of
    // the object in the same text), the two are one object of the more specific class, listed
    // under that class only, whose statements are those of both: each value of the new block is
    // added as a property given again in one element adds it (a second value of the same form
    // makes a list and marks the key as repeated; a value of the other form replaces), keys new
    // to the object after the others. Such an object's element is built once, from all its
    // descriptions, by compact_index, which a reader calls once it has registered everything;
    // until then the entry is not to be read (registered_class tells its class). An entry of an
    // unrelated class already there is left as it is and false is returned (one object cannot be
    // of two unrelated classes: the reader refuses the text).
    bool register_entry(morvane::RdfBlock block, std::unique_ptr<morvane::CimElement> element);
    // The same, with the element's class list already looked up by class_list(). The element is
    // never null.
    bool register_entry(ClassList& class_list, morvane::RdfBlock block, std::unique_ptr<morvane::CimElement> element);
    // The same with the entry as the reader made it (its block possibly not kept, see
    // pelmost/entry_fields.hpp); it is stored under its element's id, and moved from unless false
    // is returned. met_again, when given, is set when an object of that mRID was stored already.
    bool register_entry(ClassList& class_list, CimEntry&& entry, bool* met_again = nullptr);
    // Registration of a description of the object block.id that gives its class (class_id, of
    // the schema) and no other statement: the object is registered and listed as register_entry
    // does, but its element is not built yet (there is nothing to build it from): it is built
    // by compact_index from the statements of all its descriptions, as for an object met twice.
    // Other descriptions join it as they join an entry. False as register_entry, block untouched
    // (it is moved from otherwise); met_again as register_entry's.
    bool register_class(ClassList& class_list, morvane::ClassId class_id, morvane::RdfBlock& block,
                        bool* met_again = nullptr);
    // A batch's entries are registered in order, with the result of register_entry(class_list(its
    // class), entry) called on each in turn (the entries are moved from), in two steps: store_new
    // for every shard (on several threads at once when the shards are shared out among them; no
    // other call on the dataset meanwhile but register_statements and join_before for objects of
    // the shards each thread has), then list_stored.
    // Stores the batch's objects that shards [first_shard, end_shard) do not hold yet, each
    // shard's in order (the others wait for list_stored).
    void store_new(RegisterBatch& batch, std::size_t first_shard, std::size_t end_shard);
    // Registers the batch's objects store_new left (those stored already) and lists every
    // object, in order; the batch's entries go. False when an entry met one of an unrelated class
    // (see register_entry).
    bool list_stored(RegisterBatch& batch);
    // The list of class_name, created empty when missing. The reference stays valid while the
    // dataset lives (lists are never deleted).
    ClassList& class_list(std::string_view class_name);
    // register_entry of a description of the object block.id names (hash: that mRID's), of the
    // class registered for it, without an element built for it: its statements are added to the
    // object's (block is moved from). False, block untouched, when no object of a known class is
    // registered under that mRID. On several threads at once for objects of different shards,
    // while no other call changes the dataset.
    bool register_statements(morvane::RdfBlock& block, std::size_t hash);
    // For an object just stored from a batch (by store_new, before list_stored; hash: its mRID's)
    // that the text described earlier without a class: those statements come first, then the
    // object's own, and its element is built from all of them by compact_index, as for an object
    // met twice. On several threads at once as register_statements.
    void join_before(StoredObject& object, std::size_t hash, morvane::RdfBlock earlier);
    // The class of the object registered under mrid, by all its descriptions registered so far
    // (its element's until compact_index builds it anew); empty when none is stored.
    std::string_view registered_class(std::string_view mrid) const;

private:
    // Builds datasets by hand for tests, in states the reader and the edits never make.
    friend struct DatasetTestAccess;
    // Where each object sits in one class list, built on the first edit that touches the list
    // and brought up to date lazily: items appended since are indexed on the next edit, and a
    // list whose storage moved or shrank behind the index's back is indexed anew. Every list
    // that holds struck slots has one, and its count of them is exact.
    struct ListSlots {
        StoredObject* const* data = nullptr;  // the list's storage when last indexed
        std::size_t indexed = 0;              // items [0, indexed) are in `where`
        std::size_t struck = 0;               // struck slots among them
        std::unordered_map<const StoredObject*, std::vector<std::size_t>> where;
    };
    using SlotIndex = std::unordered_map<std::string, ListSlots, morvane::SeededHash, std::equal_to<>>;

    ClassRange range_of(std::string_view class_name, const ClassList& list) const;
    ClassList& list_of(std::string_view class_name);
    ListSlots& slots_of(std::string_view class_name, ClassList& list);
    void strike(std::string_view class_name, const StoredObject* object);
    void list_once(std::string_view class_name, StoredObject* object);
    static void compact(ClassList& list, ListSlots& slots);

    friend class DatasetBuilder;
    // The entries whose element a deferred merge left to be built at the end (possibly
    // repeated), per shard, so that each shard's are built on the thread that takes the shard.
    using PendingElements = std::array<std::vector<CimEntry*>, kEntryShards>;
    struct Refining;
    struct ShardOutcome;
    // merge_or_nothing's steps: the pass over one shard, keeping what puts it back; the refined
    // objects' moves between classes, keeping their entries as they were; copying the new objects
    // into this dataset's memory, keeping the moved ones; and putting everything back.
    void merge_shard_undoable(CimDataset& other, std::size_t shard, ShardOutcome& out);
    using EntriesBefore = std::vector<std::pair<StoredObject*, CimEntry>>;
    // refining receives the refined objects in the order of their entries in before.
    std::vector<std::pair<morvane::ClassId, StoredObject*>> relist_refined_undoable(std::vector<ShardOutcome>& outcomes,
                                                                                    std::vector<Refining*>& refining,
                                                                                    EntriesBefore& before);
    void rehome_added_undoable(std::vector<ShardOutcome>& outcomes, std::size_t threads);
    void undo_merge(CimDataset& other, std::vector<ShardOutcome>& outcomes, EntriesBefore& refined_before) noexcept;
    // Builds the slot index of the lists of class_name and of every list that may name objects
    // of other classes, so that striking an object from them allocates nothing.
    void prepare_strikes(std::string_view class_name);
    // merge on up to `threads` threads. With pending, an object met again that keeps its block
    // whole keeps its element as it was and is noted in pending instead (build_pending builds
    // it anew from its combined fields, once however many datasets describe it), and own, when
    // given, receives other's class lists as they were, naming the objects of this dataset.
    // Ends with runtime::Stopped, half-merged, when the current call is asked to stop.
    void merge_into(CimDataset&& other, PendingElements* pending, ClassLists* own, std::size_t threads);
    // The steps of merge_into: taking other's entries whole into this empty dataset; merging
    // each shard of other into the same shard here (the incoming copies of objects met again
    // freed as they go unless keep_leftovers, which leaves them in the outcomes); moving the refined objects to their
    // new classes; appending the new objects to their lists; pointing own's items at the stored objects.
    void take_whole(CimDataset&& other, ClassLists&& incoming_lists, bool lists_exact, ClassLists* own,
                    std::size_t threads);
    std::vector<ShardOutcome> merge_shards(CimDataset& other, bool defer, bool keep_leftovers, std::size_t threads);
    // Copies the new objects merge_shards moved in into this dataset's memory (their nodes anew);
    // with keep_leftovers the moved nodes go to the outcomes' leftovers.
    void rehome_added(std::vector<ShardOutcome>& outcomes, bool keep_leftovers, std::size_t threads);
    std::vector<std::pair<morvane::ClassId, StoredObject*>> relist_refined(std::vector<ShardOutcome>& outcomes);
    void append_new(std::vector<ShardOutcome>& outcomes,
                    std::vector<std::pair<morvane::ClassId, StoredObject*>>&& relisted, std::size_t threads);
    void point_at_stored(ClassLists& own, std::size_t threads);
    // merge_into's joins of the statements held without a class: those held here for objects
    // other types come before other's statements; other's held ones join the objects stored
    // here after their statements, or are held here.
    void join_unclassed_before(CimDataset& other);
    void take_unclassed_of(CimDataset& other);
    // Builds the elements a deferred merge left for later, on up to `threads` threads.
    static void build_pending(PendingElements& pending, std::size_t threads);
    // reserve on up to `threads` threads.
    void reserve_on(std::size_t n, std::size_t threads);
    // The shard of the entry table that holds mrid, and mrid with its hash for looking it up.
    EntryMap& shard_of(HashedMrid key) { return entries_[entry_shard_of(key.hash)]; }
    const EntryMap& shard_of(HashedMrid key) const { return entries_[entry_shard_of(key.hash)]; }
    static HashedMrid hashed(std::string_view mrid) { return {mrid, MridHash{}(mrid)}; }
    // The stored object under key, or null. (The shard is not changed: the object is handed out
    // as the table's own iterators do.)
    StoredObject* lookup(HashedMrid key) const { return shard_of(key).find(key); }
    // Notes that class_name's list now names object, for remove.
    void note_listed(std::string_view class_name, const StoredObject& object);
    // Notes that class_name's list may name objects of other classes.
    void note_stray(std::string_view class_name);

    // Builds the elements of the objects met more than once (compact_index's first step).
    void build_joined();
    // The class of a stored object (in entry shard `shard`) by all its descriptions registered so
    // far (see registered_class); kNoClass when it has none.
    morvane::ClassId registered_class_id(const StoredObject& object, std::size_t shard) const;
    // For a description of incoming_class of an object registered before (of a class): the
    // object's gathered statements, to which the description's are added, its class refined
    // when incoming_class descends from the stored one; null, changing nothing, when the two
    // classes are unrelated.
    ObjectStatements* statements_met_again(ClassList& class_list, StoredObject& existing, std::size_t shard,
                                           morvane::ClassId incoming_class);

    // First, so that it goes last: every object below lives in these.
    Arenas arenas_;
    // Null while no statements are held without a class.
    std::unique_ptr<UnclassedTable> unclassed_;
    // Null while registration met no object twice.
    JoinedTable joined_;
    EntryTable entries_;
    ClassLists lists_;
    SlotIndex slots_;
    // The classes whose lists may name objects of another class (or without an element): remove
    // strikes an object from these as well as from its own class's list.
    std::vector<std::string> stray_;
    // Where the objects remove took out came from, by mRID (see set).
    struct Removed {
        ProfileBits source_profiles = 0;
        ProfileBits kept_profiles = 0;
        bool edited = false;
        std::unique_ptr<EntryExtras> extras;
    };
    std::unordered_map<std::string, Removed, morvane::SeededHash, std::equal_to<>> removed_;
};

// The profiles that the dataset's FullModel headers declare by a PROFILE_URIS row.
ProfileBits header_profiles(const CimDataset& dataset);
// The bit of the PROFILE_URIS row whose short name is code ("EQ", "SSH"); 0 for no such row.
ProfileBits profile_bit_of(std::string_view code);
// Records the profiles the dataset's headers declare as every entry's source profiles: the
// dataset holds one document's objects. Nothing changes when the headers declare none.
void record_source_profiles(CimDataset& dataset);

}  // namespace pelmost
