#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <stdexcept>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "morvane/classes/ac_line_segment.hpp"
#include "pelmost/decode_files.hpp"
#include "pelmost/parted_decode.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"
#include "same_decode.hpp"
#include "whole_again.hpp"
#include "velkar_testing/child_exit.hpp"

namespace {

namespace fs = std::filesystem;

class DecodeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pelmost_decode_" + std::to_string(::getpid()) + "_" +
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

const std::string kFileA =
    "<rdf:RDF><cim:ACLineSegment rdf:ID=\"l\"><cim:ACLineSegment.r>1</cim:ACLineSegment.r>"
    "<cim:X.refs rdf:resource=\"#p\"/></cim:ACLineSegment>"
    "<cim:ACLineSegment rdf:ID=\"m\"/><cim:ACLineSegment rdf:about=\"#l\"><cim:ACLineSegment.r>1"
    "</cim:ACLineSegment.r><cim:X.refs rdf:resource=\"#p\"/></cim:ACLineSegment></rdf:RDF>";
const std::string kFileB =
    "<rdf:RDF><cim:ACLineSegment rdf:about=\"#l\"><cim:ACLineSegment.x>2</cim:ACLineSegment.x>"
    "<cim:X.refs rdf:resource=\"#q\"/><cim:X.refs rdf:resource=\"#r\"/></cim:ACLineSegment></rdf:RDF>";
const std::string kBad = "<rdf:RDF><a></b></rdf:RDF>";

// What the file at path gave (read) against what its text gives whole: the same objects, or the
// same refusal at the same place, told in the file.
void expect_as_whole(const pelmost::DecodeResult& whole, const pelmost::DecodeResult& read, const std::string& path) {
    if (whole) {
        pelmost_test::expect_same_decode(whole, read);
        return;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), whole.error().message());
    EXPECT_EQ(read.error().offset(), whole.error().offset());
    EXPECT_EQ(read.error().location(), "file \"" + path + "\", " + whole.error().location());
}

// Set in the environment of a fresh run of a test (status_of_fresh_run) to the folder of its files.
constexpr const char* kFreshRunFolder = "PELMOST_TEST_FRESH_RUN_FOLDER";

// Runs the current test again in a new process of this program, with its output dropped and
// kFreshRunFolder set to folder, and returns how it ended. The new process has none of this
// one's threads, nor the stacks they leave to a child made by fork alone.
[[maybe_unused]] int status_of_fresh_run(const std::string& folder) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char name[] = "pelmost_tests";
    char* const arguments[] = {name, filter.data(), nullptr};
    ::setenv(kFreshRunFolder, folder.c_str(), 1);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDOUT_FILENO);
        ::execv("/proc/self/exe", arguments);
        ::_exit(127);
    }
    ::unsetenv(kFreshRunFolder);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child ? status : -1;
}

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

    // A model file holds an RDF root: an empty file, plain text or another document is refused.
    const std::string no_root =
        "ill-formed document: root element not found: `<rdf:RDF>` not found before end of input";
    const std::vector<std::pair<std::string, std::string>> not_models = {
        {"", no_root},
        {"Substation A: 2 lines\n", "ill-formed document: text is not allowed before the root element"},
        {"<html/>", "ill-formed document: expected root element `<rdf:RDF>`, but `<html>` was found"},
    };
    for (const auto& [content, message] : not_models) {
        pelmost::DecodeResult result = pelmost::decode_file(write("not_a_model.xml", content));
        ASSERT_FALSE(result) << content;
        EXPECT_EQ(result.error().message(), message);
    }
}

TEST_F(DecodeFiles, ErrorsSayWhere) {
    // The message stays the cause's own; the file, line and column come beside it.
    const std::string bad = write("bad.xml", "<rdf:RDF>\n  <cim:A rdf:ID=\"a\">\n  </cim:B>\n</rdf:RDF>\n");
    const std::vector<std::pair<std::vector<std::string>, std::string>> calls = {
        {{bad}, bad},
        {{write("a.xml", kFileA), bad}, bad},
        {{write("b.xml", kFileB), missing(), bad}, missing()},
    };
    for (const auto& [paths, failing] : calls) {
        pelmost::DecodeResult merged = pelmost::decode_files(paths);
        pelmost::DatasetsResult separate = pelmost::decode_files_parallel_separate(paths);
        ASSERT_FALSE(merged);
        ASSERT_FALSE(separate);
        for (const pelmost::DecodeError* error : {&merged.error(), &separate.error()}) {
            EXPECT_EQ(error->path(), failing);
            if (failing == bad) {
                EXPECT_EQ(error->message(), "ill-formed document: expected `</cim:A>`, but `</cim:B>` was found");
                // The element left open is placed too.
                EXPECT_EQ(error->location(),
                          "file \"" + bad + "\", line 3, column 3; `<cim:A>` opened at line 2, column 3");
            } else {
                EXPECT_EQ(error->message(), "No such file or directory (os error 2)");
                EXPECT_EQ(error->location(), "file \"" + failing + "\"");
            }
        }
    }
}

TEST(Utf8, StrictValidationTellsWhere) {
    constexpr std::size_t kNone = std::string::npos;
    const std::string run(40, 'a');  // past the sixteen and eight bytes taken at a time
    struct Case {
        std::string bytes;
        std::size_t invalid_at;
        std::size_t first_non_ascii;
    };
    const std::vector<Case> cases = {
        {"plain ascii text", kNone, kNone},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", kNone, 0},
        {"ab\xC0\xAF", 2, 2},            // overlong
        {"\xE0\x80\xAF", 0, 0},          // overlong
        {"\xC3\xA9\xED\xA0\x80", 2, 0},  // surrogate, after a character that is not ASCII
        {"\xF4\x90\x80\x80", 0, 0},      // past U+10FFFF
        {"x\xC3", 1, 1},                 // cut short
        {"abcdefgh\x80", 8, 8},          // stray continuation after an ASCII run
        {"\xF5\x80\x80\x80", 0, 0},
        {run + "\xE2\x82" + run, 40, 40},  // a continuation missing inside a long text
        {run + "\xE2\x82\xAC" + run + "\xFF", 83, 40},
    };
    for (const Case& c : cases) {
        const pelmost::Utf8Check check = pelmost::check_utf8(c.bytes);
        EXPECT_EQ(check.invalid_at, c.invalid_at) << c.bytes;
        EXPECT_EQ(check.first_non_ascii, c.first_non_ascii) << c.bytes;
        EXPECT_EQ(pelmost::is_valid_utf8(c.bytes), c.invalid_at == kNone) << c.bytes;
    }
}

// Only UTF-8 is read; a file in another encoding says which and where, whether decoded alone,
// in a set on threads, or as a large file in parts: line and column of the byte the error is about.
TEST_F(DecodeFiles, EncodingErrorsSayWhichAndWhere) {
    const std::string body =
        "<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\">\n"
        "  <cim:BaseVoltage rdf:ID=\"a\"><cim:IdentifiedObject.name>Z\xC3\xBCrich</cim:IdentifiedObject.name>"
        "</cim:BaseVoltage>\n</rdf:RDF>\n";
    const std::string ascii = "<rdf:RDF>\n  <cim:BaseVoltage rdf:ID=\"a\"/>\n</rdf:RDF>\n";
    const auto declared = [](const std::string& encoding) {
        return "<?xml version=\"1.0\" encoding=" + encoding + "?>\n";
    };
    // UTF-16 and UTF-32 of the ASCII text, from its bytes: each byte then a zero (little-endian)
    // or zeros then each byte (big-endian).
    const auto wide = [&](std::size_t width, bool little) {
        std::string out;
        for (const char c : ascii) {
            if (little) out.push_back(c);
            out.append(width - 1, '\0');
            if (!little) out.push_back(c);
        }
        return out;
    };
    const std::string latin1 =
        "stream is declared as `{}` and holds a character that is not ASCII: only UTF-8 files "
        "are read";
    const auto with = [](std::string pattern, const std::string& value) {
        return pattern.replace(pattern.find("{}"), 2, value);
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;  // empty: the file decodes
        std::size_t line = 0, column = 0;
    };
    const std::vector<Case> cases = {
        {"UTF-16 with a mark", "\xFF\xFE" + wide(2, true),
         "stream is UTF-16 (little-endian) text, not UTF-8: only UTF-8 files are read", 1, 1},
        {"UTF-16 big-endian without a mark", wide(2, false),
         "stream is UTF-16 (big-endian) text, not UTF-8: only UTF-8 files are read", 1, 1},
        {"UTF-32 without a mark", wide(4, true),
         "stream is UTF-32 (little-endian) text, not UTF-8: only UTF-8 files are read", 1, 1},
        {"UTF-32 big-endian with a mark", std::string("\0\0\xFE\xFF", 4) + wide(4, false),
         "stream is UTF-32 (big-endian) text, not UTF-8: only UTF-8 files are read", 1, 1},
        {"Latin-1 bytes", declared("'ISO-8859-1'") + "<rdf:RDF>\n  <!-- caf\xE9 -->\n</rdf:RDF>\n",
         with(latin1, "ISO-8859-1"), 3, 11},
        // Declared so, even UTF-8 bytes are not read as UTF-8: the text says they are not.
        {"UTF-8 bytes declared Windows-1252", declared("\"windows-1252\"") + body, with(latin1, "windows-1252"), 3, 59},
        {"ASCII declared Latin-1", declared("\"latin1\"") + ascii, ""},
        // A byte-order mark is no character of the text (though it says UTF-8).
        {"ASCII declared Latin-1 after a mark", "\xEF\xBB\xBF" + declared("\"latin1\"") + ascii, ""},
        {"UTF-8 declared Latin-1 after a mark", "\xEF\xBB\xBF" + declared("\"latin1\"") + body, with(latin1, "latin1"),
         3, 59},
        {"UTF-8 declared", declared("\"UTF-8\"") + body, ""},
        {"utf8 declared", "\xEF\xBB\xBF" + declared(" 'utf8' ") + body, ""},
        {"8-bit bytes declared UTF-16", declared("\"UTF-16\"") + ascii,
         "stream is declared as `UTF-16`, but its bytes are not UTF-16: only UTF-8 files are read", 1, 31},
        {"bytes that are not UTF-8", body.substr(0, body.find('\xC3')) + "\xFC" + body.substr(body.find('\xC3') + 2),
         "stream did not contain valid UTF-8", 2, 59},
    };
    const std::string good = write("good.xml", ascii);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("case.xml", c.bytes);
        const pelmost::DecodeResult alone = pelmost::decode_file(path);
        const pelmost::DatasetsResult in_set = pelmost::decode_files_parallel_separate({path, good}, 2);
        if (c.message.empty()) {
            EXPECT_TRUE(alone) << alone.error().message();
            EXPECT_TRUE(in_set);
            continue;
        }
        const std::string where = "file \"" + path + "\", line " + std::to_string(c.line) + ", column " +
                                  std::to_string(c.column);
        ASSERT_FALSE(alone);
        EXPECT_EQ(alone.error().message(), c.message);
        EXPECT_EQ(alone.error().location(), where);
        ASSERT_FALSE(in_set);
        EXPECT_EQ(in_set.error().message(), c.message);
        EXPECT_EQ(in_set.error().location(), where);
    }
}

TEST_F(DecodeFiles, DecodeFilesMergesInOrderAndStopsAtTheFirstError) {
    pelmost::DecodeResult none = pelmost::decode_files({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    const std::string a = write("a.xml", kFileA);
    const std::string b = write("b.xml", kFileB);
    pelmost::DecodeResult one = pelmost::decode_files({a});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->of_class("ACLineSegment").size(), 2u);

    pelmost::DecodeResult both = pelmost::decode_files({a, b});
    ASSERT_TRUE(both);
    const auto* seg = both->find("l")->element->as<morvane::ACLineSegment>();
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->r, 1.0);
    EXPECT_EQ(seg->x, 2.0);
    // a.xml states X.refs p twice (two descriptions of l): a list of both, to which b.xml's list
    // is appended.
    EXPECT_EQ(*pelmost::copy_fields(*both->find("l")).fields.find("X.refs"),
              morvane::FieldValue::resource_list({"p", "p", "q", "r"}));

    pelmost::DecodeResult failed = pelmost::decode_files({a, missing(), write("bad.xml", kBad)});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "No such file or directory (os error 2)");
}

TEST_F(DecodeFiles, ParallelDecodingKeepsPathOrder) {
    pelmost::DatasetsResult none = pelmost::decode_files_parallel_separate({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    const std::string a = write("a.xml", kFileA);
    const std::string b = write("b.xml", kFileB);
    pelmost::DatasetsResult ok = pelmost::decode_files_parallel_separate({b, a, b});
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 3u);
    EXPECT_EQ((*ok)[0].size(), 1u);
    EXPECT_EQ((*ok)[1].size(), 2u);
    EXPECT_EQ((*ok)[1].of_class("ACLineSegment").size(), 2u);  // the object described twice is one

    pelmost::DatasetsResult single = pelmost::decode_files_parallel_separate({write("bad.xml", kBad)});
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().message(), "ill-formed document: expected `</a>`, but `</b>` was found");

    // The first failing path in path order decides, whichever finished first.
    std::string big = "<rdf:RDF>";
    for (int i = 0; i < 20000; ++i) big += "<cim:ACLineSegment rdf:ID=\"x" + std::to_string(i) + "\"/>";
    big += "</x>";
    pelmost::DatasetsResult two_bad =
        pelmost::decode_files_parallel_separate({a, write("big.xml", big), missing(), write("bad.xml", kBad)});
    ASSERT_FALSE(two_bad);
    EXPECT_EQ(two_bad.error().message(), "ill-formed document: expected `</rdf:RDF>`, but `</x>` was found");

    pelmost::DatasetsResult middle = pelmost::decode_files_parallel_separate({a, missing(), b});
    ASSERT_FALSE(middle);
    EXPECT_EQ(middle.error().message(), "No such file or directory (os error 2)");
}

// decode_files_in_turn hands each file's dataset over in path order, the same as the datasets
// decoded separately, on the pool (a set of a few megabytes) or one after another (a small one);
// it takes no file after the first that fails, and what take throws passes on.
TEST_F(DecodeFiles, InTurnHandsTheFilesOverInPathOrder) {
    const std::string a = write("a.xml", kFileA);
    const std::string b = write("b.xml", kFileB);
    std::vector<std::string> large;
    for (int i = 0; i < 24; ++i) {
        const std::string doc = "<rdf:RDF><cim:ACLineSegment rdf:ID=\"own" + std::to_string(i) + "\"/><!-- " +
                                std::string(200000, 'x') + " --></rdf:RDF>";
        large.push_back(write("f" + std::to_string(i) + ".xml", doc));
    }
    large.insert(large.begin() + 5, a);
    for (const std::vector<std::string>& paths : {std::vector<std::string>{b, a, b}, large}) {
        SCOPED_TRACE(paths.size());
        const pelmost::DatasetsResult separate = pelmost::decode_files_parallel_separate(paths);
        ASSERT_TRUE(separate);
        std::vector<std::size_t> taken;
        const std::optional<pelmost::DecodeError> failure =
            pelmost::decode_files_in_turn(paths, [&](std::size_t index, pelmost::CimDataset&& one) {
                taken.push_back(index);
                EXPECT_EQ(one.sorted_mrids(), (*separate)[index].sorted_mrids());
                EXPECT_EQ(one.of_class("ACLineSegment").size(), (*separate)[index].of_class("ACLineSegment").size());
            });
        EXPECT_FALSE(failure);
        ASSERT_EQ(taken.size(), paths.size());
        for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i);
    }
    const std::string bad = write("bad.xml", kBad);
    for (std::vector<std::string> paths : {std::vector<std::string>{a, missing(), b}, large}) {
        if (paths.size() > 3) paths.insert(paths.begin() + 9, bad);
        const std::size_t first_bad = paths.size() > 3 ? 9 : 1;
        std::vector<std::size_t> taken;
        const std::optional<pelmost::DecodeError> failure = pelmost::decode_files_in_turn(
            paths, [&](std::size_t index, pelmost::CimDataset&&) { taken.push_back(index); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->path(), paths[first_bad]);
        ASSERT_EQ(taken.size(), first_bad);
        for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i);
    }
    std::size_t calls = 0;
    EXPECT_THROW(pelmost::decode_files_in_turn(large,
                                               [&](std::size_t index, pelmost::CimDataset&&) {
                                                   ++calls;
                                                   if (index == 3) throw std::runtime_error("taker failed");
                                               }),
                 std::runtime_error);
    EXPECT_EQ(calls, 4u);
}

// Far more files than cores: decoded on a bounded pool, in path order, with the same merged
// result as decoding and merging them one after another.
TEST_F(DecodeFiles, ManyFilesKeepOrderAndMergeAsOneByOne) {
    std::vector<std::string> paths;
    const std::size_t count = 8 * std::max(1u, std::thread::hardware_concurrency()) + 3;
    for (std::size_t i = 0; i < count; ++i) {
        std::string doc = "<rdf:RDF>";
        // Every file names "shared" (a later r wins) and one object of its own.
        doc += "<cim:ACLineSegment rdf:ID=\"shared\"><cim:ACLineSegment.r>" + std::to_string(i) +
               "</cim:ACLineSegment.r><cim:X.refs rdf:resource=\"#p" + std::to_string(i) + "\"/></cim:ACLineSegment>";
        doc += "<cim:ACLineSegment rdf:ID=\"own" + std::to_string(i) + "\"/>";
        // Enough text in all that the merged decode runs on the pool too.
        doc += "<!-- " + std::string(20000, 'x') + " --></rdf:RDF>";
        paths.push_back(write("f" + std::to_string(i) + ".xml", doc));
    }
    pelmost::DatasetsResult separate = pelmost::decode_files_parallel_separate(paths);
    ASSERT_TRUE(separate);
    ASSERT_EQ(separate->size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_NE((*separate)[i].find("own" + std::to_string(i)), nullptr);

    pelmost::CimDataset one_by_one;
    for (const std::string& path : paths) {
        pelmost::DecodeResult one = pelmost::decode_file(path);
        ASSERT_TRUE(one);
        one_by_one.merge(std::move(*one));
    }
    pelmost::DecodeResult merged = pelmost::decode_files(paths);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->size(), one_by_one.size());
    for (const auto& [mrid, entry] : one_by_one) {
        const pelmost::CimEntry* other = merged->find(mrid);
        ASSERT_NE(other, nullptr) << mrid;
        EXPECT_EQ(pelmost_test::field_lines(*other), pelmost_test::field_lines(entry)) << mrid;
    }
    EXPECT_EQ(merged->find("shared")->element->as<morvane::ACLineSegment>()->r, static_cast<double>(count - 1));
    auto texts = [](pelmost::ClassRange objects) {
        std::multiset<std::string> out;
        for (const auto& [mrid, entry] : objects) out.emplace(mrid);
        return out;
    };
    one_by_one.for_each_class([&](const std::string& type, pelmost::ClassRange objects) {
        EXPECT_EQ(texts(merged->of_class(type)), texts(objects)) << type;
    });

    // The first failure in path order wins, even with many files still to come.
    paths[count / 2] = missing();
    paths[count - 1] = write("bad.xml", kBad);
    for (bool separate_call : {false, true}) {
        const pelmost::DecodeError error = separate_call ? pelmost::decode_files_parallel_separate(paths).error()
                                                         : pelmost::decode_files(paths).error();
        EXPECT_EQ(error.path(), missing());
    }
}

// Thousands of files in a process with little address space: one thread per file would run out
// of room for thread stacks; the bounded pool decodes them all. Runs in a child process, since
// the limit cannot be lifted again.
TEST_F(DecodeFiles, ThousandsOfFilesInLittleAddressSpace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve more address space than the limit leaves";
#else
    const std::vector<std::string> paths(3000, write("a.xml", kFileA));
    ASSERT_LT(std::max(1u, std::thread::hardware_concurrency()) * 72u, 3000u * 8u / 2u);
    std::size_t vm_kb = 0;
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmSize:")) vm_kb = std::stoul(line.substr(7));
        }
    }
    ASSERT_GT(vm_kb, 0u);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        try {
            // Room for one default stack (8 MiB) and one malloc arena (64 MiB) per core above what
            // the process uses now, and some to spare: far less than 3000 stacks.
            const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
            const rlim_t limit = static_cast<rlim_t>(vm_kb + (cores * 72 + 256) * 1024) * 1024;
            const rlimit as{limit, limit};
            if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(10);
            pelmost::DatasetsResult separate = pelmost::decode_files_parallel_separate(paths);
            if (!separate || separate->size() != paths.size()) code = 2;
            pelmost::DecodeResult merged = pelmost::decode_files(paths);
            if (code == 0 && (!merged || merged->size() != 2)) code = 3;
        } catch (...) {
            code = 4;
        }
        ::_exit(code);
    }
    velkar_testing::expect_clean_exit(child);
#endif
}

// When the system refuses every worker thread (no room for a stack), the calling thread decodes
// every file itself, with the results it has with workers. Runs in a fresh process, whose
// executor has started no thread yet, since the limit cannot be lifted again.
TEST_F(DecodeFiles, RefusedThreadsLeaveTheWorkToTheCaller) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve more address space than the limit leaves";
#else
    if (const char* folder = std::getenv(kFreshRunFolder)) {
        const std::string a = (fs::path(folder) / "a.xml").string();
        std::vector<std::string> paths(4, (fs::path(folder) / "big.xml").string());
        paths[1] = a;
        std::size_t vm_kb = 0;
        {
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);) {
                if (line.starts_with("VmSize:")) vm_kb = std::stoul(line.substr(7));
            }
        }
        int code = 0;
        // Less room than one default thread stack (and no file is read before a worker starts).
        const rlim_t limit = static_cast<rlim_t>(vm_kb + std::size_t{4} * 1024) * 1024;
        const rlimit as{limit, limit};
        if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(10);
        try {
            pelmost::DecodeResult merged = pelmost::decode_files(paths);
            if (!merged || merged->size() != 2) code = 2;
            pelmost::DatasetsResult separate = pelmost::decode_files_parallel_separate(paths);
            if (code == 0 && (!separate || separate->size() != 4)) code = 3;
            if (code == 0 && ((*separate)[0].size() != 0 || (*separate)[1].size() != 2)) code = 4;
            // And no worker was started meanwhile (the limit is still there).
            if (code == 0 && runtime::available_workers() != 0) code = 5;
        } catch (...) {
            code = 6;
        }
        ::_exit(code);
    }
    write("a.xml", kFileA);
    // Large enough in all for the merged decode to use worker threads as well.
    write("big.xml", "<rdf:RDF><!--" + std::string(1 << 20, 'x') + "--></rdf:RDF>");
    const int status = status_of_fresh_run(dir_.string());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// A model file of several megabytes: objects of a few classes, some described twice, with
// comments between them; marker is put in the middle of the text when given.
std::string large_model(const std::string& marker = "") {
    std::string text =
        "<?xml version=\"1.0\"?>\n<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\" "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    const int objects = 40000;
    for (int i = 0; i < objects; ++i) {
        const bool again = i % 1000 == 7;  // named by rdf:about: rdf:ID names an object once
        const std::string id = std::to_string(again ? i - 7 : i);
        if (i == objects / 2) text += marker;
        text += "  <cim:ACLineSegment " + std::string(again ? "rdf:about=\"#l" : "rdf:ID=\"l") + id +
                "\">\n    <cim:IdentifiedObject.name>line " + id +
                " \u00e9</cim:IdentifiedObject.name>\n    <cim:ACLineSegment.r>" + std::to_string(i % 13) +
                "</cim:ACLineSegment.r>\n    <cim:ConductingEquipment.BaseVoltage rdf:resource=\"#bv" +
                std::to_string(i % 5) + "\"/>\n  </cim:ACLineSegment>\n";
        if (i % 97 == 0) text += "  <!-- section " + id + " -->\n  <cim:BaseVoltage rdf:ID=\"bv" + id + "\"/>\n";
    }
    return text + "</rdf:RDF>\n";
}

// A large file decodes in parts on the pool to what decoding its text whole gives: the dataset,
// or the same error at the same place; bytes that are not UTF-8 anywhere are the file's error
// before anything the decoder would say. Sets of large files merge as they do file by file.
TEST_F(DecodeFiles, LargeFilesInPartsDecodeAsWhole) {
    const std::string good = large_model();
    ASSERT_GT(good.size(), std::size_t{5} << 20);
    const std::string good_path = write("good.xml", good);
    pelmost_test::expect_same_decode(pelmost::decode_model_text(good), pelmost::decode_file(good_path));
    pelmost_test::expect_same_decode(pelmost::decode_model_text(good), pelmost::decode_file(good_path, 3));
    pelmost_test::expect_same_decode(pelmost::decode_str(good), pelmost::decode_str_on_threads(good));

    struct Bad {
        const char* name;
        std::string marker;
        const char* message;  // empty: the whole decode's error
        std::string at;       // for an encoding error: the bytes it is placed at (the first ones)
        std::string declaration = "<?xml version=\"1.0\"?>";
    };
    const char* const not_utf8 = "stream did not contain valid UTF-8";
    const std::vector<Bad> bad = {
        {"a bad reference",
         "<cim:BaseVoltage rdf:ID=\"x\"><cim:IdentifiedObject.name>&bogus;"
         "</cim:IdentifiedObject.name></cim:BaseVoltage>",
         "", ""},
        {"a mismatched end tag", "<cim:BaseVoltage rdf:ID=\"x\"></cim:Other>", "", ""},
        {"an object cut short", "<cim:BaseVoltage rdf:ID=\"x\">", "", ""},
        {"a character XML does not have", "<!-- \x01 -->", "", ""},
        {"a document type declaration inside the root", "<!DOCTYPE rdf:RDF>", "", ""},
        {"a byte that is not UTF-8", "<!-- \xE9 -->", not_utf8, "\xE9 "},
        {"both", "<cim:BaseVoltage rdf:ID=\"x\"></cim:Other>\xFF", not_utf8, "\xFF"},
        // The declaration is in the first part, the first character that is not ASCII in the first
        // object (every object holds one).
        {"another encoding declared", "",
         "stream is declared as `ISO-8859-1` and holds a character that is not ASCII: only UTF-8 files are read",
         "\xC3\xA9", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"},
        {"another encoding declared after a mark", "",
         "stream is declared as `latin1` and holds a character that is not ASCII: only UTF-8 files are read",
         "\xC3\xA9", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"latin1\"?>"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        std::string text = large_model(b.marker);
        text.replace(0, text.find('\n'), b.declaration);
        const std::string path = write("bad.xml", text);
        const pelmost::DecodeResult result = pelmost::decode_file(path);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().path(), path);
        if (*b.message != '\0') {
            // Told before anything the decoder would say, at its byte, its line and column known.
            EXPECT_EQ(result.error().message(), b.message);
            const std::size_t offset = text.find(b.at);
            EXPECT_EQ(result.error().offset(), offset);
            const pelmost::TextPosition where = pelmost::text_position(text, offset);
            EXPECT_EQ(result.error().location(), "file \"" + path + "\", line " + std::to_string(where.line) +
                                                     ", column " + std::to_string(where.column));
            ASSERT_TRUE(pelmost::encoding_error(text));
            EXPECT_EQ(pelmost::encoding_error(text)->message(), b.message);
        } else {
            pelmost_test::expect_same_decode(pelmost::decode_str(text), pelmost::decode_str_on_threads(text, 4));
            const pelmost::DecodeResult whole = pelmost::decode_model_text(text);
            ASSERT_FALSE(whole);
            EXPECT_EQ(result.error().message(), whole.error().message());
            EXPECT_EQ(result.error().offset(), whole.error().offset());
            EXPECT_EQ(result.error().location(), "file \"" + path + "\", " + whole.error().location());
        }
        // In a set the first failing file in path order is reported, whatever the others hold.
        const pelmost::DecodeResult set = pelmost::decode_files({good_path, path, write("a.xml", kFileA)});
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().message(), result.error().message());
        EXPECT_EQ(set.error().path(), path);
    }

    const std::string other = write("other.xml", large_model("<cim:ACLineSegment rdf:ID=\"extra\"/>"));
    const std::vector<std::string> set = {write("a.xml", kFileA), good_path, other, write("b.xml", kFileB)};
    const pelmost::DecodeResult one_thread = pelmost::decode_files(set, 1);
    ASSERT_TRUE(one_thread);
    pelmost_test::expect_same_decode(one_thread, pelmost::decode_files(set));
    pelmost_test::expect_same_decode(one_thread, pelmost::decode_files(set, 5));
    const pelmost::DatasetsResult separate = pelmost::decode_files_parallel_separate(set);
    ASSERT_TRUE(separate);
    ASSERT_EQ(separate->size(), set.size());
    for (std::size_t i = 0; i < set.size(); ++i) {
        pelmost_test::expect_same_dataset(*pelmost::decode_file(set[i], 1), (*separate)[i]);
    }
}

// A large file whose parts hold thousands of objects each (the pool stores them shard by shard
// on several threads) while some mRIDs come again: by the same class, by a superclass and by a
// subclass of what came first, close behind (in the same part) and far behind (in an earlier
// part). Alone and in a set, it decodes as its text does whole; with one object described again
// by an unrelated class far behind, it fails as the whole text does, at the same place.
TEST_F(DecodeFiles, ObjectsDescribedAgainInLargePartsDecodeAsWhole) {
    for (const bool unrelated : {false, true}) {
        SCOPED_TRACE(unrelated);
        std::string text =
            "<?xml version=\"1.0\"?>\n<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\" "
            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
        // A description of an object met before names it by rdf:about (rdf:ID names it once).
        const auto segment = [](const std::string& id, int r, bool again = false) {
            return "  <cim:ACLineSegment " + std::string(again ? "rdf:about=\"#" : "rdf:ID=\"") + id +
                   "\">\n    <cim:IdentifiedObject.name>line " + id +
                   "</cim:IdentifiedObject.name>\n    <cim:ACLineSegment.r>" + std::to_string(r) +
                   "</cim:ACLineSegment.r>\n    <cim:ConductingEquipment.BaseVoltage rdf:resource=\"#bv\"/>\n"
                   "  </cim:ACLineSegment>\n";
        };
        for (int i = 0; i < 36000; ++i) {
            const std::string id = "l" + std::to_string(i);
            switch (i % 500) {
                case 0: text += "  <cim:ConductingEquipment rdf:ID=\"c" + std::to_string(i) + "\"/>\n"; break;
                case 1:  // a superclass of what came first, close behind
                    text += "  <cim:ConductingEquipment rdf:about=\"#l" + std::to_string(i - 2) +
                            "\"><cim:IdentifiedObject.description>d</cim:IdentifiedObject.description>"
                            "</cim:ConductingEquipment>\n";
                    break;
                case 2: text += segment("c" + std::to_string(i - 2), 9, true); break;  // a subclass, close behind
                case 3:
                    if (unrelated && i == 20003) {  // an unrelated class, far behind: refused where it is
                        text += "  <cim:BaseVoltage rdf:about=\"#l" + std::to_string(i - 15000) + "\"/>\n";
                        break;
                    }
                    [[fallthrough]];
                case 4:
                    if (i > 10000) {  // the same class, far behind
                        text += segment("l" + std::to_string(i - 10000), 7, true);
                        break;
                    }
                    [[fallthrough]];
                default: text += segment(id, i % 13);
            }
        }
        text += "</rdf:RDF>\n";
        ASSERT_GT(text.size(), std::size_t{5} << 20);
        const std::string path = write("again.xml", text);
        const pelmost::DecodeResult whole = pelmost::decode_model_text(text);
        ASSERT_EQ(static_cast<bool>(whole), !unrelated);
        if (unrelated) {
            EXPECT_EQ(whole.error().message(),
                      "RDF/XML not read: object `l5003` is of the classes `ACLineSegment` and "
                      "`BaseVoltage`, and neither is a kind of the other");
        }
        for (const std::size_t threads : {std::size_t{2}, std::size_t{5}, std::size_t{0}}) {
            SCOPED_TRACE(threads);
            const pelmost::DecodeResult file = pelmost::decode_file(path, threads);
            if (unrelated) {
                // The file's error says which file besides what the text's says.
                ASSERT_FALSE(file);
                EXPECT_EQ(file.error().message(), whole.error().message());
                EXPECT_EQ(file.error().offset(), whole.error().offset());
                EXPECT_EQ(file.error().location(), "file \"" + path + "\", " + whole.error().location());
            } else {
                pelmost_test::expect_same_decode(whole, file);
            }
            const std::vector<std::string> set = {write("a.xml", kFileA), path, write("b.xml", kFileB)};
            pelmost_test::expect_same_decode(pelmost::decode_files(set, 1), pelmost::decode_files(set, threads));
        }
    }
}

// A large file is read part by part: the cuts are looked for in windows of it, and each part's
// bytes are read when it is decoded. Whatever the text holds where the windows fall (a long
// prologue before the root, long runs of white space, tags longer than a window, no root, a
// document type declaration), the file decodes as its text does whole, alone and in a set.
TEST_F(DecodeFiles, LargeFilesReadPartByPartDecodeAsWhole) {
    const std::string head =
        "<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\" "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    // Objects of about `bytes` bytes each, up to `total` bytes, spaced by `gap`.
    const auto objects = [](std::size_t total, std::size_t bytes, const std::string& gap) {
        std::string text;
        for (int i = 0; text.size() < total; ++i) {
            const std::string id = std::to_string(i);
            std::string name(bytes > 200 ? bytes - 200 : 1, static_cast<char>('a' + i % 26));
            text += gap + "<cim:ACLineSegment rdf:ID=\"l" + id + "\" note=\"" + name +
                    "\"><cim:IdentifiedObject.name>" + id + "</cim:IdentifiedObject.name></cim:ACLineSegment>\n";
        }
        return text;
    };
    const std::size_t size = std::size_t{6} << 20;
    struct Layout {
        const char* name;
        std::string text;
    };
    const std::vector<Layout> layouts = {
        {"a prologue of 300 kB before the root", "<?xml version=\"1.0\"?>\n<!-- " + std::string(300000, '.') +
                                                     " -->\n" + head + objects(size, 300, "") + "</rdf:RDF>\n"},
        {"runs of white space longer than what is looked at before a cut",
         head + objects(size, 300, std::string(3000, ' ')) + "</rdf:RDF>\n"},
        {"tags longer than a window", head + objects(size, 40000, "\n") + "</rdf:RDF>\n"},
        {"a document type declaration", "<!DOCTYPE rdf:RDF>\n" + head + objects(size, 300, "") + "</rdf:RDF>\n"},
        {"no root: plain text", std::string(size, 'x')},
        {"an object cut short at the end", head + objects(size, 300, "") + "<cim:ACLineSegment rdf:ID=\"z\">"},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        ASSERT_GT(layout.text.size(), std::size_t{5} << 20);
        const std::string path = write("large.xml", layout.text);
        const pelmost::DecodeResult whole = pelmost::decode_model_text(layout.text);
        for (const std::size_t threads : {std::size_t{0}, std::size_t{3}}) {
            expect_as_whole(whole, pelmost::decode_file(path, threads), path);
        }
        const std::vector<std::string> set = {write("a.xml", kFileA), path, write("b.xml", kFileB)};
        const pelmost::DecodeResult one_thread = pelmost::decode_files(set, 1);
        const pelmost::DecodeResult pooled = pelmost::decode_files(set);
        ASSERT_EQ(static_cast<bool>(one_thread), static_cast<bool>(whole));
        pelmost_test::expect_same_decode(one_thread, pooled);
    }
}

// A large file read part by part whose cuts fall where a start tag naming an object stands in a
// comment or a CDATA section (after every object, so that nearly every cut is wrong, or after
// every other one, so that about every other one is) is read on from the start of a part cut
// wrongly, its bytes read again from the file, until the reading stands between two children of
// the root: it decodes as its text does whole, alone and in a set, and is not decoded whole
// again. With an error near its end as well, it fails as the whole text does, at the same place.
TEST_F(DecodeFiles, LargeFilesCutWronglyReadOnFromThePart) {
    const auto text_of = [](int decoy_every, const std::string& marker) {
        std::string text =
            "<?xml version=\"1.0\"?>\n<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\" "
            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
        const int objects = 36000;
        for (int i = 0; i < objects; ++i) {
            const std::string id = std::to_string(i);
            const bool decoy = i % decoy_every == 0;
            if (i == objects - 50) text += marker;
            // A name in CDATA that holds an end tag and a start tag naming an object.
            const std::string name = decoy && i % 2 == 1
                                         ? "<![CDATA[a</b>\n  <cim:BaseVoltage rdf:ID=\"cdata" + id + "\"/>]]>"
                                         : "line " + id;
            // (White space of varying length, so that the cuts fall on decoys and objects alike.)
            text += "  <cim:ACLineSegment rdf:ID=\"l" + id + "\">\n    <cim:IdentifiedObject.name>" + name +
                    "</cim:IdentifiedObject.name>" + std::string(static_cast<std::size_t>(i * 7919 % 61), ' ') +
                    "\n    <cim:ACLineSegment.r>" + std::to_string(i % 13) +
                    "</cim:ACLineSegment.r>\n    <cim:ConductingEquipment.BaseVoltage rdf:resource=\"#bv\"/>\n"
                    "  </cim:ACLineSegment>\n";
            if (decoy && i % 2 == 0) {
                text += "  <!-- <x/>\n  <cim:BaseVoltage rdf:ID=\"comment" + id + "\"/> -->\n";
            }
        }
        return text + "  <cim:BaseVoltage rdf:ID=\"bv\"/>\n</rdf:RDF>\n";
    };
    for (const int decoy_every : {1, 2}) {
        for (const std::string& marker : {std::string(), std::string("<cim:BaseVoltage rdf:ID=\"x\"></cim:Other>")}) {
            SCOPED_TRACE(std::string(decoy_every == 1 ? "a decoy after every object" : "after every other object") +
                         (marker.empty() ? "" : ", an error near the end"));
            const std::string text = text_of(decoy_every, marker);
            ASSERT_GT(text.size(), std::size_t{5} << 20);
            const std::string path = write("cut.xml", text);
            const pelmost::DecodeResult whole = pelmost::decode_model_text(text);
            ASSERT_EQ(static_cast<bool>(whole), marker.empty());
            for (const std::size_t threads : {std::size_t{3}, std::size_t{0}}) {
                SCOPED_TRACE(threads);
                bool decoded_whole_again = false;
                const pelmost::DecodeResult read = pelmost_test::counting_whole_again(
                    decoded_whole_again, [&] { return pelmost::decode_file(path, threads); });
                EXPECT_EQ(decoded_whole_again, !marker.empty());
                expect_as_whole(whole, read, path);
            }
            if (whole) {
                const std::vector<std::string> set = {write("a.xml", kFileA), path, write("b.xml", kFileB)};
                pelmost_test::expect_same_decode(pelmost::decode_files(set, 1), pelmost::decode_files(set));
            }
        }
    }
}

// With every worker of the executor held busy, large files and sets decode on the calling thread
// alone, to what they decode to on free workers: nothing waits for work no thread has begun.
TEST_F(DecodeFiles, SetsDecodeWhenEveryWorkerIsBusy) {
    const std::string text = large_model();
    const std::string big = write("big.xml", text);
    const std::vector<std::string> set = {big, write("a.xml", kFileA), big, write("b.xml", kFileB)};
    const pelmost::DecodeResult file_on_workers = pelmost::decode_file(big, 4);
    const pelmost::DecodeResult set_on_workers = pelmost::decode_files(set, 4);
    ASSERT_TRUE(file_on_workers);
    ASSERT_TRUE(set_on_workers);

    const std::size_t workers = runtime::available_workers();
    std::atomic<std::size_t> holding{0};
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::vector<runtime::Task> held;
    for (std::size_t i = 0; i < workers; ++i) {
        held.emplace_back([&] {
            holding.fetch_add(1);
            holding.notify_all();
            released.wait();
        });
    }
    for (std::size_t now = holding.load(); now < workers; now = holding.load()) holding.wait(now);
    pelmost_test::expect_same_decode(pelmost::decode_model_text(text),
                                     pelmost::decode_text_in_parts(text, true, 1 << 20, 4));
    pelmost_test::expect_same_decode(file_on_workers, pelmost::decode_file(big, 4));
    pelmost_test::expect_same_decode(set_on_workers, pelmost::decode_files(set, 4));
    const pelmost::DatasetsResult separate = pelmost::decode_files_parallel_separate(set, 4);
    release.set_value();
    for (runtime::Task& task : held) task.wait();
    ASSERT_TRUE(separate);
    ASSERT_EQ(separate->size(), set.size());
    EXPECT_EQ((*separate)[0].size(), file_on_workers->size());
}

// A stop request of the call (Ctrl-C) ends the decode of a large file, whole, in parts or in a
// set, with runtime::Stopped; the parts on the executor's workers hear it too. A call that was not
// asked to stop decodes the same files meanwhile, on the same workers.
TEST_F(DecodeFiles, AStopRequestEndsTheDecodesOfItsCallOnly) {
    const std::string big = write("big.xml", large_model());
    const std::vector<std::string> set = {big, write("a.xml", kFileA), big};
    const std::string text = large_model();
    const pelmost::DecodeResult whole = pelmost::decode_str(text);
    ASSERT_TRUE(whole);
    std::thread other([&] {
        runtime::Call call;
        const runtime::CallScope scope(&call);
        for (int round = 0; round < 3; ++round) {
            pelmost_test::expect_same_decode(whole, pelmost::decode_text_in_parts(text, true, 1 << 20, 4));
            EXPECT_TRUE(pelmost::decode_files(set));
        }
    });
    {
        runtime::Call call;
        const runtime::CallScope scope(&call);
        call.request_stop();
        EXPECT_THROW((void)pelmost::decode_str(text), runtime::Stopped);
        EXPECT_THROW((void)pelmost::decode_text_in_parts(text, true, 1 << 20, 4), runtime::Stopped);
        EXPECT_THROW((void)pelmost::decode_file(big), runtime::Stopped);
        EXPECT_THROW((void)pelmost::decode_files(set), runtime::Stopped);
        EXPECT_THROW((void)pelmost::decode_files_parallel_separate(set), runtime::Stopped);
    }
    other.join();
    EXPECT_TRUE(pelmost::decode_file(big));
    EXPECT_TRUE(pelmost::decode_files(set));
}

}  // namespace
