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
    return std::move(dataset_);
}

CimDataset merge_all(std::vector<CimDataset>&& datasets, std::vector<ClassLists>* own) {
    DatasetBuilder builder;
    // A merge stopped half-way ends the call: what is merged so far is freed off its thread.
    const auto release_if_stopped = runtime::release_if_stopped(builder);
    if (own != nullptr) own->assign(datasets.size(), ClassLists{});
    std::size_t total = 0;
    for (const CimDataset& dataset : datasets) total += dataset.size();
    for (std::size_t i = 0; i < datasets.size(); ++i) {
        builder.merge(std::move(datasets[i]), own != nullptr ? &(*own)[i] : nullptr);
        // Room for every object once the first file's table is taken over: one rehash in all.
        if (i == 0) builder.reserve(total);
    }
    datasets.clear();
    return std::move(builder).finish();
}

}  // namespace pelmost
