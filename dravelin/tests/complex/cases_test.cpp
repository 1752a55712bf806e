// Runs the case files of tests/complex/cases: a model fragment in RDF/XML, read by the real
// reader, and the findings that a module or a single check must give for it, in order.
//
// File layout:
//   # name: ...            (comment lines start with '#')
//   run <module entry point or check function name>
//   <RDF/XML lines>
//   ----
//   <object_id> <rule_id>  (one line per expected finding; nothing for none)
// A file may hold several such blocks, separated by a line "====".

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "complex/engine.hpp"
#include "pelmost/rdf_reader.hpp"

namespace dravelin::complex {
namespace {

const std::filesystem::path kCases = std::filesystem::path(DRAVELIN_TESTS_DIR) / "complex" / "cases";

struct Block {
    std::string run;
    std::string model;
    std::vector<std::string> expected;
    int line = 0;
};

std::vector<Block> parse(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<Block> blocks(1);
    bool in_expected = false;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        Block& b = blocks.back();
        if (line == "====") {
            blocks.emplace_back();
            in_expected = false;
        } else if (line == "----") {
            in_expected = true;
        } else if (in_expected) {
            if (!line.empty()) b.expected.push_back(line);
        } else if (line.rfind("run ", 0) == 0) {
            b.run = line.substr(4);
            b.line = n;
        } else if (!line.empty() && line[0] != '#') {
            b.model += line + "\n";
        }
    }
    return blocks;
}

std::span<const CheckRow> rows_named(std::string_view name) {
    for (const ModuleTable& m : all_modules()) {
        if (m.entry == name) return m.rows;
    }
    const CheckRow* row = find_check(name);
    return row == nullptr ? std::span<const CheckRow>() : std::span<const CheckRow>(row, 1);
}

TEST(ComplexCases, EveryCaseFileGivesItsFindings) {
    ASSERT_TRUE(std::filesystem::is_directory(kCases)) << kCases;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(kCases)) {
        if (entry.path().extension() == ".test") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        for (const Block& b : parse(file)) {
            SCOPED_TRACE(file.filename().string() + ":" + std::to_string(b.line) + " " + b.run);
            const std::span<const CheckRow> rows = rows_named(b.run);
            ASSERT_FALSE(rows.empty()) << "unknown module or check";
            const pelmost::DecodeResult ds = pelmost::decode_str(b.model);
            ASSERT_TRUE(ds.has_value()) << "the model does not decode";
            std::vector<std::string> got;
            for (const Violation& v : run_checks(rows, *ds)) got.push_back(v.object_id + " " + v.rule_id);
            EXPECT_EQ(got, b.expected);
        }
    }
}

}  // namespace
}  // namespace dravelin::complex
