// Writes seeds for the element-JSON fuzzer from real model files: for each class met, the first
// few records as "ClassName\n<JSON form>", one file each, into the output folder.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "pelmost/rdf_reader.hpp"

namespace {

// Decodes each model named on the command line and writes its records as seed files until a class
// has reached this limit. The counts in main are kept across the models, so the limit holds for
// the whole run and earlier models fill it first. A model that cannot be decoded is reported and
// skipped, and the exit code remains 0.
constexpr int kPerClass = 2;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: json_seeds OUTPUT_DIR MODEL.xml...\n";
        return 2;
    }
    const std::filesystem::path out_dir = argv[1];
    std::filesystem::create_directories(out_dir);
    std::map<std::string, int> written;
    std::size_t total = 0;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        pelmost::DecodeResult result = pelmost::decode_str(text);
        if (!result) {
            std::cerr << argv[i] << ": " << result.error().message() << "\n";
            continue;
        }
        for (const std::string_view mrid : result->sorted_mrids()) {
            const pelmost::CimEntry* entry = result->find(mrid);
            const std::string type(entry->element->type_name());
            // A class met for the first time starts at 0. Counting up before the file is named
            // gives the suffixes _1 and _2.
            int& count = written[type];
            if (count >= kPerClass) continue;
            ++count;
            std::ofstream seed(out_dir / (type + "_" + std::to_string(count)), std::ios::binary);
            seed << type << '\n' << entry->element->to_json_value().dump();
            ++total;
        }
    }
    std::cout << total << " seeds of " << written.size() << " classes\n";
    return 0;
}
