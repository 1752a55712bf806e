// The profile-dependency rule on small merged datasets of model headers.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravelin/prof10.hpp"
#include "tests/fixture.hpp"
#include "velkar_testing/datasets.hpp"

namespace dravelin::rules::prof10 {
namespace {

using dravelin::testing::add;
using dravelin::testing::make_object;

// Strings at namespace scope in one file are initialised in the order they are written, so kUri
// has to stay above the constants that append to it.
const std::string kUri = "http://iec.ch/TC57/ns/CIM/";
const std::string kEq = kUri + "CoreEquipment-EU/3.0";
const std::string kEqbd = kUri + "EquipmentBoundary-EU/3.0";
const std::string kSsh = kUri + "SteadyStateHypothesis-EU/3.0";
const std::string kTp = kUri + "Topology-EU/3.0";
const std::string kSv = kUri + "StateVariables-EU/3.0";
const std::string kDy = kUri + "Dynamics-EU/1.0";
const std::string kOp = kUri + "Operation-EU/3.0";
const std::string kSc = kUri + "ShortCircuit-EU/3.0";
const std::string kDl = kUri + "DiagramLayout-EU/3.0";
const std::string kGl = kUri + "GeographicalLocation-EU/3.0";
// Does not share the kUri prefix, so it is spelled out in full.
const std::string kFh = "http://iec.ch/TC57/61970-552/ModelDescription/1";

// Builds one model header and stores it in ds. The same attribute is set once per value, and the
// tests rely on those values adding up: DependentOnProfiles expects both kEq and kOp back from a
// single header. An empty deps leaves Model.DependentOn unset.
void header(pelmost::CimDataset& ds, std::string mrid, const std::vector<std::string>& profiles,
            const std::vector<std::string>& deps = {}, std::string_view cls = "FullModel") {
    auto h = make_object(cls, std::move(mrid));
    for (const std::string& p : profiles) h.set("Model.profile", p);
    for (const std::string& d : deps) h.set("Model.DependentOn", d);
    add(ds, std::move(h));
}

// Reduces each violation to "object rule", for example "tp prof10:PROF10-TP", in the order
// validate returns them. Comparing the whole list therefore checks order and number as well as
// content.
std::vector<std::string> findings(const pelmost::CimDataset& ds) {
    std::vector<std::string> out;
    for (const Violation& v : validate(ds)) out.push_back(v.object_id + " " + v.rule_id);
    return out;
}

TEST(Prof10, FindingTexts) {
    pelmost::CimDataset ds;
    // The two headers fail differently: eq names a dependency, but an SSH header cannot stand in
    // for the boundary, while ssh names none at all.
    header(ds, "eq", {kEq}, {"ssh"});
    header(ds, "ssh", {kSsh});
    Violations vs = validate(ds);
    ASSERT_EQ(vs.size(), 2u);
    const std::string description =
        "CGMES instance file (distribution) dependency shall be declared by md:Model.DependentOn in the header "
        "according to Figure 1 and the associated rules.";
    // The EQ finding differs from the SSH one in two ways: an extra opening sentence about EQBD,
    // and the severity sh:Info instead of sh:Violation.
    EXPECT_EQ(vs[0], (Violation{"eq", "prof10:PROF10-EQ", "FullModel", "Model.DependentOn",
                                "The EQ does not have reference to EQBD. The file header dependencies cardinalities "
                                "and types for EQ profile are not according to PROF10.",
                                "sh:Info", "C:600:ALL:NA:PROF10", description}));
    // 40 characters for the opening sentence and its space, plus 96 for the common sentence. The
    // SSH text below has only the common sentence, one letter longer, hence 97. An edit that
    // changes the length of both the rule's text and the literal above still fails here.
    EXPECT_EQ(vs[0].message.size(), 136u);
    EXPECT_EQ(vs[0].description.size(), 149u);
    EXPECT_EQ(vs[1], (Violation{"ssh", "prof10:PROF10-SSH", "FullModel", "Model.DependentOn",
                                "The file header dependencies cardinalities and types for SSH profile are not "
                                "according to PROF10.",
                                "sh:Violation", "C:600:ALL:NA:PROF10", description}));
    EXPECT_EQ(vs[1].message.size(), 97u);
}

// Each case puts one subject beside a fixed set of targets. The unresolved "elsewhere" satisfies
// EQ although a boundary header is present, but not SSH, because eqh is there to be named.
TEST(Prof10, Requirements) {
    struct Case {
        const char* what;
        std::string profile;
        std::vector<std::string> deps;
        // Whether the subject has any finding; which rule it breaks is not compared here.
        bool finding;
    };
    // Targets available in every case: headers "eqh" (EQ), "bd" (EQBD), "sshh" (SSH), "tph"
    // (TP), "oph" (OP), "sch" (SC), "dyh" (DY), "blank" (no profile); "line" is no header.
    const std::vector<Case> cases = {
        {"EQ without dependencies", kEq, {}, true},
        {"EQ on boundary", kEq, {"bd", "sshh"}, false},
        {"EQ on external only", kEq, {"elsewhere"}, false},
        {"EQ on SSH only", kEq, {"sshh"}, true},
        {"SSH without dependencies", kSsh, {}, true},
        {"SSH on EQ", kSsh, {"##eqh"}, false},
        {"SSH on external while an EQ header is present", kSsh, {"elsewhere"}, true},
        {"SSH on a non-header object", kSsh, {"line"}, true},
        {"SSH on blank header and EQ", kSsh, {"blank", "eqh"}, false},
        {"TP on SSH", kTp, {"sshh"}, false},
        {"TP on EQ", kTp, {"eqh"}, true},
        {"SV on TP", kSv, {"tph"}, false},
        {"DY on EQ", kDy, {"eqh"}, false},
        {"DY without dependencies", kDy, {}, true},
        {"OP on EQ and SC", kOp, {"eqh", "sch", "elsewhere"}, false},
        {"OP on OP", kOp, {"oph"}, true},
        {"OP on blank header", kOp, {"blank"}, true},
        {"OP without dependencies", kOp, {}, true},
        {"SC on EQBD and OP", kSc, {"bd", "oph"}, false},
        {"SC on SC", kSc, {"sch"}, true},
        {"DL without dependencies", kDl, {}, false},
        {"DL on DY, TP and SC", kDl, {"dyh", "tph", "sch"}, false},
        {"DL on SSH", kDl, {"sshh"}, true},
        {"GL without dependencies", kGl, {}, false},
        {"GL on TP", kGl, {"tph"}, true},
        {"GL on boundary", kGl, {"bd"}, false},
        {"EQBD has no requirement", kEqbd, {}, false},
        {"FH has no requirement", kFh, {}, false},
        {"a different case is not recognised", "http://iec.ch/TC57/ns/CIM/coreEquipment-EU/3.0", {}, false},
        {"blanks around the first profile", " \t" + kSsh + "\n", {}, true},
    };
    for (const Case& c : cases) {
        pelmost::CimDataset ds;
        header(ds, "subject", {c.profile}, c.deps);
        // The targets from here on meet their own requirements (eqh names bd, sshh names eqh, tph
        // names sshh), so none of them adds a finding to the case.
        header(ds, "eqh", {kEq}, {"bd"});
        header(ds, "bd", {kEqbd});
        header(ds, "sshh", {kSsh}, {"eqh"});
        header(ds, "tph", {kTp}, {"sshh"});
        // Stored under the other header class, so the cases naming oph also cover a dependency on
        // a DifferenceModel.
        header(ds, "oph", {kOp}, {"eqh"}, "DifferenceModel");
        header(ds, "sch", {kSc}, {"eqh"});
        header(ds, "dyh", {kDy}, {"eqh"});
        // A space and an empty string both count as no profile. Such a target neither meets a
        // requirement nor spoils one: SSH on blank and eqh passes, OP on blank alone does not.
        header(ds, "blank", {" ", ""});
        add(ds, make_object("ACLineSegment", "line"));
        std::vector<std::string> got = findings(ds);
        EXPECT_EQ(!got.empty(), c.finding) << c.what;
        // A finding on a target would make the check above hold for the wrong reason, so every
        // finding must belong to the subject.
        for (const std::string& f : got) EXPECT_TRUE(f.starts_with("subject ")) << c.what << ": " << f;
    }
}

// With no SSH header in the dataset, "elsewhere" may be the SSH model that TP needs, so nothing is
// reported. Once ssh is added, the same tp header is at fault. The ssh header may still name
// "elsewhere", since no EQ header is present.
TEST(Prof10, ExternalCountsOnlyWhileTheRequiredProfileIsAbsent) {
    pelmost::CimDataset ds;
    header(ds, "tp", {kTp}, {"elsewhere"});
    EXPECT_TRUE(findings(ds).empty());
    header(ds, "ssh", {kSsh}, {"elsewhere"});  // now an SSH header is part of the call
    header(ds, "ssh2", {kSsh}, {"elsewhere"}, "DifferenceModel");
    EXPECT_EQ(findings(ds), std::vector<std::string>{"tp prof10:PROF10-TP"});
}

TEST(Prof10, EveryDeclaredProfileCountsAndBlankEntriesAreSkipped) {
    pelmost::CimDataset ds;
    header(ds, "a", {});
    // The blank and EQBD entries ahead of kSsh must not end the search: the requirement comes from
    // the third entry.
    header(ds, "b", {" ", kEqbd, kSsh});                                   // an SSH header without dependencies
    header(ds, "c", {"", kFh, kEq});                                       // an EQ header without dependencies
    header(ds, "d", {kSsh}, {}, "DifferenceModel");                        // never a subject
    header(ds, "e", {kEqbd, " ", kFh});                                    // no requirement
    EXPECT_FALSE(velkar_testing::list_again(ds, "FullModel", "missing"));  // only stored objects are listed
    EXPECT_EQ(findings(ds), (std::vector<std::string>{"b prof10:PROF10-SSH", "c prof10:PROF10-EQ"}));
    EXPECT_TRUE(dataset_has_profile(ds, kSsh));
    EXPECT_TRUE(dataset_has_profile(ds, kEq));
    EXPECT_TRUE(dataset_has_profile(ds, kFh));
    EXPECT_FALSE(dataset_has_profile(ds, kTp));
    // Header c holds an empty entry, yet the empty string is not reported as a profile of the
    // dataset.
    EXPECT_FALSE(dataset_has_profile(ds, ""));
}

// Each declared profile is checked on its own, and the header's other profiles can meet its need:
// OP beside EQ passes without dependencies. A wrong target still counts against it, so EQ and OP
// on sshh gives findings for both. A profile does not meet its own requirement, as OP on OP shows.
TEST(Prof10, AHeaderOfSeveralProfilesMeetsTheRequirementOfEach) {
    struct Case {
        const char* what;
        std::vector<std::string> profiles;
        std::vector<std::string> deps;
        // Expected rule ids without the object, in the order validate must report them.
        std::vector<std::string> rules;
    };
    // Targets: "bd" (EQBD), "eqop" (EQ, OP and SC, as the exporters' equipment files declare),
    // "sshh" (SSH, on eqop), "op" (OP alone).
    const std::vector<Case> cases = {
        {"EQ, OP and SC on the boundary", {kEq, kOp, kSc}, {"bd"}, {}},
        {"EQ, OP and SC without dependencies", {kEq, kOp, kSc}, {}, {"prof10:PROF10-EQ"}},
        {"EQ and OP on SSH", {kEq, kOp}, {"sshh"}, {"prof10:PROF10-EQ", "prof10:PROF10-OP"}},
        {"SSH and EQ on the boundary: the EQ it needs is its own", {kSsh, kEq}, {"bd"}, {}},
        {"SSH and EQ without dependencies", {kSsh, kEq}, {}, {"prof10:PROF10-EQ"}},
        {"TP and SSH declared together", {kTp, kSsh}, {"eqop"}, {}},
        {"SV on a header of EQ, OP and SC", {kSv}, {"eqop"}, {"prof10:PROF10-SV"}},
        {"SSH on a header of EQ, OP and SC", {kSsh}, {"eqop"}, {}},
        {"OP on a header of EQ, OP and SC", {kOp}, {"eqop"}, {}},
        {"OP on OP", {kOp}, {"op"}, {"prof10:PROF10-OP"}},
        {"OP and SC declared together, on the boundary", {kOp, kSc}, {"bd"}, {}},
        {"OP and SC without dependencies: each declares one the other may depend on", {kOp, kSc}, {}, {}},
        {"OP and DL without dependencies", {kOp, kDl}, {}, {"prof10:PROF10-OP"}},
        {"OP and EQ without dependencies: only EQ's is unmet", {kOp, kEq}, {}, {"prof10:PROF10-EQ"}},
        {"DL and GL on SSH", {kGl, kDl}, {"sshh"}, {"prof10:PROF10-DL", "prof10:PROF10-GL"}},
        {"DL and TP without dependencies", {kDl, kTp}, {}, {"prof10:PROF10-TP"}},
    };
    for (const Case& c : cases) {
        // Every order of the subject's profiles and of the target's gives the same findings.
        std::vector<std::string> profiles = c.profiles;
        // next_permutation returns false after the last order, so only a sorted start visits them
        // all. Three profiles give 6 orders, times 6 for the target: 36 datasets for one case.
        std::sort(profiles.begin(), profiles.end());
        do {
            std::vector<std::string> target = {kEq, kOp, kSc};
            std::sort(target.begin(), target.end());
            do {
                pelmost::CimDataset ds;
                header(ds, "subject", profiles, c.deps);
                header(ds, "bd", {kEqbd});
                header(ds, "eqop", target, {"bd"});
                header(ds, "sshh", {kSsh}, {"eqop"});
                header(ds, "op", {kOp}, {"eqop"});
                // Built from c.rules and not from the permuted profiles, so the order of findings
                // must not follow the order of declaration: DL comes before GL either way.
                std::vector<std::string> want;
                for (const std::string& rule : c.rules) want.push_back("subject " + rule);
                EXPECT_EQ(findings(ds), want) << c.what;
            } while (std::next_permutation(target.begin(), target.end()));
        } while (std::next_permutation(profiles.begin(), profiles.end()));
    }
}

TEST(Prof10, DependentOnProfiles) {
    pelmost::CimDataset ds;
    // Surrounding blanks are stripped and the empty entry is dropped, leaving exactly kEq and kOp.
    header(ds, "a", {"  " + kEq, "", kOp + "\n"});
    header(ds, "b", {});
    add(ds, make_object("Terminal", "t"));
    using Lists = std::vector<std::vector<std::string>>;
    // One list per dependency, in the order given. "##a" resolves to the same header as "a". A
    // header without profiles gives an empty list, whereas "t", which is stored but is no header,
    // gives "external" just like ids that match nothing.
    EXPECT_EQ(dependent_on_profiles({"a", "##a", "b", "t", "zz", "#", ""}, ds),
              (Lists{{kEq, kOp}, {kEq, kOp}, {}, {"external"}, {"external"}, {"external"}, {"external"}}));
    // No dependencies give no lists at all, not a single "external" entry.
    EXPECT_TRUE(dependent_on_profiles({}, ds).empty());
}

}  // namespace
}  // namespace dravelin::rules::prof10
