/*
 * Builds the one Config a call runs under from what its datasets declare and what the caller asked
 * for. The first overload runs detect_config on each dataset and hands the results to the second,
 * which merges them and then lets the options override.
 */
#include <algorithm>

#include "dravelin/detect.hpp"
#include "dravelin/pipeline.hpp"

namespace dravelin {

Config combined_config(const std::vector<pelmost::CimDataset>& datasets,
                       std::optional<std::vector<std::string>> profiles, std::optional<bool> solved, bool common,
                       bool quality, std::vector<std::string> silence) {
    std::vector<Config> detected;
    detected.reserve(datasets.size());
    for (const pelmost::CimDataset& dataset : datasets) detected.push_back(detect_config(dataset));
    return combined_config(detected, CallOptions{std::move(profiles), solved, common, quality, std::move(silence)});
}

Config combined_config(const std::vector<Config>& detected_configs, CallOptions options) {
    Config config;
    bool any_solved = false;
    for (const Config& detected : detected_configs) {
        for (const std::string& code : detected.profiles) {
            // At most ten codes: a linear scan keeps first-seen order cheaply.
            if (std::find(config.profiles.begin(), config.profiles.end(), code) == config.profiles.end()) {
                // Files declaring {EQ, SSH} and {SSH, TP} give EQ, SSH, TP.
                config.profiles.push_back(code);
            }
        }
        any_solved = any_solved || detected.solved;
    }
    // A given list replaces the detected one even when it is empty, and profile_admitted takes an
    // empty list as admitting every code.
    if (options.profiles) config.profiles = std::move(*options.profiles);
    config.solved = options.solved.value_or(any_solved);
    config.not_solved = !config.solved;
    config.common = options.common;
    config.quality = options.quality;
    config.silence = std::move(options.silence);
    return config;
}

}  // namespace dravelin
