#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "attr_index.hpp"
#include "morvane/field_value.hpp"
#include "pelmost/cim_dataset.hpp"
#include "sorvine/escape.hpp"
#include "sorvine/field_renderer.hpp"
#include "sorvine/writer_tables.hpp"

namespace sorvine {

inline constexpr std::string_view kObjectResourcePrefix = "#";

// The IRI of a resource value (escaped for an attribute), after out; meta may be null.
void append_resource_value(std::string& out, std::string_view value, const AttrMeta* meta,
                           std::string_view resource_prefix, const pelmost::CimDataset& dataset);

// write_field with the key's metadata already looked up (meta may be null).
void write_field_with_meta(std::string& out, std::string_view key, const morvane::FieldValue& value,
                           const AttrMeta* meta, std::string_view resource_prefix, const pelmost::CimDataset& dataset);

// The lines of one value of an attribute of the index, in an object element.
inline void append_literal_line(std::string& out, const AttrInfo& info, std::string_view text) {
    out.append(info.literal_open);
    append_escaped_text(out, text);
    out.append(info.literal_close);
}

inline void append_resource_line(std::string& out, const AttrInfo& info, std::string_view value,
                                 const pelmost::CimDataset& dataset) {
    out.append(info.resource_open);
    append_resource_value(out, value, info.meta, kObjectResourcePrefix, dataset);
    out.append("\"/>", 3);
}

// Puts the texts of a value read as a list in the order of the statements they make, each once:
// kept_value_last for a field the schema holds single-valued, else distinct_in_byte_order.
inline void in_statement_order(std::vector<std::string_view>& texts, bool single_valued) {
    if (single_valued) {
        kept_value_last(texts);
    } else {
        distinct_in_byte_order(texts);
    }
}

// Calls f with each text of a value as the statements it makes (distinct_in_byte_order, or
// kept_value_last for a field the schema holds single-valued): a value read as a list holds the
// texts of every description and file that stated the field, in the order they came, the same
// one as often as it was stated (two descriptions of an object both giving its
// IdentifiedObject.mRID).
template <class F>
void for_each_statement(const morvane::FieldValue& value, bool single_valued, F&& f) {
    if (!value.is_list() || value.items().size() < 2) {
        value.for_each_text(f);
        return;
    }
    std::vector<std::string_view> texts(value.items().begin(), value.items().end());
    in_statement_order(texts, single_valued);
    for (const std::string_view text : texts) f(text);
}

// The text a literal of the attribute (meta may be null) is written with: a number or a boolean
// without the white space around it that the reader ignores in reading its value (any character
// Unicode counts as white space: "0.5\u00a0" reads as 0.5 and is written "0.5", which a strict
// reader of xsd:double takes too); any other text, and the text of a number or boolean attribute
// that does not read as one, as it stands.
std::string_view literal_text(std::string_view text, const AttrMeta* meta);

// for_each_statement for a literal value of the attribute: each text as literal_text gives it,
// a text that comes out as another does once, as the reader takes them for one value.
template <class F>
void for_each_literal_statement(const morvane::FieldValue& value, const AttrMeta* meta, bool single_valued, F&& f) {
    if (!value.is_list() || value.items().size() < 2) {
        value.for_each_text([&](std::string_view text) { f(literal_text(text, meta)); });
        return;
    }
    std::vector<std::string_view> texts;
    texts.reserve(value.items().size());
    for (const std::string& item : value.items()) texts.push_back(literal_text(item, meta));
    in_statement_order(texts, single_valued);
    for (const std::string_view text : texts) f(text);
}

}  // namespace sorvine
