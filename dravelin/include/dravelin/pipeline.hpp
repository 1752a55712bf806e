#pragma once

// The two-phase validation of the datasets of one call: phase 1 checks each file's own
// dataset on a worker thread of its own, phase 2 checks the merged dataset; silenced rule
// identifiers are dropped from the combined list.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dravelin/config.hpp"
#include "dravelin/violation.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin {

// The failure of phase 1 that ends a validation call: a worker that failed ("validation thread
// panicked") or a worker the system refused to start ("failed to spawn thread").
class ValidationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Builds the run configuration of one call: the profiles declared by the datasets (first-seen
// order) unless `profiles` is given, solved when any dataset declares state variables unless
// `solved` is given. Never fails.
Config combined_config(const std::vector<pelmost::CimDataset>& datasets,
                       std::optional<std::vector<std::string>> profiles, std::optional<bool> solved, bool common,
                       bool quality, std::vector<std::string> silence);

// Drops, in place, every finding whose rule_id equals one of the silenced texts exactly; the
// others keep their order.
void apply_silence(Violations& findings, const std::vector<std::string>& silence);

// Validates the datasets (taken over) with the configuration and returns every finding that
// is not silenced: file by file in input order, then the findings on the merged dataset.
// Throws ValidationError when a worker fails or cannot be started; a failure in phase 2
// leaves the call unchanged, with its own message.
Violations validate_files(std::vector<pelmost::CimDataset> datasets, const Config& config);

// validate_files returns as soon as its findings are joined: what it built (the merged dataset
// of the call, the files' class lists) is freed afterwards on a thread of its own. This waits
// until that is done. The next call, a fork and the program's end wait for it too; an
// embedding that ends before static destruction (an interpreter's exit) calls it itself.
void wait_for_release();

}  // namespace dravelin
