// The checks that count referring objects or follow two references, and the driver order of
// the equipment set.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "complex/engine.hpp"
#include "dravelin/modules.hpp"
#include "model_builder.hpp"

namespace dravelin::complex {
namespace {

using fixtures::ModelBuilder;

// Common beginning of the check names used in most tests below; check() joins it with a suffix to
// get the full name for the lookup.
constexpr std::string_view kEqu = "check_p61970_301_equipment_ap_con_complex_shacl_";

// Looks a row up by its full name, prefix plus suffix. A name that is not in the tables throws, so
// a mistyped suffix ends the test with a message and no null row is ever dereferenced. The result
// refers to the row found, not to a copy.
const CheckRow& check(std::string_view suffix, std::string_view prefix = kEqu) {
    const CheckRow* row = find_check(std::string(prefix) + std::string(suffix));
    if (row == nullptr) throw std::invalid_argument("no check " + std::string(suffix));
    return *row;
}

// Keeps the order and the repetitions of the findings, so a comparison with the result also pins
// how often and in what sequence an object is reported.
std::vector<std::string> ids(const Violations& v) {
    std::vector<std::string> out;
    for (const Violation& x : v) out.push_back(x.object_id);
    return out;
}

// Runs one row alone by viewing it as a span of length one; findings of other rows cannot mix into
// the result.
std::vector<std::string> run(const CheckRow& row, const pelmost::CimDataset& ds) {
    return ids(run_checks(std::span<const CheckRow>(&row, 1), ds));
}

// Adds a terminal of class cls that refers to the given equipment and returns it, so that a test
// can set further attributes such as phases or the node. The reference text is stored exactly as
// passed, leading '#' included, because several tests depend on that spelling.
morvane::CimElement& terminal(ModelBuilder& m, std::string_view id, std::string_view equipment,
                              std::string_view cls = "Terminal") {
    auto& t = m.add(cls, id);
    // The attribute that holds the reference differs by terminal class. A class other than the
    // first two gets the converter key, and set_text throws if that class has no such attribute.
    const std::string_view key = cls == "Terminal"     ? "Terminal.ConductingEquipment"
                                 : cls == "DCTerminal" ? "DCTerminal.DCConductingEquipment"
                                                       : "ACDCConverterDCTerminal.DCConductingEquipment";
    ModelBuilder::set_text(t, key, equipment);
    return t;
}

// Both bounds are 2. B0 has no terminal and B1 has one, so they fall short; B2 has two and passes
// both rows; B3 has three and exceeds the maximum. "#B4" has two references with exactly its own
// text. B5 reaches two only through the double listing of t10, since "#B5" is a different text
// here.
TEST(ComplexCounts, SwitchBoundsCountTerminalReferencesAsStored) {
    const CheckRow& min = check("breaker_terminal_conducting_equipment_min_count");
    const CheckRow& max = check("breaker_terminal_conducting_equipment_max_count");
    ModelBuilder m;
    for (std::string_view b : {"B0", "B1", "B2", "B3", "#B4", "B5"}) m.add("Breaker", b);
    terminal(m, "t1", "B1");
    terminal(m, "t2", "B2");
    terminal(m, "t3", "B2");
    for (std::string_view t : {"t4", "t5", "t6"}) terminal(m, t, "B3");
    terminal(m, "t7", "#B4");  // as stored: counts for the listed text "#B4"
    terminal(m, "t8", "#B4");
    terminal(m, "t9", "#B5");  // does not count for B5
    terminal(m, "t10", "B5");
    m.list("Terminal", "t10");              // one terminal listed twice counts twice
    m.list("Terminal", "gone");             // a listing without an entry counts nothing
    terminal(m, "d1", "B1", "DCTerminal");  // DC terminals play no part
    // A ConnectivityNode has no equipment reference, so listing it under Terminal must leave every
    // count unchanged.
    auto& other = m.add("ConnectivityNode", "cn");
    (void)other;
    m.list("Terminal", "cn");  // an object of another class listed under Terminal
    m.list("Breaker", "B1");   // a repeated target listing is judged twice
    // B1 appears twice because its class listing was repeated, although its count of one terminal
    // is the same for both listings.
    EXPECT_EQ(run(min, m.ds), (std::vector<std::string>{"B0", "B1", "B1"}));
    EXPECT_EQ(run(max, m.ds), (std::vector<std::string>{"B3"}));
}

// Here the references are stripped of '#' before counting, and AC and DC terminals are counted
// apart: one of the two counts must equal the required number by itself.
TEST(ComplexCounts, AcOrDcCountsStripLeadingHashAndNeverAddUp) {
    const CheckRow& two = check("ac_line_segment_or");
    const CheckRow& one = check("energy_consumer_or");
    ModelBuilder m;
    for (std::string_view l : {"L0", "L1", "L2", "L3", "#L4"}) m.add("ACLineSegment", l);
    terminal(m, "a1", "#L1");
    terminal(m, "a2", "##L1");
    terminal(m, "a3", "L2");
    terminal(m, "d3", "L2", "DCTerminal");
    terminal(m, "d4", "L3", "DCTerminal");
    terminal(m, "d5", "L3", "DCTerminal");
    terminal(m, "c1", "L0", "ACDCConverterDCTerminal");  // converter DC terminals do not count
    terminal(m, "c2", "L0", "ACDCConverterDCTerminal");
    terminal(m, "a4", "#L4");  // a listed mRID beginning with '#' matches no stripped key
    terminal(m, "a5", "#L4");
    // L1 passes with two AC references after stripping and L3 with two DC ones. L0 has only
    // converter terminals, which leaves both counts at 0. L2 has one of each, and 1 + 1 is not
    // taken as 2. The references "#L4" become "L4", which is not the listed mRID "#L4".
    EXPECT_EQ(run(two, m.ds), (std::vector<std::string>{"L0", "L2", "#L4"}));

    ModelBuilder n;
    for (std::string_view c : {"E1", "E2", "E3"}) n.add("EnergyConsumer", c);
    terminal(n, "a1", "E1");
    terminal(n, "a2", "E2");
    terminal(n, "a3", "E2");
    terminal(n, "d1", "E3", "DCTerminal");
    // The required number is now 1: E1 meets it with an AC terminal and E3 with a DC terminal,
    // while E2 has two AC terminals and no DC one.
    EXPECT_EQ(run(one, n.ds), (std::vector<std::string>{"E2"}));
}

// A clamp passes only with a single counted terminal that also has a connectivity node. C1 passes
// although "nowhere" names no stored object, so the node reference only has to be present. C2
// lacks the node, C3 has a count of two and C4 has no terminal.
TEST(ComplexCounts, ClampNeedsExactlyOneConnectedTerminal) {
    const CheckRow& clamp = check("clamp_and");
    ModelBuilder m;
    for (std::string_view c : {"C1", "C2", "C3", "C4"}) m.add("Clamp", c);
    ModelBuilder::set_text(terminal(m, "t1", "##C1"), "Terminal.ConnectivityNode", "nowhere");
    terminal(m, "t2", "C2");
    ModelBuilder::set_text(terminal(m, "t3", "C3"), "Terminal.ConnectivityNode", "cn");
    m.list("Terminal", "t3");  // counted twice: two terminals for C3
    // This terminal has a node but refers to no equipment, so it must not be credited to any
    // clamp, C4 included.
    ModelBuilder::set_text(m.add("Terminal", "t4"), "Terminal.ConnectivityNode", "cn");  // no equipment
    EXPECT_EQ(run(clamp, m.ds), (std::vector<std::string>{"C2", "C3", "C4"}));
}

// One terminal whose phase text is exactly "PhaseCode.N" is enough, whatever the others hold: P1
// passes with N next to ABC. P2 fails because ABCN is another code, and P3 because the trailing
// space makes the text differ. P5 passes since '#' is stripped from its equipment reference.
TEST(ComplexCounts, GroundingTerminalsNeedOneNeutralPhaseTerminal) {
    const CheckRow& coil = check("petersen_coil_terminal_conducting_equipment_has_v_etc");
    ModelBuilder m;
    for (std::string_view p : {"P1", "P2", "P3", "P4", "P5"}) m.add("PetersenCoil", p);
    ModelBuilder::set_text(terminal(m, "t1", "P1"), "Terminal.phases", "PhaseCode.N");
    ModelBuilder::set_text(terminal(m, "t2", "P1"), "Terminal.phases", "PhaseCode.ABC");
    ModelBuilder::set_text(terminal(m, "t3", "P2"), "Terminal.phases", "PhaseCode.ABCN");
    ModelBuilder::set_text(terminal(m, "t4", "P3"), "Terminal.phases", "PhaseCode.N ");
    terminal(m, "t5", "P4");  // no phase code: the default is not applied
    ModelBuilder::set_text(terminal(m, "t6", "##P5"), "Terminal.phases", "PhaseCode.N");
    EXPECT_EQ(run(coil, m.ds), (std::vector<std::string>{"P2", "P3", "P4"}));
}

// V1 has two plain DC terminals, which count as 0 and fall below the minimum. V2 has two converter
// terminals and satisfies both rows. V3 has three and exceeds the maximum, so each row reports a
// different object.
TEST(ComplexCounts, ConverterDcTerminalsCountOnlyConverterTerminals) {
    const CheckRow& min = check("vs_converter_acdc_converter_dc_terminal_dc_conduc_etc");
    const CheckRow& max = check("vs_converter_acdc_converter_dc_terminal_dc_conduc_etc_2");
    ModelBuilder m;
    for (std::string_view v : {"V1", "V2", "V3"}) m.add("VsConverter", v);
    terminal(m, "d1", "V1", "DCTerminal");
    terminal(m, "d2", "V1", "DCTerminal");
    terminal(m, "c1", "V2", "ACDCConverterDCTerminal");
    terminal(m, "c2", "V2", "ACDCConverterDCTerminal");
    for (std::string_view c : {"c3", "c4", "c5"}) terminal(m, c, "V3", "ACDCConverterDCTerminal");
    EXPECT_EQ(run(min, m.ds), (std::vector<std::string>{"V1"}));
    EXPECT_EQ(run(max, m.ds), (std::vector<std::string>{"V3"}));
}

// Only an upper limit applies: no terminal (BB0) and one terminal (BB1) both pass, and the second
// terminal of BB2 causes the finding.
TEST(ComplexCounts, BusbarSectionReportsMoreThanOneTerminal) {
    const CheckRow& busbar = check("busbar_section_terminal_conducting_equipment_requ_etc");
    ModelBuilder m;
    for (std::string_view b : {"BB0", "BB1", "BB2"}) m.add("BusbarSection", b);
    terminal(m, "t1", "BB1");
    terminal(m, "t2", "BB2");
    terminal(m, "t3", "BB2");
    EXPECT_EQ(run(busbar, m.ds), (std::vector<std::string>{"BB2"}));
}

// R1 is used by a subclass of RegulatingCondEq and R2 by an object of that class itself, and both
// count as use. References are compared as stored, so "#R3" does not count for R3. R4 has no user
// and is listed twice, hence reported twice.
TEST(ComplexCounts, RegulatingControlMustBeUsedByRegulatingEquipment) {
    const CheckRow& used = check("regulating_control_regulating_cond_eq_regulating_etc",
                                 "check_p61970_452_equipment_ap_con_complex_shacl_");
    ModelBuilder m;
    for (std::string_view r : {"R1", "R2", "R3", "R4"}) m.add("RegulatingControl", r);
    m.add("TapChangerControl", "TC");  // exempt: listed under its own class
    m.list("RegulatingControl", "R4");
    ModelBuilder::set_text(m.add("SynchronousMachine", "SM"), "RegulatingCondEq.RegulatingControl", "R1");
    ModelBuilder::set_text(m.add("RegulatingCondEq", "RC"), "RegulatingCondEq.RegulatingControl", "R2");
    ModelBuilder::set_text(m.add("StaticVarCompensator", "SVC"), "RegulatingCondEq.RegulatingControl", "#R3");
    EXPECT_EQ(run(used, m.ds), (std::vector<std::string>{"R3", "R4", "R4"}));
}

// The check follows two references, from converter to terminal and from terminal to equipment, and
// judges the class of the object at the end. It reports only a chain that resolves completely and
// ends at a class outside its list.
TEST(ComplexCounts, ConverterPccTerminalMustBelongToTransformerOrSwitch) {
    const CheckRow& pcc = check("cs_converter_acdc_converter_pcc_terminal_or_class");
    ModelBuilder m;
    m.add("PowerTransformer", "PT");
    m.add("ACLineSegment", "LINE");
    terminal(m, "tp", "#PT");
    terminal(m, "tl", "LINE");
    terminal(m, "td", "LINE", "DCTerminal");
    terminal(m, "tx", "MISSING");
    // C1 ends at a transformer and passes. C2 ends at a line and is the one finding, which also
    // shows that "##" is stripped from the first reference. C3 stops at a DC terminal, C4 at
    // equipment that is not stored and C5 at a terminal that is not stored.
    const std::vector<std::pair<std::string_view, std::string_view>> converters = {
        {"C1", "tp"}, {"C2", "##tl"}, {"C3", "td"}, {"C4", "tx"}, {"C5", "nothing"}};
    for (auto [c, t] : converters) ModelBuilder::set_text(m.add("CsConverter", c), "ACDCConverter.PccTerminal", t);
    // Without a PccTerminal reference there is no chain to follow, so C6 gives no finding.
    m.add("CsConverter", "C6");
    const Violations got = run_checks(std::span<const CheckRow>(&pcc, 1), m.ds);
    // A fatal assertion, because got[0] is read next and needs at least one finding.
    ASSERT_EQ(ids(got), (std::vector<std::string>{"C2"}));
    EXPECT_EQ(got[0].severity, "sh:Warning");
}

// Two regions give one finding for the whole dataset, with an empty object id, while each machine
// gives a finding of its own class. The order of the three is the order of the driver's rows.
TEST(ComplexCounts, OneRegionFindingPerDatasetWithoutObjectId) {
    ModelBuilder m;
    m.add("GeographicalRegion", "G1");
    m.add("GeographicalRegion", "G2");
    m.add("SynchronousMachine", "SM");
    m.add("AsynchronousMachine", "AM");
    const Violations got = validate_p61970_600_2_equipment_ap_con_complex_shacl(m.ds);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].object_id, "");
    EXPECT_EQ(got[0].message, "Muliple GeographicalRegion-s are present.");
    EXPECT_EQ(got[1].class_, "SynchronousMachine");
    EXPECT_EQ(got[2].class_, "AsynchronousMachine");
}

// A Breaker with three terminals and a negative rated current fails the checks at positions 29,
// 31 and 66 of the equipment driver, reported in that order.
TEST(ComplexDrivers, FindingsFollowCallOrderThenListOrder) {
    // B2 is added before B1 on purpose of the order test: the expected list keeps B2 first within
    // each rule, which neither sorting by id nor going object by object would give.
    ModelBuilder m;
    for (std::string_view b : {"B2", "B1"}) {
        auto& breaker = m.add("Breaker", b);
        ModelBuilder::set_number(breaker, "Switch.ratedCurrent", -1);
        // Three terminals break both the maximum of two and the rule asking for exactly two. With
        // the negative current that makes three findings for each breaker, six in all.
        for (int i = 0; i < 3; ++i) terminal(m, std::string(b) + "t" + std::to_string(i), b);
    }
    const Violations got = validate_p61970_301_equipment_ap_con_complex_shacl(m.ds);
    std::vector<std::string> seen;
    for (const Violation& v : got) seen.push_back(v.rule_id + " " + v.object_id);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "equ:Switch.ratedCurrent-valueRange B2", "equ:Switch.ratedCurrent-valueRange B1",
                        "equ:Switch-numberOfTerminals B2", "equ:Switch-numberOfTerminals B1",
                        "equ:ConductingEquipment-twoTerminals B2", "equ:ConductingEquipment-twoTerminals B1"}));
    // An empty dataset has no class lists to walk and must give no findings.
    EXPECT_TRUE(validate_p61970_301_equipment_ap_con_complex_shacl(pelmost::CimDataset{}).empty());
}

// The Breaker rows count terminals by the reference as stored (positions 30, 31) and stripped
// of '#' (position 66): one driver call shares a count map between the two key forms only when
// no counted reference begins with '#'. Run together, the rows report what each reports alone.
TEST(ComplexDrivers, CountsAsStoredAndStrippedShareOnlyWithoutHash) {
    struct Case {
        std::string_view name;
        std::vector<std::pair<std::string_view, std::string_view>> terminals;  // (terminal, breaker ref)
        std::vector<std::string> found;                                        // rule id and object
    };
    // In the second case B1 has one reference as stored ("B1") and two once "#B1" is stripped, so
    // only the as-stored rule reports it. Using the stripped counts for both rules would lose that
    // finding, and using the stored counts for both would add a twoTerminals finding for B1.
    const std::vector<Case> cases = {
        {"no hash: both forms count alike",
         {{"t1", "B1"}, {"t2", "B1"}, {"t3", "B2"}},
         {"equ:Switch-numberOfTerminals B2", "equ:ConductingEquipment-twoTerminals B2"}},
        {"hash: only the stripped form counts B1's terminals",
         {{"t1", "#B1"}, {"t2", "B1"}, {"t3", "B2"}, {"t4", "B2"}},
         {"equ:Switch-numberOfTerminals B1"}},
        {"hash on a terminal of another breaker",
         {{"t1", "B1"}, {"t2", "B1"}, {"t3", "##B2"}, {"t4", "B2"}},
         {"equ:Switch-numberOfTerminals B2"}},
    };
    for (const Case& c : cases) {
        ModelBuilder m;
        m.add("Breaker", "B1");
        m.add("Breaker", "B2");
        for (auto [t, ref] : c.terminals) terminal(m, t, ref);
        std::vector<std::string> seen;
        for (const Violation& v : validate_p61970_301_equipment_ap_con_complex_shacl(m.ds)) {
            seen.push_back(v.rule_id + " " + v.object_id);
        }
        EXPECT_EQ(seen, c.found) << c.name;
        // The same model also goes through the rows one at a time, where no counts can be shared
        // between rows, and the joined results must match the combined run in content and order.
        for (const ModuleTable& mod : all_modules()) {
            if (mod.module != "p61970_301_equipment_ap_con_complex_shacl") continue;
            Violations one_by_one;
            for (const CheckRow& row : mod.rows) {
                Violations part = run_checks(std::span<const CheckRow>(&row, 1), m.ds);
                one_by_one.insert(one_by_one.end(), part.begin(), part.end());
            }
            EXPECT_EQ(run_checks(mod.rows, m.ds), one_by_one) << c.name;
        }
    }
}

// The driver shares one class list lookup and one element pass among consecutive rows of one
// class; the result must equal running every row by itself.
TEST(ComplexDrivers, GroupedRunEqualsRowByRowRun) {
    // Eight attributes at -1 give several consecutive rows of one class something to judge. X2
    // keeps its default values, and the second listing of X1 checks that grouping the rows neither
    // drops nor reorders repeated findings.
    ModelBuilder m;
    auto& exc = m.add("ExcAC1A", "X1");
    for (std::string_view key : {"ExcAC1A.ka", "ExcAC1A.ta", "ExcAC1A.tb", "ExcAC1A.tc", "ExcAC1A.vrmax",
                                 "ExcAC1A.vrmin", "ExcAC1A.vamax", "ExcAC1A.vamin"}) {
        ModelBuilder::set_number(exc, key, -1);
    }
    m.add("ExcAC1A", "X2");
    m.list("ExcAC1A", "X1");
    // Every module runs on this model, so the modules without a matching object are compared as
    // well.
    for (const ModuleTable& mod : all_modules()) {
        Violations one_by_one;
        for (const CheckRow& row : mod.rows) {
            Violations part = run_checks(std::span<const CheckRow>(&row, 1), m.ds);
            one_by_one.insert(one_by_one.end(), part.begin(), part.end());
        }
        EXPECT_EQ(run_checks(mod.rows, m.ds), one_by_one) << mod.module;
    }
    // Makes sure the model really produces findings; otherwise the comparisons above could hold
    // between empty lists.
    EXPECT_FALSE(validate_p61970_302_dynamics_ap_con_complex_shacl(m.ds).empty());
}

}  // namespace
}  // namespace dravelin::complex
