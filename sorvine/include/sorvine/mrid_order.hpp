#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "pelmost/cim_dataset.hpp"

namespace sorvine {

// The dataset's objects in ascending byte order of their mRIDs, sorted on up to `threads`
// threads (0: the current call's budget) when there are at least parallel_from of them (one thread below that). The
// first sixteen bytes of each mRID are copied beside it, so most comparisons touch no text; the objects are dealt into
// ranges of those bytes (bounds sampled from them), each range is sorted on its own and the ranges put end to end.
// Throws runtime::Stopped when the current call is asked to stop.
std::vector<const pelmost::StoredObject*> in_mrid_order(const pelmost::CimDataset& dataset, std::size_t threads,
                                                        std::size_t parallel_from = std::size_t{1} << 15);
// The same into objects, which has room for exactly object_count(dataset) of them: every one is
// written.
void in_mrid_order(const pelmost::CimDataset& dataset, std::span<const pelmost::StoredObject*> objects,
                   std::size_t threads, std::size_t parallel_from = std::size_t{1} << 15);
// How many objects the dataset's entry table holds, those without an element included.
std::size_t object_count(const pelmost::CimDataset& dataset);

}  // namespace sorvine
