/*
 * Merges datasets into one, letting each merge add to pending_, which finish works through once
 * before handing the dataset over.
 */
#include "pelmost/dataset_builder.hpp"

#include <utility>

#include "runtime/arena.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"

namespace pelmost {

DatasetBuilder::DatasetBuilder(std::size_t threads) : threads_(runtime::threads_or_budget(threads)) {}

void DatasetBuilder::merge(CimDataset&& other, ClassLists* own) {
    dataset_.merge_into(std::move(other), &pending_, own, threads_);
}

void DatasetBuilder::reserve(std::size_t n) { dataset_.reserve_on(n, threads_); }

CimDataset DatasetBuilder::finish() && {
    runtime::stop_point();
    const runtime::ArenaScope in_dataset(&dataset_.arena());
    CimDataset::build_pending(pending_, threads_);
    // Statements of objects no dataset typed join nothing.
    dataset_.drop_unclassed();
    // A member is not moved implicitly on return; without std::move this would ask for a copy.
    return std::move(dataset_);
}

}  // namespace pelmost
