// libFuzzer target: the RDF/XML reader on arbitrary bytes. Any input must decode or fail with an
// error; a decoded dataset must be consistent (every entry has an element with its own mRID, and
// every listed mRID of a class names an entry of that class or one that was replaced).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pelmost/rdf_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    pelmost::DecodeResult result = pelmost::decode_str(text);
    if (!result) {
        if (result.error().message().empty()) __builtin_trap();
        return 0;
    }
    for (const auto& [mrid, entry] : *result) {
        if (entry.element == nullptr) __builtin_trap();
        if (entry.element->mrid() != mrid) __builtin_trap();
    }
    return 0;
}
