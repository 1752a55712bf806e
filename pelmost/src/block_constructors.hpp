#pragma once

#include "morvane/registry.hpp"

namespace pelmost {

// The map from class name to element constructor (morvane::registry()), built on first use and
// shared by every decode, part and merge on every thread: it is never changed once built, and
// building it for each of them cost a map of every class each time. It is never freed, so that a
// decode still running on a worker while the process exits finds it whole.
inline const morvane::BlockRegistry& block_constructors() {
    static const morvane::BlockRegistry* const table = new morvane::BlockRegistry(morvane::registry());
    return *table;
}

}  // namespace pelmost
