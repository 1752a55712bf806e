#include "velkar/file_output.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

TEST_F(FileOutputTest, PartsAreWrittenInOrderWhateverTheirNumberAndSizes) {
    // More parts than one system call takes, empty ones among them, and one large part.
    struct Case {
        const char* name;
        std::vector<std::string> parts;
    };
    std::vector<std::string> many;
    for (int i = 0; i < 5000; ++i) many.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + ",");
    const std::vector<Case> cases = {
        {"none", {}},
        {"empty ones", {"", "", ""}},
        {"a few", {"<a>", "", "text", "</a>\n"}},
        {"many", many},
        {"large", {"head", std::string(3 << 20, 'x'), "tail"}},
    };
    for (const Case& c : cases) {
        const std::string path = join_path(root_.string(), std::string(c.name) + ".xml");
        std::string joined;
        for (const std::string& part : c.parts) joined += part;
        EXPECT_EQ(write_whole_file(path, std::span<const std::string>(c.parts)), std::nullopt) << c.name;
        EXPECT_EQ(read(path), joined) << c.name;
    }
}

TEST_F(FileOutputTest, DocumentsAreWrittenInTurnUpToTheFirstFailureInTheirOrder) {
    // Documents are named by their index; make() fails at fail_make, the file of fail_write
    // cannot be created (its directory is missing), and the file of fail_rename is written but
    // cannot replace what stands at its path (a directory that holds a file), which shows only
    // when it is flushed and renamed, after later documents may have been made and written.
    struct Case {
        std::size_t fail_make;
        std::size_t fail_write;
        std::size_t fail_rename;
        std::optional<std::string> failure;
        std::size_t written;  // documents 0 .. written-1 are on disk, no other
    };
    const std::size_t kNone = 99;
    const std::string missing = "No such file or directory (os error 2)";
    const std::string blocked = "Is a directory (os error 21)";
    const std::vector<Case> cases = {
        {kNone, kNone, kNone, std::nullopt, 5},
        {0, kNone, kNone, "cannot make 0", 0},
        {3, kNone, kNone, "cannot make 3", 3},
        {kNone, 0, kNone, missing, 0},
        {kNone, 2, kNone, missing, 2},
        {kNone, 4, kNone, missing, 4},
        {kNone, kNone, 0, blocked, 0},
        {kNone, kNone, 2, blocked, 2},
        {kNone, kNone, 4, blocked, 4},
        // The first failure in document order wins, whichever stage it is found in.
        {3, 2, kNone, missing, 2},
        {2, 3, kNone, "cannot make 2", 2},
        {3, kNone, 1, blocked, 1},
        {1, kNone, 3, "cannot make 1", 1},
        {kNone, 3, 1, blocked, 1},
        {kNone, 1, 3, missing, 1},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const fs::path dir = root_ / ("case" + std::to_string(n));
        fs::create_directories(dir / "blocked");
        std::ofstream(dir / "blocked" / "inside") << "x";
        std::vector<std::size_t> made;
        const auto path_of = [&](std::size_t i) {
            if (i == c.fail_write) return (dir / "missing" / "f.xml").string();
            if (i == c.fail_rename) return (dir / "blocked").string();
            return (dir / (std::to_string(i) + ".xml")).string();
        };
        const auto make = [&](std::size_t i, const PartSink& sink) -> std::optional<std::string> {
            made.push_back(i);
            sink("document ");
            // A document that fails to be made does so after some of its parts went out.
            if (i == c.fail_make) return "cannot make " + std::to_string(i);
            sink(std::to_string(i));
            // The last part from another thread, as a writer's pool hands them.
            std::thread([&] { sink(std::string(i * 100000, 'x')); }).join();
            return std::nullopt;
        };
        EXPECT_EQ(write_documents(5, path_of, make), c.failure) << n;
        for (std::size_t i = 0; i < 5; ++i) {
            const fs::path file = dir / (std::to_string(i) + ".xml");
            EXPECT_EQ(fs::exists(file), i < c.written) << n << " " << i;
            if (i < c.written) {
                EXPECT_EQ(read(file), "document " + std::to_string(i) + std::string(i * 100000, 'x'));
            }
        }
        EXPECT_TRUE(fs::is_directory(dir / "blocked")) << n;
        // Documents are made in order, and none beyond the one after a failure found in making or
        // writing.
        for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(made[i], i) << n;
        EXPECT_LE(made.size(), std::min<std::size_t>(5, std::min(c.fail_make, c.fail_write) + 2)) << n;
        std::size_t leftovers = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.path().filename().string().find(".tmp-") != std::string::npos) ++leftovers;
        }
        EXPECT_EQ(leftovers, 0U) << n;
    }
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

}  // namespace
}  // namespace velkar
