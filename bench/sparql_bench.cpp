// The SPARQL store and queries on a CGMES model: decodes every file of a model folder into one
// dataset, materialises it as triples (CimStore::from_dataset), then runs the queries of a
// benchmark file, each timed as parse + evaluation + drawing every row. The baseline (rdflib on
// the same triples, the same query texts) is rdflib_baseline.py; run_sparql_bench.py runs both
// and prints them side by side.
//
//   sparql_bench [--benchmark FILE] [--data ROOT] [--repeats N] [--export-nt PATH]
//                [--json PATH] [MODEL_DIR]
//
// Times are the best of N runs, as wall time and as CPU time of the whole process (the machine
// may be shared; CPU time is what the work cost, whatever else ran).
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelmost/decode_files.hpp"
#include "quarnel/cim_store.hpp"
#include "quarnel/triples.hpp"
#include "sparql/store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultRepeats = 10;
constexpr int kDecodeRepeats = 3;

// --- the benchmark file ---

struct BenchQuery {
    std::string name;
    std::string text;
};

struct BenchFile {
    std::string load;  // model folder, relative to the data root
    std::vector<BenchQuery> queries;
};

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// "load <folder>" and "run <name>" lines; a query's text runs up to a line holding "----".
BenchFile read_bench_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    BenchFile file;
    std::string line;
    std::size_t number = 0;
    std::optional<BenchQuery> open;
    while (std::getline(in, line)) {
        ++number;
        if (open) {
            if (trim(line) == "----") {
                file.queries.push_back(std::move(*open));
                open.reset();
            } else {
                open->text += line;
                open->text += '\n';
            }
            continue;
        }
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        if (t.rfind("load ", 0) == 0) {
            file.load = trim(t.substr(5));
        } else if (t.rfind("run ", 0) == 0) {
            open = BenchQuery{trim(t.substr(4)), {}};
        } else {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": expected \"load\" or \"run\"");
        }
    }
    if (open) throw std::runtime_error(path + ": query \"" + open->name + "\" has no closing \"----\"");
    return file;
}

// --- measuring ---

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Timing {
    double wall = 1e30;
    double cpu = 1e30;
};

bool by_wall(const Timing& a, const Timing& b) { return a.wall < b.wall; }

// Best wall and best CPU time of f over `repeats` runs; reset runs untimed before each (it frees
// what the previous run kept, so that freeing is not counted).
template <class F, class R = void (*)()>
Timing best_of(
    int repeats, F&& f, R reset = [] {}) {
    Timing best;
    for (int i = 0; i < repeats; ++i) {
        reset();
        const double cpu_start = process_cpu_seconds();
        const auto start = Clock::now();
        f();
        best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - start).count());
        best.cpu = std::min(best.cpu, process_cpu_seconds() - cpu_start);
    }
    return best;
}

// --- result rows, in a form the baseline reproduces ---

// Each row as its values (term_to_string, "UNDEF" when unbound) joined by tabs; the rows sorted
// bytewise and joined by newlines; FNV-1a (64 bit) of that text. Equal digests mean equal bags.
std::string rows_digest(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    std::uint64_t h = 0xcbf29ce484222325ULL;
    bool first = true;
    for (const auto& row : rows) {
        if (!first) h = (h ^ static_cast<unsigned char>('\n')) * 0x100000001b3ULL;
        first = false;
        for (unsigned char c : row) h = (h ^ c) * 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string row_text(const sparql::Solution& solution) {
    std::string out;
    for (std::size_t i = 0; i < solution.size(); ++i) {
        if (i > 0) out += '\t';
        out += solution[i] ? quarnel::term_to_string(*solution[i]) : "UNDEF";
    }
    return out;
}

// --- N-Triples export ---

void append_uchar(std::string& out, unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", c);
    out += buf;
}

void append_iri(std::string& out, const std::string& iri) {
    out += '<';
    for (unsigned char c : iri) {
        if (c <= 0x20 || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' || c == '^' || c == '`' ||
            c == '\\') {
            append_uchar(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '>';
}

void append_term(std::string& out, const sparql::Term& term) {
    switch (term.kind()) {
        case sparql::TermKind::Iri: append_iri(out, term.value()); return;
        case sparql::TermKind::Blank:
            out += "_:";
            out += term.value();
            return;
        case sparql::TermKind::Literal:
            out += '"';
            for (char c : term.value()) {
                switch (c) {
                    case '"': out += "\\\""; break;
                    case '\\': out += "\\\\"; break;
                    case '\n': out += "\\n"; break;
                    case '\r': out += "\\r"; break;
                    default: out += c;
                }
            }
            out += '"';
            if (!term.language().empty()) {
                out += '@';
                out += term.language();
            } else if (!term.datatype().empty()) {
                out += "^^";
                append_iri(out, term.datatype());
            }
            return;
    }
}

void export_ntriples(const sparql::Store& store, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path);
    const sparql::Dictionary& dict = store.dictionary();
    std::string line;
    for (const sparql::Quad& q :
         store.match(sparql::kDefaultGraph, sparql::kNoTerm, sparql::kNoTerm, sparql::kNoTerm)) {
        line.clear();
        append_term(line, dict.term(q.subject));
        line += ' ';
        append_term(line, dict.term(q.predicate));
        line += ' ';
        append_term(line, dict.term(q.object));
        line += " .\n";
        out << line;
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

// --- the run ---

struct Options {
    std::string benchmark = BENCH_SOURCE_DIR "/sparql_queries.benchmark";
    std::string data = BENCH_DATA_DIR;
    std::string model;
    std::string export_nt;
    std::string json;
    int repeats = kDefaultRepeats;
};

Options parse_args(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::printf(
                "usage: sparql_bench [--benchmark FILE] [--data ROOT] [--repeats N] [--export-nt PATH] "
                "[--json PATH] [MODEL_DIR]\n");
            std::exit(0);
        }
        if (arg == "--benchmark") {
            o.benchmark = value();
        } else if (arg == "--data") {
            o.data = value();
        } else if (arg == "--export-nt") {
            o.export_nt = value();
        } else if (arg == "--json") {
            o.json = value();
        } else if (arg == "--repeats") {
            o.repeats = std::max(1, std::atoi(value().c_str()));
        } else if (!arg.empty() && arg[0] == '-') {
            throw std::runtime_error("unknown option " + arg);
        } else {
            o.model = arg;
        }
    }
    return o;
}

int run(const Options& options) {
    const BenchFile bench = read_bench_file(options.benchmark);
    const std::string model = !options.model.empty() ? options.model : options.data + "/" + bench.load;
    std::vector<std::string> files;
    std::size_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(model)) {
        if (entry.path().extension() != ".xml") continue;
        files.push_back(entry.path().string());
        bytes += static_cast<std::size_t>(entry.file_size());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) throw std::runtime_error("no .xml files in " + model);

    nlohmann::json report;
    report["model"] = model;
    report["files"] = files.size();
    report["bytes"] = bytes;

    // Load: decode every file into one dataset.
    std::optional<pelmost::DecodeResult> decoded;
    const Timing decode = best_of(
        kDecodeRepeats, [&] { decoded.emplace(pelmost::decode_files(files)); }, [&] { decoded.reset(); });
    if (!decoded->has_value()) throw std::runtime_error("decoding failed: " + decoded->error().message());
    const pelmost::CimDataset& dataset = decoded->value();
    const double rss_after_decode = peak_rss_mb();
    std::printf("model %s: %zu files, %.1f MB, %zu objects\n", model.c_str(), files.size(),
                static_cast<double>(bytes) / 1e6, dataset.size());
    std::printf("decode (one thread, merged)   %8.1f ms  %8.1f MB/s   (CPU %.1f ms)\n", decode.wall * 1e3,
                static_cast<double>(bytes) / 1e6 / decode.wall, decode.cpu * 1e3);

    // Materialise the store; the last one built is kept for the queries.
    std::optional<quarnel::CimStore> store;
    const Timing build = best_of(
        options.repeats,
        [&] {
            auto built = quarnel::CimStore::from_dataset(dataset);
            if (!built.has_value()) throw std::runtime_error("store: " + built.error().display());
            store.emplace(std::move(built).value());
        },
        [&] { store.reset(); });
    // The same work in its two steps: the triples into a loader, then the indexes at commit.
    std::optional<sparql::Store> scratch;
    std::optional<sparql::BulkLoader> loader;
    Timing gather;
    Timing index;
    for (int i = 0; i < options.repeats; ++i) {
        loader.reset();
        scratch.reset();
        scratch.emplace();
        loader.emplace(*scratch);
        gather = std::min(gather, best_of(1, [&] { quarnel::materialise(dataset, {}, *loader); }), by_wall);
        index = std::min(index, best_of(1, [&] { loader->commit(); }), by_wall);
    }
    loader.reset();
    scratch.reset();
    const std::size_t triples = store->store().size();
    const std::size_t terms = store->store().dictionary().size();
    const double rss_after_store = peak_rss_mb();
    std::printf(
        "materialise (from_dataset)    %8.1f ms  %8.2f M triples/s  (%zu triples, %zu terms; CPU %.1f ms, "
        "%.2f M triples/s)\n",
        build.wall * 1e3, static_cast<double>(triples) / build.wall / 1e6, triples, terms, build.cpu * 1e3,
        static_cast<double>(triples) / build.cpu / 1e6);
    std::printf("  of which triples into loader %8.1f ms  %8.2f M triples/s\n", gather.wall * 1e3,
                static_cast<double>(triples) / gather.wall / 1e6);
    std::printf("  of which index build (commit) %7.1f ms  %8.2f M triples/s\n", index.wall * 1e3,
                static_cast<double>(triples) / index.wall / 1e6);

    report["objects"] = dataset.size();
    report["decode"] = {{"seconds", decode.wall}, {"cpu_seconds", decode.cpu}};
    report["materialise"] = {
        {"seconds", build.wall},        {"cpu_seconds", build.cpu}, {"gather_seconds", gather.wall},
        {"commit_seconds", index.wall}, {"triples", triples},       {"terms", terms}};
    nlohmann::json prefixes = nlohmann::json::array();
    for (const auto& [prefix, ns] : quarnel::sparql_prefixes())
        prefixes.push_back({std::string(prefix), std::string(ns)});
    report["prefixes"] = prefixes;

    // Run: every query, best of N, each run drawing every row.
    std::printf("\n%-36s %10s %12s %12s  %s\n", "query", "rows", "best ms", "CPU ms", "digest");
    nlohmann::json queries = nlohmann::json::array();
    for (const BenchQuery& q : bench.queries) {
        // One untimed run keeps the rows for the digest; the timed runs only draw them.
        std::vector<std::string> texts;
        {
            auto run = store->query(q.text);
            if (!run.has_value()) throw std::runtime_error(q.name + ": " + run.error().display());
            sparql::Solution solution;
            while (run->result.next(solution)) texts.push_back(row_text(solution));
        }
        const std::size_t rows = texts.size();
        const Timing t = best_of(options.repeats, [&] {
            auto run = store->query(q.text);
            if (!run.has_value()) throw std::runtime_error(q.name + ": " + run.error().display());
            sparql::Solution solution;
            std::size_t drawn = 0;
            while (run->result.next(solution)) ++drawn;
            if (drawn != rows) throw std::runtime_error(q.name + ": row count changed between runs");
        });
        const std::string digest = rows_digest(std::move(texts));
        std::printf("%-36s %10zu %12.3f %12.3f  %s\n", q.name.c_str(), rows, t.wall * 1e3, t.cpu * 1e3, digest.c_str());
        queries.push_back(
            {{"name", q.name}, {"rows", rows}, {"digest", digest}, {"seconds", t.wall}, {"cpu_seconds", t.cpu}});
    }
    report["queries"] = queries;
    report["peak_rss_mb"] = {
        {"after_decode", rss_after_decode}, {"after_store", rss_after_store}, {"end", peak_rss_mb()}};
    std::printf("\npeak RSS: %.1f MB after decoding, %.1f MB with the store, %.1f MB at the end\n", rss_after_decode,
                rss_after_store, peak_rss_mb());

    if (!options.export_nt.empty()) export_ntriples(store->store(), options.export_nt);
    if (!options.json.empty()) {
        std::ofstream out(options.json);
        out << report.dump(2) << '\n';
        if (!out) throw std::runtime_error("cannot write " + options.json);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse_args(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sparql_bench: %s\n", e.what());
        return 1;
    }
}
