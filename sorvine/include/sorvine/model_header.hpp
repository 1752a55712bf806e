#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane/rdf_block.hpp"
#include "pelmost/cim_dataset.hpp"

namespace sorvine {

// Name space of the name-based UUIDs of synthesised headers:
// 3b8e5f0a-9c41-4d2e-a716-5d0b6f93c248. Changing it changes every synthesised identifier.
inline constexpr std::array<std::uint8_t, 16> HEADER_NAMESPACE_UUID{0x3b, 0x8e, 0x5f, 0x0a, 0x9c, 0x41, 0x4d, 0x2e,
                                                                    0xa7, 0x16, 0x5d, 0x0b, 0x6f, 0x93, 0xc2, 0x48};

inline constexpr std::string_view kSynthesizedDescriptionSuffix = " profile, header synthesized by velkar";
inline constexpr std::string_view kDefaultModelingAuthoritySet = "urn:velkar:unknown-modeling-authority-set";
inline constexpr std::string_view kDefaultScenarioTime = "1970-01-01T00:00:00Z";

// The FullModel entries of a dataset as (mRID, fields), in ascending byte order of the mRID. The
// fields are the entry's block, or its record's rendering held here when the block was not kept.
struct HeaderCandidates : std::vector<std::pair<std::string_view, const morvane::RdfBlock*>> {
    std::vector<std::unique_ptr<morvane::RdfBlock>> rendered;
};
HeaderCandidates header_candidates(const pelmost::CimDataset& dataset);

// The dataset's mRIDs in ascending byte order, that a synthesised header is named from: as a
// list, or (quicker to hash) as one text holding each of them after a zero byte (DatasetWriter::joined_mrids).
// An empty text stands for the list. Or not at hand yet (later): a synthesised header's name is
// then written as kUrnStandIn, of the name's length, and its place in the text written is given
// in *name_at, for header_urn's name to go there once the mRIDs are at hand (hashing them all
// takes a while on a large set).
struct SortedMrids {
    SortedMrids(std::span<const std::string_view> list) : list(list) {}  // NOLINT(google-explicit-constructor)
    SortedMrids(const std::vector<std::string_view>& list)               // NOLINT(google-explicit-constructor)
        : list(list) {}
    static SortedMrids joined_text(std::string_view joined) {
        SortedMrids out(std::span<const std::string_view>{});
        out.joined = joined;
        return out;
    }
    static SortedMrids later(std::size_t* name_at) {
        SortedMrids out(std::span<const std::string_view>{});
        out.name_at = name_at;
        return out;
    }
    std::span<const std::string_view> list;
    std::string_view joined;
    std::size_t* name_at = nullptr;
};
// What a synthesised header's name is written as when the mRIDs are not at hand.
inline constexpr std::string_view kUrnStandIn = "urn:uuid:00000000-0000-0000-0000-000000000000";

// The profile URI of a PROFILE_URIS short name.
std::optional<std::string_view> profile_uri(std::string_view profile);

// Writes the header of a profile document: the FullModel with the smallest mRID whose
// Model.profile names profile_uri, with every field it holds except that its Model.profile
// names profile_uri alone (the document holds that profile's content only) and its
// Model.DependentOn names the written documents (see profile_document_id); a header of its own
// when several FullModels declare the profile (their content is joined into one document); or a
// synthesised one, which depends on the document of the profile its own is made on (equipment for
// a steady state, ...: needed_profile's table). sorted_mrids: the keys of the dataset's entries in
// ascending byte order; not later when synthesized_on_synthesized holds.
void write_model_header(std::string& out, const pelmost::CimDataset& dataset, const HeaderCandidates& candidates,
                        const SortedMrids& sorted_mrids, std::string_view profile, std::string_view profile_uri);
// The profile whose document carries a header's identifier on, if its header stays as it is: of
// the PROFILE_URIS profiles it declares, the one the others are made on (equipment before its
// steady state and its operation profile, a steady state before its topology; of two as far from
// the boundary set the lesser short name), the boundary profile only when it declares no other.
// The order of the header's Model.profile values plays no part.
std::optional<std::string_view> principal_profile(const morvane::RdfBlock& block);
// The identifier of a document headed by a header mrid that is not the header's own: "urn:uuid:"
// and a version-5 UUID of the profile and the header's mRID.
std::string derived_header_urn(std::string_view mrid, std::string_view profile);
// The identifier the header of a profile's document carries (as write_model_header writes it);
// nothing when no FullModel of candidates declares the profile. One declaring header: its own
// identifier when the document is that of its principal profile and the written header is the
// source header (but for Model.profile), else derived_header_urn. Several: a name-based identifier
// of the profile and their mRIDs. The written Model.DependentOn of a document names, for each
// dependency on a header of candidates, that header's document of the profile the document's own
// is made on (equipment for a steady state, a steady state for a topology, ...) when the header
// declares it, else of its principal profile; and, when the document's headers declare the
// profile its own is made on, that document (one model split into several documents).
std::optional<std::string> profile_document_id(const HeaderCandidates& candidates, std::string_view profile);
// Writes one FullModel as a header, every field of its block in ascending key order (the items of a
// many-valued one in byte order, of a single-valued one stated several times the one the reader
// keeps last, so that it reads back as it was); with only_profile_uri, Model.profile names that
// profile alone, and when that is not the header's principal profile (a document split from a
// header of several profiles) a field the header profile requires once names only the value the
// reader keeps; with dependent_on, Model.DependentOn is written with that value instead of the
// stored one (an empty list: not at all).
void write_reused_header(std::string& out, const pelmost::CimDataset& dataset, std::string_view mrid,
                         const morvane::RdfBlock& block, std::optional<std::string_view> only_profile_uri,
                         const morvane::FieldValue* dependent_on = nullptr);
// A synthesised header: borrowed or default values, and, with dependency, a Model.DependentOn on
// that document (written first, in the key order of a header's fields).
void write_synthesized_header(std::string& out, const HeaderCandidates& candidates, const SortedMrids& sorted_mrids,
                              std::string_view profile, std::string_view profile_uri,
                              const std::optional<std::string>& dependency = std::nullopt);
// Whether a document of the profile has a synthesised header that depends on a document with a
// synthesised header too: its dependency is named by the hash over every mRID, so that
// write_model_header needs the mRIDs at hand (not SortedMrids::later).
bool synthesized_on_synthesized(const HeaderCandidates& candidates, std::string_view profile);
// The first non-empty Literal "Model." + name among the headers, in mRID order.
std::optional<std::string> header_value(const HeaderCandidates& candidates, std::string_view name);
std::optional<std::string> header_value(const pelmost::CimDataset& dataset, std::string_view name);
void write_header_field(std::string& out, std::string_view name, std::string_view value);
// "urn:uuid:" and the version-5 UUID of the profile and the dataset's sorted mRIDs.
std::string header_urn(std::string_view profile, const pelmost::CimDataset& dataset);
std::string header_urn(std::string_view profile, const SortedMrids& sorted_mrids);

// SHA-1 of bytes fed piece by piece.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;
    void update(std::string_view bytes);
    std::array<std::uint8_t, 20> finish();

private:
    void* ctx_;
};

}  // namespace sorvine
