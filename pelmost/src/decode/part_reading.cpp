#include "decode/part_reading.hpp"

#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "morvane/registry.hpp"
#include "morvane/schema.hpp"
#include "morvane/seeded_hash.hpp"
#include "pelmost/entry_fields.hpp"
#include "store/statements.hpp"

namespace pelmost {
namespace {

// One part's objects, handed to out in document order instead of being registered. A part knows
// only the objects it read itself: the statements of one it listed are added to its last entry as
// the whole decode's dataset adds them to the object (its element is built again at the part's
// end); the rest is held by the reader, and left to the parted decode, which places it among the
// other parts.
class PartSink final : public ReadSink {
public:
    PartSink(std::vector<CimEntry>& out, std::span<const std::size_t> stop_at) : out_(out), stop_at_(stop_at) {}

    // The part's objects are not looked up as they are listed: they meet where the parts are
    // joined by mRID.
    bool add_entry(std::string_view /*type_name*/, CimEntry&& entry, bool& /*met_again*/) override {
        out_.push_back(std::move(entry));
        return true;
    }
    bool add_class(std::string_view /*type_name*/, morvane::ClassId class_id, morvane::RdfBlock& block,
                   bool& /*met_again*/) override {
        joined_entries_.try_emplace(out_.size(), JoinedEntry{class_id, ObjectStatements(std::move(block))});
        out_.emplace_back();
        return true;
    }
    bool add_statements(morvane::RdfBlock& block) override;
    void held_anew(std::string_view id) override { held_order_.emplace_back(id); }
    // A reading past its part stops before a child of the root that starts where a later part
    // does.
    bool stops_before(std::size_t offset) override {
        while (next_stop_ < stop_at_.size() && stop_at_[next_stop_] < offset) ++next_stop_;
        return next_stop_ < stop_at_.size() && stop_at_[next_stop_] == offset;
    }
    // A document type declaration may come with anything: such a text is not read in parts.
    bool takes_doc_type() const override { return false; }
    bool wants_id_hashes() const override { return true; }

    // At a part's end: the entries that later descriptions joined, or that were listed by their
    // class alone, get their elements built from all their statements.
    void build_joined_entries();
    // What a part still holds at its end (held, which the reader handed over, and which loses
    // them), as the blocks the parted decode joins: the statements of each object of no class in
    // the part, one block an object, in the order its first description came.
    std::vector<morvane::RdfBlock> unclassed_blocks_in_order(HeldStatements& held);
    // Whether every join of descriptions the sink made gives what the whole decode gives.
    bool exact() const { return exact_; }

private:
    // The object id among the objects the part listed so far, or null when the part listed none
    // of that id.
    struct JoinedEntry;
    struct PartObject {
        std::size_t last = 0;           // its last entry in out_
        JoinedEntry* joined = nullptr;  // that entry's gathered statements, once it has them
    };
    PartObject* part_object(std::string_view id);

    std::vector<CimEntry>& out_;
    std::span<const std::size_t> stop_at_;
    std::size_t next_stop_ = 0;
    // The identifiers the reader held, in the order their first descriptions came.
    std::vector<std::string> held_order_;
    // Once the part met a node of no known class: the objects it listed, by identifier (a view of
    // the element's own, or of its statements' until its element is built), for the first
    // `indexed_` entries of out_.
    std::unordered_map<std::string_view, PartObject, morvane::SeededHash, std::equal_to<>> part_objects_;
    std::size_t indexed_ = 0;
    // The statements of the entries of out_ (by position) that later descriptions of no known
    // class joined, or whose description gave nothing but the class (their entries stay empty
    // until build_joined_entries), and the class of each entry.
    struct JoinedEntry {
        morvane::ClassId cls = 0;
        ObjectStatements statements;
    };
    std::unordered_map<std::size_t, JoinedEntry> joined_entries_;
    bool exact_ = true;
};

bool PartSink::add_statements(morvane::RdfBlock& block) {
    PartObject* object = part_object(block.id);
    if (object == nullptr) return false;
    if (object->joined == nullptr) {
        CimEntry& entry = out_[object->last];
        object->joined = &joined_entries_[object->last];
        object->joined->cls = entry.element->class_id();
        object->joined->statements = ObjectStatements(take_fields(entry));
    }
    object->joined->statements.add(std::move(block));
    if (object->joined->statements.replaced()) exact_ = false;
    return true;
}

PartSink::PartObject* PartSink::part_object(std::string_view id) {
    // The entries listed since the last look are indexed first; a part of objects that are
    // described once each never builds the index.
    for (; indexed_ < out_.size(); ++indexed_) {
        // An entry whose element is built at the part's end is known by its statements.
        const morvane::CimElement* element = out_[indexed_].element.get();
        JoinedEntry* held = element == nullptr ? &joined_entries_.at(indexed_) : nullptr;
        const std::string_view entry_id = held == nullptr ? std::string_view(element->id) : held->statements.block().id;
        // Later descriptions join the object's last entry.
        part_objects_.insert_or_assign(entry_id, PartObject{indexed_, held});
    }
    auto it = part_objects_.find(id);
    return it == part_objects_.end() ? nullptr : &it->second;
}

void PartSink::build_joined_entries() {
    if (joined_entries_.empty()) return;
    // The views into the elements about to be replaced go first.
    part_objects_.clear();
    for (auto& [at, joined] : joined_entries_) {
        morvane::RdfBlock& block = joined.statements.block();
        std::unique_ptr<morvane::CimElement> element =
            morvane::element_from_block(morvane::class_info(joined.cls), block);
        out_[at] = keep_block_unless_rendered(std::move(block), std::move(element));
    }
    joined_entries_.clear();
}

std::vector<morvane::RdfBlock> PartSink::unclassed_blocks_in_order(HeldStatements& held) {
    std::vector<morvane::RdfBlock> left;
    left.reserve(held.size());
    for (const std::string& id : held_order_) {
        auto statements = held.find(std::string_view(id));
        if (statements == held.end()) continue;
        left.push_back(std::move(statements->second.block()));
        held.erase(statements);
    }
    held_order_.clear();
    return left;
}

}  // namespace

PartReading read_part(std::string_view text, bool require_rdf_root, const PartText& part, std::vector<CimEntry>& out) {
    PartSink sink(out, part.stop_at);
    ReadEnd end = read_into(text, require_rdf_root, part.range, sink);
    PartReading reading;
    if (!end.read) {
        reading.accepted = false;
    } else if (end.stopped_at != ReadEnd{}.stopped_at) {
        // Between two children of the root, where the part starting there began.
        reading.accepted = true;
    } else if (part.last) {
        reading.accepted = end.open.empty() && (!require_rdf_root || end.seen_root);
    } else {
        reading.accepted = end.seen_root && end.in_root && end.open.data() == part.root.data() &&
                           end.open.size() == part.root.size();
    }
    reading.exact = sink.exact() && !end.replaced;
    reading.stopped_at = end.stopped_at;
    if (reading.accepted) {
        sink.build_joined_entries();
        reading.unclassed = sink.unclassed_blocks_in_order(end.unclassed);
        reading.id_hashes = std::move(end.id_hashes);
        reading.ids_met = end.ids_met;
    }
    return reading;
}

}  // namespace pelmost
