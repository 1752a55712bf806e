// The JSON form of class records: one flat object per record, keys in byte order, written
// and read once for all classes over the field descriptors of the class table.
#include "morvane/json_form.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "morvane/text.hpp"

namespace morvane {
namespace {

using nlohmann::json;

// The kExpect texts complete the sentence "invalid type: ..., expected ..." that JsonError builds,
// so each must read as a noun phrase after "expected".
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectFloat = "f64";
constexpr std::string_view kExpectFiniteFloat = "a finite f64";
constexpr std::string_view kExpectInteger = "i64";
constexpr std::string_view kExpectBoolean = "a boolean";
constexpr std::string_view kExpectSequence = "a sequence";

void append_escaped(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        // Where char is signed, bytes from 0x80 up are negative: they would pass the test for c <
        // 0x20 and never equal 0xC2, hence the unsigned copy.
        auto c = static_cast<unsigned char>(ch);
        // U+0080..U+009F (UTF-8 C2 80..C2 9F) are control characters too.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += "\\u{";
                out += hex[next >> 4];
                out += hex[next & 0xF];
                out += '}';
                // The continuation byte is already part of the escape; without this step it would
                // be copied out again as a stray byte.
                ++i;
                continue;
            }
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
}

// Text and the two list kinds are written even when empty, because read_level refuses a record
// that lacks them. The optional kinds get no key when they hold no value, and an absent key reads
// back as that.
void write_field(const CimElement& e, const FieldInfo& f, json& obj) {
    const std::string key(f.json_key);
    switch (f.kind) {
        case FieldKind::Text: obj[key] = field_ref<morvane::Text>(e, f); return;
        case FieldKind::Float:
            if (const auto& d = field_ref<std::optional<double>>(e, f)) {
                // JSON has no infinity or NaN. Null still leaves the key in the object, which lets
                // keep_level tell such a number from a field that holds nothing and so has no key.
                obj[key] = std::isfinite(*d) ? json(*d) : json(nullptr);
            }
            return;
        case FieldKind::Integer:
            if (const auto& i = field_ref<std::optional<std::int64_t>>(e, f)) obj[key] = *i;
            return;
        case FieldKind::Boolean:
            if (const auto& b = field_ref<std::optional<bool>>(e, f)) obj[key] = *b;
            return;
        case FieldKind::Enum:
        case FieldKind::Ref:
            if (const auto& r = field_ref<std::optional<morvane::Text>>(e, f)) obj[key] = *r;
            return;
        case FieldKind::RefList:
        case FieldKind::TextList: obj[key] = field_ref<morvane::TextList>(e, f); return;
    }
}

// Climbs to the root class first, which adds the id, then writes each level's own fields on the
// way back down. All levels share one flat object, so a json_key used by two levels of a chain
// would overwrite the earlier value.
void serialize(const CimElement& e, ClassId cls, json& obj) {
    const ClassInfo& info = class_info(cls);
    if (info.parent == kNoClass) {
        obj["id"] = e.id;
    } else {
        serialize(e, info.parent, obj);
    }
    for (const FieldInfo& f : info.own_fields) write_field(e, f, obj);
}

// Must name the same kinds that write_field writes unconditionally; if the two drift apart, a
// record's own JSON form could be refused on reading.
bool is_required(FieldKind k) { return k == FieldKind::Text || k == FieldKind::RefList || k == FieldKind::TextList; }

std::optional<JsonError> read_string_list(json& v, TextList& out) {
    if (!v.is_array()) return JsonError::invalid_type(v, kExpectSequence);
    // Items gather in a local list, so a bad item part-way leaves the field untouched; on success
    // the field's former content is replaced, not extended.
    TextList items;
    items.reserve(v.size());
    for (json& item : v) {
        if (!item.is_string()) return JsonError::invalid_type(item, kExpectString);
        items.emplace_back(item.get_ref<std::string&>());
    }
    out = std::move(items);
    return std::nullopt;
}

// Converts one JSON value into a field by the field's kind.
std::optional<JsonError> read_field(CimElement& e, const FieldInfo& f, json& v) {
    // Null clears a field of an optional kind, while Text and the list kinds refuse it as an
    // invalid type.
    switch (f.kind) {
        case FieldKind::Text:
            if (!v.is_string()) return JsonError::invalid_type(v, kExpectString);
            field_ref<morvane::Text>(e, f) = v.get_ref<std::string&>();
            return std::nullopt;
        case FieldKind::Float: {
            auto& d = field_ref<std::optional<double>>(e, f);
            if (v.is_null()) {
                d.reset();
            } else if (v.is_number_float()) {
                // The JSON form shows an infinity or a NaN as null, which reads as no value: a
                // record that took one would not read back from its own form, so it is refused.
                const double given = v.get<double>();
                if (!std::isfinite(given)) return JsonError::non_finite(v);
                d = given;
            } else if (v.is_number_unsigned()) {
                // Whole numbers are accepted for a float field, but beyond 2^53 a double cannot
                // hold each one: 9007199254740993 has no exact double and is rounded.
                d = static_cast<double>(v.get<std::uint64_t>());
            } else if (v.is_number_integer()) {
                d = static_cast<double>(v.get<std::int64_t>());
            } else {
                return JsonError::invalid_type(v, kExpectFloat);
            }
            return std::nullopt;
        }
        case FieldKind::Integer: {
            auto& i = field_ref<std::optional<std::int64_t>>(e, f);
            if (v.is_null()) {
                i.reset();
            } else if (v.is_number_unsigned()) {
                std::uint64_t u = v.get<std::uint64_t>();
                // The unsigned case has to be tested first, since is_number_integer() is also true
                // of unsigned values. 9223372036854775807 is stored; 9223372036854775808 has the
                // right type but does not fit, so it is reported as an invalid value.
                if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    return JsonError::invalid_value(v, kExpectInteger);
                }
                i = static_cast<std::int64_t>(u);
            } else if (v.is_number_integer()) {
                i = v.get<std::int64_t>();
            } else {
                // Floats end up here too: 3.0 is refused for an integer field, even though its
                // value is whole.
                return JsonError::invalid_type(v, kExpectInteger);
            }
            return std::nullopt;
        }
        case FieldKind::Boolean: {
            auto& b = field_ref<std::optional<bool>>(e, f);
            if (v.is_null()) {
                b.reset();
            } else if (v.is_boolean()) {
                b = v.get<bool>();
            } else {
                return JsonError::invalid_type(v, kExpectBoolean);
            }
            return std::nullopt;
        }
        case FieldKind::Enum:
        case FieldKind::Ref: {
            auto& r = field_ref<std::optional<morvane::Text>>(e, f);
            if (v.is_null()) {
                r.reset();
            } else if (v.is_string()) {
                // The string may be moved out of the JSON value, so v must not be read for its
                // text afterwards. The caller's document is unaffected, as element_from_json takes
                // its argument by value.
                r = std::move(v.get_ref<std::string&>());
            } else {
                return JsonError::invalid_type(v, kExpectString);
            }
            return std::nullopt;
        }
        case FieldKind::RefList:
        case FieldKind::TextList: return read_string_list(v, field_ref<morvane::TextList>(e, f));
    }
    return std::nullopt;
}


std::optional<JsonError> read_id(CimElement& e, json& v) {
    if (!v.is_string()) return JsonError::invalid_type(v, kExpectString);
    e.id = v.get_ref<std::string&>();
    return std::nullopt;
}

using Member = std::pair<const std::string*, json*>;

// One level of the chain: takes the members naming its own fields, passes the rest on.
std::optional<JsonError> read_level(CimElement& e, const ClassInfo& level, std::vector<Member>& members) {
    const bool root = level.parent == kNoClass;
    const std::size_t n = level.own_fields.size();
    std::vector<bool> read(n + 1, false);  // slot n is the root's id
    std::vector<Member> leftover;
    for (Member& m : members) {
        const std::string& key = *m.first;
        // Slots 0 to n - 1 are the level's own fields, n is the id and n + 1 means not claimed
        // here. With two own fields, the id is slot 2 and an unclaimed key keeps 3.
        std::size_t slot = n + 1;
        if (root && key == "id") {
            slot = n;
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                if (level.own_fields[i].json_key == key) {
                    slot = i;
                    break;
                }
            }
        }
        if (slot > n) {
            // An unclaimed key may belong to a class further up, so it is handed on. At the root
            // there is no one left to ask, and an unknown key is ignored.
            if (!root) leftover.push_back(m);
            continue;
        }
        if (read[slot]) return JsonError::duplicate_field(key);
        read[slot] = true;
        auto err = slot == n ? read_id(e, *m.second) : read_field(e, level.own_fields[slot], *m.second);
        if (err) {
            // The field readers see just a value, so the key it stood under is added to the error
            // here.
            err->set_key(key);
            return err;
        }
    }
    if (root && !read[n]) return JsonError::missing_field("id");
    // Each level checks its own required fields before its parent is read, so a gap in the derived
    // class is reported ahead of one in the root. A missing optional field keeps what cls.make()
    // gave it.
    for (std::size_t i = 0; i < n; ++i) {
        if (!read[i] && is_required(level.own_fields[i].kind))
            return JsonError::missing_field(level.own_fields[i].json_key);
    }
    members = std::move(leftover);
    return std::nullopt;
}

// Counts the id along with the own fields: a class with two fields gives "with 3 elements", one
// with none "with 1 element".
std::string positional_expectation(const ClassInfo& cls) {
    std::size_t n = cls.own_fields.size() + 1;
    return "struct " + std::string(cls.name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Reads a record given as an array: item 0 is the id and item i is own_fields[i - 1]. Parent
// fields are not looked at, so this suits a root class alone. Every position must be present; an
// optional field without a value is given as null.
ElementResult read_positional(const ClassInfo& cls, json& array) {
    std::unique_ptr<CimElement> e = cls.make();
    const std::size_t n = cls.own_fields.size() + 1;
    const std::size_t k = array.size();
    // Items are read before the length is judged, so a wrong type in an early item is reported
    // even when the array is also too short or too long.
    for (std::size_t i = 0; i < std::min(n, k); ++i) {
        json& item = array[i];
        auto err = i == 0 ? read_id(*e, item) : read_field(*e, cls.own_fields[i - 1], item);
        if (err) return std::move(*err);
    }
    if (k < n) return JsonError::invalid_length(k, positional_expectation(cls));
    if (k > n) return JsonError::invalid_length(k, "fewer elements in array");
    return e;
}

}  // namespace

JsonError JsonError::missing_field(std::string_view key) {
    return JsonError("missing field `" + std::string(key) + "`");
}

JsonError JsonError::duplicate_field(std::string_view key) {
    return JsonError("duplicate field `" + std::string(key) + "`");
}

JsonError JsonError::invalid_type(const nlohmann::json& found, std::string_view expected) {
    return JsonError("invalid type: " + describe_json(found) + ", expected " + std::string(expected));
}

JsonError JsonError::invalid_value(const nlohmann::json& found, std::string_view expected) {
    return JsonError("invalid value: " + describe_json(found) + ", expected " + std::string(expected));
}

JsonError JsonError::invalid_length(std::size_t length, std::string_view expected) {
    return JsonError("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

// Besides the message, the error keeps a copy of the number itself, which outlives the document
// being read.
JsonError JsonError::non_finite(const nlohmann::json& found) {
    JsonError error = invalid_value(found, kExpectFiniteFloat);
    error.refused_number_ = found;
    return error;
}

std::string describe_json(const nlohmann::json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_float: {
            std::string digits = format_float(value.get<double>());
            // format_float writes 0.0 as "0"; adding ".0" keeps the message from showing a float
            // as if it were an integer. Infinities and NaN are left as they are.
            if (std::isfinite(value.get<double>()) && digits.find('.') == std::string::npos) digits += ".0";
            return "floating point `" + digits + "`";
        }
        case json::value_t::string: {
            std::string out = "string \"";
            append_escaped(out, value.get_ref<const std::string&>());
            out += '"';
            return out;
        }
        case json::value_t::array: return "sequence";
        default: return "map";
    }
}

// Empties a value from the innermost containers outwards, so that each one is already empty when
// its destructor runs and nothing nested is left for the library to unwind. The value itself stays
// as an empty array or object; scalars are untouched. Recursion goes as deep as the nesting.
void release_json(nlohmann::json& value) noexcept {
    // get_ptr, unlike get_ref, cannot throw: a value of another type gives null.
    if (auto* items = value.get_ptr<json::array_t*>()) {
        // Taking items from the back means no remaining item has to be shifted.
        while (!items->empty()) {
            release_json(items->back());
            items->pop_back();
        }
    } else if (auto* members = value.get_ptr<json::object_t*>()) {
        while (!members->empty()) {
            const auto first = members->begin();
            release_json(first->second);
            members->erase(first);
        }
    }
}

nlohmann::json CimElement::to_json_value() const {
    json obj = json::object();
    try {
        serialize(*this, class_id_, obj);
    } catch (...) {
        release_json(obj);  // out of memory part-way: what was built goes without allocating
        throw;
    }
    return obj;
}

ElementResult element_from_json(const ClassInfo& cls, nlohmann::json value) {
    // Set up before the first return, so that it covers each way out, errors included.
    const JsonRelease release(value);
    // An array for a class with a parent falls through to the next check and is refused as
    // "invalid type: sequence".
    if (value.is_array() && cls.parent == kNoClass) return read_positional(cls, value);
    if (!value.is_object()) return JsonError::invalid_type(value, "struct " + std::string(cls.name));
    std::unique_ptr<CimElement> e = cls.make();
    std::vector<Member> members;
    members.reserve(value.size());
    // Members point at keys and values inside the document instead of copying them, so value must
    // neither gain nor lose members until the last level is read.
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
    // Goes from the class itself up to the root, all levels filling the same element; each pass
    // leaves in members just what it did not claim. The first error ends the reading and the
    // half-filled element is dropped.
    for (ClassId level = cls.id; level != kNoClass; level = class_info(level).parent) {
        if (auto err = read_level(*e, class_info(level), members)) return std::move(*err);
    }
    return e;
}

}  // namespace morvane
