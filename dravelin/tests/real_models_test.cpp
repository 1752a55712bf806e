// Validation of the real CGMES 3.0 model sets: no failure, and the same findings on every run.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dravelin/detect.hpp"
#include "dravelin/dispatch.hpp"
#include "dravelin/pipeline.hpp"
#include "dravelin/modules.hpp"
#include "dravelin/simple/drivers.hpp"
#include "src/pipeline_impl.hpp"
#include "tests/files_in_turn.hpp"
#include "pelmost/dataset_builder.hpp"
#include "pelmost/decode_files.hpp"
#include "pelmost/rdf_reader.hpp"
#include "velkar_testing/datasets.hpp"

namespace dravelin {
namespace {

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

std::vector<pelmost::CimDataset> decode(const std::vector<std::string>& files) {
    auto result = pelmost::decode_files_parallel_separate(files);
    EXPECT_TRUE(result.has_value());
    return result.has_value() ? std::move(result.value()) : std::vector<pelmost::CimDataset>();
}

std::vector<std::string> keys(const Violations& vs) {
    std::vector<std::string> out;
    for (const Violation& v : vs) out.push_back(v.object_id + "|" + v.rule_id + "|" + v.property + "|" + v.message);
    return out;
}

class PipelineRealModels : public ::testing::TestWithParam<const char*> {};

TEST_P(PipelineRealModels, ValidatesDeterministically) {
    std::vector<std::string> files = model_files(GetParam());
    if (files.empty()) GTEST_SKIP() << "model set not available";

    std::vector<pelmost::CimDataset> first = decode(files);
    ASSERT_EQ(first.size(), files.size());
    // The header and simple-driver findings of each file, in their defined order.
    std::vector<Violations> headers;
    for (const auto& ds : first) headers.push_back(validate_p61970_552_header_ap_con_simple_shacl(ds));

    Config config = combined_config(first, std::nullopt, std::nullopt, true, true, {});
    EXPECT_FALSE(config.profiles.empty());
    Violations a = validate_files(std::move(first), config);
    Violations b = validate_files(decode(files), config);
    EXPECT_EQ(a.size(), b.size());
    std::vector<std::string> ka = keys(a), kb = keys(b);
    std::sort(ka.begin(), ka.end());
    std::sort(kb.begin(), kb.end());
    EXPECT_EQ(ka, kb);

    // Every finding has its eight texts filled as the templates define them.
    for (const Violation& v : a) {
        EXPECT_FALSE(v.rule_id.empty());
        EXPECT_TRUE(v.severity == "sh:Violation" || v.severity == "sh:Warning" || v.severity == "sh:Info");
    }

    // Phase 1 starts with the first file's header findings.
    ASSERT_GE(a.size(), headers[0].size());
    EXPECT_TRUE(std::equal(headers[0].begin(), headers[0].end(), a.begin()));

    // Silencing every rule id that occurred leaves nothing.
    std::vector<std::string> all_ids;
    for (const Violation& v : a) all_ids.push_back(v.rule_id);
    Config silent = config;
    silent.silence = all_ids;
    EXPECT_TRUE(validate_files(decode(files), silent).empty());
}

TEST_P(PipelineRealModels, PartsOnTheWorkersReportWhatTheFilesInTurnReport) {
    // The built-in checks cut into parts (each module a task, on however many workers) give the
    // findings, in the order, of each file's checks in turn followed by the dataset-wide ones.
    std::vector<std::string> files = model_files(GetParam());
    if (files.empty()) GTEST_SKIP() << "model set not available";
    for (const auto& [common, quality] : {std::pair{true, true}, std::pair{false, false}}) {
        std::vector<pelmost::CimDataset> datasets = decode(files);
        const Config config = combined_config(datasets, std::nullopt, std::nullopt, common, quality, {});
        const Violations in_turn = testing::validate_files_in_turn(std::move(datasets), config);
        // With the common and quality rules both sets have findings to compare; with the default
        // flags SmallGrid has none.
        if (common && quality) {
            EXPECT_FALSE(in_turn.empty());
        }
        for (std::size_t workers : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
            const Violations parts = detail::validate_files(decode(files), config, workers);
            EXPECT_EQ(parts, in_turn) << common << quality << " workers " << workers;
        }
    }
}

TEST_P(PipelineRealModels, ModulePartsJoinedAreTheModule) {
    // The rule modules that run cut into parts: their parts, run in turn on the merged set and
    // joined in order, give what the module gives.
    std::vector<std::string> files = model_files(GetParam());
    if (files.empty()) GTEST_SKIP() << "model set not available";
    std::vector<pelmost::CimDataset> datasets = decode(files);
    // Regions past one per authority of the set's headers, for the region count to report.
    std::string regions =
        "<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\" "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
    for (int i = 0; i < 4; ++i) regions += "<cim:GeographicalRegion rdf:ID=\"_extra" + std::to_string(i) + "\"/>";
    regions += "</rdf:RDF>";
    auto extra = pelmost::decode_str(regions);
    ASSERT_TRUE(extra.has_value());
    datasets.push_back(std::move(extra.value()));
    const pelmost::CimDataset merged = velkar_testing::merge_all(std::move(datasets));
    struct Module {
        const char* name;
        Violations (*validate)(const CimDataset&);
        std::vector<Check> (*parts)();
    };
    const Module modules[] = {
        {"equipment", rules::equipment::validate, rules::equipment::parts},
        {"common", rules::common::validate, rules::common::parts},
        {"common_solved_mas", rules::common_solved_mas::validate, rules::common_solved_mas::parts},
        {"quality", rules::quality::validate, rules::quality::parts},
    };
    for (const Module& module : modules) {
        Violations joined;
        const std::vector<Check> parts = module.parts();
        EXPECT_GT(parts.size(), 1u) << module.name;
        for (const Check& part : parts) {
            Violations some = part(merged);
            joined.insert(joined.end(), some.begin(), some.end());
        }
        EXPECT_EQ(joined, module.validate(merged)) << module.name;
    }

    // The equipment profile's generated modules, the largest cut into runs of its rows.
    const ProfileParts eq = profile_in_set_parts("EQ", Config{});
    EXPECT_GT(eq.before_simple.size(), 4u);
    Violations joined;
    for (const Check& part : eq.before_simple) append_findings(joined, part(merged));
    Violations whole = validate_p61970_301_equipment_ap_con_complex_shacl(merged);
    append_findings(whole, validate_p61970_452_equipment_ap_con_complex_shacl(merged));
    append_findings(
        whole, check_p61970_600_1_equipment_ap_con_complex_shacl_terminal_terminal_connectivity_node_required(merged));
    append_findings(whole, validate_p61970_600_2_equipment_ap_con_complex_shacl(merged));
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(joined, whole);
}

TEST_P(PipelineRealModels, SimpleChecksInPartsJoinToTheWholeModule) {
    std::vector<std::string> files = model_files(GetParam());
    if (files.empty()) GTEST_SKIP() << "model set not available";
    for (const pelmost::CimDataset& ds : decode(files)) {
        for (const std::string& code : detect_config(ds).profiles) {
            const Violations whole = simple_local(ds, code);
            for (std::size_t parts : {2u, 7u, 64u}) {
                Violations joined;
                for (std::size_t part = 0; part < parts; ++part) {
                    append_findings(joined, simple_profile_part(code, ds, part, parts));
                }
                EXPECT_EQ(joined, whole) << code << " in " << parts << " parts";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cgmes3, PipelineRealModels, ::testing::Values("MicroGrid", "SmallGrid"));

}  // namespace
}  // namespace dravelin
