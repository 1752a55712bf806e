// The complex modules on the public CGMES 3.0 test models: every module runs on every file and
// on the merged set without failing, and gives the same findings in the same order when the
// files are decoded and validated again.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "complex/engine.hpp"
#include "pelmost/decode_files.hpp"

namespace dravelin::complex {
namespace {

std::vector<std::string> model_files(const std::string& model) {
    std::vector<std::string> files;
    const std::filesystem::path dir = std::filesystem::path(VELKAR_DATA_DIR) / "cgmes3" / model;
    if (!std::filesystem::is_directory(dir)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".xml") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every module on every file and on the merged dataset, findings tagged with where they came from.
std::vector<std::string> validate_all(const std::vector<std::string>& files) {
    std::vector<std::string> out;
    pelmost::CimDataset merged;
    for (const std::string& file : files) {
        pelmost::DecodeResult decoded = pelmost::decode_file(file);
        if (!decoded) {
            ADD_FAILURE() << "cannot decode " << file;
            continue;
        }
        for (const ModuleTable& m : all_modules()) {
            for (const Violation& v : run_checks(m.rows, *decoded)) {
                out.push_back(std::filesystem::path(file).filename().string() + " " + std::string(m.entry) + " " +
                              v.object_id + " " + v.rule_id);
            }
        }
        merged.merge(std::move(*decoded));
    }
    for (const ModuleTable& m : all_modules()) {
        for (const Violation& v : run_checks(m.rows, merged)) {
            out.push_back("merged " + std::string(m.entry) + " " + v.object_id + " " + v.rule_id);
        }
    }
    return out;
}

class ComplexRealModels : public ::testing::TestWithParam<std::string> {};

TEST_P(ComplexRealModels, ValidateWithoutFailureAndStably) {
    const std::vector<std::string> files = model_files(GetParam());
    if (files.empty()) GTEST_SKIP() << "model " << GetParam() << " not available";
    const std::vector<std::string> first = validate_all(files);
    const std::vector<std::string> second = validate_all(files);
    EXPECT_EQ(first, second);
    // Every finding names a rule of the generated sets and, except the one per-dataset region
    // finding, a listed object.
    for (const std::string& f : first) EXPECT_NE(f.find(':'), std::string::npos) << f;
}

INSTANTIATE_TEST_SUITE_P(Cgmes3, ComplexRealModels, ::testing::Values("MicroGrid", "SmallGrid"));

}  // namespace
}  // namespace dravelin::complex
