#include "pelmost/rdf_reader.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "block_constructors.hpp"
#include "format_text.hpp"
#include "morvane/registry.hpp"
#include "morvane/schema.hpp"
#include "morvane/seeded_hash.hpp"
#include "morvane/text.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/error_texts.hpp"
#include "pelmost/xml_tokenizer.hpp"
#include "xml_text.hpp"
#include "part_reading.hpp"
#include "statements.hpp"
#include "runtime/arena.hpp"
#include "runtime/call.hpp"

namespace pelmost {
namespace {

using morvane::FieldValue;

constexpr std::string_view kRdfId = "rdf:ID";
constexpr std::string_view kRdfAbout = "rdf:about";
// Most objects carry a handful of properties; reserving avoids regrowing the field vector.
constexpr std::size_t kBlockFieldsReserved = 4;
constexpr std::size_t kTextBytesPerObjectEstimate = 400;


// Room in the mRID table for the objects a text of text_bytes typically holds (a few hundred bytes
// each), so that the table rarely rehashes while it is filled.
void reserve_for_text(CimDataset& dataset, std::size_t text_bytes) {
    dataset.reserve(text_bytes / kTextBytesPerObjectEstimate);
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

// What an attribute is to the reader (Decoder::attribute_role).
enum class AttributeRole : std::uint8_t {
    Ignored,  // namespace declarations, xml:lang, other unprefixed names and other RDF names
    Id,
    About,
    NodeId,
    Resource,
    Type,
    ParseType,
    Base,
    Property,  // a property given as an attribute: prefixed, outside the RDF and XML names
};

constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// The role of an RDF syntax name (the local part of an attribute in RDF's namespace).
AttributeRole rdf_attribute_role(std::string_view local) {
    if (local == "ID") return AttributeRole::Id;
    if (local == "about") return AttributeRole::About;
    if (local == "resource") return AttributeRole::Resource;
    if (local == "nodeID") return AttributeRole::NodeId;
    if (local == "type") return AttributeRole::Type;
    if (local == "parseType") return AttributeRole::ParseType;
    return AttributeRole::Ignored;
}

// Whether a name starts with "xml" in any case: XML keeps those names (xmlns, xml:lang, xml:base).
bool reserved_by_xml(std::string_view name) {
    return name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l';
}

constexpr std::string_view kRdfDescription = "rdf:Description";

// The kinds of open element.
enum class FrameKind : std::uint8_t { Root, Node, Property };

struct Frame {
    FrameKind kind = FrameKind::Root;
    bool sets_base = false;  // the element gave an xml:base, popped at its end
    // Property frames.
    bool is_type = false;         // rdf:type: its value names a class of its node
    bool resource_given = false;  // rdf:resource gave the value: the content is not read
    bool node_seen = false;       // a node element was the value
    bool text_seen = false;       // text was the value
    std::string_view name;        // qualified name, a view into the text
    std::string_view key;         // the property key
    std::size_t offset = 0;
};

// Where the fast path for the exporters' form is: off (the general path reads, or nothing is
// open but the root), in a flat object, or in one of its property elements.
enum class Flat : std::uint8_t { Off, Object, Property };

// The raw value of the only attribute of a tag when it is exactly name="value" (double quotes,
// nothing else but white space around): the exporters' tags. A view with no data otherwise.
template <std::size_t N>
inline std::string_view sole_attribute(std::string_view attrs, const char (&name)[N]) {
    constexpr std::size_t kName = N - 1;
    std::size_t i = 0;
    const std::size_t n = attrs.size();
    while (i < n && is_xml_space(attrs[i])) ++i;
    if (n - i < kName + 2 || std::memcmp(attrs.data() + i, name, kName) != 0) return {};
    i += kName;
    if (attrs[i] != '=' || attrs[i + 1] != '"') return {};
    const std::size_t open = i + 2;
    const void* close_at = std::memchr(attrs.data() + open, '"', n - open);
    if (close_at == nullptr) return {};
    const auto close = static_cast<std::size_t>(static_cast<const char*>(close_at) - attrs.data());
    for (std::size_t j = close + 1; j < n; ++j) {
        if (!is_xml_space(attrs[j])) return {};
    }
    return attrs.substr(open, close - open);
}

// Whether a qualified name has the prefix "rdf".
inline bool has_rdf_prefix(std::string_view name) {
    return name.size() > 4 && name[0] == 'r' && name[1] == 'd' && name[2] == 'f' && name[3] == ':';
}

// How a node element names its object.
enum class NodeName : std::uint8_t { Missing, Named, Empty, Blank };

// A node element being read.
struct NodeState {
    morvane::RdfBlock block;
    std::vector<std::string> types;  // class names from rdf:type, beside the element's own name
    bool named_type = false;         // the element's name is its class (not rdf:Description)
    bool nested = false;             // the value of a property
    NodeName naming = NodeName::Missing;
    std::string_view name;  // qualified name, a view into the text
    std::size_t offset = 0;
};

// The decoder's working state for one text.
class Decoder {
public:
    Decoder(std::string_view text, bool require_rdf_root)
        : text_(text), require_rdf_root_(require_rdf_root), tokenizer_(text), constructors_(block_constructors()) {
        reserve_for_text(dataset_, text.size());
    }
    // A decoder of the bytes [begin, end) of text that hands every object it reads, in
    // document order, to out instead of registering it. With open_root (a view into text of
    // the root's name) it starts between two children of that root, whose start tag held
    // root_attributes (a copy: its xml:base counts), as the decoder of the whole text is when it
    // gets there; without, it starts at the beginning of the text.
    Decoder(std::string_view text, bool require_rdf_root, std::size_t begin, std::size_t end,
            std::string_view open_root, std::string_view root_attributes, bool root_escaped, std::vector<CimEntry>& out)
        : text_(text),
          require_rdf_root_(require_rdf_root),
          seen_root_(!open_root.empty()),
          tokenizer_(text.substr(0, end), begin, open_root),
          constructors_(block_constructors()),
          out_(&out) {
        if (!open_root.empty()) {
            XmlEvent root;
            root.kind = XmlEventKind::Start;
            root.attributes = root_attributes;
            root.attributes_escaped = root_escaped;
            this->open_root(root);
        }
    }

    DecodeResult run();
    // The arena of the dataset a whole decode fills.
    runtime::Arena& arena() { return dataset_.arena(); }
    // Decodes a part (see the second constructor). True when it was read without an error and
    // ends in the state a decoder of the whole text would be in there: between two children of
    // the root named root (the same view) or, for the last part (at the end of the text), as
    // finish() accepts it. The objects read are in out either way.
    bool run_part(std::string_view root, bool last);
    // A part's named nodes of no known class, in document order (see hold_unclassed).
    std::vector<morvane::RdfBlock> take_unclassed() { return std::move(unclassed_out_); }

private:
    // One event; failure_ is set when it cannot be read.
    void handle(const XmlEvent& event);
    // The fast path: an object of the exporters' form (a typed node element named by rdf:ID or
    // rdf:about alone, whose property elements hold text or carry rdf:resource alone) is read
    // without frames. Each returns false, having handed what it read to the general path
    // (leave_flat), as soon as anything else comes; that path then reads the event.
    bool open_flat(const XmlEvent& event, bool empty);
    bool flat_object_event(const XmlEvent& event);
    bool flat_property_event(const XmlEvent& event);
    bool open_flat_property(const XmlEvent& event, bool empty);
    void close_flat();
    // The state the general path would be in at this point of a flat object.
    void leave_flat();
    void element(const XmlEvent& event, bool empty);
    // element() once the element's namespace declarations are in force.
    void open_element(const XmlEvent& event, bool empty);
    void open_root(const XmlEvent& event);
    void open_node(const XmlEvent& event, bool empty, bool nested);
    void close_node();
    void refuse_unnamed(const NodeState& node);
    void open_property(const XmlEvent& event, bool empty);
    // The class of a node named by its element and its rdf:type values: the one known class, or
    // the most specific of several in one line of descent; nullptr for none known.
    const morvane::BlockRegistry::value_type* node_class(const NodeState& node);
    // A reference (or a class, for rdf:type) as the value of the property prop of owner.
    void add_reference(NodeState& owner, const Frame& prop, std::string_view value);
    // Text is mostly white space between elements: only property text goes further.
    void text(const XmlEvent& event) {
        if (has_pending_) {
            property_text(event);
        } else if (!frames_.empty() && frames_.back().node_seen) {
            after_node_text(event.text, event.offset);
        }
    }
    void property_text(const XmlEvent& event);
    // Text in a property element after its node element: only white space.
    void after_node_text(std::string_view raw, std::size_t offset);
    void cdata(const XmlEvent& event);
    // Starts collecting a value made of several pieces in scratch_ (see text()).
    void start_run();
    // Stores the value collected in scratch_: markup other than CDATA, comments and processing
    // instructions ends it.
    void end_run();
    void store_value(std::string_view value);
    void end_element();
    // Registers the object a node element read; `offset` is where the node starts.
    void register_block(morvane::BlockConstructor construct, morvane::RdfBlock block, std::size_t offset);
    // The first element at depth 0 must be the RDF root when one is required.
    std::optional<DecodeError> check_root(const XmlEvent& event);
    // End of input: every element must have been closed, and a required root must have come.
    DecodeResult finish();
    // The value of an attribute of event as XML reads it: raw itself, or its decoding in storage.
    // False (failure_ set) for a bad reference.
    bool attribute_value(const XmlEvent& event, std::string_view raw, std::string& storage, std::string_view& out);
    // The key an IRI reference names: the text after its last '#', or the whole reference; a
    // relative one without '#' is first resolved against the xml:base in force.
    std::string_view key_of(std::string_view ref, std::string& storage);
    // Takes the xml:base of an element (raw value) into force; false (failure_ set) on a bad value.
    bool push_base(const XmlEvent& event, std::string_view raw);
    void fail(std::string_view prefix, std::string message, std::size_t offset);
    // The namespace declarations of an element (xmlns, xmlns:p) taken into force; false when it has none.
    bool push_declarations(const XmlEvent& event);
    // Whether a prefix ("" for the default namespace) names RDF's namespace where the reader is.
    bool prefix_is_rdf(std::string_view prefix) const;
    // The local part of a qualified name in RDF's namespace, or a view with no data. An element's
    // name without a prefix is in the default namespace; an attribute's is in none.
    std::string_view rdf_local(std::string_view qualified, bool element) const;
    AttributeRole attribute_role(std::string_view name) const;
    // A named node whose classes the schema does not know: its statements are about an object
    // that a description of a known class may name in the same text (an rdf:Description beside a
    // typed element, say), and join it there; alone, it is skipped. A part keeps them for
    // PartedDecode, which reads the whole text again when one names an object of the text.
    void hold_unclassed(morvane::RdfBlock block, std::size_t offset);
    // Takes the statements held for block's object into it: the held ones, then the block's.
    void join_unclassed(morvane::RdfBlock& block);

    std::string_view text_;
    bool require_rdf_root_;
    bool seen_root_ = false;
    XmlTokenizer tokenizer_;
    const morvane::BlockRegistry& constructors_;
    std::vector<Frame> frames_;
    std::vector<NodeState> nodes_;
    std::vector<std::string> bases_;
    bool has_pending_ = false;
    // The pending property's value is being collected in scratch_ piece by piece.
    bool collecting_ = false;
    std::string scratch_;
    // Decoded attribute values: an identifier, a reference, a property value, a base.
    std::string id_storage_, key_storage_, value_storage_, base_storage_;
    std::optional<DecodeError> failure_;
    CimDataset dataset_;
    std::string_view last_type_;
    pelmost::ClassList* last_list_ = nullptr;
    WideBlockIndex wide_;
    std::vector<CimEntry>* out_ = nullptr;
    // The fast path's state: its object, and its open property element.
    Flat flat_ = Flat::Off;
    // The root allows the fast path: no xml:base (a reference would need resolving).
    bool flat_allowed_ = false;
    morvane::RdfBlock flat_block_;
    std::string_view flat_name_, flat_property_name_, flat_key_;
    std::size_t flat_offset_ = 0, flat_property_offset_ = 0;
    bool flat_resource_given_ = false, flat_text_seen_ = false;
    // The namespace prefixes declared by the open elements, innermost last ("" for the default
    // namespace), each with whether it names RDF's namespace; and, for each open element that
    // declared some, its depth in frames_ and where its declarations start.
    struct Binding {
        std::string_view prefix;
        bool rdf = false;
    };
    struct Scope {
        std::size_t depth = 0;
        std::size_t first = 0;
    };
    std::vector<Binding> bindings_;
    std::vector<Scope> scopes_;
    std::string namespace_storage_;
    // Named nodes of no known class, by identifier, until an object of a known class takes them.
    std::unordered_map<std::string, ObjectStatements, morvane::SeededHash, std::equal_to<>> unclassed_;
    std::vector<morvane::RdfBlock> unclassed_out_;
};

void Decoder::handle(const XmlEvent& event) {
    if (flat_ == Flat::Object) {
        if (flat_object_event(event)) return;
    } else if (flat_ == Flat::Property) {
        if (flat_property_event(event)) return;
    }
    switch (event.kind) {
        case XmlEventKind::Start: element(event, false); break;
        case XmlEventKind::Empty: element(event, true); break;
        case XmlEventKind::End: end_element(); break;
        case XmlEventKind::Text: text(event); break;
        case XmlEventKind::CData: cdata(event); break;
        default: break;  // comments, declarations, PIs and DOCTYPE are ignored
    }
}

DecodeResult Decoder::run() {
    XmlEvent event;
    // A call asked to stop (Ctrl-C) ends the decode early.
    runtime::StopCounter stop;
    while (true) {
        if (!tokenizer_.next(event)) return tokenizer_.error();
        stop.tick();
        if (frames_.empty() && (event.kind == XmlEventKind::Start || event.kind == XmlEventKind::Empty)) {
            if (auto error = check_root(event)) return std::move(*error);
        }
        if (event.kind == XmlEventKind::Eof) return finish();
        handle(event);
        if (failure_) return std::move(*failure_);
    }
}

bool Decoder::run_part(std::string_view root, bool last) {
    if (failure_) return false;
    XmlEvent event;
    runtime::StopCounter stop;
    while (true) {
        if (!tokenizer_.next(event)) return false;
        stop.tick();
        if (frames_.empty() && (event.kind == XmlEventKind::Start || event.kind == XmlEventKind::Empty)) {
            if (check_root(event)) return false;
        }
        // A document type declaration may come with anything: such texts are read whole.
        if (event.kind == XmlEventKind::DocType) return false;
        if (event.kind == XmlEventKind::Eof) {
            if (last) return tokenizer_.innermost_open().empty() && (!require_rdf_root_ || seen_root_);
            return seen_root_ && frames_.size() == 1 && nodes_.empty() && flat_ == Flat::Off &&
                   tokenizer_.open_depth() == 1 && tokenizer_.innermost_open().data() == root.data() &&
                   tokenizer_.innermost_open().size() == root.size();
        }
        handle(event);
        if (failure_) return false;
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

void Decoder::fail(std::string_view prefix, std::string message, std::size_t offset) {
    if (failure_) return;
    std::string full(prefix);
    full += message;
    failure_.emplace(std::move(full), offset);
}

bool Decoder::attribute_value(const XmlEvent& event, std::string_view raw, std::string& storage,
                              std::string_view& out) {
    if (!event.attributes_escaped) {
        out = raw;
        return true;
    }
    storage.clear();
    std::size_t at = 0;
    if (auto message = append_attribute_value(raw, storage, at)) {
        // A value outside the text is the root's of a part, whose error the whole decode reports.
        const bool in_text = raw.data() >= text_.data() && raw.data() <= text_.data() + text_.size();
        fail({}, std::move(*message), in_text ? static_cast<std::size_t>(raw.data() - text_.data()) + at : 0);
        return false;
    }
    out = storage;
    return true;
}

std::string_view Decoder::key_of(std::string_view ref, std::string& storage) {
    if (bases_.empty() || ref.find('#') != std::string_view::npos || has_scheme(ref)) return strip_fragment(ref);
    storage = resolve_reference(bases_.back(), ref);
    return storage;
}

bool Decoder::push_base(const XmlEvent& event, std::string_view raw) {
    std::string_view value;
    if (!attribute_value(event, raw, base_storage_, value)) return false;
    std::string base = bases_.empty() || has_scheme(value) ? std::string(value)
                                                           : resolve_reference(bases_.back(), value);
    bases_.push_back(std::move(base));
    return true;
}

void Decoder::element(const XmlEvent& event, bool empty) {
    if (collecting_) end_run();
    if (frames_.empty()) {
        if (!empty) open_root(event);
        return;
    }
    // An object of the exporters' form declares no namespace.
    if (frames_.back().kind == FrameKind::Root && flat_allowed_ && open_flat(event, empty)) return;
    if (event.attributes.empty() || event.attributes.find("xmlns") == std::string_view::npos) {
        open_element(event, empty);
        return;
    }
    // Declarations hold for the element itself and what it holds, up to its end.
    const std::size_t first = bindings_.size();
    const std::size_t depth = frames_.size();
    if (!push_declarations(event)) {
        open_element(event, empty);
        return;
    }
    open_element(event, empty);
    if (!empty && !failure_ && frames_.size() > depth) {
        scopes_.push_back({frames_.size(), first});
    } else {
        bindings_.resize(first);
    }
}

void Decoder::open_element(const XmlEvent& event, bool empty) {
    Frame& top = frames_.back();
    if (top.kind == FrameKind::Node) {
        open_property(event, empty);
        return;
    }
    if (top.kind == FrameKind::Property) {
        // A property's value is one node element, alone.
        std::string_view problem;
        if (top.resource_given) {
            problem = error_texts::kNodeBesideResource;
        } else if (top.node_seen) {
            problem = error_texts::kSecondNode;
        } else if (top.text_seen) {
            problem = error_texts::kTextAndNode;
        }
        if (!problem.empty()) {
            fail(error_texts::kIllFormedRdfPrefix, format_text(problem, {top.name}), event.offset);
            return;
        }
        top.node_seen = true;
        has_pending_ = false;
        open_node(event, empty, true);
        return;
    }
    open_node(event, empty, false);
}

void Decoder::open_root(const XmlEvent& event) {
    Frame& root = frames_.emplace_back();
    if (!event.attributes.empty()) push_declarations(event);
    // The fast path reads RDF's names by the prefix "rdf": only where that is their one prefix.
    flat_allowed_ = prefix_is_rdf("rdf") && std::none_of(bindings_.begin(), bindings_.end(),
                                                         [](const Binding& b) { return b.rdf && b.prefix != "rdf"; });
    if (event.attributes.find("xml:base") == std::string_view::npos) return;
    flat_allowed_ = false;
    std::string_view base;
    bool found = false;
    for_each_attribute(event.attributes, [&](std::string_view key, std::string_view value, bool well_formed) {
        if (!well_formed || key != "xml:base") return true;
        base = value;
        found = true;
        return false;
    });
    if (found && push_base(event, base)) root.sets_base = true;
}

void Decoder::open_node(const XmlEvent& event, bool empty, bool nested) {
    wide_.clear();
    NodeState& node = nodes_.emplace_back();
    node.name = event.name;
    node.offset = event.offset;
    node.nested = nested;
    morvane::RdfBlock& block = node.block;
    if (rdf_local(event.name, true) != "Description") {
        block.class_name = local_name(event.name);
        node.named_type = true;
    }
    block.fields.reserve(kBlockFieldsReserved);
    bool sets_base = false;
    if (!event.attributes.empty()) {
        std::string_view identifier;
        AttributeRole identified_by = AttributeRole::Ignored;
        std::string_view base;
        bool has_base = false;
        bool blank = false;
        // The first of rdf:ID and rdf:about names the object; property attributes are added in
        // their order; the identifier and the types are read once xml:base is known.
        for_each_attribute(event.attributes, [&](std::string_view key, std::string_view value, bool well_formed) {
            if (!well_formed) return true;
            switch (attribute_role(key)) {
                case AttributeRole::Id:
                case AttributeRole::About:
                    if (identified_by == AttributeRole::Ignored) {
                        identified_by = attribute_role(key);
                        identifier = value;
                    }
                    return true;
                case AttributeRole::NodeId: blank = true; return true;
                case AttributeRole::Base:
                    base = value;
                    has_base = true;
                    return true;
                case AttributeRole::Type: {
                    std::string_view type;
                    if (!attribute_value(event, value, value_storage_, type)) return false;
                    node.types.emplace_back(strip_fragment(type));
                    return true;
                }
                case AttributeRole::Property: {
                    std::string_view decoded;
                    if (!attribute_value(event, value, value_storage_, decoded)) return false;
                    decoded = morvane::trim_white_space(decoded);
                    if (!decoded.empty()) wide_.add(block, local_name(key), decoded, false);
                    return true;
                }
                default: return true;
            }
        });
        if (failure_) return;
        if (has_base) {
            if (!push_base(event, base)) return;
            sets_base = true;
        }
        if (identified_by != AttributeRole::Ignored) {
            std::string_view value;
            if (!attribute_value(event, identifier, id_storage_, value)) return;
            block.id = identified_by == AttributeRole::Id ? strip_fragment(value) : key_of(value, key_storage_);
            node.naming = block.id.empty() ? NodeName::Empty : NodeName::Named;
        } else if (blank) {
            node.naming = NodeName::Blank;
        }
    }
    // Without a name of its own, a property's node, or an object whose element names a known
    // class, is refused at once, before anything inside it.
    if (node.naming != NodeName::Named &&
        (nested || (node.named_type && constructors_.contains(std::string_view(block.class_name))))) {
        refuse_unnamed(node);
        return;
    }
    if (empty) {
        if (sets_base) bases_.pop_back();
        close_node();
        return;
    }
    Frame& frame = frames_.emplace_back();
    frame.kind = FrameKind::Node;
    frame.sets_base = sets_base;
}

bool Decoder::open_flat(const XmlEvent& event, bool empty) {
    if (event.attributes_escaped || event.name == kRdfDescription) return false;
    std::string_view id = sole_attribute(event.attributes, "rdf:ID");
    if (id.data() == nullptr) id = sole_attribute(event.attributes, "rdf:about");
    if (id.empty()) return false;
    id = strip_fragment(id);
    if (id.empty()) return false;
    wide_.clear();
    flat_block_ = morvane::RdfBlock{};
    flat_block_.class_name = local_name(event.name);
    flat_block_.id = id;
    flat_name_ = event.name;
    flat_offset_ = event.offset;
    if (empty) {
        close_flat();
        return true;
    }
    flat_block_.fields.reserve(kBlockFieldsReserved);
    flat_ = Flat::Object;
    return true;
}

bool Decoder::flat_object_event(const XmlEvent& event) {
    switch (event.kind) {
        case XmlEventKind::Start:
        case XmlEventKind::Empty:
            if (open_flat_property(event, event.kind == XmlEventKind::Empty)) return true;
            leave_flat();
            return false;
        case XmlEventKind::End: close_flat(); return true;
        default: return true;  // white space between properties, comments, PIs
    }
}

bool Decoder::open_flat_property(const XmlEvent& event, bool empty) {
    if (has_rdf_prefix(event.name)) return false;
    const std::string_view key = local_name(event.name);
    bool resource = false;
    if (!event.attributes.empty()) {
        if (event.attributes_escaped) return false;
        const std::string_view value = sole_attribute(event.attributes, "rdf:resource");
        if (value.data() == nullptr) return false;
        wide_.add(flat_block_, key, strip_fragment(value), true);
        resource = true;
    }
    if (empty) return true;
    flat_ = Flat::Property;
    flat_property_name_ = event.name;
    flat_key_ = key;
    flat_property_offset_ = event.offset;
    flat_resource_given_ = resource;
    flat_text_seen_ = false;
    has_pending_ = !resource;
    return true;
}

bool Decoder::flat_property_event(const XmlEvent& event) {
    switch (event.kind) {
        case XmlEventKind::Text: {
            if (!has_pending_) return true;
            const std::string_view raw = event.text;
            if (tokenizer_.next_is_bang_or_question() || holds_amp_or_cr(raw, text_.data() + text_.size())) {
                leave_flat();
                return false;
            }
            has_pending_ = false;
            const std::string_view value = morvane::trim_white_space(raw);
            if (!value.empty()) {
                flat_text_seen_ = true;
                wide_.add(flat_block_, flat_key_, value, false);
            }
            return true;
        }
        case XmlEventKind::End:
            has_pending_ = false;
            flat_ = Flat::Object;
            return true;
        case XmlEventKind::Start:
        case XmlEventKind::Empty: leave_flat(); return false;
        case XmlEventKind::CData:
            if (!has_pending_) return true;
            leave_flat();
            return false;
        default: return true;
    }
}

void Decoder::close_flat() {
    flat_ = Flat::Off;
    auto it = constructors_.find(std::string_view(flat_block_.class_name));
    if (it == constructors_.end()) {
        hold_unclassed(std::move(flat_block_), flat_offset_);
        return;
    }
    flat_block_.fields.shrink_to_fit();
    register_block(it->second, std::move(flat_block_), flat_offset_);
}

void Decoder::leave_flat() {
    NodeState& node = nodes_.emplace_back();
    node.block = std::move(flat_block_);
    node.named_type = true;
    node.naming = NodeName::Named;
    node.name = flat_name_;
    node.offset = flat_offset_;
    frames_.emplace_back().kind = FrameKind::Node;
    if (flat_ == Flat::Property) {
        Frame& prop = frames_.emplace_back();
        prop.kind = FrameKind::Property;
        prop.name = flat_property_name_;
        prop.key = flat_key_;
        prop.offset = flat_property_offset_;
        prop.resource_given = flat_resource_given_;
        prop.text_seen = flat_text_seen_;
    }
    flat_ = Flat::Off;
}

const morvane::BlockRegistry::value_type* Decoder::node_class(const NodeState& node) {
    if (node.types.empty()) {
        if (!node.named_type) return nullptr;
        auto it = constructors_.find(std::string_view(node.block.class_name));
        return it == constructors_.end() ? nullptr : &*it;
    }
    std::vector<const morvane::BlockRegistry::value_type*> known;
    const auto consider = [&](std::string_view name) {
        auto it = constructors_.find(name);
        if (it == constructors_.end()) return;
        for (const auto* k : known) {
            if (k->first == it->first) return;
        }
        known.push_back(&*it);
    };
    if (node.named_type) consider(node.block.class_name);
    for (const std::string& type : node.types) consider(type);
    if (known.size() <= 1) return known.empty() ? nullptr : known.front();
    const auto id_of = [](std::string_view name) { return morvane::find_class(name)->id; };
    for (const auto* candidate : known) {
        const bool most_specific = std::all_of(known.begin(), known.end(), [&](const auto* other) {
            return morvane::is_same_or_subclass(id_of(candidate->first), id_of(other->first));
        });
        if (most_specific) return candidate;
    }
    // Name two classes of which neither is a kind of the other.
    for (std::size_t i = 0; i < known.size(); ++i) {
        for (std::size_t j = i + 1; j < known.size(); ++j) {
            const morvane::ClassId a = id_of(known[i]->first), b = id_of(known[j]->first);
            if (morvane::is_same_or_subclass(a, b) || morvane::is_same_or_subclass(b, a)) continue;
            fail(error_texts::kIllFormedRdfPrefix,
                 format_text(error_texts::kUnrelatedClasses, {node.block.id, known[i]->first, known[j]->first}),
                 node.offset);
            return nullptr;
        }
    }
    return nullptr;
}

void Decoder::close_node() {
    NodeState& node = nodes_.back();
    const morvane::BlockRegistry::value_type* cls = node_class(node);
    if (failure_) return;
    if (node.naming != NodeName::Named && (cls != nullptr || node.nested)) {
        refuse_unnamed(node);
        return;
    }
    if (node.nested) {
        // The index of wide blocks is this node's: its owner's is made anew when needed.
        wide_.clear();
        add_reference(nodes_[nodes_.size() - 2], frames_.back(), node.block.id);
    }
    const std::size_t offset = node.offset;
    if (cls != nullptr) {
        morvane::RdfBlock block = std::move(node.block);
        if (!node.types.empty()) block.class_name = cls->first;
        block.fields.shrink_to_fit();
        nodes_.pop_back();
        register_block(cls->second, std::move(block), offset);
    } else {
        morvane::RdfBlock block = std::move(node.block);
        const bool named = node.naming == NodeName::Named;
        nodes_.pop_back();
        if (named) hold_unclassed(std::move(block), offset);
    }
    // The index of wide blocks belonged to the node that ended; its owner's is made anew.
    if (!nodes_.empty()) wide_.clear();
}

void Decoder::refuse_unnamed(const NodeState& node) {
    // An object, or the value of a property, must have a name of its own to be kept.
    const std::string_view problem = node.naming == NodeName::Blank   ? error_texts::kBlankNode
                                     : node.naming == NodeName::Empty ? error_texts::kEmptyIdentifier
                                                                      : error_texts::kNoIdentifier;
    fail(error_texts::kRdfNotReadPrefix, format_text(problem, {node.name}), node.offset);
}

void Decoder::add_reference(NodeState& owner, const Frame& prop, std::string_view value) {
    if (prop.is_type) {
        owner.types.emplace_back(strip_fragment(value));
        return;
    }
    wide_.add(owner.block, prop.key, value, true);
}

void Decoder::open_property(const XmlEvent& event, bool empty) {
    Frame frame;
    frame.kind = FrameKind::Property;
    frame.name = event.name;
    frame.key = local_name(event.name);
    frame.is_type = rdf_local(event.name, true) == "type";
    frame.offset = event.offset;
    NodeState& owner = nodes_.back();
    if (!event.attributes.empty()) {
        std::string_view resource, base, parse_type;
        bool has_resource = false, has_base = false, blank = false, has_parse_type = false, attributes = false;
        for_each_attribute(event.attributes, [&](std::string_view key, std::string_view value, bool well_formed) {
            if (!well_formed) return true;
            switch (attribute_role(key)) {
                case AttributeRole::Resource:
                    if (!has_resource) resource = value;
                    has_resource = true;
                    return true;
                case AttributeRole::NodeId: blank = true; return true;
                case AttributeRole::ParseType:
                    parse_type = value;
                    has_parse_type = true;
                    return true;
                case AttributeRole::Base:
                    base = value;
                    has_base = true;
                    return true;
                // rdf:type here types the node the property names, as property attributes describe it.
                case AttributeRole::Type:
                case AttributeRole::Property: attributes = true; return true;
                default: return true;  // rdf:ID (a name for the statement), rdf:datatype, xml:lang
            }
        });
        if (has_parse_type) {
            fail(error_texts::kRdfNotReadPrefix, format_text(error_texts::kParseType, {parse_type, event.name}),
                 event.offset);
            return;
        }
        if (blank && !has_resource) {
            fail(error_texts::kRdfNotReadPrefix, format_text(error_texts::kBlankReference, {event.name}), event.offset);
            return;
        }
        if (attributes) {
            fail(error_texts::kRdfNotReadPrefix, format_text(error_texts::kPropertyAttributesOnProperty, {event.name}),
                 event.offset);
            return;
        }
        if (has_base) {
            if (!push_base(event, base)) return;
            frame.sets_base = true;
        }
        if (has_resource) {
            std::string_view value;
            if (!attribute_value(event, resource, value_storage_, value)) return;
            add_reference(owner, frame, key_of(value, key_storage_));
            frame.resource_given = true;
        }
    }
    if (empty) {
        if (frame.sets_base) bases_.pop_back();
        return;
    }
    has_pending_ = !frame.resource_given;
    frames_.push_back(frame);
}

// A property's value is the character data of its element up to the first element inside it:
// stretches of text (references resolved) and CDATA sections (taken as they stand), with the
// comments and processing instructions between them left out, line ends normalised, trimmed at
// both ends of the whole. Text right before the end tag is the value by itself and is read in
// place; anything else is collected in scratch_ until an element event ends it.
void Decoder::property_text(const XmlEvent& event) {
    const std::string_view raw = event.text;
    if (!collecting_ && !tokenizer_.next_is_bang_or_question()) {
        has_pending_ = false;
        if (!holds_amp_or_cr(raw, text_.data() + text_.size())) {
            store_value(morvane::trim_white_space(raw));
            return;
        }
        scratch_.clear();
    } else if (!collecting_) {
        start_run();
    }
    std::size_t at = 0;
    if (auto message = append_property_text(raw, scratch_, &at)) {
        fail({}, std::move(*message), event.offset + at);
        return;
    }
    if (!collecting_) store_value(morvane::trim_white_space(scratch_));
}

void Decoder::after_node_text(std::string_view raw, std::size_t offset) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (is_xml_space(raw[i])) continue;
        fail(error_texts::kIllFormedRdfPrefix, format_text(error_texts::kTextAndNode, {frames_.back().name}),
             offset + i);
        return;
    }
}

void Decoder::cdata(const XmlEvent& event) {
    if (!has_pending_) {
        if (!frames_.empty() && frames_.back().node_seen) after_node_text(event.text, event.offset);
        return;
    }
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
    if (value.empty()) return;
    Frame& prop = frames_.back();
    if (prop.is_type) {
        fail(error_texts::kRdfNotReadPrefix, format_text(error_texts::kTypeAsText, {prop.name}), prop.offset);
        return;
    }
    prop.text_seen = true;
    wide_.add(nodes_.back().block, prop.key, value, false);
}

void Decoder::end_element() {
    if (collecting_) end_run();
    if (frames_.empty()) return;
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.sets_base) bases_.pop_back();
    if (!scopes_.empty() && scopes_.back().depth == frames_.size() + 1) {
        bindings_.resize(scopes_.back().first);
        scopes_.pop_back();
    }
    switch (frame.kind) {
        case FrameKind::Node: close_node(); break;
        case FrameKind::Property: has_pending_ = false; break;
        case FrameKind::Root: break;
    }
}

bool Decoder::push_declarations(const XmlEvent& event) {
    bool any = false;
    for_each_attribute(event.attributes, [&](std::string_view key, std::string_view value, bool well_formed) {
        if (!well_formed || !key.starts_with("xmlns")) return true;
        std::string_view prefix;
        if (key.size() > 5) {
            if (key[5] != ':') return true;
            prefix = key.substr(6);
        }
        // A value that does not decode names no namespace the reader knows.
        std::string_view uri = value;
        if (event.attributes_escaped) {
            namespace_storage_.clear();
            std::size_t at = 0;
            uri = append_attribute_value(value, namespace_storage_, at) ? std::string_view() : namespace_storage_;
        }
        bindings_.push_back({prefix, uri == kRdfNamespace});
        any = true;
        return true;
    });
    return any;
}

bool Decoder::prefix_is_rdf(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
        if (it->prefix == prefix) return it->rdf;
    }
    // Undeclared, "rdf" is taken for RDF's prefix, as texts that declare nothing were always read.
    return prefix == "rdf";
}

std::string_view Decoder::rdf_local(std::string_view qualified, bool element) const {
    const std::size_t colon = qualified.find(':');
    if (colon == std::string_view::npos) {
        return element && prefix_is_rdf(std::string_view()) ? qualified : std::string_view();
    }
    return prefix_is_rdf(qualified.substr(0, colon)) ? qualified.substr(colon + 1) : std::string_view();
}

AttributeRole Decoder::attribute_role(std::string_view name) const {
    if (reserved_by_xml(name)) return name == "xml:base" ? AttributeRole::Base : AttributeRole::Ignored;
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) {
        // RDF/XML still reads these syntax names without a prefix, as RDF's; other unprefixed
        // names are in no namespace, and no schema property.
        const AttributeRole role = rdf_attribute_role(name);
        return role == AttributeRole::NodeId ? AttributeRole::Ignored : role;
    }
    if (prefix_is_rdf(name.substr(0, colon))) return rdf_attribute_role(name.substr(colon + 1));
    return AttributeRole::Property;
}

void Decoder::hold_unclassed(morvane::RdfBlock block, std::size_t offset) {
    if (out_ != nullptr) {
        unclassed_out_.push_back(std::move(block));
        return;
    }
    if (const std::string_view class_name = dataset_.registered_class(block.id); !class_name.empty()) {
        // A later description of an object already read: it joins it as one of its class does.
        auto it = constructors_.find(class_name);
        if (it == constructors_.end()) return;
        block.class_name = class_name;
        register_block(it->second, std::move(block), offset);
        return;
    }
    auto [held, inserted] = unclassed_.try_emplace(block.id);
    if (inserted) {
        held->second = ObjectStatements(std::move(block));
        return;
    }
    held->second.add(std::move(block));
}

void Decoder::join_unclassed(morvane::RdfBlock& block) {
    auto held = unclassed_.find(std::string_view(block.id));
    if (held == unclassed_.end()) return;
    // The held descriptions came first: the block's statements are added after theirs.
    ObjectStatements joined = std::move(held->second);
    unclassed_.erase(held);
    joined.block().class_name = std::move(block.class_name);
    joined.block().id = std::move(block.id);
    joined.add(std::move(block));
    block = std::move(joined.block());
}

void Decoder::register_block(morvane::BlockConstructor construct, morvane::RdfBlock block, std::size_t offset) {
    if (!unclassed_.empty()) join_unclassed(block);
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
    if (!dataset_.register_entry(*last_list_, std::move(entry))) {
        // The entry is left to us: the text says one object is of two unrelated classes.
        const std::string_view id = entry.element->id;
        fail(error_texts::kIllFormedRdfPrefix,
             format_text(error_texts::kUnrelatedClasses, {id, dataset_.registered_class(id), type_name}), offset);
    }
}

}  // namespace

std::string_view local_name(std::string_view qualified) {
    const std::size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

[[gnu::flatten]] void add_field(morvane::RdfBlock& block, std::string_view key, std::string_view value, bool resource) {
    FieldValue* current = block.fields.find(key);
    if (current == nullptr) {
        block.fields.emplace_new(key, make_value(value, resource));
        return;
    }
    if (add_to_value(*current, value, resource) && !block.repeated_fields.contains(key)) {
        block.repeated_fields.insert(key);
    }
}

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

PartReading read_part(std::string_view text, bool require_rdf_root, const PartText& part, std::vector<CimEntry>& out) {
    Decoder decoder(text, require_rdf_root, part.begin, part.end, part.open_root, part.root_attributes,
                    part.root_escaped, out);
    PartReading reading;
    reading.accepted = decoder.run_part(part.root, part.last);
    reading.unclassed = decoder.take_unclassed();
    return reading;
}

DecodeResult decode_str(std::string_view text) { return decode_text(text, false); }

DecodeResult decode_model_text(std::string_view text) { return decode_text(text, true); }

}  // namespace pelmost
