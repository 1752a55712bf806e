#include "complex/engine.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "dravelin/rules/rule_toolkit.hpp"
#include "dravelin/schema_fields.hpp"
#include "morvane/schema.hpp"
#include "morvane/seeded_hash.hpp"

namespace dravelin::complex {
namespace {

using morvane::CimElement;
using morvane::ClassId;
using morvane::field_ref;
using morvane::FieldInfo;
using morvane::FieldKind;
using pelmost::CimDataset;
using pelmost::CimEntry;

// ---------------------------------------------------------------------------------------------
// Resolution of a row's names against the schema, done once per process for the generated rows.

struct Source {
    ClassId cls = morvane::kNoClass;
    const FieldInfo* ref = nullptr;     // the reference that names the counted target
    const FieldInfo* filter = nullptr;  // Count/CountConnected: the attribute the filter reads
};

// A set of classes of the schema, as bits indexed by class id: a row's class test reads the
// referenced object's class id, never compares its name with each of the row's names.
class ClassSet {
public:
    ClassSet() = default;
    // The classes named; a name the schema does not know names no object's class and is left out.
    explicit ClassSet(std::span<const std::string_view> names) {
        for (std::string_view name : names) add(class_id_of(name));
    }
    void add(ClassId id) {
        if (id == morvane::kNoClass) return;
        const std::size_t word = id / 64;
        if (word >= words_.size()) words_.resize(word + 1, 0);
        words_[word] |= std::uint64_t{1} << (id % 64);
    }
    bool contains(ClassId id) const {
        const std::size_t word = id / 64;
        return word < words_.size() && ((words_[word] >> (id % 64)) & 1U) != 0;
    }

private:
    std::vector<std::uint64_t> words_;
};

struct Resolved {
    bool ok = false;
    ClassId target = morvane::kNoClass;
    ClassId via = morvane::kNoClass;  // the class `via` names (kNoClass: none the schema knows)
    ClassSet names;                   // RefClass, TwoHop: the classes `names` names
    const FieldInfo* attr = nullptr;
    const FieldInfo* other = nullptr;  // on the target, or on `via` for a two-hop row
    const FieldInfo* link = nullptr;
    std::vector<Source> sources;
};

bool is_number(const FieldInfo* f) {
    return f != nullptr && (f->kind == FieldKind::Float || f->kind == FieldKind::Integer);
}
bool is_ref(const FieldInfo* f) { return f != nullptr && f->kind == FieldKind::Ref; }
bool is_text_like(const FieldInfo* f) {
    return f != nullptr && (f->kind == FieldKind::Text || f->kind == FieldKind::Enum);
}

std::string_view class_of_key(std::string_view key) { return key.substr(0, key.find('.')); }

Resolved resolve(const CheckRow& row) {
    Resolved r;
    r.target = class_id_of(row.target);
    if (r.target == morvane::kNoClass) return r;
    auto on_target = [&](std::string_view key) { return key.empty() ? nullptr : find_field(r.target, key); };
    switch (row.test) {
        case Test::Bound:
            r.attr = on_target(row.attr);
            r.ok = r.attr != nullptr && r.attr->kind == FieldKind::Float;
            break;
        case Test::IntBound:
            r.attr = on_target(row.attr);
            r.ok = r.attr != nullptr && r.attr->kind == FieldKind::Integer;
            break;
        case Test::Pair:
            r.attr = on_target(row.attr);
            r.other = on_target(row.other);
            r.ok = is_number(r.attr) && is_number(r.other);
            break;
        case Test::Required:
            r.attr = on_target(row.attr);
            r.ok = r.attr != nullptr;
            break;
        case Test::RequiredIfCurve:
            r.attr = on_target(row.attr);
            r.other = on_target(row.other);
            r.link = on_target(row.link);
            r.via = class_id_of(row.via);
            r.ok = r.attr != nullptr && r.other != nullptr && is_ref(r.link);
            break;
        case Test::Forbidden:
        case Test::ExactlyOne:
            r.attr = on_target(row.attr);
            r.other = on_target(row.other);
            r.ok = r.attr != nullptr && r.other != nullptr;
            break;
        case Test::Allowed:
        case Test::Length:
            r.attr = on_target(row.attr);
            r.ok = is_text_like(r.attr);
            break;
        case Test::RefClass:
            r.attr = on_target(row.attr);
            r.names = ClassSet(row.names);
            r.ok = is_ref(r.attr) || (r.attr != nullptr && r.attr->kind == FieldKind::RefList);
            break;
        case Test::RefNotClass:
            r.attr = on_target(row.attr);
            r.via = class_id_of(row.via);
            r.ok = is_ref(r.attr);
            break;
        case Test::TwoHop:
            r.attr = on_target(row.attr);
            r.via = class_id_of(row.via);
            r.names = ClassSet(row.names);
            r.other = r.via == morvane::kNoClass ? nullptr : find_field(r.via, row.other);
            r.ok = is_ref(r.attr) && is_ref(r.other);
            break;
        case Test::Count:
        case Test::CountEither:
        case Test::CountConnected: {
            std::vector<std::pair<std::string_view, std::string_view>> wanted;  // (class, ref key)
            if (row.test == Test::Count && !row.sources.empty()) {
                for (std::string_view cls : row.sources) wanted.emplace_back(cls, row.attr);
            } else {
                wanted.emplace_back(class_of_key(row.attr), row.attr);
                if (row.test == Test::CountEither) wanted.emplace_back(class_of_key(row.other), row.other);
            }
            r.ok = true;
            for (auto [cls_name, key] : wanted) {
                Source s;
                s.cls = class_id_of(cls_name);
                s.ref = s.cls == morvane::kNoClass ? nullptr : find_field(s.cls, key);
                if (!row.link.empty() && s.cls != morvane::kNoClass) s.filter = find_field(s.cls, row.link);
                const bool filter_ok = row.link.empty() || is_ref(s.filter) || is_text_like(s.filter);
                if (!is_ref(s.ref) || !filter_ok) r.ok = false;
                r.sources.push_back(s);
            }
            break;
        }
        case Test::Listings: r.ok = true; break;
    }
    return r;
}

// Rows of the generated tables are resolved once, on first use. The generated rows of all
// modules are one array, so a row's index is its distance from the first module's first row.
struct ResolvedTables {
    const CheckRow* base = nullptr;
    std::vector<Resolved> rows;
    std::unordered_map<std::string_view, const CheckRow*> by_name;
};

const ResolvedTables& tables() {
    static const ResolvedTables t = [] {
        ResolvedTables out;
        const std::span<const ModuleTable> modules = all_modules();
        if (modules.empty()) return out;
        out.base = modules.front().rows.data();
        for (const ModuleTable& m : modules) {
            for (const CheckRow& row : m.rows) {
                out.rows.push_back(resolve(row));
                out.by_name.emplace(row.name, &row);
            }
        }
        return out;
    }();
    return t;
}

const Resolved* cached(const CheckRow& row) {
    const ResolvedTables& t = tables();
    const CheckRow* p = &row;
    if (t.base == nullptr || std::less<>()(p, t.base) || !std::less<>()(p, t.base + t.rows.size())) return nullptr;
    return &t.rows[static_cast<std::size_t>(p - t.base)];
}

// Calls f with the row's resolution: the process-wide one of a generated row, or one made now
// for a row built elsewhere.
template <class F>
void with_resolution(const CheckRow& row, F&& f) {
    if (const Resolved* r = cached(row)) {
        f(*r);
        return;
    }
    const Resolved fresh = resolve(row);
    f(fresh);
}

// ---------------------------------------------------------------------------------------------
// Reading fields.

std::optional<double> number(const CimElement& e, const FieldInfo& f) {
    if (f.kind == FieldKind::Float) return field_ref<std::optional<double>>(e, f);
    const auto& v = field_ref<std::optional<std::int64_t>>(e, f);
    if (!v) return std::nullopt;
    return static_cast<double>(*v);
}

// The text of an optional reference or enumeration, or of a plain text (null when absent).
const morvane::Text* text_of(const CimElement& e, const FieldInfo& f) {
    if (f.kind == FieldKind::Text) {
        const auto& s = field_ref<morvane::Text>(e, f);
        return s.empty() ? nullptr : &s;
    }
    const auto& v = field_ref<std::optional<morvane::Text>>(e, f);
    return v ? &*v : nullptr;
}

std::string_view key_form(std::string_view s, bool strip) { return strip ? rules::strip_ref(s) : s; }

const CimElement* lookup(const CimDataset& ds, std::string_view mrid) { return ds.find_element(mrid); }

// Whether the reference is set and names an object of exactly the row's `via` class.
bool names_via(const CimDataset& ds, const CheckRow& row, const Resolved& r, const std::optional<morvane::Text>& ref) {
    if (!ref || r.via == morvane::kNoClass) return false;
    const CimElement* target = lookup(ds, key_form(*ref, row.strip_hash));
    return target != nullptr && target->class_id() == r.via;
}

bool in_list(std::string_view value, std::span<const std::string_view> names) {
    for (std::string_view n : names) {
        if (n == value) return true;
    }
    return false;
}

// Characters of a UTF-8 text: every byte that does not continue a multi-byte sequence.
std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

template <class T>
bool fails_bound(Cmp cmp, T value, T bound) {
    switch (cmp) {
        case Cmp::MinIncl: return value < bound;
        case Cmp::MinExcl: return value <= bound;
        case Cmp::MaxIncl: return value > bound;
        case Cmp::MaxExcl: return value >= bound;
    }
    return false;
}

void add_finding(Violations& out, const CheckRow& row, std::string_view object_id) {
    out.push_back(rules::make_violation(object_id, rules::RuleTexts{.rule_id = row.rule_id,
                                                                    .class_ = row.target,
                                                                    .property = row.property,
                                                                    .message = row.message,
                                                                    .severity = row.severity,
                                                                    .name = row.constraint_name,
                                                                    .description = row.description}));
}

// ---------------------------------------------------------------------------------------------
// Tests of the target object's own record: each appends the object's findings to `out` (at most
// one, except a class test over a list of references, which judges each element).

// True when the reference leads to an object whose class is none of `names`; a reference that
// leads nowhere passes.
bool leads_outside(const CimDataset& ds, std::string_view ref, bool strip, const ClassSet& names) {
    const CimElement* target = lookup(ds, key_form(ref, strip));
    return target != nullptr && !names.contains(target->class_id());
}

void test_object(const CheckRow& row, const Resolved& r, const CimDataset& ds, const CimElement& e,
                 std::string_view mrid, Violations& out) {
    switch (row.test) {
        case Test::Bound: {
            const auto& v = field_ref<std::optional<double>>(e, *r.attr);
            if (v && fails_bound(row.cmp, *v, row.bound)) add_finding(out, row, mrid);
            return;
        }
        case Test::IntBound: {
            const auto& v = field_ref<std::optional<std::int64_t>>(e, *r.attr);
            if (v && fails_bound(row.cmp, *v, row.int_bound)) add_finding(out, row, mrid);
            return;
        }
        case Test::Pair: {
            const std::optional<double> a = number(e, *r.attr);
            const std::optional<double> b = number(e, *r.other);
            if (!a || !b) return;
            const bool holds = row.relation == Relation::Less ? *a < *b : *a <= *b;
            if (!holds) add_finding(out, row, mrid);
            return;
        }
        case Test::Required:
            if (!has_value(e, *r.attr)) add_finding(out, row, mrid);
            return;
        case Test::RequiredIfCurve: {
            if (has_value(e, *r.attr) && has_value(e, *r.other)) return;
            if (names_via(ds, row, r, field_ref<std::optional<morvane::Text>>(e, *r.link))) add_finding(out, row, mrid);
            return;
        }
        case Test::Forbidden:
            if (has_value(e, *r.attr) || has_value(e, *r.other)) add_finding(out, row, mrid);
            return;
        case Test::Allowed: {
            const morvane::Text* value = text_of(e, *r.attr);
            if (value == nullptr) {
                if (row.absent_fails) add_finding(out, row, mrid);
                return;
            }
            if (!in_list(*value, row.names)) add_finding(out, row, mrid);
            return;
        }
        case Test::Length: {
            const morvane::Text* value = text_of(e, *r.attr);
            if (value == nullptr || value->empty()) return;
            if (fails_bound(row.cmp, static_cast<std::int64_t>(utf8_length(*value)), row.int_bound)) {
                add_finding(out, row, mrid);
            }
            return;
        }
        case Test::RefClass: {
            if (r.attr->kind == FieldKind::Ref) {
                const auto& ref = field_ref<std::optional<morvane::Text>>(e, *r.attr);
                if (ref && leads_outside(ds, *ref, row.strip_hash, r.names)) add_finding(out, row, mrid);
                return;
            }
            for (const morvane::Text& ref : field_ref<morvane::TextList>(e, *r.attr)) {
                if (key_form(ref, row.strip_hash).empty()) continue;
                if (leads_outside(ds, ref, row.strip_hash, r.names)) add_finding(out, row, mrid);
            }
            return;
        }
        case Test::RefNotClass: {
            if (names_via(ds, row, r, field_ref<std::optional<morvane::Text>>(e, *r.attr))) add_finding(out, row, mrid);
            return;
        }
        case Test::ExactlyOne:
            if (has_value(e, *r.attr) == has_value(e, *r.other)) add_finding(out, row, mrid);
            return;
        case Test::TwoHop: {
            const auto& first = field_ref<std::optional<morvane::Text>>(e, *r.attr);
            if (!first) return;
            const CimElement* middle = lookup(ds, key_form(*first, row.strip_hash));
            if (middle == nullptr || middle->class_id() != r.via) return;
            const auto& second = field_ref<std::optional<morvane::Text>>(*middle, *r.other);
            if (!second) return;
            const CimElement* last = lookup(ds, key_form(*second, row.strip_hash));
            if (last != nullptr && !r.names.contains(last->class_id())) add_finding(out, row, mrid);
            return;
        }
        case Test::Count:
        case Test::CountEither:
        case Test::CountConnected:
        case Test::Listings: return;
    }
}

// The RefClass test of test_object over many target objects, the referenced objects looked up
// many at once: a finding for every reference that leads outside the row's classes, in the
// order test_object reports them object after object.
void test_reference_classes(const CheckRow& row, const Resolved& r, const CimDataset& ds,
                            std::span<const std::pair<const CimElement*, const morvane::Text*>> elements,
                            Violations& out) {
    auto batch = rules::reference_batch<const morvane::Text*>(
        ds, [&](const morvane::Text* mrid, const pelmost::StoredObject* found) {
            const CimElement* target = rules::element_of(found);
            if (target != nullptr && !r.names.contains(target->class_id())) add_finding(out, row, *mrid);
        });
    constexpr std::size_t kAhead = 8;
    for (std::size_t j = 0; j < elements.size(); ++j) {
        if (j + kAhead < elements.size()) rules::prefetch_hint(elements[j + kAhead].first);
        const CimElement& e = *elements[j].first;
        if (r.attr->kind == FieldKind::Ref) {
            const auto& ref = field_ref<std::optional<morvane::Text>>(e, *r.attr);
            if (ref) batch.add(key_form(*ref, row.strip_hash), elements[j].second);
            continue;
        }
        for (const morvane::Text& ref : field_ref<morvane::TextList>(e, *r.attr)) {
            const std::string_view key = key_form(ref, row.strip_hash);
            if (!key.empty()) batch.add(key, elements[j].second);
        }
    }
    batch.flush();
}

bool reads_target(Test t) {
    return t != Test::Count && t != Test::CountEither && t != Test::CountConnected && t != Test::Listings;
}

// ---------------------------------------------------------------------------------------------
// Counting the objects that refer to a target.

using CountMap = rules::ViewMap<std::uint64_t>;

// Adds, for every listed object of exactly the source's class whose reference is present (and
// whose filter attribute is present, or equals `match` when one is given), 1 under its key.
// Returns whether any counted reference began with '#': when none did, the keys are the same
// whether the references are stripped or taken as stored.
bool count_into(CountMap& map, const CimDataset& ds, std::string_view class_name, const Source& s, bool strip,
                std::string_view match) {
    bool hashed = false;
    rules::for_each_listed_object(rules::objects_of_class(ds, class_name), [&](const auto&, const CimEntry& stored) {
        const CimElement* e = stored.element.get();
        if (e == nullptr || e->class_id() != s.cls) return;
        const auto& ref = field_ref<std::optional<morvane::Text>>(*e, *s.ref);
        if (!ref) return;
        if (s.filter != nullptr) {
            const morvane::Text* value = text_of(*e, *s.filter);
            if (value == nullptr) return;
            if (!match.empty() && *value != match) return;
        }
        hashed = hashed || (!ref->empty() && ref->front() == '#');
        ++map[key_form(*ref, strip)];
    });
    return hashed;
}

std::uint64_t count_of(const CountMap& map, std::string_view key) {
    const auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
}

std::string_view source_class_name(const CheckRow& row, std::size_t i) {
    if (row.test == Test::Count && !row.sources.empty()) return row.sources[i];
    return class_of_key(i == 0 ? row.attr : row.other);
}

// The count maps that one driver call, or several runs of rows given one SharedCounts, have
// built. A map depends only on the dataset and on how it is counted (source class, reference, key
// form, filter), so the checks that count alike share it instead of walking the referring objects
// again; the findings are the same. A map whose references held no leading '#' also serves the
// other key form: its keys are the same. Runs on several threads may ask at once: a map is built
// by the first that needs it, and the others that need it wait for it.
class MapCache {
public:
    const CountMap& get(const CimDataset& ds, std::string_view class_name, const Source& s, bool strip,
                        std::string_view match) {
        Entry* same = nullptr;   // counted in this key form
        Entry* other = nullptr;  // counted alike in the other key form
        {
            const std::lock_guard lock(mutex_);
            if (dataset_ == nullptr) dataset_ = &ds;
            if (dataset_ != &ds) throw std::logic_error("complex::SharedCounts: asked for a second dataset");
            find(s, strip, match, same, other);
            if (same == nullptr && other == nullptr) same = &add(s, strip, match);
        }
        if (same == nullptr) {
            build(*other, ds, class_name);
            if (!other->hashed) return other->map;
            const std::lock_guard lock(mutex_);
            find(s, strip, match, same, other);
            if (same == nullptr) same = &add(s, strip, match);
        }
        build(*same, ds, class_name);
        return same->map;
    }

private:
    struct Entry {
        Entry(const Source& s, bool strip_hash, std::string_view text)
            : cls(s.cls), ref(s.ref), filter(s.filter), strip(strip_hash), match(text) {}
        const ClassId cls;
        const FieldInfo* const ref;
        const FieldInfo* const filter;
        const bool strip;
        const std::string_view match;
        std::once_flag once;
        bool hashed = false;  // some counted reference began with '#'
        CountMap map;
    };

    // Under the mutex.
    void find(const Source& s, bool strip, std::string_view match, Entry*& same, Entry*& other) {
        for (Entry& e : entries_) {
            if (e.cls != s.cls || e.ref != s.ref || e.filter != s.filter || e.match != match) continue;
            (e.strip == strip ? same : other) = &e;
        }
    }
    Entry& add(const Source& s, bool strip, std::string_view match) { return entries_.emplace_back(s, strip, match); }
    // Not under the mutex: the first to come builds, the others wait (an exception leaves the
    // entry to be built again).
    static void build(Entry& e, const CimDataset& ds, std::string_view class_name) {
        std::call_once(e.once, [&] {
            CountMap map;
            e.hashed = count_into(map, ds, class_name, Source{e.cls, e.ref, e.filter}, e.strip, e.match);
            e.map = std::move(map);
        });
    }

    std::mutex mutex_;  // entries_ and dataset_
    std::deque<Entry> entries_;
    const CimDataset* dataset_ = nullptr;
};

void run_count(const CheckRow& row, const Resolved& r, const CimDataset& ds, MapCache& cache, Violations& out) {
    const pelmost::ClassRange targets = rules::objects_of_class(ds, row.target);
    if (row.test == Test::Listings) {
        // The bound holds per modelling authority: a file that joins the models of several
        // authorities (the boundary's and a TSO's) may list as many times as many objects.
        const auto authorities = static_cast<std::int64_t>(rules::header_authorities(ds));
        if (static_cast<std::int64_t>(targets.size()) > row.int_bound * authorities) add_finding(out, row, {});
        return;
    }
    if (targets.empty()) return;
    const auto n = static_cast<std::uint64_t>(row.int_bound);
    if (row.test == Test::Count) {
        CountMap several;  // a count over several referring classes is used by one check only
        if (r.sources.size() > 1) {
            for (std::size_t i = 0; i < r.sources.size(); ++i) {
                count_into(several, ds, source_class_name(row, i), r.sources[i], row.strip_hash, row.match);
            }
        }
        const CountMap& counts =
            r.sources.size() > 1 ? several
                                 : cache.get(ds, source_class_name(row, 0), r.sources[0], row.strip_hash, row.match);
        for (const auto& [mrid, entry] : targets) {
            if (fails_bound(row.cmp, count_of(counts, mrid), n)) add_finding(out, row, mrid);
        }
        return;
    }
    const Source unfiltered{r.sources[0].cls, r.sources[0].ref, nullptr};
    const CountMap& ac = cache.get(ds, source_class_name(row, 0), unfiltered, row.strip_hash, {});
    if (row.test == Test::CountEither) {
        const Source dc_source{r.sources[1].cls, r.sources[1].ref, nullptr};
        const CountMap& dc = cache.get(ds, source_class_name(row, 1), dc_source, row.strip_hash, {});
        for (const auto& [mrid, entry] : targets) {
            if (count_of(ac, mrid) != n && count_of(dc, mrid) != n) add_finding(out, row, mrid);
        }
        return;
    }
    // CountConnected: every referring object, and only those whose `link` is present.
    const CountMap& connected = cache.get(ds, source_class_name(row, 0), r.sources[0], row.strip_hash, {});
    for (const auto& [mrid, entry] : targets) {
        if (count_of(ac, mrid) != n || count_of(connected, mrid) != n) add_finding(out, row, mrid);
    }
}

}  // namespace

namespace {

Violations run_rows(std::span<const CheckRow> rows, const CimDataset& ds, MapCache& maps) {
    Violations out;
    // Consecutive rows on one target class share one class list lookup and one pass that finds
    // each listed object's element of exactly that class.
    std::vector<std::pair<const CimElement*, const morvane::Text*>> elements;
    std::size_t i = 0;
    while (i < rows.size()) {
        runtime::stop_point();
        const CheckRow& first = rows[i];
        if (!reads_target(first.test)) {
            with_resolution(first, [&](const Resolved& r) {
                if (r.ok) run_count(first, r, ds, maps, out);
            });
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < rows.size() && reads_target(rows[end].test) && rows[end].target == first.target) ++end;
        const pelmost::ClassRange objects = rules::objects_of_class(ds, first.target);
        if (!objects.empty()) {
            // The objects exactly of the target class, with their mRIDs, in list order.
            const ClassId target = class_id_of(first.target);
            elements.clear();
            elements.reserve(objects.size());
            rules::for_each_listed_object(objects, [&](const auto& mrid, const CimEntry& entry) {
                const CimElement* e = entry.element.get();
                if (e != nullptr && e->class_id() == target) elements.emplace_back(e, &mrid);
            });
            for (std::size_t k = i; k < end; ++k) {
                with_resolution(rows[k], [&](const Resolved& r) {
                    if (!r.ok) return;
                    if (rows[k].test == Test::RefClass) {
                        test_reference_classes(rows[k], r, ds, elements, out);
                        return;
                    }
                    // The records a few objects on are asked for while this one is tested.
                    constexpr std::size_t kAhead = 8;
                    for (std::size_t j = 0; j < elements.size(); ++j) {
                        if (j + kAhead < elements.size()) rules::prefetch_hint(elements[j + kAhead].first);
                        test_object(rows[k], r, ds, *elements[j].first, *elements[j].second, out);
                    }
                });
            }
        }
        i = end;
    }
    return out;
}

}  // namespace

struct SharedCounts::Maps {
    MapCache cache;
};

SharedCounts::SharedCounts() : maps_(std::make_unique<Maps>()) {}
SharedCounts::~SharedCounts() = default;

Violations run_checks(std::span<const CheckRow> rows, const CimDataset& ds) {
    MapCache maps;
    return run_rows(rows, ds, maps);
}

Violations run_checks(std::span<const CheckRow> rows, const CimDataset& ds, SharedCounts& shared) {
    return run_rows(rows, ds, shared.maps_->cache);
}

const CheckRow* find_check(std::string_view name) {
    const auto& by_name = tables().by_name;
    const auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

bool row_resolves(const CheckRow& row) { return resolve(row).ok; }

}  // namespace dravelin::complex
