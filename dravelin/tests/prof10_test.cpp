// The profile-dependency rule on small merged datasets of model headers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravelin/prof10.hpp"
#include "tests/fixture.hpp"

namespace dravelin::sparql::prof10 {
namespace {

using dravelin::testing::add;
using dravelin::testing::make_object;

const std::string kUri = "http://iec.ch/TC57/ns/CIM/";
const std::string EQ = kUri + "CoreEquipment-EU/3.0";
const std::string EQBD = kUri + "EquipmentBoundary-EU/3.0";
const std::string SSH = kUri + "SteadyStateHypothesis-EU/3.0";
const std::string TP = kUri + "Topology-EU/3.0";
const std::string SV = kUri + "StateVariables-EU/3.0";
const std::string DY = kUri + "Dynamics-EU/1.0";
const std::string OP = kUri + "Operation-EU/3.0";
const std::string SC = kUri + "ShortCircuit-EU/3.0";
const std::string DL = kUri + "DiagramLayout-EU/3.0";
const std::string GL = kUri + "GeographicalLocation-EU/3.0";
const std::string FH = "http://iec.ch/TC57/61970-552/ModelDescription/1";

void header(pelmost::CimDataset& ds, std::string mrid, std::vector<std::string> profiles,
            std::vector<std::string> deps = {}, std::string_view cls = "FullModel") {
    auto h = make_object(cls, std::move(mrid));
    for (auto& p : profiles) h.set("Model.profile", std::move(p));
    for (auto& d : deps) h.set("Model.DependentOn", std::move(d));
    add(ds, std::move(h));
}

std::vector<std::string> findings(const pelmost::CimDataset& ds) {
    std::vector<std::string> out;
    for (const Violation& v : validate(ds)) out.push_back(v.object_id + " " + v.rule_id);
    return out;
}

TEST(Prof10, FindingTexts) {
    pelmost::CimDataset ds;
    header(ds, "eq", {EQ}, {"ssh"});
    header(ds, "ssh", {SSH});
    Violations vs = validate(ds);
    ASSERT_EQ(vs.size(), 2u);
    const std::string description =
        "CGMES instance file (distribution) dependency shall be declared by md:Model.DependentOn in the header "
        "according to Figure 1 and the associated rules.";
    EXPECT_EQ(vs[0], (Violation{"eq", "prof10:PROF10-EQ", "FullModel", "Model.DependentOn",
                                "The EQ does not have reference to EQBD. The file header dependencies cardinalities "
                                "and types for EQ profile are not according to PROF10.",
                                "sh:Info", "C:600:ALL:NA:PROF10", description}));
    EXPECT_EQ(vs[0].message.size(), 136u);
    EXPECT_EQ(vs[0].description.size(), 149u);
    EXPECT_EQ(vs[1], (Violation{"ssh", "prof10:PROF10-SSH", "FullModel", "Model.DependentOn",
                                "The file header dependencies cardinalities and types for SSH profile are not "
                                "according to PROF10.",
                                "sh:Violation", "C:600:ALL:NA:PROF10", description}));
    EXPECT_EQ(vs[1].message.size(), 97u);
}

TEST(Prof10, Requirements) {
    struct Case {
        const char* what;
        std::string profile;
        std::vector<std::string> deps;
        bool finding;
    };
    // Targets available in every case: headers "eqh" (EQ), "bd" (EQBD), "sshh" (SSH), "tph"
    // (TP), "oph" (OP), "sch" (SC), "dyh" (DY), "blank" (no profile); "line" is no header.
    const std::vector<Case> cases = {
        {"EQ without dependencies", EQ, {}, true},
        {"EQ on boundary", EQ, {"bd", "sshh"}, false},
        {"EQ on external only", EQ, {"elsewhere"}, false},
        {"EQ on SSH only", EQ, {"sshh"}, true},
        {"SSH without dependencies", SSH, {}, true},
        {"SSH on EQ", SSH, {"##eqh"}, false},
        {"SSH on external while an EQ header is present", SSH, {"elsewhere"}, true},
        {"SSH on a non-header object", SSH, {"line"}, true},
        {"SSH on blank header and EQ", SSH, {"blank", "eqh"}, false},
        {"TP on SSH", TP, {"sshh"}, false},
        {"TP on EQ", TP, {"eqh"}, true},
        {"SV on TP", SV, {"tph"}, false},
        {"DY on EQ", DY, {"eqh"}, false},
        {"DY without dependencies", DY, {}, true},
        {"OP on EQ and SC", OP, {"eqh", "sch", "elsewhere"}, false},
        {"OP on OP", OP, {"oph"}, true},
        {"OP on blank header", OP, {"blank"}, true},
        {"OP without dependencies", OP, {}, true},
        {"SC on EQBD and OP", SC, {"bd", "oph"}, false},
        {"SC on SC", SC, {"sch"}, true},
        {"DL without dependencies", DL, {}, false},
        {"DL on DY, TP and SC", DL, {"dyh", "tph", "sch"}, false},
        {"DL on SSH", DL, {"sshh"}, true},
        {"GL without dependencies", GL, {}, false},
        {"GL on TP", GL, {"tph"}, true},
        {"GL on boundary", GL, {"bd"}, false},
        {"EQBD has no requirement", EQBD, {}, false},
        {"FH has no requirement", FH, {}, false},
        {"a different case is not recognised", "http://iec.ch/TC57/ns/CIM/coreEquipment-EU/3.0", {}, false},
        {"blanks around the first profile", " \t" + SSH + "\n", {}, true},
    };
    for (const Case& c : cases) {
        pelmost::CimDataset ds;
        header(ds, "subject", {c.profile}, c.deps);
        header(ds, "eqh", {EQ}, {"bd"});
        header(ds, "bd", {EQBD});
        header(ds, "sshh", {SSH}, {"eqh"});
        header(ds, "tph", {TP}, {"sshh"});
        header(ds, "oph", {OP}, {"eqh"}, "DifferenceModel");
        header(ds, "sch", {SC}, {"eqh"});
        header(ds, "dyh", {DY}, {"eqh"});
        header(ds, "blank", {" ", ""});
        add(ds, make_object("ACLineSegment", "line"));
        std::vector<std::string> got = findings(ds);
        EXPECT_EQ(!got.empty(), c.finding) << c.what;
        for (const std::string& f : got) EXPECT_TRUE(f.starts_with("subject ")) << c.what << ": " << f;
    }
}

TEST(Prof10, ExternalCountsOnlyWhileTheRequiredProfileIsAbsent) {
    pelmost::CimDataset ds;
    header(ds, "tp", {TP}, {"elsewhere"});
    EXPECT_TRUE(findings(ds).empty());
    header(ds, "ssh", {SSH}, {"elsewhere"});  // now an SSH header is part of the call
    header(ds, "ssh2", {SSH}, {"elsewhere"}, "DifferenceModel");
    EXPECT_EQ(findings(ds), std::vector<std::string>{"tp prof10:PROF10-TP"});
}

TEST(Prof10, OnlyTheFirstProfileCountsAndHeadersWithoutItAreSkipped) {
    pelmost::CimDataset ds;
    header(ds, "a", {});
    header(ds, "b", {" ", EQBD, SSH});
    header(ds, "c", {"", FH, EQ});
    header(ds, "d", {SSH}, {}, "DifferenceModel");        // never a subject
    EXPECT_FALSE(ds.list_again("FullModel", "missing"));  // only stored objects are listed
    EXPECT_TRUE(findings(ds).empty());
    EXPECT_TRUE(dataset_has_profile(ds, SSH));
    EXPECT_TRUE(dataset_has_profile(ds, EQBD));
    EXPECT_FALSE(dataset_has_profile(ds, EQ));
}

TEST(Prof10, DependentOnProfiles) {
    pelmost::CimDataset ds;
    header(ds, "a", {"  " + EQ});
    header(ds, "b", {});
    add(ds, make_object("Terminal", "t"));
    EXPECT_EQ(dependent_on_profiles({"a", "##a", "b", "t", "zz", "#", ""}, ds),
              (std::vector<std::string>{EQ, EQ, "", "external", "external", "external", "external"}));
    EXPECT_TRUE(dependent_on_profiles({}, ds).empty());
}

}  // namespace
}  // namespace dravelin::sparql::prof10
