// libFuzzer target: decode -> write -> decode. Arbitrary bytes are decoded; every profile
// document of what was decoded must either be refused with a message or be read back without
// error, and what it reads back must be what the dataset holds: each object of a document
// (headers aside) is an object of the dataset, and each field read back makes the statements the
// dataset's value under that key makes (its distinct texts, and the one kept of a single-valued
// field; a number or boolean as the text it reads from, without the white space the reader
// ignores around it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "morvane/constants.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/rdf_block.hpp"
#include "morvane/text.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/rdf_reader.hpp"
#include "sorvine/profile_writer.hpp"
#include "sorvine/writer_tables.hpp"

namespace {

// The statement a literal text of field key makes: the text, but for a number or a boolean that
// reads as one, whose statement is its text without the white space the reader ignores around
// it ("0.5\u00a0" states 0.5 as "0.5" does).
std::string_view statement_text(const morvane::Name& key, std::string_view text) {
    const std::optional<sorvine::AttrMeta> meta = sorvine::attr_meta(key.view(), {});
    constexpr std::string_view kXsd = morvane::constants::kXsdNamespace;
    if (!meta || !meta->datatype.starts_with(kXsd)) return text;
    const std::string_view type = meta->datatype.substr(kXsd.size());
    const bool reads = (type == "double" && morvane::parse_float(text)) ||
                       (type == "integer" && morvane::parse_integer(text)) ||
                       (type == "boolean" && morvane::parse_boolean(text));
    return reads ? morvane::trim_white_space(text) : text;
}

std::vector<std::string_view> texts_of(const morvane::Name& key, const morvane::FieldValue& value) {
    std::vector<std::string_view> texts;
    value.for_each_text(
        [&](std::string_view text) { texts.push_back(value.is_resource() ? text : statement_text(key, text)); });
    return texts;
}

// Whether two values of a field make the same statements: the same distinct texts, whatever their
// order and however often one was stated, and of a field the schema holds single-valued the same
// one kept (the one stated last), which its record holds.
bool same_statements(const morvane::Name& key, const morvane::FieldValue& a, const morvane::FieldValue& b) {
    if (a.is_resource() != b.is_resource()) return false;
    std::vector<std::string_view> ta = texts_of(key, a);
    std::vector<std::string_view> tb = texts_of(key, b);
    if (ta.empty() || tb.empty()) return ta.empty() && tb.empty();
    if (!morvane::many_valued(key) && ta.back() != tb.back()) return false;
    for (auto* texts : {&ta, &tb}) {
        std::sort(texts->begin(), texts->end());
        texts->erase(std::unique(texts->begin(), texts->end()), texts->end());
    }
    return ta == tb;
}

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
            if (before == nullptr || !same_statements(key, *before, value)) __builtin_trap();  // no value changes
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
