#include "sorvine/field_renderer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "attr_index.hpp"
#include "field_lines.hpp"
#include "morvane/constants.hpp"
#include "morvane/text.hpp"
#include "pelmost/iri.hpp"
#include "sorvine/escape.hpp"

namespace sorvine {
namespace {

using morvane::FieldValue;

constexpr std::string_view kDefaultFieldPrefix = "cim";

}  // namespace

bool is_absolute_iri(std::string_view id) { return pelmost::has_scheme(id); }

namespace {

// Per byte: 1 when an XML name may start with it, 2 when it may stand later in one (the ASCII
// part of the name characters).
constexpr std::array<std::uint8_t, 256> kNameBytes = [] {
    std::array<std::uint8_t, 256> out{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        out[c] = static_cast<std::uint8_t>((letter || c == '_' ? 1 : 0) |
                                           (letter || digit || c == '_' || c == '-' || c == '.' ? 2 : 0));
    }
    return out;
}();

}  // namespace

bool is_ncname(std::string_view id) {
    // Only the ASCII part of the name characters: any other identifier takes rdf:about, which
    // every RDF/XML reader accepts whatever the characters.
    if (id.empty() || (kNameBytes[static_cast<unsigned char>(id[0])] & 1) == 0) return false;
    return std::all_of(id.begin() + 1, id.end(),
                       [](char c) { return (kNameBytes[static_cast<unsigned char>(c)] & 2) != 0; });
}

namespace {

void append_literal_line(std::string& out, std::string_view prefix, std::string_view key, std::string_view text) {
    out.append("\n    <").append(prefix).append(":").append(key).append(">");
    append_escaped_text(out, text);
    out.append("</").append(prefix).append(":").append(key).append(">");
}

void append_resource_line(std::string& out, std::string_view prefix, std::string_view key, std::string_view value,
                          const AttrMeta* meta, std::string_view resource_prefix, const pelmost::CimDataset& dataset) {
    out.append("\n    <").append(prefix).append(":").append(key).append(" rdf:resource=\"");
    append_resource_value(out, value, meta, resource_prefix, dataset);
    out.append("\"/>");
}

}  // namespace

void distinct_in_byte_order(std::vector<std::string_view>& texts) {
    if (texts.size() < 2) return;
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

void kept_value_last(std::vector<std::string_view>& texts) {
    if (texts.size() < 2) return;
    const std::string_view kept = texts.back();
    distinct_in_byte_order(texts);
    const auto at = std::find(texts.begin(), texts.end(), kept);
    std::rotate(at, at + 1, texts.end());
}

std::string_view literal_text(std::string_view text, const AttrMeta* meta) {
    // A printable ASCII character is no white space: nearly every text ends so at both ends.
    auto printable = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
    if (meta == nullptr || text.empty() || (printable(text.front()) && printable(text.back()))) return text;
    const std::string_view trimmed = morvane::trim_white_space(text);
    if (trimmed.size() == text.size() || !meta->datatype.starts_with(morvane::constants::kXsdNamespace)) return text;
    const std::string_view type = meta->datatype.substr(morvane::constants::kXsdNamespace.size());
    bool reads = false;
    if (type == "double") {
        reads = morvane::parse_float(text).has_value();
    } else if (type == "integer") {
        reads = morvane::parse_integer(text).has_value();
    } else if (type == "boolean") {
        reads = morvane::parse_boolean(text).has_value();
    }
    return reads ? trimmed : text;
}

void append_resource_value(std::string& out, std::string_view value, const AttrMeta* meta,
                           std::string_view resource_prefix, const pelmost::CimDataset& dataset) {
    if (meta != nullptr && meta->is_enum) {
        // A literal named in another namespace than its enumeration's is held as its whole IRI
        // (a scheme ends in ':', which the schema's literals never hold).
        if (value.find(':') == std::string_view::npos || !is_absolute_iri(value)) out.append(meta->datatype);
    } else {
        // A value that names one of the dataset's objects takes the resource prefix; so does any
        // other, unless the text before its first full stop is a class name, whose namespace it
        // then takes. Only for such a value does it matter whether it names an object: the
        // dataset is asked about those alone. An absolute IRI is written as it stands, even one
        // whose scheme starts with a class name ("LimitKind.patl:x"): the reader keeps the
        // class's namespace before it as a whole IRI of its own.
        const std::size_t dot = value.find('.');
        const Tables& t = tables();
        auto ns = dot == std::string_view::npos || is_absolute_iri(value) ? t.type_ns.end()
                                                                          : t.type_ns.find(value.substr(0, dot));
        if (ns != t.type_ns.end() && !dataset.contains(value)) {
            out.append(ns->second);
        } else if (!is_absolute_iri(value)) {
            out.append(resource_prefix);
        }
    }
    append_escaped_attr(out, value);
}

void append_resource_iri(std::string& out, std::string_view value, const std::optional<AttrMeta>& meta,
                         std::string_view resource_prefix, const pelmost::CimDataset& dataset) {
    append_resource_value(out, value, meta ? &*meta : nullptr, resource_prefix, dataset);
}

std::string resource_iri(std::string_view value, const std::optional<AttrMeta>& meta, std::string_view resource_prefix,
                         const pelmost::CimDataset& dataset) {
    std::string out;
    append_resource_iri(out, value, meta, resource_prefix, dataset);
    return out;
}

void write_field(std::string& out, std::string_view key, const FieldValue& value, std::string_view class_name,
                 std::string_view resource_prefix, const pelmost::CimDataset& dataset) {
    const std::optional<AttrMeta> meta = attr_meta(key, class_name);
    write_field_with_meta(out, key, value, meta ? &*meta : nullptr, resource_prefix, dataset);
}

void write_field_with_meta(std::string& out, std::string_view key, const FieldValue& value, const AttrMeta* meta,
                           std::string_view resource_prefix, const pelmost::CimDataset& dataset) {
    // A property of another namespace is held under its whole IRI, which names no element under
    // the document's prefixes: no document carries it.
    if (meta == nullptr && is_absolute_iri(key)) return;
    const std::string_view prefix = meta ? meta->prefix : kDefaultFieldPrefix;
    const bool single = single_valued(key);
    if (value.is_resource()) {
        for_each_statement(value, single, [&](std::string_view item) {
            append_resource_line(out, prefix, key, item, meta, resource_prefix, dataset);
        });
    } else {
        for_each_literal_statement(value, meta, single,
                                   [&](std::string_view item) { append_literal_line(out, prefix, key, item); });
    }
}

}  // namespace sorvine
