// Decodes the published CGMES 3.0 test models and checks them against an independent count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "morvane/classes/ac_line_segment.hpp"
#include "morvane/classes/full_model.hpp"
#include "morvane/classes/sv_voltage.hpp"
#include "morvane/schema.hpp"
#include "pelmost/decode_files.hpp"
#include "pelmost/entry_fields.hpp"

namespace {

namespace fs = std::filesystem;

// The model sets sit beside the repository; without them these tests are skipped (the ctest test
// shared_data reports their absence, and fails in CI).
class RealModels : public ::testing::Test {
protected:
    // GTEST_SKIP here keeps the test body from running, so the tests below use paths under the
    // data directory without checking for it again. Only the directory itself is looked for: a
    // missing model file shows up as a failed decode, not as a skip.
    void SetUp() override {
        if (!fs::is_directory(PELMOST_CGMES_DATA))
            GTEST_SKIP() << "public CGMES models not found under " PELMOST_CGMES_DATA;
    }
};

// The extension must match exactly, so a file ending in ".XML" is left out.
std::vector<std::string> model_files() {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(PELMOST_CGMES_DATA)) {
        if (entry.is_regular_file() && entry.path().extension() == ".xml") files.push_back(entry.path().string());
    }
    // Directory iteration has no specified order; sorting makes runs and their failure output
    // repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// Runs the Python counter on one file and reads "class count" pairs from its output until one does
// not parse. A pipe that cannot be opened and a script that prints nothing both give an empty map,
// so callers must treat empty as failure.
std::map<std::string, std::size_t> independent_counts(const std::string& path) {
    const std::string script = std::string(PELMOST_SOURCE_DIR) + "/tests/count_objects.py";
    const std::string command = std::string("/usr/bin/python3 '") + script + "' '" + path + "'";
    std::map<std::string, std::size_t> counts;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return counts;
    // The 511 in the scan format below leaves one byte for the terminator; change both numbers
    // together.
    char name[512];
    std::size_t count = 0;
    while (std::fscanf(pipe, "%511s %zu", name, &count) == 2) counts[name] = count;
    pclose(pipe);
    return counts;
}

TEST_F(RealModels, EveryFileDecodesWithTheIndependentCountPerClass) {
    const std::vector<std::string> files = model_files();
    // Guards against a sparse data directory, with which the loop would pass after checking little
    // or nothing.
    ASSERT_GE(files.size(), 16u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        pelmost::DecodeResult result = pelmost::decode_file(path);
        ASSERT_TRUE(result) << result.error().message();
        const std::map<std::string, std::size_t> expected = independent_counts(path);
        // With no counts the comparison loop would have nothing to compare and would pass.
        ASSERT_FALSE(expected.empty());
        for (const auto& [class_name, count] : expected) {
            // The script counts whatever classes the file holds, while the decoder lists only
            // those in the schema. A class unknown to the schema must therefore come back empty,
            // whatever its count.
            if (morvane::find_class(class_name) == nullptr) {
                EXPECT_TRUE(result->of_class(class_name).empty()) << class_name;
                continue;
            }
            EXPECT_EQ(result->of_class(class_name).size(), count) << class_name;
        }
        // The reverse direction: a class the decoder lists but the script never saw is a failure
        // too.
        std::size_t listed = 0;
        result->for_each_class([&](const std::string& class_name, pelmost::ClassRange objects) {
            listed += objects.size();
            EXPECT_TRUE(expected.contains(class_name)) << class_name;
        });
        // A lower bound only, so an object may be listed under more than one class: 10 objects
        // with one listed twice give 11, which passes. A sum below the size means some object is
        // in no list.
        EXPECT_GE(listed, result->size());
    }
}

TEST_F(RealModels, SpotCheckedValuesOfTheBelgianEquipment) {
    pelmost::DecodeResult result =
        pelmost::decode_file(std::string(PELMOST_CGMES_DATA) + "/MicroGrid/20210209T1930Z_1D_BE_EQ_9.xml");
    ASSERT_TRUE(result) << result.error().message();

    const pelmost::CimEntry* header = result->find("urn:uuid:9e7050a8-960b-4e1a-8e34-7f56bc2b2a7b");
    ASSERT_NE(header, nullptr);
    const auto* model = header->element->as<morvane::FullModel>();
    ASSERT_NE(model, nullptr);
    // Comparing whole vectors checks the order of the profiles as well as their values.
    EXPECT_EQ(model->profile, (std::vector<std::string>{"http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0",
                                                        "http://iec.ch/TC57/ns/CIM/Operation-EU/3.0",
                                                        "http://iec.ch/TC57/ns/CIM/ShortCircuit-EU/3.0"}));
    EXPECT_EQ(model->version, 5);
    EXPECT_EQ(model->dependent_on, (std::vector<std::string>{"urn:uuid:2399cbd0-9a39-11e0-aa80-0800200c9a66"}));
    // The three profiles above share one key, which the block must record as given more than once.
    EXPECT_TRUE(header->block.repeated_fields.contains("Model.profile"));

    const pelmost::CimEntry* line = result->find("_b18cd1aa-7808-49b9-a7cf-605eaf07b006");
    ASSERT_NE(line, nullptr);
    const auto* segment = line->element->as<morvane::ACLineSegment>();
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->name, "BE-Line_5");
    EXPECT_EQ(segment->short_name, "BE-L_5");
    // These comparisons are exact, with no tolerance: parsing must give the same value the
    // compiler gives for the literal.
    EXPECT_EQ(segment->length, 35.0);
    EXPECT_EQ(segment->r, 0.42);
    EXPECT_EQ(segment->b0ch, 3.40863E-05);
    // The reference keeps its leading underscore and carries no '#', the same form of id that find
    // is given above.
    EXPECT_EQ(segment->base_voltage, std::optional<std::string>("_35cf638d-9a9d-4ae5-ae90-2f01ef898cb6"));
    // Unlike the id used for the lookup, this field's value has no leading underscore.
    EXPECT_EQ(segment->m_rid, "b18cd1aa-7808-49b9-a7cf-605eaf07b006");
}

TEST_F(RealModels, SpotCheckedValuesOfTheSmallGridStateVariables) {
    pelmost::DecodeResult result =
        pelmost::decode_file(std::string(PELMOST_CGMES_DATA) + "/SmallGrid/20210112T1742Z_1D_GB_SV_001.xml");
    ASSERT_TRUE(result) << result.error().message();
    const pelmost::CimEntry* entry = result->find("_eac103dc-831b-440e-850f-716c733f32d9");
    ASSERT_NE(entry, nullptr);
    const auto* voltage = entry->element->as<morvane::SvVoltage>();
    ASSERT_NE(voltage, nullptr);
    EXPECT_EQ(voltage->angle, -9.133984);
    EXPECT_EQ(voltage->v, 132.7259);
    EXPECT_EQ(voltage->topological_node, std::optional<std::string>("_04520021-c766-11e1-8775-005056c00008"));
    // The three values checked above are all the fields the entry has.
    EXPECT_EQ(pelmost::copy_fields(*entry).fields.size(), 3u);
}

TEST_F(RealModels, WholeSetsDecodeInParallelAndMerged) {
    for (const char* set : {"MicroGrid", "SmallGrid"}) {
        SCOPED_TRACE(set);
        std::vector<std::string> paths;
        for (const std::string& path : model_files()) {
            // The slashes on both sides make the set name match a whole directory name, not part
            // of a longer one.
            if (path.find(std::string("/") + set + "/") != std::string::npos) paths.push_back(path);
        }
        pelmost::DatasetsResult separate = pelmost::decode_files_parallel_separate(paths);
        ASSERT_TRUE(separate) << separate.error().message();
        ASSERT_EQ(separate->size(), paths.size());
        std::size_t total = 0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            pelmost::DecodeResult alone = pelmost::decode_file(paths[i]);
            ASSERT_TRUE(alone);
            // Results are matched to paths by index, so the parallel decode must keep the input
            // order.
            EXPECT_EQ((*separate)[i].size(), alone->size()) << paths[i];
            total += alone->size();
        }
        pelmost::DecodeResult merged = pelmost::decode_files(paths);
        ASSERT_TRUE(merged);
        // Objects described in several files become one entry when merged: files of 3 and 4
        // entries sharing one id total 7 but merge to 6.
        EXPECT_LE(merged->size(), total);
        std::size_t listed = 0;
        merged->for_each_class([&](const std::string&, pelmost::ClassRange objects) { listed += objects.size(); });
        EXPECT_EQ(listed, merged->size());
    }
}

}  // namespace

namespace {

// A real file cut at every token boundary: each prefix that stops inside the root element fails
// with the cut-short error naming the innermost open element (never a partial model), a cut
// inside markup with a syntax error; never a crash or hang.
TEST_F(RealModels, TruncatedAtEveryTokenBoundary) {
    const std::string path = std::string(PELMOST_CGMES_DATA) + "/MicroGrid/20210209T1930Z_1D_NL_SSH_9.xml";
    pelmost::TextResult text = pelmost::read_utf8_file(path);
    ASSERT_TRUE(text) << text.error().message();
    pelmost::DecodeResult whole = pelmost::decode_str(*text);
    ASSERT_TRUE(whole);
    const std::size_t root_start = text->find("<rdf:RDF");
    const std::size_t root_end = text->rfind("</rdf:RDF>") + std::string("</rdf:RDF>").size();
    // The open elements at each boundary, tracked independently of the reader.
    std::vector<std::string> open;
    std::size_t cuts = 0;
    for (std::size_t cut = 0; cut <= text->size(); ++cut) {
        // A boundary lies before each '<', after each '>' and at the end of the text: "<a>x</a>"
        // is cut at 0, 3, 4 and 8.
        const bool boundary = cut == text->size() || (*text)[cut] == '<' || (cut > 0 && (*text)[cut - 1] == '>');
        if (!boundary) continue;
        // The stack is updated before the prefix is decoded, so an element whose start tag ends at
        // this cut already counts as open. Taking the last '<' as the tag's start relies on '<'
        // and '>' appearing in this file only as markup delimiters.
        if (cut > 0 && (*text)[cut - 1] == '>') {
            const std::size_t lt = text->rfind('<', cut - 1);
            const std::string_view tag = std::string_view(*text).substr(lt, cut - lt);
            if (tag.starts_with("</")) {
                open.pop_back();
            } else if (!tag.starts_with("<?") && !tag.starts_with("<!") && !tag.ends_with("/>")) {
                // For "<rdf:RDF x>" the search stops at 8 and the name is the 7 characters from 1.
                // Including '>' in the set covers tags without attributes.
                const std::size_t name_end = tag.find_first_of(" \t\r\n>", 1);
                open.emplace_back(tag.substr(1, name_end - 1));
            }
        }
        ++cuts;
        pelmost::DecodeResult part = pelmost::decode_str(std::string_view(*text).substr(0, cut));
        // A prefix without any of the root element decodes to an empty model, and one holding its
        // whole end tag equals the full decode; only cuts strictly between must fail.
        if (cut <= root_start || cut >= root_end) {
            ASSERT_TRUE(part) << cut << ": " << part.error().message();
            EXPECT_EQ(part->size(), cut <= root_start ? 0u : whole->size()) << cut;
            continue;
        }
        ASSERT_FALSE(part) << cut;
        ASSERT_FALSE(open.empty()) << cut;
        EXPECT_EQ(part.error().message(),
                  "ill-formed document: start tag not closed: `</" + open.back() + ">` not found before end of input")
            << cut;
    }
    EXPECT_TRUE(open.empty());
    // Shows that the loop really tried many cuts and did not skip nearly all positions.
    EXPECT_GT(cuts, 1000u);
    // Inside a tag, the unterminated-tag error.
    const std::size_t inside = text->find("rdf:about");
    pelmost::DecodeResult in_tag = pelmost::decode_str(std::string_view(*text).substr(0, inside));
    ASSERT_FALSE(in_tag);
    EXPECT_EQ(in_tag.error().message(), "syntax error: tag not closed: `>` not found before end of input");
}

}  // namespace
