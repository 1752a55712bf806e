#include "pelmost/rdf_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format_text.hpp"
#include "morvane/registry.hpp"
#include "morvane/seeded_hash.hpp"
#include "morvane/text.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/error_texts.hpp"
#include "pelmost/xml_tokenizer.hpp"
#include "runtime/arena.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"
#include "runtime/task_group.hpp"

namespace pelmost {
namespace {

using morvane::FieldValue;

constexpr std::string_view kRdfId = "rdf:ID";
constexpr std::string_view kRdfAbout = "rdf:about";
constexpr std::string_view kRdfResource = "rdf:resource";
// Most objects carry a handful of properties; reserving avoids regrowing the field vector.
constexpr std::size_t kBlockFieldsReserved = 4;
constexpr std::size_t kTextBytesPerObjectEstimate = 400;


// Room in the mRID table for the objects a text of text_bytes typically holds (a few hundred bytes
// each), so that the table rarely rehashes while it is filled.
void reserve_for_text(CimDataset& dataset, std::size_t text_bytes) {
    dataset.reserve(text_bytes / kTextBytesPerObjectEstimate);
}

std::string char_ref_error(std::string_view reason) { return format_text(error_texts::kInvalidCharRef, {reason}); }

// Parses the digits of a character reference the way an unsigned 32-bit parser does: the
// first problem met, digit by digit, decides the message.
std::optional<std::string> parse_char_ref(std::string_view body, std::uint32_t& code) {
    std::uint32_t radix = 10;
    if (body.starts_with('x')) {
        radix = 16;
        body.remove_prefix(1);
    }
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        return char_ref_error(error_texts::kCharRefUnexpectedSign);
    }
    if (body.empty()) return char_ref_error(error_texts::kCharRefEmptyNumber);
    std::uint64_t value = 0;
    for (char c : body) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (radix == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (radix == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return char_ref_error(error_texts::kCharRefInvalidDigit);
        }
        value = value * radix + digit;
        if (value > 0xFFFFFFFFull) return char_ref_error(error_texts::kCharRefTooLarge);
    }
    code = static_cast<std::uint32_t>(value);
    if (code == 0) {
        return char_ref_error(format_text(error_texts::kCharRefNotPermitted, {"0"}));
    }
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return char_ref_error(format_text(error_texts::kCharRefInvalidCodepoint, {std::to_string(code)}));
    }
    return std::nullopt;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string_view predefined_entity(std::string_view name) {
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "amp") return "&";
    if (name == "apos") return "'";
    if (name == "quot") return "\"";
    return {};
}

FieldValue make_value(std::string_view value, bool resource) {
    return resource ? FieldValue::resource(value) : FieldValue::literal(value);
}

// The repeat rule for a key that already holds current: a value of the same form makes or
// extends a list (and the key is then repeated: returns true); a value of the other form
// replaces what was there.
bool add_to_value(FieldValue& current, std::string_view value, bool resource) {
    if (resource != current.is_resource()) {
        current = make_value(value, resource);
        return false;
    }
    if (current.is_list()) {
        current.items().emplace_back(value);
        return true;
    }
    std::vector<std::string> items;
    items.reserve(2);
    items.emplace_back(current.text());
    items.emplace_back(value);
    current = resource ? FieldValue::resource_list(std::move(items)) : FieldValue::literal_list(std::move(items));
    return true;
}

// Where each key of the block being read sits, kept only once the block holds many fields: a
// block's own lookup is a linear scan, which a crafted object with thousands of distinct
// properties would turn quadratic.
class WideBlockIndex {
public:
    static constexpr std::size_t kActivateAt = 32;

    // Called for every object: costs nothing unless the previous object was wide, and then
    // releases the tables whole (clearing would keep their buckets, to be wiped per object).
    void clear() {
        if (!active_) return;
        active_ = false;
        positions_ = {};
        repeated_ = {};
    }

    void add(morvane::RdfBlock& block, std::string_view key, std::string_view value, bool resource) {
        if (!active_) {
            if (block.fields.size() < kActivateAt) {
                add_field(block, key, value, resource);
                return;
            }
            activate(block);
        }
        auto it = positions_.find(key);
        if (it == positions_.end()) {
            positions_.emplace(std::string(key), block.fields.size());
            block.fields.emplace_new(key, make_value(value, resource));
            return;
        }
        FieldValue& current = (block.fields.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
        if (add_to_value(current, value, resource) && repeated_.emplace(key).second) {
            block.repeated_fields.insert_new(key);
        }
    }

private:
    void activate(const morvane::RdfBlock& block) {
        std::size_t position = 0;
        for (const auto& entry : block.fields) positions_.emplace(entry.first, position++);
        for (std::string_view key : block.repeated_fields) repeated_.emplace(key);
        active_ = true;
    }

    bool active_ = false;
    std::unordered_map<std::string, std::size_t, morvane::SeededHash, std::equal_to<>> positions_;
    std::unordered_set<std::string, morvane::SeededHash, std::equal_to<>> repeated_;
};

// Next '&' or ';' at or after from, or npos.
std::size_t next_amp_or_semi(std::string_view s, std::size_t from) {
    for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] == '&' || s[i] == ';') return i;
    }
    return std::string_view::npos;
}

// Whether text holds an '&' or a carriage return: whether it reads as it stands. Sixteen bytes
// at a time where the machine allows; the bytes up to readable_end (past the end of text) may be
// loaded, so that a short text takes one load.
bool holds_amp_or_cr(std::string_view text, const char* readable_end) {
    const char* p = text.data();
    const char* const end = p + text.size();
#if defined(__SSE2__)
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i cr = _mm_set1_epi8('\r');
    constexpr std::ptrdiff_t kChunk = 16;
    for (; p < end && readable_end - p >= kChunk; p += kChunk) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, amp), _mm_cmpeq_epi8(chunk, cr))));
        if (end - p < kChunk) hits &= (1u << (end - p)) - 1;
        if (hits != 0) return true;
    }
#else
    (void)readable_end;
#endif
    for (; p < end; ++p) {
        if (*p == '&' || *p == '\r') return true;
    }
    return false;
}

// Appends raw to out with every line end as XML reads it: a carriage return followed by a line
// feed, and a carriage return alone, become one line feed.
void append_normalised_line_ends(std::string& out, std::string_view raw) {
    for (std::size_t at = raw.find('\r'); at != std::string_view::npos; at = raw.find('\r')) {
        out.append(raw.substr(0, at));
        out.push_back('\n');
        raw.remove_prefix(at + 1);
        if (raw.starts_with('\n')) raw.remove_prefix(1);
    }
    out.append(raw);
}

// Appends raw property text to out as XML reads it: line ends normalised (outside references)
// and references resolved. Returns the error message on failure; at (when given) then holds the
// byte offset in raw of the '&' that starts the bad reference.
std::optional<std::string> append_property_text(std::string_view raw, std::string& out, std::size_t* at) {
    std::size_t last_end = 0;
    std::size_t search = 0;
    while (true) {
        // The next '&', passing over stray ';'.
        std::size_t start = next_amp_or_semi(raw, search);
        while (start != std::string_view::npos && raw[start] != '&') start = next_amp_or_semi(raw, start + 1);
        if (start == std::string_view::npos) break;
        if (at != nullptr) *at = start;
        const std::size_t end = next_amp_or_semi(raw, start + 1);
        if (end == std::string_view::npos || raw[end] != ';') {
            return format_text(error_texts::kUnterminatedEntity, {std::to_string(start), std::to_string(raw.size())});
        }
        append_normalised_line_ends(out, raw.substr(last_end, start - last_end));
        const std::string_view pattern = raw.substr(start + 1, end - start - 1);
        if (pattern.starts_with('#')) {
            std::uint32_t code = 0;
            if (auto error = parse_char_ref(pattern.substr(1), code)) return error;
            append_utf8(out, code);
        } else if (const std::string_view value = predefined_entity(pattern); !value.empty()) {
            out.append(value);
        } else {
            return format_text(error_texts::kUnrecognizedEntity,
                               {std::to_string(start + 1), std::to_string(end), pattern});
        }
        last_end = end + 1;
        search = end + 1;
    }
    append_normalised_line_ends(out, raw.substr(last_end));
    return std::nullopt;
}

// The decoder's working state for one text.
class Decoder {
public:
    Decoder(std::string_view text, bool require_rdf_root)
        : text_(text), require_rdf_root_(require_rdf_root), tokenizer_(text), constructors_(morvane::registry()) {
        reserve_for_text(dataset_, text.size());
    }
    // A decoder of the bytes [begin, end) of text that hands every object it reads, in
    // document order, to out instead of registering it. With open_root (a view into text of
    // the root's name) it starts between two children of that root, as the decoder of the
    // whole text is when it gets there; without, it starts at the beginning of the text.
    Decoder(std::string_view text, bool require_rdf_root, std::size_t begin, std::size_t end,
            std::string_view open_root, std::vector<CimEntry>& out)
        : text_(text),
          require_rdf_root_(require_rdf_root),
          seen_root_(!open_root.empty()),
          tokenizer_(text.substr(0, end), begin, open_root),
          constructors_(morvane::registry()),
          depth_(open_root.empty() ? 0 : 1),
          out_(&out) {}

    DecodeResult run();
    // The arena of the dataset a whole decode fills.
    runtime::Arena& arena() { return dataset_.arena(); }
    // Decodes a part (see the second constructor). True when it was read without an error and
    // ends in the state a decoder of the whole text would be in there: between two children of
    // the root named root (the same view) or, for the last part (at the end of the text), as
    // finish() accepts it. The objects read are in out either way.
    bool run_part(std::string_view root, bool last);

private:
    void start_element(const XmlEvent& event);
    void empty_element(const XmlEvent& event);
    // Text is mostly white space between elements: only property text goes further.
    std::optional<DecodeError> text(const XmlEvent& event) {
        if (!awaits_value()) return std::nullopt;
        return property_text(event);
    }
    std::optional<DecodeError> property_text(const XmlEvent& event);
    void cdata(const XmlEvent& event);
    // Whether text or CDATA at this point is part of the value of the open property element.
    bool awaits_value() const { return depth_ == 3 && current_ && has_pending_; }
    // Starts collecting a value made of several pieces in scratch_ (see text()).
    void start_run();
    // Stores the value collected in scratch_: markup other than CDATA, comments and processing
    // instructions ends it.
    void end_run();
    void store_value(std::string_view value);
    void end_element();
    void register_block(morvane::BlockConstructor construct, morvane::RdfBlock block);
    // The first element at depth 0 must be the RDF root when one is required.
    std::optional<DecodeError> check_root(const XmlEvent& event);
    // End of input: every element must have been closed, and a required root must have come.
    DecodeResult finish();

    std::string_view text_;
    bool require_rdf_root_;
    bool seen_root_ = false;
    XmlTokenizer tokenizer_;
    morvane::BlockRegistry constructors_;
    std::size_t depth_ = 0;
    std::optional<morvane::RdfBlock> current_;
    std::string pending_key_;
    bool has_pending_ = false;
    // The pending property's value is being collected in scratch_ piece by piece.
    bool collecting_ = false;
    std::string scratch_;
    CimDataset dataset_;
    std::string_view last_type_;
    pelmost::ClassList* last_list_ = nullptr;
    WideBlockIndex wide_;
    std::vector<CimEntry>* out_ = nullptr;
};

DecodeResult Decoder::run() {
    XmlEvent event;
    // A call asked to stop (Ctrl-C) ends the decode early.
    runtime::StopCounter stop;
    while (true) {
        if (!tokenizer_.next(event)) return tokenizer_.error();
        stop.tick();
        if (depth_ == 0 && (event.kind == XmlEventKind::Start || event.kind == XmlEventKind::Empty)) {
            if (auto error = check_root(event)) return std::move(*error);
        }
        switch (event.kind) {
            case XmlEventKind::Start: start_element(event); break;
            case XmlEventKind::Empty: empty_element(event); break;
            case XmlEventKind::End: end_element(); break;
            case XmlEventKind::Text:
                if (auto error = text(event)) return std::move(*error);
                break;
            case XmlEventKind::CData: cdata(event); break;
            case XmlEventKind::Eof: return finish();
            default: break;  // comments, declarations, PIs and DOCTYPE are ignored
        }
    }
}

bool Decoder::run_part(std::string_view root, bool last) {
    XmlEvent event;
    runtime::StopCounter stop;
    while (true) {
        if (!tokenizer_.next(event)) return false;
        stop.tick();
        if (depth_ == 0 && (event.kind == XmlEventKind::Start || event.kind == XmlEventKind::Empty)) {
            if (check_root(event)) return false;
        }
        switch (event.kind) {
            case XmlEventKind::Start: start_element(event); break;
            case XmlEventKind::Empty: empty_element(event); break;
            case XmlEventKind::End: end_element(); break;
            case XmlEventKind::Text:
                if (text(event)) return false;
                break;
            case XmlEventKind::CData: cdata(event); break;
            // A document type declaration may come with anything: such texts are read whole.
            case XmlEventKind::DocType: return false;
            case XmlEventKind::Eof:
                if (last) return tokenizer_.innermost_open().empty() && (!require_rdf_root_ || seen_root_);
                return seen_root_ && depth_ == 1 && !current_ && tokenizer_.open_depth() == 1 &&
                       tokenizer_.innermost_open().data() == root.data() &&
                       tokenizer_.innermost_open().size() == root.size();
            default: break;
        }
    }
}

std::optional<DecodeError> Decoder::check_root(const XmlEvent& event) {
    if (seen_root_) return std::nullopt;
    seen_root_ = true;
    if (!require_rdf_root_ || local_name(event.name) == "RDF") return std::nullopt;
    std::string message(error_texts::kIllFormedPrefix);
    message += format_text(error_texts::kWrongRoot, {event.name});
    return DecodeError(std::move(message), event.offset);
}

DecodeResult Decoder::finish() {
    if (const std::string_view open = tokenizer_.innermost_open(); !open.empty()) {
        // A document cut short: the objects after the cut are missing, so nothing is returned.
        std::string message(error_texts::kIllFormedPrefix);
        message += format_text(error_texts::kMissingEndTag, {open});
        // The name is a view into the text, just after the '<' of its start tag.
        const auto name_at = static_cast<std::size_t>(open.data() - text_.data());
        return DecodeError(std::move(message), name_at > 0 ? name_at - 1 : 0);
    }
    if (require_rdf_root_ && !seen_root_) {
        std::string message(error_texts::kIllFormedPrefix);
        message += error_texts::kMissingRoot;
        return DecodeError(std::move(message), text_.size());
    }
    dataset_.compact_index();
    return std::move(dataset_);
}

void Decoder::start_element(const XmlEvent& event) {
    if (collecting_) end_run();
    if (depth_ == 1) {
        current_.emplace();
        wide_.clear();
        current_->class_name = local_name(event.name);
        current_->id = extract_about(event.attributes);
        current_->fields.reserve(kBlockFieldsReserved);
        depth_ = 2;
        return;
    }
    if (depth_ == 2 && current_) {
        const std::string_view key = local_name(event.name);
        if (auto resource = find_resource(event.attributes)) {
            wide_.add(*current_, key, *resource, true);
        } else {
            pending_key_.assign(key);
            has_pending_ = true;
        }
        depth_ = 3;
        return;
    }
    ++depth_;
}

void Decoder::empty_element(const XmlEvent& event) {
    if (collecting_) end_run();
    if (depth_ == 1) {
        const std::string_view mrid = extract_about(event.attributes);
        if (mrid.empty()) return;
        const std::string_view name = local_name(event.name);
        auto ctor = constructors_.find(name);
        if (ctor == constructors_.end()) return;
        morvane::RdfBlock block;
        block.class_name = name;
        block.id = mrid;
        register_block(ctor->second, std::move(block));
        return;
    }
    if (depth_ == 2 && current_) {
        if (auto resource = find_resource(event.attributes)) {
            wide_.add(*current_, local_name(event.name), *resource, true);
        }
    }
}

// A property's value is the character data of its element up to the first element inside it:
// stretches of text (references resolved) and CDATA sections (taken as they stand), with the
// comments and processing instructions between them left out, line ends normalised, trimmed at
// both ends of the whole. Text right before the end tag is the value by itself and is read in
// place; anything else is collected in scratch_ until an element event ends it.
std::optional<DecodeError> Decoder::property_text(const XmlEvent& event) {
    const std::string_view raw = event.text;
    if (!collecting_ && !tokenizer_.next_is_bang_or_question()) {
        has_pending_ = false;
        if (!holds_amp_or_cr(raw, text_.data() + text_.size())) {
            store_value(morvane::trim_white_space(raw));
            return std::nullopt;
        }
        scratch_.clear();
    } else if (!collecting_) {
        start_run();
    }
    std::size_t at = 0;
    if (auto message = append_property_text(raw, scratch_, &at)) {
        return DecodeError(std::move(*message), event.offset + at);
    }
    if (!collecting_) store_value(morvane::trim_white_space(scratch_));
    return std::nullopt;
}

void Decoder::cdata(const XmlEvent& event) {
    if (!awaits_value()) return;
    if (!collecting_) start_run();
    append_normalised_line_ends(scratch_, event.text);
}

void Decoder::start_run() {
    scratch_.clear();
    collecting_ = true;
}

void Decoder::end_run() {
    collecting_ = false;
    has_pending_ = false;
    store_value(morvane::trim_white_space(scratch_));
}

void Decoder::store_value(std::string_view value) {
    if (!value.empty()) wide_.add(*current_, pending_key_, value, false);
}

void Decoder::end_element() {
    if (collecting_) end_run();
    if (depth_ == 2) {
        has_pending_ = false;
        depth_ = 1;
        if (!current_) return;
        morvane::RdfBlock block = std::move(*current_);
        current_.reset();
        if (block.id.empty()) return;
        auto ctor = constructors_.find(std::string_view(block.class_name));
        if (ctor == constructors_.end()) return;
        block.fields.shrink_to_fit();
        register_block(ctor->second, std::move(block));
        return;
    }
    if (depth_ == 3) {
        has_pending_ = false;
        depth_ = 2;
        return;
    }
    if (depth_ > 0) --depth_;
}

void Decoder::register_block(morvane::BlockConstructor construct, morvane::RdfBlock block) {
    std::unique_ptr<morvane::CimElement> element = construct(block);
    CimEntry entry = keep_block_unless_rendered(std::move(block), std::move(element));
    if (out_ != nullptr) {
        out_->push_back(std::move(entry));
        return;
    }
    // Objects of one class usually come one after another: remember the last class's list.
    const std::string_view type_name = entry.element->type_name();
    if (last_list_ == nullptr || type_name != last_type_) {
        last_list_ = &dataset_.class_list(type_name);
        last_type_ = type_name;
    }
    dataset_.register_entry(*last_list_, std::move(entry));
}

}  // namespace

std::string_view local_name(std::string_view qualified) {
    const std::size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string_view strip_fragment(std::string_view text) {
    const std::size_t hash = text.rfind('#');
    return hash == std::string_view::npos ? text : text.substr(hash + 1);
}

std::string_view extract_about(std::string_view attributes) {
    // Only the first occurrence of a name counts: a repetition is skipped, even when the
    // first one was malformed.
    bool seen_id = false;
    bool seen_about = false;
    std::string_view found;
    bool done = false;
    for_each_attribute(attributes, [&](std::string_view key, std::string_view value, bool well_formed) {
        bool* seen = key == kRdfId ? &seen_id : key == kRdfAbout ? &seen_about : nullptr;
        if (seen == nullptr) return true;
        if (*seen) return true;
        *seen = true;
        if (!well_formed) return true;
        found = strip_fragment(value);
        done = true;
        return false;
    });
    return done ? found : std::string_view();
}

std::optional<std::string_view> find_resource(std::string_view attributes) {
    std::optional<std::string_view> found;
    bool seen = false;
    for_each_attribute(attributes, [&](std::string_view key, std::string_view value, bool well_formed) {
        if (key != kRdfResource || seen) return true;
        seen = true;
        if (!well_formed) return true;
        found = strip_fragment(value);
        return false;
    });
    return found;
}

void add_field(morvane::RdfBlock& block, std::string_view key, std::string_view value, bool resource) {
    FieldValue* current = block.fields.find(key);
    if (current == nullptr) {
        block.fields.emplace_new(key, make_value(value, resource));
        return;
    }
    if (add_to_value(*current, value, resource) && !block.repeated_fields.contains(key)) {
        block.repeated_fields.insert(key);
    }
}

namespace {

DecodeResult decode_text(std::string_view text, bool require_rdf_root) {
    Decoder decoder(text, require_rdf_root);
    // The decoded dataset holds the arena from run() on: the scope ends before the result, so
    // that a failure after run() (a stop in record_source_profiles) that drops the dataset never
    // leaves the thread's current arena pointing at a freed one.
    std::optional<DecodeResult> result;
    {
        const runtime::ArenaScope in_dataset(&decoder.arena());
        result.emplace(decoder.run());
        if (*result) record_source_profiles(result->value());
    }
    if (*result) return std::move(*result);
    DecodeError error = std::move(*result).error();
    error.locate(text);
    return error;
}

// Where the object that starts the part after from may begin: the '<' of a start tag that
// follows the close of another tag (only white space between) and names its object with
// rdf:ID or rdf:about. A guess, checked when the parts are decoded; npos when none starts
// before limit.
constexpr std::size_t kLongestTagLookedAt = 4096;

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
        if (before == 0 || text[before - 1] != '>') continue;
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
    std::string_view root;
    std::size_t root_at = 0;
    std::vector<std::size_t> bounds;     // part i is [bounds[i], bounds[i + 1])
    std::vector<RegisterBatch> objects;  // per part, what it read, until it is registered
    std::unique_ptr<char[]> accepted;    // one flag per part, each written by its decode_part
    std::optional<DecodeResult> whole;   // the result of a text of one part
    bool failed = false;
    bool decoded_whole_again = false;
    CimDataset dataset;

    // Cuts the text; leaves bounds at {0, size} when it is decoded as a whole. With fill, only
    // the bytes looked at are read, window_bytes or so at a time.
    void plan(std::size_t part_bytes, const FillText* fill, std::size_t window_bytes) {
        bounds = {0};
        if (part_bytes > 0 && text.size() > part_bytes) find_cuts(part_bytes, fill, window_bytes);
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
        root_at = static_cast<std::size_t>(event.name.data() - text.data());
        content_at = tokenizer.position();
        return true;
    }

    // The next cut at or after from, reading windows of the text as they are looked at.
    std::size_t next_cut_read(std::size_t from, const FillText& fill, std::size_t window_bytes) {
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

    void find_cuts(std::size_t part_bytes, const FillText* fill, std::size_t window_bytes) {
        std::size_t head = fill != nullptr ? std::min(text.size(), window_bytes) : text.size();
        std::size_t read = 0;
        while (true) {
            if (fill != nullptr && !(*fill)(read, head)) return;
            read = head;
            bool more = false;
            if (find_root(head, more)) break;
            if (!more) return;
            head = std::min(text.size(), head * 4);
        }
        std::size_t target = content_at + part_bytes;
        while (target < text.size()) {
            const std::size_t from = std::max(target, content_at);
            const std::size_t cut = fill != nullptr ? next_cut_read(from, *fill, window_bytes)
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
    state_->plan(part_bytes, nullptr, 0);
    state_->objects.resize(parts());
    state_->accepted = std::make_unique<char[]>(parts());
    if (parts() > 1) reserve_for_text(state_->dataset, text.size());
}

PartedDecode::PartedDecode(std::string_view region, bool require_rdf_root, std::size_t part_bytes, const FillText& fill,
                           std::size_t window_bytes)
    : state_(std::make_unique<State>()) {
    state_->text = region;
    state_->require_rdf_root = require_rdf_root;
    state_->plan(part_bytes, &fill, std::max<std::size_t>(window_bytes, 2));
    state_->objects.resize(parts());
    state_->accepted = std::make_unique<char[]>(parts());
    if (parts() > 1) reserve_for_text(state_->dataset, region.size());
}

PartedDecode::~PartedDecode() = default;

std::size_t PartedDecode::parts() const { return state_->bounds.size() - 1; }

std::string_view PartedDecode::part_text(std::size_t i) const {
    return state_->text.substr(state_->bounds[i], state_->bounds[i + 1] - state_->bounds[i]);
}

bool PartedDecode::decoded_whole_again() const { return state_->decoded_whole_again; }

bool PartedDecode::needs_whole_text() const { return parts() > 1 && state_->failed; }

void PartedDecode::decode_part(std::size_t i) {
    State& s = *state_;
    if (parts() == 1) {
        s.whole.emplace(decode_text(s.text, s.require_rdf_root));
        return;
    }
    const runtime::ArenaScope in_parts(s.parts_arena.get());
    Decoder decoder(s.text, s.require_rdf_root, s.bounds[i], s.bounds[i + 1], i == 0 ? std::string_view() : s.root,
                    s.objects[i].entries);
    // The first part opens the root itself (its name a view into the text there); the others
    // start with the root's name as it is held apart.
    const std::string_view open_root = i == 0 ? s.text.substr(s.root_at, s.root.size()) : s.root;
    s.accepted[i] = decoder.run_part(open_root, i + 1 == parts()) ? 1 : 0;
    // The mRIDs are hashed here, on the part's thread, rather than where they are registered.
    if (s.accepted[i] != 0) s.objects[i].prepare();
}

void PartedDecode::assemble_part(std::size_t i, std::size_t threads) {
    if (!start_assembly(i)) return;
    state_->dataset.register_in_order(state_->objects[i], threads);
}

bool PartedDecode::start_assembly(std::size_t i) {
    State& s = *state_;
    if (parts() == 1 || s.failed) {
        s.objects[i] = RegisterBatch{};
        return false;
    }
    if (s.accepted[i] == 0) {
        // Nothing registered so far is kept: the whole text is decoded again at the end (a stopped
        // call's decode ends instead: what it registered is left to whoever takes the decode
        // apart, which a stopped call does off its thread).
        s.objects[i] = RegisterBatch{};
        s.failed = true;
        if (!runtime::stop_requested()) s.dataset = CimDataset();
        return false;
    }
    if (s.objects[i].nodes.size() < kStoreInGroupsFrom) {
        s.dataset.register_in_order(s.objects[i], 1);
        return false;
    }
    return true;
}

void PartedDecode::store_group(std::size_t i, std::size_t group) {
    static_assert(kEntryShards % kStoreGroups == 0);
    constexpr std::size_t per_group = kEntryShards / kStoreGroups;
    state_->dataset.store_new(state_->objects[i], group * per_group, (group + 1) * per_group);
}

void PartedDecode::finish_assembly(std::size_t i) { state_->dataset.list_stored(state_->objects[i]); }

DecodeResult PartedDecode::finish() {
    State& s = *state_;
    if (parts() == 1) {
        if (!s.whole) decode_part(0);
        DecodeResult result = std::move(*s.whole);
        s.whole.reset();
        return result;
    }
    if (s.failed) {
        s.decoded_whole_again = true;
        runtime::stop_point();
        return decode_text(s.text, s.require_rdf_root);
    }
    s.dataset.compact_index();
    record_source_profiles(s.dataset);
    s.dataset.adopt_arena(s.parts_arena);
    return std::move(s.dataset);
}

DecodeResult decode_text_in_parts(std::string_view text, bool require_rdf_root, std::size_t part_bytes,
                                  std::size_t threads, std::size_t* parts, bool* decoded_whole_again) {
    threads = runtime::threads_or_budget(threads);
    PartedDecode decode(text, require_rdf_root, part_bytes);
    const std::size_t count = decode.parts();
    if (parts != nullptr) *parts = count;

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
        decode.assemble_part(i, 1);
    }
    end_helpers();
    if (failure) std::rethrow_exception(failure);
    DecodeResult result = decode.finish();
    if (decoded_whole_again != nullptr) *decoded_whole_again = decode.decoded_whole_again();
    return result;
}

DecodeResult decode_str(std::string_view text) { return decode_text(text, false); }

DecodeResult decode_model_text(std::string_view text) { return decode_text(text, true); }

TextPosition text_position(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    TextPosition position;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    for (std::size_t i = line_start; i < offset; ++i) {
        // Continuation bytes of a UTF-8 sequence do not start a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++position.column;
    }
    return position;
}

std::string DecodeError::location() const {
    std::string out;
    if (!path_.empty()) out += "file \"" + path_ + "\"";
    if (position_) {
        if (!out.empty()) out += ", ";
        out += "line " + std::to_string(position_->line) + ", column " + std::to_string(position_->column);
    }
    return out;
}

}  // namespace pelmost
