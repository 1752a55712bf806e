// What the library does when a decode in parts decodes its text whole again: nothing. This
// definition is a file of its own so that a test build can give its own instead (parted_decode.hpp).

#include "pelmost/parted_decode.hpp"

namespace pelmost {

void on_decoded_whole_again() noexcept {}

}  // namespace pelmost
