#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "morvane/seeded_hash.hpp"
#include "pelmost/decode_error.hpp"

namespace pelmost {

enum class XmlEventKind : std::uint8_t { Start, Empty, End, Text, CData, Comment, Decl, PI, DocType, Eof };

// One markup event. Every view points into the input buffer.
struct XmlEvent {
    XmlEventKind kind = XmlEventKind::Eof;
    // Start and Empty: some attribute value holds a reference, a tab or a line end, so a value
    // must be decoded before it is used; otherwise each reads as written.
    bool attributes_escaped = false;
    // Start and Empty: no attribute value holds a byte that no IRI holds as it stands (a space or
    // another control, '<', '>', '"', '{', '}', '|', '\\', '^', '`', DEL) or a '%', so a value that
    // reads as written is IRI text; false when one may.
    bool values_plain_iri = false;
    // Start and Empty: no attribute value holds a '#' but as its first byte; false when one may.
    bool values_hash_first = false;
    std::string_view name;        // qualified name of Start, Empty and End
    std::string_view attributes;  // Start and Empty: the tag text after the name, unparsed
    std::string_view text;        // Text: raw content, untrimmed, references unresolved
    std::size_t offset = 0;       // byte offset of the event in the input
};

// A pull tokenizer over a whole document held in memory. It is iterative (open tags live on
// an explicit stack), never resolves entities, skips DOCTYPE content without reading it and
// checks each end tag against the open start tag. A self-closing tag is one Empty event.
// Comments are not examined. A UTF-8 byte-order mark at the start is skipped.
//
// Start tags are checked as XML has them: the element's name is a qualified name (a name, or a
// prefix and a name joined by one ':'; the bytes of characters outside ASCII are let through),
// every attribute is a name, "=" and a quoted value holding no '<', and no name comes twice in
// one tag (names compared as written: prefixes are bound by the reader). "]]>" in text, a
// processing instruction whose target is "xml" in another case, and a standalone declaration
// other than "yes" or "no" are refused. A second element at the top level after the root, text other than white
// space (or CDATA) outside the root, an XML declaration anywhere but at the very start (after a
// byte-order mark; not even white space may come before it), a document type declaration anywhere
// but before the root (and a second one), and a character XML does not allow anywhere (a control
// character other than tab, line feed and carriage return, U+FFFE, U+FFFF) are errors. Each error
// is reported at its own byte, the first one in the text first.
//
// Let through on purpose, as the reader is meant to read: attribute values raw (the reader decodes
// the ones it uses, so an unknown entity in an attribute it never reads is no error); comments
// unexamined ("--" inside); names compared as written, so two prefixes bound to one namespace do
// not make a repeat. Let through because nothing is lost and a check would cost every tag or
// every byte: attributes without white space between them, attribute names and PI targets that
// XML would refuse, and comments and PIs outside the root.
class XmlTokenizer {
public:
    explicit XmlTokenizer(std::string_view input);
    // Resumes inside a document: reading starts at byte start of input (offsets stay offsets
    // into input) with one element open, open_root (a view into input; empty for none, which
    // starts as at the beginning of a document). This is the state a tokenizer from the start is
    // in between two children of the root.
    XmlTokenizer(std::string_view input, std::size_t start, std::string_view open_root);

    // Fills event with the next event and returns true, or returns false after an error
    // (error() tells which); every later call reports Eof.
    bool next(XmlEvent& event);
    const DecodeError& error() const { return error_; }
    std::size_t open_depth() const { return open_.size(); }
    // The qualified name of the innermost open element (a view into the input), or empty.
    std::string_view innermost_open() const { return open_.empty() ? std::string_view() : open_.back(); }
    // The byte offset of the next event.
    std::size_t position() const { return pos_; }
    // Whether the next event starts with "<!" or "<?": a CDATA section, a comment, a processing
    // instruction or a declaration, which element content may hold between stretches of text.
    bool next_is_bang_or_question() const {
        return pos_ + 1 < input_.size() && input_[pos_] == '<' && (input_[pos_ + 1] == '!' || input_[pos_ + 1] == '?');
    }

private:
    bool fail(std::string message, std::size_t offset);
    // A failure met because the input ended: when the input was cut at a forbidden character,
    // that character is the error instead.
    bool fail_at_end(std::string message, std::size_t offset);
    // Notes the character XML does not allow at offset at, met by a scan, which ends the input
    // there as far as the tokenizer goes; returns npos.
    std::size_t stop_forbidden(std::size_t at);
    bool fail_forbidden();
    // Checks the attributes of the start tag of name (attrs starts at byte offset at).
    bool check_attributes(std::string_view name, std::string_view attrs, std::size_t at);
    bool check_unique(std::string_view name, std::string_view key, std::size_t at);
    bool read_bang(XmlEvent& event, std::size_t lt);
    bool read_question(XmlEvent& event, std::size_t lt);
    bool read_end(XmlEvent& event, std::size_t lt);
    bool read_start(XmlEvent& event, std::size_t lt);
    // Text outside the root: only white space is allowed there.
    bool check_outside_text(std::string_view text, std::size_t at);
    // Index of the first c at or after from, or npos when the input ends first, or a character
    // XML does not allow comes first (noted by stop_forbidden): every scan of the input goes
    // through one of the scans that stop so, so that such a character ends the input for the
    // tokenizer exactly where it stands, found in the pass that reads the bytes anyway.
    std::size_t find_or_stop(char c, std::size_t from);
    // Index of the '<' that ends text starting at from; npos as find_or_stop, or when the text
    // holds "]]>" first (noted by stop_cdata_end).
    std::size_t find_text_end(std::size_t from);
    std::size_t stop_cdata_end(std::size_t at);
    // Checks the standalone pseudo-attribute of the XML declaration (the text after "xml",
    // starting at byte offset at).
    bool check_standalone(std::string_view pseudo_attributes, std::size_t at);
    // Index of the closing quote of a value whose first byte is at from, or of a '<' before it;
    // npos as find_or_stop. Adds what the value holds to value_flags_.
    std::size_t find_value_end(std::size_t from, char quote);
    // Index of the '>' that closes a tag whose content starts at from (quotes respected),
    // or npos. Notes where the tag's first quoted values are and whether any value holds a
    // '<', so that check_attributes need not look for them again.
    std::size_t find_tag_end(std::size_t from);

    std::string_view input_;
    std::size_t pos_ = 0;
    bool failed_ = false;
    std::vector<std::string_view> open_;
    // An element was opened at the top level: the root.
    bool root_seen_ = false;
    bool decl_seen_ = false;
    bool doctype_seen_ = false;
    // Where an XML declaration may stand: the start of the text, after a byte-order mark; npos
    // for a tokenizer resumed inside a document.
    std::size_t document_start_ = std::string_view::npos;
    // The offset of the first character XML does not allow, once a scan met it (npos before),
    // and its code point. No event goes past it.
    std::size_t forbidden_at_ = std::string_view::npos;
    std::uint32_t forbidden_code_ = 0;
    // The offset of a "]]>" in text, once the text scan met it (npos before).
    std::size_t cdata_end_at_ = std::string_view::npos;
    // The quoted stretches find_tag_end met in the last tag: the offsets of the first ones'
    // opening and closing quotes, how many there were and whether one held a '<'.
    static constexpr std::size_t kNotedValues = 8;
    std::size_t value_open_[kNotedValues] = {};
    std::size_t value_close_[kNotedValues] = {};
    std::size_t values_ = 0;
    bool lt_in_value_ = false;
    // What the values of the last tag hold (the kValue* bits of the scan).
    std::uint8_t value_flags_ = 0;
    // The attribute names of the tag being checked (from its second attribute); a set once a
    // tag has many.
    std::vector<std::string_view> names_;
    std::unordered_set<std::string_view, morvane::SeededHash> many_names_;
    DecodeError error_{std::string()};
};

// The index in name of the first byte that makes it no qualified name (a name, or a prefix and a
// name joined by one ':', each starting with a letter or '_'), or npos; name_fault the same for
// a name without ':' (an rdf:ID). Bytes of characters outside ASCII are taken for name
// characters.
std::size_t qualified_name_fault(std::string_view name);
std::size_t name_fault(std::string_view name);

// XML white space as markup knows it: space, tab, carriage return, line feed.
constexpr bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Walks the attributes of a tag in document order (the tokenizer has refused malformed and
// repeated attributes of the tags it hands on; this walk also takes any other text). For each attribute calls
// f(name, value, well_formed); value is the raw text between the quotes. Malformed pieces are
// reported with well_formed false and the walk recovers after them.
template <class F>
void for_each_attribute(std::string_view attrs, F&& f) {
    std::size_t i = 0;
    const std::size_t n = attrs.size();
    while (i < n) {
        while (i < n && is_xml_space(attrs[i])) ++i;
        if (i >= n) return;
        const std::size_t key_start = i;
        while (i < n && attrs[i] != '=' && !is_xml_space(attrs[i])) ++i;
        const std::string_view key = attrs.substr(key_start, i - key_start);
        while (i < n && is_xml_space(attrs[i])) ++i;
        if (i >= n || attrs[i] != '=') {
            // A key without '=': the next piece starts where the '=' was expected.
            if (!f(key, std::string_view(), false)) return;
            continue;
        }
        ++i;
        while (i < n && is_xml_space(attrs[i])) ++i;
        if (i >= n) {
            f(key, std::string_view(), false);
            return;
        }
        const char quote = attrs[i];
        if (quote != '"' && quote != '\'') {
            // Unquoted value: skipped up to the next white space.
            while (i < n && !is_xml_space(attrs[i])) ++i;
            if (!f(key, std::string_view(), false)) return;
            continue;
        }
        const std::size_t value_start = i + 1;
        const std::size_t close = attrs.find(quote, value_start);
        if (close == std::string_view::npos) {
            f(key, std::string_view(), false);
            return;
        }
        if (!f(key, attrs.substr(value_start, close - value_start), true)) return;
        i = close + 1;
    }
}

}  // namespace pelmost
