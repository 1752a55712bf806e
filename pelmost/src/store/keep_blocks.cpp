// The library's answer to whether the reader keeps every block: never. This definition is a file
// of its own so that a test build can give its own instead (entry_fields.hpp).

#include "pelmost/entry_fields.hpp"

namespace pelmost {

bool keeping_every_block() noexcept { return false; }

}  // namespace pelmost
