#pragma once

#include <string_view>

namespace dravelin {

// The shape of an XML Schema dateTime lexical value: after trimming Unicode white space at both
// ends, at least 19 bytes with "-" at bytes 4 and 7 and "T" at byte 10. Digits, ranges,
// fractions and time zone are not examined.
bool is_xsd_datetime(std::string_view text);

}  // namespace dravelin
