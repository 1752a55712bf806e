#include "pelmost/cim_dataset.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "morvane/profile_meta.hpp"
#include "morvane/registry.hpp"
#include "morvane/stop.hpp"
#include "pelmost/text_order.hpp"

namespace pelmost {
namespace {

// The block that stands for an entry's fields: its own, or the element's rendering once the
// blocks were dropped.
morvane::RdfBlock fields_of(CimEntry&& entry) {
    if (!entry.block.class_name.empty() || !entry.element) return std::move(entry.block);
    return entry.element->to_block();
}

// True when the incoming element's class descends from the stored one's without being it.
bool refines(const morvane::CimElement* stored, const morvane::CimElement* incoming) {
    if (stored == nullptr || incoming == nullptr) return false;
    const morvane::ClassId from = stored->class_id();
    const morvane::ClassId to = incoming->class_id();
    if (from == to || from == morvane::kNoClass || to == morvane::kNoClass) return false;
    return morvane::is_same_or_subclass(to, from);
}

}  // namespace

const CimEntry* CimDataset::find(std::string_view mrid) const {
    auto it = entries_.find(mrid);
    return it == entries_.end() ? nullptr : &it->second;
}

CimEntry* CimDataset::find(std::string_view mrid) {
    auto it = entries_.find(mrid);
    return it == entries_.end() ? nullptr : &it->second;
}

const morvane::CimElement* CimDataset::find_element(std::string_view mrid) const {
    const CimEntry* entry = find(mrid);
    return entry ? entry->element.get() : nullptr;
}

ClassRange CimDataset::range_of(std::string_view class_name, const ClassList& list) const {
    auto slots = slots_.find(class_name);
    // Only edits strike, and each keeps the count of its list's struck slots.
    if (slots == slots_.end() || slots->second.struck > list.size()) return ClassRange(list);
    return ClassRange(list, list.size() - slots->second.struck);
}

ClassRange CimDataset::of_class(std::string_view class_name) const {
    auto it = lists_.find(class_name);
    if (it == lists_.end()) return {};
    return range_of(class_name, it->second);
}

std::size_t CimDataset::count_of(std::string_view class_name) const { return of_class(class_name).size(); }

std::vector<std::string_view> CimDataset::sorted_mrids() const {
    std::vector<std::string_view> keys;
    keys.reserve(entries_.size());
    for (const auto& [mrid, entry] : entries_) keys.emplace_back(mrid);
    sort_by_text(keys, [](std::string_view key) { return key; });
    return keys;
}

std::vector<const StoredObject*> CimDataset::in_mrid_order() const {
    std::vector<const StoredObject*> objects;
    objects.reserve(entries_.size());
    for (const StoredObject& object : entries_) objects.push_back(&object);
    sort_by_text(objects, [](const StoredObject* object) { return std::string_view(object->first); });
    return objects;
}

ClassList& CimDataset::list_of(std::string_view class_name) {
    auto it = lists_.find(class_name);
    if (it != lists_.end()) return it->second;
    return lists_.emplace(std::string(class_name), ClassList{}).first->second;
}

ClassList& CimDataset::class_list(std::string_view class_name) { return list_of(class_name); }

void CimDataset::note_listed(std::string_view class_name, const StoredObject& object) {
    if (object.second.element && object.second.element->type_name() == class_name) return;
    note_stray(class_name);
}

void CimDataset::note_stray(std::string_view class_name) {
    if (std::find(stray_.begin(), stray_.end(), class_name) == stray_.end()) stray_.emplace_back(class_name);
}

CimDataset::ListSlots& CimDataset::slots_of(std::string_view class_name, ClassList& list) {
    auto it = slots_.find(class_name);
    if (it == slots_.end()) it = slots_.emplace(std::string(class_name), ListSlots{}).first;
    ListSlots& slots = it->second;
    if (slots.data != list.data() || slots.indexed > list.size()) {
        // The list was reallocated, or changed by someone else: index it anew.
        slots.where.clear();
        slots.indexed = 0;
        slots.struck = 0;
    }
    for (std::size_t i = slots.indexed; i < list.size(); ++i) {
        if (list[i] == nullptr) {
            ++slots.struck;
            continue;
        }
        slots.where[list[i]].push_back(i);
    }
    slots.indexed = list.size();
    slots.data = list.data();
    return slots;
}

void CimDataset::compact(ClassList& list, ListSlots& slots) {
    std::erase(list, nullptr);
    slots.where.clear();
    slots.indexed = 0;
    slots.struck = 0;
    slots.data = nullptr;  // indexed again on the next edit
}

void CimDataset::strike(std::string_view class_name, const StoredObject* object) {
    auto it = lists_.find(class_name);
    if (it == lists_.end()) return;
    ClassList& list = it->second;
    ListSlots& slots = slots_of(class_name, list);
    auto where = slots.where.find(object);
    if (where == slots.where.end()) return;
    for (std::size_t position : where->second) list[position] = nullptr;
    slots.struck += where->second.size();
    slots.where.erase(where);
    // Compacting once the struck slots outnumber the listed items keeps each strike O(1)
    // amortised and the list at most twice its live length.
    if (slots.struck * 2 > list.size()) compact(list, slots);
}

void CimDataset::list_once(std::string_view class_name, StoredObject* object) {
    ClassList& list = list_of(class_name);
    if (!slots_of(class_name, list).where.contains(object)) {
        // Indexed on the next edit of the class, together with anything appended meanwhile.
        list.push_back(object);
        note_listed(class_name, *object);
    }
}

void CimDataset::compact_index() {
    for (auto& [class_name, slots] : slots_) {
        if (slots.struck == 0) continue;
        auto list = lists_.find(class_name);
        if (list != lists_.end()) compact(list->second, slots);
    }
    // With no struck slot left the index holds nothing that cannot be rebuilt; the next edit
    // rebuilds what it needs rather than keeping it in memory beside a large dataset.
    slots_.clear();
}

void CimDataset::set(std::string_view mrid, std::unique_ptr<morvane::CimElement> element) {
    const std::string_view new_class = element->type_name();
    auto existing = entries_.find(mrid);
    if (existing != entries_.end() && existing->second.element && existing->second.element->type_name() != new_class) {
        strike(existing->second.element->type_name(), &*existing);
    }
    morvane::RdfBlock block = element->to_block();
    if (existing != entries_.end()) {
        // A replaced object still comes from the documents it was read from.
        existing->second = CimEntry{std::move(block), std::move(element), existing->second.source_profiles};
    } else {
        existing = entries_.emplace(std::string(mrid), CimEntry{std::move(block), std::move(element)}).first;
    }
    list_once(new_class, &*existing);
}

void CimDataset::merge(CimDataset&& other) { merge_into(std::move(other), false, nullptr); }

void CimDataset::merge_deferred(CimDataset&& other, ClassLists* own) { merge_into(std::move(other), true, own); }

void CimDataset::rebuild_pending(std::size_t threads) {
    std::vector<CimEntry*> pending = std::move(pending_);
    pending_.clear();
    std::sort(pending.begin(), pending.end());
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    if (pending.empty()) return;
    const morvane::BlockRegistry constructors = morvane::registry();
    constexpr std::size_t kChunk = 1024;
    const std::size_t chunks = (pending.size() + kChunk - 1) / kChunk;
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&]() noexcept {
        for (;;) {
            const std::size_t chunk = next.fetch_add(1);
            if (chunk >= chunks || failed) return;
            try {
                const std::size_t end = std::min(pending.size(), (chunk + 1) * kChunk);
                for (std::size_t i = chunk * kChunk; i < end; ++i) {
                    CimEntry& entry = *pending[i];
                    auto ctor = constructors.find(std::string_view(entry.block.class_name));
                    if (ctor != constructors.end()) entry.element = ctor->second(entry.block);
                }
            } catch (...) {
                const std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min(std::max<std::size_t>(threads, 1), chunks) - 1;
    try {
        helpers.reserve(wanted);
        for (std::size_t i = 0; i < wanted; ++i) helpers.emplace_back(work);
    } catch (...) {
        // Fewer helpers: the ones started and this thread share the work.
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    // A failure while building an element (running out of memory) is passed on as merge would.
    if (failure) std::rethrow_exception(failure);
}

void CimDataset::merge_into(CimDataset&& other, bool defer, ClassLists* own) {
    if (own != nullptr) {
        other.compact_index();
        *own = std::move(other.lists_);
    }
    other.lists_.clear();
    other.slots_.clear();
    other.stray_.clear();
    // The incoming objects are visited, and new ones listed, in ascending mRID order, so that
    // the lists grow the same way on every run.
    if (entries_.empty()) {
        compact_index();
        // Nothing to combine: take the entries whole (their nodes, so own's items stay valid).
        entries_ = std::move(other.entries_);
        other.entries_.clear();
        std::vector<std::pair<std::string_view, StoredObject*>> listed;  // (mRID, object)
        listed.reserve(entries_.size());
        for (StoredObject& object : entries_) {
            if (object.second.element) listed.emplace_back(object.first, &object);
        }
        sort_by_text(listed, [](const auto& item) { return item.first; });
        for (const auto& [mrid, object] : listed) list_of(object->second.element->type_name()).push_back(object);
        return;
    }
    // Each incoming node with the address its object had in other (what own's lists hold).
    std::vector<std::pair<const StoredObject*, EntryMap::node_type>> incoming;
    incoming.reserve(other.entries_.size());
    while (!other.entries_.empty()) {
        const StoredObject* was = &*other.entries_.begin();
        incoming.emplace_back(was, other.entries_.extract(other.entries_.begin()));
    }
    other.entries_.clear();
    sort_by_text(incoming, [](const auto& item) { return std::string_view(item.second.key()); });

    // Incoming object met again -> the stored object it went into, for own's items.
    std::unordered_map<const StoredObject*, StoredObject*> went_into;
    const morvane::BlockRegistry constructors = morvane::registry();
    entries_.reserve(entries_.size() + incoming.size());
    std::string_view last_type;
    ClassList* last_list = nullptr;
    std::size_t visited = 0;
    for (auto& [was, node] : incoming) {
        // A deferred merge builds a dataset its caller throws away on failure, so it may end
        // half-way when the caller no longer wants it (Ctrl-C); a plain merge always completes.
        if (defer && (++visited & 0xFFF) == 0 && morvane::stop_requested()) throw std::runtime_error("merge stopped");
        auto stored = entries_.find(node.key());
        if (stored == entries_.end()) {
            const std::string_view type_name = node.mapped().element->type_name();
            if (last_list == nullptr || type_name != last_type) {
                last_list = &list_of(type_name);
                last_type = type_name;
            }
            auto inserted = entries_.insert(std::move(node));
            last_list->push_back(&*inserted.position);
            continue;
        }
        if (own != nullptr) went_into.emplace(was, &*stored);
        CimEntry& target = stored->second;
        target.source_profiles |= node.mapped().source_profiles;
        if (refines(target.element.get(), node.mapped().element.get())) {
            // The incoming object says more precisely what the object is: it takes the incoming
            // class and keeps the stored fields under the incoming ones.
            const std::string_view old_class = target.element->type_name();
            const std::string_view new_class = node.mapped().element->type_name();
            morvane::RdfBlock block = fields_of(std::move(target));
            block.merge_from(fields_of(std::move(node.mapped())));
            block.class_name = std::string(new_class);
            auto ctor = constructors.find(new_class);
            std::unique_ptr<morvane::CimElement> element =
                ctor != constructors.end() ? ctor->second(block) : std::move(node.mapped().element);
            // The old class name may live in the element being replaced: strike first.
            strike(old_class, &*stored);
            target.element = std::move(element);
            target.block = std::move(block);
            list_once(target.element->type_name(), &*stored);
            last_list = nullptr;
            continue;
        }
        target.block.merge_from(std::move(node.mapped().block));
        if (defer) {
            pending_.push_back(&target);
            continue;
        }
        auto ctor = constructors.find(std::string_view(target.block.class_name));
        if (ctor != constructors.end()) target.element = ctor->second(target.block);
    }
    compact_index();
    if (own != nullptr && !went_into.empty()) {
        for (auto& [class_name, list] : *own) {
            for (StoredObject*& item : list) {
                auto to = went_into.find(item);
                if (to != went_into.end()) item = to->second;
            }
        }
    }
}

std::optional<CimEntry> CimDataset::remove(std::string_view mrid) {
    auto it = entries_.find(mrid);
    if (it == entries_.end()) return std::nullopt;
    const StoredObject* object = &*it;
    if (object->second.element) strike(object->second.element->type_name(), object);
    // Lists that may name objects of other classes give it up too: no list names a freed object.
    for (std::size_t i = 0; i < stray_.size(); ++i) strike(stray_[i], object);
    auto node = entries_.extract(it);
    return std::move(node.mapped());
}

void CimDataset::drop_blocks() {
    for (auto& [mrid, entry] : entries_) entry.block = morvane::RdfBlock{};
}

void CimDataset::register_entry(morvane::RdfBlock block, std::unique_ptr<morvane::CimElement> element) {
    // The class list is looked up before the element is handed on.
    ClassList& list = list_of(element->type_name());
    register_entry(list, std::move(block), std::move(element));
}

void CimDataset::register_entry(ClassList& class_list, morvane::RdfBlock block,
                                std::unique_ptr<morvane::CimElement> element) {
    auto existing = entries_.find(block.id);
    if (existing != entries_.end() && element) {
        CimEntry& stored = existing->second;
        const bool refined = refines(stored.element.get(), element.get());
        if (refined || refines(element.get(), stored.element.get())) {
            // The text describes one object twice, once by a class and once by a subclass (as
            // a file holding several profiles does): one object of the more specific class
            // with the fields of both, the later description's values first.
            const morvane::ClassId final_class = refined ? element->class_id() : stored.element->class_id();
            const std::string_view old_class = stored.element->type_name();
            for (const morvane::Name& key : block.repeated_fields) stored.block.repeated_fields.insert(key);
            stored.block.merge_from(std::move(block));
            stored.block.class_name = std::string(morvane::class_info(final_class).name);
            if (refined) strike(old_class, &*existing);
            stored.element = morvane::element_from_block(morvane::class_info(final_class), stored.block);
            if (refined) {
                const std::string_view new_class = morvane::class_info(final_class).name;
                if (!slots_of(new_class, class_list).where.contains(&*existing)) class_list.push_back(&*existing);
            }
            return;
        }
    }
    if (existing == entries_.end()) {
        existing = entries_.try_emplace(block.id).first;
    } else if (existing->second.element && existing->second.element->type_name() != element->type_name()) {
        // Replaced by an object of an unrelated class: the old class's list keeps naming it.
        note_stray(existing->second.element->type_name());
    }
    existing->second = CimEntry{std::move(block), std::move(element)};
    class_list.push_back(&*existing);
}

void CimDataset::add_listed(std::string_view class_name, std::string_view mrid, CimEntry entry) {
    auto existing = entries_.find(mrid);
    if (existing == entries_.end()) {
        existing = entries_.emplace(std::string(mrid), std::move(entry)).first;
    } else {
        // The lists that name it keep naming it, whatever class the new entry holds.
        if (existing->second.element) note_stray(existing->second.element->type_name());
        existing->second = std::move(entry);
    }
    list_of(class_name).push_back(&*existing);
    note_listed(class_name, *existing);
}

bool CimDataset::list_again(std::string_view class_name, std::string_view mrid) {
    auto existing = entries_.find(mrid);
    if (existing == entries_.end()) return false;
    list_of(class_name).push_back(&*existing);
    note_listed(class_name, *existing);
    return true;
}

static_assert(morvane::profile_meta::PROFILE_URIS.size() <= 8 * sizeof(ProfileBits));

ProfileBits header_profiles(const CimDataset& dataset) {
    ProfileBits bits = 0;
    dataset.for_each_of_class("FullModel", [&](std::string_view, const CimEntry& entry) {
        // A header whose block was dropped is read from its record.
        const morvane::RdfBlock rebuilt = entry.block.class_name.empty() && entry.element ? entry.element->to_block()
                                                                                          : morvane::RdfBlock{};
        const morvane::RdfBlock& block = entry.block.class_name.empty() ? rebuilt : entry.block;
        const morvane::FieldValue* value = block.fields.find("Model.profile");
        if (value == nullptr || value->is_resource()) return;
        value->for_each_text([&](const std::string& uri) {
            const auto& rows = morvane::profile_meta::PROFILE_URIS;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (rows[i].uri == uri) bits |= ProfileBits{1} << i;
            }
        });
    });
    return bits;
}

void record_source_profiles(CimDataset& dataset) {
    const ProfileBits bits = header_profiles(dataset);
    if (bits == 0) return;
    for (auto& [mrid, entry] : dataset) entry.source_profiles |= bits;
}

CimDataset merge_all(std::vector<CimDataset>&& datasets, std::vector<ClassLists>* own) {
    CimDataset merged;
    if (own != nullptr) own->assign(datasets.size(), ClassLists{});
    for (std::size_t i = 0; i < datasets.size(); ++i) {
        merged.merge_deferred(std::move(datasets[i]), own != nullptr ? &(*own)[i] : nullptr);
    }
    merged.rebuild_pending(std::max(1u, std::thread::hardware_concurrency()));
    datasets.clear();
    return merged;
}

}  // namespace pelmost
