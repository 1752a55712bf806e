// Decoding and writing throughput on the SmallGrid model, beside rapper (RDF/XML to
// N-Triples) on the same files. Every measurement runs in a child process of its own, so
// that its peak resident memory is its own.
//
//   decode_write_bench [data-dir]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "morvane/profile_meta.hpp"
#include "pelmost/decode_files.hpp"
#include "sorvine/profile_writer.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times decoding and profile writing of a sorted set of .xml files, and an external parser on the
// same files, printing one line per measurement. main picks the files, then hands measure a lambda
// that does any untimed preparation, passes the work to best_time and returns Figures. The lambda
// runs in a forked child, which prints the figures itself, so nothing but console output comes
// back to the parent. best_time returns wall time and leaves CPU time in a global, which the
// lambda must read before timing anything else. measure_rapper does its own forking, because it
// needs one process per file and run.
constexpr int kRepeats = 10;

// measure divides by seconds, so each body must set it.
struct Figures {
    double seconds = 0;      // best wall time of kRepeats
    // Zero means not measured, and measure then leaves the CPU column out.
    double cpu_seconds = 0;  // CPU time of the calling thread in that run (workers not counted)
    std::size_t objects = 0;
    // Input size for the decoding measurements, output size for the writing one.
    std::size_t bytes = 0;
};

std::size_t file_size(const std::string& path) { return static_cast<std::size_t>(fs::file_size(path)); }

// Runs body in a child process and prints one line with its figures and its peak memory.
void measure(const std::string& label, const std::function<Figures()>& body) {
    // Text still buffered at the fork would be copied into the child and printed a second time by
    // its flush.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const Figures f = body();
        rusage usage{};
        // ru_maxrss is a high-water mark, so memory the body has already freed still counts, as
        // does whatever it prepared outside the timed runs.
        getrusage(RUSAGE_SELF, &usage);
        const double mb = static_cast<double>(f.bytes) / 1e6;
        // Linux gives ru_maxrss in units of 1024 bytes, while the line uses decimal megabytes:
        // 250000 becomes 256.0 MB.
        std::printf("%-44s %8.1f MB/s %12.0f objects/s %8.1f MB peak  (%.1f MB in %.4f s)", label.c_str(),
                    mb / f.seconds, static_cast<double>(f.objects) / f.seconds,
                    static_cast<double>(usage.ru_maxrss) * 1024 / 1e6, mb, f.seconds);
        if (f.cpu_seconds > 0) std::printf("  %.1f MB/s of thread CPU", mb / f.cpu_seconds);
        std::printf("\n");
        std::fflush(stdout);
        // _exit skips static destructors and stdio's own flushing, which is why the line is
        // flushed by hand first.
        _exit(0);
    }
    int status = 0;
    // Waiting here keeps one measurement from competing with the next for cores and memory.
    waitpid(pid, &status, 0);
}

// Best wall time of f over kRepeats runs; reset runs untimed before each (it frees what the
// previous run kept, so that freeing is not counted as decoding).
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The machine is shared, so the thread's CPU time is kept beside the wall time: it is what a
// core spent, whatever else ran.
double last_cpu_seconds = 0;

// R needs its default type because a template parameter cannot be deduced from a default argument;
// the captureless lambda converts to that function pointer.
template <class F, class R = void (*)()>
double best_time(
    F&& f, R reset = [] {}) {
    double best = 1e30;
    double best_cpu = 1e30;
    for (int i = 0; i < kRepeats; ++i) {
        // Must stay ahead of both clock readings, or the release of the last result would be
        // timed.
        reset();
        const double cpu_start = thread_cpu_seconds();
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        best_cpu = std::min(best_cpu, thread_cpu_seconds() - cpu_start);
    }
    last_cpu_seconds = best_cpu;
    return best;
}

// rapper parsing the files to N-Triples (output discarded), one process per file in turn.
void measure_rapper(const std::string& label, const std::vector<std::string>& paths) {
    std::size_t bytes = 0;
    for (const auto& p : paths) bytes += file_size(p);
    double best = 1e30;
    long peak_kb = 0;
    for (int i = 0; i < kRepeats; ++i) {
        const auto start = Clock::now();
        for (const auto& path : paths) {
            // freopen in the child flushes the old stream, so pending text would otherwise appear
            // twice.
            std::fflush(stdout);
            const pid_t pid = fork();
            if (pid == 0) {
                if (std::freopen("/dev/null", "w", stdout) == nullptr ||
                    std::freopen("/dev/null", "w", stderr) == nullptr) {
                    _exit(126);
                }
                execlp("rapper", "rapper", "-q", "-i", "rdfxml", "-o", "ntriples", path.c_str(), "http://example.org/",
                       static_cast<char*>(nullptr));
                // Reached only when execlp fails; the parent recognises 127 as a program that
                // could not be started.
                _exit(127);
            }
            int status = 0;
            rusage usage{};
            // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would accumulate
            // over all of them.
            wait4(pid, &status, 0, &usage);
            if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
                std::printf("%-44s rapper not available\n", label.c_str());
                return;
            }
            // The processes run in turn, so the peak is the largest single one, not their sum.
            peak_kb = std::max(peak_kb, usage.ru_maxrss);
        }
        // Includes forking and program start-up for every file.
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-44s %8.1f MB/s %12s objects/s %8.1f MB peak  (%.1f MB in %.4f s)\n", label.c_str(), mb / best, "-",
                static_cast<double>(peak_kb) * 1024 / 1e6, mb, best);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string data = argc > 1 ? argv[1] : BENCH_CGMES_DATA;
    std::vector<std::string> set;
    for (const auto& entry : fs::directory_iterator(data + "/SmallGrid")) {
        if (entry.path().extension() == ".xml") set.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting gives every run the same file order.
    std::sort(set.begin(), set.end());
    std::string eq;
    for (const auto& p : set) {
        if (p.find("_EQ_001") != std::string::npos) eq = p;
    }
    if (eq.empty()) {
        std::fprintf(stderr, "SmallGrid EQ file not found under %s\n", data.c_str());
        return 1;
    }
    std::size_t set_bytes = 0;
    for (const auto& p : set) set_bytes += file_size(p);
    std::size_t largest = 0;
    for (const auto& p : set) largest = std::max(largest, file_size(p));

    std::printf("best of %d runs; SmallGrid EQ %.1f MB, whole set %zu files %.1f MB (largest %.1f MB)\n", kRepeats,
                static_cast<double>(file_size(eq)) / 1e6, set.size(), static_cast<double>(set_bytes) / 1e6,
                static_cast<double>(largest) / 1e6);

    measure("decode_str, EQ file (text in memory)", [&] {
        // Read once, outside the timed runs, so only decoding is measured.
        pelmost::TextResult text = pelmost::read_utf8_file(eq);
        Figures f;
        f.bytes = text->size();
        std::optional<pelmost::DecodeResult> kept;
        f.seconds = best_time([&] { f.objects = kept.emplace(pelmost::decode_str(*text)).value().size(); },
                              [&] { kept.reset(); });
        f.cpu_seconds = last_cpu_seconds;
        return f;
    });
    measure("decode_file, EQ file (read + UTF-8 check)", [&] {
        Figures f;
        f.bytes = file_size(eq);
        std::optional<pelmost::DecodeResult> kept;
        f.seconds = best_time([&] { f.objects = kept.emplace(pelmost::decode_file(eq)).value().size(); },
                              [&] { kept.reset(); });
        f.cpu_seconds = last_cpu_seconds;
        return f;
    });
    measure("decode_files_parallel_separate, whole set", [&] {
        Figures f;
        f.bytes = set_bytes;
        std::optional<pelmost::DatasetsResult> kept;
        f.seconds = best_time(
            [&] {
                // The lambda runs kRepeats times; without this, 300 objects would be reported as
                // 3000.
                f.objects = 0;
                for (const auto& ds : kept.emplace(pelmost::decode_files_parallel_separate(set)).value()) {
                    f.objects += ds.size();
                }
            },
            [&] { kept.reset(); });
        return f;
    });
    measure("decode_files (merged, on the pool), whole set", [&] {
        Figures f;
        f.bytes = set_bytes;
        std::optional<pelmost::DecodeResult> kept;
        f.seconds = best_time([&] { f.objects = kept.emplace(pelmost::decode_files(set)).value().size(); },
                              [&] { kept.reset(); });
        f.cpu_seconds = last_cpu_seconds;
        return f;
    });
    measure("write every profile, merged whole set", [&] {
        pelmost::DecodeResult merged = pelmost::decode_files(set);
        const pelmost::CimDataset& ds = *merged;
        Figures f;
        f.objects = 0;
        f.seconds = best_time([&] {
            // Both totals restart in each run, so the last run's values are reported.
            f.bytes = 0;
            f.objects = 0;
            for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
                f.bytes += sorvine::dataset_to_xml_for_profile(ds, row.short_name)->size();
                // Counts the whole dataset once per profile: 1000 objects and 5 profiles give
                // 5000.
                f.objects += ds.size();
            }
        });
        f.cpu_seconds = last_cpu_seconds;
        return f;
    });
    measure_rapper("rapper, EQ file", {eq});
    measure_rapper("rapper, whole set (one file after another)", set);
    return 0;
}
