#pragma once

// Finding the identifiers that two models of a call claim for different things
// (dravelin/rules/identifier_claims.hpp), file by file as the files are merged.

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dravelin/rules/identifier_claims.hpp"
#include "morvane/seeded_hash.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin::detail {

// Compares each file, before it is merged, with the earlier files of the call that declare one of
// its profiles and belong to other models (no header in common): an object that such a file
// describes too, under another class or with another value of a field of a profile both declare,
// is claimed twice. The earlier file's values are read from the merged object, which holds them
// (the files merged meanwhile describe it in profiles of their own). A model given twice (the
// boundary set in two files) shares its header and is never compared with itself; an object two
// models describe alike is no claim. Files that share no profile with another model's cost
// nothing but their header's look-up; the others are indexed once each, so many models of one
// profile cost their objects, not their objects times the files.
class ClaimFinder {
public:
    // The next file of the call, declaring codes, before it is merged; earlier_own: the class
    // lists of the files taken before, in order, naming the objects of the merged dataset.
    void compare(const pelmost::CimDataset& dataset, std::span<const std::string> codes,
                 std::span<const pelmost::ClassLists* const> earlier_own);
    // The claims found, in ascending byte order of the identifiers, each once.
    std::vector<rules::IdentifierClaim> claims() &&;

private:
    struct File {
        pelmost::ProfileBits profiles = 0;
        std::vector<std::string> models;  // the mRIDs of its headers, in ascending order
        bool indexed = false;             // its objects are in index_
    };
    static constexpr std::uint32_t kNoLink = std::numeric_limits<std::uint32_t>::max();
    // One earlier file that describes an object, and the next (a list per object in links_).
    struct Link {
        std::uint32_t file;
        std::uint32_t next;
    };
    struct Described {
        const pelmost::StoredObject* object;  // the merged object
        std::uint32_t head;                   // the first of the indexed files that describe it
    };
    // Adds the objects of the earlier file at (its class lists own) to index_.
    void index(std::size_t at, const pelmost::ClassLists& own);

    std::vector<File> files_;  // one per file compared, in order
    std::unordered_map<std::string_view, Described, morvane::SeededHash, std::equal_to<>> index_;
    std::vector<Link> links_;
    std::vector<rules::IdentifierClaim> found_;
};

}  // namespace dravelin::detail
