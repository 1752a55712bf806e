#pragma once

// Which constraint code runs for one declared profile of one file (phase 1) and for the merged
// dataset (phase 2), in which order and under which flags of the configuration. The generated
// modules run first, the hand-written rule modules after them.

#include <string_view>

#include "dravelin/config.hpp"
#include "dravelin/violation.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin {

// True when profiles is empty or holds code exactly.
bool profile_admitted(const Config& config, std::string_view code);

Violations validate_profile_local(const pelmost::CimDataset& dataset, std::string_view code, const Config& config);
Violations validate_crossprofile(const pelmost::CimDataset& merged, const Config& config);

Violations validate_eq(const pelmost::CimDataset& dataset);
Violations validate_sc(const pelmost::CimDataset& dataset);
Violations validate_ssh(const pelmost::CimDataset& dataset, const Config& config);
Violations validate_eqbd(const pelmost::CimDataset& dataset);
Violations validate_op_local(const pelmost::CimDataset& dataset);
Violations validate_tp_local(const pelmost::CimDataset& dataset);

namespace sparql {

// The hand-written rule modules of one declared profile (phase 1).
Violations validate_profile_local(const pelmost::CimDataset& dataset, std::string_view code, const Config& config);
// The dataset-wide rule modules (phase 2); the profile-dependency rule always closes the list.
Violations validate_crossprofile(const pelmost::CimDataset& merged, const Config& config);

}  // namespace sparql

}  // namespace dravelin
