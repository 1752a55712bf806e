#pragma once

// The pipeline with its moving parts passed in: the per-file phase, the way a worker thread is
// started and the number of workers. validate_files passes the real ones; tests pass failing ones.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dravelin/config.hpp"
#include "dravelin/violation.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin::detail {

// What phase 1 keeps of one file once its dataset has gone into the merged dataset of the call:
// its class lists, the profile codes it declares, and the findings of the checks that read the
// file alone (its header checks, and per declared code its simple checks).
struct FileOwn {
    pelmost::ClassLists own;
    std::vector<std::string> codes;
    Violations header;
    std::vector<Violations> simple;           // one list per code
    std::span<const std::string> call_codes;  // the codes declared by any file of the call (set by the caller)
    std::size_t objects = 0;  // the number of objects the file holds (to start the largest file's work first)
};

// The profile codes declared by any file of the call, each once, in first-seen order.
std::vector<std::string> call_profiles(const std::vector<FileOwn>& files);

using SetPhase = std::function<Violations(const pelmost::CimDataset& merged, const FileOwn& file, const Config&)>;
using SpawnThread = std::function<std::thread(std::function<void()>)>;

// The start of phase 1 for one file, on its own dataset: its object count, header findings and
// declared profiles, with one empty list of simple findings per profile (the caller fills them
// in, and takes the class lists over).
FileOwn read_header(const pelmost::CimDataset& dataset);
// How many parts the simple checks of a file with this many objects run as.
std::size_t simple_parts_of(std::size_t objects, std::size_t workers);

// The rest of phase 1 for one file, on the merged dataset: its header findings, then each
// profile it declares, in code order.
Violations validate_file_in_set(const pelmost::CimDataset& merged, const FileOwn& file, const Config& config);

// Runs task(0) .. task(count - 1) on at most `workers` threads started by spawn (never on the
// calling thread), each index once, while the calling thread runs `meanwhile` (when given).
// Every started thread is joined before this returns or throws. Returns false when a task threw;
// throws ValidationError("failed to spawn thread") when a thread could not be started (no
// further task is begun then); otherwise an exception of `meanwhile` is passed on once the
// workers are joined.
bool run_pool(std::size_t count, const std::function<void(std::size_t)>& task, const SpawnThread& spawn,
              std::size_t workers, const std::function<void()>& meanwhile = {});

// The number of workers of a call: the number of cores, at least 1.
std::size_t default_workers();

// in_set is the second step of phase 1 for one file (validate_file_in_set, or a stand-in of a
// test); empty for the built-in checks, which then run cut into independent parts (the modules
// of each declared profile, each module of phase 2) on the workers, with the same findings in the
// same order.
Violations validate_files(std::vector<pelmost::CimDataset> datasets, const Config& config, const SetPhase& in_set,
                          const SpawnThread& spawn, std::size_t workers);

// Frees leftovers (the last reference to what a call built) on a thread of its own, once the
// leftovers handed over before are freed; frees them on the calling thread when no thread can be
// started. wait_for_release() waits for it.
void release_later(std::shared_ptr<void> leftovers);
// wait_for_release(), ended early (by stop_if_requested's exception) when a stop is requested.
void wait_for_release_unless_stopped();

// Drops, in place, every finding equal in all eight texts to an earlier one; the others keep
// their order.
void drop_repeats(Violations& findings);

}  // namespace dravelin::detail
