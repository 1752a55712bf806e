#include "dravelin/pipeline.hpp"

#include <iterator>

#include "dravelin/detect.hpp"
#include "dravelin/dispatch.hpp"
#include "dravelin/simple_drivers.hpp"
#include "src/pipeline_impl.hpp"

namespace dravelin {

namespace {

constexpr const char* kWorkerFailed = "validation thread panicked";
constexpr const char* kSpawnFailed = "failed to spawn thread";

void append(Violations& out, Violations&& more) {
    if (out.empty()) {
        out = std::move(more);
        return;
    }
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

struct WorkerResult {
    Violations findings;
    bool failed = false;
};

}  // namespace

namespace detail {

Violations validate_local(const pelmost::CimDataset& dataset, const Config& config) {
    Violations out = validate_p61970_552_header_ap_con_simple_shacl(dataset);
    for (const std::string& code : detect_config(dataset).profiles) {
        append(out, validate_profile_local(dataset, code, config));
    }
    return out;
}

Violations validate_files(std::vector<pelmost::CimDataset> datasets, const Config& config, const LocalPhase& local,
                          const SpawnThread& spawn) {
    // Phase 1: one worker per dataset, all started before the first is awaited. A worker
    // catches everything, so its failure reaches this thread as a flag.
    std::vector<WorkerResult> results(datasets.size());
    std::vector<std::thread> workers;
    workers.reserve(datasets.size());
    bool spawn_failed = false;
    for (std::size_t i = 0; i < datasets.size(); ++i) {
        auto work = [&dataset = datasets[i], &result = results[i], &config, &local]() noexcept {
            try {
                result.findings = local(dataset, config);
            } catch (...) {
                result.failed = true;
                result.findings = Violations();
            }
        };
        try {
            workers.push_back(spawn(work));
        } catch (...) {
            spawn_failed = true;
            break;
        }
    }
    for (std::thread& worker : workers) {
        if (worker.joinable()) worker.join();
    }
    if (spawn_failed) throw ValidationError(kSpawnFailed);

    Violations findings;
    for (WorkerResult& result : results) {
        if (result.failed) throw ValidationError(kWorkerFailed);
        append(findings, std::move(result.findings));
        Violations().swap(result.findings);
    }

    // Phase 2 on the merged dataset, on this thread.
    pelmost::CimDataset merged = pelmost::merge_all(std::move(datasets));
    append(findings, validate_crossprofile(merged, config));

    apply_silence(findings, config.silence);
    return findings;
}

}  // namespace detail

Violations validate_files(std::vector<pelmost::CimDataset> datasets, const Config& config) {
    return detail::validate_files(std::move(datasets), config, detail::validate_local,
                                  [](std::function<void()> work) { return std::thread(std::move(work)); });
}

}  // namespace dravelin
