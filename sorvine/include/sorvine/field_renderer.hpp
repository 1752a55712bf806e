#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvane/field_value.hpp"
#include "pelmost/cim_dataset.hpp"
#include "sorvine/writer_tables.hpp"

namespace sorvine {

// Whether an identifier is an absolute IRI (it starts with a scheme and ":", as "urn:uuid:..."
// does): such an object is named by the identifier itself, never by "#" and the identifier.
bool is_absolute_iri(std::string_view id);
// Whether an identifier is an XML name that rdf:ID accepts (checked on its ASCII characters).
bool is_ncname(std::string_view id);

// The texts of a field as the statements they make: each distinct text once, in ascending byte
// order. Every document writes a field's values so, whatever descriptions, files and order they
// were read from.
void distinct_in_byte_order(std::vector<std::string_view>& texts);
// The same for a field the schema holds single-valued, stated with several values: the value the
// reader keeps (the one stated last) is written last, after the others in byte order, so that
// the written document reads back as the same value and is still seen stating several.
void kept_value_last(std::vector<std::string_view>& texts);
// Appends the lines of one field (one per distinct text of a list, distinct_in_byte_order) under
// class_name.
void write_field(std::string& out, std::string_view key, const morvane::FieldValue& value, std::string_view class_name,
                 std::string_view resource_prefix, const pelmost::CimDataset& dataset);
// The IRI written in rdf:resource for a resource value (escaped for an attribute).
void append_resource_iri(std::string& out, std::string_view value, const std::optional<AttrMeta>& meta,
                         std::string_view resource_prefix, const pelmost::CimDataset& dataset);
std::string resource_iri(std::string_view value, const std::optional<AttrMeta>& meta, std::string_view resource_prefix,
                         const pelmost::CimDataset& dataset);

}  // namespace sorvine
