// libFuzzer target: element dicts from arbitrary JSON values. The input is a class name, a newline
// and a JSON text. Reading must succeed or fail with a message; a record that was read must give
// back its JSON form, and that form must read again into a record with the same form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "morvane/json_form.hpp"
#include "morvane/registry.hpp"

namespace {

const morvane::JsonRegistry& constructors() {
    static const morvane::JsonRegistry registry = morvane::json_registry();
    return registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    if (newline == std::string_view::npos) return 0;
    const auto found = constructors().find(input.substr(0, newline));
    if (found == constructors().end()) return 0;

    nlohmann::json value = nlohmann::json::parse(input.substr(newline + 1), nullptr, false);
    if (value.is_discarded()) return 0;

    morvane::ElementResult first = found->second(std::move(value));
    if (!first) {
        if (first.error().message().empty()) __builtin_trap();
        return 0;
    }
    const nlohmann::json form = (*first)->to_json_value();
    morvane::ElementResult second = found->second(form);
    if (!second) __builtin_trap();
    if ((*second)->type_name() != (*first)->type_name()) __builtin_trap();
    if ((*second)->to_json_value().dump() != form.dump()) __builtin_trap();
    return 0;
}
