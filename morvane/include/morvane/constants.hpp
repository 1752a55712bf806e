#pragma once

#include <array>
#include <string_view>

namespace morvane::constants {

struct NamespaceRow {
    std::string_view prefix;
    std::string_view iri;
};

// The namespace prefixes of CGMES documents, in byte order of the prefix.
inline constexpr std::array<NamespaceRow, 5> CIM_NAMESPACES{{
    {"cim", "http://iec.ch/TC57/CIM100#"},
    {"dm", "http://iec.ch/TC57/61970-552/DifferenceModel/1#"},
    {"eu", "http://iec.ch/TC57/CIM100-European#"},
    {"md", "http://iec.ch/TC57/61970-552/ModelDescription/1#"},
    {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
}};

inline constexpr std::string_view kXsdNamespace = "http://www.w3.org/2001/XMLSchema#";

}  // namespace morvane::constants
