#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "morvane/field_value.hpp"
#include "morvane/name.hpp"
#include "morvane/rdf_block.hpp"
#include "morvane/schema.hpp"
#include "pelmost/cim_dataset.hpp"
#include "pelmost/entry_fields.hpp"

namespace sorvine {

// The keys one pass over the objects reads: an object whose block was not kept renders only
// those. Worked out once per key, by the key's place among the schema's names.
template <class Wanted>
class KeyFilter {
public:
    explicit KeyFilter(Wanted wanted) : wanted_(std::move(wanted)) {}

    static bool accepts(const morvane::Name& key, void* self) {
        auto& filter = *static_cast<KeyFilter*>(self);
        const std::size_t at = key.schema_index();
        if (at == morvane::Name::kNotSchema) return filter.wanted_(key);
        if (at >= filter.known_.size()) filter.known_.resize(at + 1, kUnknown);
        if (filter.known_[at] == kUnknown) filter.known_[at] = filter.wanted_(key) ? kWanted : kNotWanted;
        return filter.known_[at] == kWanted;
    }

private:
    static constexpr std::uint8_t kUnknown = 0, kWanted = 1, kNotWanted = 2;
    Wanted wanted_;
    std::vector<std::uint8_t> known_;
};

// Per class, its fields that a filter accepts (with texts_only, those a record holds as text or
// references: not the ones it renders from a number or a truth value). Worked out once per class.
template <class Filter>
class FieldLists {
public:
    FieldLists(Filter& filter, bool texts_only) : filter_(filter), texts_only_(texts_only) {}

    const std::vector<morvane::ClassField>& of(morvane::ClassId cls) {
        if (cls >= by_class_.size()) by_class_.resize(std::size_t{cls} + 1);
        std::optional<std::vector<morvane::ClassField>>& wanted = by_class_[cls];
        if (!wanted) {
            std::vector<morvane::ClassField> all;
            morvane::class_fields(cls, all);
            wanted.emplace();
            for (const morvane::ClassField& field : all) {
                const morvane::FieldKind kind = field.field->kind;
                if (texts_only_ && (kind == morvane::FieldKind::Float || kind == morvane::FieldKind::Integer ||
                                    kind == morvane::FieldKind::Boolean)) {
                    continue;
                }
                if (Filter::accepts(*field.key, &filter_)) wanted->push_back(field);
            }
        }
        return *wanted;
    }

    Filter& filter() const { return filter_; }

private:
    Filter& filter_;
    bool texts_only_;
    std::vector<std::optional<std::vector<morvane::ClassField>>> by_class_;
};

// Visits the fields a pass reads (those its filter accepts) of an object whose block was not
// kept, in no particular order: kept(key, value) for what the entry kept, record(field) for each
// field of `fields` (the class's, from FieldLists) that the record holds and the entry did not
// keep in its place. The same fields pelmost::fields_into gives, without working out the order
// they were read in or walking the fields the pass does not read. Ends at the first visit that
// returns true, and says whether one did.
template <class Filter, class Kept, class Record>
bool visit_unordered_fields(const pelmost::CimEntry& entry, const std::vector<morvane::ClassField>& fields,
                            Filter& filter, Kept&& kept, Record&& record) {
    const morvane::FieldMap& kept_fields = entry.block.fields;
    for (const morvane::ClassField& field : fields) {
        if (!kept_fields.empty()) {
            if (const morvane::FieldValue* value = kept_fields.find(*field.key)) {
                if (kept(*field.key, *value)) return true;
                continue;
            }
        }
        if (record(field)) return true;
    }
    for (const auto& [key, value] : kept_fields) {
        if (!Filter::accepts(key, &filter)) continue;
        // An init-capture: clang 14 cannot capture a structured binding.
        const bool of_class = std::any_of(fields.begin(), fields.end(),
                                          [&key = key](const morvane::ClassField& field) { return *field.key == key; });
        if (!of_class && kept(key, value)) return true;
    }
    return false;
}

// The fields a pass reads of objects whose blocks were not kept (visit_unordered_fields), as a
// block. Which fields of a class the filter accepts is worked out once per class.
template <class Filter>
class UnorderedFields {
public:
    explicit UnorderedFields(Filter& filter) : lists_(filter, false) {}

    const morvane::RdfBlock& of(const pelmost::CimEntry& entry, morvane::ClassId cls) {
        block_.fields.clear();
        visit_unordered_fields(
            entry, lists_.of(cls), lists_.filter(),
            [&](const morvane::Name& key, const morvane::FieldValue& value) {
                block_.fields.emplace_new(key, value);
                return false;
            },
            [&](const morvane::ClassField& field) {
                morvane::render_class_field(*entry.element, field, block_.fields);
                return false;
            });
        return block_;
    }

private:
    FieldLists<Filter> lists_;
    morvane::RdfBlock block_;
};

}  // namespace sorvine
