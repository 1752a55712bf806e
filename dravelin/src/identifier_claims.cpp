#include "src/identifier_claims.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "morvane/profile_meta.hpp"
#include "morvane/schema.hpp"
#include "morvane/seeded_hash.hpp"
#include "pelmost/entry_fields.hpp"

namespace dravelin {

namespace rules {

namespace {

const runtime::ContextValue<CallClaims> current_claims;

}  // namespace

ScopedClaims::ScopedClaims(const CallClaims& claims) : scope_(current_claims, &claims) {}

std::span<const IdentifierClaim> identifier_claims_of(const pelmost::CimDataset& ds) {
    const CallClaims* claims = current_claims.get();
    if (claims == nullptr || claims->merged != &ds) return {};
    return claims->claims;
}

}  // namespace rules

namespace detail {

namespace {

using morvane::FieldValue;
using pelmost::ProfileBits;

// Attribute key -> the profiles that list it. Built once and never destroyed, so a worker still
// running at interpreter exit never reads a destroyed table.
const std::unordered_map<std::string_view, ProfileBits>& attribute_profiles() {
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string_view, ProfileBits>();
        for (const auto& row : morvane::profile_meta::ATTR_ORIGINS) {
            ProfileBits bits = 0;
            for (std::string_view code : row.profiles) bits |= pelmost::profile_bit_of(code);
            t->emplace(row.name, bits);
        }
        return t;
    }();
    return *table;
}

std::string_view class_of(const pelmost::CimEntry& entry) {
    if (pelmost::block_kept(entry) || entry.element == nullptr) return entry.block.class_name;
    return entry.element->type_name();
}

// Whether one class is the other or one of its ancestors: two descriptions of one object may
// name it by its class and by a class it derives from. Unknown classes count as related only when
// equal.
bool related_classes(std::string_view a, std::string_view b) {
    if (a == b || a.empty() || b.empty()) return true;
    const morvane::ClassInfo* ca = morvane::find_class(a);
    const morvane::ClassInfo* cb = morvane::find_class(b);
    if (ca == nullptr || cb == nullptr) return false;
    return morvane::is_same_or_subclass(ca->id, cb->id) || morvane::is_same_or_subclass(cb->id, ca->id);
}

// The class a finding on a claimed identifier names, whichever description came first: the more
// specific of two related classes, the lesser name of two unrelated ones.
std::string_view named_class(std::string_view a, std::string_view b) {
    if (a == b || b.empty()) return a;
    if (a.empty()) return b;
    const morvane::ClassInfo* ca = morvane::find_class(a);
    const morvane::ClassInfo* cb = morvane::find_class(b);
    if (ca != nullptr && cb != nullptr) {
        if (morvane::is_same_or_subclass(ca->id, cb->id)) return a;
        if (morvane::is_same_or_subclass(cb->id, ca->id)) return b;
    }
    return std::min(a, b);
}

bool as_number(std::string_view text, double& out) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, out);
    return error == std::errc() && at == end;
}

// Whether two values of one field say the same: equal texts, numbers written differently ("1.0"
// and "1"), or lists of the same items in whatever order their statements came.
bool same_value(const FieldValue& a, const FieldValue& b) {
    if (a == b) return true;
    if (a.is_list() && b.is_list() && a.kind() == b.kind()) {
        std::vector<std::string_view> x(a.items().begin(), a.items().end());
        std::vector<std::string_view> y(b.items().begin(), b.items().end());
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        return x == y;
    }
    if (a.is_list() || b.is_list() || a.is_resource() || b.is_resource()) return false;
    double x = 0;
    double y = 0;
    return as_number(a.text(), x) && as_number(b.text(), y) && x == y;
}

// Whether the incoming description of an object and the stored one disagree: another class, or
// another value of a field that both give and that one of the shared profiles lists.
bool disagree(const pelmost::CimEntry& incoming, const pelmost::CimEntry& stored, ProfileBits shared) {
    if (!related_classes(class_of(incoming), class_of(stored))) return true;
    const pelmost::EntryFields mine(incoming);
    const pelmost::EntryFields theirs(stored);
    const auto& profiles = attribute_profiles();
    for (const auto& [key, value] : mine->fields) {
        const auto listed = profiles.find(std::string_view(key));
        if (listed == profiles.end() || (listed->second & shared) == 0) continue;
        const FieldValue* other = theirs->fields.find(key);
        if (other != nullptr && !same_value(value, *other)) return true;
    }
    return false;
}

std::vector<std::string> header_ids(const pelmost::CimDataset& dataset) {
    std::vector<std::string> ids;
    for (std::string_view class_name : {std::string_view("FullModel"), std::string_view("DifferenceModel")}) {
        for (const auto& [mrid, entry] : dataset.of_class(class_name)) ids.emplace_back(mrid);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool share_a_header(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (const std::string& id : a) {
        if (std::binary_search(b.begin(), b.end(), id)) return true;
    }
    return false;
}

}  // namespace

void ClaimFinder::index(std::size_t at, const pelmost::ClassLists& own) {
    const auto file = static_cast<std::uint32_t>(at);
    for (const auto& [class_name, list] : own) {
        for (const pelmost::StoredObject* object : list) {
            if (object == nullptr) continue;
            auto [place, added] = index_.try_emplace(std::string_view(object->first), Described{object, kNoLink});
            // An object the file lists twice (under two classes) is one description of it.
            if (!added && place->second.head != kNoLink && links_[place->second.head].file == file) continue;
            links_.push_back(Link{file, place->second.head});
            place->second.head = static_cast<std::uint32_t>(links_.size() - 1);
        }
    }
    files_[at].indexed = true;
}

void ClaimFinder::compare(const pelmost::CimDataset& dataset, std::span<const std::string> codes,
                          std::span<const pelmost::ClassLists* const> earlier_own) {
    File file;
    for (const std::string& code : codes) file.profiles |= pelmost::profile_bit_of(code);
    file.models = header_ids(dataset);
    // The profiles this file shares with each earlier file of another model (none with its own
    // model's files, nor with files that declare none of its profiles).
    std::vector<ProfileBits> shared(files_.size(), 0);
    bool any = false;
    for (std::size_t i = 0; i < files_.size() && i < earlier_own.size(); ++i) {
        const ProfileBits common = files_[i].profiles & file.profiles;
        if (common == 0 || share_a_header(files_[i].models, file.models)) continue;
        shared[i] = common;
        any = true;
        // A file's objects are indexed once, when a later file first shares a profile with it:
        // each file costs its objects once, however many files come after it.
        if (!files_[i].indexed) index(i, *earlier_own[i]);
    }
    if (any) {
        for (const auto& [mrid, entry] : dataset) {
            const auto met = index_.find(std::string_view(mrid));
            if (met == index_.end()) continue;
            ProfileBits with = 0;
            for (std::uint32_t at = met->second.head; at != kNoLink; at = links_[at].next) {
                if (links_[at].file < shared.size()) with |= shared[links_[at].file];
            }
            if (with == 0) continue;
            const pelmost::CimEntry& stored = met->second.object->second;
            if (!disagree(entry, stored, with)) continue;
            found_.push_back(
                rules::IdentifierClaim{std::string(mrid), std::string(named_class(class_of(entry), class_of(stored)))});
        }
    }
    files_.push_back(std::move(file));
}

std::vector<rules::IdentifierClaim> ClaimFinder::claims() && {
    std::vector<rules::IdentifierClaim> out = std::move(found_);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.mrid != b.mrid) return a.mrid < b.mrid;
        return a.class_name < b.class_name;
    });
    // One claim per identifier: of several (three models), the one of the least class name.
    out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.mrid == b.mrid; }),
              out.end());
    return out;
}

}  // namespace detail

}  // namespace dravelin
