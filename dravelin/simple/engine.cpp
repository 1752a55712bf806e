#include "simple/engine.hpp"

#include <algorithm>
#include <bitset>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "dravelin/rules/rule_toolkit.hpp"
#include "dravelin/schema_fields.hpp"
#include "morvane/class_count.hpp"
#include "morvane/registry.hpp"
#include "morvane/schema.hpp"
#include "morvane/text.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/rdf_reader.hpp"
#include "simple/date_time.hpp"

namespace dravelin::simple {

namespace {

using morvane::CimElement;
using morvane::ClassId;
using morvane::field_ref;
using morvane::FieldInfo;
using morvane::FieldKind;
using morvane::kNoClass;
using pelmost::CimDataset;
using pelmost::CimEntry;

// Every class id of the compiled schema is below kClassCount: the sets of classes are sized by it.
constexpr std::size_t kMaxClasses = morvane::kClassCount;
static_assert(kMaxClasses <= kNoClass, "class ids must stay below kNoClass");

// One further step of a path: the object reached must be exactly of cls; field is read on it.
struct Step {
    ClassId cls = kNoClass;
    const FieldInfo* field = nullptr;
};

// A row with its names looked up in the compiled schema.
struct ResolvedRow {
    bool ok = false;
    ClassId target = kNoClass;
    const FieldInfo* field = nullptr;  // the property on the target (unused by the at-most-one kinds)
    std::vector<Step> steps;
    ClassId expected = kNoClass;       // kNoClass also for a class the schema does not know
    std::bitset<kMaxClasses> allowed;  // value-type kinds: the classes a reference may name
};

struct Group {
    std::size_t begin;
    std::size_t end;
};

struct ResolvedModule {
    std::vector<ResolvedRow> rows;
    std::vector<Group> groups;  // runs of rows with one target class
};

bool is_list(FieldKind kind) { return kind == FieldKind::RefList || kind == FieldKind::TextList; }
bool is_reference(FieldKind kind) { return kind == FieldKind::Ref || kind == FieldKind::RefList; }

ResolvedRow resolve_row(const CheckRow& row) {
    ResolvedRow r;
    r.target = class_id_of(row.target_class);
    if (r.target == kNoClass) return r;
    if (row.kind == CheckKind::MaxCountAttribute || row.kind == CheckKind::MaxCountAssociation) {
        r.ok = true;
        return r;
    }
    r.field = find_field(r.target, row.property);
    if (r.field == nullptr) return r;
    const FieldKind kind = r.field->kind;
    for (std::string_view step : row.steps) {
        ClassId cls = class_id_of(step.substr(0, step.find('.')));
        const FieldInfo* f = cls == kNoClass ? nullptr : find_field(cls, step);
        if (f == nullptr) return r;
        r.steps.push_back({cls, f});
    }
    if (!row.expected.empty()) r.expected = class_id_of(pelmost::local_name(row.expected));
    switch (row.kind) {
        case CheckKind::RequiredAttribute:
        case CheckKind::RequiredAssociation: r.ok = true; break;
        case CheckKind::MinCountAttribute:
        case CheckKind::MinCountAssociation: r.ok = is_list(kind); break;
        case CheckKind::ValueTypeClasses:
        case CheckKind::ValueTypeClass:
            for (std::string_view name : row.allowed) {
                ClassId id = class_id_of(name);
                if (id != kNoClass) r.allowed.set(id);
            }
            if (r.expected != kNoClass) r.allowed.set(r.expected);
            r.ok = is_reference(kind);
            break;
        case CheckKind::Enumeration: r.ok = kind == FieldKind::Enum || kind == FieldKind::Ref; break;
        case CheckKind::Lexical:
            if (r.steps.empty()) {
                r.ok = kind == FieldKind::Text || kind == FieldKind::TextList;
            } else {
                // Every step but the last follows a reference; the last names the tested text.
                r.ok = kind == FieldKind::Ref && r.steps.back().field->kind == FieldKind::Text;
                for (std::size_t i = 0; i + 1 < r.steps.size(); ++i)
                    r.ok = r.ok && r.steps[i].field->kind == FieldKind::Ref;
            }
            break;
        case CheckKind::Compound:
            r.ok = r.steps.empty() ? is_reference(kind) : kind == FieldKind::Ref;
            for (const Step& s : r.steps) r.ok = r.ok && s.field->kind == FieldKind::Ref;
            break;
        case CheckKind::MaxCountAttribute:
        case CheckKind::MaxCountAssociation: break;
    }
    return r;
}

ResolvedModule resolve_module(const ModuleTable& table) {
    ResolvedModule m;
    m.rows.reserve(table.rows.size());
    for (const CheckRow& row : table.rows) m.rows.push_back(resolve_row(row));
    for (std::size_t i = 0; i < table.rows.size();) {
        std::size_t j = i + 1;
        while (j < table.rows.size() && table.rows[j].target_class == table.rows[i].target_class) ++j;
        m.groups.push_back({i, j});
        i = j;
    }
    return m;
}

// Resolved once per process, on first use; read-only afterwards, so shared by every thread.
const ResolvedModule& resolved(SimpleModule module) {
    static const std::vector<ResolvedModule> modules = [] {
        std::vector<ResolvedModule> all;
        all.reserve(kModuleCount);
        for (const ModuleTable& table : kModuleTables) all.push_back(resolve_module(table));
        return all;
    }();
    return modules[static_cast<std::size_t>(module)];
}

// --- value access -------------------------------------------------------------------------

const std::optional<morvane::Text>& single_ref(const CimElement& e, const FieldInfo& f) {
    return field_ref<std::optional<morvane::Text>>(e, f);
}

const morvane::TextList& list_of(const CimElement& e, const FieldInfo& f) { return field_ref<morvane::TextList>(e, f); }

// The object a reference names: leading "#" characters go, the rest is looked up unchanged.
// Null when nothing remains or the dataset holds no such object.
const CimElement* resolve_reference(const CimDataset& dataset, std::string_view ref) {
    const std::string_view stripped = rules::strip_ref(ref);
    if (stripped.empty()) return nullptr;
    const CimEntry* entry = dataset.find(stripped);
    return entry ? entry->element.get() : nullptr;
}

bool in_list(std::string_view value, Steps allowed) {
    for (std::string_view item : allowed) {
        if (item.size() == value.size() && item == value) return true;
    }
    return false;
}

bool passes_lexical(LexicalRule rule, std::string_view text) {
    switch (rule) {
        case LexicalRule::DateTime: return is_xsd_date_time_value(text);
        case LexicalRule::MonthDay: {
            std::string_view t = morvane::trim_white_space(text);
            return t.size() >= 7 && t.substr(0, 2) == "--";
        }
        case LexicalRule::NonBlankText:
        case LexicalRule::NonBlankItems: return !morvane::trim_white_space(text).empty();
        case LexicalRule::None: return true;
    }
    return true;
}

// True when the document gave the object the property more than once with different values. A
// statement given again as it was is the same statement: an identical repeat is one value.
bool holds_distinct_values(const CimEntry& entry, std::string_view key) {
    if (!pelmost::field_repeated(entry, key)) return false;
    const morvane::FieldValue* value = entry.block.fields.find(key);
    morvane::FieldMap rendered;
    if (value == nullptr && entry.element && !pelmost::block_kept(entry)) {
        // A list the element renders as it was read is not kept beside it: read it back.
        morvane::render_field(*entry.element, morvane::Name(key), rendered);
        value = rendered.find(key);
    }
    // A repeated key whose values are gone is reported as repeated, as it always was.
    if (value == nullptr) return true;
    if (!value->is_list()) return false;
    const std::vector<std::string>& items = value->items();
    return std::any_of(items.begin(), items.end(), [&](const std::string& item) { return item != items.front(); });
}

// --- findings -----------------------------------------------------------------------------

void report(const CheckRow& row, std::string_view mrid, Violations& out) {
    std::string_view rule_id = row.rule_id;
    const rules::RuleTexts texts{.rule_id = rule_id,
                                 .class_ = row.target_class,
                                 .property = row.property,
                                 .message = kind_message(row.kind),
                                 .severity = kViolation,
                                 .name = rule_id.substr(rule_id.find(':') + 1),
                                 .description = kind_description(row.kind)};
    if (row.kind != CheckKind::ValueTypeClass) {
        out.push_back(rules::make_violation(mrid, texts));
        return;
    }
    // The class test of one expected class names that class after the fixed text.
    std::string message;
    message.reserve(texts.message.size() + row.expected.size());
    message = texts.message;
    message += row.expected;
    out.push_back(rules::make_violation(mrid, texts, std::move(message)));
}

// Follows a path from the target's reference: true when the last object reached breaks the
// row (compound: its class is not the expected one; lexical: its text fails the rule).
bool path_fails(const CheckRow& row, const ResolvedRow& r, const CimDataset& dataset, const CimElement& start) {
    const std::optional<morvane::Text>& first = single_ref(start, *r.field);
    if (!first) return false;
    const CimElement* current = resolve_reference(dataset, *first);
    if (current == nullptr) return false;
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        const Step& step = r.steps[i];
        if (current->class_id() != step.cls) return false;
        if (row.kind == CheckKind::Lexical && i + 1 == r.steps.size()) {
            const morvane::Text& text = field_ref<morvane::Text>(*current, *step.field);
            return !text.empty() && !passes_lexical(row.lexical, text);
        }
        const std::optional<morvane::Text>& next = single_ref(*current, *step.field);
        if (!next) return false;
        current = resolve_reference(dataset, *next);
        if (current == nullptr) return false;
    }
    return current->class_id() != r.expected;
}

// True when target, the object a reference resolves to, is there and of a class the row does
// not accept.
bool target_fails(const CheckRow& row, const ResolvedRow& r, const CimElement* target) {
    if (target == nullptr) return false;
    if (row.kind == CheckKind::Compound) return target->class_id() != r.expected;
    ClassId id = target->class_id();
    return id >= kMaxClasses || !r.allowed.test(id);
}

// True when the reference resolves to an object whose class the row does not accept.
bool reference_fails(const CheckRow& row, const ResolvedRow& r, const CimDataset& dataset, std::string_view ref) {
    return target_fails(row, r, resolve_reference(dataset, ref));
}

void test_references(const CheckRow& row, const ResolvedRow& r, const CimDataset& dataset, const CimElement& e,
                     std::string_view mrid, Violations& out) {
    if (r.field->kind == FieldKind::RefList) {
        for (const morvane::Text& ref : list_of(e, *r.field)) {
            if (reference_fails(row, r, dataset, ref)) report(row, mrid, out);
        }
        return;
    }
    const std::optional<morvane::Text>& ref = single_ref(e, *r.field);
    if (ref && reference_fails(row, r, dataset, *ref)) report(row, mrid, out);
}

void test_object(const CheckRow& row, const ResolvedRow& r, const CimDataset& dataset, std::string_view mrid,
                 const CimEntry& entry, Violations& out) {
    if (row.kind == CheckKind::MaxCountAttribute || row.kind == CheckKind::MaxCountAssociation) {
        if (holds_distinct_values(entry, row.property)) report(row, mrid, out);
        return;
    }
    const CimElement* e = entry.element.get();
    if (e == nullptr || e->class_id() != r.target) return;
    switch (row.kind) {
        case CheckKind::RequiredAttribute:
        case CheckKind::RequiredAssociation:
            // Exactly one value: none, or two different ones, fails.
            if (!has_value(*e, *r.field) || holds_distinct_values(entry, row.property)) {
                report(row, mrid, out);
            }
            return;
        case CheckKind::MinCountAttribute:
        case CheckKind::MinCountAssociation:
            if (!has_value(*e, *r.field)) report(row, mrid, out);
            return;
        case CheckKind::ValueTypeClasses:
        case CheckKind::ValueTypeClass: test_references(row, r, dataset, *e, mrid, out); return;
        case CheckKind::Enumeration: {
            const std::optional<morvane::Text>& value = single_ref(*e, *r.field);
            if (value && !in_list(*value, row.allowed)) report(row, mrid, out);
            return;
        }
        case CheckKind::Lexical:
            if (!r.steps.empty()) {
                if (path_fails(row, r, dataset, *e)) report(row, mrid, out);
            } else if (r.field->kind == FieldKind::TextList) {
                for (const morvane::Text& item : list_of(*e, *r.field)) {
                    if (!item.empty() && !passes_lexical(row.lexical, item)) report(row, mrid, out);
                }
            } else {
                const morvane::Text& text = field_ref<morvane::Text>(*e, *r.field);
                if (!text.empty() && !passes_lexical(row.lexical, text)) report(row, mrid, out);
            }
            return;
        case CheckKind::Compound:
            if (r.field->kind == FieldKind::RefList) {
                test_references(row, r, dataset, *e, mrid, out);
            } else if (path_fails(row, r, dataset, *e)) {
                report(row, mrid, out);
            }
            return;
        case CheckKind::MaxCountAttribute:
        case CheckKind::MaxCountAssociation: return;
    }
}

// True for the rows whose only test is the class of the objects the row's references name.
bool tests_referenced_classes(const CheckRow& row, const ResolvedRow& r) {
    return row.kind == CheckKind::ValueTypeClasses || row.kind == CheckKind::ValueTypeClass ||
           (row.kind == CheckKind::Compound && r.field->kind == FieldKind::RefList);
}

// test_object for such a row over the objects of its class, the referenced objects looked up
// many at once: every reference of the target objects in turn (resolved as resolve_reference
// does), a finding for each that fails, in the order test_object would report them.
void run_reference_row(const CheckRow& row, const ResolvedRow& r, const CimDataset& dataset,
                       pelmost::ClassRange objects, Violations& out) {
    auto batch = rules::reference_batch<std::string_view>(
        dataset, [&](std::string_view mrid, const pelmost::StoredObject* found) {
            if (target_fails(row, r, rules::element_of(found))) report(row, mrid, out);
        });
    const auto add = [&](std::string_view mrid, std::string_view ref) {
        const std::string_view stripped = rules::strip_ref(ref);
        if (!stripped.empty()) batch.add(stripped, mrid);
    };
    rules::for_each_listed_object(objects, [&](std::string_view mrid, const CimEntry& entry) {
        const CimElement* e = entry.element.get();
        if (e == nullptr || e->class_id() != r.target) return;
        if (r.field->kind == FieldKind::RefList) {
            for (const morvane::Text& ref : list_of(*e, *r.field)) add(mrid, ref);
        } else if (const std::optional<morvane::Text>& ref = single_ref(*e, *r.field)) {
            add(mrid, *ref);
        }
    });
    batch.flush();
}

// Runs one row over the objects of its class, in list order.
void run_row(const CheckRow& row, const ResolvedRow& r, const CimDataset& dataset, pelmost::ClassRange objects,
             Violations& out) {
    if (!r.ok) return;
    if (tests_referenced_classes(row, r)) {
        run_reference_row(row, r, dataset, objects, out);
        return;
    }
    rules::for_each_listed_object(
        objects, [&](std::string_view mrid, const CimEntry& entry) { test_object(row, r, dataset, mrid, entry, out); });
}

}  // namespace

std::string_view kind_message(CheckKind kind) {
    switch (kind) {
        case CheckKind::RequiredAttribute: return "Missing required property (attribute).";
        case CheckKind::RequiredAssociation: return "Missing required association.";
        case CheckKind::MaxCountAttribute:
        case CheckKind::MaxCountAssociation: return "Cardinality violation. Upper bound shall be 1";
        case CheckKind::MinCountAttribute:
        case CheckKind::MinCountAssociation: return "Cardinality violation. Lower bound shall be 1";
        case CheckKind::ValueTypeClasses:
            return "One of the following occurs: 1) The value type is not IRI; 2) The value type is not the right class.";
        case CheckKind::ValueTypeClass:
            return "One of the following does not conform: 1) The value type shall be IRI; 2) The value type shall be an "
                   "instance of the class: ";
        case CheckKind::Enumeration:
            return "The datatype is not IRI (Internationalized Resource Identifier) or it is enumerated value not part "
                   "of the profile.";
        case CheckKind::Lexical: return "The datatype is not literal or it violates the xsd datatype.";
        case CheckKind::Compound:
            return "Blank node (compound datatype) violation. Either it is not a blank node (nested structure, compound "
                   "datatype) or it is not the right class.";
    }
    return {};
}

std::string_view kind_description(CheckKind kind) {
    switch (kind) {
        case CheckKind::RequiredAttribute:
        case CheckKind::MaxCountAttribute:
        case CheckKind::MinCountAttribute:
            return "This constraint validates the cardinality of the property (attribute).";
        case CheckKind::RequiredAssociation:
        case CheckKind::MaxCountAssociation:
        case CheckKind::MinCountAssociation:
            return "This constraint validates the cardinality of the association at the used direction.";
        case CheckKind::ValueTypeClasses:
        case CheckKind::ValueTypeClass:
            return "This constraint validates the value type of the association at the used direction.";
        case CheckKind::Enumeration:
        case CheckKind::Lexical:
        case CheckKind::Compound: return "This constraint validates the datatype of the property (attribute).";
    }
    return {};
}

namespace {

// One row of a group and the slots of the group's class list it tests: [first, last).
struct RowSlots {
    std::size_t row;
    std::size_t first;
    std::size_t last;
};

// How many listed objects the rows of a group test before they move on to the next ones.
constexpr std::size_t kObjectsPerBlock = 256;

// The rows of one group (they share a class) over their slots of the class list, a block of
// objects at a time: every row tests a block before the next block is read, so that a class with
// many rows reads each object from memory once rather than once per row (a large class does not
// stay in the caches between rows). Each row's findings are kept apart and joined in row order:
// what the rows report is what they report one after another.
void run_group(const ModuleTable& table, const ResolvedModule& rm, const CimDataset& dataset,
               std::span<pelmost::StoredObject* const> slots, std::span<const RowSlots> rows, Violations& out) {
    if (rows.empty()) return;
    const auto range = [&](std::size_t first, std::size_t last) {
        const std::span<pelmost::StoredObject* const> mine = slots.subspan(first, last - first);
        const auto live = static_cast<std::size_t>(
            std::count_if(mine.begin(), mine.end(), [](const pelmost::StoredObject* o) { return o != nullptr; }));
        return pelmost::ClassRange(mine, live);
    };
    if (rows.size() == 1) {
        run_row(table.rows[rows[0].row], rm.rows[rows[0].row], dataset, range(rows[0].first, rows[0].last), out);
        return;
    }
    std::size_t from = rows[0].first;
    std::size_t to = rows[0].last;
    for (const RowSlots& r : rows) {
        from = std::min(from, r.first);
        to = std::max(to, r.last);
    }
    std::vector<Violations> found(rows.size());
    for (std::size_t block = from; block < to; block += kObjectsPerBlock) {
        const std::size_t block_end = std::min(to, block + kObjectsPerBlock);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const std::size_t first = std::max(block, rows[k].first);
            const std::size_t last = std::min(block_end, rows[k].last);
            if (first < last)
                run_row(table.rows[rows[k].row], rm.rows[rows[k].row], dataset, range(first, last), found[k]);
        }
    }
    for (Violations& some : found) append_findings(out, std::move(some));
}

}  // namespace

Violations run_module(SimpleModule module, const CimDataset& dataset) {
    const ModuleTable& table = module_table(module);
    const ResolvedModule& rm = resolved(module);
    Violations out;
    std::vector<RowSlots> rows;
    for (const Group& g : rm.groups) {
        runtime::stop_point();
        const pelmost::ClassRange objects = dataset.of_class(table.rows[g.begin].target_class);
        if (objects.empty()) continue;
        rows.clear();
        for (std::size_t i = g.begin; i < g.end; ++i) {
            if (rm.rows[i].ok) rows.push_back(RowSlots{i, 0, objects.slots().size()});
        }
        run_group(table, rm, dataset, objects.slots(), rows, out);
    }
    return out;
}

namespace {

// The relative cost of testing one object against a row: following a reference (looking the
// referenced object up by its mRID) costs far more than testing whether a field holds a value.
std::size_t cost_per_object(const CheckRow& row) {
    switch (row.kind) {
        case CheckKind::MaxCountAttribute:
        case CheckKind::MaxCountAssociation: return 1;
        case CheckKind::ValueTypeClasses:
        case CheckKind::ValueTypeClass:
        case CheckKind::Compound: return 20 * (1 + row.steps.size());
        case CheckKind::Lexical: return row.steps.empty() ? 3 : 20 * row.steps.size();
        case CheckKind::RequiredAttribute:
        case CheckKind::RequiredAssociation:
        case CheckKind::MinCountAttribute:
        case CheckKind::MinCountAssociation:
        case CheckKind::Enumeration: return 3;
    }
    return 3;
}

std::size_t ceil_div(std::size_t a, std::size_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

Violations run_module_part(SimpleModule module, const CimDataset& dataset, std::size_t part, std::size_t parts) {
    const ModuleTable& table = module_table(module);
    const ResolvedModule& rm = resolved(module);
    Violations out;
    if (parts == 0 || part >= parts) return out;
    // The module's work laid end to end: every row that can find anything, in table order, each
    // as its objects' list slots in list order, a slot costing what testing one object against
    // the row costs. The parts cut that line at multiples of total / parts, so a row whose class
    // holds many objects is shared by several parts, each taking a consecutive range of its
    // slots: the parts in turn visit every (row, object) pair once, in the whole module's order.
    std::vector<pelmost::ClassRange> listed(rm.groups.size());
    std::size_t total = 0;
    for (std::size_t g = 0; g < rm.groups.size(); ++g) {
        const Group& group = rm.groups[g];
        listed[g] = dataset.of_class(table.rows[group.begin].target_class);
        if (listed[g].empty()) continue;
        for (std::size_t i = group.begin; i < group.end; ++i) {
            if (rm.rows[i].ok) total += cost_per_object(table.rows[i]) * listed[g].slots().size();
        }
    }
    if (total == 0) return out;
    // This part's share of the line: [from, to).
    const auto cut = [&](std::size_t k) { return total / parts * k + total % parts * k / parts; };
    const std::size_t from = cut(part);
    const std::size_t to = cut(part + 1);
    std::size_t before = 0;  // where the current row starts on the line
    std::vector<RowSlots> rows;
    for (std::size_t g = 0; g < rm.groups.size() && before < to; ++g) {
        const Group& group = rm.groups[g];
        if (listed[g].empty()) continue;
        const std::span<pelmost::StoredObject* const> slots = listed[g].slots();
        runtime::stop_point();
        rows.clear();
        for (std::size_t i = group.begin; i < group.end && before < to; ++i) {
            if (!rm.rows[i].ok) continue;
            const std::size_t cost = cost_per_object(table.rows[i]);
            const std::size_t length = cost * slots.size();
            if (before + length > from) {
                // Slot k sits at before + k * cost: the slots this part owns.
                const std::size_t first = from > before ? ceil_div(from - before, cost) : 0;
                const std::size_t last = std::min(slots.size(), ceil_div(to - before, cost));
                if (first < last) rows.push_back(RowSlots{i, first, last});
            }
            before += length;
        }
        run_group(table, rm, dataset, slots, rows, out);
    }
    return out;
}

Violations run_check(SimpleModule module, std::size_t index, const CimDataset& dataset) {
    const ModuleTable& table = module_table(module);
    Violations out;
    if (index >= table.rows.size()) return out;
    const CheckRow& row = table.rows[index];
    run_row(row, resolved(module).rows[index], dataset, dataset.of_class(row.target_class), out);
    return out;
}

bool check_resolves(SimpleModule module, std::size_t index) {
    const ResolvedModule& rm = resolved(module);
    return index < rm.rows.size() && rm.rows[index].ok;
}

namespace {

bool is_value_type(CheckKind kind) { return kind == CheckKind::ValueTypeClasses || kind == CheckKind::ValueTypeClass; }

// The module of a profile code; null for a code without one.
const ModuleTable* table_of_profile(std::string_view code) {
    for (const ModuleTable& table : kModuleTables) {
        if (table.profile == code) return &table;
    }
    return nullptr;
}

std::size_t index_of(const ModuleTable& table) { return static_cast<std::size_t>(&table - kModuleTables); }

}  // namespace

void drop_values_declared_profiles_accept(std::string_view code, std::span<const std::string> declared,
                                          const CimDataset& dataset, Violations& findings) {
    if (declared.size() < 2 || findings.empty()) return;
    const ModuleTable* own = table_of_profile(code);
    if (own == nullptr) return;
    // The value-type rows of the other declared profiles, by target class and property.
    std::unordered_map<std::string, std::vector<const ResolvedRow*>> accepting;
    for (const std::string& other : declared) {
        const ModuleTable* table = other == code ? nullptr : table_of_profile(other);
        if (table == nullptr) continue;
        const ResolvedModule& rm = resolved(static_cast<SimpleModule>(index_of(*table)));
        for (std::size_t i = 0; i < table->rows.size(); ++i) {
            const CheckRow& row = table->rows[i];
            if (!is_value_type(row.kind) || !rm.rows[i].ok) continue;
            accepting[std::string(row.target_class) + '\n' + std::string(row.property)].push_back(&rm.rows[i]);
        }
    }
    if (accepting.empty()) return;
    // The module's own value-type rows, by rule identifier.
    const ResolvedModule& mine = resolved(static_cast<SimpleModule>(index_of(*own)));
    std::unordered_map<std::string_view, std::size_t> rows;
    for (std::size_t i = 0; i < own->rows.size(); ++i) {
        if (is_value_type(own->rows[i].kind) && mine.rows[i].ok) rows.emplace(own->rows[i].rule_id, i);
    }
    // An object's findings of one row come one per failing reference, in the order of its
    // references: the n-th of them is the n-th reference that the row refuses.
    std::unordered_map<std::string, std::size_t> seen;
    std::size_t kept = 0;
    for (std::size_t f = 0; f < findings.size(); ++f) {
        Violation& v = findings[f];
        bool drop = false;
        const auto row_at = rows.find(v.rule_id);
        const CheckRow* row = row_at == rows.end() ? nullptr : &own->rows[row_at->second];
        const auto others = row == nullptr || v.class_ != row->target_class || v.property != row->property
                                ? accepting.end()
                                : accepting.find(std::string(row->target_class) + '\n' + std::string(row->property));
        const CimEntry* entry = others == accepting.end() ? nullptr : dataset.find(v.object_id);
        if (entry != nullptr && entry->element) {
            const ResolvedRow& r = mine.rows[row_at->second];
            const CimElement& e = *entry->element;
            std::vector<std::string_view> refs;
            if (r.field->kind == FieldKind::RefList) {
                for (const morvane::Text& ref : list_of(e, *r.field)) refs.emplace_back(ref);
            } else if (const std::optional<morvane::Text>& ref = single_ref(e, *r.field)) {
                refs.emplace_back(*ref);
            }
            std::size_t& nth = seen[v.object_id + '\n' + v.rule_id];
            std::size_t failing = 0;
            for (std::string_view ref : refs) {
                if (!reference_fails(*row, r, dataset, ref)) continue;
                if (failing++ != nth) continue;
                const ClassId id = resolve_reference(dataset, ref)->class_id();
                for (const ResolvedRow* other : others->second)
                    drop = drop || (id < kMaxClasses && other->allowed.test(id));
                break;
            }
            ++nth;
        }
        if (drop) continue;
        if (kept != f) findings[kept] = std::move(findings[f]);
        ++kept;
    }
    findings.erase(findings.begin() + static_cast<std::ptrdiff_t>(kept), findings.end());
}

}  // namespace dravelin::simple
