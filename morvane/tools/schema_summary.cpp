// Prints a summary of the compiled schema: classes, attributes and profiles.
#include <cstdio>
#include <map>
#include <string>

#include "morvane/constants.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/schema.hpp"

int main() {
    using namespace morvane;
    std::size_t roots = 0, fields = 0;
    for (const ClassInfo& c : all_classes()) {
        // The comparison adds 1 for a class without a parent, else 0.
        roots += c.parent == kNoClass;
        fields += c.own_fields.size();
    }
    std::printf("velkar schema: %zu classes (%zu roots), %zu attributes, %zu RDF attribute rows\n",
                all_classes().size(), roots, fields, profile_meta::ATTR_RDF.size());
    std::map<std::string_view, std::size_t> primary;
    // A row counts once, under its first profile, so its list must not be empty.
    for (const auto& row : profile_meta::TYPE_ORIGINS) ++primary[row.profiles.front()];
    for (const auto& p : profile_meta::PROFILE_URIS) {
        // The string copies give %s the terminating null that a string_view need not have, and
        // live until printf returns. A profile that is first in no row gets a count of 0 here.
        std::printf("  %-5s %-62s %4zu classes\n", std::string(p.short_name).c_str(), std::string(p.uri).c_str(),
                    primary[p.short_name]);
    }
    for (const auto& ns : constants::CIM_NAMESPACES) {
        std::printf("  namespace %-4s %s\n", std::string(ns.prefix).c_str(), std::string(ns.iri).c_str());
    }
    return 0;
}
