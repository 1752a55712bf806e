#include "sorvine/model_header.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>

#include "morvane/profile_meta.hpp"
#include "pelmost/entry_fields.hpp"
#include "sorvine/escape.hpp"
#include "sorvine/field_renderer.hpp"
#include "sorvine/writer_tables.hpp"

namespace sorvine {
namespace {

using morvane::FieldValue;

constexpr std::string_view kHeaderClass = "FullModel";
constexpr std::string_view kProfileKey = "Model.profile";
constexpr std::string_view kHeaderResourcePrefix = "";
constexpr std::string_view kDependentOnKey = "Model.DependentOn";
constexpr std::string_view kAuthorityKey = "Model.modelingAuthoritySet";

// The fields the header profile requires once, and the one value a joined header gives such a
// field from the texts its headers give it (defined below, with the rules).
bool one_value_field(std::string_view key);
std::optional<std::string> one_value(std::string_view key, const std::vector<std::string_view>& texts);

// The text a header gives a field the header profile requires once, as the reader keeps it: of
// several statements the last. None when that text is empty.
std::optional<std::string_view> kept_text(const FieldValue& value) {
    if (value.is_resource()) return std::nullopt;
    std::string_view kept;
    value.for_each_text([&](std::string_view text) { kept = text; });
    if (kept.empty()) return std::nullopt;
    return kept;
}

bool declares_profile(const morvane::RdfBlock& block, std::string_view uri) {
    const FieldValue* value = block.fields.find(kProfileKey);
    if (value == nullptr) return false;
    if (value->kind() == FieldValue::Kind::Literal) return value->text() == uri;
    if (value->kind() == FieldValue::Kind::LiteralList) {
        const auto& items = value->items();
        return std::find(items.begin(), items.end(), uri) != items.end();
    }
    return false;
}

// A value with the items of a list in byte order, each once: a header's many-valued fields (its
// profiles, dependencies, authority sets) are sets, alike whatever order their statements came in
// and however often one was made.
FieldValue in_byte_order(const FieldValue& value) {
    if (!value.is_list()) return value;
    std::vector<std::string> items = value.items();
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return value.is_resource() ? FieldValue::resource_list(std::move(items))
                               : FieldValue::literal_list(std::move(items));
}

}  // namespace

void write_reused_header(std::string& out, const pelmost::CimDataset& dataset, std::string_view mrid,
                         const morvane::RdfBlock& block, std::optional<std::string_view> only_profile_uri,
                         const FieldValue* dependent_on) {
    const std::string_view prefix = prefix_for_type(kHeaderClass);
    out.append("  <").append(prefix).append(":FullModel rdf:about=\"");
    append_escaped_attr(out, mrid);
    out.append("\">");
    std::vector<const morvane::FieldMap::Entry*> fields;
    fields.reserve(block.fields.size() + 1);
    for (const auto& field : block.fields) fields.push_back(&field);
    // Dependencies the source header does not state (a model split into documents) are written
    // in the place of the key.
    const morvane::FieldMap::Entry added{kDependentOnKey, dependent_on != nullptr ? *dependent_on : FieldValue()};
    if (dependent_on != nullptr && block.fields.find(kDependentOnKey) == nullptr) fields.push_back(&added);
    std::sort(fields.begin(), fields.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    // A document of another profile than the header's principal one is split from a header of
    // several profiles: it names one value of each field the header profile requires once.
    const std::optional<std::string_view> principal = principal_profile(block);
    const bool split = only_profile_uri && (!principal || profile_uri(*principal) != *only_profile_uri);
    for (const auto* field : fields) {
        if (only_profile_uri && field->first == kProfileKey) {
            // The document holds the content of this one profile: its header says so.
            write_field(out, field->first, FieldValue::literal(std::string(*only_profile_uri)), kHeaderClass,
                        kHeaderResourcePrefix, dataset);
            continue;
        }
        if (split && one_value_field(field->first) && field->second.is_list()) {
            // Stated with several values: the one the reader keeps, as the source header reads.
            if (const std::optional<std::string_view> kept = kept_text(field->second)) {
                write_field(out, field->first, FieldValue::literal(*kept), kHeaderClass, kHeaderResourcePrefix,
                            dataset);
            }
            continue;
        }
        if (dependent_on != nullptr && field->first == kDependentOnKey) {
            if (!dependent_on->is_list() || !dependent_on->items().empty()) {
                write_field(out, field->first, in_byte_order(*dependent_on), kHeaderClass, kHeaderResourcePrefix,
                            dataset);
            }
            continue;
        }
        // Written as the statements it makes (write_field): the values in byte order, each once, of a
        // single-valued field the one the reader keeps last, so that the header reads back as it was
        // (the header's own document too: one header element is one header, whatever it states twice).
        write_field(out, field->first, field->second, kHeaderClass, kHeaderResourcePrefix, dataset);
    }
    out.append("\n  </").append(prefix).append(":FullModel>\n");
}

namespace {

std::string format_urn(const std::array<std::uint8_t, 20>& digest) {
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(digest.begin(), 16, bytes.begin());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x50);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "urn:uuid:";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0x0F]);
    }
    return out;
}

}  // namespace

Sha1::Sha1() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr) throw std::bad_alloc();
    if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
        throw std::runtime_error("SHA-1 is not available");
    }
}

Sha1::~Sha1() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha1::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

std::array<std::uint8_t, 20> Sha1::finish() {
    std::array<std::uint8_t, 20> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &length);
    return digest;
}

HeaderCandidates header_candidates(const pelmost::CimDataset& dataset) {
    // The headers as their class's list names them (an object stays on the list of its class; the
    // list may name one twice, or an object that now holds another class).
    std::vector<const pelmost::StoredObject*> headers;
    for (const pelmost::StoredObject& stored : dataset.of_class(kHeaderClass)) {
        if (stored.second.element != nullptr && stored.second.element->type_name() == kHeaderClass)
            headers.push_back(&stored);
    }
    std::sort(headers.begin(), headers.end(), [](const pelmost::StoredObject* a, const pelmost::StoredObject* b) {
        return std::string_view(a->first) < std::string_view(b->first);
    });
    headers.erase(std::unique(headers.begin(), headers.end()), headers.end());
    HeaderCandidates out;
    for (const pelmost::StoredObject* stored : headers) {
        const pelmost::CimEntry& entry = stored->second;
        if (pelmost::block_kept(entry)) {
            out.emplace_back(stored->first, &entry.block);
        } else {
            out.rendered.push_back(std::make_unique<morvane::RdfBlock>(pelmost::copy_fields(entry)));
            out.emplace_back(stored->first, out.rendered.back().get());
        }
    }
    return out;
}

std::optional<std::string_view> profile_uri(std::string_view profile) {
    for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
        if (row.short_name == profile) return row.uri;
    }
    return std::nullopt;
}

namespace {

using Candidate = HeaderCandidates::value_type;

constexpr std::string_view kBoundaryProfile = "EQBD";

// The headers of candidates that declare the profile, in mRID order: the models whose content of
// that profile the profile's document holds.
std::vector<const Candidate*> declaring(const HeaderCandidates& candidates, std::string_view uri) {
    std::vector<const Candidate*> out;
    for (const auto& candidate : candidates) {
        if (declares_profile(*candidate.second, uri)) out.push_back(&candidate);
    }
    return out;
}

bool declares_short_name(const morvane::RdfBlock& block, std::string_view profile) {
    const std::optional<std::string_view> uri = profile_uri(profile);
    return uri && declares_profile(block, *uri);
}

// The identifier of a document that joins the content of several models of its profile: a
// name-based identifier of the profile and the joined headers' mRIDs (in mRID order), as a
// synthesised header is named from the profile and the dataset's mRIDs. It names none of the
// joined models, and the same models joined again give the same identifier.
std::string joined_document_id(std::string_view profile, const std::vector<const Candidate*>& joined) {
    std::vector<std::string_view> mrids;
    mrids.reserve(joined.size());
    for (const auto* header : joined) mrids.push_back(header->first);
    return header_urn(profile, SortedMrids(mrids));
}

// The profile whose document a document of this profile is made on, as the dependency rule of
// the header profile asks: equipment on the boundary set, a steady state on equipment, a topology
// on a steady state, state variables on a topology; the other profiles on equipment.
std::optional<std::string_view> needed_profile(std::string_view profile) {
    static constexpr std::pair<std::string_view, std::string_view> kNeeds[] = {
        {"EQ", "EQBD"}, {"SSH", "EQ"}, {"TP", "SSH"}, {"SV", "TP"}, {"DY", "EQ"},
        {"OP", "EQ"},   {"SC", "EQ"},  {"GL", "EQ"},  {"DL", "EQ"},
    };
    for (const auto& [of, needs] : kNeeds) {
        if (of == profile) return needs;
    }
    return std::nullopt;
}

// The texts of a header's Model.DependentOn, in byte order, each once: what a header depends on,
// whatever order its statements come in and however often one was made.
std::vector<std::string_view> stored_dependencies(const morvane::RdfBlock& block) {
    std::vector<std::string_view> out;
    const FieldValue* value = block.fields.find(kDependentOnKey);
    if (value != nullptr && value->is_resource()) value->for_each_text([&](std::string_view d) { out.push_back(d); });
    distinct_in_byte_order(out);
    return out;
}

// How many documents down from the boundary set a profile's document is made (equipment 1, a
// steady state 2, a topology 3, ...), following needed_profile; the header profile and profiles
// the table does not know come after every other.
std::size_t depth(std::string_view profile) {
    if (profile == kBoundaryProfile) return 0;
    std::size_t steps = 0;
    for (std::optional<std::string_view> at = profile; at && *at != kBoundaryProfile; at = needed_profile(*at)) {
        if (++steps > morvane::profile_meta::PROFILE_URIS.size()) break;
    }
    return needed_profile(profile) ? steps : std::numeric_limits<std::size_t>::max();
}

// The identifiers of the written documents, and what their headers depend on, worked out for one
// set of candidates. A header heads the document of each profile it declares. The document of its
// principal profile keeps its identifier as long as its header is the source header (its
// Model.profile aside, which names the document's profile alone); every other document it heads,
// and that one once its header differs in any field (it depends on a document joined from several
// models, or on one that took an identifier of its own), takes a name-based identifier of the
// header and the profile: a receiver that holds the source header never meets another header
// under its identifier.
//
// Whether a header stays unchanged depends on the identifiers of the documents it depends on,
// which may depend on it in turn (headers that name one another). Every document that may keep
// its identifier is first taken to keep it, and one whose written dependencies then differ from
// its source's takes its own, until none changes: the same identifiers whichever document is asked
// for first, and a circle of unchanged headers keeps every identifier of it.
class DocumentIds {
public:
    explicit DocumentIds(const HeaderCandidates& candidates) : candidates_(candidates) {
        struct Kept {
            std::string_view profile;
            std::vector<const Candidate*> heads;
        };
        std::vector<Kept> kept;
        for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
            std::vector<const Candidate*> heads = declaring(candidates_, row.uri);
            if (heads.empty()) continue;
            const std::string key(row.short_name);
            if (heads.size() > 1) {
                ids_[key] = joined_document_id(row.short_name, heads);
            } else if (principal_profile(*heads.front()->second) != row.short_name) {
                ids_[key] = derived_header_urn(heads.front()->first, row.short_name);
            } else {
                ids_[key] = std::string(heads.front()->first);
                kept.push_back(Kept{row.short_name, std::move(heads)});
            }
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (auto at = kept.begin(); at != kept.end();) {
                const Candidate& head = *at->heads.front();
                std::vector<std::string> written = dependencies(at->heads, at->profile, head.first);
                std::sort(written.begin(), written.end());
                const std::vector<std::string_view> stored = stored_dependencies(*head.second);
                if (std::equal(written.begin(), written.end(), stored.begin(), stored.end())) {
                    ++at;
                    continue;
                }
                ids_[std::string(at->profile)] = derived_header_urn(head.first, at->profile);
                at = kept.erase(at);
                changed = true;
            }
        }
    }

    // The identifier of the profile's document; none when no header declares the profile.
    std::optional<std::string> of_profile(std::string_view profile) const {
        if (const auto known = ids_.find(profile); known != ids_.end()) return known->second;
        return std::nullopt;
    }

    // The Model.DependentOn of the profile's document headed by heads (one header, or the headers
    // joined into it), as the written documents are named, in byte order: what the heads depend
    // on, each dependency on a header of candidates leading to the document of that header made
    // for this one (of the profile this profile is made on, when the header declares it, else of
    // its principal profile); then, when the heads declare the profile this one is made on, that
    // document, which the split of one model into documents must name. Each once, never own_id.
    std::vector<std::string> dependencies(const std::vector<const Candidate*>& heads, std::string_view profile,
                                          std::string_view own_id) const {
        std::vector<std::string> out;
        const auto add = [&](std::string target) {
            if (target != own_id) out.push_back(std::move(target));
        };
        for (const Candidate* head : heads) {
            for (std::string_view dependency : stored_dependencies(*head->second)) {
                add(written_target(dependency, profile));
            }
        }
        const std::optional<std::string_view> needed = needed_profile(profile);
        if (needed && std::any_of(heads.begin(), heads.end(),
                                  [&](const Candidate* head) { return declares_short_name(*head->second, *needed); })) {
            if (std::optional<std::string> sibling = of_profile(*needed)) add(std::move(*sibling));
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    // A header's principal profile: of the profiles it declares, the one the others are made on
    // (equipment before its steady state, a steady state before its topology), of two as far from
    // the boundary set (a diagram and a geography) the lesser short name; the boundary profile only
    // when it declares no other (a model that carries the boundary set within it is the model, not
    // the boundary set). The order in which the header states its profiles plays no part.
    static std::optional<std::string_view> principal_profile(const morvane::RdfBlock& block) {
        std::optional<std::string_view> principal;
        const FieldValue* value = block.fields.find(kProfileKey);
        if (value == nullptr || value->is_resource()) return std::nullopt;
        const auto rank = [](std::string_view profile) {
            return std::pair(profile == kBoundaryProfile ? std::numeric_limits<std::size_t>::max() : depth(profile),
                             profile);
        };
        value->for_each_text([&](std::string_view uri) {
            for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
                if (row.uri != uri) continue;
                if (!principal || rank(row.short_name) < rank(*principal)) principal = row.short_name;
                return;
            }
        });
        return principal;
    }

private:
    // Where a dependency of a document of profile leads once written.
    std::string written_target(std::string_view dependency, std::string_view profile) const {
        const std::string_view key = dependency.substr(std::min(dependency.find_first_not_of('#'), dependency.size()));
        const auto header =
            std::lower_bound(candidates_.begin(), candidates_.end(), key,
                             [](const auto& candidate, std::string_view k) { return candidate.first < k; });
        if (header == candidates_.end() || header->first != key) return std::string(dependency);
        const std::optional<std::string_view> needed = needed_profile(profile);
        std::optional<std::string_view> target =
            needed && declares_short_name(*header->second, *needed) ? needed : principal_profile(*header->second);
        if (!target) return std::string(dependency);
        if (std::optional<std::string> id = of_profile(*target)) return std::move(*id);
        return std::string(dependency);
    }

    const HeaderCandidates& candidates_;
    std::map<std::string, std::string, std::less<>> ids_;
};

}  // namespace

std::optional<std::string> profile_document_id(const HeaderCandidates& candidates, std::string_view profile) {
    return DocumentIds(candidates).of_profile(profile);
}

namespace {

// A date and time of the XML Schema form ("2021-02-09T19:28:14Z", with an optional fraction of a
// second and an optional zone, none read as UTC) as a point in time that compares as the times
// do: seconds since 0000-03-01 UTC, and the fraction's digits. None for any other text.
std::optional<std::pair<std::int64_t, std::string>> instant(std::string_view text) {
    const auto digits = [&](std::size_t at, std::size_t count, int& out) {
        if (at + count > text.size()) return false;
        out = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' ||
        !digits(8, 2, day) || text[10] != 'T' || !digits(11, 2, hour) || text[13] != ':' || !digits(14, 2, minute) ||
        text[16] != ':' || !digits(17, 2, second) || month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    std::size_t at = 19;
    std::string fraction;
    if (at < text.size() && text[at] == '.') {
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) fraction.push_back(text[at]);
        if (fraction.empty()) return std::nullopt;
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    }
    std::int64_t offset = 0;
    if (at < text.size()) {
        int zone_hours = 0, zone_minutes = 0;
        if (text.substr(at) == "Z") {
            at = text.size();
        } else if ((text[at] == '+' || text[at] == '-') && text.size() == at + 6 && digits(at + 1, 2, zone_hours) &&
                   text[at + 3] == ':' && digits(at + 4, 2, zone_minutes)) {
            offset = (text[at] == '+' ? 1 : -1) * (std::int64_t{zone_hours} * 3600 + std::int64_t{zone_minutes} * 60);
            at = text.size();
        } else {
            return std::nullopt;
        }
    }
    // Days from the civil date, counted from 0000-03-01 (years begin in March, so that the leap
    // day ends a year).
    const int y = month <= 2 ? year - 1 : year;
    const int m = month <= 2 ? month + 9 : month - 3;
    const std::int64_t days = std::int64_t{365} * y + y / 4 - y / 100 + y / 400 + (153 * m + 2) / 5 + day - 1;
    return std::pair(days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second - offset, fraction);
}

// Whether time a is earlier than time b: as points in time when both are dates and times, else
// (a text a receiver cannot read as one) in byte order, after every date and time.
bool earlier(std::string_view a, std::string_view b) {
    const auto ta = instant(a);
    const auto tb = instant(b);
    if (ta && tb) return *ta != *tb ? *ta < *tb : a < b;
    if (ta || tb) return ta.has_value();
    return a < b;
}

// Whether version a is lower than version b: as numbers when both are digits only ("5", "001"),
// else in byte order, after every number.
bool lower_version(std::string_view a, std::string_view b) {
    const auto number = [](std::string_view v) {
        return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (number(a) && number(b)) {
        const std::string_view na = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        const std::string_view nb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (na.size() != nb.size()) return na.size() < nb.size();
        return na != nb ? na < nb : a < b;
    }
    if (number(a) != number(b)) return number(a);
    return a < b;
}

// The one value a joined header gives a field that its header profile requires once, from the
// texts the joined headers give it (each header's as the reader keeps it, the last of several
// statements, none when empty; in mRID order of the headers):
// - created: the latest. The joined document is made of all of them, so it is no older than the
//   newest; a receiver that orders documents by creation sees it after each of its parts.
// - scenarioTime: the time most of them give, of equally many the earliest. The models of one set
//   describe one moment; where one strays, the moment the bulk of the content is for.
// - version: the highest (as numbers when all are numbers). The joined document carries every
//   part's content at least as new as its newest version.
// - modelingAuthoritySet: the set most of them give, of equally many the least in byte order. The
//   header names one authority (the schema holds the field single-valued); no header says which
//   part of the content stands under which of several, so the choice rests on the texts alone and
//   is the same in every order of the files.
// - description: each distinct text once, in the order of the headers, joined by "; ": a free
//   text for people, who learn what each part said of itself.
// Nothing when no header gives a text.
std::optional<std::string> one_value(std::string_view key, const std::vector<std::string_view>& texts) {
    if (texts.empty()) return std::nullopt;
    if (key == kAuthorityKey) {
        std::string_view best;
        std::size_t best_count = 0;
        for (std::string_view text : texts) {
            const auto count = static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
            if (count > best_count || (count == best_count && text < best)) {
                best = text;
                best_count = count;
            }
        }
        return std::string(best);
    }
    if (key == "Model.created") return std::string(*std::max_element(texts.begin(), texts.end(), earlier));
    if (key == "Model.version") return std::string(*std::max_element(texts.begin(), texts.end(), lower_version));
    if (key == "Model.scenarioTime") {
        std::string_view best;
        std::size_t best_count = 0;
        for (std::string_view text : texts) {
            const auto count = static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
            if (count > best_count || (count == best_count && earlier(text, best))) {
                best = text;
                best_count = count;
            }
        }
        return std::string(best);
    }
    std::vector<std::string_view> distinct;
    for (std::string_view text : texts) {
        if (std::find(distinct.begin(), distinct.end(), text) == distinct.end()) distinct.push_back(text);
    }
    std::string joined;
    for (std::string_view text : distinct) {
        if (!joined.empty()) joined.append("; ");
        joined.append(text);
    }
    return joined;
}

bool one_value_field(std::string_view key) {
    return key == "Model.created" || key == "Model.scenarioTime" || key == "Model.version" ||
           key == "Model.description" || key == kAuthorityKey;
}

// The header of a document that joins several models of its profile: the joined identifier, the
// profile alone, what they depend on as the written documents name it (each once, the document
// itself left out), the fields the header profile requires once made one value each (one_value)
// from those of the headers that give them, and every other field that all of them hold alike;
// the fields in ascending key order.
void write_joined_header(std::string& out, const pelmost::CimDataset& dataset, const DocumentIds& ids,
                         const std::vector<const Candidate*>& joined, std::string_view profile, std::string_view uri) {
    const std::string id = joined_document_id(profile, joined);
    std::vector<std::string> keys;
    for (const auto* header : joined) {
        for (const auto& [key, value] : header->second->fields) {
            if (std::find(keys.begin(), keys.end(), std::string_view(key)) == keys.end()) keys.emplace_back(key);
        }
    }
    std::vector<std::string> dependencies = ids.dependencies(joined, profile, id);
    if (!dependencies.empty() && std::find(keys.begin(), keys.end(), kDependentOnKey) == keys.end()) {
        keys.emplace_back(kDependentOnKey);
    }
    std::sort(keys.begin(), keys.end());
    const std::string_view prefix = prefix_for_type(kHeaderClass);
    out.append("  <").append(prefix).append(":FullModel rdf:about=\"");
    append_escaped_attr(out, id);
    out.append("\">");
    for (const std::string& key : keys) {
        if (key == kProfileKey) {
            write_field(out, key, FieldValue::literal(std::string(uri)), kHeaderClass, kHeaderResourcePrefix, dataset);
        } else if (key == kDependentOnKey) {
            if (!dependencies.empty()) {
                write_field(out, key, FieldValue::resource_list(dependencies), kHeaderClass, kHeaderResourcePrefix,
                            dataset);
            }
        } else if (one_value_field(key)) {
            // Each header's text as the reader keeps it (of a field stated several times the last).
            std::vector<std::string_view> texts;
            for (const auto* header : joined) {
                const FieldValue* value = header->second->fields.find(key);
                if (value == nullptr) continue;
                if (const std::optional<std::string_view> kept = kept_text(*value)) texts.push_back(*kept);
            }
            if (std::optional<std::string> value = one_value(key, texts)) {
                write_field(out, key, FieldValue::literal(std::move(*value)), kHeaderClass, kHeaderResourcePrefix,
                            dataset);
            }
        } else {
            // Lists agree when they hold the same items, in whatever order.
            std::optional<FieldValue> agreed;
            for (const auto* header : joined) {
                const FieldValue* value = header->second->fields.find(key);
                if (value == nullptr) {
                    agreed.reset();
                    break;
                }
                FieldValue ordered = in_byte_order(*value);
                if (header == joined.front()) {
                    agreed = std::move(ordered);
                } else if (!(ordered == *agreed)) {
                    agreed.reset();
                    break;
                }
            }
            if (agreed) write_field(out, key, *agreed, kHeaderClass, kHeaderResourcePrefix, dataset);
        }
    }
    out.append("\n  </").append(prefix).append(":FullModel>\n");
}

}  // namespace

void write_model_header(std::string& out, const pelmost::CimDataset& dataset, const HeaderCandidates& candidates,
                        const SortedMrids& sorted_mrids, std::string_view profile, std::string_view uri) {
    // A document that holds the content of several models of its profile (the two TSOs' EQ of
    // one set, written as one EQ document) reuses none of their headers: each names one model.
    const auto joined = declaring(candidates, uri);
    if (joined.empty()) {
        // Made on the document of the profile this one is made on, as any other written header.
        std::optional<std::string> dependency;
        if (const std::optional<std::string_view> needed = needed_profile(profile)) {
            if (!declaring(candidates, *profile_uri(*needed)).empty()) {
                dependency = DocumentIds(candidates).of_profile(*needed);
            } else if (sorted_mrids.name_at == nullptr) {
                dependency = header_urn(*needed, sorted_mrids);
            }
        }
        write_synthesized_header(out, candidates, sorted_mrids, profile, uri, dependency);
        return;
    }
    DocumentIds ids(candidates);
    if (joined.size() > 1) {
        write_joined_header(out, dataset, ids, joined, profile, uri);
        return;
    }
    const auto& [mrid, block] = *joined.front();
    const std::string id = *ids.of_profile(profile);
    // What this header depends on is named as the written documents name it (a model it depends
    // on may be written joined with others into one document, or split into several); both lists
    // are in byte order.
    const std::vector<std::string> written = ids.dependencies(joined, profile, id);
    const std::vector<std::string_view> stored = stored_dependencies(*block);
    if (std::equal(written.begin(), written.end(), stored.begin(), stored.end())) {
        write_reused_header(out, dataset, id, *block, uri);
        return;
    }
    const FieldValue* value = block->fields.find(kDependentOnKey);
    const FieldValue dependencies = written.size() == 1 && value != nullptr &&
                                            value->kind() == FieldValue::Kind::Resource
                                        ? FieldValue::resource(written.front())
                                        : FieldValue::resource_list(written);
    write_reused_header(out, dataset, id, *block, uri, &dependencies);
}

std::optional<std::string_view> principal_profile(const morvane::RdfBlock& block) {
    return DocumentIds::principal_profile(block);
}

std::string derived_header_urn(std::string_view mrid, std::string_view profile) {
    Sha1 sha;
    sha.update(
        std::string_view(reinterpret_cast<const char*>(HEADER_NAMESPACE_UUID.data()), HEADER_NAMESPACE_UUID.size()));
    sha.update(profile);
    static constexpr char one = '\1';
    sha.update(std::string_view(&one, 1));
    sha.update(mrid);
    return format_urn(sha.finish());
}

bool synthesized_on_synthesized(const HeaderCandidates& candidates, std::string_view profile) {
    const std::optional<std::string_view> uri = profile_uri(profile);
    const std::optional<std::string_view> needed = needed_profile(profile);
    return uri && needed && declaring(candidates, *uri).empty() && declaring(candidates, *profile_uri(*needed)).empty();
}

void write_synthesized_header(std::string& out, const HeaderCandidates& candidates, const SortedMrids& sorted_mrids,
                              std::string_view profile, std::string_view uri,
                              const std::optional<std::string>& dependency) {
    const std::string scenario_time =
        header_value(candidates, "scenarioTime").value_or(std::string(kDefaultScenarioTime));
    const std::string created = header_value(candidates, "created").value_or(scenario_time);
    const std::string authority =
        header_value(candidates, "modelingAuthoritySet").value_or(std::string(kDefaultModelingAuthoritySet));
    const std::string_view prefix = prefix_for_type(kHeaderClass);
    out.append("  <").append(prefix).append(":FullModel rdf:about=\"");
    if (sorted_mrids.name_at != nullptr) {
        *sorted_mrids.name_at = out.size();
        out.append(kUrnStandIn);
    } else {
        out.append(header_urn(profile, sorted_mrids));
    }
    out.append("\">\n");
    if (dependency) {
        const std::optional<AttrMeta> meta = attr_meta(kDependentOnKey, kHeaderClass);
        out.append("    <")
            .append(meta ? meta->prefix : std::string_view("cim"))
            .append(":Model.DependentOn rdf:resource=\"");
        append_escaped_attr(out, *dependency);
        out.append("\"/>\n");
    }
    write_header_field(out, "created", created);
    std::string description(profile);
    description.append(kSynthesizedDescriptionSuffix);
    write_header_field(out, "description", description);
    write_header_field(out, "modelingAuthoritySet", authority);
    write_header_field(out, "profile", uri);
    write_header_field(out, "scenarioTime", scenario_time);
    write_header_field(out, "version", "1");
    out.append("  </").append(prefix).append(":FullModel>\n");
}

std::optional<std::string> header_value(const HeaderCandidates& candidates, std::string_view name) {
    std::string key = "Model.";
    key.append(name);
    for (const auto& [mrid, block] : candidates) {
        const FieldValue* value = block->fields.find(key);
        if (value != nullptr && value->kind() == FieldValue::Kind::Literal && !value->text().empty()) {
            return std::string(value->text());
        }
    }
    return std::nullopt;
}

std::optional<std::string> header_value(const pelmost::CimDataset& dataset, std::string_view name) {
    return header_value(header_candidates(dataset), name);
}

void write_header_field(std::string& out, std::string_view name, std::string_view value) {
    std::string key = "Model.";
    key.append(name);
    const std::optional<AttrMeta> meta = attr_meta(key, kHeaderClass);
    const std::string_view prefix = meta ? meta->prefix : std::string_view("cim");
    out.append("    <").append(prefix).append(":").append(key).append(">");
    append_escaped_text(out, value);
    out.append("</").append(prefix).append(":").append(key).append(">\n");
}

std::string header_urn(std::string_view profile, const pelmost::CimDataset& dataset) {
    return header_urn(profile, dataset.sorted_mrids());
}

std::string header_urn(std::string_view profile, const SortedMrids& mrids) {
    Sha1 sha;
    sha.update(
        std::string_view(reinterpret_cast<const char*>(HEADER_NAMESPACE_UUID.data()), HEADER_NAMESPACE_UUID.size()));
    sha.update(profile);
    if (!mrids.joined.empty()) {
        sha.update(mrids.joined);
    } else {
        static constexpr char zero = '\0';
        for (std::string_view mrid : mrids.list) {
            sha.update(std::string_view(&zero, 1));
            sha.update(mrid);
        }
    }
    return format_urn(sha.finish());
}

}  // namespace sorvine
