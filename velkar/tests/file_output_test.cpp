#include "velkar/file_output.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

    // Temporary files left anywhere below dir.
    static std::size_t leftovers(const fs::path& dir) {
        std::size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.path().filename().string().find(".tmp-") != std::string::npos) ++count;
        }
        return count;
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

    // The directories made are named, each after its parent; those that existed are not.
    std::vector<std::string> made;
    EXPECT_EQ(create_directories((root_ / "a" / "b" / "d").string(), &made), std::nullopt);
    EXPECT_EQ(made, std::vector<std::string>{(root_ / "a" / "b" / "d").string()});
    made.clear();
    EXPECT_EQ(create_directories((root_ / "m" / "n" / "o").string(), &made), std::nullopt);
    EXPECT_EQ(made, (std::vector<std::string>{(root_ / "m").string(), (root_ / "m" / "n").string(),
                                              (root_ / "m" / "n" / "o").string()}));
    // Removed the last made first, while empty: a directory something was put in stays.
    std::ofstream(root_ / "m" / "kept") << "x";
    remove_directories(made);
    EXPECT_FALSE(fs::exists(root_ / "m" / "n"));
    EXPECT_EQ(read(root_ / "m" / "kept"), "x");
}

TEST_F(FileOutputTest, MadeDirectoriesGoUnlessKept) {
    // (directories to make, whether the call keeps them, a file put in the deepest one)
    struct Case {
        fs::path dir;
        bool keep;
        bool file;
    };
    const std::vector<Case> cases = {
        {root_ / "failed" / "b" / "c", false, false},
        {root_ / "kept" / "b" / "c", true, false},
        {root_ / "replaced" / "b" / "c", false, true},
    };
    for (const Case& c : cases) {
        {
            MadeDirectories made;
            ASSERT_EQ(create_directories(c.dir.string(), &made.paths), std::nullopt);
            if (c.file) std::ofstream(c.dir / "EQ.xml") << "x";
            if (c.keep) made.keep();
        }
        EXPECT_EQ(fs::is_directory(c.dir), c.keep || c.file) << c.dir;
        EXPECT_EQ(fs::exists(c.dir.parent_path().parent_path()), c.keep || c.file) << c.dir;
    }
    // A directory that existed before the call is never removed.
    fs::create_directories(root_ / "old");
    {
        MadeDirectories made;
        ASSERT_EQ(create_directories((root_ / "old").string(), &made.paths), std::nullopt);
    }
    EXPECT_TRUE(fs::is_directory(root_ / "old"));
}

TEST_F(FileOutputTest, AnOutputDirectoryThatCannotBeMadeGivesTheSystemTextAndNamesIt) {
    const fs::path file = root_ / "plain";
    std::ofstream(file) << "x";
    const fs::path dangling = root_ / "dangling";
    fs::create_symlink(root_ / "nowhere", dangling);
    const auto in_directory = [](const fs::path& path) { return "in directory \"" + path.string() + "\""; };
    const struct {
        fs::path dir;
        WriteFailure failure;
    } cases[] = {
        {file, {"File exists (os error 17)", in_directory(file)}},
        {file / "below", {"Not a directory (os error 20)", in_directory(file / "below")}},
        {dangling, {"File exists (os error 17)", in_directory(dangling)}},
        // The part of the path that could not be made is named.
        {dangling / "a" / "b", {"File exists (os error 17)", in_directory(dangling)}},
    };
    for (const auto& c : cases) EXPECT_EQ(create_directories(c.dir.string()), c.failure) << c.dir;
    EXPECT_EQ(read(file), "x");
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

TEST_F(FileOutputTest, WritesAndTruncates) {
    const std::string path = join_path(root_.string(), "EQ.xml");
    EXPECT_EQ(write_whole_file(path, "a longer first text"), std::nullopt);
    EXPECT_EQ(write_whole_file(path, "short"), std::nullopt);
    EXPECT_EQ(read(path), "short");
    const std::string missing = (root_ / "missing" / "f.xml").string();
    EXPECT_EQ(write_whole_file(missing, "x"), WriteFailure({"No such file or directory (os error 2)",
                                                            "in file \"" + missing + "\"; no file was replaced"}));
    fs::create_directory(root_ / "dir.xml");
    const std::string dir = (root_ / "dir.xml").string();
    EXPECT_EQ(write_whole_file(dir, "x"),
              WriteFailure({"Is a directory (os error 21)", "in file \"" + dir + "\"; no file was replaced"}));
    EXPECT_EQ(leftovers(root_), 0U);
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

TEST_F(FileOutputTest, DocumentsOfEverySizeAreWrittenByteForByte) {
    // A document's file is written in aligned blocks where its file system allows it, and the
    // rest through the page cache: sizes on and beside the edges of a page, of the first stage
    // (64 KiB) and of a whole block (1 MiB), and past the sizes at which a large file's blocks
    // grow (32 and 64 MiB), handed over in parts of uneven sizes that straddle those edges, two
    // documents at once from their own threads. On the test's folder and on a file system of
    // another kind, if the machine has one.
    constexpr std::size_t kKiB = 1024, kMiB = 1024 * kKiB;
    const std::vector<std::size_t> sizes = {0,
                                            1,
                                            4095,
                                            4096,
                                            4097,
                                            64 * kKiB - 1,
                                            64 * kKiB,
                                            64 * kKiB + 1,
                                            kMiB - 1,
                                            kMiB,
                                            kMiB + 1,
                                            2 * kMiB + 4096 + 7,
                                            5 * kMiB + 3,
                                            34 * kMiB + 7,
                                            70 * kMiB + 4096 + 3};
    // A text whose every byte tells its place, so that a block written twice or at the wrong
    // offset shows.
    const auto text_of = [](std::size_t size, std::size_t seed) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096 + seed) % 26);
        return text;
    };
    // Eight bytes of each document are amended after every part was taken, wherever they then
    // lie: in the first block, written past the page cache or still gathered, at the end, and
    // across the last block written and the bytes gathered after it.
    constexpr std::string_view kAmended = "AMENDED!";
    const auto amended_at = [&](std::size_t size) {
        std::vector<std::size_t> out;
        if (size < 16) return out;
        out = {5, size / 2, size - kAmended.size()};
        if (size >= kMiB + 16) out.push_back((size - 4) / kMiB * kMiB - 4);
        return out;
    };
    const auto written_of = [&](std::size_t size, std::size_t seed) {
        std::string text = text_of(size, seed);
        for (std::size_t at : amended_at(size)) text.replace(at, kAmended.size(), kAmended);
        return text;
    };
    std::vector<fs::path> folders = {root_};
    char shm_pattern[] = "/dev/shm/velkar_file_output_XXXXXX";
    if (fs::is_directory("/dev/shm") && ::mkdtemp(shm_pattern) != nullptr) folders.emplace_back(shm_pattern);
    for (const fs::path& folder : folders) {
        const std::size_t count = sizes.size();
        const auto path_of = [&](std::size_t i) { return (folder / (std::to_string(i) + ".xml")).string(); };
        const auto render = [&](sorvine::DocumentSink& sink) -> std::optional<std::pair<std::size_t, std::string>> {
            const auto hand_all = [&](std::size_t i) {
                const std::string text = text_of(sizes[i], i);
                // Parts of 1, 3000, 70000 and 1000000 bytes in turn, then the rest.
                const std::size_t steps[] = {1, 3000, 70000, 1000000};
                std::size_t at = 0;
                for (std::size_t k = 0; at < text.size(); ++k) {
                    const std::size_t n = std::min(steps[k % 4], text.size() - at);
                    std::string parts[] = {text.substr(at, n / 2), text.substr(at + n / 2, n - n / 2)};
                    EXPECT_TRUE(sink.take(i, parts)) << i;
                    at += n;
                }
                for (std::size_t amended : amended_at(text.size())) EXPECT_TRUE(sink.amend(i, amended, kAmended)) << i;
            };
            for (std::size_t i = 0; i + 1 < count; i += 2) {
                std::thread other([&] { hand_all(i + 1); });
                hand_all(i);
                other.join();
            }
            if (count % 2 != 0) hand_all(count - 1);
            return std::nullopt;
        };
        EXPECT_EQ(write_documents(count, path_of, render), std::nullopt) << folder;
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_TRUE(read(path_of(i)) == written_of(sizes[i], i)) << folder << " size " << sizes[i];
        }
        EXPECT_EQ(leftovers(folder), 0U) << folder;
        if (folder != root_) fs::remove_all(folder);
    }
}

TEST_F(FileOutputTest, NoFileIsReplacedUntilEveryDocumentIsWritten) {
    // Five documents over five old files, named by their index. make() fails at fail_make; the
    // file of fail_write cannot be created (its directory is missing); a directory stands at the
    // path of fail_blocked; and the old file of fail_rename is swapped for a directory once its
    // document is written (while the last document is made), so that only its rename fails.
    enum class Fails { None, Make, Write, Blocked, Rename };
    struct Case {
        std::size_t fail_make, fail_write, fail_blocked, fail_rename;
        Fails fails;  // which of them is reported
        std::size_t at;
    };
    const std::size_t kNone = 99;
    const std::vector<Case> cases = {
        {kNone, kNone, kNone, kNone, Fails::None, kNone},
        {0, kNone, kNone, kNone, Fails::Make, 0},
        {4, kNone, kNone, kNone, Fails::Make, 4},
        {kNone, 0, kNone, kNone, Fails::Write, 0},
        {kNone, 2, kNone, kNone, Fails::Write, 2},
        {kNone, 4, kNone, kNone, Fails::Write, 4},
        {kNone, kNone, 0, kNone, Fails::Blocked, 0},
        {kNone, kNone, 4, kNone, Fails::Blocked, 4},
        {kNone, kNone, kNone, 0, Fails::Rename, 0},
        {kNone, kNone, kNone, 2, Fails::Rename, 2},
        // The first failure in document order wins, whichever stage it is found in.
        {3, 2, kNone, kNone, Fails::Write, 2},
        {2, 3, kNone, kNone, Fails::Make, 2},
        {3, kNone, 1, kNone, Fails::Blocked, 1},
        {1, kNone, 3, kNone, Fails::Make, 1},
        {kNone, 3, 1, kNone, Fails::Blocked, 1},
        {kNone, 1, 3, kNone, Fails::Write, 1},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const fs::path dir = root_ / ("case" + std::to_string(n));
        const auto path_of = [&](std::size_t i) {
            if (i == c.fail_write) return (dir / "missing" / "f.xml").string();
            return (dir / (std::to_string(i) + ".xml")).string();
        };
        fs::create_directories(dir);
        for (std::size_t i = 0; i < 5; ++i) {
            if (i == c.fail_blocked) {
                fs::create_directories(fs::path(path_of(i)) / "inside");
            } else if (i != c.fail_write) {
                std::ofstream(path_of(i)) << "old " << i;
            }
        }
        // The documents render side by side, as a writer's pool renders them: part after part
        // of every document in turn, the last ones handed over from other threads. A document
        // that fails to be made does so after some of its parts went out; after a failure (of
        // making, or the sink's) no later document goes on, and the earlier ones do.
        const auto render = [&](sorvine::DocumentSink& sink) -> std::optional<std::pair<std::size_t, std::string>> {
            std::size_t limit = 5;
            std::optional<std::pair<std::size_t, std::string>> not_made;
            const auto hand = [&](std::size_t i, std::string part) {
                std::string parts[] = {std::move(part)};
                if (!sink.take(i, parts)) limit = std::min(limit, i);
            };
            for (std::size_t i = 0; i < limit; ++i) hand(i, "document ");
            for (std::size_t i = 0; i < limit; ++i) {
                if (i == c.fail_make) {
                    not_made = std::pair{i, "cannot make " + std::to_string(i)};
                    limit = i;
                    break;
                }
                hand(i, std::to_string(i));
            }
            for (std::size_t i = 0; i < limit; ++i) {
                std::thread([&] { hand(i, std::string(i * 100000, 'x')); }).join();
            }
            if (limit == 5 && c.fail_rename != kNone) {
                fs::remove(path_of(c.fail_rename));
                fs::create_directories(fs::path(path_of(c.fail_rename)) / "inside");
            }
            return not_made;
        };
        const auto paths = [&](std::size_t from, std::size_t to) {
            std::string out = from == to ? "none" : "";
            for (std::size_t i = from; i < to; ++i) out += (i > from ? ", \"" : "\"") + path_of(i) + "\"";
            return out;
        };
        const std::string in_file = "in file \"" + path_of(c.at) + "\"; no file was replaced";
        std::optional<WriteFailure> expected;
        switch (c.fails) {
            case Fails::None: break;
            case Fails::Make: expected = WriteFailure{"cannot make " + std::to_string(c.at), ""}; break;
            case Fails::Write: expected = WriteFailure{"No such file or directory (os error 2)", in_file}; break;
            case Fails::Blocked: expected = WriteFailure{"Is a directory (os error 21)", in_file}; break;
            case Fails::Rename:
                expected = WriteFailure{"Is a directory (os error 21)",
                                        "in replacing file \"" + path_of(c.at) +
                                            "\" once every file was written; replaced: " + paths(0, c.at) +
                                            "; left as they were: " + paths(c.at, 5)};
                break;
        }
        EXPECT_EQ(write_documents(5, path_of, render), expected) << n;
        // Every file keeps its old text, but for those replaced before a failed rename, or all
        // of them when nothing failed.
        const std::size_t replaced = c.fails == Fails::None ? 5 : c.fails == Fails::Rename ? c.at : 0;
        for (std::size_t i = 0; i < 5; ++i) {
            if (i == c.fail_write) {
                EXPECT_FALSE(fs::exists(path_of(i))) << n;
            } else if (i == c.fail_blocked || i == c.fail_rename) {
                EXPECT_TRUE(fs::is_directory(path_of(i))) << n << " " << i;
            } else if (i < replaced) {
                EXPECT_EQ(read(path_of(i)), "document " + std::to_string(i) + std::string(i * 100000, 'x')) << n;
            } else {
                EXPECT_EQ(read(path_of(i)), "old " + std::to_string(i)) << n << " " << i;
            }
        }
        EXPECT_EQ(leftovers(dir), 0U) << n;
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
