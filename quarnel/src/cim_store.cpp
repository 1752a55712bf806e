#include "quarnel/cim_store.hpp"

#include <exception>
#include <optional>
#include <string>

#include "morvane/constants.hpp"
#include "runtime/call.hpp"
#include "sparql/engine.hpp"
#include "sparql/error.hpp"
#include "sparql/iri.hpp"
#include "sparql/parser.hpp"

namespace quarnel {

const std::vector<std::pair<std::string_view, std::string_view>>& sparql_prefixes() {
    static const auto prefixes = [] {
        std::vector<std::pair<std::string_view, std::string_view>> p;
        for (const auto& row : morvane::constants::CIM_NAMESPACES) p.emplace_back(row.prefix, row.iri);
        p.emplace_back("xsd", morvane::constants::kXsdNamespace);
        return p;
    }();
    return prefixes;
}

morvane::Expected<CimStore, QuarnelError> CimStore::from_dataset(const pelmost::CimDataset& dataset) {
    return from_dataset_with(dataset, MaterialiseOptions{});
}

morvane::Expected<CimStore, QuarnelError> CimStore::from_dataset_with(const pelmost::CimDataset& dataset,
                                                                      const MaterialiseOptions& options) {
    try {
        auto store = std::make_unique<sparql::Store>();
        sparql::BulkLoader loader(*store);
        materialise(dataset, options, loader);
        loader.commit();
        return CimStore(std::move(store));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const runtime::Stopped&) {
        throw;
    } catch (const std::exception& e) {
        return QuarnelError(QuarnelError::Kind::Store, e.what());
    }
}

namespace {

// The parser with the CGMES prefixes bound (or the error of a prefix that is no absolute IRI):
// made once and shared, since parsing reads it only.
struct PrefixedParser {
    sparql::Parser parser;
    std::optional<std::string> error;
};

const PrefixedParser& prefixed_parser() {
    static const PrefixedParser made = [] {
        PrefixedParser out;
        for (const auto& [prefix, ns] : sparql_prefixes()) {
            if (auto err = sparql::absolute_iri_error(ns)) {
                out.error = std::move(err);
                break;
            }
            out.parser.bind_prefix(std::string(prefix), std::string(ns));
        }
        return out;
    }();
    return made;
}

}  // namespace

morvane::Expected<QueryRun, QuarnelError> CimStore::evaluate(std::string_view text, bool bind_prefixes) const {
    static const sparql::Parser plain;
    const sparql::Parser* parser = &plain;
    if (bind_prefixes) {
        const PrefixedParser& prefixed = prefixed_parser();
        if (prefixed.error) return QuarnelError(QuarnelError::Kind::Namespace, *prefixed.error);
        parser = &prefixed.parser;
    }
    std::unique_ptr<sparql::Query> query;
    try {
        query = parser->parse(text);
    } catch (const sparql::Error& e) {
        return QuarnelError(QuarnelError::Kind::Syntax, e.what());
    }
    try {
        sparql::QueryResult result = sparql::execute(*store_, *query);
        return QueryRun{std::move(query), std::move(result)};
    } catch (const sparql::Error& e) {
        return QuarnelError(QuarnelError::Kind::Evaluation, e.what());
    }
}

std::string term_to_string(const sparql::Term& term) {
    if (term.is_blank()) return "_:" + term.value();
    return term.value();
}

}  // namespace quarnel
