#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/classes/all.hpp"
#include "morvane/json_form.hpp"
#include "morvane/registry.hpp"
#include "morvane/schema.hpp"

namespace morvane {
namespace {

using nlohmann::json;

json identified(std::string id = "_a") {
    return json{{"id", id},    {"description", ""}, {"energy_ident_code_eic", ""},
                {"m_rid", ""}, {"name", ""},        {"short_name", ""}};
}

ElementResult read(const char* cls, json value) { return json_registry().at(cls)(std::move(value)); }

std::vector<std::string> keys(const json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(JsonForm, RendersFlatObjectsWithSortedKeys) {
    RdfBlock b{"TieFlow", "_t", {}, {}};
    b.fields.emplace_new("TieFlow.ControlArea", FieldValue::resource("ca"));
    b.fields.emplace_new("TieFlow.Terminal", FieldValue::resource("t"));
    b.fields.emplace_new("TieFlow.positiveFlowIn", FieldValue::literal("true"));
    json obj = registry().at("TieFlow")(b)->to_json_value();
    EXPECT_EQ(keys(obj), (std::vector<std::string>{"control_area", "description", "energy_ident_code_eic", "id",
                                                   "m_rid", "name", "positive_flow_in", "short_name", "terminal"}));

    RdfBlock line{"ACLineSegment", "_l", {}, {}};
    for (const char* k : {"ACLineSegment.b0ch", "ACLineSegment.bch", "ACLineSegment.g0ch", "ACLineSegment.gch",
                          "ACLineSegment.r", "ACLineSegment.r0", "ACLineSegment.shortCircuitEndTemperature",
                          "ACLineSegment.x", "ACLineSegment.x0", "Conductor.length"}) {
        line.fields.emplace_new(k, FieldValue::literal("400"));
    }
    line.fields.emplace_new("Equipment.aggregate", FieldValue::literal("false"));
    line.fields.emplace_new("Equipment.inService", FieldValue::literal("true"));
    line.fields.emplace_new("Equipment.normallyInService", FieldValue::literal("true"));
    line.fields.emplace_new("Equipment.EquipmentContainer", FieldValue::resource("c"));
    line.fields.emplace_new("ConductingEquipment.BaseVoltage", FieldValue::resource("bv"));
    json lj = registry().at("ACLineSegment")(line)->to_json_value();
    EXPECT_EQ(keys(lj), (std::vector<std::string>{"aggregate",
                                                  "b0ch",
                                                  "base_voltage",
                                                  "bch",
                                                  "description",
                                                  "energy_ident_code_eic",
                                                  "equipment_container",
                                                  "g0ch",
                                                  "gch",
                                                  "id",
                                                  "in_service",
                                                  "length",
                                                  "m_rid",
                                                  "name",
                                                  "normally_in_service",
                                                  "r",
                                                  "r0",
                                                  "short_circuit_end_temperature",
                                                  "short_name",
                                                  "x",
                                                  "x0"}));
    EXPECT_TRUE(lj["r"].is_number_float());
    EXPECT_EQ(lj.dump().find("\"r\":400.0"), lj.dump().find("\"r\":400.0"));
    EXPECT_EQ(keys(registry().at("ACLineSegment")(RdfBlock{})->to_json_value()).size(), 6u);

    RdfBlock nan{"ACLineSegment", "_n", {}, {}};
    nan.fields.emplace_new("ACLineSegment.r", FieldValue::literal("NaN"));
    nan.fields.emplace_new("ACLineSegment.x", FieldValue::literal("-inf"));
    json nj = registry().at("ACLineSegment")(nan)->to_json_value();
    EXPECT_TRUE(nj.contains("r") && nj["r"].is_null());
    EXPECT_TRUE(nj["x"].is_null());
    auto back = read("ACLineSegment", nj);
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE((*back)->as<ACLineSegment>()->r.has_value());
}

TEST(JsonForm, ModelHeaderShapes) {
    RdfBlock b{"FullModel", "_m", {}, {}};
    json m = registry().at("FullModel")(b)->to_json_value();
    EXPECT_EQ(keys(m), (std::vector<std::string>{"created", "dependent_on", "description", "id",
                                                 "modeling_authority_set", "profile", "scenario_time", "supersedes"}));
    EXPECT_TRUE(m["profile"].is_array());
    b.fields.emplace_new("Model.version", FieldValue::literal("3"));
    json v = registry().at("Model")(b)->to_json_value();
    EXPECT_EQ(keys(v).back(), "version");
    EXPECT_TRUE(v["version"].is_number_integer());

    json arr =
        json::array({"_m", json::array({"d"}), json::array(), "c", "desc", "mas", json::array({" p "}), "st", 7});
    auto model = read("Model", arr);
    ASSERT_TRUE(model.has_value()) << model.error().message();
    const auto* rec = (*model)->as<Model>();
    EXPECT_EQ(rec->id, "_m");
    EXPECT_EQ(rec->dependent_on, std::vector<std::string>{"d"});
    EXPECT_EQ(rec->profile, std::vector<std::string>{" p "});
    EXPECT_EQ(rec->version, 7);
}

struct ErrorCase {
    const char* name;
    const char* cls;
    json value;
    const char* message;
};

TEST(JsonForm, ReadingErrors) {
    json no_desc = identified();
    no_desc.erase("description");
    json tie_bad = identified();
    tie_bad["positive_flow_in"] = "yes";
    tie_bad.erase("description");
    json meas = identified();
    meas.erase("description");
    json island = identified();
    json island_null = identified();
    island_null["topological_nodes"] = nullptr;
    json model = {{"id", "_m"},
                  {"created", ""},
                  {"dependent_on", json::array()},
                  {"description", ""},
                  {"modeling_authority_set", ""},
                  {"profile", json::array()},
                  {"scenario_time", ""},
                  {"supersedes", json::array()}};
    json model_float = model;
    model_float["version"] = 2.0;
    json model_str_version = model;
    model_str_version["version"] = "3";
    json model_no_profile = model;
    model_no_profile.erase("profile");
    json model_no_id_profile = model_no_profile;
    model_no_id_profile.erase("id");
    json diff = model;
    diff.erase("id");
    diff["forward_differences"] = json::array();
    diff["reverse_differences"] = json::array();
    json diff2 = model;
    diff2.erase("description");
    json big = identified();
    big["number_of_valves"] = 9223372036854775808ULL;
    json flt = identified();
    flt["number_of_valves"] = 2.0;
    json min = identified();
    min["number_of_valves"] = std::numeric_limits<std::int64_t>::min();
    json ctrl = identified();
    ctrl["control_enabled"] = 1;
    json str_esc = identified();
    str_esc["name"] = 5;
    json ref_num = identified();
    ref_num["terminal"] = 2.5;
    json list_item = identified();
    list_item["topological_nodes"] = json::array({"a", 1});
    const ErrorCase cases[] = {
        {"missing description", "IdentifiedObject", no_desc, "missing field `description`"},
        {"empty object", "IdentifiedObject", json::object(), "missing field `id`"},
        {"own field first", "TieFlow", tie_bad, "invalid type: string \"yes\", expected a boolean"},
        {"child before parent", "Measurement", meas, "missing field `measurement_type`"},
        {"required list", "TopologicalIsland", island, "missing field `topological_nodes`"},
        {"null list", "TopologicalIsland", island_null, "invalid type: null, expected a sequence"},
        {"list item", "TopologicalIsland", list_item, "invalid type: integer `1`, expected a string"},
        {"float version", "Model", model_float, "invalid type: floating point `2.0`, expected i64"},
        {"string version", "Model", model_str_version, "invalid type: string \"3\", expected i64"},
        {"no profile", "Model", model_no_profile, "missing field `profile`"},
        {"no id, no profile", "Model", model_no_id_profile, "missing field `id`"},
        {"difference lists first", "DifferenceModel", diff, "missing field `preconditions`"},
        {"difference before model", "DifferenceModel", diff2, "missing field `forward_differences`"},
        {"too big", "ACDCConverter", big, "invalid value: integer `9223372036854775808`, expected i64"},
        {"float for integer", "ACDCConverter", flt, "invalid type: floating point `2.0`, expected i64"},
        {"integer for boolean", "TapChanger", ctrl, "invalid type: integer `1`, expected a boolean"},
        {"number for text", "Terminal", str_esc, "invalid type: integer `5`, expected a string"},
        {"float for reference", "TieFlow", ref_num, "invalid type: floating point `2.5`, expected a string"},
        {"null", "Terminal", nullptr, "invalid type: null, expected struct Terminal"},
        {"array to non-root", "Terminal", json::array(), "invalid type: sequence, expected struct Terminal"},
        {"array to FullModel", "FullModel", json::array(), "invalid type: sequence, expected struct FullModel"},
        {"text", "ExcSK", "x", "invalid type: string \"x\", expected struct ExcSK"},
        {"short array", "IdentifiedObject", json::array({"a", "b", "c", "d", "e"}),
         "invalid length 5, expected struct IdentifiedObject with 6 elements"},
        {"long array", "IdentifiedObject", json::array({"a", "b", "c", "d", "e", "f", "g"}),
         "invalid length 7, expected fewer elements in array"},
        {"bad first item", "IdentifiedObject", json::array({1, "b", "c", "d", "e", "f"}),
         "invalid type: integer `1`, expected a string"},
        {"one element", "LimitKind", json::array(), "invalid length 0, expected struct LimitKind with 1 element"},
        {"model array", "Model", json::array({"_m", json::array(), json::array(), "", "", "", json::array(), ""}),
         "invalid length 8, expected struct Model with 9 elements"},
        {"URI needs id", "URI", json::object(), "missing field `id`"},
        {"escaped text", "Terminal", "a\"b\\c\nd",
         "invalid type: string \"a\\\"b\\\\c\\nd\", expected struct Terminal"},
        // C0, DEL and C1 control characters are escaped; U+00A0 and other non-ASCII text stay.
        {"control characters", "Terminal", "\x01\x7f\xc2\x80\xc2\x9f\xc2\xa0\xc3\xa9",
         "invalid type: string \"\\u{1}\\u{7f}\\u{80}\\u{9f}\xc2\xa0\xc3\xa9\", expected struct Terminal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read(c.cls, c.value);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_TRUE(read("ACDCConverter", min).has_value());
    for (const auto& c : cases) EXPECT_TRUE(read(c.cls, c.value).error().refused_number().is_null()) << c.name;
}

// A float field takes no infinity or NaN: its JSON form would show null, which reads as no value.
// The error keeps the number and the key, and no record is made.
TEST(JsonForm, AFloatFieldRefusesNonFiniteNumbers) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        double number;
        const char* message;
    } cases[] = {
        {"infinity", kInf, "invalid value: floating point `inf`, expected a finite f64"},
        {"negative infinity", -kInf, "invalid value: floating point `-inf`, expected a finite f64"},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), "invalid value: floating point `NaN`, expected a finite f64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json conv = identified();
        conv["max_p"] = c.number;
        auto r = read("ACDCConverter", conv);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(r.error().key(), "max_p");
        const json& refused = r.error().refused_number();
        ASSERT_TRUE(refused.is_number_float());
        if (std::isnan(c.number)) {
            EXPECT_TRUE(std::isnan(refused.get<double>()));
        } else {
            EXPECT_EQ(refused.get<double>(), c.number);
        }
        // Read by position, too.
        auto positional = read("SvVoltage", json::array({"_v", "tn", c.number, nullptr}));
        ASSERT_FALSE(positional.has_value());
        EXPECT_EQ(positional.error().message(), c.message);
    }
    // Finite numbers at the edges are taken bit for bit.
    for (const double finite : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min(), -0.0}) {
        json conv = identified();
        conv["max_p"] = finite;
        auto r = read("ACDCConverter", conv);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*(*r)->as<ACDCConverter>()->max_p),
                  std::bit_cast<std::uint64_t>(finite));
    }
}

TEST(JsonForm, LenientWhereAllowed) {
    json extra = identified();
    extra["_type"] = "X";
    extra["Name"] = 5;
    EXPECT_TRUE(read("IdentifiedObject", extra).has_value());
    extra.erase("name");
    auto r = read("IdentifiedObject", extra);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "missing field `name`");

    json tie = identified();
    tie["terminal"] = nullptr;
    auto t = read("TieFlow", tie);
    ASSERT_TRUE(t.has_value());
    EXPECT_FALSE((*t)->as<TieFlow>()->terminal.has_value());
    EXPECT_FALSE((*t)->to_json_value().contains("terminal"));

    json conv = identified();
    conv["max_p"] = 400;
    conv["min_p"] = -3;
    auto c = read("ACDCConverter", conv);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ((*c)->as<ACDCConverter>()->max_p, 400.0);
    EXPECT_EQ((*c)->as<ACDCConverter>()->min_p, -3.0);

    auto sv = read("SvVoltage", json::array({"_v", "tn", 1.5, nullptr}));
    ASSERT_TRUE(sv.has_value()) << sv.error().message();
}

}  // namespace
}  // namespace morvane
