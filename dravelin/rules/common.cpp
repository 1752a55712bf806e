// The common rule set, run once per validation on the merged dataset: identifier uniqueness,
// syntax and form, text lengths, INF/NaN float values and the model-header rules.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <re2/re2.h>

#include "dravelin/modules.hpp"
#include "dravelin/rules/identifier_claims.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/difference_model.hpp"
#include "morvane/classes/full_model.hpp"
#include "morvane/classes/identified_object.hpp"
#include "runtime/executor.hpp"
#include "morvane/schema.hpp"
#include "morvane/seeded_hash.hpp"
#include "morvane/text.hpp"

namespace dravelin::rules::common {

namespace {

using morvane::CimElement;
using morvane::IdentifiedObject;

constexpr std::size_t kMaxIdentifierLength = 60;

// Both identifier expressions are compiled once per process, on first use; the function-local
// static is a thread-safe one-time initialiser, after which the expressions are only read.
struct IdentifierExpressions {
    re2::RE2 uuid{"(?i)^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"};
    re2::RE2 urn_uuid{"(?i)^urn:uuid:[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"};
};

const IdentifierExpressions& identifier_expressions() {
    static const IdentifierExpressions expressions;
    return expressions;
}

// True when text is exactly 8-4-4-4-12 hexadecimal digits (either case) joined by '-': a text
// that IdentifierExpressions::uuid matches.
// Every byte is tested without a branch on what it holds: digits and letters come in no order
// a branch predictor could learn, and a mispredicted branch per byte cost more than the test.
bool plain_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    unsigned bad = 0;
    for (std::size_t i = 0; i < 36; ++i) {
        const unsigned c = static_cast<unsigned char>(text[i]);
        const unsigned hex = static_cast<unsigned>(c - '0' < 10u) | static_cast<unsigned>((c | 0x20u) - 'a' < 6u);
        const bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
        bad |= dash_here ? static_cast<unsigned>(c != '-') : (hex ^ 1u);
    }
    return bad == 0;
}

// The text after the first occurrence of sep up to the next occurrence or the end.
std::string_view between_separators(std::string_view text, std::string_view sep) {
    std::size_t start = text.find(sep);
    if (start == std::string_view::npos) return {};
    start += sep.size();
    std::size_t end = text.find(sep, start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

struct LengthRule {
    std::string_view property;
    std::size_t limit;
    bool exact;  // the length must equal the limit (otherwise: must not exceed it)
    std::string_view rule_id;
    std::string_view message;
    std::string_view name;
};

constexpr LengthRule kNameLength{
    "IdentifiedObject.name",
    128,
    false,
    "io:IdentifiedObject.name-stringLength",
    "String length is greater than 128 characters.",
    "C:452:ALL:IdentifiedObject.name:stringLength|C:453:DL:IdentifiedObject.name:stringLength|"
    "C:456:TP:IdentifiedObject.name:stringLength|C:456:SV:IdentifiedObject.name:stringLength|"
    "C:457:DY:IdentifiedObject.name:stringLength|C:600:EQBD:IdentifiedObject.name:stringLength"};
constexpr LengthRule kDescriptionLength{
    "IdentifiedObject.description",
    256,
    false,
    "io:IdentifiedObject.description-stringLength",
    "String length is greater than 256 characters.",
    "C:452:ALL:IdentifiedObject.description:stringLength|C:600:EQBD:IdentifiedObject.description:stringLength|"
    "C:457:DY:IdentifiedObject.description:stringLength|C:456:TP:IdentifiedObject.description:stringLength"};
constexpr LengthRule kShortNameLength{
    "IdentifiedObject.shortName",
    12,
    false,
    "io:IdentifiedObject.shortName-stringLength",
    "String length is greater than 12 characters.",
    "C:301:EQ:IdentifiedObject.shortName:stringLength|C:301:EQBD:IdentifiedObject.shortName:stringLength||"
    "C:301:TP:IdentifiedObject.shortName:stringLength"};
constexpr LengthRule kEicLength{
    "IdentifiedObject.energyIdentCodeEic",
    16,
    true,
    "io:IdentifiedObject.energyIdentCodeEic-stringLength",
    "String length is not 16 characters.",
    "C:301:EQ:IdentifiedObject.energyIdentCodeEic:stringLength|C:301:EQBD:IdentifiedObject.energyIdentCodeEic:"
    "stringLength|C:301:TP:IdentifiedObject.energyIdentCodeEic:stringLength"};

// An empty text is absent from the rendered object and never tested.
void check_length(Violations& out, std::string_view key, const CimElement& element, std::string_view text,
                  const LengthRule& rule) {
    if (text.empty()) return;
    std::size_t chars = utf8_length(text);
    bool bad = rule.exact ? chars != rule.limit : chars > rule.limit;
    if (bad)
        out.push_back(make_violation(std::string(key),
                                     RuleTexts{.rule_id = rule.rule_id,
                                               .class_ = element.type_name(),
                                               .property = rule.property,
                                               .severity = kViolation,
                                               .name = rule.name},
                                     std::string(rule.message)));
}

// What the walk over every object needs to know of each class, worked out once per process:
// whether it is an IdentifiedObject, and the floating-point fields of its chain of classes in
// the order the chain is walked (its own fields first, then each ancestor's).
struct ClassFacts {
    bool identified = false;
    std::vector<const morvane::FieldInfo*> floats;
};

const std::vector<ClassFacts>& class_facts() {
    static const std::vector<ClassFacts> facts = [] {
        std::vector<ClassFacts> all(morvane::all_classes().size());
        for (const morvane::ClassInfo& cls : morvane::all_classes()) {
            ClassFacts& f = all[cls.id];
            f.identified = morvane::is_same_or_subclass(cls.id, IdentifiedObject::kClassId);
            for (morvane::ClassId id = cls.id; id != morvane::kNoClass;) {
                const morvane::ClassInfo& info = morvane::class_info(id);
                for (const morvane::FieldInfo& field : info.own_fields) {
                    if (field.kind == morvane::FieldKind::Float) f.floats.push_back(&field);
                }
                id = info.parent;
            }
        }
        return all;
    }();
    return facts;
}

// Every floating-point attribute the object's class and its ancestors hold: a non-finite value
// is reported under its attribute key.
void check_special_float_values(Violations& out, std::string_view key, const CimElement& element,
                                const ClassFacts& facts) {
    for (const morvane::FieldInfo* field : facts.floats) {
        const auto& value = morvane::field_ref<std::optional<double>>(element, *field);
        if (value && !std::isfinite(*value)) {
            out.push_back(make_violation(std::string(key),
                                         RuleTexts{.rule_id = "all600:Float-specialValues",
                                                   .class_ = element.type_name(),
                                                   .property = field->key,
                                                   .severity = kViolation,
                                                   .name = "C:301:ALL:Float:specialValues"},
                                         std::string("INF or NaN used in an attribute defined as float.")));
        }
    }
}

// The dataset's entries, gathered once for the walks over every object; what the walks report is
// put in mRID order (FindingsInKeyOrder, sort_by_object), so it is the same on every run.
using Entries = EntryList;

// The walk over every entry is cut into this many parts of consecutive entries.
constexpr std::size_t kWalkParts = 8;
// Their guessed costs (see weighted()).
constexpr unsigned kRepeatsWeight = 30;
constexpr unsigned kWalkPartWeight = 4;

// The IdentifiedObject an entry holds, or null.
const IdentifiedObject* identified_object(const pelmost::CimEntry& entry, const std::vector<ClassFacts>& facts) {
    if (!entry.element || !facts[entry.element->class_id()].identified) return nullptr;
    return static_cast<const IdentifiedObject*>(entry.element.get());
}

// The GENC1 finding on one object.
Violation not_unique(std::string_view key, std::string_view class_name) {
    return make_violation(std::string(key),
                          RuleTexts{.rule_id = "all600:All-GENC1",
                                    .class_ = class_name,
                                    .property = "IdentifiedObject.mRID",
                                    .severity = kViolation,
                                    .name = "C:600:ALL:NA:GENC1"},
                          std::string("Not a unique identifier."));
}

// The GENC1 findings: every IdentifiedObject whose mRID value an object of a lesser key holds too
// (in mRID order the first holder is the least key, so every other holder repeats it), in no
// particular order. Worked out on every core: the values are hashed and dealt by hash into groups,
// each group is sorted by hash (and by value where hashes are equal), and in each run of one value
// every holder but the one of the least key is reported. No text is compared but those of equal
// hashes.
Violations repeated_values(const Entries& entries) {
    struct Held {
        const morvane::Text* value;
        std::size_t position;
        std::uint64_t hash;
    };
    constexpr unsigned kGroupBits = 6;
    constexpr std::size_t kGroups = std::size_t{1} << kGroupBits;
    const std::vector<ClassFacts>& facts = class_facts();
    const std::size_t threads = runtime::call_budget();
    const std::uint64_t seed = morvane::process_hash_seed();
    const std::size_t chunks = std::clamp<std::size_t>(entries.size() / 4096, 1, 4 * threads);
    // found[chunk * kGroups + group]: the values a chunk of the entries holds, by group.
    std::vector<std::vector<Held>> found(chunks * kGroups);
    runtime::parallel_for(chunks, threads, [&](std::size_t chunk) {
        runtime::stop_point();
        const auto [begin, end] = part_range(entries.size(), chunk, chunks);
        for (std::size_t i = begin; i < end; ++i) {
            entries.prefetch_ahead(i);
            const IdentifiedObject* io = identified_object(entries[i].second, facts);
            if (io == nullptr || io->m_rid.empty()) continue;
            const std::uint64_t hash = morvane::hash_bytes(io->m_rid, seed);
            found[chunk * kGroups + (hash >> (64 - kGroupBits))].push_back(Held{&io->m_rid, i, hash});
        }
    });
    std::vector<Violations> reported(kGroups);
    runtime::parallel_for(kGroups, threads, [&](std::size_t group) {
        runtime::stop_point();
        std::vector<Held> held;
        std::size_t count = 0;
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) count += found[chunk * kGroups + group].size();
        held.reserve(count);
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            std::vector<Held>& some = found[chunk * kGroups + group];
            held.insert(held.end(), some.begin(), some.end());
            std::vector<Held>().swap(some);
        }
        std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
            if (a.hash != b.hash) return a.hash < b.hash;
            return std::string_view(*a.value) < std::string_view(*b.value);
        });
        for (std::size_t i = 0; i < held.size();) {
            std::size_t j = i + 1;
            while (j < held.size() && held[j].hash == held[i].hash &&
                   std::string_view(*held[j].value) == std::string_view(*held[i].value)) {
                ++j;
            }
            if (j - i > 1) {
                std::size_t first = held[i].position;
                for (std::size_t k = i + 1; k < j; ++k) {
                    if (entries[held[k].position].first < entries[first].first) first = held[k].position;
                }
                for (std::size_t k = i; k < j; ++k) {
                    if (held[k].position == first) continue;
                    const auto& [key, entry] = entries[held[k].position];
                    reported[group].push_back(not_unique(key, entry.element->type_name()));
                }
            }
            i = j;
        }
    });
    Violations out;
    for (Violations& some : reported) append_findings(out, std::move(some));
    return out;
}

// The GENC1 findings: the repeated mRID values, and the identifiers that two models of the call
// claim for different things (one object in the merged dataset where the models meant two), each
// identifier once.
Violations not_unique_identifiers(const CimDataset& ds, const Entries& entries) {
    Violations out = repeated_values(entries);
    const std::span<const IdentifierClaim> claims = identifier_claims_of(ds);
    if (claims.empty()) return out;
    std::unordered_set<std::string_view> reported;
    for (const Violation& v : out) reported.insert(v.object_id);
    Violations claimed;
    for (const IdentifierClaim& claim : claims) {
        if (reported.contains(claim.mrid)) continue;
        claimed.push_back(not_unique(claim.mrid, claim.class_name));
    }
    append_findings(out, std::move(claimed));
    return out;
}

// What the walk over every entry finds, per step: special float values and text lengths (step 1,
// whose GENC1 findings repeated_values gives), UUID syntax (step 3) and identifier form (step 4).
struct WalkFound {
    Violations objects;
    Violations uuids;
    Violations forms;
};

bool identifier_form_ok(std::string_view key);

// Steps 1, 3 and 4 for the entries at positions [begin, end), one entry at a time: each entry is
// read once for the three, since reading it is most of what they cost.
void walk_entries(const Entries& entries, std::size_t begin, std::size_t end, WalkFound& out) {
    const std::vector<ClassFacts>& all_facts = class_facts();
    for (std::size_t i = begin; i < end; ++i) {
        entries.prefetch_ahead(i);
        const auto& [key, entry] = entries[i];
        if (!entry.element) continue;
        const CimElement& element = *entry.element;
        const ClassFacts& facts = all_facts[element.class_id()];
        check_special_float_values(out.objects, key, element, facts);
        if (facts.identified) {
            const auto* io = static_cast<const IdentifiedObject*>(&element);
            check_length(out.objects, key, element, io->name, kNameLength);
            check_length(out.objects, key, element, io->description, kDescriptionLength);
            check_length(out.objects, key, element, io->short_name, kShortNameLength);
            check_length(out.objects, key, element, io->energy_ident_code_eic, kEicLength);
        }
        // Nearly every key is "_" and a plain UUID, which passes both identifier steps (it holds
        // no '#' and is 37 characters long): it is told at once, and only the others are tested.
        if (key.size() == 37 && key.front() == '_' && plain_uuid(std::string_view(key).substr(1))) continue;
        if (!check_id_uuid(key)) {
            out.uuids.push_back(
                make_violation(std::string(key),
                               RuleTexts{.rule_id = "all600:All-GENC4",
                                         .class_ = element.type_name(),
                                         .property = "rdf:ID",
                                         .severity = kInfo,
                                         .name = "C:600:ALL:NA:GENC4"},
                               std::string("Invalid syntax of ID (rdf:ID or rdf:about). UUID expected.")));
        }
        if (!identifier_form_ok(key)) {
            out.forms.push_back(make_violation(
                std::string(key),
                RuleTexts{.rule_id = "all600:All-GENC5",
                          .class_ = element.type_name(),
                          .property = "rdf:ID",
                          .severity = kViolation,
                          .name = "C:600:ALL:NA:GENC5"},
                std::string("The ID string is more than 60 characters or the string does not begin with underscore.")));
        }
    }
}

// The model headers, "FullModel" first, each as the Model record it embeds, with the class
// name it is listed under.
template <class F>
void for_each_header(const CimDataset& ds, F&& f) {
    for (std::string_view class_name : {std::string_view("FullModel"), std::string_view("DifferenceModel")}) {
        ds.for_each_of_class(class_name, [&](std::string_view mrid, const pelmost::CimEntry& entry) {
            if (!entry.element) return;
            const morvane::Model* model = entry.element->as<morvane::FullModel>();
            if (!model) model = entry.element->as<morvane::DifferenceModel>();
            if (model) f(mrid, class_name, *model);
        });
    }
}

// Step 2 (HGEN4): header dates must end in the UTC designator.
void check_header_dates(const CimDataset& ds, Violations& out) {
    for_each_header(ds, [&](std::string_view mrid, std::string_view class_name, const morvane::Model& model) {
        if (!model.created.empty() && model.created.back() != 'Z') {
            out.push_back(
                make_violation(std::string(mrid),
                               RuleTexts{.rule_id = "all600:Model.created-HGEN4",
                                         .class_ = class_name,
                                         .property = "Model.created",
                                         .severity = kViolation,
                                         .name = "C:600:ALL:Model.created:HGEN4"},
                               std::string("File header Model.created is not a valid UTC date time (missing 'Z').")));
        }
        if (!model.scenario_time.empty() && model.scenario_time.back() != 'Z') {
            out.push_back(make_violation(
                std::string(mrid),
                RuleTexts{.rule_id = "all600:Model.scenarioTime-HGEN4",
                          .class_ = class_name,
                          .property = "Model.scenarioTime",
                          .severity = kViolation,
                          .name = "C:600:ALL:Model.scenarioTime:HGEN4"},
                std::string("File header Model.scenarioTime is not a valid UTC date time (missing 'Z').")));
        }
    });
}

// Step 4 (GENC5): identifiers begin with "_" and hold at most 60 characters.
bool identifier_form_ok(std::string_view key) {
    if (key.starts_with("urn:uuid:")) return true;
    std::size_t length = 0;
    if (key.find("#_") != std::string_view::npos) {
        std::string_view rest = between_separators(key, "#_");
        length = 1 + utf8_length(rest);
    } else {
        if (!key.starts_with('_')) return false;
        length = utf8_length(key);
    }
    return length >= 2 && length <= kMaxIdentifierLength;
}

// Step 5 (marp10-12): a header names its modelling authority.
void check_modeling_authority(const CimDataset& ds, Violations& out) {
    for_each_header(ds, [&](std::string_view mrid, std::string_view class_name, const morvane::Model& model) {
        if (!morvane::trim_white_space(model.modeling_authority_set).empty()) return;
        out.push_back(make_violation(std::string(mrid),
                                     RuleTexts{.rule_id = "all600:Model.modelingAuthoritySet-marp10-12",
                                               .class_ = class_name,
                                               .property = "Model.modelingAuthoritySet",
                                               .severity = kViolation,
                                               .name = "C:600:ALL:Model.modelingAuthoritySet:marp10-12"},
                                     std::string("The modelingAuthoritySet property is defined as empty.")));
    });
}

// Step 6 (HGEN2): the merged dataset holds at least one header.
void check_header_present(const CimDataset& ds, Violations& out) {
    if (!ds.of_class("FullModel").empty() || !ds.of_class("DifferenceModel").empty()) return;
    out.push_back(make_violation(std::string("global"),
                                 RuleTexts{.rule_id = "all600:All-HGEN2",
                                           .class_ = "FullModel",
                                           .property = "rdf:type",
                                           .severity = kViolation,
                                           .name = "C:600:ALL:NA:HGEN2"},
                                 std::string("File header is missing.")));
}

}  // namespace

bool check_id_uuid(std::string_view key) {
    // The identifier part: what follows "#_", else (but in a urn, which is matched whole) what
    // follows '#', else the key without its leading underscore, else the key as it is.
    std::string_view part = key;
    if (key.find("#_") != std::string_view::npos) {
        part = between_separators(key, "#_");
    } else if (!key.starts_with("urn:uuid:") && key.find('#') != std::string_view::npos) {
        part = between_separators(key, "#");
    } else if (key.starts_with('_')) {
        part = key.substr(1);
    }
    // Nearly every identifier is a UUID in its plain form, which the expression would accept: it
    // is told at once, and only the others are matched.
    if (plain_uuid(part)) return true;
    const IdentifierExpressions& re = identifier_expressions();
    return re2::RE2::PartialMatch(part, re.uuid) || re2::RE2::PartialMatch(key, re.urn_uuid);
}

namespace {

// The module's findings from its parts: the repeated values' and each walk part's come in as the
// parts end, and the last to end reports them all, in the module's order: step 1 (each object's
// GENC1 before its other findings), step 2, then steps 3 and 4, each in mRID order, then steps 5
// and 6 (the header steps are cheap and read the headers alone).
class CommonFindings {
public:
    explicit CommonFindings(std::size_t walk_parts)
        : objects_(walk_parts + 1), uuids_(walk_parts), forms_(walk_parts), left_(walk_parts + 1) {}

    Violations repeated(const CimDataset& ds, Violations genc1) {
        objects_.put(0, std::move(genc1));
        return ended(ds);
    }
    Violations walked(const CimDataset& ds, std::size_t part, WalkFound found) {
        objects_.put(part + 1, std::move(found.objects));
        uuids_.put(part, std::move(found.uuids));
        forms_.put(part, std::move(found.forms));
        return ended(ds);
    }

private:
    Violations ended(const CimDataset& ds) {
        {
            const std::lock_guard lock(mutex_);
            if (--left_ > 0) return {};
        }
        Violations out = objects_.take();
        check_header_dates(ds, out);
        append_findings(out, uuids_.take());
        append_findings(out, forms_.take());
        check_modeling_authority(ds, out);
        check_header_present(ds, out);
        return out;
    }

    FindingsInKeyOrder objects_;  // part 0: the GENC1 findings, first where an object has others
    FindingsInKeyOrder uuids_;
    FindingsInKeyOrder forms_;
    std::mutex mutex_;
    std::size_t left_;
};

}  // namespace

Violations validate(const CimDataset& ds) {
    Violations out;
    for (const Check& part : parts()) append_findings(out, part(ds));
    return out;
}

std::vector<Check> parts() { return parts(std::make_shared<SharedEntries>()); }

std::vector<Check> parts(const std::shared_ptr<SharedEntries>& shared) {
    // One walk over every entry, cut into parts of consecutive entries, and the search for
    // repeated mRID values (on every core); the part that ends last reports the whole module's
    // findings, the others none.
    auto findings = std::make_shared<CommonFindings>(kWalkParts);
    std::vector<Check> parts;
    parts.emplace_back(weighted(
        [shared, findings](const CimDataset& ds) {
            return findings->repeated(ds, not_unique_identifiers(ds, shared->of(ds)));
        },
        kRepeatsWeight));
    for (std::size_t part = 0; part < kWalkParts; ++part) {
        parts.emplace_back(weighted(
            [shared, findings, part](const CimDataset& ds) {
                const Entries& entries = shared->of(ds);
                const auto [begin, end] = part_range(entries.size(), part, kWalkParts);
                WalkFound found;
                walk_entries(entries, begin, end, found);
                return findings->walked(ds, part, std::move(found));
            },
            kWalkPartWeight));
    }
    return parts;
}

}  // namespace dravelin::rules::common
