#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "morvane/classes/ac_line_segment.hpp"
#include "pelmost/decode_files.hpp"

namespace {

namespace fs = std::filesystem;

class DecodeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("pelmost_decode_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::string missing() const { return (dir_ / "missing.xml").string(); }

    fs::path dir_;
};

const std::string A = "<rdf:RDF><cim:ACLineSegment rdf:ID=\"l\"><cim:ACLineSegment.r>1</cim:ACLineSegment.r>"
                      "<cim:X.refs rdf:resource=\"#p\"/></cim:ACLineSegment>"
                      "<cim:ACLineSegment rdf:ID=\"m\"/><cim:ACLineSegment rdf:ID=\"l\"><cim:ACLineSegment.r>1"
                      "</cim:ACLineSegment.r><cim:X.refs rdf:resource=\"#p\"/></cim:ACLineSegment></rdf:RDF>";
const std::string B = "<rdf:RDF><cim:ACLineSegment rdf:about=\"#l\"><cim:ACLineSegment.x>2</cim:ACLineSegment.x>"
                      "<cim:X.refs rdf:resource=\"#q\"/><cim:X.refs rdf:resource=\"#r\"/></cim:ACLineSegment></rdf:RDF>";
const std::string BAD = "<rdf:RDF><a></b></rdf:RDF>";

TEST_F(DecodeFiles, ReadErrorsCarryTheSystemText) {
    pelmost::DecodeResult missing_file = pelmost::decode_file(missing());
    ASSERT_FALSE(missing_file);
    EXPECT_EQ(missing_file.error().message(), "No such file or directory (os error 2)");

    pelmost::DecodeResult directory = pelmost::decode_file(dir_.string());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message(), "Is a directory (os error 21)");

    pelmost::DecodeResult latin1 = pelmost::decode_file(write("latin1.xml", "<rdf:RDF>caf\xE9</rdf:RDF>"));
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().message(), "stream did not contain valid UTF-8");

    // A FIFO without a writer would block in open, /dev/zero never ends: both are refused at
    // once, like every other file that is not a regular one.
    const fs::path fifo = dir_ / "fifo.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& special : {fifo.string(), std::string("/dev/zero"), std::string("/dev/null")}) {
        SCOPED_TRACE(special);
        pelmost::DecodeResult result = pelmost::decode_file(special);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "not a regular file");
    }

    pelmost::DecodeResult empty = pelmost::decode_file(write("empty.xml", ""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
}

TEST(Utf8, StrictValidation) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"plain ascii text", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},              // overlong
        {"\xE0\x80\xAF", false},          // overlong
        {"\xED\xA0\x80", false},          // surrogate
        {"\xF4\x90\x80\x80", false},      // past U+10FFFF
        {"\xC3", false},                  // cut short
        {"abcdefgh\x80", false},          // stray continuation after an ASCII run
        {"\xF5\x80\x80\x80", false},
    };
    for (const auto& [bytes, valid] : cases) EXPECT_EQ(pelmost::is_valid_utf8(bytes), valid) << bytes;
}

TEST_F(DecodeFiles, DecodeFilesMergesInOrderAndStopsAtTheFirstError) {
    pelmost::DecodeResult none = pelmost::decode_files({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->entries.empty());

    const std::string a = write("a.xml", A);
    const std::string b = write("b.xml", B);
    pelmost::DecodeResult one = pelmost::decode_files({a});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->mrids_of("ACLineSegment").size(), 2u);

    pelmost::DecodeResult both = pelmost::decode_files({a, b});
    ASSERT_TRUE(both);
    const auto* seg = both->find("l")->element->as<morvane::ACLineSegment>();
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->r, 1.0);
    EXPECT_EQ(seg->x, 2.0);
    EXPECT_EQ(*both->find("l")->block.fields.find("X.refs"), morvane::FieldValue::resource_list({"q", "r"}));

    pelmost::DecodeResult failed = pelmost::decode_files({a, missing(), write("bad.xml", BAD)});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "No such file or directory (os error 2)");
}

TEST_F(DecodeFiles, ParallelDecodingKeepsPathOrder) {
    pelmost::DatasetsResult none = pelmost::decode_files_parallel_separate({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    const std::string a = write("a.xml", A);
    const std::string b = write("b.xml", B);
    pelmost::DatasetsResult ok = pelmost::decode_files_parallel_separate({b, a, b});
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 3u);
    EXPECT_EQ((*ok)[0].entries.size(), 1u);
    EXPECT_EQ((*ok)[1].entries.size(), 2u);
    EXPECT_EQ((*ok)[1].mrids_of("ACLineSegment").size(), 3u);  // document order, repeats kept

    pelmost::DatasetsResult single = pelmost::decode_files_parallel_separate({write("bad.xml", BAD)});
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().message(), "ill-formed document: expected `</a>`, but `</b>` was found");

    // The first failing path in path order decides, whichever finished first.
    std::string big = "<rdf:RDF>";
    for (int i = 0; i < 20000; ++i) big += "<cim:ACLineSegment rdf:ID=\"x" + std::to_string(i) + "\"/>";
    big += "</x>";
    pelmost::DatasetsResult two_bad =
        pelmost::decode_files_parallel_separate({a, write("big.xml", big), missing(), write("bad.xml", BAD)});
    ASSERT_FALSE(two_bad);
    EXPECT_EQ(two_bad.error().message(), "ill-formed document: expected `</rdf:RDF>`, but `</x>` was found");

    pelmost::DatasetsResult middle = pelmost::decode_files_parallel_separate({a, missing(), b});
    ASSERT_FALSE(middle);
    EXPECT_EQ(middle.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
