// libFuzzer target: decode -> write -> decode. Arbitrary bytes are decoded; every profile
// document of what was decoded must either be refused with a message or be read back without
// error, and what it reads back must be what the dataset holds: each object of a document
// (headers aside) is an object of the dataset, and each field read back has exactly the value
// the dataset holds under that key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "morvane/profile_meta.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/rdf_reader.hpp"
#include "sorvine/profile_writer.hpp"

namespace {

void check_document(const pelmost::CimDataset& original, std::string_view profile) {
    sorvine::WriteResult text = sorvine::dataset_to_xml_for_profile(original, profile);
    if (!text) {
        if (text.error().message().empty()) __builtin_trap();
        return;
    }
    pelmost::DecodeResult back = pelmost::decode_str(*text);
    if (!back) __builtin_trap();  // a written document always reads back
    for (const auto& [mrid, entry] : *back) {
        if (entry.element->type_name() == "FullModel") continue;  // the document's own header
        const pelmost::CimEntry* held = original.find(mrid);
        if (held == nullptr) __builtin_trap();  // no object is invented or renamed
        const pelmost::EntryFields written(entry);
        const pelmost::EntryFields fields(*held);
        for (const auto& [key, value] : written->fields) {
            const morvane::FieldValue* before = fields->fields.find(key);
            if (before == nullptr || !(*before == value)) __builtin_trap();  // no value changes
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    pelmost::DecodeResult decoded = pelmost::decode_str(text);
    if (!decoded) return 0;
    for (const auto& row : morvane::profile_meta::PROFILE_URIS) check_document(*decoded, row.short_name);
    return 0;
}
