// Every row of every simple-check table, run on its own: one object that breaks the row gives
// exactly one finding with the eight expected texts, and a conforming object gives none.

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "simple/check_table.hpp"
#include "simple/engine.hpp"
#include "tests/fixture.hpp"

namespace dravelin::simple {
namespace {

using testing::add;
using testing::make_object;
using testing::Object;

// Runs the simple-check tables row by row against small datasets built to break or satisfy one
// row. dataset_for turns a row into an object "obj" plus the objects its references lead to; the
// tests pass that dataset to run_check and compare the findings with the row and with a
// written-out example of the same kind from kind_cases. Two further tests compare the tables
// themselves with fixed names and row counts, and with a catalog on disk. Three of the four tests
// loop over this module list, and its order matters: ModuleTablesNameTheirProfilesAndCounts
// matches its profile texts to it by position.
constexpr SimpleModule kModules[] = {
    SimpleModule::Header,
    SimpleModule::DiagramLayout,
    SimpleModule::Topology,
    SimpleModule::StateVariables,
    SimpleModule::GeographicalLocation,
    SimpleModule::EquipmentBoundary,
    SimpleModule::Equipment,
    SimpleModule::SteadyStateHypothesis,
    SimpleModule::Operation,
    SimpleModule::ShortCircuit,
    SimpleModule::Dynamics,
};

// One row of each kind and the whole finding it gives for the object "obj": the texts of each kind
// written out once. Every other row of a kind gives the same message and description (a
// value-type row of one class names its own class at the end).
struct KindCase {
    // Serves as the lookup key of case_of and as a guard on position: the first test asserts that
    // the row found there really is of this kind.
    CheckKind kind;
    SimpleModule module;
    std::size_t position;  // 1-based, as the catalog numbers the rows
    // Compared as a whole with the result for this one row. For the other rows of the kind, just
    // the message and the description are taken from here as expected texts.
    Violation finding;
};

// Built on the first call and kept for the rest of the run, so references returned by case_of and
// views into a message stay valid. It holds one entry per kind; case_of stops at the first match,
// so a second entry of the same kind would not influence the row-by-row test.
const std::vector<KindCase>& kind_cases() {
    static const std::vector<KindCase> cases = {
        {CheckKind::RequiredAttribute,
         SimpleModule::Equipment,
         4,
         {.object_id = "obj",
          .rule_id = "ido:IdentifiedObject.name-cardinality",
          .class_ = "ACDCConverterDCTerminal",
          .property = "IdentifiedObject.name",
          .message = "Missing required property (attribute).",
          .severity = "sh:Violation",
          .name = "IdentifiedObject.name-cardinality",
          .description = "This constraint validates the cardinality of the property (attribute)."}},
        {CheckKind::RequiredAssociation,
         SimpleModule::Equipment,
         9,
         {.object_id = "obj",
          .rule_id = "eq:ACDCConverterDCTerminal.DCConductingEquipment-cardinality",
          .class_ = "ACDCConverterDCTerminal",
          .property = "ACDCConverterDCTerminal.DCConductingEquipment",
          .message = "Missing required association.",
          .severity = "sh:Violation",
          .name = "ACDCConverterDCTerminal.DCConductingEquipment-cardinality",
          .description = "This constraint validates the cardinality of the association at the used direction."}},
        {CheckKind::MaxCountAttribute,
         SimpleModule::Equipment,
         3,
         {.object_id = "obj",
          .rule_id = "ido:IdentifiedObject.shortName-cardinality",
          .class_ = "ACDCConverterDCTerminal",
          .property = "IdentifiedObject.shortName",
          .message = "Cardinality violation. Upper bound shall be 1",
          .severity = "sh:Violation",
          .name = "IdentifiedObject.shortName-cardinality",
          .description = "This constraint validates the cardinality of the property (attribute)."}},
        {CheckKind::MaxCountAssociation,
         SimpleModule::Equipment,
         2,
         {.object_id = "obj",
          .rule_id = "eq:ACDCTerminal.BusNameMarker-cardinality",
          .class_ = "ACDCConverterDCTerminal",
          .property = "ACDCTerminal.BusNameMarker",
          .message = "Cardinality violation. Upper bound shall be 1",
          .severity = "sh:Violation",
          .name = "ACDCTerminal.BusNameMarker-cardinality",
          .description = "This constraint validates the cardinality of the association at the used direction."}},
        {CheckKind::MinCountAttribute,
         SimpleModule::Header,
         5,
         {.object_id = "obj",
          .rule_id = "fh:DifferenceModel.forwardDifferences-cardinality",
          .class_ = "DifferenceModel",
          .property = "DifferenceModel.forwardDifferences",
          .message = "Cardinality violation. Lower bound shall be 1",
          .severity = "sh:Violation",
          .name = "DifferenceModel.forwardDifferences-cardinality",
          .description = "This constraint validates the cardinality of the property (attribute)."}},
        {CheckKind::MinCountAssociation,
         SimpleModule::DiagramLayout,
         59,
         {.object_id = "obj",
          .rule_id = "dl:VisibilityLayer.VisibleObjects-cardinality",
          .class_ = "VisibilityLayer",
          .property = "VisibilityLayer.VisibleObjects",
          .message = "Cardinality violation. Lower bound shall be 1",
          .severity = "sh:Violation",
          .name = "VisibilityLayer.VisibleObjects-cardinality",
          .description = "This constraint validates the cardinality of the association at the used direction."}},
        {CheckKind::ValueTypeClasses,
         SimpleModule::Equipment,
         14,
         {.object_id = "obj",
          .rule_id = "eq:ACDCConverterDCTerminal.DCConductingEquipment-valueType",
          .class_ = "ACDCConverterDCTerminal",
          .property = "ACDCConverterDCTerminal.DCConductingEquipment",
          .message =
              "One of the following occurs: 1) The value type is not IRI; 2) The value type is not the right class.",
          .severity = "sh:Violation",
          .name = "ACDCConverterDCTerminal.DCConductingEquipment-valueType",
          .description = "This constraint validates the value type of the association at the used direction."}},
        {CheckKind::ValueTypeClass,
         SimpleModule::Equipment,
         8,
         {.object_id = "obj",
          .rule_id = "eq:DCBaseTerminal.DCNode-valueType",
          .class_ = "ACDCConverterDCTerminal",
          .property = "DCBaseTerminal.DCNode",
          .message = "One of the following does not conform: 1) The value type shall be IRI; 2) The value type shall "
                     "be an instance of the class: cim:DCNode",
          .severity = "sh:Violation",
          .name = "DCBaseTerminal.DCNode-valueType",
          .description = "This constraint validates the value type of the association at the used direction."}},
        {CheckKind::Enumeration,
         SimpleModule::Equipment,
         1,
         {.object_id = "obj",
          .rule_id = "eq:ACDCConverterDCTerminal.polarity-datatype",
          .class_ = "ACDCConverterDCTerminal",
          .property = "ACDCConverterDCTerminal.polarity",
          .message = "The datatype is not IRI (Internationalized Resource Identifier) or it is enumerated value not "
                     "part of the profile.",
          .severity = "sh:Violation",
          .name = "ACDCConverterDCTerminal.polarity-datatype",
          .description = "This constraint validates the datatype of the property (attribute)."}},
        {CheckKind::Lexical,
         SimpleModule::Equipment,
         193,
         {.object_id = "obj",
          .rule_id = "eq:BasicIntervalSchedule.startTime-datatype",
          .class_ = "ConformLoadSchedule",
          .property = "BasicIntervalSchedule.startTime",
          .message = "The datatype is not literal or it violates the xsd datatype.",
          .severity = "sh:Violation",
          .name = "BasicIntervalSchedule.startTime-datatype",
          .description = "This constraint validates the datatype of the property (attribute)."}},
        {CheckKind::Compound,
         SimpleModule::Header,
         1,
         {.object_id = "obj",
          .rule_id = "fh:DifferenceModel.preconditions-datatype",
          .class_ = "DifferenceModel",
          .property = "DifferenceModel.preconditions",
          .message = "Blank node (compound datatype) violation. Either it is not a blank node (nested structure, "
                     "compound datatype) or it is not the right class.",
          .severity = "sh:Violation",
          .name = "DifferenceModel.preconditions-datatype",
          .description = "This constraint validates the datatype of the property (attribute)."}},
    };
    return cases;
}

const KindCase& case_of(CheckKind kind) {
    for (const KindCase& c : kind_cases()) {
        if (c.kind == kind) return c;
    }
    // A kind that appears in a table but has no entry in kind_cases ends the running test here, so
    // its rows cannot pass without expected texts.
    throw std::logic_error("no case of this kind");
}

// The row a case names.
const CheckRow& row_of(const KindCase& c) {
    const ModuleTable& table = module_table(c.module);
    // Zero is tested separately because position is unsigned and 0 - 1 would wrap to a huge index.
    // In a table of 30 rows, positions 1 to 30 are accepted and give indexes 0 to 29.
    if (c.position == 0 || c.position > table.rows.size()) throw std::logic_error("no such row");
    return table.rows[c.position - 1];
}

// The message of a value-type row of one class without the class it names at the end.
std::string_view without_class(std::string_view message, std::string_view qualified_class) {
    // A fixed text instead of an exception lets the caller's comparison report the mismatch and
    // the loop go on to the next row.
    if (!message.ends_with(qualified_class)) return "(does not end with the class)";
    // For a message ending in "class: cim:DCNode" and the class "cim:DCNode", the last 10
    // characters are dropped and the text ends after "class: ". The result is a view into the
    // message, so the message must outlive it.
    return message.substr(0, message.size() - qualified_class.size());
}

// "cim:DCNode" gives "DCNode". Without a colon, find returns npos, and npos + 1 wraps to 0, so the
// name comes back whole; an empty name stays empty.
std::string_view bare(std::string_view qualified) { return qualified.substr(qualified.find(':') + 1); }

// A class of the schema that the row does not accept as a referenced object.
std::string_view wrong_class(const CheckRow& row) {
    for (const morvane::ClassInfo& c : morvane::all_classes()) {
        // The accepted classes of a row can be spread over allowed and expected, so both are
        // excluded. Names in allowed are compared as they stand, while expected carries a prefix
        // that has to be removed first.
        bool allowed = std::find(row.allowed.begin(), row.allowed.end(), c.name) != row.allowed.end();
        if (!allowed && c.name != bare(row.expected) && c.name != row.target_class) return c.name;
    }
    // Empty means that the schema has no class besides the accepted ones and the row's own target
    // class.
    return {};
}

// A text that breaks (good false) or passes (good true) the lexical rule.
std::string lexical_text(LexicalRule rule, bool good) {
    switch (rule) {
        // The shape of a date-time, on a day 2021 does not have: every date-time row tests the calendar.
        case LexicalRule::DateTime: return good ? "2021-03-04T05:06:07Z" : "2021-02-29T05:06:07Z";
        // The broken text lacks the two leading hyphens and also has letters after the day.
        case LexicalRule::MonthDay: return good ? "--03-04" : "03-04xx";
        case LexicalRule::NonBlankText:
        // The broken text is a space, a tab and a space rather than an empty string, so a rule
        // that merely looked at the length would miss it and fail the test.
        case LexicalRule::NonBlankItems: return good ? "x" : " \t ";
        // This rule has no breaking text: good and bad both end up as "x".
        case LexicalRule::None: break;
    }
    return "x";
}

// The dataset of one row: the object "obj" of the target class, broken or conforming, and the
// objects its references name.
pelmost::CimDataset dataset_for(const CheckRow& row, bool good) {
    pelmost::CimDataset ds;
    Object obj = make_object(row.target_class, "obj");
    switch (row.kind) {
        case CheckKind::RequiredAttribute:
        case CheckKind::RequiredAssociation:
        case CheckKind::MinCountAttribute:
        case CheckKind::MinCountAssociation:
            // The broken object simply leaves the property unset, because absence is what these
            // four kinds report.
            if (good) {
                const morvane::FieldInfo* f = dravelin::find_field(obj.element->class_id(), row.property);
                // The text has to suit the type of the field, so the row's property must be a
                // field of the target class. The value "false" also requires that a false boolean
                // counts as present. For an association, "x" names no object in the dataset, so
                // these rows must look at presence and not at the target.
                bool number = f->kind == morvane::FieldKind::Float || f->kind == morvane::FieldKind::Integer;
                obj.set(row.property, number ? "1" : f->kind == morvane::FieldKind::Boolean ? "false" : "x");
            }
            break;
        case CheckKind::MaxCountAttribute:
        case CheckKind::MaxCountAssociation:
            // The conforming object does not have the property at all, since zero occurrences also
            // respect an upper bound of 1.
            if (!good) obj.repeat(std::string(row.property));
            break;
        case CheckKind::ValueTypeClasses:
        case CheckKind::ValueTypeClass: {
            obj.set(row.property, "ref");
            // In both cases "ref" leads to an existing object, so a finding comes from the class
            // of the target and not from a missing one. Row 8 of the Equipment table expects
            // cim:DCNode, so its conforming target is a DCNode. A ValueTypeClasses row uses its
            // first allowed class and therefore needs at least one.
            std::string_view cls = good ? (row.kind == CheckKind::ValueTypeClass ? bare(row.expected) : row.allowed[0])
                                        : wrong_class(row);
            add(ds, make_object(cls, "ref"));
            break;
        }
        case CheckKind::Enumeration:
            // Appending "x" to an accepted value gives a near miss, which a comparison by prefix
            // would wrongly let through.
            obj.set(row.property, good ? std::string(row.allowed[0]) : std::string(row.allowed[0]) + "x");
            break;
        case CheckKind::Lexical:
            if (row.steps.empty()) {
                obj.set(row.property, lexical_text(row.lexical, good));
            } else {
                // A path of references ending in the tested text.
                obj.set(row.property, "hop0");
                // With two steps, obj refers to hop0, hop0 holds "hop1" under the first step, and
                // hop1 holds the tested text under the second. The test i + 1 == size picks out
                // the last hop, the one place where good matters.
                for (std::size_t i = 0; i < row.steps.size(); ++i) {
                    std::string_view step = row.steps[i];
                    // A step has the form Class.property, and the part before the dot is the class
                    // of the hop that carries it: "BasicIntervalSchedule.startTime" would need a
                    // BasicIntervalSchedule.
                    Object hop = make_object(step.substr(0, step.find('.')), "hop" + std::to_string(i));
                    hop.set(step, i + 1 == row.steps.size() ? lexical_text(row.lexical, good)
                                                            : "hop" + std::to_string(i + 1));
                    add(ds, std::move(hop));
                }
            }
            break;
        case CheckKind::Compound: {
            obj.set(row.property, "hop0");
            // Unlike in a lexical path, each step here is a reference, so the chain needs one more
            // object than it has steps. Two steps give hop0, hop1 and a final hop2; with no steps
            // the loop is skipped and hop0 is itself the final object.
            for (std::size_t i = 0; i < row.steps.size(); ++i) {
                std::string_view step = row.steps[i];
                Object hop = make_object(step.substr(0, step.find('.')), "hop" + std::to_string(i));
                hop.set(step, "hop" + std::to_string(i + 1));
                add(ds, std::move(hop));
            }
            std::string_view last = good ? bare(row.expected) : wrong_class(row);
            // The number must equal the one the last step refers to, or "hop0" when there are no
            // steps. This object alone decides between conforming and broken, by its class.
            add(ds, make_object(last, "hop" + std::to_string(row.steps.size())));
            break;
        }
    }
    // Moved into the dataset last, because the cases above still set properties on it.
    add(ds, std::move(obj));
    return ds;
}

TEST(SimpleRows, EachKindGivesItsFindingWrittenOut) {
    for (const KindCase& c : kind_cases()) {
        const CheckRow& row = row_of(c);
        SCOPED_TRACE(std::string(row.name));
        // Stops the test if rows were inserted or reordered so that the position now names a row
        // of another kind; the written-out finding would then be compared with the wrong row.
        ASSERT_EQ(row.kind, c.kind);
        // run_check counts rows from 0 while the case counts from 1. Comparing whole lists also
        // catches an additional finding.
        EXPECT_EQ(run_check(c.module, c.position - 1, dataset_for(row, false)), (Violations{c.finding}));
    }
}

TEST(SimpleRows, EveryRowFindsExactlyTheBrokenObject) {
    const KindCase& one_class = case_of(CheckKind::ValueTypeClass);
    // Prepared once for the loop: the ValueTypeClass message with cim:DCNode cut off its end. Each
    // row of that kind then has its own class cut off before the two are compared.
    const std::string_view one_class_message = without_class(one_class.finding.message, row_of(one_class).expected);
    std::size_t rows = 0;
    for (SimpleModule module : kModules) {
        const ModuleTable& table = module_table(module);
        for (std::size_t i = 0; i < table.rows.size(); ++i) {
            const CheckRow& row = table.rows[i];
            SCOPED_TRACE(std::string(table.module) + " row " + std::to_string(i + 1) + " " + std::string(row.name));
            ASSERT_TRUE(check_resolves(module, i));
            Violations bad = run_check(module, i, dataset_for(row, false));
            // An ASSERT and not an EXPECT, because bad[0] is read next and would not exist in an
            // empty list.
            ASSERT_EQ(bad.size(), 1u);
            const Violation& v = bad[0];
            const Violation& same_kind = case_of(row.kind).finding;
            EXPECT_EQ(v.object_id, "obj");
            EXPECT_EQ(v.rule_id, row.rule_id);
            EXPECT_EQ(v.class_, row.target_class);
            EXPECT_EQ(v.property, row.property);
            if (row.kind == CheckKind::ValueTypeClass) {
                EXPECT_EQ(without_class(v.message, row.expected), one_class_message);
            } else {
                EXPECT_EQ(v.message, same_kind.message);
            }
            EXPECT_EQ(v.severity, "sh:Violation");
            // The name is the rule id without its module prefix.
            EXPECT_EQ(v.name, std::string_view(row.rule_id).substr(row.rule_id.find(':') + 1));
            EXPECT_EQ(v.description, same_kind.description);
            // The counterpart of the broken run: a check that reported a finding for any object at
            // all would pass the comparisons above but fail here.
            EXPECT_TRUE(run_check(module, i, dataset_for(row, true)).empty());
            ++rows;
        }
    }
    // The sum of the eleven table sizes listed in the next test, 30 + 60 + 40 + 37 + 31 + 93 +
    // 1613 + 159 + 211 + 108 + 4069. It shows that the loops skipped nothing, and it changes
    // whenever a row is added or removed.
    EXPECT_EQ(rows, 6451u);
}

TEST(SimpleRows, ModuleTablesNameTheirProfilesAndCounts) {
    const std::map<std::string, std::pair<std::string, std::size_t>> expected = {
        {"generated_p61970_552_header_ap_con_simple_shacl", {"fh", 30}},
        {"generated_p61970_600_2_diagramlayout_ap_con_simple_shacl", {"dl", 60}},
        {"generated_p61970_600_2_topology_ap_con_simple_shacl", {"tp", 40}},
        {"generated_p61970_600_2_statevariables_ap_con_simple_shacl", {"sv", 37}},
        {"generated_p61970_600_2_geographicallocation_ap_con_simple_shacl", {"gl", 31}},
        {"generated_p61970_600_2_equipmentboundary_ap_con_simple_shacl", {"eqbd", 93}},
        {"generated_p61970_600_2_equipment_ap_con_simple_shacl", {"eq", 1613}},
        {"generated_p61970_600_2_steadystatehypothesis_ap_con_simple_shacl", {"ssh", 159}},
        {"generated_p61970_600_2_operation_ap_con_simple_shacl", {"op", 211}},
        {"generated_p61970_600_2_shortcircuit_ap_con_simple_shacl", {"sc", 108}},
        {"generated_p61970_600_2_dynamics_ap_con_simple_shacl", {"dy", 4069}},
    };
    // Parallel to kModules: n advances by one per module, so both lists must be kept in the same
    // order. The map above is looked up by name and has no such constraint.
    const char* profiles[] = {"FH", "DL", "TP", "SV", "GL", "EQBD", "EQ", "SSH", "OP", "SC", "DY"};
    std::size_t n = 0;
    for (SimpleModule module : kModules) {
        const ModuleTable& table = module_table(module);
        auto it = expected.find(std::string(table.module));
        // Ends the test on an unknown module name, before the iterator is dereferenced.
        ASSERT_NE(it, expected.end()) << table.module;
        EXPECT_EQ(table.prefix, it->second.first);
        EXPECT_EQ(table.rows.size(), it->second.second);
        EXPECT_EQ(table.profile, profiles[n++]);
    }
}

// The tables against the extracted catalog of all checks, when it is at hand: names (computed
// by the generator's naming rule), order, classes, paths, kinds, parameters and rule ids.
TEST(SimpleRows, TablesEqualTheCatalog) {
    std::ifstream in(std::string(VELKAR_DATA_DIR) + "/../catalog/simple_checks.tsv");
    if (!in) GTEST_SKIP() << "catalog not available";
    // Indexed by the numeric value of CheckKind, so the order must follow the enumerators. The
    // array below depends on LexicalRule in the same way.
    const char* kinds[] = {"required_attribute",
                           "required_association",
                           "max_count_attribute",
                           "max_count_association",
                           "min_count_attribute",
                           "min_count_association",
                           "value_type_classes",
                           "value_type_class",
                           "enumeration",
                           "lexical",
                           "compound"};
    const char* lexical[] = {"", "date_time", "month_day", "non_blank_text", "non_blank_items"};
    std::map<std::string, const ModuleTable*> by_name;
    // Keeps pointers to the tables rather than copies, keyed by the module name that the catalog
    // has in its first column.
    for (SimpleModule m : kModules) by_name[std::string(module_table(m).module)] = &module_table(m);
    // Puts the separator between items only: "A.b" and "C.d" with '/' give "A.b/C.d". No items
    // give an empty string, which matches an empty catalog cell.
    auto join = [](Steps items, char sep) {
        std::string out;
        for (std::string_view s : items) {
            if (!out.empty()) out += sep;
            out += s;
        }
        return out;
    };
    // The shared lists, per list name and module, items in stored order.
    std::map<std::pair<std::string, std::string>, std::string> lists;
    std::ifstream list_in(std::string(VELKAR_DATA_DIR) + "/../catalog/simple_check_lists.tsv");
    std::string line;
    // Drops the heading line, as is done for the main catalog further down.
    std::getline(list_in, line);
    while (std::getline(list_in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
        if (f.size() < 4) continue;
        // Indexing creates an empty entry for a new list, and later lines of the same list and
        // module append to it with commas, the same form that join gives for allowed.
        std::string& items = lists[{f[0], f[1]}];
        if (!items.empty()) items += ',';
        items += f[3];
    }
    // Also fails when the list file cannot be opened, because the map is then empty. It has to
    // come before the comparisons, whose lookups with [] can add entries.
    EXPECT_EQ(lists.size(), 4u);

    std::getline(in, line);
    std::size_t compared = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
        // Splitting with getline yields no cell after a final tab, so a line with empty cells at
        // its end comes out short. Padding to 11 makes the indexes used below valid and reads such
        // cells as empty.
        f.resize(11);
        // A module name that is not in the map throws here and ends the test.
        const ModuleTable* table = by_name.at(f[0]);
        const CheckRow& row = table->rows[std::stoul(f[1]) - 1];
        SCOPED_TRACE(f[2]);
        EXPECT_EQ(row.name, f[2]);
        EXPECT_EQ(row.target_class, f[3]);
        EXPECT_EQ(row.property, f[4]);
        EXPECT_EQ(join(row.steps, '/'), f[5]);
        EXPECT_EQ(kinds[static_cast<int>(row.kind)], f[6]);
        // The catalog has one parameter column for all kinds. A lexical row fills it with its rule
        // name, other rows with the expected class if there is one, and otherwise with the allowed
        // items joined by commas.
        std::string params = row.kind == CheckKind::Lexical ? lexical[static_cast<int>(row.lexical)]
                             : !row.expected.empty()        ? std::string(row.expected)
                                                            : join(row.allowed, ',');
        if (row.kind == CheckKind::ValueTypeClass) {
            EXPECT_EQ(row.expected, f[7]);  // further accepted classes are noted apart below
        } else if (f[7].starts_with("@")) {
            // A cell such as "@name" stands for the shared list "name" of the same module. The
            // extra parentheses keep the comma inside the braces from splitting the macro's
            // arguments. A list that was not read yields an empty text and so a mismatch.
            EXPECT_EQ(params, (lists[{f[7].substr(1), f[0]}]));
        } else {
            EXPECT_EQ(params, f[7]);
        }
        EXPECT_EQ(row.rule_id, f[8]);
        ++compared;
    }
    // The same total as in the row-by-row test. Without it, a shortened or empty catalog would
    // pass, since the loop would just compare fewer lines.
    EXPECT_EQ(compared, 6451u);
}

}  // namespace
}  // namespace dravelin::simple
