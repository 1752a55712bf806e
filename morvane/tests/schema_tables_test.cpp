/*
 * Holds the schema's tables to fixed counts and sample rows, and checks that the separate ways of
 * asking about the schema agree with one another. The tables are walked in full or searched by the
 * plain scan defined here, and what they say is compared with the class records, the name table
 * and the quick namespace answers. The expected counts are literals, so a schema that gains or
 * loses a class or an attribute needs new numbers here, often in several tests at once. The tests
 * hand nothing to each other, so their order does not matter.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/constants.hpp"
#include "morvane/name.hpp"
#include "morvane/name_namespaces.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/schema.hpp"

namespace morvane {
namespace {

using namespace profile_meta;
using Names = std::vector<std::string_view>;

// Copies the profiles in table order, so that a comparison with a Names list also checks which
// profile comes first.
Names profiles_of(const OriginRow& row) { return Names(row.profiles.begin(), row.profiles.end()); }

// Scans from the front and compares whole names, so it does not depend on the sort order that the
// tests check. Rows with a key member, such as those of ATTR_RDF, are matched by it, the others by
// name. The result is null when nothing matches, so a caller that dereferences it at once relies
// on the row being there.
template <class Rows>
const auto* find_row(const Rows& rows, std::string_view name) {
    for (const auto& row : rows) {
        if constexpr (requires { row.key; }) {
            if (row.key == name) return &row;
        } else {
            if (row.name == name) return &row;
        }
    }
    // The cast gives null the same pointer type as &row; with a bare nullptr the return type could
    // not be deduced. The rows[0] inside decltype is never evaluated.
    return static_cast<decltype(&rows[0])>(nullptr);
}

TEST(SchemaTables, NamespacesAndProfiles) {
    // Positions matter as well as contents: the later tests take entry 0 as the CIM namespace, and
    // the FH check below takes entry 3.
    EXPECT_EQ(constants::CIM_NAMESPACES[0].iri, "http://iec.ch/TC57/CIM100#");
    EXPECT_EQ(constants::CIM_NAMESPACES[4].prefix, "rdf");
    ASSERT_EQ(PROFILE_URIS.size(), 11u);
    Names shorts;
    for (const auto& p : PROFILE_URIS) shorts.push_back(p.short_name);
    EXPECT_EQ(shorts, (Names{"DL", "DY", "EQ", "EQBD", "FH", "GL", "OP", "SC", "SSH", "SV", "TP"}));
    for (const auto& p : PROFILE_URIS) {
        if (p.short_name == "FH") {
            // The profile's URI is the namespace without its closing '#', so the two differ by
            // just that character.
            EXPECT_EQ(std::string(p.uri) + "#", constants::CIM_NAMESPACES[3].iri);
        } else if (p.short_name == "DY") {
            EXPECT_TRUE(p.uri.ends_with("/1.0"));
        } else {
            EXPECT_TRUE(p.uri.starts_with("http://iec.ch/TC57/ns/CIM/") && p.uri.ends_with("/3.0")) << p.uri;
        }
    }
}

// The class tables are parallel: the same index means the same class in TYPE_ORIGINS, TYPE_NS and
// all_classes(). A row added to one of them alone shifts the rest and fails from there on.
TEST(SchemaTables, ClassTables) {
    ASSERT_EQ(TYPE_ORIGINS.size(), 446u);
    for (std::size_t i = 0; i < TYPE_ORIGINS.size(); ++i) {
        EXPECT_EQ(TYPE_ORIGINS[i].name, TYPE_NS[i].name);
        EXPECT_EQ(TYPE_ORIGINS[i].name, all_classes()[i].name);
        if (i > 0) {
            // Strictly less, so this rules out duplicate names as well as a wrong order.
            EXPECT_LT(TYPE_ORIGINS[i - 1].name, TYPE_ORIGINS[i].name);
        }
    }
    std::size_t single = 0, eq_primary_multi = 0;
    for (const auto& row : TYPE_ORIGINS) {
        Names p = profiles_of(row);
        single += p.size() == 1;
        if (p.size() > 1 && p[0] == "EQ") ++eq_primary_multi;
        if (std::find(p.begin(), p.end(), "EQ") != p.end()) {
            // EQ leads wherever it occurs, even though DL and DY sort before it.
            EXPECT_EQ(p[0], "EQ") << row.name;
        }
        // The first profile is the primary one and stands outside the order; only the rest ascend.
        // IdentifiedObject shows it: EQ first, then DL, DY, EQBD and on to TP.
        EXPECT_TRUE(std::is_sorted(p.begin() + 1, p.end())) << row.name;
    }
    EXPECT_EQ(single, 352u);
    // 352 and 92 make 444 of the 446 classes. TopologicalNode, with TP before SV, is one of the
    // two left over.
    EXPECT_EQ(eq_primary_multi, 92u);
    EXPECT_EQ(profiles_of(*find_row(TYPE_ORIGINS, "IdentifiedObject")),
              (Names{"EQ", "DL", "DY", "EQBD", "GL", "OP", "SC", "SSH", "SV", "TP"}));
    EXPECT_EQ(profiles_of(*find_row(TYPE_ORIGINS, "TopologicalNode")), (Names{"TP", "SV"}));
    EXPECT_EQ(profiles_of(*find_row(TYPE_ORIGINS, "DCTopologicalIsland")), (Names{"SV"}));
    EXPECT_EQ(profiles_of(*find_row(TYPE_ORIGINS, "ExcIEEEAC1A")), (Names{"DY"}));
    EXPECT_EQ(find_row(TYPE_ORIGINS, "terminal"), nullptr);
    EXPECT_EQ(find_row(TYPE_ORIGINS, "Terminal "), nullptr);

    std::map<std::string_view, std::string> ns_of = {
        {"BoundaryPoint", "eu"},  {"LimitKind", "eu"},      {"SolarPowerPlant", "eu"}, {"URI", "eu"},
        {"WindPowerPlant", "eu"}, {"FullModel", "md"},      {"Model", "md"},           {"DifferenceModel", "dm"},
        {"Statements", "rdf"},    {"SVCControlMode", "cim"}};
    std::size_t cim = 0;
    for (const auto& row : TYPE_NS) {
        auto it = std::find_if(constants::CIM_NAMESPACES.begin(), constants::CIM_NAMESPACES.end(),
                               [&](const auto& n) { return n.iri == row.ns; });
        // Must stop the test on failure, since the iterator is dereferenced next.
        ASSERT_NE(it, constants::CIM_NAMESPACES.end());
        cim += it->prefix == "cim";
        // Looks before indexing, because operator[] would add an empty entry for each class that
        // is not listed.
        if (ns_of.count(row.name)) {
            EXPECT_EQ(it->prefix, ns_of[row.name]) << row.name;
        }
    }
    // 446 less the nine names listed above with a prefix other than cim.
    EXPECT_EQ(cim, 437u);
}

// ATTR_RDF is the wider table: it holds every name of ATTR_ORIGINS and 223 keys more (3624 -
// 3401), Model.Depending among them.
TEST(SchemaTables, AttributeTables) {
    ASSERT_EQ(ATTR_ORIGINS.size(), 3401u);
    ASSERT_EQ(ATTR_RDF.size(), 3624u);
    std::set<std::string_view> rdf_keys, class_names;
    for (std::size_t i = 1; i < ATTR_RDF.size(); ++i) EXPECT_LT(ATTR_RDF[i - 1].key, ATTR_RDF[i].key);
    for (std::size_t i = 1; i < ATTR_ORIGINS.size(); ++i) EXPECT_LT(ATTR_ORIGINS[i - 1].name, ATTR_ORIGINS[i].name);
    for (const auto& r : ATTR_RDF) rdf_keys.insert(r.key);
    std::size_t shortest = 1000, longest = 0;
    std::map<std::string_view, std::size_t> primary;
    for (const auto& row : ATTR_ORIGINS) {
        EXPECT_TRUE(rdf_keys.count(row.name)) << row.name;
        shortest = std::min(shortest, row.name.size());
        longest = std::max(longest, row.name.size());
        ++primary[row.profiles.front()];
        // The class is the text before the first dot: "Bay.VoltageLevel" gives "Bay". It has to be
        // a row of TYPE_ORIGINS, as the lookup below is dereferenced unchecked.
        std::string_view cls = row.name.substr(0, row.name.find('.'));
        class_names.insert(cls);
        Names cp = profiles_of(*find_row(TYPE_ORIGINS, cls));
        // An attribute can occur only in profiles that its class occurs in too.
        for (auto p : row.profiles) EXPECT_NE(std::find(cp.begin(), cp.end(), p), cp.end()) << row.name;
    }
    EXPECT_EQ(shortest, 7u);
    EXPECT_EQ(longest, 75u);
    // EQBD occurs as a further profile, as in Bay.VoltageLevel, but never as the first. Asking
    // with count() adds no entry to the map.
    EXPECT_EQ(primary.count("EQBD"), 0u);
    EXPECT_EQ(primary["FH"], 14u);
    for (const char* p : {"DL", "DY", "EQ", "GL", "OP", "SC", "SSH", "SV", "TP"}) EXPECT_GT(primary[p], 0u) << p;

    std::map<std::pair<AttrKind, std::string_view>, std::size_t> by_kind;
    std::map<std::string_view, std::size_t> by_ns;
    for (const auto& r : ATTR_RDF) {
        // Tallied by kind and datatype together. The nine counts expected below add up to 3624,
        // the whole table, so no other pair can occur.
        ++by_kind[{r.kind, r.datatype}];
        ++by_ns[r.ns];
        class_names.insert(r.key.substr(0, r.key.find('.')));
    }
    const std::string xsd(constants::kXsdNamespace);
    EXPECT_EQ((by_kind[{AttrKind::Literal, xsd + "double"}]), 2870u);
    EXPECT_EQ((by_kind[{AttrKind::Literal, xsd + "boolean"}]), 138u);
    EXPECT_EQ((by_kind[{AttrKind::Literal, xsd + "string"}]), 45u);
    EXPECT_EQ((by_kind[{AttrKind::Literal, xsd + "integer"}]), 37u);
    EXPECT_EQ((by_kind[{AttrKind::Literal, xsd + "dateTime"}]), 7u);
    EXPECT_EQ((by_kind[{AttrKind::Literal, xsd + "anyURI"}]), 2u);
    EXPECT_EQ((by_kind[{AttrKind::Literal, xsd + "gMonthDay"}]), 2u);
    EXPECT_EQ((by_kind[{AttrKind::Reference, ""}]), 455u);
    EXPECT_EQ((by_kind[{AttrKind::Enum, "http://iec.ch/TC57/CIM100#"}]), 68u);
    // The five namespace counts also add up to 3624, which leaves no key in a sixth namespace.
    EXPECT_EQ(by_ns["http://iec.ch/TC57/CIM100#"], 3591u);
    EXPECT_EQ(by_ns["http://iec.ch/TC57/CIM100-European#"], 17u);
    EXPECT_EQ(by_ns["http://iec.ch/TC57/61970-552/ModelDescription/1#"], 10u);
    EXPECT_EQ(by_ns["http://iec.ch/TC57/61970-552/DifferenceModel/1#"], 3u);
    EXPECT_EQ(by_ns["http://www.w3.org/1999/02/22-rdf-syntax-ns#"], 3u);
    EXPECT_EQ(446u - class_names.size(), 39u);  // classes with no key in either table

    const auto* kind = find_row(ATTR_RDF, "OperationalLimitType.kind");
    // A reference although its values are members such as LimitKind.patl, so the kind alone does
    // not tell whether a key takes enumeration values.
    EXPECT_EQ(kind->kind, AttrKind::Reference);
    EXPECT_EQ(kind->ns, "http://iec.ch/TC57/CIM100-European#");
    EXPECT_EQ(find_row(ATTR_RDF, "ConnectivityNode.BoundaryPoint")->ns, "http://iec.ch/TC57/CIM100-European#");
    EXPECT_EQ(find_row(ATTR_RDF, "Model.Depending")->kind, AttrKind::Reference);
    EXPECT_EQ(find_row(ATTR_ORIGINS, "Model.Depending"), nullptr);
    EXPECT_EQ(profiles_of(*find_row(ATTR_ORIGINS, "Bay.VoltageLevel")), (Names{"EQ", "EQBD"}));
    EXPECT_EQ(find_row(ATTR_RDF, "WindTurbineType3or4IEC.WIndContQIEC")->kind, AttrKind::Reference);
    EXPECT_EQ(find_row(ATTR_RDF, "Terminal.phases")->kind, AttrKind::Enum);
}

TEST(SchemaTables, ClassRecordsMatchTheTables) {
    std::size_t roots = 0, fields = 0, idonly = 0;
    std::size_t max_depth = 0;
    for (const ClassInfo& c : all_classes()) {
        roots += c.parent == kNoClass;
        // Sums to the size of ATTR_ORIGINS, so each field counts once, at the class that declares
        // it; inherited fields listed again would overshoot.
        fields += c.own_fields.size();
        if (c.parent == kNoClass && c.own_fields.empty()) ++idonly;
        max_depth = std::max<std::size_t>(max_depth, c.depth);
        for (std::size_t i = 1; i < c.own_fields.size(); ++i) EXPECT_LT(c.own_fields[i - 1].key, c.own_fields[i].key);
    }
    EXPECT_EQ(roots, 26u);
    EXPECT_EQ(fields, 3401u);
    EXPECT_EQ(idonly, 4u);  // DiagramObjectGluePoint, LimitKind, SVCControlMode, URI
    EXPECT_EQ(max_depth, 7u);
    EXPECT_EQ(class_info(find_class("DisconnectingCircuitBreaker")->id).depth, 7u);
    std::size_t under_io = 0;
    const ClassId io = find_class("IdentifiedObject")->id;
    // IdentifiedObject counts as the same class as itself, so the 416 include it.
    for (const ClassInfo& c : all_classes()) under_io += is_same_or_subclass(c.id, io);
    EXPECT_EQ(under_io, 416u);
    // Lookup is exact: a trailing space, a namespace prefix or a different case finds nothing.
    EXPECT_EQ(find_class("ACLineSegment "), nullptr);
    EXPECT_EQ(find_class("cim:ACLineSegment"), nullptr);
    EXPECT_EQ(find_class("aCLineSegment"), nullptr);
}

// Every pair of classes: one embeds the other exactly when the other is met climbing its parents.
TEST(SchemaTables, EmbeddingAgreesWithClimbingTheParentsForEveryPair) {
    std::size_t embedding = 0;
    for (const ClassInfo& c : all_classes()) {
        std::vector<bool> up(all_classes().size(), false);
        // Starts at the class itself, so that up marks it along with its ancestors. The break at a
        // root comes before the step, which would otherwise look up kNoClass as a class.
        for (const ClassInfo* at = &c;; at = &class_info(at->parent)) {
            up[at->id] = true;
            if (at->parent == kNoClass) break;
        }
        for (const ClassInfo& a : all_classes()) {
            // The order of the arguments matters: this asks whether c is a or lies below it, and
            // up[a.id] holds the same answer for the climb from c.
            ASSERT_EQ(is_same_or_subclass(c.id, a.id), up[a.id]) << c.name << " / " << a.name;
            embedding += up[a.id];
        }
    }
    // Each class embeds itself, and a few hundred embed more than that.
    EXPECT_GT(embedding, 2 * all_classes().size());
}

// The schema's name table finds each class name and attribute key, at its position in the
// sorted names, with the namespace the tables give it, and nothing else: not a text one byte off
// a name, longer or shorter by one (the hash reads the last word where it ends), nor the empty text.
TEST(SchemaTables, NameTableFindsEveryNameAndNoOther) {
    const std::string_view cim = constants::CIM_NAMESPACES[0].iri;
    // The set merges names that several sources give and sorts them, so its size is the expected
    // table size and the rank of a name is its expected index.
    std::set<std::string, std::less<>> names;
    for (const auto& row : TYPE_NS) names.emplace(row.name);
    for (const auto& row : ATTR_RDF) names.emplace(row.key);
    for (const ClassInfo& c : all_classes()) names.emplace(c.name);
    const SchemaNames& table = schema_names();
    ASSERT_EQ(table.size(), names.size());
    ASSERT_EQ(schema_name_count(), names.size());
    std::size_t position = 0;
    for (const std::string& name : names) {
        const SchemaName* row = table.find(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->text, name);
        EXPECT_EQ(row->index, position++) << name;
        EXPECT_EQ(row->ns, schema_namespace_of(name)) << name;
        EXPECT_EQ(row->in_cim, schema_name_in(name, cim)) << name;
        EXPECT_EQ(row->in_cim, schema_namespace_of(name) == cim) << name;
        const Name held(name);
        EXPECT_TRUE(held.is_schema_name()) << name;
        EXPECT_EQ(held, Name(*row));
        EXPECT_EQ(held.schema_index(), row->index);
        std::string off = name;
        // Flips the lowest bit of the last byte, so "name" becomes "namd": same length, and only
        // the end differs.
        off.back() = static_cast<char>(off.back() ^ 1);
        for (const std::string& other : {name + "x", name.substr(1), name.substr(0, name.size() - 1), off}) {
            // A changed text can happen to be another real name, which the table must find, so
            // those are left out.
            if (!names.contains(other)) {
                ASSERT_EQ(table.find(other), nullptr) << other;
                EXPECT_FALSE(Name(other).is_schema_name()) << other;
            }
        }
    }
    EXPECT_EQ(table.find(""), nullptr);
    EXPECT_EQ(table.find(std::string(200, 'A')), nullptr);
    EXPECT_EQ(Name("IdentifiedObject.name").schema_index(), table.find("IdentifiedObject.name")->index);
    EXPECT_EQ(Name("no.such.name").schema_index(), Name::kNotSchema);
}

// The quick answers a reader asks of every name and enumeration value agree with the schema's
// namespaces for every name of the schema, and for texts one byte off them.
TEST(SchemaTables, QuickNamespaceAnswersAgreeWithTheTables) {
    const std::string_view cim = constants::CIM_NAMESPACES[0].iri;
    std::vector<std::string> names;
    for (const auto& row : TYPE_NS) names.emplace_back(row.name);
    for (const auto& row : ATTR_RDF) names.emplace_back(row.key);
    std::size_t outside = 0;
    for (const std::string& name : names) {
        const bool expected = schema_namespace_of(name) != cim;
        ASSERT_EQ(schema_name_in(name, cim), !expected) << name;
        outside += expected;
        // A text the schema does not know counts as a name of the CIM namespace.
        for (const std::string& other : {name + "x", name.substr(1), "x" + name.substr(1)}) {
            // Skips a changed text that is itself a schema name, since its namespace may be a
            // different one.
            if (schema_namespace_of(other).empty()) {
                ASSERT_TRUE(schema_name_in(other, cim)) << other;
            }
        }
    }
    // Nine classes and 33 attribute keys (17 + 10 + 3 + 3 in the namespaces counted above).
    EXPECT_EQ(outside, 42u);
    EXPECT_TRUE(schema_name_in("IdentifiedObject.aliasName", cim));
    EXPECT_FALSE(schema_name_in("IdentifiedObject.shortName", cim));
    EXPECT_TRUE(schema_name_in("", cim));
    // An enumeration value in the CIM namespace: every key with literals of an enumeration, of a
    // class that holds only its members (in the CIM namespace or not), and of no enumeration.
    const std::vector<std::string_view> fragments = {"PhaseCode.ABC",
                                                     "LimitKind.patl",
                                                     "SVCControlMode.reactivePower",
                                                     "URI.x",
                                                     "Terminal.phases",
                                                     "NoSuchClass.x",
                                                     "nodot",
                                                     ""};
    std::size_t differing = 0;
    for (const auto& row : ATTR_RDF) {
        for (const std::string_view fragment : fragments) {
            const std::string_view ns = enumeration_namespace_of(row.key, fragment);
            // No namespace found counts as CIM, the same rule as for unknown names above.
            const bool expected = ns.empty() || ns == cim;
            ASSERT_EQ(enumeration_literal_in_cim(row.key, fragment), expected) << row.key << " " << fragment;
            differing += !expected;
        }
    }
    EXPECT_GT(differing, 0u);  // LimitKind's members are the eu namespace's
    EXPECT_FALSE(enumeration_literal_in_cim("OperationalLimitType.kind", "LimitKind.patl"));
    EXPECT_TRUE(enumeration_literal_in_cim("Terminal.phases", "PhaseCode.ABC"));
}

}  // namespace
}  // namespace morvane
