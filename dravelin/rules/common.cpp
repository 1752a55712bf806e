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
#include <vector>

#include <re2/re2.h>

#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/difference_model.hpp"
#include "morvane/classes/full_model.hpp"
#include "morvane/classes/identified_object.hpp"
#include "runtime/executor.hpp"
#include "morvane/schema.hpp"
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
bool plain_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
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
void check_length(Violations& out, std::string_view key, std::string_view class_name, std::string_view text,
                  const LengthRule& rule) {
    if (text.empty()) return;
    std::size_t chars = utf8_length(text);
    bool bad = rule.exact ? chars != rule.limit : chars > rule.limit;
    if (bad)
        out.push_back(make_violation(std::string(key),
                                     RuleTexts{.rule_id = rule.rule_id,
                                               .class_ = class_name,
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
void check_special_float_values(Violations& out, std::string_view key, std::string_view class_name,
                                const CimElement& element, const ClassFacts& facts) {
    for (const morvane::FieldInfo* field : facts.floats) {
        const auto& value = morvane::field_ref<std::optional<double>>(element, *field);
        if (value && !std::isfinite(*value)) {
            out.push_back(make_violation(std::string(key),
                                         RuleTexts{.rule_id = "all600:Float-specialValues",
                                                   .class_ = class_name,
                                                   .property = field->key,
                                                   .severity = kViolation,
                                                   .name = "C:301:ALL:Float:specialValues"},
                                         std::string("INF or NaN used in an attribute defined as float.")));
        }
    }
}

// The dataset's entries in mRID order, so that what the walks report is the same on every run.
using EntriesInOrder = SharedEntryOrder::Order;

// The walks over identifiers are cut into this many parts of consecutive entries.
constexpr std::size_t kWalkParts = 8;
// Their guessed costs (see weighted()).
constexpr unsigned kRepeatsWeight = 30;
constexpr unsigned kObjectPartWeight = 3;
constexpr unsigned kWalkPartWeight = 2;

// The IdentifiedObject an entry holds, or null.
const IdentifiedObject* identified_object(const pelmost::CimEntry& entry, const std::vector<ClassFacts>& facts) {
    if (!entry.element || !facts[entry.element->class_id()].identified) return nullptr;
    return static_cast<const IdentifiedObject*>(entry.element.get());
}

// Which entries repeat an mRID value that an entry before them holds: repeats[i] is set for the
// IdentifiedObject at position i of the mRID order when an object of a lesser key carries the
// same mRID value (in mRID order the first holder is the least key, so every other holder repeats
// it: GENC1). Worked out once for the parts of one walk, on every core: the values are listed with
// their positions, sorted by value, and in each run of one value every position but the least is
// marked.
class RepeatedValues {
public:
    const std::vector<std::uint8_t>& of(const EntriesInOrder& entries) {
        std::call_once(once_, [&] { build(entries); });
        return repeats_;
    }

private:
    struct Held {
        std::string_view value;
        std::size_t position;
    };

    void build(const EntriesInOrder& entries) {
        const std::vector<ClassFacts>& facts = class_facts();
        const std::size_t threads = runtime::call_budget();
        const std::size_t chunks = std::clamp<std::size_t>(entries.size() / 4096, 1, 4 * threads);
        std::vector<std::vector<Held>> found(chunks);
        runtime::parallel_for(chunks, threads, [&](std::size_t chunk) {
            runtime::stop_point();
            const auto [begin, end] = part_range(entries.size(), chunk, chunks);
            for (std::size_t i = begin; i < end; ++i) {
                entries.prefetch_ahead(i);
                const IdentifiedObject* io = identified_object(entries[i].second, facts);
                if (io != nullptr && !io->m_rid.empty()) found[chunk].push_back(Held{io->m_rid, i});
            }
        });
        std::vector<Held> held;
        std::size_t count = 0;
        for (const std::vector<Held>& some : found) count += some.size();
        held.reserve(count);
        for (std::vector<Held>& some : found) {
            held.insert(held.end(), some.begin(), some.end());
            std::vector<Held>().swap(some);
        }
        pelmost::sort_by_text(
            held, [](const Held& h) { return h.value; }, threads);
        repeats_.assign(entries.size(), 0);
        // The runs of one value are marked in chunks at once, each chunk from the start of the
        // first run that begins in it (every position is marked by one chunk only).
        auto run_start = [&](std::size_t at) {
            while (at > 0 && at < held.size() && held[at].value == held[at - 1].value) --at;
            return at;
        };
        const std::size_t spans = std::clamp<std::size_t>(held.size() / 4096, 1, 4 * threads);
        runtime::parallel_for(spans, threads, [&](std::size_t span) {
            const auto [from, to] = part_range(held.size(), span, spans);
            const std::size_t end = run_start(to);
            for (std::size_t i = run_start(from); i < end;) {
                std::size_t j = i;
                std::size_t first = held[i].position;
                for (; j < held.size() && held[j].value == held[i].value; ++j) {
                    first = std::min(first, held[j].position);
                }
                for (std::size_t k = i; k < j; ++k) {
                    if (held[k].position != first) repeats_[held[k].position] = 1;
                }
                i = j;
            }
        });
    }

    std::once_flag once_;
    std::vector<std::uint8_t> repeats_;
};

// Step 1: GENC1, special float values and text lengths, one entry at a time in mRID order, over
// the entries at positions [begin, end) of the order.
void check_objects(const EntriesInOrder& entries, std::size_t begin, std::size_t end,
                   const std::vector<std::uint8_t>& repeats, Violations& out) {
    const std::vector<ClassFacts>& all_facts = class_facts();
    for (std::size_t i = begin; i < end; ++i) {
        entries.prefetch_ahead(i);
        const auto& [key, entry] = entries[i];
        if (!entry.element) continue;
        const CimElement& element = *entry.element;
        std::string_view class_name = element.type_name();
        const ClassFacts& facts = all_facts[element.class_id()];
        const IdentifiedObject* io = nullptr;
        if (facts.identified) io = static_cast<const IdentifiedObject*>(&element);
        if (io && !io->m_rid.empty()) {
            if (repeats[i] != 0) {
                out.push_back(make_violation(std::string(key),
                                             RuleTexts{.rule_id = "all600:All-GENC1",
                                                       .class_ = class_name,
                                                       .property = "IdentifiedObject.mRID",
                                                       .severity = kViolation,
                                                       .name = "C:600:ALL:NA:GENC1"},
                                             std::string("Not a unique identifier.")));
            }
        }
        check_special_float_values(out, key, class_name, element, facts);
        if (io) {
            check_length(out, key, class_name, io->name, kNameLength);
            check_length(out, key, class_name, io->description, kDescriptionLength);
            check_length(out, key, class_name, io->short_name, kShortNameLength);
            check_length(out, key, class_name, io->energy_ident_code_eic, kEicLength);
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

// Step 3 (GENC4), over the entries at positions [begin, end) of the order.
void check_uuid_syntax(const EntriesInOrder& entries, std::size_t begin, std::size_t end, Violations& out) {
    for (std::size_t i = begin; i < end; ++i) {
        entries.prefetch_ahead(i);
        const auto& [key, entry] = entries[i];
        if (!entry.element || check_id_uuid(key)) continue;
        out.push_back(make_violation(std::string(key),
                                     RuleTexts{.rule_id = "all600:All-GENC4",
                                               .class_ = entry.element->type_name(),
                                               .property = "rdf:ID",
                                               .severity = kInfo,
                                               .name = "C:600:ALL:NA:GENC4"},
                                     std::string("Invalid syntax of ID (rdf:ID or rdf:about). UUID expected.")));
    }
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

void check_identifier_form(const EntriesInOrder& entries, std::size_t begin, std::size_t end, Violations& out) {
    for (std::size_t i = begin; i < end; ++i) {
        entries.prefetch_ahead(i);
        const auto& [key, entry] = entries[i];
        if (!entry.element || identifier_form_ok(key)) continue;
        out.push_back(make_violation(
            std::string(key),
            RuleTexts{.rule_id = "all600:All-GENC5",
                      .class_ = entry.element->type_name(),
                      .property = "rdf:ID",
                      .severity = kViolation,
                      .name = "C:600:ALL:NA:GENC5"},
            std::string("The ID string is more than 60 characters or the string does not begin with underscore.")));
    }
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
    std::string_view part;
    if (key.find("#_") != std::string_view::npos) {
        part = between_separators(key, "#_");
    } else if (key.starts_with("urn:uuid:")) {
        part = key;
    } else if (key.find('#') != std::string_view::npos) {
        part = between_separators(key, "#");
    } else if (key.starts_with('_')) {
        part = key.substr(1);
    } else {
        part = key;
    }
    // Nearly every identifier is a UUID in its plain form, which the expression would accept: it
    // is told at once, and only the others are matched.
    if (plain_uuid(part)) return true;
    const IdentifierExpressions& re = identifier_expressions();
    return re2::RE2::PartialMatch(part, re.uuid) || re2::RE2::PartialMatch(key, re.urn_uuid);
}

Violations validate(const CimDataset& ds) {
    Violations out;
    // The three walks over every object share one ordering of the entries.
    SharedEntryOrder order;
    RepeatedValues repeats;
    const EntriesInOrder& entries = order.of(ds);
    check_objects(entries, 0, entries.size(), repeats.of(entries), out);
    check_header_dates(ds, out);
    check_uuid_syntax(entries, 0, entries.size(), out);
    check_identifier_form(entries, 0, entries.size(), out);
    check_modeling_authority(ds, out);
    check_header_present(ds, out);
    return out;
}

std::vector<Check> parts() { return parts(std::make_shared<SharedEntryOrder>()); }

std::vector<Check> parts(std::shared_ptr<SharedEntryOrder> order) {
    // The walks over every object share one ordering of the entries and are cut into parts of
    // consecutive entries, whose findings joined in order are the walk's. Which entries repeat
    // an mRID value is worked out by a part of its own (on every core), which reports nothing.
    auto repeats = std::make_shared<RepeatedValues>();
    auto whole = [](void (*check)(const CimDataset&, Violations&)) {
        return [check](const CimDataset& ds) {
            Violations out;
            check(ds, out);
            return out;
        };
    };
    auto walk_part = [order](void (*check)(const EntriesInOrder&, std::size_t, std::size_t, Violations&),
                             std::size_t part) {
        return weighted(
            [order, check, part](const CimDataset& ds) {
                const EntriesInOrder& entries = order->of(ds);
                const auto [begin, end] = part_range(entries.size(), part, kWalkParts);
                Violations out;
                check(entries, begin, end, out);
                return out;
            },
            kWalkPartWeight);
    };
    std::vector<Check> parts;
    // Started before the walks, which wait for what it works out.
    parts.emplace_back(weighted(
        [order, repeats](const CimDataset& ds) {
            repeats->of(order->of(ds));
            return Violations();
        },
        kRepeatsWeight));
    for (std::size_t part = 0; part < kWalkParts; ++part) {
        parts.emplace_back(weighted(
            [order, repeats, part](const CimDataset& ds) {
                const EntriesInOrder& entries = order->of(ds);
                const std::vector<std::uint8_t>& repeated = repeats->of(entries);
                const auto [begin, end] = part_range(entries.size(), part, kWalkParts);
                Violations out;
                check_objects(entries, begin, end, repeated, out);
                return out;
            },
            kObjectPartWeight));
    }
    parts.emplace_back(whole(check_header_dates));
    for (std::size_t part = 0; part < kWalkParts; ++part) parts.emplace_back(walk_part(check_uuid_syntax, part));
    for (std::size_t part = 0; part < kWalkParts; ++part) parts.emplace_back(walk_part(check_identifier_form, part));
    parts.emplace_back(whole(check_modeling_authority));
    parts.emplace_back(whole(check_header_present));
    return parts;
}

}  // namespace dravelin::rules::common
