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
    if (single_valued) {
        kept_value_last(texts);
    } else {
        distinct_in_byte_order(texts);
    }
    for (const std::string_view text : texts) f(text);
}

}  // namespace sorvine
