#include "dravelin/prof10.hpp"

#include <algorithm>
#include <optional>

#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/difference_model.hpp"
#include "morvane/classes/full_model.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/text.hpp"

namespace dravelin::rules::prof10 {

namespace {

constexpr std::string_view kExternal = "external";
constexpr std::string_view kClass = "FullModel";
constexpr std::string_view kProperty = "Model.DependentOn";
constexpr std::string_view kName = "C:600:ALL:NA:PROF10";
constexpr std::string_view kDescription =
    "CGMES instance file (distribution) dependency shall be declared by md:Model.DependentOn in the header according "
    "to Figure 1 and the associated rules.";
constexpr std::string_view kEqMessage =
    "The EQ does not have reference to EQBD. The file header dependencies cardinalities and types for EQ profile are "
    "not according to PROF10.";
constexpr std::string_view kHeaderClasses[] = {"FullModel", "DifferenceModel"};

std::string_view uri_of(std::string_view code) {
    for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
        if (row.short_name == code) return row.uri;
    }
    return {};
}

const morvane::TextList* header_profiles(const morvane::CimElement& element) {
    if (const auto* full = element.as<morvane::FullModel>()) return &full->profile;
    if (const auto* diff = element.as<morvane::DifferenceModel>()) return &diff->profile;
    return nullptr;
}

// The first entry of the profile list that is not blank, trimmed; nullopt when there is none.
std::optional<std::string_view> first_profile(const morvane::TextList& profiles) {
    for (const morvane::Text& text : profiles) {
        std::string_view t = morvane::trim_white_space(text);
        if (!t.empty()) return t;
    }
    return std::nullopt;
}

bool holds(const std::vector<std::string>& deps, std::string_view text) {
    return std::find(deps.begin(), deps.end(), text) != deps.end();
}

// The requirement of a profile that needs one dependency: present, or external while no
// header of the dataset carries the required profile (EQ accepts any external dependency).
bool single_dependency_met(const std::vector<std::string>& deps, const pelmost::CimDataset& dataset,
                           std::string_view required_uri, bool external_always) {
    if (holds(deps, required_uri)) return true;
    if (!holds(deps, kExternal)) return false;
    return external_always || !dataset_has_profile(dataset, required_uri);
}

bool all_allowed(const std::vector<std::string>& deps, std::initializer_list<std::string_view> allowed_codes) {
    for (const std::string& dep : deps) {
        if (dep == kExternal) continue;
        bool ok = std::any_of(allowed_codes.begin(), allowed_codes.end(),
                              [&](std::string_view code) { return dep == uri_of(code); });
        if (!ok) return false;
    }
    return true;
}

std::string profile_message(std::string_view code) {
    std::string text = "The file header dependencies cardinalities and types for ";
    text += code;
    text += " profile are not according to PROF10.";
    return text;
}

}  // namespace

std::vector<std::string> dependent_on_profiles(const morvane::TextList& references,
                                               const pelmost::CimDataset& dataset) {
    std::vector<std::string> out;
    out.reserve(references.size());
    for (const morvane::Text& ref : references) {
        const std::string_view id = strip_ref(ref);
        const pelmost::CimEntry* entry = dataset.find(id);
        const morvane::TextList* profiles =
            entry != nullptr && entry->element != nullptr ? header_profiles(*entry->element) : nullptr;
        if (profiles == nullptr) {
            out.emplace_back(kExternal);
            continue;
        }
        out.emplace_back(first_profile(*profiles).value_or(std::string_view{}));
    }
    return out;
}

bool dataset_has_profile(const pelmost::CimDataset& dataset, std::string_view profile_uri) {
    for (std::string_view class_name : kHeaderClasses) {
        for (const auto& [mrid, stored] : dataset.of_class(class_name)) {
            const pelmost::CimEntry* entry = dataset.find(mrid);
            if (entry == nullptr || entry->element == nullptr) continue;
            const morvane::TextList* profiles = header_profiles(*entry->element);
            if (profiles == nullptr) continue;
            std::optional<std::string_view> first = first_profile(*profiles);
            if (first && *first == profile_uri) return true;
        }
    }
    return false;
}

Violations validate(const pelmost::CimDataset& dataset) {
    Violations out;
    for (const auto& [mrid, stored] : dataset.of_class(kClass)) {
        const pelmost::CimEntry* entry = dataset.find(mrid);
        if (entry == nullptr || entry->element == nullptr) continue;
        const auto* header = entry->element->as<morvane::FullModel>();
        if (header == nullptr) continue;
        std::optional<std::string_view> first = first_profile(header->profile);
        if (!first) continue;

        // The first profile decides the requirement; EQBD, FH and unknown texts have none.
        static constexpr std::string_view kRuled[] = {"DY", "TP", "OP", "SC", "EQ", "DL", "SV", "GL", "SSH"};
        std::string_view code;
        for (std::string_view c : kRuled) {
            if (*first == uri_of(c)) {
                code = c;
                break;
            }
        }
        if (code.empty()) continue;

        const std::vector<std::string> deps = dependent_on_profiles(header->dependent_on, dataset);
        bool met = false;
        if (code == "EQ") {
            met = !deps.empty() && single_dependency_met(deps, dataset, uri_of("EQBD"), true);
        } else if (code == "SSH" || code == "DY") {
            met = !deps.empty() && single_dependency_met(deps, dataset, uri_of("EQ"), false);
        } else if (code == "TP") {
            met = !deps.empty() && single_dependency_met(deps, dataset, uri_of("SSH"), false);
        } else if (code == "SV") {
            met = !deps.empty() && single_dependency_met(deps, dataset, uri_of("TP"), false);
        } else if (code == "OP") {
            met = !deps.empty() && all_allowed(deps, {"EQ", "EQBD", "SC"});
        } else if (code == "SC") {
            met = !deps.empty() && all_allowed(deps, {"EQ", "EQBD", "OP"});
        } else if (code == "DL") {
            met = all_allowed(deps, {"EQ", "DY", "TP", "OP", "SC"});
        } else if (code == "GL") {
            met = all_allowed(deps, {"EQ", "EQBD", "OP", "SC"});
        }
        if (met) continue;

        std::string rule_id = "prof10:PROF10-";
        rule_id += code;
        const bool eq = code == "EQ";
        const RuleTexts texts{.rule_id = rule_id,
                              .class_ = kClass,
                              .property = kProperty,
                              .severity = eq ? kInfo : kViolation,
                              .name = kName,
                              .description = kDescription};
        out.push_back(make_violation(mrid, texts, eq ? std::string(kEqMessage) : profile_message(code)));
    }
    return out;
}

}  // namespace dravelin::rules::prof10
