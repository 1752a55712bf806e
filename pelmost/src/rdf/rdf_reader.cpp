#include "pelmost/rdf_reader.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "store/block_constructors.hpp"
#include "xml/format_text.hpp"
#include "morvane/constants.hpp"
#include "morvane/name_namespaces.hpp"
#include "morvane/registry.hpp"
#include "morvane/schema.hpp"
#include "morvane/seeded_hash.hpp"
#include "morvane/text.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/error_texts.hpp"
#include "pelmost/iri.hpp"
#include "pelmost/xml_tokenizer.hpp"
#include "xml/xml_text.hpp"
#include "rdf/read_sink.hpp"
#include "store/statements.hpp"
#include "runtime/arena.hpp"
#include "runtime/call.hpp"

namespace pelmost {
namespace {

using morvane::FieldValue;

// Most objects carry a handful of properties; reserving avoids regrowing the field vector.
constexpr std::size_t kBlockFieldsReserved = 4;
// An object described statement by statement: room for the statements of most objects.
constexpr std::size_t kHeldFieldsReserved = 8;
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

    void add(morvane::RdfBlock& block, morvane::Name key, std::string_view value, bool resource) {
        if (!tables_) {
            if (block.fields.size() < kActivateAt) {
                add_field(block, std::move(key), value, resource);
                return;
            }
            activate(block);
        }
        auto it = tables_->positions.find(key.view());
        if (it == tables_->positions.end()) {
            tables_->positions.emplace(std::string(key.view()), block.fields.size());
            block.fields.emplace_new(std::move(key), make_value(value, resource));
            return;
        }
        FieldValue& current = (block.fields.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
        if (add_to_value(current, value, resource) && tables_->repeated.emplace(key.view()).second) {
            block.repeated_fields.insert_new(std::move(key));
        }
    }

private:
    void activate(const morvane::RdfBlock& block) {
        tables_ = std::make_unique<Tables>();
        std::size_t position = 0;
        for (const auto& entry : block.fields) tables_->positions.emplace(entry.first, position++);
        for (std::string_view key : block.repeated_fields) tables_->repeated.emplace(key);
    }

    // Made only for a wide block (a node being read holds one word while it has few fields).
    struct Tables {
        std::unordered_map<std::string, std::size_t, morvane::SeededHash, std::equal_to<>> positions;
        std::unordered_set<std::string, morvane::SeededHash, std::equal_to<>> repeated;
    };
    std::unique_ptr<Tables> tables_;
};

// The rdf:ID values a text gave so far, to refuse one given twice (a reading that checks every
// name: Reader's ids_exactly): an open-addressing table of (hash, text) over a power of two of
// slots, the texts views into the text (or into names_, for a value decoded or under an
// xml:base). No key is erased.
class IdNames {
public:
    // Adds name (hash: its MridHash); false when it was there.
    bool add(std::string_view name, std::size_t hash) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[i];
            if (slot.name.data() == nullptr) {
                slot = {hash, name};
                ++count_;
                return true;
            }
            if (slot.hash == hash && slot.name == name) return false;
        }
    }
    // Room for n names without growing.
    void reserve(std::size_t n) {
        std::size_t slots = kFirstSlots;
        while (slots < n * 2) slots *= 2;
        if (slots > slots_.size()) grow_to(slots);
    }
    // Asks the memory for the slot where a name of this hash is looked for first.
    void prefetch(std::size_t hash) const {
        if (!slots_.empty()) prefetch_line(&slots_[hash & (slots_.size() - 1)]);
    }
    // A copy of name held here, for a name that is not a view into the text.
    std::string_view hold(std::string name) { return held_.emplace_back(std::move(name)); }

private:
    struct Slot {
        std::size_t hash = 0;
        std::string_view name;
    };
    void grow() { grow_to(slots_.empty() ? kFirstSlots : slots_.size() * 2); }
    void grow_to(std::size_t slots) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(slots, Slot{});
        for (const Slot& slot : old) {
            if (slot.name.data() == nullptr) continue;
            std::size_t i = slot.hash & (slots_.size() - 1);
            while (slots_[i].name.data() != nullptr) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = slot;
        }
    }
    static constexpr std::size_t kFirstSlots = 256;
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::deque<std::string> held_;
};

// What an attribute is to the reader (Reader::attribute_role).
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
// XML's own namespaces: the one the prefix xml names, and the one of namespace declarations.
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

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
    return {attrs.data() + open, close - open};
}

// What a namespace is to the reader: RDF's, one of the schema's, the CIM namespace of another
// version of the schema, or any other.
enum class Namespace : std::uint8_t { None, Rdf, Schema, OtherCim, Other };

Namespace namespace_of(std::string_view uri) {
    if (uri == kRdfNamespace) return Namespace::Rdf;
    for (const auto& row : morvane::constants::CIM_NAMESPACES) {
        if (row.iri == uri) return row.prefix == "rdf" ? Namespace::Rdf : Namespace::Schema;
    }
    if (morvane::other_cim_namespace(uri)) return Namespace::OtherCim;
    return Namespace::Other;
}

// Undeclared, the schema's own prefixes name its namespaces and "rdf" names RDF's, as the texts
// that declare nothing were always read; any other undeclared prefix names no namespace.
Namespace undeclared_prefix(std::string_view prefix) {
    for (const auto& row : morvane::constants::CIM_NAMESPACES) {
        if (row.prefix == prefix) return row.prefix == "rdf" ? Namespace::Rdf : Namespace::Schema;
    }
    return Namespace::None;
}

// The IRI of the namespace an undeclared prefix names (empty for none).
std::string_view undeclared_uri(std::string_view prefix) {
    for (const auto& row : morvane::constants::CIM_NAMESPACES) {
        if (row.prefix == prefix) return row.iri;
    }
    return {};
}

// An rdf:ID value without its '#', where no '#' but the first byte can be one.
inline std::string_view without_leading_hash(std::string_view value) {
    return !value.empty() && value[0] == '#' ? std::string_view(value.data() + 1, value.size() - 1) : value;
}

// Two short texts (prefixes) compared byte by byte, without a call.
inline bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// A qualified name as the namespaces in force read it.
struct QName {
    Namespace ns = Namespace::None;
    std::string_view uri;    // the namespace's IRI (empty for an undeclared prefix)
    std::string_view local;  // the text after the prefix
    bool cim = false;        // uri is the CIM namespace (where nearly all of the schema's names are)
};

// What the schema makes of a name read in one of its namespaces (or RDF's): the name's row among
// the schema's names (null for a name it does not know), and whether the name is the schema's
// there, a class or property of the schema in the namespace the schema gives it (RDF's own for
// the model header's Statements). In the CIM namespace, where nearly all of the schema's names
// are, the row tells it; a name the schema does not know counts as the schema's there.
struct SchemaLookup {
    bool schema = false;
    const morvane::SchemaName* row = nullptr;
    // The name as a block holds it: the row's, without another lookup.
    morvane::Name block_name(std::string_view local) const {
        return row != nullptr ? morvane::Name(*row) : morvane::Name(local);
    }
};
[[gnu::always_inline]] inline SchemaLookup schema_lookup(const QName& name, const morvane::SchemaNames& names) {
    if (name.ns != Namespace::Schema && name.ns != Namespace::Rdf) return {};
    const morvane::SchemaName* row = names.find(name.local);
    return {name.cim ? row == nullptr || row->in_cim : morvane::schema_name_in(name.local, name.uri), row};
}

// How a node element names its object.
enum class NodeName : std::uint8_t { Missing, Named, Empty, Blank };

// A node element being read: the object its statements are about.
struct Node {
    morvane::RdfBlock block;
    // The known classes rdf:type names (the registry's rows), beside the element's own name.
    std::vector<const morvane::BlockRegistry::value_type*> types;
    bool named_type = false;  // the element's name is its class (not rdf:Description)
    bool nested = false;      // the value of a property
    NodeName naming = NodeName::Missing;
    bool by_id = false;     // named by rdf:ID
    std::string_view name;  // qualified name, a view into the text
    std::size_t offset = 0;
    WideBlockIndex wide;
    // The value of rdf:type: the node's whole IRI, a class only in the schema's namespace.
    std::string type_iri;
};

// A property element being read.
struct Property {
    std::string_view name;  // qualified name, a view into the text
    std::string_view key;   // the property key (a view into the text or into key_storage); empty: none
    std::string key_storage;
    std::size_t offset = 0;
    bool is_type = false;  // rdf:type: its value names a class of its node
    // The literal or node content read so far: stretches of its text are being collected in the
    // reader's scratch text; its text gave a value.
    bool collecting = false;
    bool text_given = false;
};

// A refusal of the text, thrown where it is found and caught where the decode ends. A fault of the
// markup (kind Markup) ends the decode as it stands; a fault of what the markup says (kind Rdf)
// gives way to a fault of the markup further on, so that an ill-formed document is always
// reported as ill-formed.
struct Refusal {
    enum class Kind : std::uint8_t { Markup, Rdf };
    DecodeError error;
    Kind kind;
};

// The input ended inside an element: the document was cut short (or, for a part, the part ended).
struct InputEnded {};
// The reading reached a place where the sink has it stop (ReadSink::stops_before).
struct StoppedAtBound {
    std::size_t offset;
};

// A reading that does not check every rdf:ID name found one that may name an object a second
// time (Reader::id_met).
struct IdsToCheck {};

// How a reading ended (Reader::run): at the end of its range (or where the input ended between
// the root's children, or after the root), inside an element, at a refusal of the text, where
// the sink had it stop, or at an rdf:ID to check.
enum class Ending : std::uint8_t { AtEnd, InputEnded, Refused, Stopped, IdsToCheck };

// The productions of RDF/XML's grammar that read the content of an element: what an open element
// is reading. A node element reads its property elements; a property element reads its literal
// or node content, or the content of a resource property (nothing but white space), or what may
// follow its node element (the same).
enum class Production : std::uint8_t {
    RootContent,
    PropertyElements,
    LiteralOrNodeContent,
    ResourceContent,
    AfterNode
};

// The reader of one text, a function per production of RDF/XML's grammar: the document, the root
// element, node elements, property elements (of a resource, of a literal, of a node) and the
// attributes of each. Element content nests as deep as a text nests it (a node in a property in
// a node ...), so the productions under way are kept on an explicit stack (one frame per open
// element, with the production that reads its content) rather than on the thread's: a call on a
// small stack reads any depth. Events are pulled from the tokenizer one at a time and handed to
// the production on top; namespace declarations and xml:base are scoped to the frame of the
// element that gives them. The objects read go to a sink (ReadSink), in document order.
class Reader {
public:
    // A reader of the bytes [start.begin, start.end) of text, from the state start gives. With
    // ids_exactly, every rdf:ID name is looked up in a table of those read (IdNames); otherwise
    // only where its description meets one before it (id_met).
    Reader(std::string_view text, bool require_rdf_root, const ReadStart& start, ReadSink& sink,
           bool ids_exactly = false)
        : text_(text),
          require_rdf_root_(require_rdf_root),
          seen_root_(!start.open_root.empty()),
          tokenizer_(text.substr(0, start.end), start.begin, start.open_root),
          constructors_(block_constructors()),
          constructors_by_name_(block_constructors_by_name()),
          sink_(sink),
          start_(start),
          ids_exactly_(ids_exactly),
          keep_id_hashes_(sink.wants_id_hashes()) {
        frames_.reserve(kFramesReserved);
        if (ids_exactly_) id_names_.reserve((start.end - start.begin) / kTextBytesPerObjectEstimate);
    }

    // Reads the text; a refusal is kept (reported_refusal).
    Ending run();
    // After a refusal: the first fault of the text, as a decode of the whole text reports it.
    DecodeError reported_refusal();
    // After a reading that ended without a refusal: the fault of a document cut short (elements
    // still open) or, for a model text, without its root; none when it is whole.
    std::optional<DecodeError> document_fault() const;
    // How the reading ended, and what it holds of no known class (taken: once).
    ReadEnd ending(Ending how);
    // Whether the text is to be read again with every rdf:ID name checked (ids_exactly): the
    // reading ended at one to check, or at a refusal of what the text says, before which one may
    // have named an object twice.
    bool ids_to_check(Ending how) const {
        return !ids_exactly_ && (how == Ending::IdsToCheck ||
                                 (how == Ending::Refused && refusal_->kind == Refusal::Kind::Rdf && ids_read_));
    }
    // The statements of named nodes of no known class the reader holds, by object, handed over
    // whole: the reader holds none afterwards.
    HeldStatements hand_over_unclassed() { return std::move(unclassed_); }

private:
    // Most texts nest four deep (root, object, property, nested object).
    static constexpr std::size_t kFramesReserved = 8;

    // One open element and the production reading its content. Only a node frame uses node, only
    // a property frame prop.
    struct Frame {
        Production production = Production::RootContent;
        std::size_t first_binding = 0;  // its namespace declarations start there in bindings_
        bool sets_base = false;         // it gave an xml:base
        Node node;
        Property prop;
    };

    // --- primitives ---
    // The next event; a fault of the markup is thrown as a refusal.
    const XmlEvent& next() {
        if (!tokenizer_.next(event_)) refuse_tokenized();
        // A call asked to stop (Ctrl-C) ends the decode early.
        stop_.tick();
        return event_;
    }
    [[noreturn]] void refuse_tokenized() { throw Refusal{tokenizer_.error(), Refusal::Kind::Markup}; }
    [[noreturn]] void refuse(Refusal::Kind kind, std::string_view prefix, std::string_view message, std::size_t offset);
    [[noreturn]] void refuse_markup(std::string_view message, std::size_t offset) {
        refuse(Refusal::Kind::Markup, {}, message, offset);
    }
    // A refusal of what the markup says, once the rest of the text is known to be well-formed.
    DecodeError after_rest_of_markup(DecodeError error);
    // Only white space may stand in the text or CDATA section of event where `where` holds it: the
    // first other character is refused (a CDATA section at its start).
    [[gnu::always_inline]] void expect_white_space(const XmlEvent& event, std::string_view problem,
                                                   std::string_view where) {
        const std::string_view raw = event.text;
        std::size_t first = 0;
        while (first < raw.size() && is_xml_space(raw[first])) ++first;
        if (first != raw.size()) refuse_text(event, first, problem, where);
    }
    [[noreturn]] void refuse_text(const XmlEvent& event, std::size_t first, std::string_view problem,
                                  std::string_view where);
    // Opens the frame of an element whose content production reads; closes the innermost one,
    // ending what it put in force.
    Frame& open_frame(Production production);
    void close_frame();
    // Takes the namespace declarations of an element into force for its frame (the innermost).
    void declare(const XmlEvent& start);
    // Takes the xml:base of an element (its raw value) into force for its frame.
    void set_base(Frame& frame, const XmlEvent& event, std::string_view raw);
    void root_base(Frame& frame, const XmlEvent& start);

    // --- the grammar ---
    // Reads events until the text ends, each by the production reading where the reader stands.
    void read();
    void document(const XmlEvent& event);
    // Each returns false when the input ended where it may: between the root's children, or after
    // the root.
    bool root_content(const XmlEvent& event);
    void node_element(const XmlEvent& start, bool empty, bool nested);
    // The exporters' form of a node's attributes: rdf:ID or rdf:about alone, as written (true),
    // which names the node.
    bool exporters_name(Node& node, const XmlEvent& start);
    void node_attributes(Frame& frame, const XmlEvent& start);
    void property_elements(const XmlEvent& event);
    void property_element(const XmlEvent& start, bool empty);
    // The exporters' form of a property element: a property of the schema named key, whose value
    // is resource (given) or its text; key_name: key as blocks hold it.
    void exporters_property(const XmlEvent& start, bool empty, std::string_view key, morvane::Name key_name,
                            std::string_view resource);
    // The same for rdf:type with rdf:resource alone: a class of the node.
    void exporters_type(const XmlEvent& start, bool empty, std::string_view resource);
    // Opens the frame of a property element whose content production reads.
    Frame& open_property(std::string_view qualified, std::size_t offset, Production production);
    // The attributes of a property element; true when rdf:resource gave its value.
    bool property_attributes(Frame& frame, Node& node, const XmlEvent& start);
    // The content of a property element whose object is given (by rdf:resource, or by the node
    // element read in it): white space, comments and processing instructions up to its end tag.
    // A node element there is refused with node_problem, other text with text_problem.
    void closed_property_content(const XmlEvent& event, std::string_view node_problem, std::string_view text_problem);
    void resource_content(const XmlEvent& event) {
        closed_property_content(event, error_texts::kNodeBesideResource, error_texts::kResourceAndContent);
    }
    void literal_or_node_content(const XmlEvent& event);
    void after_node(const XmlEvent& event) {
        closed_property_content(event, error_texts::kSecondNode, error_texts::kTextAndNode);
    }
    // The node element of the innermost frame ends: its object is read.
    void close_node();

    // --- what the grammar builds ---
    void check_root(const XmlEvent& event);
    void store_text(Node& node, Property& prop, std::string_view value);
    // The object an IRI reference names (or a class, for rdf:type) as the value of the property
    // prop of owner.
    void add_reference(Node& owner, const Property& prop, std::string_view iri);
    // The same for the object of a key (a property's node element).
    void add_key(Node& owner, const Property& prop, std::string_view key);
    void refuse_unnamed(const Node& node);
    // For a node that is the value of rdf:type: its IRI, from its rdf:ID or rdf:about value.
    void note_type_iri(Node& node, std::string_view value, bool by_id);
    // The class of a node named by its element and its rdf:type values: the one known class, or
    // the most specific of several in one line of descent; nullptr for none known.
    const morvane::BlockRegistry::value_type* node_class(const Node& node);
    // The registry's row for the class a block names, or nullptr.
    const morvane::BlockRegistry::value_type* class_of(const morvane::Name& class_name) const {
        return find_block_constructor(class_name, constructors_, constructors_by_name_);
    }
    // Adds the class an rdf:type value names to node's: a schema class only in a namespace of
    // the schema; one the schema does not know is none.
    void add_type(Node& node, std::string_view iri, std::size_t offset);
    // The same for a class named by its name alone.
    void add_type_named(Node& node, std::string_view class_name) {
        if (auto it = constructors_.find(class_name); it != constructors_.end()) node.types.push_back(&*it);
    }
    // Hands the object of a node of a known class (cls, the registry's row) to the sink, with the
    // statements held for it first; its element is built now, or, when the node gives nothing
    // but the class, once the text (or the part) is read, from all its descriptions.
    // by_id: the node is named by rdf:ID.
    void register_block(const morvane::BlockRegistry::value_type& cls, morvane::RdfBlock block, std::size_t offset,
                        bool by_id);
    [[noreturn]] void refuse_unrelated(std::string_view id, std::string_view type_name, std::size_t offset);
    // The schema's id of a class of the registry (its row's name): the last one looked up is
    // kept, as objects of one class usually come one after another.
    morvane::ClassId class_id_of(std::string_view class_name) {
        if (class_name.data() != last_class_name_.data()) {
            last_class_name_ = class_name;
            last_class_id_ = morvane::find_class(class_name)->id;
        }
        return last_class_id_;
    }
    // A named node whose classes the schema does not know: its statements are about an object
    // that a description of a known class may name in the same text (an rdf:Description beside a
    // typed element, say), and join it there; alone, it is skipped. Statements of an object the
    // sink holds already go to it (ReadSink::add_statements); the rest is held here until an
    // object of a known class takes them, and what none takes is left to the sink at the end
    // (ReadEnd::unclassed).
    void hold_unclassed(morvane::RdfBlock&& block, bool by_id);
    // Takes the statements held for block's object into it: the held ones, then the block's; false
    // when none were held.
    bool join_unclassed(morvane::RdfBlock& block);
    // A description named by rdf:ID met an earlier description of its object, or its object is
    // kept nowhere: the name may be given twice. A reading that hands on its names says so
    // (ReadEnd::ids_met); one that does not check every name ends (IdsToCheck).
    void id_met() {
        if (ids_exactly_) return;
        if (!keep_id_hashes_) throw IdsToCheck{};
        ids_met_ = true;
    }
    // The sink has the reading stop before the child of the root that starts at offset (out of
    // line: most readings have nowhere to stop).
    [[noreturn, gnu::noinline]] void stop_before(std::size_t offset) {
        settle_id();
        throw StoppedAtBound{offset};
    }

    // --- names, values and IRIs ---
    // The value of an attribute of event as XML reads it: raw itself, or its decoding in storage.
    std::string_view attribute_value(const XmlEvent& event, std::string_view raw, std::string& storage);
    // The key an IRI reference names: the text after its last '#', or the whole reference; a
    // relative one without '#' is first resolved against the xml:base in force. hash_first: ref
    // holds no '#' but as its first byte (XmlEvent::values_hash_first), which spares the search.
    std::string_view key_of(std::string_view ref, std::string& storage, bool hash_first = false);
    // The value an rdf:resource ref gives the property key (of the element at offset): key_of,
    // but for an enumeration literal of the schema named in another namespace, which is no
    // literal of the schema's: kept as its whole IRI, as a name of that namespace is, or refused
    // when the namespace is another version's CIM namespace.
    std::string_view resource_value(std::string_view key, std::string_view ref, std::string& storage, bool hash_first,
                                    std::size_t offset);
    // Whether the attribute values of event read as written and are IRI text (so that no value
    // of it need be checked).
    static bool plain_iri_values(const XmlEvent& event) { return !event.attributes_escaped && event.values_plain_iri; }
    // Refuses an identifier or reference (attribute's value, raw in the tag of element at offset,
    // as decoded) that is no IRI text, at its first character that is not.
    void check_iri(std::string_view element, std::size_t offset, std::string_view attribute, std::string_view raw,
                   std::string_view value);
    QName resolve(std::string_view qualified, bool element) const {
        std::size_t colon = 0;
        while (colon < qualified.size() && qualified[colon] != ':') ++colon;
        // Most names of a text share a few prefixes (cim and rdf, say, in turn): the last ones
        // looked up are kept.
        if (colon < qualified.size()) {
            const std::string_view prefix(qualified.data(), colon);
            for (std::size_t k = 0; k < cached_count_; ++k) {
                if (same_text(prefix, cached_[k].prefix)) {
                    const QName& known = cached_[k].name;
                    return {known.ns, known.uri, qualified.substr(colon + 1), known.cim};
                }
            }
        }
        return resolve_anew(qualified, colon == qualified.size() ? std::string_view::npos : colon, element);
    }
    QName resolve_anew(std::string_view qualified, std::size_t colon, bool element) const;
    // A prefix that no declaration in force binds (and that is not one the reader takes
    // undeclared) makes the document ill-formed, at the element's tag or at the attribute.
    [[noreturn]] void refuse_unbound(std::string_view prefix, std::string_view qualified, bool element) const;
    // Refuses a namespace declaration (key="uri", uri decoded) that XML forbids: xml bound to
    // another namespace, xmlns declared, XML's namespaces bound to another prefix, a prefix
    // bound to nothing.
    void check_declaration(std::string_view key, std::string_view prefix, std::string_view uri) const;
    // The offset of a view into the text (0 for one outside it: a part's root, held apart).
    std::size_t offset_in_text(std::string_view view) const {
        return view.data() >= text_.data() && view.data() <= text_.data() + text_.size()
                   ? static_cast<std::size_t>(view.data() - text_.data())
                   : 0;
    }
    // Refuses an rdf:ID (value, decoded; raw as written) of the node element named element that is
    // not an XML name.
    void check_id(std::string_view element, std::string_view raw, std::string_view value);
    // Refuses an rdf:ID (as check_id) that an earlier node element of the text gave under the same
    // xml:base: RDF/XML names an object so once in a document. The name is looked up when the
    // next one comes (its slot asked for meanwhile), or before any other refusal of what the text
    // says, or at the end: settle_id. A reading that does not check every name only notes that
    // one was read, and keeps its hash for a sink that wants it.
    void note_id(std::string_view element, std::string_view raw, std::string_view value);
    void settle_id();
    // The name an rdf:ID value gives under the xml:base in force (one is given): the same rdf:ID
    // under another base names another object.
    std::string id_under_base(std::string_view value) const {
        std::string under_base = bases_.back();
        under_base += '#';
        under_base += value;
        return under_base;
    }
    // The hash (MridHash) of the name an rdf:ID value gives under the xml:base in force.
    std::size_t id_name_hash(std::string_view value) const {
        return bases_.empty() ? MridHash{}(value) : MridHash{}(id_under_base(value));
    }
    struct PendingId {
        std::string_view name;  // as looked up (a view into the text or into id_names_)
        std::size_t hash = 0;
        std::size_t value_size = 0;  // the rdf:ID value is the end of name
        std::string_view element;
        std::size_t offset = 0;
    };
    std::optional<PendingId> pending_id_;
    // The root's name and its attributes' prefixes are bound.
    void check_root_names(const XmlEvent& start);
    // The key a property's name gives: its local name in a namespace of the schema, its whole IRI
    // in any other (never a name of the schema), or nothing for a name in no namespace.
    std::optional<std::string_view> property_key(const QName& name, std::string_view qualified, std::size_t offset,
                                                 std::string& storage);
    [[noreturn]] void refuse_other_cim(std::string_view qualified, std::string_view uri, std::size_t offset);
    AttributeRole attribute_role(std::string_view name) const;
    // Whether the prefix "rdf" names RDF's namespace where the reader is (the exporters' form).
    bool rdf_prefix_is_rdf() const { return rdf_is_rdf_; }

    std::string_view text_;
    bool require_rdf_root_;
    bool seen_root_ = false;
    XmlTokenizer tokenizer_;
    XmlEvent event_;
    runtime::StopCounter stop_;
    const morvane::BlockRegistry& constructors_;
    // Its rows by the schema's position of their class name (class_of).
    const std::vector<const morvane::BlockRegistry::value_type*>& constructors_by_name_;
    // The open elements, the root first and the innermost last: where the reader stands. The
    // first depth_ frames are open; the ones after them are kept to be opened again (each
    // element opens one, and making a frame anew each time would cost more than reading it).
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    Frame& top() { return frames_[depth_ - 1]; }
    // The frame below the innermost by `levels`.
    Frame& below(std::size_t levels) { return frames_[depth_ - 1 - levels]; }
    // The schema's names, taken once (schema_lookup).
    const morvane::SchemaNames& schema_names_ = morvane::schema_names();
    // The namespaces the prefixes looked up last name where the reader stands (see resolve).
    struct CachedPrefix {
        std::string prefix;
        QName name;
    };
    static constexpr std::size_t kCachedPrefixes = 4;
    mutable std::array<CachedPrefix, kCachedPrefixes> cached_;
    mutable std::size_t cached_count_ = 0;  // the first ones hold prefixes looked up
    mutable std::size_t cached_next_ = 0;   // the one a prefix looked up next takes
    // Whether the prefix "rdf" names RDF's namespace where the reader stands.
    bool rdf_is_rdf_ = true;
    void bindings_changed() {
        cached_count_ = 0;
        cached_next_ = 0;
        const Binding* rdf = binding_of("rdf");
        rdf_is_rdf_ = rdf == nullptr || rdf->ns == Namespace::Rdf;
    }
    std::vector<std::string> bases_;
    std::string scratch_;
    // Decoded attribute values: an identifier, a reference, a property value, a base.
    std::string id_storage_, key_storage_, value_storage_, base_storage_;
    ReadSink& sink_;
    ReadStart start_;
    bool ids_exactly_;
    bool keep_id_hashes_;
    // The hashes of the rdf:ID names read, in order (keep_id_hashes_).
    std::vector<std::size_t> id_hashes_;
    bool ids_read_ = false;  // an rdf:ID named a node
    bool ids_met_ = false;   // see id_met
    std::string_view last_class_name_;
    morvane::ClassId last_class_id_ = morvane::kNoClass;
    // The namespace prefixes declared by the open elements, innermost last ("" for the default
    // namespace). Each prefix's binding in force is found through innermost_ (its index in
    // bindings_), and each binding remembers the one of its prefix it shadows, put back when its
    // element ends: a declaration costs the same however many are in force.
    struct Binding {
        std::string_view prefix;
        Namespace ns = Namespace::None;
        std::string uri;
        std::size_t shadowed = kNoBinding;
    };
    static constexpr std::size_t kNoBinding = static_cast<std::size_t>(-1);
    std::vector<Binding> bindings_;
    std::unordered_map<std::string_view, std::size_t, morvane::SeededHash> innermost_;
    const Binding* binding_of(std::string_view prefix) const {
        if (bindings_.empty()) return nullptr;
        const auto it = innermost_.find(prefix);
        return it == innermost_.end() ? nullptr : &bindings_[it->second];
    }
    void bind(std::string_view prefix, Namespace ns, std::string uri) {
        auto [it, inserted] = innermost_.try_emplace(prefix, bindings_.size());
        const std::size_t shadowed = inserted ? kNoBinding : it->second;
        it->second = bindings_.size();
        bindings_.push_back({prefix, ns, std::move(uri), shadowed});
    }
    // Ends the bindings from index first on, the innermost first.
    void unbind_from(std::size_t first) {
        while (bindings_.size() > first) {
            const Binding& binding = bindings_.back();
            if (binding.shadowed == kNoBinding) {
                innermost_.erase(binding.prefix);
            } else {
                innermost_[binding.prefix] = binding.shadowed;
            }
            bindings_.pop_back();
        }
    }
    // Named nodes of no known class, by identifier, until an object of a known class takes them.
    HeldStatements unclassed_;
    // A join of descriptions here met one key in both forms (ReadEnd::replaced).
    bool replaced_ = false;
    IdNames id_names_;
    std::size_t stopped_at_ = static_cast<std::size_t>(-1);
    // The refusal a reading ended at (run).
    std::optional<Refusal> refusal_;
};


void Reader::refuse(Refusal::Kind kind, std::string_view prefix, std::string_view message, std::size_t offset) {
    // An rdf:ID given twice before this place is the first fault of what the text says.
    if (kind == Refusal::Kind::Rdf) settle_id();
    std::string full(prefix);
    full += message;
    throw Refusal{DecodeError(std::move(full), offset), kind};
}

DecodeError Reader::after_rest_of_markup(DecodeError error) {
    XmlEvent event;
    while (true) {
        if (!tokenizer_.next(event)) return tokenizer_.error();
        if (event.kind == XmlEventKind::Eof) break;
    }
    if (std::optional<DecodeError> cut = document_fault()) return std::move(*cut);
    return error;
}

void Reader::refuse_text(const XmlEvent& event, std::size_t first, std::string_view problem, std::string_view where) {
    // A character reference to a character XML does not have is refused for the character, as
    // in a value.
    if (event.kind == XmlEventKind::Text && event.text.find('&') != std::string_view::npos) {
        std::string decoded;
        std::size_t at = 0;
        const std::string_view bad_reference =
            error_texts::kInvalidCharRef.substr(0, error_texts::kInvalidCharRef.find("{}"));
        if (auto message = append_property_text(event.text, decoded, &at);
            message && message->starts_with(bad_reference)) {
            refuse_markup(*message, event.offset + at);
        }
    }
    const std::size_t at = event.kind == XmlEventKind::CData ? event.offset : event.offset + first;
    refuse(Refusal::Kind::Rdf, error_texts::kIllFormedRdfPrefix, format_text(problem, {where}), at);
}

Reader::Frame& Reader::open_frame(Production production) {
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& frame = frames_[depth_++];
    frame.production = production;
    frame.first_binding = bindings_.size();
    frame.sets_base = false;
    return frame;
}

void Reader::declare(const XmlEvent& start) {
    const std::string_view attrs = start.attributes;
    if (attrs.empty() || attrs.find("xmlns") == std::string_view::npos) return;
    for_each_attribute(attrs, [&](std::string_view key, std::string_view value, bool well_formed) {
        if (!well_formed || !key.starts_with("xmlns")) return true;
        std::string_view prefix;
        if (key.size() > 5) {
            if (key[5] != ':') return true;
            prefix = key.substr(6);
        }
        // A value that does not decode names no namespace the reader knows.
        std::string uri(value);
        bool decoded = true;
        if (start.attributes_escaped) {
            uri.clear();
            std::size_t at = 0;
            if (append_attribute_value(value, uri, at)) {
                uri.clear();
                decoded = false;
            }
        }
        if (decoded) check_declaration(key, prefix, uri);
        const Namespace ns = namespace_of(uri);
        bind(prefix, ns, std::move(uri));
        return true;
    });
    bindings_changed();
}

void Reader::close_frame() {
    Frame& frame = top();
    if (bindings_.size() != frame.first_binding) {
        unbind_from(frame.first_binding);
        bindings_changed();
    }
    if (frame.sets_base) bases_.pop_back();
    --depth_;
}

void Reader::set_base(Frame& frame, const XmlEvent& event, std::string_view raw) {
    const std::string_view value = attribute_value(event, raw, base_storage_);
    bases_.push_back(bases_.empty() || has_scheme(value) ? std::string(value)
                                                         : resolve_reference(bases_.back(), value));
    frame.sets_base = true;
}

void Reader::root_base(Frame& frame, const XmlEvent& start) {
    if (start.attributes.find("xml:base") == std::string_view::npos) return;
    for_each_attribute(start.attributes, [&](std::string_view key, std::string_view value, bool well_formed) {
        if (!well_formed || key != "xml:base") return true;
        set_base(frame, start, value);
        return false;
    });
}

Ending Reader::run() {
    try {
        if (!start_.open_root.empty()) {
            // Between two children of the root, as the reader of the whole text is there.
            XmlEvent root;
            root.kind = XmlEventKind::Start;
            root.attributes = start_.root_attributes;
            root.attributes_escaped = start_.root_escaped;
            Frame& frame = open_frame(Production::RootContent);
            declare(root);
            root_base(frame, root);
        }
        read();
    } catch (const InputEnded&) {
        // The text ends inside an element: document_fault names it.
        return Ending::InputEnded;
    } catch (Refusal& refusal) {
        refusal_.emplace(std::move(refusal));
        return Ending::Refused;
    } catch (const StoppedAtBound& stopped) {
        // Between two children of the root, where the sink had the reading stop.
        stopped_at_ = stopped.offset;
        return Ending::Stopped;
    } catch (const IdsToCheck&) {
        return Ending::IdsToCheck;
    }
    return Ending::AtEnd;
}

DecodeError Reader::reported_refusal() {
    Refusal refusal = std::move(*refusal_);
    refusal_.reset();
    if (refusal.kind == Refusal::Kind::Rdf) return after_rest_of_markup(std::move(refusal.error));
    return std::move(refusal.error);
}

ReadEnd Reader::ending(Ending how) {
    ReadEnd end;
    end.read = how == Ending::AtEnd || how == Ending::Stopped;
    end.stopped_at = stopped_at_;
    end.seen_root = seen_root_;
    end.in_root = depth_ == 1 && tokenizer_.open_depth() == 1;
    end.open = tokenizer_.innermost_open();
    end.replaced = replaced_;
    end.ids_met = ids_met_;
    end.unclassed = hand_over_unclassed();
    end.id_hashes = std::move(id_hashes_);
    return end;
}

void Reader::read() {
    while (true) {
        const XmlEvent& event = next();
        if (depth_ == 0) {
            if (event.kind == XmlEventKind::Eof) {
                settle_id();
                return;
            }
            document(event);
            continue;
        }
        switch (top().production) {
            case Production::RootContent:
                if (!root_content(event)) {
                    settle_id();
                    return;
                }
                break;
            case Production::PropertyElements: property_elements(event); break;
            case Production::LiteralOrNodeContent: literal_or_node_content(event); break;
            case Production::ResourceContent: resource_content(event); break;
            case Production::AfterNode: after_node(event); break;
        }
    }
}

// document: what comes before the root, the root element, and what comes after it (the
// tokenizer refuses anything but white space, comments and processing instructions there).
void Reader::document(const XmlEvent& event) {
    switch (event.kind) {
        case XmlEventKind::Start: {
            check_root(event);
            Frame& frame = open_frame(Production::RootContent);
            declare(event);
            check_root_names(event);
            root_base(frame, event);
            break;
        }
        case XmlEventKind::Empty:
            check_root(event);
            open_frame(Production::RootContent);
            declare(event);
            check_root_names(event);
            close_frame();
            break;
        // A document type declaration may come with anything: a sink may not take such a text.
        case XmlEventKind::DocType:
            if (!sink_.takes_doc_type()) throw InputEnded{};
            break;
        default: break;
    }
}

// The root's content: node elements, with white space, comments and processing instructions
// between them.
bool Reader::root_content(const XmlEvent& event) {
    switch (event.kind) {
        case XmlEventKind::Start:
            if (sink_.stops_before(event.offset)) stop_before(event.offset);
            node_element(event, false, false);
            break;
        case XmlEventKind::Empty:
            if (sink_.stops_before(event.offset)) stop_before(event.offset);
            node_element(event, true, false);
            break;
        case XmlEventKind::End: close_frame(); break;
        case XmlEventKind::Eof: return false;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
            expect_white_space(event, error_texts::kTextInRoot, tokenizer_.innermost_open());
            break;
        case XmlEventKind::DocType:
            if (!sink_.takes_doc_type()) throw InputEnded{};
            break;
        default: break;
    }
    return true;
}

// nodeElement: a start tag naming an object (by its element, or rdf:Description), its attributes
// (its name, rdf:type, properties given as attributes, xml:base), then its property elements.
// Nested in a property (the frame below), its object is that property's value.
void Reader::node_element(const XmlEvent& start, bool empty, bool nested) {
    Frame& frame = open_frame(Production::PropertyElements);
    // The frame may have held another element's node: every part of it is set anew.
    Node& node = frame.node;
    node.name = start.name;
    node.offset = start.offset;
    node.nested = nested;
    node.named_type = false;
    node.naming = NodeName::Missing;
    node.by_id = false;
    node.types.clear();
    node.wide = WideBlockIndex{};
    node.type_iri.clear();
    // The block's statements went where the last node ended: it is emptied, keeping its room.
    morvane::RdfBlock& block = node.block;
    block.class_name = {};
    block.id.clear();
    block.fields.clear();
    block.repeated_fields = {};
    // The exporters' form names its object by rdf:ID or rdf:about alone, declaring nothing.
    const bool named_alone = exporters_name(node, start);
    if (!named_alone) declare(start);
    const QName name = resolve(start.name, true);
    if (name.ns == Namespace::OtherCim) refuse_other_cim(start.name, name.uri, start.offset);
    if (name.ns != Namespace::Rdf || name.local != "Description") {
        node.named_type = true;
        // A class of another namespace is none of the schema's: its IRI never names one.
        if (const SchemaLookup found = schema_lookup(name, schema_names_); found.schema) {
            block.class_name = found.block_name(name.local);
        } else {
            std::string iri(name.uri);
            iri += name.local;
            block.class_name = iri;
        }
    }
    block.fields.reserve(kBlockFieldsReserved);
    if (!named_alone) node_attributes(frame, start);
    // Without a name of its own, a property's node, or an object whose element names a known
    // class, is refused at once, before anything inside it.
    if (node.naming != NodeName::Named && (node.nested || (node.named_type && class_of(block.class_name) != nullptr))) {
        refuse_unnamed(node);
    }
    if (empty) close_node();
}

bool Reader::exporters_name(Node& node, const XmlEvent& start) {
    const std::string_view attrs = start.attributes;
    if (attrs.empty() || start.attributes_escaped || !rdf_prefix_is_rdf()) return false;
    std::string_view value = sole_attribute(attrs, "rdf:ID");
    const bool by_id = value.data() != nullptr;
    if (!by_id) value = sole_attribute(attrs, "rdf:about");
    if (value.data() == nullptr) return false;
    if (!start.values_plain_iri) check_iri(start.name, start.offset, by_id ? "rdf:ID" : "rdf:about", value, value);
    if (by_id) {
        check_id(start.name, value, value);
        note_id(start.name, value, value);
        node.block.id = start.values_hash_first ? without_leading_hash(value) : strip_fragment(value);
    } else {
        node.block.id = key_of(value, key_storage_, start.values_hash_first);
    }
    node.naming = node.block.id.empty() ? NodeName::Empty : NodeName::Named;
    node.by_id = by_id;
    if (node.nested) note_type_iri(node, value, by_id);
    return true;
}

void Reader::node_attributes(Frame& frame, const XmlEvent& start) {
    const std::string_view attrs = start.attributes;
    if (attrs.empty()) return;
    Node& node = frame.node;
    morvane::RdfBlock& block = node.block;
    std::string_view identifier, identifier_name, base;
    AttributeRole identified_by = AttributeRole::Ignored;
    bool has_base = false;
    // rdf:ID, rdf:about and rdf:nodeID name the object, one of them; property attributes are
    // added in their order; the identifier and the types are read once xml:base is known.
    for_each_attribute(attrs, [&](std::string_view key, std::string_view value, bool well_formed) {
        if (!well_formed) return true;
        const AttributeRole role = attribute_role(key);
        switch (role) {
            case AttributeRole::Id:
            case AttributeRole::About:
            case AttributeRole::NodeId:
                if (identified_by != AttributeRole::Ignored) {
                    refuse(Refusal::Kind::Rdf, error_texts::kIllFormedRdfPrefix,
                           format_text(error_texts::kNamedTwice, {start.name}),
                           static_cast<std::size_t>(key.data() - text_.data()));
                }
                identified_by = role;
                identifier_name = key;
                identifier = value;
                return true;
            case AttributeRole::Base:
                base = value;
                has_base = true;
                return true;
            case AttributeRole::Type: {
                const std::string_view type = attribute_value(start, value, value_storage_);
                add_type(node, type, start.offset);
                return true;
            }
            case AttributeRole::Property: {
                const QName name = resolve(key, false);
                std::string storage;
                const std::optional<std::string_view> property = property_key(name, key, start.offset, storage);
                const std::string_view decoded =
                    morvane::trim_xml_white_space(attribute_value(start, value, value_storage_));
                if (property && !decoded.empty()) node.wide.add(block, *property, decoded, false);
                return true;
            }
            default: return true;
        }
    });
    if (has_base) set_base(frame, start, base);
    if (identified_by == AttributeRole::NodeId) {
        node.naming = NodeName::Blank;
    } else if (identified_by != AttributeRole::Ignored) {
        const std::string_view value = attribute_value(start, identifier, id_storage_);
        if (!plain_iri_values(start)) check_iri(start.name, start.offset, identifier_name, identifier, value);
        if (identified_by == AttributeRole::Id) {
            check_id(start.name, identifier, value);
            note_id(start.name, identifier, value);
        }
        block.id = identified_by == AttributeRole::Id ? strip_fragment(value) : key_of(value, key_storage_);
        node.naming = block.id.empty() ? NodeName::Empty : NodeName::Named;
        node.by_id = identified_by == AttributeRole::Id;
        if (node.nested) note_type_iri(node, value, identified_by == AttributeRole::Id);
    }
}

// propertyEltList: the property elements of a node, with white space, comments and processing
// instructions between them.
void Reader::property_elements(const XmlEvent& event) {
    switch (event.kind) {
        case XmlEventKind::Start: property_element(event, false); break;
        case XmlEventKind::Empty: property_element(event, true); break;
        case XmlEventKind::End: close_node(); break;
        case XmlEventKind::Eof: throw InputEnded{};
        case XmlEventKind::Text:
        case XmlEventKind::CData: expect_white_space(event, error_texts::kTextInNode, top().node.name); break;
        default: break;
    }
}

// propertyElt: a property of the node, its value given by rdf:resource (a resource property), by
// its text (a literal property) or by a node element inside it (a node property). The exporters'
// form (a property of the schema with no attribute, or with rdf:resource alone, and one stretch
// of plain text) takes the shortest way through it: its value is read here, and a frame opened
// only for content of another kind.
void Reader::property_element(const XmlEvent& start, bool empty) {
    const std::string_view attrs = start.attributes;
    std::string_view resource;
    if (!attrs.empty() && !start.attributes_escaped && rdf_prefix_is_rdf()) {
        resource = sole_attribute(attrs, "rdf:resource");
    }
    if (attrs.empty() || resource.data() != nullptr) {
        const QName name = resolve(start.name, true);
        if (name.ns == Namespace::Schema) {
            if (const SchemaLookup found = schema_lookup(name, schema_names_); found.schema) {
                exporters_property(start, empty, name.local, found.block_name(name.local), resource);
                return;
            }
        }
        if (resource.data() != nullptr && name.ns == Namespace::Rdf && name.local == "type") {
            exporters_type(start, empty, resource);
            return;
        }
    }
    Frame& frame = open_property(start.name, start.offset, Production::LiteralOrNodeContent);
    Property& prop = frame.prop;
    declare(start);
    const QName name = resolve(start.name, true);
    prop.is_type = name.ns == Namespace::Rdf && name.local == "type";
    // A property in no namespace is no statement RDF reads: its content is passed over.
    prop.key = property_key(name, start.name, start.offset, prop.key_storage).value_or(std::string_view());
    if (property_attributes(frame, below(1).node, start)) frame.production = Production::ResourceContent;
    if (empty) close_frame();
}

void Reader::exporters_property(const XmlEvent& start, bool empty, std::string_view key, morvane::Name key_name,
                                std::string_view resource) {
    // The start tag is in the event buffer, which the next event overwrites.
    const std::string_view qualified = start.name;
    const std::size_t offset = start.offset;
    Node& node = top().node;
    if (resource.data() != nullptr) {
        if (!start.values_plain_iri) check_iri(qualified, offset, "rdf:resource", resource, resource);
        node.wide.add(node.block, std::move(key_name),
                      resource_value(key, resource, key_storage_, start.values_hash_first, offset), true);
        if (!empty) open_property(qualified, offset, Production::ResourceContent).prop.key = key;
        return;
    }
    if (empty) return;
    const XmlEvent& first = next();
    if (first.kind == XmlEventKind::End) return;  // no content: no value
    if (first.kind == XmlEventKind::Text && !tokenizer_.next_is_bang_or_question() &&
        !holds_amp_or_cr(first.text, text_.data() + text_.size())) {
        const std::string_view value = morvane::trim_xml_white_space(first.text);
        if (!value.empty()) node.wide.add(node.block, std::move(key_name), value, false);
        const XmlEvent& after = next();
        if (after.kind == XmlEventKind::End) return;
        // More than one stretch of text: the content production reads on from there.
        Property& prop = open_property(qualified, offset, Production::LiteralOrNodeContent).prop;
        prop.key = key;
        prop.text_given = !value.empty();
        literal_or_node_content(after);
        return;
    }
    open_property(qualified, offset, Production::LiteralOrNodeContent).prop.key = key;
    literal_or_node_content(first);
}

void Reader::exporters_type(const XmlEvent& start, bool empty, std::string_view resource) {
    if (!start.values_plain_iri) check_iri(start.name, start.offset, "rdf:resource", resource, resource);
    add_type(top().node, resource, start.offset);
    if (!empty) open_property(start.name, start.offset, Production::ResourceContent).prop.is_type = true;
}

Reader::Frame& Reader::open_property(std::string_view qualified, std::size_t offset, Production production) {
    Frame& frame = open_frame(production);
    // The frame may have held another element's property: every part of it is set anew.
    Property& prop = frame.prop;
    prop.name = qualified;
    prop.offset = offset;
    prop.key = {};
    prop.is_type = false;
    prop.collecting = false;
    prop.text_given = false;
    return frame;
}

bool Reader::property_attributes(Frame& frame, Node& node, const XmlEvent& start) {
    const std::string_view attrs = start.attributes;
    const Property& prop = frame.prop;
    std::string_view resource, resource_name, base, parse_type;
    bool has_resource = false, has_base = false, blank = false, has_parse_type = false, attributes = false;
    for_each_attribute(attrs, [&](std::string_view key, std::string_view value, bool well_formed) {
        if (!well_formed) return true;
        switch (attribute_role(key)) {
            case AttributeRole::Resource:
                if (!has_resource) {
                    resource = value;
                    resource_name = key;
                }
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
        refuse(Refusal::Kind::Rdf, error_texts::kRdfNotReadPrefix,
               format_text(error_texts::kParseType, {parse_type, start.name}), start.offset);
    }
    if (blank && !has_resource) {
        refuse(Refusal::Kind::Rdf, error_texts::kRdfNotReadPrefix,
               format_text(error_texts::kBlankReference, {start.name}), start.offset);
    }
    if (attributes) {
        refuse(Refusal::Kind::Rdf, error_texts::kRdfNotReadPrefix,
               format_text(error_texts::kPropertyAttributesOnProperty, {start.name}), start.offset);
    }
    if (has_base) set_base(frame, start, base);
    if (!has_resource) return false;
    const std::string_view reference = attribute_value(start, resource, value_storage_);
    if (!plain_iri_values(start)) check_iri(start.name, start.offset, resource_name, resource, reference);
    add_reference(node, prop, reference);
    return true;
}

void Reader::closed_property_content(const XmlEvent& event, std::string_view node_problem,
                                     std::string_view text_problem) {
    const Property& prop = top().prop;
    switch (event.kind) {
        case XmlEventKind::End: close_frame(); break;
        case XmlEventKind::Eof: throw InputEnded{};
        case XmlEventKind::Start:
        case XmlEventKind::Empty:
            refuse(Refusal::Kind::Rdf, error_texts::kIllFormedRdfPrefix, format_text(node_problem, {prop.name}),
                   event.offset);
        case XmlEventKind::Text:
        case XmlEventKind::CData: expect_white_space(event, text_problem, prop.name); break;
        default: break;
    }
}

// A literal or node property's content. Its text is the character data up to its end tag or to
// a node element inside it: stretches of text (references resolved) and CDATA sections (taken as
// they stand), with the comments and processing instructions between them left out, line ends
// normalised, trimmed of XML's white space (space, tab, line feed, carriage return: a no-break
// space is text) at both ends of the whole. One stretch of text alone is read in place.
void Reader::literal_or_node_content(const XmlEvent& event) {
    Property& prop = top().prop;
    Node& node = below(1).node;
    switch (event.kind) {
        case XmlEventKind::Text: {
            const std::string_view raw = event.text;
            const bool alone = !prop.collecting && !tokenizer_.next_is_bang_or_question();
            if (alone && !holds_amp_or_cr(raw, text_.data() + text_.size())) {
                store_text(node, prop, morvane::trim_xml_white_space(raw));
                break;
            }
            if (!prop.collecting) scratch_.clear();
            std::size_t at = 0;
            if (auto message = append_property_text(raw, scratch_, &at)) {
                refuse_markup(std::move(*message), event.offset + at);
            }
            if (alone) {
                store_text(node, prop, morvane::trim_xml_white_space(scratch_));
                break;
            }
            prop.collecting = true;
            break;
        }
        case XmlEventKind::CData:
            if (!prop.collecting) scratch_.clear();
            prop.collecting = true;
            append_normalised_line_ends(scratch_, event.text);
            break;
        case XmlEventKind::Start:
        case XmlEventKind::Empty:
            if (prop.collecting) store_text(node, prop, morvane::trim_xml_white_space(scratch_));
            if (prop.text_given) {
                refuse(Refusal::Kind::Rdf, error_texts::kIllFormedRdfPrefix,
                       format_text(error_texts::kTextAndNode, {prop.name}), event.offset);
            }
            // What follows the node (once it is read) is the property's end.
            top().production = Production::AfterNode;
            node_element(event, event.kind == XmlEventKind::Empty, true);
            break;
        case XmlEventKind::End:
            if (prop.collecting) store_text(node, prop, morvane::trim_xml_white_space(scratch_));
            close_frame();
            break;
        case XmlEventKind::Eof: throw InputEnded{};
        default: break;  // comments and processing instructions
    }
}

void Reader::close_node() {
    Node& node = top().node;
    const morvane::BlockRegistry::value_type* cls = node_class(node);
    if (node.naming != NodeName::Named && (cls != nullptr || node.nested)) refuse_unnamed(node);
    if (node.nested) {
        // The value of the property below, a property of the node below that (of rdf:type, a
        // class named by the node's IRI).
        if (below(1).prop.is_type) {
            add_type(below(2).node, node.type_iri, node.offset);
        } else {
            add_key(below(2).node, below(1).prop, node.block.id);
        }
    }
    if (cls != nullptr) {
        if (!node.types.empty()) node.block.class_name = cls->first;
        register_block(*cls, std::move(node.block), node.offset, node.by_id);
    } else if (node.naming == NodeName::Named) {
        // An object named by rdf:ID that states nothing is kept nowhere: no later description
        // would meet it.
        if (node.by_id && node.block.fields.empty()) id_met();
        hold_unclassed(std::move(node.block), node.by_id);
    }
    close_frame();
}

void Reader::check_root(const XmlEvent& event) {
    if (seen_root_) return;
    seen_root_ = true;
    if (!require_rdf_root_ || local_name(event.name) == "RDF") return;
    std::string message(error_texts::kIllFormedPrefix);
    message += format_text(error_texts::kWrongRoot, {event.name});
    throw Refusal{DecodeError(std::move(message), event.offset), Refusal::Kind::Markup};
}

std::optional<DecodeError> Reader::document_fault() const {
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
    return std::nullopt;
}

void Reader::store_text(Node& node, Property& prop, std::string_view value) {
    if (value.empty()) return;
    prop.text_given = true;
    if (prop.is_type) {
        refuse(Refusal::Kind::Rdf, error_texts::kRdfNotReadPrefix, format_text(error_texts::kTypeAsText, {prop.name}),
               prop.offset);
    }
    if (!prop.key.empty()) node.wide.add(node.block, prop.key, value, false);
}

void Reader::add_reference(Node& owner, const Property& prop, std::string_view iri) {
    if (prop.is_type) {
        add_type(owner, iri, prop.offset);
        return;
    }
    add_key(owner, prop, resource_value(prop.key, iri, key_storage_, false, prop.offset));
}

void Reader::add_key(Node& owner, const Property& prop, std::string_view key) {
    if (prop.is_type) {
        add_type_named(owner, key);
        return;
    }
    if (prop.key.empty()) return;
    owner.wide.add(owner.block, prop.key, key, true);
}

void Reader::add_type(Node& node, std::string_view iri, std::size_t offset) {
    const std::size_t hash = iri.rfind('#');
    if (hash == std::string_view::npos) return;  // no class of the schema
    const std::string_view uri = iri.substr(0, hash + 1);
    switch (namespace_of(uri)) {
        case Namespace::Schema:
        case Namespace::Rdf:
            if (morvane::schema_name_in(iri.substr(hash + 1), uri)) add_type_named(node, iri.substr(hash + 1));
            return;
        case Namespace::OtherCim: refuse_other_cim(iri, uri, offset);
        default: return;  // no class of the schema
    }
}

void Reader::note_type_iri(Node& node, std::string_view value, bool by_id) {
    if (depth_ < 2 || !below(1).prop.is_type) return;
    if (by_id) {
        const std::string_view base = bases_.empty() ? std::string_view() : std::string_view(bases_.back());
        node.type_iri.assign(base.substr(0, std::min(base.find('#'), base.size())));
        node.type_iri += '#';
        node.type_iri.append(without_leading_hash(value));
    } else {
        node.type_iri = bases_.empty() || has_scheme(value) ? std::string(value)
                                                            : resolve_reference(bases_.back(), value);
    }
}

void Reader::refuse_unnamed(const Node& node) {
    // An object, or the value of a property, must have a name of its own to be kept.
    const std::string_view problem = node.naming == NodeName::Blank   ? error_texts::kBlankNode
                                     : node.naming == NodeName::Empty ? error_texts::kEmptyIdentifier
                                                                      : error_texts::kNoIdentifier;
    refuse(Refusal::Kind::Rdf, error_texts::kRdfNotReadPrefix, format_text(problem, {node.name}), node.offset);
}

const morvane::BlockRegistry::value_type* Reader::node_class(const Node& node) {
    if (node.types.empty()) {
        if (!node.named_type) return nullptr;
        return class_of(node.block.class_name);
    }
    if (!node.named_type && node.types.size() == 1) return node.types.front();
    std::vector<const morvane::BlockRegistry::value_type*> known;
    const auto consider = [&](const morvane::BlockRegistry::value_type* cls) {
        if (std::find(known.begin(), known.end(), cls) == known.end()) known.push_back(cls);
    };
    if (node.named_type) {
        if (const auto* cls = class_of(node.block.class_name); cls != nullptr) consider(cls);
    }
    for (const auto* type : node.types) consider(type);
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
            refuse(Refusal::Kind::Rdf, error_texts::kRdfNotReadPrefix,
                   format_text(error_texts::kUnrelatedClasses, {node.block.id, known[i]->first, known[j]->first}),
                   node.offset);
        }
    }
    return nullptr;
}

std::string_view Reader::attribute_value(const XmlEvent& event, std::string_view raw, std::string& storage) {
    if (!event.attributes_escaped) return raw;
    storage.clear();
    std::size_t at = 0;
    if (auto message = append_attribute_value(raw, storage, at)) {
        // A value outside the text is the root's of a part, whose error the whole decode reports.
        const bool in_text = raw.data() >= text_.data() && raw.data() <= text_.data() + text_.size();
        refuse_markup(std::move(*message), in_text ? static_cast<std::size_t>(raw.data() - text_.data()) + at : 0);
    }
    return storage;
}

void Reader::check_iri(std::string_view element, std::size_t offset, std::string_view attribute, std::string_view raw,
                       std::string_view value) {
    const std::size_t at = find_non_iri_character(value);
    if (at == std::string_view::npos) return;
    // At the character itself when the value stands in the text as it is read, else at the value.
    const auto in_text = [&](std::string_view view) {
        return view.data() >= text_.data() && view.data() <= text_.data() + text_.size();
    };
    if (in_text(value)) {
        offset = static_cast<std::size_t>(value.data() - text_.data()) + at;
    } else if (in_text(raw)) {
        offset = static_cast<std::size_t>(raw.data() - text_.data());
    }
    refuse(Refusal::Kind::Rdf, error_texts::kIllFormedRdfPrefix, non_iri_message(attribute, element, value, at),
           offset);
}

std::string_view Reader::key_of(std::string_view ref, std::string& storage, bool hash_first) {
    if (hash_first) {
        if (!ref.empty() && ref[0] == '#') return {ref.data() + 1, ref.size() - 1};
        if (bases_.empty() || has_scheme(ref)) return ref;
    } else if (bases_.empty() || ref.find('#') != std::string_view::npos || has_scheme(ref)) {
        return strip_fragment(ref);
    }
    storage = resolve_reference(bases_.back(), ref);
    return storage;
}

std::string_view Reader::resource_value(std::string_view key, std::string_view ref, std::string& storage,
                                        bool hash_first, std::size_t offset) {
    // An enumeration literal is named by an absolute IRI (the exporters' references to objects
    // start with '#'): only such a value is looked at. Nearly all of them are literals of the
    // schema in the CIM namespace ("<CIM namespace>PhaseCode.ABC"), whose key is the fragment;
    // a fragment that reads as an IRI itself ("<CIM namespace>urn:x") is left to enumeration_iri.
    if (!hash_first && !key.empty()) {
        constexpr std::string_view kCim = morvane::constants::CIM_NAMESPACES[0].iri;
        if (ref.size() > kCim.size() && ref.starts_with(kCim)) {
            const std::string_view fragment = ref.substr(kCim.size());
            if (fragment.find('#') == std::string_view::npos && !has_scheme(fragment) &&
                morvane::enumeration_literal_in_cim(key, fragment)) {
                return fragment;
            }
        }
        switch (enumeration_iri(key, ref)) {
            case EnumerationIri::None: break;
            case EnumerationIri::Literal: return strip_fragment(ref);
            case EnumerationIri::Whole: return ref;
            case EnumerationIri::OtherCim: refuse_other_cim(ref, ref.substr(0, ref.rfind('#') + 1), offset);
        }
    }
    return key_of(ref, storage, hash_first);
}

QName Reader::resolve_anew(std::string_view qualified, std::size_t colon, bool element) const {
    // An attribute without a prefix is in no namespace; an element's is in the default one.
    if (colon == std::string_view::npos && !element) return {Namespace::None, {}, qualified};
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    QName name{undeclared_prefix(prefix), undeclared_uri(prefix), local};
    if (const Binding* binding = binding_of(prefix)) {
        name = {binding->ns, binding->uri, local};
    } else if (name.ns == Namespace::None && !prefix.empty() && prefix != "xml") {
        refuse_unbound(prefix, qualified, element);
    }
    name.cim = name.uri == morvane::constants::CIM_NAMESPACES[0].iri;
    CachedPrefix& cached = cached_[cached_next_];
    cached.prefix.assign(prefix);
    cached.name = name;
    cached_next_ = (cached_next_ + 1) % kCachedPrefixes;
    cached_count_ = std::max(cached_count_, cached_next_ == 0 ? kCachedPrefixes : cached_next_);
    return name;
}

void Reader::refuse_unbound(std::string_view prefix, std::string_view qualified, bool element) const {
    std::size_t at = offset_in_text(qualified);
    if (element && at > 0) --at;  // the element's '<'
    std::string message(error_texts::kIllFormedPrefix);
    message += format_text(error_texts::kUnboundPrefix, {prefix, qualified});
    throw Refusal{DecodeError(std::move(message), at), Refusal::Kind::Markup};
}

void Reader::check_declaration(std::string_view key, std::string_view prefix, std::string_view uri) const {
    const bool prefixed = key.size() > 5;
    // xml bound to its own namespace is what XML has it bound to anyway.
    if (prefixed && prefix == "xml" && uri == kXmlNamespace) return;
    std::string problem;
    if (prefixed && (prefix == "xmlns" || prefix == "xml")) {
        problem = format_text(error_texts::kReservedPrefix, {key});
    } else if (uri == kXmlNamespace || uri == kXmlnsNamespace) {
        problem = format_text(error_texts::kReservedNamespace, {key, uri, uri == kXmlNamespace ? "xml" : "xmlns"});
    } else if (prefixed && uri.empty()) {
        problem = format_text(error_texts::kUndeclaredPrefix, {key});
    } else {
        return;
    }
    std::string message(error_texts::kIllFormedPrefix);
    message += problem;
    throw Refusal{DecodeError(std::move(message), offset_in_text(key)), Refusal::Kind::Markup};
}

void Reader::check_id(std::string_view element, std::string_view raw, std::string_view value) {
    if (value.empty()) return;  // refused as an empty identifier
    const std::size_t fault = name_fault(value);
    if (fault == std::string_view::npos) return;
    const std::size_t at = value.data() == raw.data() ? offset_in_text(value) + fault : offset_in_text(raw);
    refuse(Refusal::Kind::Rdf, error_texts::kIllFormedRdfPrefix,
           format_text(error_texts::kIdNotAName, {value, element}), at);
}

void Reader::note_id(std::string_view element, std::string_view raw, std::string_view value) {
    if (value.empty()) return;  // refused as an empty identifier, or no object
    ids_read_ = true;
    if (!ids_exactly_) {
        if (keep_id_hashes_) id_hashes_.push_back(id_name_hash(value));
        return;
    }
    std::string_view name = value;
    if (!bases_.empty()) {
        name = id_names_.hold(id_under_base(value));
    } else if (value.data() != raw.data()) {
        name = id_names_.hold(std::string(value));
    }
    const std::size_t hash = MridHash{}(name);
    id_names_.prefetch(hash);
    settle_id();
    pending_id_ = PendingId{name, hash, value.size(), element, offset_in_text(raw)};
}

void Reader::settle_id() {
    if (!pending_id_) return;
    const PendingId id = *pending_id_;
    pending_id_.reset();
    if (id_names_.add(id.name, id.hash)) return;
    const std::string_view value = id.name.substr(id.name.size() - id.value_size);
    refuse(Refusal::Kind::Rdf, error_texts::kIllFormedRdfPrefix,
           format_text(error_texts::kIdTwice, {value, id.element}), id.offset);
}

void Reader::check_root_names(const XmlEvent& start) {
    resolve(start.name, true);
    for_each_attribute(start.attributes, [&](std::string_view key, std::string_view, bool) {
        attribute_role(key);
        return true;
    });
}

std::optional<std::string_view> Reader::property_key(const QName& name, std::string_view qualified, std::size_t offset,
                                                     std::string& storage) {
    switch (name.ns) {
        case Namespace::None: return std::nullopt;
        case Namespace::OtherCim: refuse_other_cim(qualified, name.uri, offset);
        case Namespace::Schema:
        case Namespace::Rdf:
            if (schema_lookup(name, schema_names_).schema) return name.local;
            break;
        case Namespace::Other: break;
    }
    storage.assign(name.ns == Namespace::Rdf ? kRdfNamespace : name.uri);
    storage += name.local;
    return storage;
}

void Reader::refuse_other_cim(std::string_view qualified, std::string_view uri, std::size_t offset) {
    refuse(Refusal::Kind::Rdf, error_texts::kRdfNotReadPrefix,
           format_text(error_texts::kOtherCimNamespace, {qualified, uri, morvane::constants::CIM_NAMESPACES[0].iri}),
           offset);
}


AttributeRole Reader::attribute_role(std::string_view name) const {
    const std::size_t colon = name.find(':');
    if (reserved_by_xml(name)) {
        if (name == "xml:base") return AttributeRole::Base;
        // A prefix of its own that starts with "xml" is bound as any other ("xml" and "xmlns"
        // are XML's), though what it names is passed over.
        if (colon != std::string_view::npos) {
            const std::string_view prefix = name.substr(0, colon);
            if (prefix != "xml" && prefix != "xmlns") resolve(name, false);
        }
        return AttributeRole::Ignored;
    }
    if (colon == std::string_view::npos) {
        // RDF/XML still reads these syntax names without a prefix, as RDF's; other unprefixed
        // names are in no namespace, and no schema property.
        const AttributeRole role = rdf_attribute_role(name);
        return role == AttributeRole::NodeId ? AttributeRole::Ignored : role;
    }
    const QName qualified = resolve(name, false);
    if (qualified.ns == Namespace::Rdf) {
        // RDF's namespace holds its syntax names and the model header's Statements properties.
        const AttributeRole role = rdf_attribute_role(qualified.local);
        return role == AttributeRole::Ignored && schema_lookup(qualified, schema_names_).schema
                   ? AttributeRole::Property
                   : role;
    }
    return AttributeRole::Property;
}

void Reader::hold_unclassed(morvane::RdfBlock&& block, bool by_id) {
    // A description that states nothing (a reference written as an empty nested node) adds
    // nothing to the object it names, in this text or in another file's.
    if (block.fields.empty()) return;
    if (sink_.add_statements(block)) {
        if (by_id) id_met();
        return;
    }
    auto [held, inserted] = unclassed_.try_emplace(block.id);
    if (inserted) {
        sink_.held_anew(held->first);
        held->second = ObjectStatements(std::move(block));
        return;
    }
    if (by_id) id_met();
    held->second.add(std::move(block));
    if (held->second.replaced()) replaced_ = true;
}

bool Reader::join_unclassed(morvane::RdfBlock& block) {
    auto held = unclassed_.find(std::string_view(block.id));
    if (held == unclassed_.end()) return false;
    // The held descriptions came first: the block's statements are added after theirs.
    ObjectStatements joined = std::move(held->second);
    unclassed_.erase(held);
    joined.block().class_name = std::move(block.class_name);
    joined.block().id = std::move(block.id);
    joined.add(std::move(block));
    if (joined.replaced()) replaced_ = true;
    block = std::move(joined.block());
    return true;
}

void Reader::register_block(const morvane::BlockRegistry::value_type& cls, morvane::RdfBlock block, std::size_t offset,
                            bool by_id) {
    if (!unclassed_.empty() && join_unclassed(block) && by_id) id_met();
    // Nothing to build an element from: the statements about the object come in other
    // descriptions (one statement per description, say), and its element is built from all of
    // them at the end, once.
    const bool class_alone = block.fields.empty();
    const std::string_view type_name = cls.first;
    // A block kept for the life of the dataset holds no more room than its fields need; one
    // whose statements are gathered gets room for those of a typical object.
    if (class_alone) {
        block.fields.reserve(kHeldFieldsReserved);
    } else {
        block.fields.shrink_to_fit();
    }
    // A block or entry the sink refuses is left to us: its id is read from it then.
    bool met_again = false;
    if (class_alone) {
        if (!sink_.add_class(type_name, class_id_of(type_name), block, met_again)) {
            refuse_unrelated(block.id, type_name, offset);
        }
    } else {
        std::unique_ptr<morvane::CimElement> element = cls.second(block);
        CimEntry entry = keep_block_unless_rendered(std::move(block), std::move(element));
        // The element stays where it is, stored or not.
        const std::string_view id = entry.element->id;
        if (!sink_.add_entry(type_name, std::move(entry), met_again)) refuse_unrelated(id, type_name, offset);
    }
    if (met_again && by_id) id_met();
}

void Reader::refuse_unrelated(std::string_view id, std::string_view type_name, std::size_t offset) {
    // The text says one object is of two unrelated classes.
    refuse(Refusal::Kind::Rdf, error_texts::kRdfNotReadPrefix,
           format_text(error_texts::kUnrelatedClasses, {id, sink_.registered_class(id), type_name}), offset);
}

// A whole text read into a dataset: every object registered as it is read.
class DatasetSink final : public ReadSink {
public:
    explicit DatasetSink(std::size_t text_bytes) { reserve_for_text(dataset_, text_bytes); }

    bool add_entry(std::string_view type_name, CimEntry&& entry, bool& met_again) override {
        return dataset_.register_entry(list_of(type_name), std::move(entry), &met_again);
    }
    bool add_class(std::string_view type_name, morvane::ClassId class_id, morvane::RdfBlock& block,
                   bool& met_again) override {
        return dataset_.register_class(list_of(type_name), class_id, block, &met_again);
    }
    // A later description of an object already read: its statements are added to the object's,
    // whose element is built once from all of them (compact_index).
    bool add_statements(morvane::RdfBlock& block) override {
        return dataset_.register_statements(block, MridHash{}(block.id));
    }
    std::string_view registered_class(std::string_view mrid) const override { return dataset_.registered_class(mrid); }

    runtime::Arena& arena() { return dataset_.arena(); }
    // The dataset, once the text is read whole; unclassed, what it described without a class.
    DecodeResult finish(HeldStatements&& unclassed) {
        dataset_.compact_index();
        // What no description of the text typed may be an object another file of a set types.
        for (auto& [id, held] : unclassed) dataset_.hold_unclassed(std::move(held.block()));
        return std::move(dataset_);
    }

private:
    // Objects of one class usually come one after another: the last class's list is kept.
    ClassList& list_of(std::string_view type_name) {
        if (last_list_ == nullptr || type_name != last_type_) {
            last_list_ = &dataset_.class_list(type_name);
            last_type_ = type_name;
        }
        return *last_list_;
    }

    CimDataset dataset_;
    std::string_view last_type_;
    pelmost::ClassList* last_list_ = nullptr;
};

// The whole text read into sink: the dataset, or the text's first fault; nothing when the text
// is to be read again with every rdf:ID name checked (Reader::ids_to_check).
std::optional<DecodeResult> read_whole(Reader& reader, DatasetSink& sink) {
    const Ending how = reader.run();
    if (reader.ids_to_check(how)) return std::nullopt;
    if (how == Ending::Refused) return reader.reported_refusal();
    if (std::optional<DecodeError> fault = reader.document_fault()) return std::move(*fault);
    return sink.finish(reader.hand_over_unclassed());
}

// decode_text's reading, located: nothing as read_whole.
std::optional<DecodeResult> decode_whole(std::string_view text, bool require_rdf_root, bool ids_exactly) {
    DatasetSink sink(text.size());
    ReadStart whole;
    whole.end = text.size();
    Reader decoder(text, require_rdf_root, whole, sink, ids_exactly);
    // The decoded dataset holds the arena from run() on: the scope ends before the result, so
    // that a failure after run() (a stop in record_source_profiles) that drops the dataset never
    // leaves the thread's current arena pointing at a freed one.
    std::optional<DecodeResult> result;
    {
        const runtime::ArenaScope in_dataset(&sink.arena());
        result = read_whole(decoder, sink);
        if (!result) return std::nullopt;
        if (*result) record_source_profiles(result->value());
    }
    if (*result) return result;
    DecodeError error = std::move(*result).error();
    error.locate(text);
    return error;
}

}  // namespace

std::string_view local_name(std::string_view qualified) {
    const std::size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

[[gnu::flatten]] void add_field(morvane::RdfBlock& block, morvane::Name key, std::string_view value, bool resource) {
    // A key of the schema is told from the block's by its row, without comparing texts.
    FieldValue* current = block.fields.find_name(key);
    if (current == nullptr) {
        block.fields.emplace_new(std::move(key), make_value(value, resource));
        return;
    }
    if (add_to_value(*current, value, resource) && !block.repeated_fields.contains(key)) {
        block.repeated_fields.insert_new(std::move(key));
    }
}

DecodeResult decode_text(std::string_view text, bool require_rdf_root) {
    // Most texts name each object once: their rdf:ID names are checked where a description meets
    // another; a text where one may be given twice is read again, every name checked.
    std::optional<DecodeResult> result = decode_whole(text, require_rdf_root, false);
    if (!result) result = decode_whole(text, require_rdf_root, true);
    return std::move(*result);
}

ReadEnd read_into(std::string_view text, bool require_rdf_root, const ReadStart& start, ReadSink& sink) {
    Reader reader(text, require_rdf_root, start, sink);
    const Ending how = reader.run();
    return reader.ending(how);
}

namespace {

// A text decoded for its own sake: what it described without a class joins nothing.
DecodeResult on_its_own(DecodeResult result) {
    if (result) result->drop_unclassed();
    return result;
}

}  // namespace

DecodeResult decode_str(std::string_view text) { return on_its_own(decode_text(text, false)); }

DecodeResult decode_model_text(std::string_view text) { return on_its_own(decode_text(text, true)); }

}  // namespace pelmost
