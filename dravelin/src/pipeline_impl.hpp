#pragma once

// The pipeline with its two moving parts passed in: the per-file phase and the way a worker
// thread is started. validate_files passes the real ones; tests pass failing ones.

#include <functional>
#include <thread>
#include <vector>

#include "dravelin/config.hpp"
#include "dravelin/violation.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin::detail {

using LocalPhase = std::function<Violations(const pelmost::CimDataset&, const Config&)>;
using SpawnThread = std::function<std::thread(std::function<void()>)>;

// Phase 1 for one file: its header checks, then each profile its header declares, in code order.
Violations validate_local(const pelmost::CimDataset& dataset, const Config& config);

Violations validate_files(std::vector<pelmost::CimDataset> datasets, const Config& config, const LocalPhase& local,
                          const SpawnThread& spawn);

}  // namespace dravelin::detail
