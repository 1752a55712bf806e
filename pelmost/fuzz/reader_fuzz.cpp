// libFuzzer entry: any bytes must decode or fail with an error, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pelmost/rdf_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    pelmost::DecodeResult result = pelmost::decode_str(text);
    if (!result) return 0;
    for (const auto& [mrid, entry] : result->entries) {
        if (entry.element == nullptr) __builtin_trap();
    }
    return 0;
}
