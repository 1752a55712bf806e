#include "sorvine/model_header.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "morvane/profile_meta.hpp"
#include "pelmost/entry_fields.hpp"
#include "sorvine/escape.hpp"
#include "sorvine/profile_writer.hpp"
#include "sorvine/writer_tables.hpp"

namespace sorvine {
namespace {

using morvane::FieldValue;

constexpr std::string_view kHeaderClass = "FullModel";
constexpr std::string_view kProfileKey = "Model.profile";
constexpr std::string_view kHeaderResourcePrefix = "";
constexpr std::string_view kDependentOnKey = "Model.DependentOn";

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

}  // namespace

void write_reused_header(std::string& out, const pelmost::CimDataset& dataset, std::string_view mrid,
                         const morvane::RdfBlock& block, std::optional<std::string_view> only_profile_uri,
                         const FieldValue* dependent_on) {
    const std::string_view prefix = prefix_for_type(kHeaderClass);
    out.append("  <").append(prefix).append(":FullModel rdf:about=\"");
    append_escaped_attr(out, mrid);
    out.append("\">");
    std::vector<const morvane::FieldMap::Entry*> fields;
    fields.reserve(block.fields.size());
    for (const auto& field : block.fields) fields.push_back(&field);
    std::sort(fields.begin(), fields.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* field : fields) {
        if (only_profile_uri && field->first == kProfileKey) {
            // The document holds the content of this one profile: its header says so.
            write_field(out, field->first, FieldValue::literal(std::string(*only_profile_uri)), kHeaderClass,
                        kHeaderResourcePrefix, dataset);
            continue;
        }
        if (dependent_on != nullptr && field->first == kDependentOnKey) {
            if (!dependent_on->is_list() || !dependent_on->items().empty()) {
                write_field(out, field->first, *dependent_on, kHeaderClass, kHeaderResourcePrefix, dataset);
            }
            continue;
        }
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
    HeaderCandidates out;
    for (const auto& [mrid, entry] : dataset) {
        if (entry.element == nullptr || entry.element->type_name() != kHeaderClass) continue;
        if (pelmost::block_kept(entry)) {
            out.emplace_back(mrid, &entry.block);
        } else {
            out.rendered.push_back(std::make_unique<morvane::RdfBlock>(pelmost::copy_fields(entry)));
            out.emplace_back(mrid, out.rendered.back().get());
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::optional<std::string_view> profile_uri(std::string_view profile) {
    for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
        if (row.short_name == profile) return row.uri;
    }
    return std::nullopt;
}

namespace {

// The headers of candidates that declare the profile, in mRID order: the models whose content of
// that profile the profile's document holds.
std::vector<const HeaderCandidates::value_type*> declaring(const HeaderCandidates& candidates, std::string_view uri) {
    std::vector<const HeaderCandidates::value_type*> out;
    for (const auto& candidate : candidates) {
        if (declares_profile(*candidate.second, uri)) out.push_back(&candidate);
    }
    return out;
}

// The identifier of a document that joins the content of several models of its profile: a
// name-based identifier of the profile and the joined headers' mRIDs (in mRID order), as a
// synthesised header is named from the profile and the dataset's mRIDs. It names none of the
// joined models, and the same models joined again give the same identifier.
std::string joined_document_id(std::string_view profile,
                               const std::vector<const HeaderCandidates::value_type*>& joined) {
    std::vector<std::string_view> mrids;
    mrids.reserve(joined.size());
    for (const auto* header : joined) mrids.push_back(header->first);
    return header_urn(profile, SortedMrids(mrids));
}

// The identifier of the profile's document headed by the header mrid. A header that declares
// several profiles heads several documents: the document of its first profile keeps its
// identifier, each other one takes an identifier of its own, so that reading the documents
// together gives one header per document.
std::string document_id(std::string_view mrid, const morvane::RdfBlock& block, std::string_view profile) {
    const std::optional<std::string_view> first = first_known_profile(block);
    if (!first || *first == profile) return std::string(mrid);
    return derived_header_urn(mrid, profile);
}

}  // namespace

std::optional<std::string> profile_document_id(const HeaderCandidates& candidates, std::string_view profile) {
    const std::optional<std::string_view> uri = profile_uri(profile);
    if (!uri) return std::nullopt;
    const auto joined = declaring(candidates, *uri);
    if (joined.empty()) return std::nullopt;
    if (joined.size() > 1) return joined_document_id(profile, joined);
    return document_id(joined.front()->first, *joined.front()->second, profile);
}

namespace {

// Where a dependency of a header of candidates leads once written: to the document of the
// depended-on header's first profile (the one that header heads, or the one it was joined into)
// when candidates hold that header; as it is otherwise (a boundary set's model, say).
std::string written_dependency(const HeaderCandidates& candidates, std::string_view dependency) {
    const std::string_view key = dependency.substr(std::min(dependency.find_first_not_of('#'), dependency.size()));
    const auto header = std::lower_bound(candidates.begin(), candidates.end(), key,
                                         [](const auto& candidate, std::string_view k) { return candidate.first < k; });
    if (header != candidates.end() && header->first == key) {
        if (const std::optional<std::string_view> first = first_known_profile(*header->second)) {
            if (std::optional<std::string> id = profile_document_id(candidates, *first)) return std::move(*id);
        }
    }
    return std::string(dependency);
}

}  // namespace

std::optional<FieldValue> written_dependencies(const HeaderCandidates& candidates, const morvane::RdfBlock& block,
                                               std::string_view own_id) {
    const FieldValue* value = block.fields.find(kDependentOnKey);
    if (value == nullptr || !value->is_resource()) return std::nullopt;
    std::vector<std::string> written;
    bool changed = false;
    value->for_each_text([&](std::string_view dependency) {
        std::string target = written_dependency(candidates, dependency);
        // A document depends on no document twice, and never on itself.
        if (target == own_id || std::find(written.begin(), written.end(), target) != written.end()) {
            changed = true;
            return;
        }
        if (target != dependency) changed = true;
        written.push_back(std::move(target));
    });
    if (!changed) return std::nullopt;
    if (written.size() == 1 && value->kind() == FieldValue::Kind::Resource) return FieldValue::resource(written[0]);
    return FieldValue::resource_list(std::move(written));
}

namespace {

// Appends each text of value not yet in texts.
void add_texts(std::vector<std::string>& texts, const FieldValue& value) {
    value.for_each_text([&](std::string_view text) {
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.emplace_back(text);
    });
}

FieldValue literals(std::vector<std::string> texts) {
    if (texts.size() == 1) return FieldValue::literal(std::move(texts.front()));
    return FieldValue::literal_list(std::move(texts));
}

// The header of a document that joins several models of its profile: the joined identifier, the
// profile alone, every modelling authority set the joined headers name, what they depend on as
// the written documents name it (each once, the document itself left out), and every other field
// that all of them hold with one value; the fields in ascending key order.
void write_joined_header(std::string& out, const pelmost::CimDataset& dataset, const HeaderCandidates& candidates,
                         const std::vector<const HeaderCandidates::value_type*>& joined, std::string_view profile,
                         std::string_view uri) {
    constexpr std::string_view kAuthorityKey = "Model.modelingAuthoritySet";
    const std::string id = joined_document_id(profile, joined);
    std::vector<std::string> keys;
    std::vector<std::string> authorities;
    std::vector<std::string> dependencies;
    for (const auto* header : joined) {
        for (const auto& [key, value] : header->second->fields) {
            if (std::find(keys.begin(), keys.end(), std::string_view(key)) == keys.end()) keys.emplace_back(key);
            if (key == kAuthorityKey && !value.is_resource()) add_texts(authorities, value);
            if (key == kDependentOnKey && value.is_resource()) {
                value.for_each_text([&](std::string_view dependency) {
                    std::string target = written_dependency(candidates, dependency);
                    if (target != id &&
                        std::find(dependencies.begin(), dependencies.end(), target) == dependencies.end())
                        dependencies.push_back(std::move(target));
                });
            }
        }
    }
    std::sort(keys.begin(), keys.end());
    const std::string_view prefix = prefix_for_type(kHeaderClass);
    out.append("  <").append(prefix).append(":FullModel rdf:about=\"");
    append_escaped_attr(out, id);
    out.append("\">");
    for (const std::string& key : keys) {
        if (key == kProfileKey) {
            write_field(out, key, FieldValue::literal(std::string(uri)), kHeaderClass, kHeaderResourcePrefix, dataset);
        } else if (key == kAuthorityKey) {
            if (!authorities.empty()) {
                write_field(out, key, literals(authorities), kHeaderClass, kHeaderResourcePrefix, dataset);
            }
        } else if (key == kDependentOnKey) {
            if (!dependencies.empty()) {
                write_field(out, key, FieldValue::resource_list(dependencies), kHeaderClass, kHeaderResourcePrefix,
                            dataset);
            }
        } else {
            const FieldValue* agreed = joined.front()->second->fields.find(key);
            for (const auto* header : joined) {
                const FieldValue* value = header->second->fields.find(key);
                if (agreed == nullptr || value == nullptr || !(*value == *agreed)) agreed = nullptr;
            }
            if (agreed != nullptr) write_field(out, key, *agreed, kHeaderClass, kHeaderResourcePrefix, dataset);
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
    if (joined.size() > 1) {
        write_joined_header(out, dataset, candidates, joined, profile, uri);
        return;
    }
    if (joined.empty()) {
        write_synthesized_header(out, candidates, sorted_mrids, profile, uri);
        return;
    }
    const auto& [mrid, block] = *joined.front();
    const std::string id = document_id(mrid, *block, profile);
    // What this header depends on is named as the written documents name it (a model it depends
    // on may be written joined with others into one document).
    const std::optional<FieldValue> dependencies = written_dependencies(candidates, *block, id);
    write_reused_header(out, dataset, id, *block, uri, dependencies ? &*dependencies : nullptr);
}

std::optional<std::string_view> first_known_profile(const morvane::RdfBlock& block) {
    const FieldValue* value = block.fields.find(kProfileKey);
    if (value == nullptr || value->is_resource()) return std::nullopt;
    std::optional<std::string_view> first;
    value->for_each_text([&](std::string_view uri) {
        if (first) return;
        for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
            if (row.uri == uri) {
                first = row.short_name;
                return;
            }
        }
    });
    return first;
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

void write_synthesized_header(std::string& out, const HeaderCandidates& candidates, const SortedMrids& sorted_mrids,
                              std::string_view profile, std::string_view uri) {
    const std::string scenario_time =
        header_value(candidates, "scenarioTime").value_or(std::string(kDefaultScenarioTime));
    const std::string created = header_value(candidates, "created").value_or(scenario_time);
    const std::string authority =
        header_value(candidates, "modelingAuthoritySet").value_or(std::string(kDefaultModelingAuthoritySet));
    const std::string urn = header_urn(profile, sorted_mrids);
    const std::string_view prefix = prefix_for_type(kHeaderClass);

    out.append("  <").append(prefix).append(":FullModel rdf:about=\"").append(urn).append("\">\n");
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
