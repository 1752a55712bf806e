// Building records from blocks and rendering them back, once for all classes, over the
// field descriptors of the class table.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "morvane/element.hpp"
#include "morvane/registry.hpp"
#include "morvane/schema.hpp"
#include "morvane/text.hpp"

namespace morvane {
namespace {

struct AttrSlot {
    ClassId owner = kNoClass;
    const FieldInfo* field = nullptr;
};

// Every attribute key of every class, to its declaring class and field, by the key's position
// among the schema's names: a block's keys are Names, so finding a key's field takes no hashing.
const std::vector<AttrSlot>& attr_slots() {
    static const auto slots = [] {
        std::vector<AttrSlot> v(schema_name_count());
        for (const ClassInfo& c : all_classes()) {
            for (const FieldInfo& f : c.own_fields) {
                const std::size_t at = Name(f.key).schema_index();
                if (at != Name::kNotSchema) v[at] = AttrSlot{c.id, &f};
            }
        }
        return v;
    }();
    return slots;
}

// The field that key names, or null when no class has an attribute of that key.
const AttrSlot* attr_slot(const Name& key) {
    const std::size_t at = key.schema_index();
    if (at == Name::kNotSchema) return nullptr;
    const AttrSlot& slot = attr_slots()[at];
    return slot.field != nullptr ? &slot : nullptr;
}

// The text a scalar field reads: a Literal's text or the last item of a LiteralList.
std::optional<std::string_view> scalar_text(const FieldValue& v) {
    if (v.kind() == FieldValue::Kind::Literal) return v.text();
    if (v.kind() == FieldValue::Kind::LiteralList && !v.items().empty()) return v.items().back();
    return std::nullopt;
}

// The one target a single-valued reference or enumeration names: a Resource's text, or the
// text of a ResourceList whose items are all that one text (the same statement given again is
// the same statement). A list naming two different targets names none.
std::optional<std::string_view> single_resource(const FieldValue& v) {
    if (v.kind() == FieldValue::Kind::Resource) return v.text();
    if (v.kind() != FieldValue::Kind::ResourceList || v.items().empty()) return std::nullopt;
    const std::vector<std::string>& items = v.items();
    for (const std::string& item : items) {
        if (item != items.front()) return std::nullopt;
    }
    return items.front();
}

void assign(CimElement& e, const FieldInfo& f, const FieldValue& v) {
    using Kind = FieldValue::Kind;
    switch (f.kind) {
        case FieldKind::Text:
            if (const auto t = scalar_text(v)) field_ref<morvane::Text>(e, f) = *t;
            return;
        case FieldKind::Float:
            if (const auto t = scalar_text(v)) {
                if (auto d = parse_float(*t)) field_ref<std::optional<double>>(e, f) = *d;
            }
            return;
        case FieldKind::Integer:
            if (const auto t = scalar_text(v)) {
                if (auto i = parse_integer(*t)) field_ref<std::optional<std::int64_t>>(e, f) = *i;
            }
            return;
        case FieldKind::Boolean:
            if (const auto t = scalar_text(v)) {
                if (auto b = parse_boolean(*t)) field_ref<std::optional<bool>>(e, f) = *b;
            }
            return;
        case FieldKind::Enum:
        case FieldKind::Ref:
            if (const auto t = single_resource(v)) field_ref<std::optional<morvane::Text>>(e, f) = *t;
            return;
        case FieldKind::RefList: {
            auto& list = field_ref<morvane::TextList>(e, f);
            if (v.kind() == Kind::Resource) {
                list.emplace_back(v.text());
            } else if (v.kind() == Kind::ResourceList) {
                list.insert(list.end(), v.items().begin(), v.items().end());
            }
            return;
        }
        case FieldKind::TextList: {
            auto& list = field_ref<morvane::TextList>(e, f);
            if (v.kind() == Kind::Literal) {
                list.emplace_back(trim_xml_white_space(v.text()));
            } else if (v.kind() == Kind::LiteralList) {
                for (const auto& item : v.items()) list.emplace_back(trim_xml_white_space(item));
            }
            return;
        }
    }
}

// Every field's key as a Name, by the field's address: a rendered block's keys are copied
// from here (a word each) instead of being looked up in the schema's names by their text.
const Name& key_name(const FieldInfo& f) {
    static const auto names = [] {
        std::unordered_map<const FieldInfo*, Name> m;
        for (const ClassInfo& c : all_classes()) {
            for (const FieldInfo& field : c.own_fields) m.emplace(&field, Name(field.key));
        }
        return m;
    }();
    return names.at(&f);
}

// The keys of every class's own fields as Names, by class id, in the order of its fields:
// a rendering walking a class's fields reads each key by its position, without a look-up.
const std::vector<Name>& level_keys(ClassId cls) {
    static const auto keys = [] {
        std::vector<std::vector<Name>> v;
        for (const ClassInfo& c : all_classes()) {
            if (c.id >= v.size()) v.resize(std::size_t{c.id} + 1);
            for (const FieldInfo& field : c.own_fields) v[c.id].push_back(key_name(field));
        }
        return v;
    }();
    return keys[cls];
}

// Every class's fields with their keys, root class first, as one list per class (by id), built
// once per process: the walks over an object's fields (rendering, joining, counting) read a flat
// list instead of climbing the chain of classes for each object.
const std::vector<ClassField>& chain_fields(ClassId cls) {
    static const auto lists = [] {
        std::vector<std::vector<ClassField>> v(all_classes().size());
        for (const ClassInfo& c : all_classes()) {
            std::vector<ClassId> chain;
            for (ClassId id = c.id; id != kNoClass; id = class_info(id).parent) chain.push_back(id);
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                const ClassInfo& level = class_info(*it);
                const std::vector<Name>& keys = level_keys(*it);
                for (std::size_t i = 0; i < level.own_fields.size(); ++i) {
                    v[c.id].push_back(ClassField{&keys[i], &level.own_fields[i]});
                }
            }
        }
        return v;
    }();
    return lists[cls];
}

void render(const CimElement& e, const FieldInfo& f, const Name& key, FieldMap& out) {
    switch (f.kind) {
        case FieldKind::Text: {
            const auto& t = field_ref<morvane::Text>(e, f);
            if (!t.empty()) out.emplace_new(Name(key), FieldValue::literal(t));
            return;
        }
        case FieldKind::Float:
            if (const auto& d = field_ref<std::optional<double>>(e, f)) {
                out.emplace_new(Name(key), FieldValue::literal(format_float(*d)));
            }
            return;
        case FieldKind::Integer:
            if (const auto& i = field_ref<std::optional<std::int64_t>>(e, f)) {
                out.emplace_new(Name(key), FieldValue::literal(format_integer(*i)));
            }
            return;
        case FieldKind::Boolean:
            if (const auto& b = field_ref<std::optional<bool>>(e, f)) {
                out.emplace_new(Name(key), FieldValue::literal(*b ? "true" : "false"));
            }
            return;
        case FieldKind::Enum:
        case FieldKind::Ref:
            if (const auto& r = field_ref<std::optional<morvane::Text>>(e, f)) {
                out.emplace_new(Name(key), FieldValue::resource(*r));
            }
            return;
        case FieldKind::RefList:
        case FieldKind::TextList: {
            const auto& list = field_ref<morvane::TextList>(e, f);
            if (list.empty()) return;
            std::vector<std::string> items(list.begin(), list.end());
            out.emplace_new(Name(key), f.kind == FieldKind::RefList ? FieldValue::resource_list(std::move(items))
                                                                    : FieldValue::literal_list(std::move(items)));
            return;
        }
    }
}

// True when render(e, f) would put exactly v under f.key. scratch: room for a number's text.
bool renders_as(const CimElement& e, const FieldInfo& f, const FieldValue& v, std::string& scratch) {
    using Kind = FieldValue::Kind;
    switch (f.kind) {
        case FieldKind::Text: {
            const auto& t = field_ref<morvane::Text>(e, f);
            return !t.empty() && v.kind() == Kind::Literal && v.text() == t;
        }
        case FieldKind::Float: {
            const auto& d = field_ref<std::optional<double>>(e, f);
            if (!d || v.kind() != Kind::Literal) return false;
            scratch.clear();
            append_float(scratch, *d);
            return v.text() == scratch;
        }
        case FieldKind::Integer: {
            const auto& i = field_ref<std::optional<std::int64_t>>(e, f);
            return i && v.kind() == Kind::Literal && v.text() == format_integer(*i);
        }
        case FieldKind::Boolean: {
            const auto& b = field_ref<std::optional<bool>>(e, f);
            return b && v.kind() == Kind::Literal && v.text() == (*b ? "true" : "false");
        }
        case FieldKind::Enum:
        case FieldKind::Ref: {
            const auto& r = field_ref<std::optional<morvane::Text>>(e, f);
            return r && v.kind() == Kind::Resource && v.text() == *r;
        }
        case FieldKind::RefList:
        case FieldKind::TextList: {
            const auto& list = field_ref<morvane::TextList>(e, f);
            const Kind kind = f.kind == FieldKind::RefList ? Kind::ResourceList : Kind::LiteralList;
            return !list.empty() && v.kind() == kind && v.items() == list;
        }
    }
    return false;
}

// The number of fields render_fields_of puts in a block for e.
std::size_t rendered_count(const CimElement& e) {
    std::size_t n = 0;
    for (const ClassField& f : chain_fields(e.class_id())) n += field_has_value(e, *f.field) ? 1 : 0;
    return n;
}

void render_fields_of(const CimElement& e, RdfBlock& block) {
    for (const ClassField& f : chain_fields(e.class_id())) render(e, *f.field, *f.key, block.fields);
}

// Whether two values of a field's JSON form are one value: JSON equality, save that a float's
// sign counts (0.0 and -0.0 are written "0" and "-0", and read back apart).
bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.is_number_float() && b.is_number_float()) {
        const double x = a.get<double>();
        const double y = b.get<double>();
        return x == y && std::signbit(x) == std::signbit(y);
    }
    return a == b;
}

// Fields of class cls, root first, each with the JSON values both records show for it.
void keep_level(CimElement& updated, std::span<const std::string> dict_keys, const CimElement& previous,
                const RdfBlock& previous_block, ClassId cls, const nlohmann::json& updated_json,
                const nlohmann::json& previous_json, RdfBlock& out) {
    const ClassInfo& info = class_info(cls);
    if (info.parent != kNoClass)
        keep_level(updated, dict_keys, previous, previous_block, info.parent, updated_json, previous_json, out);
    for (const FieldInfo& f : info.own_fields) {
        // A field is left as it was when the dict holds its key exactly where the previous dict
        // showed one, with the same value. A value the JSON form cannot hold (an infinity, a NaN)
        // shows as null, and a value that did not read shows no key: a dict without the key, or
        // with null where the previous one showed no key, removes the field whatever text it held.
        const bool now_shown = std::binary_search(dict_keys.begin(), dict_keys.end(), f.json_key);
        const auto before = previous_json.find(f.json_key);
        const bool before_shown = before != previous_json.end();
        bool unchanged = now_shown == before_shown;
        if (unchanged && now_shown) {
            const auto now = updated_json.find(f.json_key);
            const bool now_null = now == updated_json.end() || now->is_null();
            unchanged = now_null ? before->is_null() : same_value(*now, *before);
        }
        if (!unchanged) {
            render(updated, f, key_name(f), out.fields);
            continue;
        }
        // The dict showed this value and got it back as it was: keep what the record and the
        // block held, which the dict may not carry (an infinite number, a value that did not
        // read, the text as written).
        copy_field(previous, updated, f);
        if (const FieldValue* raw = previous_block.fields.find(f.key)) {
            out.fields.emplace_new(std::string(f.key), *raw);
            if (previous_block.repeated_fields.contains(f.key)) out.repeated_fields.insert_new(std::string(f.key));
        } else {
            render(updated, f, key_name(f), out.fields);
        }
    }
}

}  // namespace

std::unique_ptr<CimElement> element_from_block(const ClassInfo& cls, const RdfBlock& block) {
    std::unique_ptr<CimElement> e = cls.make();
    e->id = block.id;
    for (const auto& [key, value] : block.fields) {
        const AttrSlot* slot = attr_slot(key);
        if (slot == nullptr || !is_same_or_subclass(cls.id, slot->owner)) continue;
        assign(*e, *slot->field, value);
    }
    return e;
}

std::string_view CimElement::type_name() const { return class_info(class_id_).name; }

bool renders_block(const CimElement& element, const RdfBlock& block) {
    if (block.class_name != element.type_name() || block.id != element.id || !block.repeated_fields.empty()) {
        return false;
    }
    // Every key names a distinct field of the class, so the block's values are the rendering's
    // when each is its field's rendering and the rendering holds no other field.
    std::string scratch;
    for (const auto& [key, value] : block.fields) {
        const AttrSlot* slot = attr_slot(key);
        if (slot == nullptr || !is_same_or_subclass(element.class_id(), slot->owner)) return false;
        if (!renders_as(element, *slot->field, value, scratch)) return false;
    }
    return rendered_count(element) == block.fields.size();
}

std::optional<FieldMap> unrendered_fields(const CimElement& element, const RdfBlock& block) {
    FieldMap rest;
    std::size_t rendered = 0;  // the block's keys whose fields the element renders, as they are or not
    std::string scratch;
    for (const auto& [key, value] : block.fields) {
        const AttrSlot* slot = attr_slot(key);
        if (slot == nullptr || !is_same_or_subclass(element.class_id(), slot->owner)) {
            rest.emplace_new(key, value);
            continue;
        }
        if (renders_as(element, *slot->field, value, scratch)) {
            ++rendered;
            continue;
        }
        if (field_has_value(element, *slot->field)) ++rendered;
        rest.emplace_new(key, value);
    }
    if (rendered != rendered_count(element)) return std::nullopt;
    rest.shrink_to_fit();
    return rest;
}

RdfBlock keep_unshown_values(CimElement& updated, std::span<const std::string> dict_keys, const CimElement& previous,
                             const RdfBlock& previous_block) {
    if (updated.class_id() != previous.class_id()) return updated.to_block();
    RdfBlock block;
    block.class_name = std::string(updated.type_name());
    block.id = updated.id;
    nlohmann::json now = updated.to_json_value();
    const JsonRelease release_now(now);
    nlohmann::json before = previous.to_json_value();
    const JsonRelease release_before(before);
    keep_level(updated, dict_keys, previous, previous_block, updated.class_id(), now, before, block);
    // Properties the class does not hold never reach the dict; they stay as they were read.
    for (const auto& [key, value] : previous_block.fields) {
        const AttrSlot* slot = attr_slot(key);
        if (slot != nullptr && is_same_or_subclass(updated.class_id(), slot->owner)) continue;
        block.fields.emplace_new(key, value);
        if (previous_block.repeated_fields.contains(key)) block.repeated_fields.insert_new(key);
    }
    return block;
}

void render_fields_into(const CimElement& element, FieldMap& fields) {
    fields.clear();
    for (const ClassField& f : chain_fields(element.class_id())) render(element, *f.field, *f.key, fields);
}

void render_field(const CimElement& element, const Name& key, FieldMap& fields) {
    const AttrSlot* slot = attr_slot(key);
    if (slot == nullptr || !is_same_or_subclass(element.class_id(), slot->owner)) return;
    render(element, *slot->field, key, fields);
}

void rendered_keys(const CimElement& element, std::vector<const Name*>& keys) {
    for (const ClassField& f : chain_fields(element.class_id())) {
        if (field_has_value(element, *f.field)) keys.push_back(f.key);
    }
}

bool renders_field_but(const CimElement& element, std::span<const std::string_view> except) {
    for (const ClassField& f : chain_fields(element.class_id())) {
        if (field_has_value(element, *f.field) &&
            std::find(except.begin(), except.end(), f.key->view()) == except.end())
            return true;
    }
    return false;
}

void join_fields_into(CimElement& into, const CimElement& from, std::vector<const Name*>& into_keys,
                      std::vector<const Name*>& from_keys) {
    for (const ClassField& cf : chain_fields(into.class_id())) {
        const FieldInfo& f = *cf.field;
        if (field_has_value(into, f)) into_keys.push_back(cf.key);
        if (!field_has_value(from, f)) continue;
        from_keys.push_back(cf.key);
        switch (f.kind) {
            case FieldKind::Text: field_ref<morvane::Text>(into, f) = field_ref<morvane::Text>(from, f); break;
            case FieldKind::Float:
            case FieldKind::Integer:
            case FieldKind::Boolean: copy_field(from, into, f); break;
            case FieldKind::Enum:
            case FieldKind::Ref:
                field_ref<std::optional<morvane::Text>>(into, f) = field_ref<std::optional<morvane::Text>>(from, f);
                break;
            case FieldKind::RefList:
            case FieldKind::TextList: {
                const auto& added = field_ref<morvane::TextList>(from, f);
                auto& list = field_ref<morvane::TextList>(into, f);
                list.insert(list.end(), added.begin(), added.end());
                break;
            }
        }
    }
}

void class_fields(ClassId cls, std::vector<ClassField>& fields) {
    const std::vector<ClassField>& all = chain_fields(cls);
    fields.insert(fields.end(), all.begin(), all.end());
}

void render_class_field(const CimElement& element, const ClassField& f, FieldMap& fields) {
    render(element, *f.field, *f.key, fields);
}

bool class_field_texts(const CimElement& element, const ClassField& f, std::string& number,
                       std::vector<std::string_view>& texts) {
    texts.clear();
    const FieldInfo& field = *f.field;
    switch (field.kind) {
        case FieldKind::Text: {
            const auto& t = field_ref<morvane::Text>(element, field);
            if (!t.empty()) texts.emplace_back(t);
            return false;
        }
        case FieldKind::Float:
            if (const auto& d = field_ref<std::optional<double>>(element, field)) {
                number.clear();
                append_float(number, *d);
                texts.emplace_back(number);
            }
            return false;
        case FieldKind::Integer:
            if (const auto& i = field_ref<std::optional<std::int64_t>>(element, field)) {
                number = format_integer(*i);
                texts.emplace_back(number);
            }
            return false;
        case FieldKind::Boolean:
            if (const auto& b = field_ref<std::optional<bool>>(element, field)) {
                texts.emplace_back(*b ? "true" : "false");
            }
            return false;
        case FieldKind::Enum:
        case FieldKind::Ref:
            if (const auto& r = field_ref<std::optional<morvane::Text>>(element, field)) texts.emplace_back(*r);
            return true;
        case FieldKind::RefList:
        case FieldKind::TextList:
            for (const morvane::Text& item : field_ref<morvane::TextList>(element, field)) texts.emplace_back(item);
            return field.kind == FieldKind::RefList;
    }
    return false;
}

RdfBlock CimElement::to_block() const {
    RdfBlock block;
    block.class_name = std::string(type_name());
    block.id = id;
    render_fields_of(*this, block);
    return block;
}

}  // namespace morvane
