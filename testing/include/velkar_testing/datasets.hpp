#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmost/cim_dataset.hpp"
#include "pelmost/dataset_builder.hpp"
#include "pelmost/mrid_table.hpp"
#include "runtime/executor.hpp"

// Datasets built by hand for tests: states that neither the reader nor the edits make (an object
// listed twice, or in the list of a class it is not of), which the walks over class lists must
// still take in their stride, and the datasets of several files merged in one call.
namespace pelmost {

struct DatasetTestAccess {
    static void add_listed(CimDataset& ds, std::string_view class_name, std::string_view mrid, CimEntry entry) {
        const HashedMrid key = CimDataset::hashed(mrid);
        EntryMap& shard = ds.shard_of(key);
        StoredObject* existing = shard.find(key);
        if (existing == nullptr) {
            EntryMap::node_type node = EntryMap::node_type::make(mrid, std::move(entry));
            existing = shard.insert(key.hash, node).position;
        } else {
            // The lists that name it keep naming it, whatever class the new entry holds.
            if (existing->second.element) ds.note_stray(existing->second.element->type_name());
            existing->second = std::move(entry);
        }
        ds.list_of(class_name).push_back(existing);
        ds.note_listed(class_name, *existing);
    }

    static bool list_again(CimDataset& ds, std::string_view class_name, std::string_view mrid) {
        if (ds.entries_.get() == nullptr) return false;
        StoredObject* existing = ds.lookup(CimDataset::hashed(mrid));
        if (existing == nullptr) return false;
        ds.list_of(class_name).push_back(existing);
        ds.note_listed(class_name, *existing);
        return true;
    }
};

struct TableTestAccess {
    template <class Mapped>
    static std::size_t longest_probe(const MridTable<Mapped>& table) {
        std::size_t longest = 0;
        for (std::size_t i = 0; i < table.slot_count(); ++i) {
            if (table.slots_[i].object == nullptr) continue;
            longest = std::max(longest, ((i - table.slots_[i].hash) & table.mask_) + 1);
        }
        return longest;
    }
};

}  // namespace pelmost

namespace velkar_testing {

// Stores entry under mrid, replacing any entry there (which keeps its places in the lists), and
// lists it once more under class_name whatever its element's class.
inline void add_listed(pelmost::CimDataset& ds, std::string_view class_name, std::string_view mrid,
                       pelmost::CimEntry entry) {
    pelmost::DatasetTestAccess::add_listed(ds, class_name, mrid, std::move(entry));
}

// Lists the stored object mrid once more at the end of class_name's list; false, listing
// nothing, when mrid has no entry.
inline bool list_again(pelmost::CimDataset& ds, std::string_view class_name, std::string_view mrid) {
    return pelmost::DatasetTestAccess::list_again(ds, class_name, mrid);
}

// The longest probe a look-up of a stored key makes in table, in slots.
template <class Mapped>
std::size_t longest_probe(const pelmost::MridTable<Mapped>& table) {
    return pelmost::TableTestAccess::longest_probe(table);
}

// Merges the datasets of several files, in their order, into a new dataset through a
// DatasetBuilder, as validating a set of files does: each object keeps the fields of every file
// and its most specific class; each list holds the objects of the first file, then the new ones
// of the second, and so on, each file's in ascending mRID order. When own is given, (*own)[i]
// receives the class lists of datasets[i] as they were, naming the objects of the merged dataset.
inline pelmost::CimDataset merge_all(std::vector<pelmost::CimDataset>&& datasets,
                                     std::vector<pelmost::ClassLists>* own = nullptr) {
    pelmost::DatasetBuilder builder;
    // A merge stopped half-way ends the call: what is merged so far is freed off its thread.
    const auto release_if_stopped = runtime::release_if_stopped(builder);
    if (own != nullptr) own->assign(datasets.size(), pelmost::ClassLists{});
    std::size_t total = 0;
    for (const pelmost::CimDataset& dataset : datasets) total += dataset.size();
    for (std::size_t i = 0; i < datasets.size(); ++i) {
        builder.merge(std::move(datasets[i]), own != nullptr ? &(*own)[i] : nullptr);
        // Room for every object once the first file's table is taken over: one rehash in all.
        if (i == 0) builder.reserve(total);
    }
    datasets.clear();
    return std::move(builder).finish();
}

}  // namespace velkar_testing
