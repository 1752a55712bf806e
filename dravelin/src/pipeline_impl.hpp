#pragma once

// The pipeline's steps, and the pipeline with the number of threads passed in (validate_files
// passes the call's budget; tests pass their own).

#include <cstddef>
#include <functional>
#include <span>
#include <string>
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
    std::vector<std::string> first_of;        // the codes no file before it declares (set by the caller)
    std::size_t objects = 0;  // the number of objects the file holds (to start the largest file's work first)
};

// The profile codes declared by any file of the call, each once, in first-seen order.
std::vector<std::string> call_profiles(const std::vector<FileOwn>& files);

// The start of phase 1 for one file, on its own dataset: its object count, header findings and
// declared profiles, with one empty list of simple findings per profile (the caller fills them
// in, and takes the class lists over).
FileOwn read_header(const pelmost::CimDataset& dataset);
// How many parts the simple checks of a file with this many objects run as.
std::size_t simple_parts_of(std::size_t objects, std::size_t threads);

// Runs part(0) .. part(count - 1), each once, in increasing order of start, on the calling
// thread and up to threads - 1 of the executor's workers (threads 0: the current call's budget), one part per task of a
// runtime::TaskGroup (so that the loops a part starts of its own get workers as soon as any part
// ends). A part that ends by an exception other than std::bad_alloc, runtime::Stopped or
// ValidationError ends the call with ValidationError("validation thread panicked"); a stop
// request of the call lets no further part begin and ends it with runtime::Stopped. The first
// failure ends the handing out of parts and is thrown once every part begun has ended. When the
// executor has no worker (or every worker is busy), the calling thread runs every part.
void run_on_threads(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& part);

// The built-in checks, cut into independent parts (each file's header findings, simple checks
// and the modules of each declared profile, and each module of phase 2) on the workers; the
// findings are joined in report order: file by file, then phase 2. threads: the threads the
// call may use at once, the calling one included (0: the current call's budget).
Violations validate_files(std::vector<pelmost::CimDataset> input, const Config& config, std::size_t threads);

// Drops, in place, every finding equal in all eight texts to an earlier one; the others keep
// their order.
void drop_repeats(Violations& findings);

}  // namespace dravelin::detail
