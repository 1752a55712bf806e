#pragma once

// The date-time rule of the simple checks' lexical kind: whether a text is an XML Schema
// dateTime, by its grammar and the calendar, not only its shape.

#include <string_view>

namespace dravelin::simple {

// True when text, with Unicode white space trimmed at both ends, is an XML Schema dateTime
// lexical value: a year of four or more digits (a leading minus allowed, a leading zero only in
// a four-digit year), "-", a month 01-12, "-", a day that the month has in that year (29
// February only in a leap year), "T", a time hh:mm:ss with hour 00-23, minutes and seconds
// 00-59 and an optional fraction of one or more digits, or the end of the day 24:00:00 (a
// fraction only of zeros), then an optional time zone: "Z", or a sign and hh:mm from -14:00 to
// +14:00.
bool is_xsd_date_time_value(std::string_view text);

}  // namespace dravelin::simple
