// The values an assigned element holds: what a document stating them reads back.
#include "assigned_values.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvane/registry.hpp"
#include "morvane/schema.hpp"
#include "morvane/text.hpp"
#include "pelmost/iri.hpp"
#include "sorvine/escape.hpp"

namespace velkar {
namespace {

using morvane::FieldInfo;
using morvane::FieldKind;

constexpr std::string_view kEnumerationForms =
    "an enumeration value is a literal's name (\"Kind.literal\"), alone or in the IRI of its enumeration's "
    "namespace, or an absolute IRI of another namespace";
constexpr std::string_view kReferenceForm = "a reference is the key of the object it names";

std::string cannot_hold(std::string_view key, std::string_view value) {
    return "field \"" + std::string(key) + "\" cannot hold " + sorvine::quoted(value);
}

std::string removes_the_value(std::string_view key) {
    return " (del d[\"" + std::string(key) + "\"] removes the value)";
}

// Why a document cannot state value as a reference of field f so that it reads back as it is,
// followed by what a reference is; nothing when it can. The writer's own check decides, so that
// what an assignment holds is written: it refuses a '#' ("#_x" included: the reader keeps what
// follows the last one) but in an IRI the reader keeps whole (a LimitKind member of another
// namespace), a space or control character, and what no IRI or XML carries. An empty reference,
// which would be written as the document's own IRI ("#"), is refused too.
std::optional<std::string> reference_refusal(const FieldInfo& f, std::string_view value) {
    if (value.empty()) return std::string(kReferenceForm);
    std::optional<std::string> problem = sorvine::resource_problem(f.key, value);
    if (problem) problem->append("; ").append(kReferenceForm);
    return problem;
}

// Trims XML white space from both ends in place: the text a property element stating it reads as.
void trim_text(morvane::Text& text) {
    const std::string_view trimmed = morvane::trim_xml_white_space(text);
    if (trimmed.size() == text.size()) return;
    if (trimmed.empty()) {
        text.clear();
        return;
    }
    const auto begin = static_cast<std::size_t>(trimmed.data() - text.data());
    text.erase(begin + trimmed.size());
    text.erase(0, begin);
}

// The value of enumeration field f given as value, as the reader reads rdf:resource="value" of
// its property (without an xml:base): the literal's name, or the whole IRI of another namespace.
// The offset in value where the held value begins, or the reason a document cannot state it.
struct EnumerationRead {
    std::size_t begin = 0;
    std::string refusal;
};

EnumerationRead read_enumeration(const FieldInfo& f, std::string_view value) {
    if (const std::size_t at = pelmost::find_non_iri_character(value); at != std::string_view::npos) {
        return {0, "it holds " + pelmost::describe_non_iri_character(value, at) + ", which no IRI holds"};
    }
    std::size_t begin = 0;
    switch (pelmost::enumeration_iri(f.key, value)) {
        case pelmost::EnumerationIri::Whole: break;
        case pelmost::EnumerationIri::OtherCim: {
            const std::string_view ns = value.substr(0, value.rfind('#') + 1);
            return {0, "it is in " + sorvine::quoted(ns) + ", the namespace of another CIM version"};
        }
        case pelmost::EnumerationIri::Literal:
        case pelmost::EnumerationIri::None:
            // A literal in its enumeration's namespace, or a reference whose key is its fragment
            // ("#Kind.literal"): what follows the last '#'.
            begin = value.size() - pelmost::strip_fragment(value).size();
            break;
    }
    if (begin == value.size()) return {0, value.empty() ? "it is empty" : "it names no literal"};
    return {begin, {}};
}

std::optional<RefusedValue> hold_field(morvane::CimElement& element, const FieldInfo& f) {
    switch (f.kind) {
        case FieldKind::Text: trim_text(morvane::field_ref<morvane::Text>(element, f)); return std::nullopt;
        case FieldKind::TextList:
            // The reader reads a list item that is empty or XML white space alone as no item, and the
            // writer refuses to write one: an assignment cannot hold one.
            for (morvane::Text& item : morvane::field_ref<morvane::TextList>(element, f)) {
                if (morvane::trim_xml_white_space(item).empty()) {
                    return RefusedValue{std::string(f.json_key),
                                        cannot_hold(f.json_key, item) + " in its list: " +
                                            (item.empty() ? "it is empty" : "it is XML white space alone") +
                                            ", which reads back as no item"};
                }
                trim_text(item);
            }
            return std::nullopt;
        case FieldKind::Enum: {
            auto& value = morvane::field_ref<std::optional<morvane::Text>>(element, f);
            if (!value) return std::nullopt;
            EnumerationRead read = read_enumeration(f, *value);
            if (!read.refusal.empty()) {
                return RefusedValue{std::string(f.json_key), cannot_hold(f.json_key, *value) + ": " + read.refusal +
                                                                 "; " + std::string(kEnumerationForms) +
                                                                 removes_the_value(f.json_key)};
            }
            value->erase(0, read.begin);
            return std::nullopt;
        }
        case FieldKind::Ref: {
            const auto& value = morvane::field_ref<std::optional<morvane::Text>>(element, f);
            if (!value) return std::nullopt;
            std::optional<std::string> refusal = reference_refusal(f, *value);
            if (!refusal) return std::nullopt;
            return RefusedValue{std::string(f.json_key),
                                cannot_hold(f.json_key, *value) + ": " + *refusal + removes_the_value(f.json_key)};
        }
        case FieldKind::RefList:
            for (const morvane::Text& item : morvane::field_ref<morvane::TextList>(element, f)) {
                if (std::optional<std::string> refusal = reference_refusal(f, item)) {
                    return RefusedValue{std::string(f.json_key),
                                        cannot_hold(f.json_key, item) + " in its list: " + *refusal};
                }
            }
            return std::nullopt;
        case FieldKind::Float:
        case FieldKind::Integer:
        case FieldKind::Boolean: return std::nullopt;
    }
    return std::nullopt;
}

// Whether field f (a text, enumeration, reference or list) holds the same in both records.
bool holds_the_same(const morvane::CimElement& a, const morvane::CimElement& b, const FieldInfo& f) {
    switch (f.kind) {
        case FieldKind::Text: return morvane::field_ref<morvane::Text>(a, f) == morvane::field_ref<morvane::Text>(b, f);
        case FieldKind::Enum:
        case FieldKind::Ref:
            return morvane::field_ref<std::optional<morvane::Text>>(a, f) ==
                   morvane::field_ref<std::optional<morvane::Text>>(b, f);
        case FieldKind::RefList:
        case FieldKind::TextList:
            return morvane::field_ref<morvane::TextList>(a, f) == morvane::field_ref<morvane::TextList>(b, f);
        case FieldKind::Float:
        case FieldKind::Integer:
        case FieldKind::Boolean: return true;
    }
    return true;
}

}  // namespace

std::optional<std::string> key_refusal(std::string_view key) {
    std::optional<std::string> problem = sorvine::identifier_problem(key, false);
    if (problem) problem->insert(0, "key " + sorvine::quoted(key) + " cannot be an object's identifier: ");
    return problem;
}

std::optional<RefusedValue> hold_as_read(morvane::CimElement& element, const morvane::CimElement* previous) {
    if (previous != nullptr && previous->class_id() != element.class_id()) previous = nullptr;
    std::vector<morvane::ClassField> fields;
    morvane::class_fields(element.class_id(), fields);
    for (const morvane::ClassField& f : fields) {
        if (previous != nullptr && holds_the_same(element, *previous, *f.field)) continue;
        if (auto refused = hold_field(element, *f.field)) return refused;
    }
    return std::nullopt;
}

}  // namespace velkar
