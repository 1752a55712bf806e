#pragma once

// The small toolkit every hand-written rule module is written with: walking the objects of one
// class, exact down-casts, reference stripping and look-up, building findings, number
// formatting for messages, and hash containers for a rule's own grouping maps.
//
// Conventions shared by all rules:
// - A rule never fails and never changes the dataset; it returns its own list of findings.
// - Objects are visited in their class list's order, an object listed twice twice.
// - Class tests are exact: a subclass never passes a test for its parent.
// - References are stripped of every leading '#' before any look-up or use as a key.
// - A passing object allocates nothing: strip_ref returns a view, and the containers below
//   are looked up by view.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dravelin/rules/view_table.hpp"
#include "dravelin/violation.hpp"
#include "morvane/element.hpp"
#include "morvane/rdf_block.hpp"
#include "morvane/schema.hpp"
#include "morvane/text.hpp"
#include "pelmost/cim_dataset.hpp"
#include "pelmost/text_order.hpp"
#include "runtime/call.hpp"
#include "runtime/context.hpp"
#include "runtime/executor.hpp"

namespace dravelin::rules {

using pelmost::CimDataset;
using pelmost::CimEntry;

using dravelin::kInfo;
using dravelin::kViolation;
using dravelin::kWarning;

// ---------------------------------------------------------------------------------------------
// Hash containers for a rule's own maps and sets. Each container gets a fresh seed of its own
// (drawn from per-thread state mixed with the process seed), so no caller can come to rely on
// the iteration order of such a map. Look-ups by std::string_view need no allocation.

struct RuleHash {
    using is_transparent = void;
    RuleHash();
    std::size_t operator()(std::string_view s) const;
    std::size_t operator()(const std::string& s) const { return (*this)(std::string_view(s)); }
    std::size_t operator()(const char* s) const { return (*this)(std::string_view(s)); }
    std::uint64_t seed;
};

// Asks the memory for the line that holds p, without waiting for it (never faults).
inline void prefetch_hint(const void* p) { pelmost::prefetch_line(p); }

// Hash of a pair of texts, for sets of (text, text) pairs.
struct RulePairHash {
    std::size_t operator()(const std::pair<std::string, std::string>& p) const;
    RuleHash hash;
};

template <class V>
using StringMap = std::unordered_map<std::string, V, RuleHash, std::equal_to<>>;
using StringSet = std::unordered_set<std::string, RuleHash, std::equal_to<>>;
using StringPairSet = std::unordered_set<std::pair<std::string, std::string>, RulePairHash>;

// Maps and sets keyed by views into the dataset (listed mRIDs, stripped reference texts of
// its records). The dataset is read-only while a rule runs, so the views stay valid for the
// rule's lifetime, and building the map allocates no key. Flat tables (view_table.hpp): the
// rules' working sets hold an item per terminal or node of a model, and a node-based table's
// look-ups wait on memory two or three times each.
template <class V>
using ViewMap = ViewTableMap<V, RuleHash>;
using ViewSet = ViewTableSet<RuleHash>;

// The value under key in a view-keyed map, created from V{} when the key is new.
template <class V>
V& slot(ViewMap<V>& map, std::string_view key) {
    return map.try_emplace(key).first->second;
}

// Hash of a signed 64-bit integer, for integer-keyed maps and sets of a rule.
struct RuleIntHash {
    std::size_t operator()(std::int64_t v) const;
    RuleHash hash;
};
template <class V>
using IntMap = std::unordered_map<std::int64_t, V, RuleIntHash>;
using IntSet = std::unordered_set<std::int64_t, RuleIntHash>;

// The value under key, or null; never inserts.
template <class Map>
auto* lookup(Map& map, std::string_view key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// The value under key, created from V{} when the key is new.
template <class V>
V& slot(StringMap<V>& map, std::string_view key) {
    auto it = map.find(key);
    if (it == map.end()) it = map.emplace(std::string(key), V{}).first;
    return it->second;
}

// The half-open range of positions of part `part` when `count` items are cut into `parts`
// consecutive parts of nearly equal size.
inline std::pair<std::size_t, std::size_t> part_range(std::size_t count, std::size_t part, std::size_t parts) {
    return {count * part / parts, count * (part + 1) / parts};
}

// The items of a hash map or set in ascending key order, so that what a rule reports does not
// depend on the hash seed. Given a temporary, the view keeps it alive.
//   for (const auto& [key, value] : in_key_order(map)) ...
template <class Container>
class KeyOrdered {
public:
    // What iterating the container yields: const for a const container and for a set's keys.
    using Item = std::remove_reference_t<decltype(*std::declval<std::remove_reference_t<Container>&>().begin())>;

    explicit KeyOrdered(Container&& container) : container_(std::forward<Container>(container)) {
        items_.reserve(container_.size());
        for (Item& item : container_) items_.push_back(&item);
        if constexpr (std::is_convertible_v<decltype(key(*items_[0])), std::string_view>) {
            pelmost::sort_by_text(
                items_, [](const Item* item) { return std::string_view(key(*item)); }, 1);
        } else {
            runtime::StopCounter stop;
            std::sort(items_.begin(), items_.end(), [&stop](const Item* a, const Item* b) {
                stop.tick();
                return key(*a) < key(*b);
            });
        }
    }
    KeyOrdered(const KeyOrdered&) = delete;
    KeyOrdered& operator=(const KeyOrdered&) = delete;

    class iterator {
    public:
        explicit iterator(Item* const* at) : at_(at) {}
        Item& operator*() const { return **at_; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const iterator&) const = default;

    private:
        Item* const* at_;
    };
    iterator begin() const { return iterator(items_.data()); }
    iterator end() const { return iterator(items_.data() + items_.size()); }
    std::size_t size() const { return items_.size(); }
    // The i-th item in key order.
    Item& operator[](std::size_t i) const { return *items_[i]; }

private:
    // A map's items are ordered by their key, a set's by the whole item.
    static const auto& key(const Item& item) {
        if constexpr (requires { typename std::remove_cvref_t<Container>::mapped_type; }) {
            return item.first;
        } else {
            return item;
        }
    }

    Container container_;  // a reference for an lvalue, the container itself for a temporary
    std::vector<Item*> items_;
};

template <class Container>
KeyOrdered<Container> in_key_order(Container&& container) {
    return KeyOrdered<Container>(std::forward<Container>(container));
}

// Every entry of a dataset, gathered shard by shard (each shard into its own stretch, on up to
// `threads` threads, 0: the current call's budget), in no particular order: the walks over every
// object read them by position, in parts of consecutive positions.
class EntryList {
public:
    using Item = const std::remove_reference_t<decltype(*std::declval<const pelmost::EntryMap&>().begin())>;

    EntryList(const pelmost::CimDataset& ds, std::size_t threads);
    EntryList(const EntryList&) = delete;
    EntryList& operator=(const EntryList&) = delete;

    std::size_t size() const { return items_.size(); }
    Item& operator[](std::size_t i) const { return *items_[i]; }

    // For a walk that is at position i: asks the memory for what the walk reads a few entries on
    // (the entry, then its key's text and its record, each when the entry itself has had time to
    // arrive). The entries lie wherever the table put them, so a walk that waits for each in turn
    // spends most of its time waiting; the hints change nothing of what it reads.
    void prefetch_ahead(std::size_t i) const {
        if (i + kItemsAhead < items_.size()) {
            const Item* ahead = items_[i + kItemsAhead];
            prefetch_hint(ahead);
            prefetch_hint(&ahead->second.element);  // the record's pointer lies a line or two past the key
        }
        if (i + kPartsAhead < items_.size()) {
            const Item& item = *items_[i + kPartsAhead];
            prefetch_hint(item.first.data());
            if (const morvane::CimElement* element = item.second.element.get()) {
                prefetch_hint(element);
                prefetch_hint(reinterpret_cast<const char*>(element) + 64);
            }
        }
    }

private:
    static constexpr std::size_t kItemsAhead = 16;
    static constexpr std::size_t kPartsAhead = 8;

    std::vector<Item*> items_;
};

// One dataset's entries, gathered once for the several rules (or parts of one walk) that read
// them: the first to ask gathers, the others wait for it. It serves the dataset of that first
// call alone: a later call with another dataset is a fault of the caller and throws
// std::logic_error.
class SharedEntries {
public:
    const EntryList& of(const CimDataset& ds) {
        std::call_once(once_, [&] {
            entries_.emplace(ds, 0);
            gathered_ = &ds;
        });
        if (gathered_ != &ds) throw std::logic_error("SharedEntries: asked for a second dataset");
        return *entries_;
    }

private:
    std::once_flag once_;
    std::optional<EntryList> entries_;
    const CimDataset* gathered_ = nullptr;
};

// Findings in the order of their objects' mRIDs, each object's own in the order they were found
// (a stable sort by object id): what a walk over the entries in mRID order reports.
void sort_by_object(Violations& findings);

// The findings of a walk over a dataset's entries cut into parts that each visit their entries in
// no particular order, reported as the walk in mRID order would report them: each part hands its
// findings in as it ends, and the part that ends last hands back the findings of the whole walk in
// mRID order (the others hand back none), so that the parts' findings joined in part order are
// the walk's. Each part sorts its own; the last only merges them.
class FindingsInKeyOrder {
public:
    explicit FindingsInKeyOrder(std::size_t parts) : found_(parts), left_(parts) {}
    Violations hand_in(std::size_t part, Violations found);

    // For a caller that counts the parts itself: puts a part's findings in (sorted here), and,
    // once every part has put its own, takes the whole walk's out in mRID order (an object found
    // by two parts has the lesser part's findings first).
    void put(std::size_t part, Violations found);
    Violations take();

private:
    std::mutex mutex_;
    std::vector<Violations> found_;
    std::size_t left_;
};

// ---------------------------------------------------------------------------------------------
// Objects and references.

// One file of a validation call, as its per-file rules see it once the files of the call have
// been merged. The rules are given the merged dataset, so every look-up by mRID reads the object
// with the fields of all files of the call (an SSH file's injection sees the limits its EQ file
// gives); the objects a rule visits stay the file's own: objects_of_class answers a class of a
// profile the file declares with the file's own list, and any other class (a tie flow read by a
// boundary rule, a capability curve read by a steady-state rule) with the list of the whole call.
struct FileScope {
    const CimDataset* merged = nullptr;          // the dataset the rules are given
    const pelmost::ClassLists* own = nullptr;    // the file's class lists, as decoded
    std::span<const std::string> profiles;       // the profile codes the file declares
    std::span<const std::string> call_profiles;  // the profile codes any file of the call declares
    // The profile codes of which this file is the first of the call to declare them: a rule that
    // judges the whole call, run for each file of a profile, answers for the first one only.
    std::span<const std::string> first_of = {};
};

// Makes scope the current file while it lives, and restores the one before. The file is a value
// of the call's context (runtime/context.hpp): the executor hands it on to every part of the
// work begun under it, so a rule answers the same on whichever thread an index runs.
class ScopedFile {
public:
    explicit ScopedFile(const FileScope& scope);
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;

private:
    runtime::ContextValue<FileScope>::Scope scope_;
};

// The current file when its rules are given ds; null otherwise (a dataset validated on its own,
// a rule called directly).
const FileScope* file_scope_of(const CimDataset& ds);

// True when the current file is the call's first to declare the profile code; always true
// outside a file scope.
bool first_to_declare(const CimDataset& ds, std::string_view code);

// True when a file of the call declares the profile code; always true outside a file scope (a
// dataset given to a rule directly is taken to hold whatever it holds).
bool call_declares(const CimDataset& ds, std::string_view code);

// True when a document of the profile code described the entry's object, or when the documents
// that described it declare no profile at all (an object made in code, or read from a file
// without header, holds whatever it holds). A field that only that profile carries and that the
// object lacks is then absent from the data, and a rule reads it as the rule says; otherwise no
// file of the call gives it and its value is unknown (neither 0 nor false).
bool described_in(const CimEntry& entry, std::string_view code);

// True when the schema places class_name in one of the profiles (an unknown class counts as
// in every profile).
bool class_in_profiles(std::string_view class_name, std::span<const std::string> profiles);

// The objects listed under class_name as (mRID, entry) pairs, in insertion order (repeats kept);
// empty when the class is not listed. Within a file scope, see FileScope for which list answers.
pelmost::ClassRange objects_of_class(const CimDataset& ds, std::string_view class_name);

// The objects listed under class_name in the whole call, whatever the file scope: for rules that
// need every object of a class (the boundary points of the set, every terminal at a node).
pelmost::ClassRange objects_of_call(const CimDataset& ds, std::string_view class_name);

// Visits every entry of ds in ascending mRID order: f(mrid, entry). Within a file scope only the
// entries of the file's own objects are visited.
void for_each_entry(const CimDataset& ds, const std::function<void(std::string_view, const CimEntry&)>& f);
// for_each_entry over the entries for which keep(entry) holds: the same visits in the same order,
// with the others left out before the entries are put in mRID order (for a rule that reads few of
// them, sorting the rest would be most of its work).
void for_each_entry_where(const CimDataset& ds, const std::function<bool(const CimEntry&)>& keep,
                          const std::function<void(std::string_view, const CimEntry&)>& f);

// The number of distinct modelling authority sets that the headers (FullModel, DifferenceModel)
// name: within a file scope those of the file's own headers, otherwise those of every header of
// ds. A header may list several (a file that joins models); an empty text names none. At least 1:
// a file without a header, or whose headers name none, counts as one authority's.
std::size_t header_authorities(const CimDataset& ds);

// The entry stored under an mRID; null when it has none (the object is skipped).
const CimEntry* entry_of(const CimDataset& ds, std::string_view mrid);

// The entry under a stripped reference text; null when there is none.
const CimEntry* find_entry(const CimDataset& ds, std::string_view stripped_ref);

// The reference text without its leading '#' characters (all of them); empty when nothing else
// is left.
inline std::string_view strip_ref(std::string_view ref) {
    std::size_t first = 0;
    while (first < ref.size() && ref[first] == '#') ++first;
    return first == ref.size() ? std::string_view() : ref.substr(first);
}
// The same, as an owned text (for keys and object ids that outlive the dataset view).
std::string strip_ref_owned(std::string_view ref);

// The element's record when its concrete class is exactly T; null for any other class.
template <class T>
const T* downcast_exact(const morvane::CimElement& element) {
    return element.as_any().template downcast<T>();
}
template <class T>
const T* downcast_exact(const CimEntry* entry) {
    if (entry == nullptr || !entry->element) return nullptr;
    return downcast_exact<T>(*entry->element);
}

// The element seen as a T when its class is T or embeds T up its chain (a subclass passes);
// null otherwise. For rules that read an inherited attribute whatever the concrete class is,
// as the attributes of a rendered block would show it.
template <class T>
const T* as_subclass_of(const morvane::CimElement& element) {
    if (!morvane::is_same_or_subclass(element.class_id(), T::kClassId)) return nullptr;
    return static_cast<const T*>(&element);
}

// The class name of a record type, as the class lists name it.
template <class T>
std::string_view class_name_of() {
    return morvane::class_info(T::kClassId).name;
}

// Follows an optional reference: strip, look up, exact down-cast. Null when the reference is
// absent, names no entry or names an object of another class.
template <class T>
const T* follow(const CimDataset& ds, const std::optional<morvane::Text>& ref) {
    if (!ref) return nullptr;
    return downcast_exact<T>(find_entry(ds, strip_ref(*ref)));
}

// For a walk over a class list that is at slot i: asks the memory for the stored object a few
// slots on, and for the record of one nearer (whose stored object has had time to arrive). A
// list's objects lie wherever the table put them, so a walk that waits for each in turn spends
// most of its time waiting; the hints change nothing of what it reads.
inline void prefetch_listed(std::span<pelmost::StoredObject* const> slots, std::size_t i) {
    constexpr std::size_t kObjectsAhead = 16;
    constexpr std::size_t kRecordsAhead = 8;
    if (i + kObjectsAhead < slots.size() && slots[i + kObjectsAhead] != nullptr) {
        // The key, and the record's pointer a line or two past it.
        prefetch_hint(slots[i + kObjectsAhead]);
        prefetch_hint(&slots[i + kObjectsAhead]->second.element);
    }
    if (i + kRecordsAhead < slots.size() && slots[i + kRecordsAhead] != nullptr) {
        if (const morvane::CimElement* element = slots[i + kRecordsAhead]->second.element.get()) {
            prefetch_hint(element);
            prefetch_hint(reinterpret_cast<const char*>(element) + 64);
        }
    }
}

// Key -> the values met under it, in the order met: one table from each key to its run in one
// shared array, rather than a vector per key (at scale, hundreds of thousands of allocations,
// and as many frees). Built at once from parts of (key, value) pairs, the parts in turn.
template <class Value>
class KeyedRuns {
public:
    struct Run {
        std::size_t first = 0;
        std::size_t count = 0;
    };

    KeyedRuns() = default;
    explicit KeyedRuns(const std::vector<std::vector<std::pair<std::string_view, Value>>>& parts) {
        std::size_t count = 0;
        for (const auto& part : parts) count += part.size();
        runs_.reserve(count);
        // Each key's run is counted (each pair's run noted), then placed after the runs of the
        // keys met before it, then filled in the order met.
        std::vector<Run*> run_of;
        run_of.reserve(count);
        for (const auto& part : parts) {
            emplace_each(
                runs_, part.size(), [&](std::size_t i) { return part[i].first; },
                [&](std::size_t, Run& run) {
                    ++run.count;
                    run_of.push_back(&run);
                });
        }
        std::size_t first = 0;
        for (auto& [key, run] : runs_) {
            run.first = first;
            first += run.count;
            run.count = 0;
        }
        values_.resize(count);
        std::size_t at = 0;
        for (const auto& part : parts) {
            for (const auto& [key, value] : part) {
                Run& run = *run_of[at++];
                values_[run.first + run.count++] = value;
            }
        }
    }

    // The keys with their runs, in the order first met.
    const ViewMap<Run>& runs() const { return runs_; }
    std::span<const Value> values_of(const Run& run) const {
        return std::span<const Value>(values_).subspan(run.first, run.count);
    }
    // The values met under key, or nothing when none was.
    std::optional<std::span<const Value>> find(std::string_view key) const {
        const Run* run = lookup(runs_, key);
        if (run == nullptr) return std::nullopt;
        return values_of(*run);
    }

private:
    ViewMap<Run> runs_;
    std::vector<Value> values_;
};

// Looks up the objects that many references name in runs (CimDataset::find_each) instead of one
// after another: add(key, tag) queues a key, and every kSize keys, and at flush, settle(tag,
// stored object or null) is called for each queued key in the order they were added. A walk that
// reports what it finds through settle thus reports in its own order. Keys and tags are kept as
// given: views that must outlive the next flush.
template <class Tag, class Settle>
class ReferenceBatch {
public:
    static constexpr std::size_t kSize = 64;

    ReferenceBatch(const CimDataset& ds, Settle settle) : ds_(ds), settle_(std::move(settle)) {}

    void add(std::string_view key, const Tag& tag) {
        keys_[queued_] = key;
        tags_[queued_] = tag;
        if (++queued_ == kSize) flush();
    }
    void flush() {
        const std::size_t n = std::exchange(queued_, 0);
        if (n == 0) return;
        ds_.find_each(std::span<const std::string_view>(keys_.data(), n),
                      std::span<const pelmost::StoredObject*>(found_.data(), n));
        for (std::size_t i = 0; i < n; ++i) settle_(tags_[i], found_[i]);
    }

private:
    const CimDataset& ds_;
    Settle settle_;
    std::size_t queued_ = 0;
    std::array<std::string_view, kSize> keys_;
    std::array<Tag, kSize> tags_;
    std::array<const pelmost::StoredObject*, kSize> found_;
};

template <class Tag, class Settle>
ReferenceBatch<Tag, std::decay_t<Settle>> reference_batch(const CimDataset& ds, Settle&& settle) {
    return ReferenceBatch<Tag, std::decay_t<Settle>>(ds, std::forward<Settle>(settle));
}

// The element of a stored object (null for none, or no object).
inline const morvane::CimElement* element_of(const pelmost::StoredObject* object) {
    return object == nullptr ? nullptr : object->second.element.get();
}

// Calls f(mrid, entry) for every object of the list, in list order (struck slots skipped), with
// the objects ahead asked for (prefetch_listed). The mRID is the stored key itself, as iterating
// the range gives it, so a caller may keep its address while the dataset lives.
template <class F>
void for_each_listed_object(pelmost::ClassRange objects, F&& f) {
    const std::span<pelmost::StoredObject* const> slots = objects.slots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        prefetch_listed(slots, i);
        const pelmost::StoredObject* object = slots[i];
        if (object == nullptr) continue;
        f(object->first, object->second);
    }
}

// Visits every object listed under T's own class name that has an entry and is exactly a T:
// f(mrid as listed, const T&), in list order.
template <class T, class F>
void for_each_exact(const CimDataset& ds, F&& f) {
    runtime::StopCounter stop;
    for_each_listed_object(objects_of_class(ds, class_name_of<T>()), [&](const auto& mrid, const CimEntry& entry) {
        stop.tick();
        if (const T* obj = downcast_exact<T>(&entry)) f(mrid, *obj);
    });
}

// The number of parts a rule over a very large class runs in at once (see
// for_each_exact_in_parts): such a rule, begun among the other checks, then ends about when
// they do instead of well after.
inline constexpr std::size_t kRuleParts = 4;

// The listed objects `slots` (a class list's, struck slots skipped) that are exactly a T, cut into
// `parts` consecutive ranges visited at once on up to `parts` threads: f(part, stored object,
// const T&), each range in list order.
template <class T, class F>
void for_each_exact_in_slots(std::span<pelmost::StoredObject* const> slots, std::size_t parts, F&& f) {
    parts = std::max<std::size_t>(1, std::min(parts, slots.size()));
    runtime::parallel_for(parts, parts, [&](std::size_t part) {
        runtime::StopCounter stop;
        const auto [begin, end] = part_range(slots.size(), part, parts);
        for (std::size_t i = begin; i < end; ++i) {
            prefetch_listed(slots.first(end), i);
            const pelmost::StoredObject* object = slots[i];
            if (object == nullptr) continue;
            stop.tick();
            if (const T* obj = downcast_exact<T>(&object->second)) f(part, *object, *obj);
        }
    });
}

// for_each_exact with the list cut into `parts` consecutive ranges visited at once on up to
// `parts` threads (the calling one and the executor's workers): f(part, mrid as listed, const T&), each range in
// list order, so that a rule over a large class gathers what it needs per part and joins the
// parts in turn. Every part runs in the caller's file scope, on whichever thread it runs.
template <class T, class F>
void for_each_exact_in_parts(const CimDataset& ds, std::size_t parts, F&& f) {
    for_each_exact_in_slots<T>(
        objects_of_class(ds, class_name_of<T>()).slots(), parts,
        [&](std::size_t part, const pelmost::StoredObject& object, const T& obj) { f(part, object.first, obj); });
}

// The same over every object of T's class in the whole call (objects_of_call), for the maps a
// rule builds from objects other files may hold (the terminals at a node, say).
template <class T, class F>
void for_each_in_call(const CimDataset& ds, F&& f) {
    runtime::StopCounter stop;
    for_each_listed_object(objects_of_call(ds, class_name_of<T>()), [&](const auto& mrid, const CimEntry& entry) {
        stop.tick();
        if (const T* obj = downcast_exact<T>(&entry)) f(mrid, *obj);
    });
}

// Visits, for each of the classes Ts in turn (all objects of one before the next), every object
// listed under its name that is exactly of it, seen as Base, a class every one of Ts is or
// embeds: f(mrid as listed, class name, const Base&). For the rules that treat the classes of a
// family alike and name the class they visit (a RegulatingControl and a TapChangerControl, say).
template <class Base, class... Ts, class F>
void for_each_exact_as(const CimDataset& ds, F&& f) {
    static_assert(sizeof...(Ts) > 0 && (std::is_base_of_v<Base, Ts> && ...), "each class must be or embed Base");
    (for_each_exact<Ts>(
         ds, [&](const auto& mrid, const Ts& obj) { f(mrid, class_name_of<Ts>(), static_cast<const Base&>(obj)); }),
     ...);
}

// Visits the objects listed under each of class_names in turn (all of one class before the
// next): f(mrid as listed, class name it is listed under, const CimElement&). The caller
// makes the exact class test.
template <class F>
void for_each_listed(const CimDataset& ds, std::span<const std::string_view> class_names, F&& f) {
    runtime::StopCounter stop;
    for (std::string_view class_name : class_names) {
        for (const auto& [mrid, entry] : objects_of_class(ds, class_name)) {
            stop.tick();
            if (!entry.element) continue;
            f(mrid, class_name, *entry.element);
        }
    }
}
template <class F>
void for_each_listed(const CimDataset& ds, std::initializer_list<std::string_view> class_names, F&& f) {
    for_each_listed(ds, std::span<const std::string_view>(class_names.begin(), class_names.size()), std::forward<F>(f));
}

// The text of a rendered block's field when it holds exactly one reference or enumeration
// value (FieldValue::Resource); nothing for an absent key or any other kind of value.
std::optional<std::string_view> single_resource(const morvane::RdfBlock& block, std::string_view key);

// An optional flag read as true only when present and true.
inline bool is_true(const std::optional<bool>& flag) { return flag.value_or(false); }

// ---------------------------------------------------------------------------------------------
// Findings.

// The fixed texts of one finding kind, written with designated initialisers so that no two texts
// can change places unnoticed. Rules keep these as constants and adjust a copy where a text varies
// (class_ by visited class, say).
struct RuleTexts {
    std::string_view rule_id = {};
    std::string_view class_ = {};
    std::string_view property = {};
    std::string_view message = {};  // the fixed message, or empty when the rule formats its own
    std::string_view severity = {};
    std::string_view name = {};
    std::string_view description = {};
};

// One finding with the fixed texts and fixed message of a kind.
Violation make_violation(std::string_view object_id, const RuleTexts& texts);
// One finding with the fixed texts of a kind and a formatted message.
Violation make_violation(std::string_view object_id, const RuleTexts& texts, std::string message);

// Appends a rule's whole list to the module result, keeping its order.
using dravelin::append_findings;

// ---------------------------------------------------------------------------------------------
// Numbers and texts in messages.

// Shortest decimal text that reads back to the same double, never with an exponent: 1, 0.5,
// -0, NaN, inf, -inf.
inline std::string format_number(double value) { return morvane::format_float(value); }
inline std::string format_number(std::int64_t value) { return morvane::format_integer(value); }
inline std::string_view format_bool(bool value) { return value ? "true" : "false"; }

// Appends one message argument: floats as format_number, integers in decimal, booleans as
// "true"/"false", texts as they are.
template <class T>
void append_message_arg(std::string& out, const T& value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        out += format_bool(value);
    } else if constexpr (std::is_floating_point_v<U>) {
        morvane::append_float(out, static_cast<double>(value));
    } else if constexpr (std::is_integral_v<U>) {
        out += std::to_string(value);
    } else {
        out += std::string_view(value);
    }
}

// The template with each "{}" replaced, in order, by the next argument. Surplus placeholders
// stay as they are; surplus arguments are dropped.
template <class... Args>
std::string format_message(std::string_view tmpl, const Args&... args) {
    std::string out;
    out.reserve(tmpl.size() + 16 * sizeof...(Args));
    std::size_t pos = 0;
    auto one = [&](const auto& arg) {
        std::size_t at = tmpl.find("{}", pos);
        if (at == std::string_view::npos) return;
        out.append(tmpl.substr(pos, at - pos));
        append_message_arg(out, arg);
        pos = at + 2;
    };
    (one(args), ...);
    out.append(tmpl.substr(pos));
    return out;
}

// Two's-complement wrapping sum of signed 64-bit integers (no undefined overflow).
inline std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Two's-complement wrapping difference a - b.
inline std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// A double truncated toward zero to a signed 64-bit integer, saturating at the integer range;
// NaN gives 0.
std::int64_t saturating_trunc_i64(double value);

// The number of characters (code points) of a UTF-8 text.
std::size_t utf8_length(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Shared maps of the equipment rules.

// PowerTransformer mRID (stripped reference text of PowerTransformerEnd.PowerTransformer) to the
// mRIDs of the PowerTransformerEnd objects that name it, in class list order. Ends without the
// reference are left out; the transformer itself is not looked up.
StringMap<std::vector<std::string>> build_pt_ends(const CimDataset& ds);

}  // namespace dravelin::rules
