#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "morvane/element.hpp"
#include "morvane/json_form.hpp"
#include "morvane/rdf_block.hpp"
#include "morvane/seeded_hash.hpp"

namespace morvane {

using BlockConstructor = std::unique_ptr<CimElement> (*)(const RdfBlock&);
using JsonConstructor = ElementResult (*)(nlohmann::json);

using BlockRegistry = std::unordered_map<std::string_view, BlockConstructor, SeededHash>;
using JsonRegistry = std::unordered_map<std::string_view, JsonConstructor, SeededHash>;

// A new map from every class name to the constructor of its element from a block.
BlockRegistry registry();
// A new map from every class name to the constructor of its element from a JSON value.
JsonRegistry json_registry();

// Builds an element of class cls from a block: never fails; values that do not parse stay absent.
std::unique_ptr<CimElement> element_from_block(const ClassInfo& cls, const RdfBlock& block);

// True when element.to_block() equals block (RdfBlock's ==: the same class name, id, keys and
// values, whatever the order of the fields, and no key given twice), found without rendering.
bool renders_block(const CimElement& element, const RdfBlock& block);

// The fields of block that element.to_block() does not hold as they are: keys the element's class
// does not have, values written otherwise than the element renders them, values that did not
// read. The rendering with these put over it (FieldMap::insert_or_assign) holds block's keys and
// values. Nullopt when the element renders a field that block does not hold. The class name, id
// and repeated keys are not compared.
std::optional<FieldMap> unrendered_fields(const CimElement& element, const RdfBlock& block);
// Puts the fields of element.to_block() into fields (what they held is dropped), reusing the room
// they already hold: for code that renders one object after another into the same map.
void render_fields_into(const CimElement& element, FieldMap& fields);
// Appends to fields the field of element.to_block() under key, when it holds one.
void render_field(const CimElement& element, const Name& key, FieldMap& fields);
// Appends to keys the key of every field element.to_block() holds, in the same order, without
// rendering the values. The Names live as long as the process.
void rendered_keys(const CimElement& element, std::vector<const Name*>& keys);
// Whether element.to_block() holds a field whose key is none of `except`: stops at the first.
bool renders_field_but(const CimElement& element, std::span<const std::string_view> except);
// Copies into `into` every field `from` holds a value for (both of one class): a list (of
// references or texts) is appended to, any other field replaced. For two records that render exactly the blocks they
// were read from, this is the record read back from into's block joined with from's (RdfBlock::merge_from), found
// without rendering either. The copies are made by the calling thread, so that `from` can go whole (its texts were
// allocated by the thread that read it). Appends to into_keys and from_keys what rendered_keys gives for each before
// the join, from the same walk over the fields.
void join_fields_into(CimElement& into, const CimElement& from, std::vector<const Name*>& into_keys,
                      std::vector<const Name*>& from_keys);
// A field of a class (its own or inherited) with its key. The Name lives as long as the process.
struct ClassField {
    const Name* key;
    const FieldInfo* field;
};
// Appends to fields every field of class cls, in the order element.to_block() gives them, for
// code that picks some of them once and then renders those of many objects of the class.
void class_fields(ClassId cls, std::vector<ClassField>& fields);
// Appends to fields the rendering of field f of element (of f's class or a subclass), when it
// holds a value.
void render_class_field(const CimElement& element, const ClassField& f, FieldMap& fields);
// The texts of the value render_class_field would append (none when the field holds no value),
// without making the value: views of the record's own texts, or of number (room for a number's
// text, overwritten). True when the value is a resource (a reference or an enumeration value).
bool class_field_texts(const CimElement& element, const ClassField& f, std::string& number,
                       std::vector<std::string_view>& texts);
// The block to store when updated (read from an element dict holding the keys dict_keys, in
// ascending order) replaces previous (stored with previous_block) under one mRID. Every attribute
// whose key the dict holds as previous's dict showed it (present with the same value, or absent
// in both) keeps previous's typed value and previous_block's value as written: what the dict
// cannot carry (an infinite or NaN number, shown as null; a text that did not read as a number,
// shown as no key; "1" for true; a list of which the record holds one item) is not changed by
// assigning a dict back. An attribute whose key the dict dropped, or gave as null where it showed
// none, or whose value changed, is rendered from updated: removing a key removes the field,
// whatever text the file gave it. Properties the class does not hold stay. For a change of class,
// this is updated.to_block().
RdfBlock keep_unshown_values(CimElement& updated, std::span<const std::string> dict_keys, const CimElement& previous,
                             const RdfBlock& previous_block);

}  // namespace morvane
