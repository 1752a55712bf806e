#pragma once

// The two-phase validation of the datasets of one call: phase 1 checks each file's own
// dataset, phase 2 checks the merged dataset, both cut into parts on the calling thread and the
// executor's workers; silenced rule identifiers are dropped from the combined list.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dravelin/config.hpp"
#include "dravelin/violation.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin {

// The failure that ends a validation call: a part that failed ("validation thread panicked").
// Workers the system refuses to start are no failure: the calling thread does their parts.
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
// is not silenced: file by file in input order, then the findings on the merged dataset. Runs on
// up to the current call's budget of threads. Throws ValidationError when a part fails or the
// workers it needs cannot be started, std::bad_alloc when memory runs out, and runtime::Stopped
// when the call is asked to stop. It returns as soon as its findings are joined: what it built
// (the merged dataset of the call, the files' class lists) is freed afterwards on the executor,
// and nothing waits for that.
Violations validate_files(std::vector<pelmost::CimDataset> datasets, const Config& config);

}  // namespace dravelin
