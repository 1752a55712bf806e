/*
 * Tells by length and three separators whether trimmed text is shaped like a date-time.
 */
#include "dravelin/helpers.hpp"

#include "morvane/text.hpp"

namespace dravelin {

bool is_xsd_datetime(std::string_view text) {
    std::string_view t = morvane::trim_white_space(text);
    // The length is tested first, which keeps the indexing within the text.
    return t.size() >= 19 && t[4] == '-' && t[7] == '-' && t[10] == 'T';
}

}  // namespace dravelin
