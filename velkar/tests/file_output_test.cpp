#include "velkar/file_output.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velkar {
namespace {

namespace fs = std::filesystem;

class FileOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velkar_file_output_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    fs::path root_;
};

TEST_F(FileOutputTest, CreatesNestedDirectoriesAndAcceptsExistingOnes) {
    const std::string dir = (root_ / "a" / "b" / "c").string();
    EXPECT_EQ(create_directories(dir), std::nullopt);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(create_directories(dir), std::nullopt);
    EXPECT_EQ(create_directories(dir + "/"), std::nullopt);
    EXPECT_EQ(create_directories((root_ / "x//y").string()), std::nullopt);
    EXPECT_TRUE(fs::is_directory(root_ / "x" / "y"));
    EXPECT_EQ(create_directories(""), std::nullopt);
}

TEST_F(FileOutputTest, ARegularFileInTheWayGivesTheSystemText) {
    const fs::path file = root_ / "plain";
    std::ofstream(file) << "x";
    EXPECT_EQ(create_directories(file.string()), std::optional<std::string>("File exists (os error 17)"));
    EXPECT_EQ(create_directories((file / "below").string()),
              std::optional<std::string>("Not a directory (os error 20)"));
}

TEST_F(FileOutputTest, WritesAndTruncates) {
    const std::string path = join_path(root_.string(), "EQ.xml");
    EXPECT_EQ(write_whole_file(path, "a longer first text"), std::nullopt);
    EXPECT_EQ(write_whole_file(path, "short"), std::nullopt);
    EXPECT_EQ(read(path), "short");
    EXPECT_EQ(write_whole_file((root_ / "missing" / "f.xml").string(), "x"),
              std::optional<std::string>("No such file or directory (os error 2)"));
}

TEST(FileOutput, JoinsPaths) {
    EXPECT_EQ(join_path("", "EQ.xml"), "EQ.xml");
    EXPECT_EQ(join_path("out", "EQ.xml"), "out/EQ.xml");
    EXPECT_EQ(join_path("out/", "EQ.xml"), "out/EQ.xml");
    EXPECT_EQ(join_path("/", "EQ.xml"), "/EQ.xml");
}

TEST(FileOutput, ProfileTextsThatWouldLeaveTheDirectoryAreRefused) {
    for (const char* good : {"EQ", "SSH", "", "EQ.v2", "a..b", "...", " "}) {
        EXPECT_EQ(profile_file_name_problem(good), std::nullopt) << good;
    }
    for (const char* bad : {"../EQ", "/etc/passwd", "a/b", "..", ".", "EQ/"}) {
        EXPECT_NE(profile_file_name_problem(bad), std::nullopt) << bad;
    }
    EXPECT_NE(profile_file_name_problem(std::string_view("EQ\0x", 4)), std::nullopt);
}

TEST(FileOutput, OsErrorTextHasTheCode) { EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)"); }

}  // namespace
}  // namespace velkar
