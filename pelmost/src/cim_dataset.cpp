#include "pelmost/cim_dataset.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "morvane/parallel.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/registry.hpp"
#include "morvane/stop.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/text_order.hpp"

namespace pelmost {
namespace {

// True when the incoming element's class descends from the stored one's without being it.
bool refines(const morvane::CimElement* stored, const morvane::CimElement* incoming) {
    if (stored == nullptr || incoming == nullptr) return false;
    const morvane::ClassId from = stored->class_id();
    const morvane::ClassId to = incoming->class_id();
    if (from == to || from == morvane::kNoClass || to == morvane::kNoClass) return false;
    return morvane::is_same_or_subclass(to, from);
}

// Calls work(begin, end) over [0, count) in chunks of `chunk` items, on up to `threads` threads
// (morvane::run_chunks, which passes on the first exception once every thread has stopped).
template <class Work>
void run_chunks(std::size_t count, std::size_t chunk, std::size_t threads, Work&& work) {
    const std::size_t chunks = (count + chunk - 1) / chunk;
    morvane::run_chunks(chunks, threads, [&](std::size_t at) { work(at * chunk, std::min(count, (at + 1) * chunk)); });
}

// Below this many incoming objects a merge runs on the calling thread alone.
constexpr std::size_t kParallelMergeFrom = 1 << 14;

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
    sort_by_text(
        keys, [](std::string_view key) { return key; }, morvane::hardware_threads());
    return keys;
}

std::vector<const StoredObject*> CimDataset::in_mrid_order() const {
    std::vector<const StoredObject*> objects;
    objects.reserve(entries_.size());
    for (const StoredObject& object : entries_) objects.push_back(&object);
    sort_by_text(
        objects, [](const StoredObject* object) { return std::string_view(object->first); },
        morvane::hardware_threads());
    return objects;
}

void CimDataset::reserve(std::size_t n) {
    // The standard reserve also shrinks a table made larger before: that rehash is skipped.
    if (static_cast<double>(entries_.bucket_count()) * entries_.max_load_factor() < static_cast<double>(n)) {
        entries_.reserve(n);
    }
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
    // What the merges left over is freed by the time the elements are built.
    struct WaitForRelease {
        Releaser& releaser;
        ~WaitForRelease() { releaser.wait(); }
    } wait_for_release{releaser_};
    std::vector<CimEntry*> pending = std::move(pending_);
    pending_.clear();
    std::sort(pending.begin(), pending.end());
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    if (pending.empty()) return;
    const morvane::BlockRegistry constructors = morvane::registry();
    // A failure while building an element (running out of memory) is passed on as merge would.
    run_chunks(pending.size(), 1024, threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            CimEntry& entry = *pending[i];
            auto ctor = constructors.find(std::string_view(entry.block.class_name));
            if (ctor != constructors.end()) entry.element = ctor->second(entry.block);
            release_block_if_rendered(entry);
        }
    });
}

CimDataset::Releaser& CimDataset::Releaser::operator=(Releaser&& other) noexcept {
    if (this != &other) {
        wait();
        threads_ = std::move(other.threads_);
        other.threads_.clear();
        limit_ = other.limit_;
    }
    return *this;
}

void CimDataset::Releaser::release(std::vector<EntryMap::node_type>&& nodes) {
    if (nodes.empty()) return;
    std::vector<EntryMap::node_type> gone = std::move(nodes);
    // At the limit, the oldest freeing thread is waited for first.
    while (!threads_.empty() && threads_.size() >= limit_) {
        threads_.front().join();
        threads_.erase(threads_.begin());
    }
    try {
        threads_.reserve(threads_.size() + 1);
        threads_.emplace_back([gone = std::move(gone)]() mutable { gone.clear(); });
    } catch (...) {
        // No thread (or no room to keep one): what is left in gone is freed here.
    }
}

void CimDataset::Releaser::wait() noexcept {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

void CimDataset::merge_into(CimDataset&& other, bool defer, ClassLists* own) {
    other.compact_index();
    // When no list of other names an object outside its own class (or one without an element),
    // its lists hold every object that has an element exactly under its class, repeats aside.
    const bool lists_exact = other.stray_.empty();
    ClassLists incoming_lists = std::move(other.lists_);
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
        if (lists_exact) {
            // Each incoming list in mRID order, without its repeats: the classes sorted on
            // several threads.
            std::vector<ClassList*> sorting;
            for (auto& [class_name, list] : incoming_lists) {
                if (list.empty()) continue;
                ClassList& mine = list_of(class_name);
                if (own != nullptr) {
                    mine = list;
                } else {
                    mine = std::move(list);
                }
                sorting.push_back(&mine);
            }
            std::sort(sorting.begin(), sorting.end(), [](const ClassList* a, const ClassList* b) {
                return a->size() > b->size();  // the largest first
            });
            run_chunks(sorting.size(), 1, entries_.size() >= kParallelMergeFrom ? morvane::hardware_threads() : 1,
                       [&](std::size_t begin, std::size_t end) {
                           for (std::size_t i = begin; i < end; ++i) {
                               ClassList& list = *sorting[i];
                               sort_by_text(list,
                                            [](const StoredObject* object) { return std::string_view(object->first); });
                               list.erase(std::unique(list.begin(), list.end()), list.end());
                           }
                       });
        } else {
            std::vector<std::pair<std::string_view, StoredObject*>> listed;  // (mRID, object)
            listed.reserve(entries_.size());
            for (StoredObject& object : entries_) {
                if (object.second.element) listed.emplace_back(object.first, &object);
            }
            sort_by_text(
                listed, [](const auto& item) { return item.first; }, morvane::hardware_threads());
            for (const auto& [mrid, object] : listed) list_of(object->second.element->type_name()).push_back(object);
        }
        if (own != nullptr) *own = std::move(incoming_lists);
        return;
    }
    if (own != nullptr) *own = std::move(incoming_lists);
    // Each incoming node with the address its object had in other (what own's lists hold).
    std::vector<std::pair<const StoredObject*, EntryMap::node_type>> incoming;
    incoming.reserve(other.entries_.size());
    while (!other.entries_.empty()) {
        const StoredObject* was = &*other.entries_.begin();
        incoming.emplace_back(was, other.entries_.extract(other.entries_.begin()));
    }
    other.entries_.clear();
    sort_by_text(
        incoming, [](const auto& item) { return std::string_view(item.second.key()); }, morvane::hardware_threads());
    reserve(entries_.size() + incoming.size());

    // The stored object of each incoming one, or null: looked up on several threads when there
    // are many (finding changes nothing).
    const std::size_t threads = defer && incoming.size() >= kParallelMergeFrom ? morvane::hardware_threads() : 1;
    std::vector<StoredObject*> stored(incoming.size(), nullptr);
    run_chunks(incoming.size(), 4096, threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            auto it = entries_.find(incoming[i].second.key());
            if (it != entries_.end()) stored[i] = &*it;
        }
    });

    // Incoming object met again -> the stored object it went into, for own's items.
    std::unordered_map<const StoredObject*, StoredObject*> went_into;
    // The incoming objects met again whose fields join the stored ones, after this pass.
    std::vector<std::size_t> joining;
    const morvane::BlockRegistry constructors = morvane::registry();
    std::string_view last_type;
    ClassList* last_list = nullptr;
    for (std::size_t i = 0; i < incoming.size(); ++i) {
        // A deferred merge builds a dataset its caller throws away on failure, so it may end
        // half-way when the caller no longer wants it (Ctrl-C); a plain merge always completes.
        if (defer && ((i + 1) & 0xFFF) == 0 && morvane::stop_requested()) throw std::runtime_error("merge stopped");
        auto& [was, node] = incoming[i];
        StoredObject* const object = stored[i];
        if (object == nullptr) {
            const std::string_view type_name = node.mapped().element->type_name();
            if (last_list == nullptr || type_name != last_type) {
                last_list = &list_of(type_name);
                last_type = type_name;
            }
            auto inserted = entries_.insert(std::move(node));
            last_list->push_back(&*inserted.position);
            continue;
        }
        if (own != nullptr) went_into.emplace(was, object);
        CimEntry& target = object->second;
        target.source_profiles |= node.mapped().source_profiles;
        if (refines(target.element.get(), node.mapped().element.get())) {
            // The incoming object says more precisely what the object is: it takes the incoming
            // class and keeps the stored fields under the incoming ones.
            const std::string_view old_class = target.element->type_name();
            const std::string_view new_class = node.mapped().element->type_name();
            morvane::RdfBlock block = take_fields(std::move(target));
            block.merge_from(take_fields(std::move(node.mapped())));
            block.class_name = std::string(new_class);
            auto ctor = constructors.find(new_class);
            std::unique_ptr<morvane::CimElement> element =
                ctor != constructors.end() ? ctor->second(block) : std::move(node.mapped().element);
            // The old class name may live in the element being replaced: strike first.
            strike(old_class, object);
            target.element = std::move(element);
            target.block = std::move(block);
            release_block_if_rendered(target);
            list_once(target.element->type_name(), object);
            last_list = nullptr;
            continue;
        }
        if (!defer) {
            own_block(target).merge_from(take_fields(std::move(node.mapped())));
            auto ctor = constructors.find(std::string_view(target.block.class_name));
            if (ctor != constructors.end()) target.element = ctor->second(target.block);
            release_block_if_rendered(target);
            continue;
        }
        joining.push_back(i);
        pending_.push_back(&target);
    }
    compact_index();
    // Each object met again joins a stored object of its own, so the fields join on several
    // threads.
    run_chunks(joining.size(), 1024, threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            auto& [was, node] = incoming[joining[k]];
            own_block(stored[joining[k]]->second).merge_from(take_fields(std::move(node.mapped())));
        }
    });
    // The incoming copies are freed meanwhile on a thread of their own: they were allocated by
    // the thread that decoded them, so freeing them does not hold up this thread's allocations.
    if (defer && !joining.empty()) {
        std::vector<EntryMap::node_type> leftovers;
        leftovers.reserve(joining.size());
        for (std::size_t k : joining) leftovers.push_back(std::move(incoming[k].second));
        releaser_.release(std::move(leftovers));
    }
    incoming.clear();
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
    for (auto& [mrid, entry] : entries_) {
        entry.block = morvane::RdfBlock{};
        entry.field_order = 0;
    }
}

void CimDataset::register_entry(morvane::RdfBlock block, std::unique_ptr<morvane::CimElement> element) {
    // The class list is looked up before the element is handed on.
    ClassList& list = list_of(element->type_name());
    register_entry(list, std::move(block), std::move(element));
}

void CimDataset::register_entry(ClassList& class_list, morvane::RdfBlock block,
                                std::unique_ptr<morvane::CimElement> element) {
    register_entry(class_list, CimEntry{std::move(block), std::move(element)});
}

void CimDataset::register_entry(ClassList& class_list, CimEntry entry) {
    const std::unique_ptr<morvane::CimElement>& element = entry.element;
    auto existing = entries_.find(std::string_view(element->id));
    if (existing != entries_.end()) {
        CimEntry& stored = existing->second;
        const bool refined = refines(stored.element.get(), element.get());
        if (refined || refines(element.get(), stored.element.get())) {
            // The text describes one object twice, once by a class and once by a subclass (as
            // a file holding several profiles does): one object of the more specific class
            // with the fields of both, the later description's values first.
            const morvane::ClassId final_class = refined ? element->class_id() : stored.element->class_id();
            const std::string_view old_class = stored.element->type_name();
            morvane::RdfBlock& combined = own_block(stored);
            morvane::RdfBlock block = take_fields(std::move(entry));
            for (const morvane::Name& key : block.repeated_fields) combined.repeated_fields.insert(key);
            combined.merge_from(std::move(block));
            stored.block.class_name = std::string(morvane::class_info(final_class).name);
            if (refined) strike(old_class, &*existing);
            stored.element = morvane::element_from_block(morvane::class_info(final_class), stored.block);
            release_block_if_rendered(stored);
            if (refined) {
                const std::string_view new_class = morvane::class_info(final_class).name;
                if (!slots_of(new_class, class_list).where.contains(&*existing)) class_list.push_back(&*existing);
            }
            return;
        }
    }
    if (existing == entries_.end()) {
        existing = entries_.try_emplace(element->id).first;
    } else if (existing->second.element && existing->second.element->type_name() != element->type_name()) {
        // Replaced by an object of an unrelated class: the old class's list keeps naming it.
        note_stray(existing->second.element->type_name());
    }
    existing->second = std::move(entry);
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
        const EntryFields fields(entry);
        const morvane::FieldValue* value = fields->fields.find("Model.profile");
        if (value == nullptr || value->is_resource()) return;
        value->for_each_text([&](std::string_view uri) {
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
    std::size_t total = 0;
    for (const CimDataset& dataset : datasets) total += dataset.size();
    for (std::size_t i = 0; i < datasets.size(); ++i) {
        merged.merge_deferred(std::move(datasets[i]), own != nullptr ? &(*own)[i] : nullptr);
        // Room for every object once the first file's table is taken over: one rehash in all.
        if (i == 0) merged.reserve(total);
    }
    merged.rebuild_pending(morvane::hardware_threads());
    datasets.clear();
    return merged;
}

}  // namespace pelmost
