/*
 * Reads from a dataset's header objects which profiles it declares, and derives the starting
 * Config from them. detect_config gathers the codes of both header classes into one set; each
 * declared URI is trimmed and looked up in the compiled profile table. URIs without a code are
 * dropped silently.
 */
#include "dravelin/detect.hpp"

#include <algorithm>

#include "morvane/classes/difference_model.hpp"
#include "morvane/classes/full_model.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/text.hpp"

namespace dravelin {

namespace {

// The header's own profile never counts as declared: its row is skipped in the look-up, so its URI
// yields an empty code.
constexpr std::string_view kHeaderProfile = "FH";

const morvane::TextList* header_profiles(const morvane::CimElement& element) {
    if (const auto* full = element.as<morvane::FullModel>()) return &full->profile;
    if (const auto* diff = element.as<morvane::DifferenceModel>()) return &diff->profile;
    return nullptr;
}

}  // namespace

std::string_view profile_code_of_uri(std::string_view uri) {
    // Lengths differ between most URIs, so the length comparison rejects almost every text.
    for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
        if (row.uri.size() == uri.size() && row.short_name != kHeaderProfile && row.uri == uri) return row.short_name;
    }
    return {};
}

void collect_profiles_from_type(const pelmost::CimDataset& dataset, std::string_view class_name,
                                ProfileCodeSet& codes) {
    for (const auto& [mrid, stored] : dataset.of_class(class_name)) {
        const pelmost::CimEntry* entry = dataset.find(mrid);
        if (entry == nullptr || entry->element == nullptr) continue;
        const morvane::TextList* profiles = header_profiles(*entry->element);
        if (profiles == nullptr) continue;
        for (const morvane::Text& text : *profiles) {
            std::string_view code = profile_code_of_uri(morvane::trim_white_space(text));
            if (!code.empty() && codes.find(code) == codes.end()) codes.emplace(code);
        }
    }
}

Config detect_config(const pelmost::CimDataset& dataset) {
    ProfileCodeSet codes;
    collect_profiles_from_type(dataset, "FullModel", codes);
    collect_profiles_from_type(dataset, "DifferenceModel", codes);
    Config config;
    // Sorting makes the list independent of the order in which headers and their URIs were met.
    config.profiles.assign(codes.begin(), codes.end());
    std::sort(config.profiles.begin(), config.profiles.end());
    // A dataset counts as solved exactly when it declares SV, so one without headers ends with no
    // profiles and not_solved set.
    config.solved = codes.contains("SV");
    config.not_solved = !config.solved;
    return config;
}

}  // namespace dravelin
