#include <algorithm>

#include "dravelin/detect.hpp"
#include "dravelin/pipeline.hpp"

namespace dravelin {

Config combined_config(const std::vector<pelmost::CimDataset>& datasets,
                       std::optional<std::vector<std::string>> profiles, std::optional<bool> solved, bool common,
                       bool quality, std::vector<std::string> silence) {
    Config config;
    bool any_solved = false;
    for (const pelmost::CimDataset& dataset : datasets) {
        Config detected = detect_config(dataset);
        for (std::string& code : detected.profiles) {
            // At most ten codes: a linear scan keeps first-seen order cheaply.
            if (std::find(config.profiles.begin(), config.profiles.end(), code) == config.profiles.end()) {
                config.profiles.push_back(std::move(code));
            }
        }
        any_solved = any_solved || detected.solved;
    }
    if (profiles) config.profiles = std::move(*profiles);
    config.solved = solved.value_or(any_solved);
    config.not_solved = !config.solved;
    config.common = common;
    config.quality = quality;
    config.silence = std::move(silence);
    return config;
}

}  // namespace dravelin
