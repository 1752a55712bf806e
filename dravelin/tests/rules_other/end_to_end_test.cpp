// The hand-written rule modules through the whole pipeline: our own dynamics file, and the real
// CGMES 3.0 model sets with the common and quality rules switched on.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/pipeline.hpp"
#include "pelmost/decode_files.hpp"
#include "pelmost/rdf_reader.hpp"
#include "tests/rules_other/rules_fixture.hpp"

namespace dravelin::rules_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::filesystem::path kDyFile = std::filesystem::path(DRAVELIN_TESTS_DIR) / "data" / "small_machine_DY.xml";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::string> keys_of(const Violations& vs) {
    std::vector<std::string> out;
    for (const Violation& v : vs) out.push_back(v.rule_id + " " + v.object_id);
    return out;
}

// True when the module's own findings stand, in their order and as one block, in the pipeline's.
bool contains_block(const Violations& all, const Violations& block) {
    return std::search(all.begin(), all.end(), block.begin(), block.end()) != all.end();
}

Violations validate_texts(const std::vector<std::string>& texts, bool common, bool quality) {
    std::vector<pelmost::CimDataset> datasets;
    for (const std::string& text : texts) {
        auto decoded = pelmost::decode_str(text);
        EXPECT_TRUE(decoded.has_value());
        if (decoded.has_value()) datasets.push_back(std::move(decoded.value()));
    }
    Config config = combined_config(datasets, std::nullopt, std::nullopt, common, quality, {});
    return validate_files(std::move(datasets), config);
}

void replace_once(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

TEST(DynamicsEndToEnd, OwnDynamicsFileIsClean) {
    std::string text = read_text(kDyFile);
    ASSERT_FALSE(text.empty()) << kDyFile;
    auto decoded = pelmost::decode_str(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_THAT(rules::dynamics::validate(decoded.value()), IsEmpty());
    // Through the pipeline, with the common rules on: nothing from the common rules either.
    Violations vs = validate_texts({text}, true, false);
    std::vector<std::string> ours;
    for (const Violation& v : vs) {
        if (v.rule_id.starts_with("dy457:") || v.rule_id.starts_with("dyn457:") || v.rule_id.starts_with("all600:") ||
            v.rule_id.starts_with("io:")) {
            ours.push_back(v.rule_id + " " + v.object_id);
        }
    }
    EXPECT_THAT(ours, IsEmpty());
}

TEST(DynamicsEndToEnd, BrokenModelsAreReported) {
    std::string text = read_text(kDyFile);
    ASSERT_FALSE(text.empty());
    // A zero quadrature transient reactance on a round-rotor subtransient model, and a governor
    // that lost its machine association.
    replace_once(text, "xQuadTrans>0.55<", "xQuadTrans>0<");
    replace_once(text,
                 "<cim:TurbineGovernorDynamics.SynchronousMachineDynamics "
                 "rdf:resource=\"#_5a8d7c10-93b4-4e21-8f5c-0a1b2c3d4e51\"/>",
                 "");
    replace_once(text, "<cim:SynchronousMachineTimeConstantReactance rdf:ID=",
                 "<cim:SynchronousMachineSimplified rdf:ID=\"_0d1e2f30-4152-4637-8899-aabbccddeeff\">"
                 "<cim:RotatingMachineDynamics.saturationFactor>0.2</cim:RotatingMachineDynamics.saturationFactor>"
                 "</cim:SynchronousMachineSimplified>"
                 "<cim:SynchronousMachineTimeConstantReactance rdf:ID=");
    replace_once(text,
                 "<cim:ExcitationSystemDynamics.SynchronousMachineDynamics "
                 "rdf:resource=\"#_5a8d7c10-93b4-4e21-8f5c-0a1b2c3d4e51\"/>",
                 "<cim:ExcitationSystemDynamics.SynchronousMachineDynamics "
                 "rdf:resource=\"#_0d1e2f30-4152-4637-8899-aabbccddeeff\"/>");
    auto decoded = pelmost::decode_str(text);
    ASSERT_TRUE(decoded.has_value());
    Violations ours = rules::dynamics::validate(decoded.value());
    EXPECT_TRUE(contains_block(validate_texts({text}, false, false), ours));
    EXPECT_THAT(keys_of(ours),
                ElementsAre("dy457:ExcitationSystemDynamics.SynchronousMachineDynamicsSynchronousMachineSimplified-"
                            "valueType _7c1e9a32-5b84-4f06-a2d9-3e4f5a6b7c82",
                            "dy457:SynchronousMachineTimeConstantReactance-modelType-SubtransientRoundRotor "
                            "_5a8d7c10-93b4-4e21-8f5c-0a1b2c3d4e51",
                            "dyu:SynchronousMachineSimplified-requiredAttributes _0d1e2f30-4152-4637-8899-aabbccddeeff",
                            "dyu:TurbineGovernorDynamics _9e3b2d54-1a76-4c8f-b0e1-5f6a7b8c9d03"));
}

std::vector<std::string> model_files(const std::string& set) {
    std::vector<std::string> files;
    std::filesystem::path dir = std::filesystem::path(VELKAR_DATA_DIR) / "cgmes3" / set;
    if (!std::filesystem::exists(dir)) return files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() == ".xml") files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The rule-id counts of the findings of the hand-written modules of the common, quality and
// per-profile rule sets.
std::map<std::string, int> own_rule_counts(const Violations& vs) {
    static const char* const kPrefixes[] = {
        "all600:",  "io:",      "sm456:",  "sm600:",  "sm6002:", "quality:", "sshu:",  "ssh456:",
        "sshn301:", "sshn456:", "tpn301:", "tpn456:", "tpn600:", "svu:",     "sv456:", "svs301:",
        "svs456:",  "scu:",     "sc452:",  "sc600:",  "scn301:", "opn452:",  "dlu:"};
    std::map<std::string, int> counts;
    for (const Violation& v : vs) {
        for (const char* prefix : kPrefixes) {
            if (v.rule_id.starts_with(prefix)) {
                ++counts[v.rule_id];
                break;
            }
        }
    }
    return counts;
}

Violations validate_model_set(const std::string& set, std::optional<bool> solved = std::nullopt,
                              const std::string& only_file = "") {
    std::vector<std::string> files = model_files(set);
    if (!only_file.empty())
        std::erase_if(files, [&](const std::string& f) { return f.find(only_file) == std::string::npos; });
    if (files.empty()) return {};
    auto decoded = pelmost::decode_files_parallel_separate(files);
    EXPECT_TRUE(decoded.has_value());
    if (!decoded.has_value()) return {};
    std::vector<pelmost::CimDataset> datasets = std::move(decoded.value());
    Config config = combined_config(datasets, std::nullopt, solved, true, true, {});
    return validate_files(std::move(datasets), config);
}

TEST(RealModelsOwnRules, MicroGrid) {
    if (model_files("MicroGrid").empty()) GTEST_SKIP() << "model set not available";
    Violations vs = validate_model_set("MicroGrid");
    std::map<std::string, int> counts = own_rule_counts(vs);
    for (const auto& [rule, count] : counts) std::cout << "MicroGrid " << rule << " " << count << "\n";
    // Every file carries a header, and the merged model regulates voltages with tap changers.
    EXPECT_EQ(counts.count("all600:All-HGEN2"), 0u);
    EXPECT_EQ(counts.count("quality:PowerTransformer.noTapChangerControl"), 0u);
    // The boundary file's tie line _...caa3 repeats the mRID value of tie line _...caa2.
    EXPECT_EQ(counts["all600:All-GENC1"], 1);
}

TEST(RealModelsOwnRules, SmallGrid) {
    if (model_files("SmallGrid").empty()) GTEST_SKIP() << "model set not available";
    Violations vs = validate_model_set("SmallGrid");
    std::map<std::string, int> counts = own_rule_counts(vs);
    for (const auto& [rule, count] : counts) std::cout << "SmallGrid " << rule << " " << count << "\n";
    EXPECT_EQ(counts.count("all600:All-HGEN2"), 0u);
    // Line 24-70: x 71.69976 ohm over r 0.38507 ohm.
    auto line = std::find_if(vs.begin(), vs.end(),
                             [](const Violation& v) { return v.rule_id == "quality:ACLineSegment.xrRatioTooLarge"; });
    ASSERT_NE(line, vs.end());
    EXPECT_EQ(line->object_id, "_04549836-c766-11e1-8775-005056c00008");
    EXPECT_EQ(line->message, "ACLineSegment.x/ACLineSegment.r ratio (186.1993) exceeds the threshold of 50.");
    // A discrete voltage control whose SSH file gives no target deadband: the set's EQ file
    // carries one (2) for the same control, and the rule reads the set; the SSH file validated
    // alone lacks it.
    EXPECT_THAT(ids_of(vs, "sshu:RegulatingControl.targetDeadband-applicability"), IsEmpty());
    EXPECT_THAT(ids_of(validate_model_set("SmallGrid", std::nullopt, "_SSH_"),
                       "sshu:RegulatingControl.targetDeadband-applicability"),
                ElementsAre("_5f711f63-f631-45d3-b26c-33821ab2ee56"));
}

// The same sets validated as not solved: the not-solved SSH, TP and SC modules run instead of the
// solved-model ones.
TEST(RealModelsOwnRules, NotSolved) {
    for (const char* set : {"MicroGrid", "SmallGrid"}) {
        if (model_files(set).empty()) continue;
        Violations vs = validate_model_set(set, false);
        std::map<std::string, int> counts = own_rule_counts(vs);
        for (const auto& [rule, count] : counts) std::cout << set << " not solved " << rule << " " << count << "\n";
        // The solved-model rules stay out, but for the dangling references, which the common
        // rules bring whatever the state of the model.
        for (const auto& [rule, count] : counts) {
            if (rule == "sm600:All-DanglingReferences") continue;
            EXPECT_FALSE(rule.starts_with("sm") || rule.starts_with("svs")) << rule;
        }
    }
}

}  // namespace
}  // namespace dravelin::rules_test
