#pragma once

// Which constraint code runs for one declared profile of one file (phase 1) and for the merged
// dataset (phase 2), in which order and under which flags of the configuration. The generated
// modules run first, the hand-written rule modules after them.

#include <functional>
#include <string_view>
#include <vector>

#include "dravelin/config.hpp"
#include "dravelin/modules.hpp"
#include "dravelin/violation.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin {

// True when profiles is empty or holds code exactly.
bool profile_admitted(const Config& config, std::string_view code);

// The checks of one declared profile on one file's own dataset: the generated complex modules,
// then the simple checks, then the hand-written rule modules. Nothing when code is not admitted.
Violations validate_profile_local(const pelmost::CimDataset& ds, std::string_view code, const Config& config);
// The simple checks of one profile code on a file's own dataset: what the file itself carries.
Violations simple_local(const pelmost::CimDataset& ds, std::string_view code);
// The same order as validate_profile_local for one file of a call, with the complex modules and
// the rule modules given the merged dataset of the call (under the file's scope, see
// rule_toolkit.hpp) and the file's simple-check findings, computed on its own dataset, passed in.
Violations validate_profile_in_set(const pelmost::CimDataset& merged, std::string_view code, const Config& config,
                                   Violations simple);
// validate_profile_in_set cut into independent parts: the checks whose findings come before the
// file's simple-check findings, and those that come after them. Both empty when code is not
// admitted. The parts refer to config, which must outlive them.
struct ProfileParts {
    std::vector<Check> before_simple;
    std::vector<Check> after_simple;
};
ProfileParts profile_in_set_parts(std::string_view code, const Config& config);

// The checks of the merged dataset (phase 2), in the order their findings are reported.
Violations validate_crossprofile(const pelmost::CimDataset& merged, const Config& config);
// The same checks as independent parts, in report order (they refer to config).
std::vector<Check> crossprofile_parts(const Config& config);

namespace rules {

// The hand-written rule modules of one declared profile (phase 1), run in turn on the dataset given.
Violations validate_profile_local(const pelmost::CimDataset& ds, std::string_view code, const Config& config);
// The same rule modules as independent parts, in report order (they refer to config).
std::vector<Check> profile_parts(std::string_view code, const Config& config);
// The dataset-wide rule modules (phase 2); the profile-dependency rule always closes the list.
Violations validate_crossprofile(const pelmost::CimDataset& merged, const Config& config);
std::vector<Check> crossprofile_parts(const Config& config);

}  // namespace rules

}  // namespace dravelin
