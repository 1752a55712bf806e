#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "morvane/element.hpp"
#include "morvane/rdf_block.hpp"
#include "morvane/seeded_hash.hpp"

namespace pelmost {

// A set of profiles: bit i stands for row i of morvane::profile_meta::PROFILE_URIS.
using ProfileBits = std::uint32_t;

// One object of a dataset: the untyped block it was read from, the typed element built from
// that block, and the profiles that the headers of the documents describing it declare (empty
// when no such document declared one, as for an object made in code). A writer uses them to
// keep an object in the documents of the profiles it came from: a boundary object read from a
// boundary file is not written again into an equipment document.
struct CimEntry {
    morvane::RdfBlock block;
    std::unique_ptr<morvane::CimElement> element;
    ProfileBits source_profiles = 0;
};

// mRID -> entry. Keyed by outside text, so hashed with the per-process seed; iteration
// order is unspecified and changes between runs.
using EntryMap = std::unordered_map<std::string, CimEntry, morvane::SeededHash, std::equal_to<>>;
// Class name -> the mRIDs stored under that class, in the order they were added. A list may
// name an mRID twice (a text that describes one identifier twice) and, after edits, an mRID
// that has no entry any more, or a struck slot (kStruckSlot): readers skip those.
using TypeIndex = std::unordered_map<std::string, std::vector<std::string>, morvane::SeededHash, std::equal_to<>>;

// The text left in a class list where an edit struck an mRID, until the list is compacted.
// It is not valid UTF-8, so neither a document nor Python can name an object with it, and it
// never has an entry.
inline constexpr std::string_view kStruckSlot = "\xFF";
inline bool is_struck_slot(std::string_view listed) { return listed == kStruckSlot; }

// One decoded CIM model. Both maps are public: the writer, the SPARQL adapter and the checks
// read them directly. The store takes no locks and reports no errors.
class CimDataset {
public:
    EntryMap entries;
    TypeIndex type_index;

    CimDataset() = default;
    CimDataset(CimDataset&&) noexcept = default;
    CimDataset& operator=(CimDataset&&) noexcept = default;
    CimDataset(const CimDataset&) = delete;
    CimDataset& operator=(const CimDataset&) = delete;

    // --- reading ---

    // The entry stored under mrid, or null.
    const CimEntry* find(std::string_view mrid) const;
    CimEntry* find(std::string_view mrid);
    // The element stored under mrid, or null.
    const morvane::CimElement* find_element(std::string_view mrid) const;
    // The mRIDs listed for class_name, in type_index order (possibly with repeats, with mRIDs
    // that have no entry and, after set or remove, with struck slots); empty when the class
    // has no list.
    std::span<const std::string> mrids_of(std::string_view class_name) const;
    // The number of items listed for class_name, repeats included and struck slots excluded.
    std::size_t count_of(std::string_view class_name) const;
    // Calls f(mrid, entry) for every listed mRID of class_name that has an entry, in list
    // order. Repeated mRIDs are visited as often as they are listed.
    template <class F>
    void for_each_of_class(std::string_view class_name, F&& f) const {
        for (const std::string& mrid : mrids_of(class_name)) {
            if (is_struck_slot(mrid)) continue;
            if (const CimEntry* entry = find(mrid)) f(mrid, *entry);
        }
    }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    // Iteration over (mRID, entry) pairs in hash order.
    EntryMap::const_iterator begin() const { return entries.begin(); }
    EntryMap::const_iterator end() const { return entries.end(); }
    // The entry keys in ascending byte order.
    std::vector<std::string_view> sorted_mrids() const;

    // --- editing ---

    // Inserts or replaces the entry under mrid, keeping type_index in step; the stored block is
    // rendered from the element. O(1) on average whatever the size of the classes involved:
    // a moved mRID leaves struck slots in its old list, compacted once they outnumber the
    // listed items.
    void set(std::string_view mrid, std::unique_ptr<morvane::CimElement> element);
    // Folds other's objects into this dataset (other is consumed), visiting them in ascending
    // mRID order. An object both hold keeps the fields of both; its class becomes the incoming
    // class when that is a strict subclass of the stored one (the mRID moves to that class's
    // list), and stays the stored class otherwise. Leaves no struck slot behind.
    void merge(CimDataset&& other);
    // merge, except that an object met again keeps its element as it was until
    // rebuild_pending() builds it anew from its combined fields, once however many datasets
    // describe it. Nothing but further merge_deferred calls may come in between. Throws
    // std::runtime_error when a stop is requested (morvane/stop.hpp), leaving this dataset
    // half-merged: it is for datasets the caller discards on failure.
    void merge_deferred(CimDataset&& other);
    // Builds the elements merge_deferred left for later, on up to `threads` threads (the calling
    // one included; a thread the system refuses leaves its share to the others).
    void rebuild_pending(std::size_t threads);
    // Takes the entry out and strikes the mRID from its class list; nothing when absent.
    std::optional<CimEntry> remove(std::string_view mrid);
    // Removes the struck slots from every list, keeping the order of the other items, and frees
    // the position index that edits build.
    void compact_index();

    // Replaces every block by the empty default block; elements and type_index stay.
    void drop_blocks();

    // Registration as the reader does it: appends id to the list of the element's class
    // (without looking for a copy) and stores the entry under id, replacing any entry there.
    // Only when an entry of a class or subclass of the element's is already there are the two
    // combined instead: one entry of the more specific class holding the fields of both (the
    // new block's values replacing the stored ones), listed under that class only. A reader
    // calls compact_index once it has registered everything.
    void register_entry(morvane::RdfBlock block, std::unique_ptr<morvane::CimElement> element);
    // The same, with the element's class list already looked up by class_list().
    void register_entry(std::vector<std::string>& class_list, morvane::RdfBlock block,
                        std::unique_ptr<morvane::CimElement> element);
    // The type_index list of class_name, created empty when missing. The reference stays valid
    // while the dataset lives (lists are never deleted).
    std::vector<std::string>& class_list(std::string_view class_name);

private:
    // Where each mRID sits in one class list, built on the first edit that touches the list
    // and brought up to date lazily: items appended since are indexed on the next edit, and a
    // list whose storage moved or shrank behind the index's back is indexed anew. Every list
    // that holds struck slots has one, and its count of them is exact.
    struct ListSlots {
        const std::string* data = nullptr;  // the list's storage when last indexed
        std::size_t indexed = 0;            // items [0, indexed) are in `where`
        std::size_t struck = 0;             // struck slots among them
        std::unordered_map<std::string, std::vector<std::size_t>, morvane::SeededHash, std::equal_to<>> where;
    };
    using SlotIndex = std::unordered_map<std::string, ListSlots, morvane::SeededHash, std::equal_to<>>;

    ListSlots& slots_of(std::string_view class_name, std::vector<std::string>& list);
    void strike(std::string_view class_name, std::string_view mrid);
    static void compact(std::vector<std::string>& list, ListSlots& slots);

    void merge_into(CimDataset&& other, bool defer);

    SlotIndex slots_;
    // The entries whose element merge_deferred left for rebuild_pending (possibly repeated).
    std::vector<CimEntry*> pending_;
};

// The profiles that the dataset's FullModel headers declare by a PROFILE_URIS row.
ProfileBits header_profiles(const CimDataset& dataset);
// Records the profiles the dataset's headers declare as every entry's source profiles: the
// dataset holds one document's objects. Nothing changes when the headers declare none.
void record_source_profiles(CimDataset& dataset);

// Merges the datasets of several files, in their order, into a new dataset (the objects that
// several files describe get their element built once, at the end, on several threads): each object keeps
// the fields of every file and its most specific class; each list holds the objects of the
// first file, then the new ones of the second, and so on, each file's in ascending mRID order.
CimDataset merge_all(std::vector<CimDataset>&& datasets);

}  // namespace pelmost
