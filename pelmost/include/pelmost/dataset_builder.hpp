#pragma once

#include <cstddef>
#include <vector>

#include "pelmost/cim_dataset.hpp"

namespace pelmost {

// Builds one dataset out of several (the files of a set), in two steps that the types keep in
// order: merge every dataset in turn, then finish(), which hands the dataset over. Objects that
// several datasets describe and that keep their blocks whole get their element built once, by
// finish(), rather than at every merge. The builder owns no threads: every step runs on the
// calling thread and the executor's workers, and returns with its work done.
class DatasetBuilder {
public:
    // threads: the threads each step may use at once, the calling one included (0: the current
    // call's budget, taken when the builder is made).
    explicit DatasetBuilder(std::size_t threads = 0);
    DatasetBuilder(DatasetBuilder&&) noexcept = default;
    DatasetBuilder& operator=(DatasetBuilder&&) noexcept = default;
    DatasetBuilder(const DatasetBuilder&) = delete;
    DatasetBuilder& operator=(const DatasetBuilder&) = delete;

    // Folds other's objects in (other is consumed) as CimDataset::merge does, with the same
    // result once finished. The incoming copies of the objects met again are freed by the merge
    // as it goes, while they are in the cache. When own is given, it receives other's class lists
    // as they were, naming the objects of the dataset being built; the incoming copies, which
    // those lists name until the merge ends, are then freed by the merge's threads before it
    // returns, so that their memory goes back at once. Ends with runtime::Stopped,
    // half-merged, when the current call is asked to stop: the builder is then fit only to be
    // dropped.
    void merge(CimDataset&& other, ClassLists* own = nullptr);
    // Room for n objects in all, so that the table grows once (see CimDataset::reserve).
    void reserve(std::size_t n);
    // The number of objects merged so far.
    std::size_t size() const { return dataset_.size(); }
    // Builds the elements the merges left for later and hands the dataset over. Ends with
    // runtime::Stopped when the current call is asked to stop.
    CimDataset finish() &&;

private:
    std::size_t threads_;
    CimDataset dataset_;
    CimDataset::PendingElements pending_;
};

}  // namespace pelmost
