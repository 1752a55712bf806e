// Table-driven checks of single class records, shared by the class-family tests.
//
// A JsonCase reads a JSON value through the JSON registry. It either expects the reading to fail
// with exactly one message, or expects the record to render back to an exact JSON object and,
// when `written` is given, to an exact set of block entries.
// A BlockCase builds a record from block entries through the block registry and expects its
// JSON object and the entries of its to_block.
// JSON objects are compared through their text, so a float rendered for an integer (or the other
// way round) counts as a difference.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "morvane/registry.hpp"

namespace morvane::family_cases {

using nlohmann::json;
using Fields = std::vector<std::pair<std::string, FieldValue>>;
using Items = std::vector<std::string>;

// The six IdentifiedObject texts, with extra members merged over them.
inline json identified(json extra = json::object(), std::string id = "_o") {
    json obj{{"id", std::move(id)}, {"description", ""}, {"energy_ident_code_eic", ""},
             {"m_rid", ""},         {"name", ""},        {"short_name", ""}};
    for (auto it = extra.begin(); it != extra.end(); ++it) obj[it.key()] = it.value();
    return obj;
}

inline json without(json obj, std::initializer_list<const char*> keys) {
    for (const char* k : keys) obj.erase(k);
    return obj;
}

inline json with(json obj, const json& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it) obj[it.key()] = it.value();
    return obj;
}

inline FieldMap field_map(const Fields& fields) {
    FieldMap map;
    for (const auto& [k, v] : fields) map.insert_or_assign(k, v);
    return map;
}

// The entries of a block as sorted lines ("key = Literal 1.5"), for readable differences.
inline std::vector<std::string> describe(const FieldMap& fields) {
    std::vector<std::string> out;
    for (const auto& [key, value] : fields) {
        std::string line = key.str() + " = ";
        switch (value.kind()) {
            case FieldValue::Kind::Literal: line += "Literal " + std::string(value.text()); break;
            case FieldValue::Kind::Resource: line += "Resource " + std::string(value.text()); break;
            case FieldValue::Kind::LiteralList: line += "LiteralList"; break;
            case FieldValue::Kind::ResourceList: line += "ResourceList"; break;
        }
        if (value.kind() == FieldValue::Kind::LiteralList || value.kind() == FieldValue::Kind::ResourceList) {
            for (const auto& item : value.items()) line += " " + item;
        }
        out.push_back(std::move(line));
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct JsonCase {
    const char* name;
    const char* cls;
    json input;
    std::string error = {};              // expected message; empty when the reading succeeds
    json rendered = nullptr;             // expected to_json_value; null: not checked
    std::optional<Fields> written = {};  // expected to_block entries; empty optional: not checked
};

struct BlockCase {
    const char* name;
    const char* cls;
    Fields fields;
    json rendered = nullptr;  // expected to_json_value; null: not checked
    Fields written = {};      // expected to_block entries, exactly
};

inline void run(const JsonCase& c) {
    SCOPED_TRACE(c.name);
    auto jsons = json_registry();
    ASSERT_TRUE(jsons.count(c.cls)) << c.cls;
    auto result = jsons.at(c.cls)(c.input);
    if (!c.error.empty()) {
        ASSERT_FALSE(result.has_value()) << "read although " << c.error << " was expected";
        EXPECT_EQ(result.error().message(), c.error);
        return;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const CimElement& element = **result;
    EXPECT_EQ(element.type_name(), c.cls);
    if (!c.rendered.is_null()) {
        EXPECT_EQ(element.to_json_value().dump(), c.rendered.dump());
    }
    if (c.written) {
        RdfBlock block = element.to_block();
        EXPECT_EQ(block.class_name, c.cls);
        EXPECT_EQ(describe(block.fields), describe(field_map(*c.written)));
    }
}

inline void run(const BlockCase& c) {
    SCOPED_TRACE(c.name);
    RdfBlock block{c.cls, "_b", field_map(c.fields), {}};
    auto element = registry().at(c.cls)(block);
    EXPECT_EQ(element->type_name(), c.cls);
    if (!c.rendered.is_null()) {
        EXPECT_EQ(element->to_json_value().dump(), c.rendered.dump());
    }
    RdfBlock back = element->to_block();
    EXPECT_EQ(back.class_name, c.cls);
    EXPECT_EQ(back.id, "_b");
    EXPECT_EQ(describe(back.fields), describe(field_map(c.written)));
}

}  // namespace morvane::family_cases
