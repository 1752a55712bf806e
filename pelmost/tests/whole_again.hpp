// Telling whether a decode in parts decoded its text whole again: this test binary's
// pelmost::on_decoded_whole_again (defined in parted_decode_test.cpp, in place of the library's)
// counts the times.
#pragma once

#include <atomic>
#include <cstddef>

#include "pelmost/parted_decode.hpp"

namespace pelmost_test {

extern std::atomic<std::size_t> decodes_whole_again;

// fn's result; whole_again tells whether it decoded a text whole again.
template <class Fn>
pelmost::DecodeResult counting_whole_again(bool& whole_again, Fn&& fn) {
    const std::size_t before = decodes_whole_again.load();
    pelmost::DecodeResult result = fn();
    whole_again = decodes_whole_again.load() != before;
    return result;
}

}  // namespace pelmost_test
