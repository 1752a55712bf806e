#include "pelmost/cim_dataset.hpp"

#include <algorithm>
#include <utility>

#include "morvane/registry.hpp"

namespace pelmost {
namespace {

void strike(TypeIndex& index, std::string_view class_name, std::string_view mrid) {
    auto it = index.find(class_name);
    if (it == index.end()) return;
    std::erase(it->second, mrid);
}

std::vector<std::string>& list_of(TypeIndex& index, std::string_view class_name) {
    auto it = index.find(class_name);
    if (it != index.end()) return it->second;
    return index.emplace(std::string(class_name), std::vector<std::string>{}).first->second;
}

}  // namespace

const CimEntry* CimDataset::find(std::string_view mrid) const {
    auto it = entries.find(mrid);
    return it == entries.end() ? nullptr : &it->second;
}

CimEntry* CimDataset::find(std::string_view mrid) {
    auto it = entries.find(mrid);
    return it == entries.end() ? nullptr : &it->second;
}

const morvane::CimElement* CimDataset::find_element(std::string_view mrid) const {
    const CimEntry* entry = find(mrid);
    return entry ? entry->element.get() : nullptr;
}

std::span<const std::string> CimDataset::mrids_of(std::string_view class_name) const {
    auto it = type_index.find(class_name);
    if (it == type_index.end()) return {};
    return it->second;
}

std::vector<std::string_view> CimDataset::sorted_mrids() const {
    std::vector<std::string_view> keys;
    keys.reserve(entries.size());
    for (const auto& [mrid, entry] : entries) keys.emplace_back(mrid);
    std::sort(keys.begin(), keys.end());
    return keys;
}

void CimDataset::set(std::string_view mrid, std::unique_ptr<morvane::CimElement> element) {
    const std::string_view new_class = element->type_name();
    auto existing = entries.find(mrid);
    if (existing != entries.end() && existing->second.element &&
        existing->second.element->type_name() != new_class) {
        strike(type_index, existing->second.element->type_name(), mrid);
    }
    std::vector<std::string>& list = list_of(type_index, new_class);
    if (std::find(list.begin(), list.end(), mrid) == list.end()) list.emplace_back(mrid);

    morvane::RdfBlock block = element->to_block();
    if (existing != entries.end()) {
        existing->second = CimEntry{std::move(block), std::move(element)};
    } else {
        entries.emplace(std::string(mrid), CimEntry{std::move(block), std::move(element)});
    }
}

void CimDataset::merge(CimDataset&& other) {
    if (entries.empty()) {
        // Nothing to combine: take the entries whole and list each mRID once, in the order the
        // entry-by-entry merge would have visited them.
        entries = std::move(other.entries);
        other.entries.clear();
        other.type_index.clear();
        std::string_view last_type;
        std::vector<std::string>* last_list = nullptr;
        for (const auto& [mrid, entry] : entries) {
            const std::string_view type_name = entry.element->type_name();
            if (last_list == nullptr || type_name != last_type) {
                last_list = &list_of(type_index, type_name);
                last_type = type_name;
            }
            last_list->push_back(mrid);
        }
        return;
    }
    const morvane::BlockRegistry constructors = morvane::registry();
    entries.reserve(entries.size() + other.entries.size());
    while (!other.entries.empty()) {
        auto node = other.entries.extract(other.entries.begin());
        auto stored = entries.find(node.key());
        if (stored != entries.end()) {
            CimEntry& target = stored->second;
            target.block.merge_from(std::move(node.mapped().block));
            auto ctor = constructors.find(std::string_view(target.block.class_name));
            if (ctor != constructors.end()) target.element = ctor->second(target.block);
            continue;
        }
        list_of(type_index, node.mapped().element->type_name()).push_back(node.key());
        entries.insert(std::move(node));
    }
    other.type_index.clear();
}

std::optional<CimEntry> CimDataset::remove(std::string_view mrid) {
    auto it = entries.find(mrid);
    if (it == entries.end()) return std::nullopt;
    auto node = entries.extract(it);
    if (node.mapped().element) strike(type_index, node.mapped().element->type_name(), node.key());
    return std::move(node.mapped());
}

void CimDataset::drop_blocks() {
    for (auto& [mrid, entry] : entries) entry.block = morvane::RdfBlock{};
}

void CimDataset::register_entry(morvane::RdfBlock block, std::unique_ptr<morvane::CimElement> element) {
    // The class list is looked up before the element is handed on.
    std::vector<std::string>& list = list_of(type_index, element->type_name());
    register_entry(list, std::move(block), std::move(element));
}

void CimDataset::register_entry(std::vector<std::string>& class_list, morvane::RdfBlock block,
                                std::unique_ptr<morvane::CimElement> element) {
    class_list.push_back(block.id);
    auto [it, inserted] = entries.try_emplace(block.id);
    it->second = CimEntry{std::move(block), std::move(element)};
}

std::vector<std::string>& CimDataset::class_list(std::string_view class_name) { return list_of(type_index, class_name); }

}  // namespace pelmost
