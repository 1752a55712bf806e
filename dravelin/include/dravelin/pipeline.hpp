#pragma once

// The two-phase validation of the datasets of one call: phase 1 checks each file's own
// dataset, phase 2 checks the merged dataset, both cut into parts on the calling thread and the
// executor's workers; silenced rule identifiers are dropped from the combined list.

#include <cstddef>
#include <memory>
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

// The options of one validation call, from which combined_config builds its configuration.
struct CallOptions {
    std::optional<std::vector<std::string>> profiles = std::nullopt;  // null: the profiles the files declare
    std::optional<bool> solved = std::nullopt;  // null: solved when a file declares state variables
    bool common = false;
    bool quality = false;
    std::vector<std::string> silence = {};
};
// combined_config from what detect_config found in each file, in the files' order.
Config combined_config(const std::vector<Config>& detected, CallOptions options);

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

// The same validation fed one file at a time, in the files' order, so that a file's dataset lives
// only until it is taken: take() runs the checks that read the file alone (its header and simple
// checks) and merges it into the call's dataset at once; finish() runs the rest on the merged
// dataset and returns the findings validate_files returns for the same files. With CallOptions,
// the configuration is the one combined_config builds from the files, once they are all in.
// take() and finish() run on up to `threads` threads (0: the current call's budget, taken when
// the validation is made) and fail as validate_files does; after a failure the validation is fit
// only to be dropped. Whatever it built and did not hand back is freed on the executor.
class SetValidation {
public:
    explicit SetValidation(Config config, std::size_t threads = 0);
    explicit SetValidation(CallOptions options, std::size_t threads = 0);
    SetValidation(SetValidation&&) noexcept;
    SetValidation& operator=(SetValidation&&) = delete;
    ~SetValidation();

    // The number of objects the files hold in all, when known (an estimate will do): the merged
    // dataset then makes room for them once, after the first file.
    void expect_objects(std::size_t objects);
    // The next file's dataset, taken over.
    void take(pelmost::CimDataset&& dataset);
    // The findings, once every file is in; called at most once.
    Violations finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace dravelin
