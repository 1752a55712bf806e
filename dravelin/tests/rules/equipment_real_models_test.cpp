// The equipment rule modules on the public MicroGrid and SmallGrid models: they run through,
// and the findings they make there are the ones checked by hand against the files.

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "dravelin/modules.hpp"
#include "pelmost/decode_files.hpp"

namespace dravelin::rules {
namespace {

const std::string kData = VELKAR_DATA_DIR "/cgmes3/";
const std::string kBeEq = "MicroGrid/20210209T1930Z_1D_BE_EQ_9.xml";
const std::string kNlEq = "MicroGrid/20210209T1930Z_1D_NL_EQ_9.xml";
const std::string kMicroTp = "MicroGrid/20210209T2323Z_1D_ASSEMBLED_TP_9.xml";
const std::string kMicroBd = "MicroGrid/20171002T0930Z_ENTSO-E_EQ_BD_2.xml";
const std::string kGbEq = "SmallGrid/20210112T1742Z_1D_GB_EQ_001.xml";
const std::string kGbTp = "SmallGrid/20210112T1742Z_1D_GB_TP_001.xml";
const std::string kSmallBd = "SmallGrid/SmallGridTestConfiguration_EQ_BD_v3.0.0.xml";

using Counts = std::map<std::string, int>;

class EquipmentRealModels : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kData + kBeEq)) GTEST_SKIP() << "public CGMES models not found under " << kData;
    }

    static pelmost::CimDataset load(const std::vector<std::string>& files) {
        std::vector<std::string> paths;
        for (const std::string& f : files) paths.push_back(kData + f);
        auto decoded = pelmost::decode_files(paths);
        if (!decoded) {
            ADD_FAILURE() << "cannot decode " << files.front();
            return {};
        }
        return std::move(*decoded);
    }

    static Counts count_by_rule(const Violations& found) {
        Counts counts;
        for (const Violation& v : found) ++counts[v.rule_id];
        return counts;
    }
};

TEST_F(EquipmentRealModels, EquipmentModuleOnEquipmentFiles) {
    EXPECT_EQ(count_by_rule(equipment::validate(load({kBeEq}))), Counts{});
    EXPECT_EQ(count_by_rule(equipment::validate(load({kGbEq}))), Counts{});
    // NL holds one Substation (and three VoltageLevels).
    const Violations nl = equipment::validate(load({kNlEq}));
    ASSERT_EQ(nl.size(), 1u);
    EXPECT_EQ(nl[0].rule_id, "eq600:Substation-count");
    EXPECT_EQ(
        nl[0].message,
        "The model has either one Substation or a Substation per VoltageLevel. Number of Substation-s: 1. Number of "
        "VoltageLevel-s: 3.");
}

TEST_F(EquipmentRealModels, NotSolvedModuleNeedsTopology) {
    // Equipment data alone has no topological nodes: the line-end rules find nothing.
    EXPECT_EQ(count_by_rule(equipment_not_solved_mas::validate(load({kBeEq}))), Counts{});
    EXPECT_EQ(count_by_rule(equipment_not_solved_mas::validate(load({kGbEq, kGbTp, kSmallBd}))), Counts{});

    // BE with topology and boundary: five tie lines end in boundary nodes of another nominal
    // voltage (220 against 225, 380 against 400). Each of those nodes has BE's line and BE's
    // equivalent; the HVDC boundary node, which no terminal of BE (or NL) reaches, is not judged.
    const Violations be = equipment_not_solved_mas::validate(load({kBeEq, kMicroTp, kMicroBd}));
    EXPECT_EQ(count_by_rule(be), (Counts{{"eqn301:ACLineSegment-baseVoltage", 5}}));
    bool checked = false;
    for (const Violation& v : be) {
        if (v.object_id != "_17086487-56ba-4979-b8de-064025a6b4da") continue;
        EXPECT_EQ(
            v.message,
            "The ACLineSegment has different BaseVoltage.nominalVoltage at the two ends. Voltage at end 1 is: 220. "
            "Voltage at end 2 is: 225.");
        checked = true;
    }
    EXPECT_TRUE(checked);
    // Without its equivalent at one boundary node, BE leaves that node without one.
    pelmost::CimDataset without = load({kBeEq, kMicroTp, kMicroBd});
    without.remove("_14b352cb-5574-40c5-bf83-0ed3574554a3");
    const Violations missing = equipment_not_solved_mas::validate(without);
    EXPECT_EQ(count_by_rule(missing),
              (Counts{{"eqn301:ACLineSegment-baseVoltage", 5}, {"eqn600:BoundaryPoint-bppl1Bppl2", 1}}));
}

TEST_F(EquipmentRealModels, BoundaryRuleOnBoundaryFiles) {
    // Boundary files hold no TieFlow and no terminal: alone, no model reaches their points.
    EXPECT_EQ(count_by_rule(equipment_boundary::validate(load({kMicroBd}))), Counts{});
    EXPECT_EQ(count_by_rule(equipment_boundary::validate(load({kSmallBd}))), Counts{});
    // With the equipment: every point a model reaches has its tie flows (MicroGrid's HVDC point
    // is reached by no model of the set).
    EXPECT_EQ(count_by_rule(equipment_boundary::validate(load({kBeEq, kNlEq, kMicroBd}))), Counts{});
    EXPECT_EQ(count_by_rule(equipment_boundary::validate(load({kGbEq, kSmallBd}))), Counts{});
    // A point whose tie flow BE leaves out, while BE's line still reaches it.
    pelmost::CimDataset without = load({kBeEq, kMicroBd});
    without.remove("_29df7113-56b3-4617-a5a7-77a251947d8c");
    EXPECT_EQ(count_by_rule(equipment_boundary::validate(without)),
              (Counts{{"eqbdn301:BoundaryPoint.isExcludedFromAreaInterchange-requiredTieFlow", 1}}));
}

}  // namespace
}  // namespace dravelin::rules
