#include "dravelin/pipeline.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_set>
#include <utility>

#include "dravelin/detect.hpp"
#include "dravelin/dispatch.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "dravelin/simple/drivers.hpp"
#include "morvane/seeded_hash.hpp"
#include "pelmost/dataset_builder.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"
#include "runtime/task_group.hpp"
#include "simple/engine.hpp"
#include "src/identifier_claims.hpp"
#include "src/pipeline_impl.hpp"

namespace dravelin {

namespace {

constexpr const char* kWorkerFailed = "validation thread panicked";
// A file's simple checks run as one part per this many objects (at most one per worker): the
// files of a set come one at a time, and a file of a few ten thousand objects would otherwise be
// checked on one or two threads while the others wait.
constexpr std::size_t kObjectsPerSimplePart = 5000;

// A finding seen through its eight texts, for the repeat test.
struct ViolationHash {
    std::size_t operator()(const Violation* v) const {
        const std::uint64_t seed = morvane::process_hash_seed();
        std::size_t h = 0;
        for (const std::string* text : {&v->object_id, &v->rule_id, &v->class_, &v->property, &v->message, &v->severity,
                                        &v->name, &v->description}) {
            h = h * 0x9e3779b97f4a7c15ULL + morvane::hash_bytes(*text, seed);
        }
        return h;
    }
};
struct ViolationEqual {
    bool operator()(const Violation* a, const Violation* b) const { return *a == *b; }
};

}  // namespace

namespace detail {

FileOwn read_header(const pelmost::CimDataset& dataset) {
    FileOwn file;
    file.objects = dataset.size();
    file.header = validate_p61970_552_header_ap_con_simple_shacl(dataset);
    file.codes = detect_config(dataset).profiles;
    file.simple.resize(file.codes.size());
    return file;
}

std::size_t simple_parts_of(std::size_t objects, std::size_t threads) {
    return std::clamp<std::size_t>(objects / kObjectsPerSimplePart, 1, runtime::threads_or_budget(threads));
}

std::vector<std::string> call_profiles(const std::vector<FileOwn>& files) {
    std::vector<std::string> codes;
    for (const FileOwn& file : files) {
        for (const std::string& code : file.codes) {
            if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
        }
    }
    return codes;
}

namespace {

// Parts handed out one per task of a group on the executor. A helper runs one part and then
// spawns itself again, behind what was queued meanwhile: the loops that running parts start of
// their own (a rule that walks a large class in parts) get workers as soon as any part ends,
// rather than once every part has begun, as they would behind helpers that run part after part.
// The calling thread runs parts as well, and at the end stops the group: the helpers not begun
// are dropped, and only those begun on other threads are waited for.
class PartQueue {
public:
    PartQueue(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& part)
        : count_(count), most_helpers_(std::min(count, runtime::threads_or_budget(threads)) - 1), part_(part) {}

    // Runs every part; the first failure ends the handing out and is thrown once every part
    // begun has ended.
    void run() {
        {
            const std::lock_guard lock(mutex_);
            call_helpers();
        }
        for (std::size_t i = 0; claim(i);) run_part(i);
        helpers_.stop();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    bool claim(std::size_t& i) {
        const std::lock_guard lock(mutex_);
        if (failed_ || next_ >= count_) return false;
        i = next_++;
        return true;
    }
    void run_part(std::size_t i) noexcept {
        try {
            if (runtime::stop_requested()) throw runtime::Stopped();
            part_(i);
        } catch (...) {
            const std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            failed_ = true;
        }
    }
    void help() noexcept {
        std::size_t i = 0;
        const bool claimed = claim(i);
        if (claimed) run_part(i);
        const std::lock_guard lock(mutex_);
        --helping_;
        if (claimed) call_helpers();
    }
    // Under the lock: spawns helpers for the parts left, as many as may run at once. A stopped
    // group spawns none: the call is past its parts.
    void call_helpers() {
        if (failed_) return;
        const std::size_t left = count_ - next_;
        while (helping_ < most_helpers_ && helping_ < left) {
            try {
                if (!helpers_.spawn([this] { help(); })) return;
            } catch (const std::bad_alloc&) {
                return;  // no room for another: the helpers there and the calling thread run the parts
            }
            ++helping_;
        }
    }

    const std::size_t count_;
    const std::size_t most_helpers_;
    const std::function<void(std::size_t)>& part_;
    std::mutex mutex_;  // next_, helping_, failed_ and failure_; held while spawning, never while a part runs
    std::size_t next_ = 0;
    std::size_t helping_ = 0;  // helpers queued or running
    bool failed_ = false;
    std::exception_ptr failure_;
    runtime::TaskGroup helpers_;  // last: its end waits for the helpers begun, which use the rest
};

}  // namespace

void run_on_threads(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& part) {
    const std::function<void(std::size_t)> checked = [&](std::size_t i) {
        try {
            part(i);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const runtime::Stopped&) {
            throw;
        } catch (const ValidationError&) {
            throw;
        } catch (...) {
            throw ValidationError(kWorkerFailed);
        }
    };
    PartQueue(count, threads, checked).run();
}

void drop_repeats(Violations& findings) {
    // First pass: mark the repeats, the set keying on findings that do not move meanwhile.
    std::vector<bool> repeat(findings.size(), false);
    {
        std::unordered_set<const Violation*, ViolationHash, ViolationEqual> seen;
        seen.reserve(findings.size());
        for (std::size_t i = 0; i < findings.size(); ++i) repeat[i] = !seen.insert(&findings[i]).second;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        if (repeat[i]) continue;
        if (kept != i) findings[kept] = std::move(findings[i]);
        ++kept;
    }
    findings.erase(findings.begin() + static_cast<std::ptrdiff_t>(kept), findings.end());
}

namespace {

// The findings of the built-in checks on the merged dataset: every file's (its header findings,
// then per declared code the parts before its simple findings, those, and the parts after them),
// then those of phase 2. Every part is a task of its own on the workers, so a large file's
// modules and the dataset-wide modules spread over the cores; the findings are joined in the
// order above whatever order the tasks finish in. The parts are handed back in `spent` once run: what they share
// (orderings, maps built once for several parts) is freed with the merged dataset, not while the caller waits.
Violations run_parts(const pelmost::CimDataset& merged, std::vector<FileOwn>& files, const Config& config,
                     std::span<const rules::IdentifierClaim> claims, std::size_t threads, std::vector<Check>& spent) {
    // One part to run, and the slot its findings go to.
    struct PlacedCheck {
        std::size_t slot;
        const FileOwn* file;  // null for a part of phase 2
        Check check;
    };
    std::vector<Violations> slots;  // in report order
    std::vector<PlacedCheck> tasks;
    std::vector<PlacedCheck> file_tasks;
    for (FileOwn& file : files) {
        slots.push_back(std::move(file.header));
        for (std::size_t i = 0; i < file.codes.size(); ++i) {
            ProfileParts parts = profile_in_set_parts(file.codes[i], config);
            const bool admitted = profile_admitted(config, file.codes[i]);
            for (Check& check : parts.before_simple) {
                file_tasks.push_back(PlacedCheck{slots.size(), &file, std::move(check)});
                slots.emplace_back();
            }
            if (admitted) slots.push_back(std::move(file.simple[i]));
            for (Check& check : parts.after_simple) {
                file_tasks.push_back(PlacedCheck{slots.size(), &file, std::move(check)});
                slots.emplace_back();
            }
        }
    }
    // Phase 2's parts read the whole dataset and are mostly the longest: they come first.
    for (Check& check : crossprofile_parts(config)) {
        tasks.push_back(PlacedCheck{slots.size(), nullptr, std::move(check)});
        slots.emplace_back();
    }
    // Then the files' parts, the largest file's first.
    std::stable_sort(file_tasks.begin(), file_tasks.end(),
                     [](const PlacedCheck& a, const PlacedCheck& b) { return a.file->objects > b.file->objects; });
    for (PlacedCheck& task : file_tasks) tasks.push_back(std::move(task));
    // The parts known to be costly are started first, the costliest first, so that no core is
    // left with a long part begun late while the others have run out of work.
    std::stable_sort(tasks.begin(), tasks.end(), [](const PlacedCheck& a, const PlacedCheck& b) {
        return weight_of(a.check) > weight_of(b.check);
    });

    // The parts of phase 2 judge the merged dataset with what the files told of one another: the
    // identifiers two models claim for different things.
    const rules::CallClaims call_claims{&merged, claims};
    auto run = [&](std::size_t t) {
        // A call asked to stop (Ctrl-C) skips the parts left.
        runtime::stop_point();
        const PlacedCheck& task = tasks[t];
        if (task.file == nullptr) {
            const rules::ScopedClaims current(call_claims);
            slots[task.slot] = task.check(merged);
            return;
        }
        const FileOwn& file = *task.file;
        const rules::FileScope scope{&merged, &file.own, file.codes, file.call_codes, file.first_of};
        const rules::ScopedFile current(scope);
        slots[task.slot] = task.check(merged);
    };
    run_on_threads(tasks.size(), threads, run);
    Violations findings;
    for (Violations& slot : slots) {
        append_findings(findings, std::move(slot));
        Violations().swap(slot);
    }
    spent.reserve(tasks.size());
    for (PlacedCheck& task : tasks) spent.push_back(std::move(task.check));
    return findings;
}

// What a call builds (millions of small allocations at scale), freed on the executor whichever way
// the call ends: a stopped or failed call ends without freeing it first. The parts go first, as
// they name the dataset's texts.
struct Leftovers {
    Config config;  // the call's, once every file is in
    pelmost::DatasetBuilder builder;
    pelmost::CimDataset merged;
    std::vector<FileOwn> files;
    std::shared_ptr<pelmost::CimDataset> cut_short;  // the file a stop came in the middle of
    std::vector<Check> spent;
    ClaimFinder claim_finder;                    // compares each file with the earlier ones as it comes
    std::vector<rules::IdentifierClaim> claims;  // what it found, once every file is in
};

// The simple checks of one file's own dataset (each admitted profile's, those of a large file cut
// into parts of about equal work) into file.simple, joined per code in part order.
void check_simple(const pelmost::CimDataset& dataset, FileOwn& file, const Config& config, std::size_t threads) {
    struct SimplePart {
        std::size_t code;
        std::size_t part;
        std::size_t parts;
        Violations findings;
    };
    std::vector<SimplePart> simple_parts;  // by code and part
    const std::size_t parts = simple_parts_of(file.objects, threads);
    for (std::size_t c = 0; c < file.codes.size(); ++c) {
        if (!profile_admitted(config, file.codes[c])) continue;
        for (std::size_t part = 0; part < parts; ++part) simple_parts.push_back({c, part, parts, {}});
    }
    run_on_threads(simple_parts.size(), threads, [&](std::size_t t) {
        SimplePart& p = simple_parts[t];
        runtime::stop_point();
        p.findings = simple_profile_part(file.codes[p.code], dataset, p.part, p.parts);
        // A file that joins profiles (a TSO's equipment and the boundary set) is judged as all of them.
        simple::drop_values_declared_profiles_accept(file.codes[p.code], file.codes, dataset, p.findings);
    });
    for (SimplePart& p : simple_parts) append_findings(file.simple[p.code], std::move(p.findings));
}

}  // namespace

}  // namespace detail

// What the configuration of the call is while files come in: the one given, or, with options,
// what the simple checks need of it (the profiles admitted: those given, or every profile, as
// each file's own declared profiles are among the call's); the call's is built at finish().
struct SetValidation::State {
    State(Config given, std::size_t call_threads) : config(std::move(given)), threads(call_threads) {
        left->builder = pelmost::DatasetBuilder(threads);
    }
    std::optional<CallOptions> options;
    Config config;
    std::size_t threads;
    std::size_t expected_objects = 0;
    std::shared_ptr<detail::Leftovers> left = std::make_shared<detail::Leftovers>();
};

namespace {

Config while_files_come(const CallOptions& options) {
    Config config;
    if (options.profiles) config.profiles = *options.profiles;
    return config;
}

}  // namespace

SetValidation::SetValidation(Config config, std::size_t threads)
    : state_(std::make_unique<State>(std::move(config), runtime::threads_or_budget(threads))) {}

SetValidation::SetValidation(CallOptions options, std::size_t threads)
    : state_(std::make_unique<State>(while_files_come(options), runtime::threads_or_budget(threads))) {
    state_->options = std::move(options);
}

SetValidation::SetValidation(SetValidation&&) noexcept = default;

SetValidation::~SetValidation() {
    // A call that did not finish (stopped, failed, or a file it could not decode) frees what it
    // built off its thread.
    if (state_ && state_->left) runtime::release_later(std::move(state_->left));
}

void SetValidation::expect_objects(std::size_t objects) { state_->expected_objects = objects; }

void SetValidation::take(pelmost::CimDataset&& dataset) {
    State& state = *state_;
    detail::Leftovers& left = *state.left;
    // The file's dataset goes to the heap at once, and the merge takes its contents from there.
    // What the merge leaves in it (the emptied tables, and the memory of the objects it joined
    // into stored ones, whose copies the merge took apart) then goes on a worker whole: handing
    // hundreds of megabytes back to the system takes a while, and the next file may be ready. A
    // stop in the middle of the file leaves it with the rest of the call.
    const auto held = std::make_shared<pelmost::CimDataset>(std::move(dataset));
    pelmost::CimDataset& own = *held;
    try {
        runtime::stop_point();
        detail::FileOwn file = detail::read_header(own);
        detail::check_simple(own, file, state.config, state.threads);
        {
            std::vector<const pelmost::ClassLists*> earlier;
            earlier.reserve(left.files.size());
            for (const detail::FileOwn& taken : left.files) earlier.push_back(&taken.own);
            left.claim_finder.compare(own, file.codes, earlier);
        }
        // Each file keeps its class lists, naming the merged objects.
        left.builder.merge(std::move(own), &file.own);
        // Room for every object once the first file's table is taken over: one rehash in all.
        if (left.files.empty() && state.expected_objects > 0) left.builder.reserve(state.expected_objects);
        left.files.push_back(std::move(file));
    } catch (...) {
        // A stopped call frees the file it was in the middle of off its thread, with the rest.
        if (runtime::stop_requested()) left.cut_short = held;
        throw;
    }
    runtime::release_later(held);
}

Violations SetValidation::finish() {
    State& state = *state_;
    detail::Leftovers& left = *state.left;
    const std::size_t threads = state.threads;
    // The objects that several files describe get their elements built once, here.
    left.merged = std::move(left.builder).finish();
    std::vector<detail::FileOwn>& files = left.files;
    if (state.options) {
        std::vector<Config> detected;
        detected.reserve(files.size());
        for (const detail::FileOwn& file : files) {
            Config one;
            one.profiles = file.codes;
            one.solved = std::find(file.codes.begin(), file.codes.end(), "SV") != file.codes.end();
            detected.push_back(std::move(one));
        }
        left.config = combined_config(detected, std::move(*state.options));
    } else {
        left.config = std::move(state.config);
    }
    const Config& config = left.config;

    const std::vector<std::string> call_codes = detail::call_profiles(files);
    std::vector<std::string> declared;
    for (detail::FileOwn& file : files) {
        file.call_codes = call_codes;
        for (const std::string& code : file.codes) {
            if (std::find(declared.begin(), declared.end(), code) != declared.end()) continue;
            declared.push_back(code);
            file.first_of.push_back(code);
        }
    }

    // Phase 1, second step: each file's rules on the merged dataset, in the file's scope, and
    // phase 2 on the merged dataset, in parts (every rule only reads it).
    left.claims = std::move(left.claim_finder).claims();
    Violations findings = detail::run_parts(left.merged, files, config, left.claims, threads, left.spent);
    // The merged dataset, the files' class lists and what the parts built for one another are
    // freed while the findings go back to the caller.
    std::vector<std::string> silence = config.silence;
    runtime::release_later(std::move(state.left));
    apply_silence(findings, silence);
    detail::drop_repeats(findings);
    return findings;
}

namespace detail {

Violations validate_files(std::vector<pelmost::CimDataset> input, const Config& config, std::size_t threads) {
    SetValidation validation(config, threads);
    std::size_t objects = 0;
    for (const pelmost::CimDataset& dataset : input) objects += dataset.size();
    validation.expect_objects(objects);
    for (pelmost::CimDataset& dataset : input) validation.take(std::move(dataset));
    return validation.finish();
}

}  // namespace detail

Violations validate_files(std::vector<pelmost::CimDataset> datasets, const Config& config) {
    return detail::validate_files(std::move(datasets), config, 0);
}

}  // namespace dravelin
