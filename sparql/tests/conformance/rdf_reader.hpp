#pragma once

#include <string>
#include <vector>

#include "sparql/query_result.hpp"

namespace conformance {

// Reads a Turtle, N-Triples or RDF/XML file (RDF/XML through the `rapper` tool) into triples, resolving
// relative IRIs against `base`. Blank node labels get `blank_prefix` so files do not share nodes.
// Throws std::runtime_error on failure.
std::vector<sparql::Triple> read_rdf_file(const std::string& path, const std::string& base,
                                          const std::string& blank_prefix);

// "file://" IRI of an absolute path, and back.
std::string file_iri(const std::string& path);
std::string path_of_iri(const std::string& iri);

}  // namespace conformance
