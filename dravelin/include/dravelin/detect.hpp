#pragma once

// Profile detection: the profiles a file declares in its model header, as short names.

#include <string>
#include <string_view>
#include <unordered_set>

#include "dravelin/config.hpp"
#include "morvane/seeded_hash.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin {

using ProfileCodeSet = std::unordered_set<std::string, morvane::SeededHash, std::equal_to<>>;

// The short name ("EQ", "SSH", ...) of a profile URI compared byte for byte with the untrimmed
// text, or empty when the text is no detectable profile URI (the model-description URI is not).
std::string_view profile_code_of_uri(std::string_view uri);

// The detected configuration of one dataset: the declared profile codes, each once, in byte
// order; solved when the state-variables profile is declared. Never fails.
Config detect_config(const pelmost::CimDataset& dataset);

// Adds to codes the profiles declared by the FullModel and DifferenceModel objects listed in the
// type index under class_name. Profile texts are trimmed first; unknown texts are ignored.
void collect_profiles_from_type(const pelmost::CimDataset& dataset, std::string_view class_name, ProfileCodeSet& codes);

}  // namespace dravelin
