#include "dravelin/prof10.hpp"

#include <algorithm>
#include <string>
#include <vector>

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

// The profiles a header declares: every entry of its profile list that is not blank, trimmed, in
// the order given (an order that means nothing: a header is of each profile it declares).
std::vector<std::string_view> declared(const morvane::TextList& profiles) {
    std::vector<std::string_view> out;
    for (const morvane::Text& text : profiles) {
        const std::string_view t = morvane::trim_white_space(text);
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

template <class Texts>
bool holds(const Texts& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool is_external(const std::vector<std::string>& dependency) {
    return dependency.size() == 1 && dependency.front() == kExternal;
}

// What one header is checked against: the profiles it declares and its resolved dependencies.
struct Header {
    std::vector<std::string_view> profiles;
    std::vector<std::vector<std::string>> deps;
};

// The requirement of a profile that needs one dependency, on the profile required_uri: met when
// the header declares that profile itself, when a dependency is of it, or when a dependency is
// external while no header of the dataset declares it (EQ accepts any external dependency).
bool single_dependency_met(const Header& h, const pelmost::CimDataset& dataset, std::string_view required_uri,
                           bool external_always) {
    if (holds(h.profiles, required_uri)) return true;
    if (std::any_of(h.deps.begin(), h.deps.end(), [&](const auto& d) { return holds(d, required_uri); })) return true;
    if (std::none_of(h.deps.begin(), h.deps.end(), is_external)) return false;
    return external_always || !dataset_has_profile(dataset, required_uri);
}

// The requirement of a profile whose dependencies must each be of an allowed profile (or
// external). Without dependencies it is met when empty_allowed, or when the header declares an
// allowed profile itself.
bool all_allowed(const Header& h, std::initializer_list<std::string_view> allowed_codes, bool empty_allowed) {
    const auto allowed = [&](std::string_view profile) {
        return std::any_of(allowed_codes.begin(), allowed_codes.end(),
                           [&](std::string_view code) { return profile == uri_of(code); });
    };
    if (h.deps.empty()) return empty_allowed || std::any_of(h.profiles.begin(), h.profiles.end(), allowed);
    return std::all_of(h.deps.begin(), h.deps.end(), [&](const std::vector<std::string>& d) {
        return is_external(d) || std::any_of(d.begin(), d.end(), allowed);
    });
}

bool requirement_met(std::string_view code, const Header& h, const pelmost::CimDataset& dataset) {
    if (code == "EQ") return single_dependency_met(h, dataset, uri_of("EQBD"), true);
    if (code == "SSH" || code == "DY") return single_dependency_met(h, dataset, uri_of("EQ"), false);
    if (code == "TP") return single_dependency_met(h, dataset, uri_of("SSH"), false);
    if (code == "SV") return single_dependency_met(h, dataset, uri_of("TP"), false);
    if (code == "OP") return all_allowed(h, {"EQ", "EQBD", "SC"}, false);
    if (code == "SC") return all_allowed(h, {"EQ", "EQBD", "OP"}, false);
    if (code == "DL") return all_allowed(h, {"EQ", "DY", "TP", "OP", "SC"}, true);
    if (code == "GL") return all_allowed(h, {"EQ", "EQBD", "OP", "SC"}, true);
    return true;
}

std::string profile_message(std::string_view code) {
    std::string text = "The file header dependencies cardinalities and types for ";
    text += code;
    text += " profile are not according to PROF10.";
    return text;
}

}  // namespace

std::vector<std::vector<std::string>> dependent_on_profiles(const morvane::TextList& references,
                                                            const pelmost::CimDataset& dataset) {
    std::vector<std::vector<std::string>> out;
    out.reserve(references.size());
    for (const morvane::Text& ref : references) {
        const std::string_view id = strip_ref(ref);
        const pelmost::CimEntry* entry = dataset.find(id);
        const morvane::TextList* profiles =
            entry != nullptr && entry->element != nullptr ? header_profiles(*entry->element) : nullptr;
        if (profiles == nullptr) {
            out.push_back({std::string(kExternal)});
            continue;
        }
        const std::vector<std::string_view> of_header = declared(*profiles);
        out.emplace_back(of_header.begin(), of_header.end());
    }
    return out;
}

bool dataset_has_profile(const pelmost::CimDataset& dataset, std::string_view profile_uri) {
    for (std::string_view class_name : kHeaderClasses) {
        for (const auto& [mrid, stored] : dataset.of_class(class_name)) {
            const pelmost::CimEntry* entry = dataset.find(mrid);
            if (entry == nullptr || entry->element == nullptr) continue;
            const morvane::TextList* profiles = header_profiles(*entry->element);
            if (profiles != nullptr && holds(declared(*profiles), profile_uri)) return true;
        }
    }
    return false;
}

Violations validate(const pelmost::CimDataset& dataset) {
    // The profiles with a requirement, in the order a header's findings come in (EQBD, FH and
    // unknown texts have none).
    static constexpr std::string_view kRuled[] = {"EQ", "SSH", "TP", "SV", "DY", "OP", "SC", "DL", "GL"};
    Violations out;
    for (const auto& [mrid, stored] : dataset.of_class(kClass)) {
        const pelmost::CimEntry* entry = dataset.find(mrid);
        if (entry == nullptr || entry->element == nullptr) continue;
        const auto* full = entry->element->as<morvane::FullModel>();
        if (full == nullptr) continue;
        Header header{declared(full->profile), {}};
        bool resolved = false;
        for (std::string_view code : kRuled) {
            if (!holds(header.profiles, uri_of(code))) continue;
            if (!resolved) {
                header.deps = dependent_on_profiles(full->dependent_on, dataset);
                resolved = true;
            }
            if (requirement_met(code, header, dataset)) continue;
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
    }
    return out;
}

}  // namespace dravelin::rules::prof10
