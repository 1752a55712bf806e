#include "dravelin/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "dravelin/detect.hpp"
#include "dravelin/dispatch.hpp"
#include "dravelin/rule_toolkit.hpp"
#include "dravelin/simple_drivers.hpp"
#include "dravelin/stop.hpp"
#include "morvane/parallel.hpp"
#include "morvane/seeded_hash.hpp"
#include "src/pipeline_impl.hpp"

namespace dravelin {

namespace {

constexpr const char* kWorkerFailed = "validation thread panicked";
constexpr const char* kSpawnFailed = "failed to spawn thread";
// A file's simple checks run as one part per this many objects (at most one per worker).
constexpr std::size_t kObjectsPerSimplePart = 20000;

// Joins every started thread when it goes out of scope, also while an exception unwinds.
class JoinAll {
public:
    explicit JoinAll(std::vector<std::thread>& threads) : threads_(threads) {}
    ~JoinAll() {
        for (std::thread& thread : threads_) {
            if (!thread.joinable()) continue;
            try {
                thread.join();
            } catch (...) {
                // join only fails for a thread that is not joinable; nothing is left to wait for.
            }
        }
    }
    JoinAll(const JoinAll&) = delete;
    JoinAll& operator=(const JoinAll&) = delete;

private:
    std::vector<std::thread>& threads_;
};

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

std::size_t simple_parts_of(std::size_t objects, std::size_t workers) {
    return std::clamp<std::size_t>(objects / kObjectsPerSimplePart, 1, std::max<std::size_t>(1, workers));
}

Violations validate_file_in_set(const pelmost::CimDataset& merged, const FileOwn& file, const Config& config) {
    const sparql::FileScope scope{&merged, &file.own, file.codes, file.call_codes};
    const sparql::ScopedFile current(scope);
    Violations out = file.header;
    for (std::size_t i = 0; i < file.codes.size(); ++i) {
        append_findings(out, validate_profile_in_set(merged, file.codes[i], config, file.simple[i]));
    }
    return out;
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

std::size_t default_workers() { return morvane::hardware_threads(); }

bool run_pool(std::size_t count, const std::function<void(std::size_t)>& task, const SpawnThread& spawn,
              std::size_t workers, const std::function<void()>& meanwhile) {
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    auto work = [&]() noexcept {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                task(i);
            } catch (...) {
                failed = true;
            }
        }
    };
    const std::size_t wanted = std::min(count, std::max<std::size_t>(1, workers));
    bool spawn_failed = false;
    std::exception_ptr meanwhile_failure;
    {
        std::vector<std::thread> threads;
        const JoinAll join(threads);
        try {
            threads.reserve(wanted);
            for (std::size_t i = 0; i < wanted; ++i) threads.push_back(spawn(work));
        } catch (...) {
            spawn_failed = true;
            next = count;  // the started workers begin no further task
        }
        if (!spawn_failed && meanwhile) {
            try {
                meanwhile();
            } catch (...) {
                meanwhile_failure = std::current_exception();
            }
        }
    }
    if (spawn_failed) throw ValidationError(kSpawnFailed);
    if (failed) return false;
    if (meanwhile_failure) std::rethrow_exception(meanwhile_failure);
    return true;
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
                     const SpawnThread& spawn, std::size_t workers, std::vector<Check>& spent) {
    struct Task {
        std::size_t slot;
        const FileOwn* file;  // null for a part of phase 2
        Check check;
    };
    std::vector<Violations> slots;  // in report order
    std::vector<Task> tasks;
    std::vector<Task> file_tasks;
    for (FileOwn& file : files) {
        slots.push_back(std::move(file.header));
        for (std::size_t i = 0; i < file.codes.size(); ++i) {
            ProfileParts parts = profile_in_set_parts(file.codes[i], config);
            const bool admitted = profile_admitted(config, file.codes[i]);
            for (Check& check : parts.before_simple) {
                file_tasks.push_back(Task{slots.size(), &file, std::move(check)});
                slots.emplace_back();
            }
            if (admitted) slots.push_back(std::move(file.simple[i]));
            for (Check& check : parts.after_simple) {
                file_tasks.push_back(Task{slots.size(), &file, std::move(check)});
                slots.emplace_back();
            }
        }
    }
    // Phase 2's parts read the whole dataset and are mostly the longest: they come first.
    for (Check& check : crossprofile_parts(config)) {
        tasks.push_back(Task{slots.size(), nullptr, std::move(check)});
        slots.emplace_back();
    }
    // Then the files' parts, the largest file's first.
    std::stable_sort(file_tasks.begin(), file_tasks.end(),
                     [](const Task& a, const Task& b) { return a.file->objects > b.file->objects; });
    for (Task& task : file_tasks) tasks.push_back(std::move(task));
    // The parts known to be costly are started first, the costliest first, so that no core is
    // left with a long part begun late while the others have run out of work.
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const Task& a, const Task& b) { return weight_of(a.check) > weight_of(b.check); });

    auto run = [&](std::size_t t) {
        // A caller that no longer wants the findings (Ctrl-C, process exit) skips the parts left.
        stop_if_requested();
        const Task& task = tasks[t];
        if (task.file == nullptr) {
            slots[task.slot] = task.check(merged);
            return;
        }
        const FileOwn& file = *task.file;
        const sparql::FileScope scope{&merged, &file.own, file.codes, file.call_codes};
        const sparql::ScopedFile current(scope);
        slots[task.slot] = task.check(merged);
    };
    if (!run_pool(tasks.size(), run, spawn, workers)) throw ValidationError(kWorkerFailed);
    Violations findings;
    for (Violations& slot : slots) {
        append_findings(findings, std::move(slot));
        Violations().swap(slot);
    }
    spent.reserve(tasks.size());
    for (Task& task : tasks) spent.push_back(std::move(task.check));
    return findings;
}

}  // namespace

Violations validate_files(std::vector<pelmost::CimDataset> input, const Config& config, const SetPhase& in_set,
                          const SpawnThread& spawn, std::size_t workers) {
    // What the call builds (millions of small allocations at scale) is freed on a thread of its
    // own, whichever way the call ends: a stopped or failed call ends without freeing it first.
    // The parts go first, as they name the dataset's texts.
    struct Leftovers {
        std::vector<pelmost::CimDataset> datasets;
        pelmost::CimDataset merged;
        std::vector<pelmost::ClassLists> own;
        std::vector<FileOwn> files;
        std::vector<Check> spent;
    };
    auto left = std::make_shared<Leftovers>();
    left->datasets = std::move(input);
    struct ReleaseOnExit {
        std::shared_ptr<Leftovers>& left;
        ~ReleaseOnExit() {
            if (left) release_later(std::move(left));
        }
    } release_on_exit{left};
    std::vector<pelmost::CimDataset>& datasets = left->datasets;

    // What an earlier call left to be freed is gone before this call builds its own (a call
    // stopped meanwhile ends without waiting longer).
    wait_for_release_unless_stopped();

    // Phase 1, first step: what each file's own dataset alone decides (its class lists, its
    // declared profiles, its header and simple checks), on the worker pool: first each file's
    // header findings and profiles, then the simple checks of each admitted profile, those of a
    // large file cut into parts of about equal work. Meanwhile this thread builds the merged
    // dataset of the call (the rest of phase 1 reads it, phase 2 checks it): each file goes in
    // once its own checks are done and the files before it are in, in the files' order (which
    // the merged lists follow), so the files' parts are queued in that order too.
    std::vector<FileOwn>& files = left->files;
    files.resize(datasets.size());
    if (!run_pool(
            datasets.size(), [&](std::size_t i) { files[i] = read_header(datasets[i]); }, spawn, workers)) {
        throw ValidationError(kWorkerFailed);
    }
    struct SimplePart {
        std::size_t file;
        std::size_t code;
        std::size_t part;
        std::size_t parts;
        Violations findings;
    };
    std::vector<SimplePart> simple_parts;                  // by file, code and part
    std::vector<std::size_t> unfinished(files.size(), 0);  // per file, its parts not yet run
    std::size_t objects = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
        objects += files[f].objects;
        const std::size_t parts = simple_parts_of(files[f].objects, workers);
        for (std::size_t c = 0; c < files[f].codes.size(); ++c) {
            if (!profile_admitted(config, files[f].codes[c])) continue;
            for (std::size_t part = 0; part < parts; ++part) simple_parts.push_back({f, c, part, parts, {}});
            unfinished[f] += parts;
        }
    }
    std::mutex progress_mutex;
    std::condition_variable progress;
    bool broken = false;  // a part failed: no further file is merged
    auto simple_step = [&](std::size_t t) {
        SimplePart& p = simple_parts[t];
        try {
            stop_if_requested();
            p.findings = simple_profile_part(files[p.file].codes[p.code], datasets[p.file], p.part, p.parts);
        } catch (...) {
            {
                const std::lock_guard lock(progress_mutex);
                broken = true;
            }
            progress.notify_all();
            throw;
        }
        bool last = false;
        {
            const std::lock_guard lock(progress_mutex);
            last = --unfinished[p.file] == 0;
        }
        if (last) progress.notify_all();
    };
    // Each file keeps its class lists, naming the merged objects.
    pelmost::CimDataset& merged = left->merged;
    std::vector<pelmost::ClassLists>& own = left->own;
    own.resize(files.size());
    auto merge_in_turn = [&] {
        for (std::size_t i = 0; i < datasets.size(); ++i) {
            {
                std::unique_lock lock(progress_mutex);
                progress.wait(lock, [&] { return broken || unfinished[i] == 0; });
                if (broken) return;
            }
            merged.merge_deferred(std::move(datasets[i]), &own[i]);
            // Room for every object once the first file's table is taken over: one rehash in all.
            if (i == 0) merged.reserve(objects);
        }
        // The objects that several files describe get their elements built once, here; the
        // files' copies folded into them are freed by the merge's own threads meanwhile, while the
        // checks already run.
        merged.build_pending(morvane::hardware_threads());
    };
    if (!run_pool(simple_parts.size(), simple_step, spawn, workers, merge_in_turn)) {
        throw ValidationError(kWorkerFailed);
    }
    // Joined per file and code in part order, as the parts are listed.
    for (SimplePart& p : simple_parts) append_findings(files[p.file].simple[p.code], std::move(p.findings));
    std::vector<SimplePart>().swap(simple_parts);
    // What the merges left of the files' datasets (their emptied tables) goes with the leftovers.
    release_later(std::make_shared<std::vector<pelmost::CimDataset>>(std::move(datasets)));

    const std::vector<std::string> call_codes = call_profiles(files);
    for (FileOwn& file : files) file.call_codes = call_codes;
    for (std::size_t i = 0; i < files.size(); ++i) files[i].own = std::move(own[i]);

    // Phase 1, second step: each file's rules on the merged dataset, in the file's scope, and
    // phase 2 on the merged dataset, on the workers (every rule only reads it). A failed worker
    // ends the call before a failure of phase 2 is looked at.
    Violations findings;
    std::vector<Check>& spent = left->spent;
    if (in_set) {
        // One task per file; meanwhile phase 2 runs on this thread.
        std::vector<Violations> results(files.size());
        Violations crossprofile;
        if (!run_pool(
                files.size(), [&](std::size_t i) { results[i] = in_set(merged, files[i], config); }, spawn, workers,
                [&] { crossprofile = validate_crossprofile(merged, config); })) {
            throw ValidationError(kWorkerFailed);
        }
        for (Violations& result : results) {
            append_findings(findings, std::move(result));
            Violations().swap(result);
        }
        append_findings(findings, std::move(crossprofile));
    } else {
        findings = run_parts(merged, files, config, spawn, workers, spent);
    }
    // The merged dataset, the files' class lists and what the parts built for one another are
    // freed while the findings go back to the caller.
    release_later(std::move(left));

    apply_silence(findings, config.silence);
    drop_repeats(findings);
    return findings;
}

}  // namespace detail

Violations validate_files(std::vector<pelmost::CimDataset> datasets, const Config& config) {
    return detail::validate_files(
        std::move(datasets), config, detail::SetPhase(),
        [](std::function<void()> work) { return std::thread(std::move(work)); }, detail::default_workers());
}

}  // namespace dravelin
