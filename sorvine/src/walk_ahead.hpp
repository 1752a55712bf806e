#pragma once

#include <cstddef>
#include <cstdint>

#include "pelmost/mrid_table.hpp"
#include "sorvine/profile_writer.hpp"

namespace sorvine {

// How far ahead of the object at hand a walk over objects asks for an object's entry and mRID,
// and for its record (read through the entry, which has come by then).
inline constexpr std::size_t kEntryAhead = 16;
inline constexpr std::size_t kRecordAhead = 8;
inline constexpr std::size_t kCacheLine = 64;

inline void fetch_lines(const void* at, std::size_t lines) {
    for (std::size_t k = 0; k < lines; ++k) pelmost::prefetch_line(static_cast<const char*>(at) + k * kCacheLine);
}

// The entry and mRID of an object a walk will read (one of the profiles of mask).
inline void DatasetWriter::fetch_entry(const Object& object, std::uint32_t mask) {
    if ((object.any_profiles & mask) == 0) return;
    fetch_lines(object.entry, 2);
    pelmost::prefetch_line(object.mrid.data());
}

// Its record, once the entry has come.
inline void DatasetWriter::fetch_record(const Object& object, std::uint32_t mask) {
    if ((object.any_profiles & mask) == 0) return;
    if (const morvane::CimElement* element = object.entry->element.get()) fetch_lines(element, 4);
}

}  // namespace sorvine
