#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "morvane/profile_meta.hpp"
#include "pelmost/cim_dataset.hpp"
#include "sparql/store.hpp"
#include "sparql/term.hpp"

namespace quarnel {

// The adapter's view of one attribute's RDF row.
struct AttrRdf {
    std::string_view ns;
    std::string_view datatype;
    morvane::profile_meta::AttrKind kind;
};

struct MaterialiseOptions {
    std::optional<std::unordered_set<std::string>> classes;  // only these classes, when present
    bool type_triples = true;                                // an rdf:type triple per object
};

// One triple of the default graph.
struct CimTriple {
    sparql::Term subject;
    sparql::Term predicate;
    sparql::Term object;
};

// The RDF row of an attribute key, or null.
const AttrRdf* find_attr(std::string_view key);

// The object term of one value of an attribute, or nothing when it would be an invalid IRI.
std::optional<sparql::Term> object_term(const AttrRdf* attr, std::string_view value,
                                        const pelmost::CimDataset& dataset);

// The triples of the entry stored under mrid, in order: rdf:type first, then the fields.
std::vector<CimTriple> quads(std::string_view mrid, const pelmost::CimEntry& entry, const MaterialiseOptions& options,
                             const pelmost::CimDataset& dataset);

// Adds the triples of quads() for every entry of the dataset to loader (terms interned subject,
// predicate, object, triple by triple). Each distinct IRI is built and validated once. A large
// dataset is materialised in parts by tasks of the executor, within the current call's budget.
// Throws runtime::Stopped once the current call is asked to stop.
void materialise(const pelmost::CimDataset& dataset, const MaterialiseOptions& options, sparql::BulkLoader& loader);

}  // namespace quarnel
