#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "morvane/rdf_block.hpp"
#include "morvane/seeded_hash.hpp"

// The statements of one object that a text describes in several node elements. Within a text an
// object's statements are one set, however the text groups them: each value of a later
// description is added as the same property given again in one element adds it (a second value
// of the same form makes a list and marks the key as repeated; a value of the other form
// replaces what was there), so every grouping and order of the same statements gives the same
// fields (a list's items in the order read) and the same repeated keys.
namespace pelmost {

// Adds the values of later, another description of the object block holds, to block by the
// repeat rule, and takes later's repeated keys: keys new to block come after its own, in later's
// order; block's class name and id stay. Scans block's keys for each of later's: for an object
// described many times, ObjectStatements keeps an index instead.
void add_statements(morvane::RdfBlock& block, morvane::RdfBlock&& later);

// The statements of one object gathered from all the descriptions of a text, in time linear in
// the statements however many descriptions give them and however many keys they hold.
class ObjectStatements {
public:
    ObjectStatements() = default;
    explicit ObjectStatements(morvane::RdfBlock first) : block_(std::move(first)) {}

    // add_statements(block(), later), without scanning block()'s keys once it holds many.
    void add(morvane::RdfBlock&& later);
    morvane::RdfBlock& block() { return block_; }
    // Whether an add met a key held in the other form (a literal where a reference was, or the
    // reverse) and replaced it. Adding is then not associative: statements added one description
    // at a time and the same descriptions joined first and then added may differ.
    bool replaced() const { return replaced_; }
    const morvane::RdfBlock& block() const { return block_; }

private:
    // From this many keys on, keys and repeated keys are looked up rather than scanned for.
    static constexpr std::size_t kIndexFrom = 32;
    morvane::FieldValue* find(const morvane::Name& key);
    void mark(const morvane::Name& key);

    morvane::RdfBlock block_;
    bool replaced_ = false;
    // Made once the block is wide: where each key sits in it (keys are only appended, so a
    // position never changes), and its repeated keys.
    struct Index {
        std::unordered_map<std::string, std::size_t, morvane::SeededHash, std::equal_to<>> positions;
        std::unordered_set<std::string, morvane::SeededHash, std::equal_to<>> marked;
    };
    std::unique_ptr<Index> index_;
};

// The statements of objects that no description of a known class took yet, by object.
using HeldStatements = std::unordered_map<std::string, ObjectStatements, morvane::SeededHash, std::equal_to<>>;

}  // namespace pelmost
