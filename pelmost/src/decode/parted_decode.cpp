#include "pelmost/parted_decode.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "morvane/schema.hpp"
#include "morvane/seeded_hash.hpp"
#include "decode/part_reading.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/xml_tokenizer.hpp"
#include "store/statements.hpp"
#include "runtime/arena.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"
#include "runtime/task_group.hpp"

namespace pelmost {
namespace {

constexpr std::string_view kRdfId = "rdf:ID";
constexpr std::string_view kRdfAbout = "rdf:about";

constexpr std::size_t kLongestTagLookedAt = 4096;
// How far back the end tag before a candidate is looked for.
constexpr std::size_t kEndTagLookedBack = 200;

// Whether the markup that ends at text[gt] == '>' is no start tag: an end tag, a self-closing
// tag, a comment, a processing instruction or a CDATA section.
bool closes_element(std::string_view text, std::size_t gt) {
    if (gt > 0 && (text[gt - 1] == '/' || text[gt - 1] == '?')) return true;
    if (gt > 1 && ((text[gt - 1] == '-' && text[gt - 2] == '-') || (text[gt - 1] == ']' && text[gt - 2] == ']'))) {
        return true;
    }
    const std::size_t from = gt > kEndTagLookedBack ? gt - kEndTagLookedBack : 0;
    const std::size_t lt = text.substr(from, gt - from).rfind('<');
    return lt != std::string_view::npos && from + lt + 1 < gt && text[from + lt + 1] == '/';
}

// Where the object that starts the part after from may begin: the '<' of a start tag that
// follows an end tag or a self-closing tag (only white space between; a node nested in a property
// follows the property's start tag) and names its object with rdf:ID or rdf:about. A guess,
// checked when the parts are decoded; npos when none starts before limit.
std::size_t next_object_start(std::string_view text, std::size_t from, std::size_t limit) {
    std::size_t p = from;
    while (p < limit) {
        const std::size_t lt = text.find('<', p);
        if (lt == std::string_view::npos || lt >= limit || lt + 1 >= text.size()) return std::string_view::npos;
        p = lt + 1;
        const char c = text[lt + 1];
        if (c == '/' || c == '!' || c == '?' || is_xml_space(c)) continue;
        std::size_t before = lt;
        while (before > 0 && is_xml_space(text[before - 1])) --before;
        if (before == 0 || text[before - 1] != '>' || !closes_element(text, before - 1)) continue;
        const std::string_view tag = text.substr(lt, kLongestTagLookedAt);
        const std::size_t gt = tag.find('>');
        if (gt == std::string_view::npos) continue;
        const std::string_view attributes = tag.substr(0, gt);
        if (attributes.find(kRdfId) != std::string_view::npos || attributes.find(kRdfAbout) != std::string_view::npos) {
            return lt;
        }
    }
    return std::string_view::npos;
}

// What a part left of no class (PartReading::unclassed), the statements of each object with the
// hash of its mRID, grouped by the shard that holds the object as a RegisterBatch groups its
// entries (on the part's thread), so that each shard's are placed with the shard's objects.
struct Leftovers {
    Leftovers() = default;
    explicit Leftovers(std::vector<morvane::RdfBlock> left) : blocks(std::move(left)) {
        hashes.reserve(blocks.size());
        for (const morvane::RdfBlock& block : blocks) hashes.push_back(MridHash{}(block.id));
        group_by_shard(hashes, by_shard, first);
    }
    std::vector<morvane::RdfBlock> blocks;
    std::vector<std::size_t> hashes;
    std::vector<std::uint32_t> by_shard;
    std::array<std::uint32_t, kEntryShards + 1> first{};
};

// Fewer bytes than most objects take in the exporters' files (the smallest kinds: 270 to 300).
constexpr std::size_t kSmallObjectBytes = 256;
// The objects of a part are estimated from the parts read before once they hold this much.
constexpr std::size_t kRateFromBytes = std::size_t{1} << 20;
constexpr double kRateMargin = 1.125;

}  // namespace

struct PartedDecode::State {
    // The memory of the objects the parts read, wherever they are now (the parts' batches, the
    // dataset): first, so that it goes last. The dataset keeps it once finished.
    std::shared_ptr<runtime::Arena> parts_arena = std::make_shared<runtime::Arena>();
    std::string_view text;
    bool require_rdf_root = false;
    // The root's name, held apart from the text (whose bytes a caller may drop part by part),
    // and where its start tag names it in the text.
    std::string root_name;
    // The root start tag's attributes (its xml:base counts in every part), held apart too.
    std::string root_attributes;
    bool root_escaped = false;
    std::string_view root;
    std::size_t root_at = 0;
    std::vector<std::size_t> bounds;     // part i is [bounds[i], bounds[i + 1])
    std::vector<RegisterBatch> objects;  // per part, what it read, until it is registered
    std::unique_ptr<char[]> accepted;    // one flag per part, each written by its decode_part
    // Per part: its reading's joins may differ from the whole decode's (PartReading::exact).
    std::unique_ptr<char[]> inexact;
    // Per part, the statements of objects it gives no class (PartReading::unclassed).
    std::vector<Leftovers> unclassed;
    // Per part, the hashes of the rdf:ID names it read (PartReading::id_hashes), compared once
    // every part is assembled.
    std::vector<std::vector<std::size_t>> id_hashes;
    bool ids_compared = false;
    // Whether the parts may have read one rdf:ID name twice, so that the hashes are to be
    // compared: one name is one object, so its second description meets the first where the parts
    // are joined by mRID (an object of a part stored already, statements of no class meeting an
    // object or statements held for it), or in the part that reads both (PartReading::ids_met,
    // which also tells of an object a part kept nowhere). Set on any such meeting (on the
    // assembling threads), or for such a part.
    std::atomic<bool> names_met{false};
    void note_names_met() { names_met.store(true, std::memory_order_relaxed); }
    // What the parts registered so far left of no class, by the shard of the object and by
    // object: the statements of each, in document order, until a later part registers the object
    // (they then come before its own, as the whole decode joins them); what no part registers
    // goes at the end.
    std::array<HeldStatements, kEntryShards> held;
    // The parts before this one were read, from the first part not accepted on, by one reading
    // that went on until it stood between two children of the root where this part begins.
    std::size_t resume_at = 0;
    // When the text's bytes come part by part: what reads them (empty: the text is in memory),
    // and where they go (the text's bytes).
    ReadText read;
    char* region = nullptr;
    std::optional<DecodeResult> whole;  // the result of a text of one part
    // The bytes and objects of the parts read so far, whose rate sizes the next part's list.
    std::atomic<std::size_t> bytes_read{0};
    std::atomic<std::size_t> objects_read{0};
    bool failed = false;
    CimDataset dataset;
    bool dataset_reserved = false;
    std::size_t reserve_bytes = 0;  // reserve_for_bytes

    // Room for the objects of a part of `bytes`: at the rate of the parts read so far and an
    // eighth more, or, before any, at one object per kSmallObjectBytes. The list then rarely grows
    // (each step a new block of memory and a copy, and, for large lists, a call into the kernel
    // that the other threads wait on); room reserved but never filled is address space, not memory.
    std::size_t expected_objects(std::size_t bytes) const {
        const std::size_t read = bytes_read.load(std::memory_order_relaxed);
        const std::size_t objects = objects_read.load(std::memory_order_relaxed);
        if (read < kRateFromBytes || objects == 0) return bytes / kSmallObjectBytes + 1;
        const double rate = static_cast<double>(objects) / static_cast<double>(read);
        return static_cast<std::size_t>(static_cast<double>(bytes) * rate * kRateMargin) + 1;
    }

    // Where part i is read from, as the reader of the whole text stands there, in `in`: the
    // text's bytes from offset `from` on (the text itself, from 0, or bytes read again from the
    // start of part i).
    PartText part_at(std::size_t i, std::string_view in, std::size_t from) const {
        PartText part;
        part.range.begin = bounds[i] - from;
        part.range.end = bounds[i + 1] - from;
        // The first part opens the root itself (its name a view into the text there); the others
        // start with the root's name as it is held apart.
        part.range.open_root = i == 0 ? std::string_view() : root;
        part.root = i == 0 ? in.substr(root_at - from, root.size()) : root;
        part.range.root_attributes = root_attributes;
        part.range.root_escaped = root_escaped;
        part.last = i + 2 == bounds.size();
        return part;
    }

    // Shard s's share of registering part i, once the parts before are registered (several
    // shards at once on as many threads). What the part left of no class there is placed as the
    // whole decode places it: the statements of an object registered already are registered as a
    // description of its class (appended to it); those of any other object are held. (Since the
    // part registered none of these objects, where among its own objects they are placed does
    // not matter.) Then the part's objects new to the shard are stored, and the statements held
    // for one of them come before the first description the part gives it (the one stored), its
    // element built from all of them with the other objects met more than once.
    void assemble_shard(std::size_t i, std::size_t shard) {
        Leftovers& left = unclassed[i];
        HeldStatements& waiting = held[shard];
        if (left.first[shard] < left.first[shard + 1]) {
            const runtime::ArenaScope in_parts(parts_arena.get());
            for (std::size_t k = left.first[shard]; k < left.first[shard + 1]; ++k) {
                const std::uint32_t j = left.by_shard[k];
                morvane::RdfBlock& block = left.blocks[j];
                if (dataset.register_statements(block, left.hashes[j])) {
                    note_names_met();
                } else {
                    auto [statements, inserted] = waiting.try_emplace(block.id);
                    if (inserted) {
                        statements->second = ObjectStatements(std::move(block));
                    } else {
                        note_names_met();
                        statements->second.add(std::move(block));
                    }
                }
            }
        }
        RegisterBatch& batch = objects[i];
        dataset.store_new(batch, shard, shard + 1);
        if (waiting.empty()) return;
        for (std::size_t k = batch.first[shard]; k < batch.first[shard + 1]; ++k) {
            const std::uint32_t j = batch.by_shard[k];
            StoredObject* const object = batch.stored[j];
            if (object == nullptr) continue;
            auto statements = waiting.find(std::string_view(object->first));
            if (statements == waiting.end()) continue;
            note_names_met();
            dataset.join_before(*object, batch.hashes[j], std::move(statements->second.block()));
            waiting.erase(statements);
            if (waiting.empty()) return;
        }
    }

    // Part i was not accepted though the part before was (it starts where the reader of the
    // whole text would be): the text is read from there as one reading, on this thread, until it
    // stands between two children of the root where a later part begins (the parts from there on
    // are used as they were read) or to the end. What it read is registered as part i; false
    // when it failed.
    // A text in memory is read to its end at once. A text whose bytes come part by part has them
    // read again: those of the part and the next one first (a wrong cut is mostly undone by the
    // next cut), and when the reading does not stand between two children of the root at their
    // end (or fails before it, where the bytes after may be what it lacks), those of the rest of
    // the text, read anew from the part's start. So no byte is read more than twice, and what is
    // held is about two parts, or the text from the part on.
    bool read_on(std::size_t i) {
        const std::size_t last = bounds.size() - 1;
        std::string again;
        for (std::size_t end = !read ? last : i + 2;; end = last) {
            std::string_view in = text;
            std::size_t from = 0;
            if (read) {
                const std::size_t had = again.size();
                again.resize(bounds[end] - bounds[i]);
                if (!read(bounds[i] + had, bounds[end], again.data() + had)) return false;
                in = again;
                from = bounds[i];
            }
            PartText part = part_at(i, in, from);
            part.range.end = bounds[end] - from;
            part.last = end == last;
            std::vector<std::size_t> stops(bounds.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                           bounds.begin() + static_cast<std::ptrdiff_t>(end));
            for (std::size_t& stop : stops) stop -= from;
            part.stop_at = stops;
            RegisterBatch batch;
            PartReading reading;
            {
                const runtime::ArenaScope in_parts(parts_arena.get());
                reading = read_part(in, require_rdf_root, part, batch.entries);
                if (!reading.accepted && end < last) continue;
                if (!reading.accepted || !reading.exact) return false;
                batch.prepare();
            }
            objects[i] = std::move(batch);
            unclassed[i] = Leftovers(std::move(reading.unclassed));
            id_hashes[i] = std::move(reading.id_hashes);
            if (reading.ids_met) note_names_met();
            // Where it stopped, or at its end (between two children of the root there).
            resume_at =
                reading.stopped_at == PartReading{}.stopped_at
                    ? end
                    : static_cast<std::size_t>(
                          std::lower_bound(bounds.begin(), bounds.end(), reading.stopped_at + from) - bounds.begin());
            return true;
        }
    }

    // Whether the parts read one rdf:ID name twice (in one part or in two), which the whole
    // decode refuses at its place; false once asked before, and at once when no description met
    // another (names_met). Compared by hash, shard by shard on the call's threads: two names of
    // one hash are taken for one (the whole decode tells).
    bool id_given_twice() {
        if (ids_compared) return false;
        ids_compared = true;
        if (!names_met.load(std::memory_order_relaxed)) return false;
        std::size_t total = 0;
        for (const std::vector<std::size_t>& hashes : id_hashes) total += hashes.size();
        if (total < 2) return false;
        std::array<std::size_t, kEntryShards + 1> first{};
        for (const std::vector<std::size_t>& hashes : id_hashes) {
            for (const std::size_t hash : hashes) ++first[entry_shard_of(hash) + 1];
        }
        for (std::size_t shard = 0; shard < kEntryShards; ++shard) first[shard + 1] += first[shard];
        std::vector<std::size_t> grouped(total);
        std::array<std::size_t, kEntryShards + 1> next = first;
        for (const std::vector<std::size_t>& hashes : id_hashes) {
            for (const std::size_t hash : hashes) grouped[next[entry_shard_of(hash)]++] = hash;
        }
        std::atomic<bool> twice{false};
        runtime::parallel_for(kEntryShards, 0, [&](std::size_t shard) {
            const auto begin = grouped.begin() + static_cast<std::ptrdiff_t>(first[shard]);
            const auto end = grouped.begin() + static_cast<std::ptrdiff_t>(first[shard + 1]);
            std::sort(begin, end);
            if (std::adjacent_find(begin, end) != end) twice.store(true, std::memory_order_relaxed);
        });
        return twice.load(std::memory_order_relaxed);
    }

    void drop_parts() {
        // Nothing registered so far is kept: the whole text is decoded again at the end (a stopped
        // call's decode ends instead: what it registered is left to whoever takes the decode apart,
        // which a stopped call does off its thread).
        failed = true;
        if (!runtime::stop_requested()) dataset = CimDataset();
    }

    // Cuts the text; leaves bounds at {0, size} when it is decoded as a whole. With read, only
    // the bytes looked at are read, window_bytes or so at a time.
    void plan(std::size_t part_bytes, std::size_t window_bytes) {
        bounds = {0};
        if (part_bytes > 0 && text.size() > part_bytes) find_cuts(part_bytes, window_bytes);
        bounds.push_back(text.size());
    }

    // The root start tag, after whatever may come before it, in the first `head` bytes: true
    // when found (root and root_at set), false when the text is not to be cut. `more` is set
    // when the head ended first and a longer one may tell.
    bool find_root(std::size_t head, bool& more) {
        more = false;
        XmlTokenizer tokenizer(text.substr(0, head));
        XmlEvent event;
        while (true) {
            if (!tokenizer.next(event) || event.kind == XmlEventKind::Eof) {
                more = head < text.size();
                return false;
            }
            if (event.kind == XmlEventKind::Start) break;
            if (event.kind != XmlEventKind::Text && event.kind != XmlEventKind::Comment &&
                event.kind != XmlEventKind::Decl && event.kind != XmlEventKind::PI) {
                return false;
            }
        }
        if (require_rdf_root && local_name(event.name) != "RDF") return false;
        root_name.assign(event.name);
        root = root_name;
        root_attributes.assign(event.attributes);
        root_escaped = event.attributes_escaped;
        root_at = static_cast<std::size_t>(event.name.data() - text.data());
        content_at = tokenizer.position();
        return true;
    }

    // Reads bytes [begin, end) of the text into place.
    bool fill(std::size_t begin, std::size_t end) const { return read(begin, end, region + begin); }

    // The next cut at or after from, reading windows of the text as they are looked at.
    std::size_t next_cut_read(std::size_t from, std::size_t window_bytes) {
        // A little before the window, for the white space and '>' that must come before a cut.
        constexpr std::size_t kLookBackBytes = 256;
        const std::size_t margin = std::min(kLongestTagLookedAt, window_bytes / 2);
        while (from < text.size()) {
            const std::size_t begin = from > kLookBackBytes ? from - kLookBackBytes : 0;
            const std::size_t end = std::min(text.size(), from + window_bytes);
            if (!fill(begin, end)) return std::string_view::npos;
            // A candidate whose tag may run past the window is looked at again in the next one.
            const std::size_t limit = end == text.size() ? end : std::max(from + 1, end - margin);
            const std::size_t cut = next_object_start(text.substr(0, end), from, limit);
            if (cut != std::string_view::npos || end == text.size()) return cut;
            from = limit;
        }
        return std::string_view::npos;
    }

    void find_cuts(std::size_t part_bytes, std::size_t window_bytes) {
        std::size_t head = read ? std::min(text.size(), window_bytes) : text.size();
        std::size_t had = 0;
        while (true) {
            if (read && !fill(had, head)) return;
            had = head;
            bool more = false;
            if (find_root(head, more)) break;
            if (!more) return;
            head = std::min(text.size(), head * 4);
        }
        std::size_t target = content_at + part_bytes;
        while (target < text.size()) {
            const std::size_t from = std::max(target, content_at);
            const std::size_t cut = read ? next_cut_read(from, window_bytes)
                                         : next_object_start(text, from, text.size());
            if (cut == std::string_view::npos) break;
            bounds.push_back(cut);
            target = cut + part_bytes;
        }
    }

    std::size_t content_at = 0;  // just after the root start tag
};

PartedDecode::PartedDecode(std::string_view text, bool require_rdf_root, std::size_t part_bytes)
    : state_(std::make_unique<State>()) {
    state_->text = text;
    state_->require_rdf_root = require_rdf_root;
    state_->plan(part_bytes, 0);
    state_->objects.resize(parts());
    state_->unclassed.resize(parts());
    state_->id_hashes.resize(parts());
    state_->accepted = std::make_unique<char[]>(parts());
    state_->inexact = std::make_unique<char[]>(parts());
}

PartedDecode::PartedDecode(std::span<char> region, bool require_rdf_root, std::size_t part_bytes, const ReadText& read,
                           std::size_t window_bytes)
    : state_(std::make_unique<State>()) {
    state_->text = std::string_view(region.data(), region.size());
    state_->require_rdf_root = require_rdf_root;
    state_->read = read;
    state_->region = region.data();
    state_->plan(part_bytes, std::max<std::size_t>(window_bytes, 2));
    state_->objects.resize(parts());
    state_->unclassed.resize(parts());
    state_->id_hashes.resize(parts());
    state_->accepted = std::make_unique<char[]>(parts());
    state_->inexact = std::make_unique<char[]>(parts());
}

PartedDecode::~PartedDecode() = default;

std::size_t PartedDecode::parts() const { return state_->bounds.size() - 1; }

std::string_view PartedDecode::part_text(std::size_t i) const {
    return state_->text.substr(state_->bounds[i], state_->bounds[i + 1] - state_->bounds[i]);
}

bool PartedDecode::needs_whole_text() const {
    if (parts() > 1 && !state_->failed && state_->id_given_twice()) state_->drop_parts();
    return parts() > 1 && state_->failed;
}

void PartedDecode::decode_part(std::size_t i) {
    State& s = *state_;
    if (parts() == 1) {
        s.whole.emplace(decode_text(s.text, s.require_rdf_root));
        return;
    }
    const runtime::ArenaScope in_parts(s.parts_arena.get());
    const std::size_t bytes = s.bounds[i + 1] - s.bounds[i];
    s.objects[i].entries.reserve(s.expected_objects(bytes));
    PartReading reading = read_part(s.text, s.require_rdf_root, s.part_at(i, s.text, 0), s.objects[i].entries);
    s.accepted[i] = reading.accepted && reading.exact ? 1 : 0;
    s.inexact[i] = reading.exact ? 0 : 1;
    s.unclassed[i] = Leftovers(std::move(reading.unclassed));
    s.id_hashes[i] = std::move(reading.id_hashes);
    if (reading.ids_met) s.note_names_met();
    s.objects_read.fetch_add(s.objects[i].entries.size(), std::memory_order_relaxed);
    s.bytes_read.fetch_add(bytes, std::memory_order_relaxed);
    // The mRIDs are hashed here, on the part's thread, rather than where they are registered.
    if (s.accepted[i] != 0) s.objects[i].prepare();
}

void PartedDecode::assemble_part(std::size_t i, std::size_t threads) {
    if (!start_assembly(i)) return;
    runtime::parallel_for(kStoreGroups, threads, [&](std::size_t group) { store_group(i, group); });
    finish_assembly(i);
}

void PartedDecode::drop_parts() { state_->drop_parts(); }

bool PartedDecode::start_assembly(std::size_t i) {
    State& s = *state_;
    if (parts() == 1 || s.failed || i < s.resume_at) {
        // (Parts before resume_at were read by the reading that went on past a part before them.)
        s.objects[i] = RegisterBatch{};
        s.unclassed[i] = {};
        s.id_hashes[i] = {};
        return false;
    }
    if (!s.dataset_reserved) {
        // Room in the mRID table for the objects of the whole text, at the rate of the parts read
        // by now (the first part at least): the table is still empty, and then rarely rehashes
        // while it is filled, whatever the size of the text's objects.
        s.dataset_reserved = true;
        std::size_t objects = s.expected_objects(s.text.size());
        if (s.reserve_bytes > s.text.size()) {
            objects = std::max(objects,
                               std::min(s.expected_objects(s.reserve_bytes), s.reserve_bytes / kFewestBytesPerObject));
        }
        s.dataset.reserve(objects);
    }
    if (s.accepted[i] == 0) {
        s.objects[i] = RegisterBatch{};
        s.unclassed[i] = {};
        s.id_hashes[i] = {};
        // A wrong cut, or an error: read on from the part's start, which is where the reader
        // of the whole text stands, and register that reading as the part. An error, or a join
        // the parts cannot make as the whole decode does, leaves the text to be decoded whole.
        // (The last part would be read again as it was: it failed.)
        if (s.inexact[i] != 0 || i + 1 == parts() || !s.read_on(i)) {
            drop_parts();
            return false;
        }
    }
    if (s.objects[i].nodes.size() + s.unclassed[i].blocks.size() < kStoreInGroupsFrom) {
        for (std::size_t group = 0; group < kStoreGroups; ++group) store_group(i, group);
        finish_assembly(i);
        return false;
    }
    return true;
}

void PartedDecode::store_group(std::size_t i, std::size_t group) {
    static_assert(kEntryShards % kStoreGroups == 0);
    constexpr std::size_t per_group = kEntryShards / kStoreGroups;
    for (std::size_t shard = group * per_group; shard < (group + 1) * per_group; ++shard) {
        state_->assemble_shard(i, shard);
    }
}

void PartedDecode::finish_assembly(std::size_t i) {
    State& s = *state_;
    // An object store_new did not store met one stored already.
    const std::vector<StoredObject*>& stored = s.objects[i].stored;
    if (!s.names_met.load(std::memory_order_relaxed) &&
        std::find(stored.begin(), stored.end(), nullptr) != stored.end()) {
        s.note_names_met();
    }
    // Parts that describe one object by unrelated classes: the whole text tells where.
    if (!state_->dataset.list_stored(state_->objects[i])) drop_parts();
    state_->unclassed[i] = {};
}

void PartedDecode::reserve_for_bytes(std::size_t bytes) { state_->reserve_bytes = bytes; }

DecodeResult PartedDecode::finish() {
    State& s = *state_;
    if (parts() == 1) {
        if (!s.whole) decode_part(0);
        DecodeResult result = std::move(*s.whole);
        s.whole.reset();
        return result;
    }
    if (!s.failed && s.id_given_twice()) drop_parts();
    if (s.failed) {
        on_decoded_whole_again();
        runtime::stop_point();
        return decode_text(s.text, s.require_rdf_root);
    }
    // What no part registered is held as the whole decode holds it: an object another file of
    // a set may type.
    for (HeldStatements& shard : s.held) {
        for (auto& [id, held] : shard) s.dataset.hold_unclassed(std::move(held.block()));
        shard.clear();
    }
    s.dataset.compact_index();
    record_source_profiles(s.dataset);
    s.dataset.adopt_arena(s.parts_arena);
    return std::move(s.dataset);
}

DecodeResult decode_text_in_parts(std::string_view text, bool require_rdf_root, std::size_t part_bytes,
                                  std::size_t threads) {
    threads = runtime::threads_or_budget(threads);
    PartedDecode decode(text, require_rdf_root, part_bytes);
    const std::size_t count = decode.parts();

    std::mutex mutex;
    std::vector<char> done(count, 0);
    std::size_t next = 0;  // the next part to claim
    std::exception_ptr failure;
    runtime::TaskGroup helpers;
    auto decode_one = [&](std::size_t i) noexcept {
        std::exception_ptr caught;
        try {
            decode.decode_part(i);
        } catch (...) {
            caught = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            done[i] = 1;
            if (caught && !failure) failure = caught;
        }
        helpers.notify();
    };
    // Helpers on the executor decode parts while any is left; on every way out the parts not yet
    // claimed are taken away and the helpers begun are waited for (the others never begin).
    const auto end_helpers = [&]() noexcept {
        {
            std::lock_guard lock(mutex);
            next = count;
        }
        helpers.stop();
    };
    struct EndHelpers {
        const decltype(end_helpers)& end;
        ~EndHelpers() { end(); }
    } end_on_exit{end_helpers};
    auto help = [&] {
        while (true) {
            std::size_t i = 0;
            {
                std::lock_guard lock(mutex);
                if (next >= count) return;
                i = next++;
            }
            decode_one(i);
        }
    };
    const std::size_t helping = std::min(threads, count);
    for (std::size_t t = 1; t < helping; ++t) helpers.spawn(help);
    // This thread registers the parts in order as they come, decoding parts itself meanwhile.
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_lock lock(mutex);
        while (done[i] == 0 && next < count) {
            const std::size_t mine = next++;
            lock.unlock();
            decode_one(mine);
            lock.lock();
        }
        helpers.wait_until(lock, [&] { return done[i] != 0; });
        if (failure) break;
        lock.unlock();
        decode.assemble_part(i, threads);
    }
    end_helpers();
    if (failure) std::rethrow_exception(failure);
    return decode.finish();
}

}  // namespace pelmost
