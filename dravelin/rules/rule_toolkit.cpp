/*
 * Gives the rule checks their shared tools: seeded hashes, lookups that may be narrowed to one
 * file, walks in key order, and the building and merging of findings. A ScopedFile puts a
 * FileScope into the calling context; file_scope_of hands it out only for the dataset it was made
 * for, and the lookups and walks built on it read the whole dataset when there is none.
 * FindingsInKeyOrder takes one sorted run per part under a lock and merges the runs outside it, so
 * the result does not depend on which part finishes first. Hash seeds differ from container to
 * container, so a rule must not let a map's iteration order reach its output.
 */
#include "dravelin/rules/rule_toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "morvane/classes/model.hpp"
#include "morvane/classes/power_transformer_end.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/seeded_hash.hpp"
#include "morvane/text.hpp"
#include "runtime/executor.hpp"
#include "runtime/thread_state.hpp"

namespace dravelin::rules {

namespace {

// Per-thread seed state: each new container takes the next value, mixed with the process seed,
// so two maps of one rule do not share an iteration order.
std::uint64_t next_container_seed() {
    RUNTIME_THREAD_LOCAL std::uint64_t counter = 0;  // seeded on the thread's first use
    // Zero marks a counter that has not been seeded yet. The variable's address differs between
    // threads running at the same time, so hashing it gives each of them its own starting point
    // without a shared counter or a lock.
    if (counter == 0) {
        const auto here = reinterpret_cast<std::uintptr_t>(&counter);
        counter = morvane::hash_bytes(std::string_view(reinterpret_cast<const char*>(&here), sizeof here),
                                      morvane::process_hash_seed());
    }
    // The step is odd, so the counter runs through all 64-bit values before one repeats; hashing
    // it afterwards keeps neighbouring seeds from looking alike.
    counter += 0x9e3779b97f4a7c15ULL;
    return morvane::hash_bytes(std::string_view(reinterpret_cast<const char*>(&counter), sizeof counter),
                               morvane::process_hash_seed());
}

}  // namespace

RuleHash::RuleHash() : seed(next_container_seed()) {}

std::size_t RuleHash::operator()(std::string_view s) const { return morvane::hash_bytes(s, seed); }

// The second hash is mixed with shifted copies of the first before the XOR. A plain a ^ b would
// give 0 for every pair of equal strings and the same value for (x, y) and (y, x).
std::size_t RulePairHash::operator()(const std::pair<std::string, std::string>& p) const {
    const std::size_t a = hash(p.first);
    const std::size_t b = hash(p.second);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

// Hashes the bytes of the integer as they lie in memory, so the result depends on the machine's
// byte order as well as on the seed.
std::size_t RuleIntHash::operator()(std::int64_t v) const {
    return hash(std::string_view(reinterpret_cast<const char*>(&v), sizeof v));
}

namespace {

// The current file, a value of the call's context.
const runtime::ContextValue<FileScope> current_file;

// Class name -> the profiles the schema places it in. Built once and never destroyed, so a
// worker still running at interpreter exit never reads a destroyed table.
const std::unordered_map<std::string_view, std::span<const std::string_view>>& class_profiles() {
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string_view, std::span<const std::string_view>>();
        // The map holds views into the schema table, not copies. If a name came twice, emplace
        // would keep the first row.
        for (const auto& row : morvane::profile_meta::TYPE_ORIGINS) t->emplace(row.name, row.profiles);
        return t;
    }();
    return *table;
}

}  // namespace

// Only the address of the scope is kept, so the FileScope has to outlive this object.
ScopedFile::ScopedFile(const FileScope& scope) : scope_(current_file, &scope) {}

// Compares addresses, not contents: a rule that works on another dataset, even an equal copy, gets
// null and so sees that dataset unscoped.
const FileScope* file_scope_of(const CimDataset& ds) {
    const FileScope* scope = current_file.get();
    return scope != nullptr && scope->merged == &ds ? scope : nullptr;
}

// Without a scope for this dataset every profile counts as declared, so a rule guarded by this
// test still runs.
bool call_declares(const CimDataset& ds, std::string_view code) {
    const FileScope* scope = file_scope_of(ds);
    if (scope == nullptr) return true;
    return std::find(scope->call_profiles.begin(), scope->call_profiles.end(), code) != scope->call_profiles.end();
}

bool first_to_declare(const CimDataset& ds, std::string_view code) {
    const FileScope* scope = file_scope_of(ds);
    if (scope == nullptr) return true;
    return std::find(scope->first_of.begin(), scope->first_of.end(), code) != scope->first_of.end();
}

// A mask of 0 means no origin was recorded, and such an entry counts as described in every
// profile. Otherwise the profile's bit decides: mask 0b0110 with bit 0b0010 is a match, with bit
// 0b1000 it is not.
bool described_in(const CimEntry& entry, std::string_view code) {
    return entry.source_profiles == 0 || (entry.source_profiles & pelmost::profile_bit_of(code)) != 0;
}

bool class_in_profiles(std::string_view class_name, std::span<const std::string> profiles) {
    const auto& table = class_profiles();
    const auto it = table.find(class_name);
    // A class the schema table does not list is not held back by profiles.
    if (it == table.end()) return true;
    for (std::string_view code : it->second) {
        for (const std::string& declared : profiles) {
            if (declared == code) return true;
        }
    }
    return false;
}

// Inside a scope, a class that belongs to the file's profiles is read from the file's own index,
// and a missing list then means no objects, not a fallback. A class outside those profiles is read
// from the whole dataset.
pelmost::ClassRange objects_of_class(const CimDataset& ds, std::string_view class_name) {
    const FileScope* scope = file_scope_of(ds);
    if (scope == nullptr || scope->own == nullptr || !class_in_profiles(class_name, scope->profiles)) {
        return ds.of_class(class_name);
    }
    const auto it = scope->own->find(class_name);
    if (it == scope->own->end()) return {};
    return pelmost::ClassRange(it->second);
}

// Counts the distinct authorities after trimming, so "A" and " A " are one. Headers that name none
// still give 1, which lets callers treat the result as a count of at least one model.
std::size_t header_authorities(const CimDataset& ds) {
    const FileScope* scope = file_scope_of(ds);
    std::vector<std::string_view> named;
    auto add = [&](std::string_view text) {
        text = morvane::trim_white_space(text);
        if (!text.empty() && std::find(named.begin(), named.end(), text) == named.end()) named.push_back(text);
    };
    for (std::string_view class_name : {std::string_view("FullModel"), std::string_view("DifferenceModel")}) {
        pelmost::ClassRange headers = ds.of_class(class_name);
        // Unlike objects_of_class, this takes the file's own headers without asking whether the
        // header class is in its profiles.
        if (scope != nullptr && scope->own != nullptr) {
            const auto it = scope->own->find(class_name);
            headers = it == scope->own->end() ? pelmost::ClassRange() : pelmost::ClassRange(it->second);
        }
        for (const auto& [mrid, entry] : headers) {
            if (!entry.element) continue;
            // A repeated authority is kept, all its values, in the fields the element does not
            // render (the element holds the last); a single one is the element's.
            const morvane::FieldValue* listed = entry.block.fields.find("Model.modelingAuthoritySet");
            if (listed != nullptr && listed->kind() == morvane::FieldValue::Kind::LiteralList) {
                for (const std::string& text : listed->items()) add(text);
            } else if (const auto* model = as_subclass_of<morvane::Model>(*entry.element)) {
                add(model->modeling_authority_set);
            }
        }
    }
    return std::max<std::size_t>(named.size(), 1);
}

// Running totals of the shard sizes give each shard its own stretch of the list. Sizes 3, 0 and 2
// give starts 0, 3, 3 and a total of 5, so the third shard fills slots 3 and 4. The stretches
// never overlap, so the parallel writes need no lock. The list holds pointers into the dataset,
// which must stay unchanged while the list is in use.
EntryList::EntryList(const pelmost::CimDataset& ds, std::size_t threads) {
    std::vector<std::size_t> first(pelmost::kEntryShards + 1, 0);
    for (std::size_t s = 0; s < pelmost::kEntryShards; ++s) first[s + 1] = first[s] + ds.entry_shard(s).size();
    items_.resize(first.back());
    runtime::parallel_for(pelmost::kEntryShards, threads, [&](std::size_t s) {
        std::size_t at = first[s];
        for (Item& item : ds.entry_shard(s)) items_[at++] = &item;
    });
}

namespace {

bool object_before(const Violation& a, const Violation& b) { return a.object_id < b.object_id; }

}  // namespace

// The comparison looks at the object alone, so the stable sort is what keeps several findings on
// one object in the order the rule made them.
void sort_by_object(Violations& findings) { std::stable_sort(findings.begin(), findings.end(), object_before); }

void FindingsInKeyOrder::put(std::size_t part, Violations found) {
    // Sorting comes before the lock so that parts do not wait for each other's sort.
    sort_by_object(found);
    const std::lock_guard lock(mutex_);
    found_[part] = std::move(found);
}

Violations FindingsInKeyOrder::hand_in(std::size_t part, Violations found) {
    // The part is stored before the count goes down. The other way round, the last caller could
    // merge while this part is still absent.
    put(part, std::move(found));
    {
        const std::lock_guard lock(mutex_);
        if (--left_ > 0) return {};
    }
    // take() locks the mutex itself, so the block above has to release it first.
    return take();
}

Violations FindingsInKeyOrder::take() {
    std::vector<Violations> all;
    {
        const std::lock_guard lock(mutex_);
        // Swapping the runs out lets the merge go on without the lock and leaves the collector
        // empty.
        all.swap(found_);
    }
    // The parts' runs merged pairwise, the lesser part's first where both hold one object.
    while (all.size() > 1) {
        // Each round halves the number of runs, rounding up: 5 runs become 3, then 2, then 1. Only
        // neighbours are merged, so part order holds through all rounds.
        std::vector<Violations> merged((all.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
            Violations& into = merged[i / 2];
            into.reserve(all[i].size() + all[i + 1].size());
            std::merge(std::make_move_iterator(all[i].begin()), std::make_move_iterator(all[i].end()),
                       std::make_move_iterator(all[i + 1].begin()), std::make_move_iterator(all[i + 1].end()),
                       std::back_inserter(into), object_before);
            // Swapping with an empty list frees the merged run's memory now; clear() would keep
            // its capacity until the end of the round.
            Violations().swap(all[i]);
            Violations().swap(all[i + 1]);
        }
        // The odd run out has no partner and moves on unchanged, still in last place.
        if (all.size() % 2 == 1) merged.back() = std::move(all.back());
        all.swap(merged);
    }
    return all.empty() ? Violations() : std::move(all.front());
}

pelmost::ClassRange objects_of_call(const CimDataset& ds, std::string_view class_name) {
    return ds.of_class(class_name);
}

void for_each_entry(const CimDataset& ds, const std::function<void(std::string_view, const CimEntry&)>& f) {
    const FileScope* scope = file_scope_of(ds);
    if (scope == nullptr || scope->own == nullptr) {
        runtime::StopCounter stop;
        for (const auto& [mrid, entry] : in_key_order(ds)) {
            stop.tick();
            f(mrid, entry);
        }
        return;
    }
    // The null predicate makes an empty std::function, which the walk takes as "keep everything".
    for_each_entry_where(ds, nullptr, f);
}

void for_each_entry_where(const CimDataset& ds, const std::function<bool(const CimEntry&)>& keep,
                          const std::function<void(std::string_view, const CimEntry&)>& f) {
    const FileScope* scope = file_scope_of(ds);
    std::vector<const pelmost::StoredObject*> own;
    if (scope == nullptr || scope->own == nullptr) {
        // Every entry of the dataset, each once.
        runtime::StopCounter stop;
        for (std::size_t s = 0; s < pelmost::kEntryShards; ++s) {
            for (const pelmost::StoredObject& object : ds.entry_shard(s)) {
                stop.tick();
                if (!keep || keep(object.second)) own.push_back(&object);
            }
        }
    } else {
        // The file's own objects, with their merged entries.
        for (const auto& [class_name, list] : *scope->own) {
            const std::span<pelmost::StoredObject* const> slots(list);
            for (std::size_t i = 0; i < slots.size(); ++i) {
                // The entry is read at this point only when there is a predicate, so only then is
                // it fetched ahead.
                if (keep) prefetch_listed(slots, i);
                const pelmost::StoredObject* object = slots[i];
                if (object != nullptr && (!keep || keep(object->second))) own.push_back(object);
            }
        }
    }
    // In mRID order, each once.
    std::sort(own.begin(), own.end());
    // std::unique drops only neighbouring equals, so the sort by address must come first; an
    // object listed under two classes is then visited once.
    own.erase(std::unique(own.begin(), own.end()), own.end());
    pelmost::sort_by_text(
        own, [](const pelmost::StoredObject* object) { return std::string_view(object->first); }, 1);
    runtime::StopCounter stop;
    for (const pelmost::StoredObject* object : own) {
        stop.tick();
        f(object->first, object->second);
    }
}

const CimEntry* entry_of(const CimDataset& ds, std::string_view mrid) { return ds.find(mrid); }

// The reference must already be stripped; nothing is cut off here.
const CimEntry* find_entry(const CimDataset& ds, std::string_view stripped_ref) { return ds.find(stripped_ref); }

std::string strip_ref_owned(std::string_view ref) { return std::string(strip_ref(ref)); }

// Gives nothing for an absent key and for a value of any other kind. The view points into the
// block's field and is good only as long as that field is unchanged.
std::optional<std::string_view> single_resource(const morvane::RdfBlock& block, std::string_view key) {
    const morvane::FieldValue* value = block.fields.find(key);
    if (value == nullptr || value->kind() != morvane::FieldValue::Kind::Resource) return std::nullopt;
    return std::string_view(value->text());
}

Violation make_violation(std::string_view object_id, const RuleTexts& texts) {
    return make_violation(object_id, texts, std::string(texts.message));
}

// Takes a message built at run time in place of texts.message; the other texts are copied, so the
// finding does not depend on the RuleTexts living on.
Violation make_violation(std::string_view object_id, const RuleTexts& texts, std::string message) {
    return Violation{.object_id = std::string(object_id),
                     .rule_id = std::string(texts.rule_id),
                     .class_ = std::string(texts.class_),
                     .property = std::string(texts.property),
                     .message = std::move(message),
                     .severity = std::string(texts.severity),
                     .name = std::string(texts.name),
                     .description = std::string(texts.description)};
}

std::int64_t saturating_trunc_i64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        // Bytes of the form 10xxxxxx continue a character and are not counted: "é" is 0xC3 0xA9
        // and counts as 1. The text is not checked for being valid UTF-8.
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

StringMap<std::vector<std::string>> build_pt_ends(const CimDataset& ds) {
    StringMap<std::vector<std::string>> pt_ends;
    for_each_exact<morvane::PowerTransformerEnd>(
        ds, [&](std::string_view mrid, const morvane::PowerTransformerEnd& end) {
            // An end without a transformer reference belongs to no list and is left out.
            if (!end.power_transformer) return;
            slot(pt_ends, strip_ref(*end.power_transformer)).emplace_back(mrid);
        });
    return pt_ends;
}

}  // namespace dravelin::rules
