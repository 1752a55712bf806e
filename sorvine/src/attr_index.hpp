#pragma once

#include <string>
#include <string_view>

#include "morvane/field_value.hpp"
#include "pelmost/cim_dataset.hpp"

#include "sorvine/writer_tables.hpp"

namespace sorvine {

// What the writer needs to know of one attribute key, found with a single lookup: its profile
// list (empty when the key has no ATTR_ORIGINS row) and its ATTR_RDF metadata (null when none).
struct AttrInfo {
    ProfileList origins;
    const AttrMeta* meta = nullptr;
};

// Every key of attr_origins and attr_rdf, built once from tables().
const ViewMap<AttrInfo>& attr_index();
const AttrInfo* find_attr(std::string_view key);

// write_field with the key's metadata already looked up (meta may be null).
void write_field_with_meta(std::string& out, std::string_view key, const morvane::FieldValue& value,
                           const AttrMeta* meta, std::string_view resource_prefix, const pelmost::CimDataset& dataset);

}  // namespace sorvine
