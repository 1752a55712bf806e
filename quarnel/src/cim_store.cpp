/*
 * Turns a dataset into a queryable RDF store and runs SPARQL text against it. Building goes
 * through a bulk loader that must be committed before the store is handed over. A query passes
 * three stages: the check of the bound prefixes, parsing or reuse of a kept parse, then execution,
 * and a failure in each maps to its own error kind. The two parsers are shared by the whole
 * process, while kept queries belong to one store.
 */
#include "quarnel/cim_store.hpp"

#include <array>
#include <exception>
#include <mutex>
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
        // The loader refers to the Store object itself, so moving the unique_ptr into the result
        // below leaves that reference valid until the loader is destroyed.
        sparql::BulkLoader loader(*store);
        materialise(dataset, options, loader);
        loader.commit();
        return CimStore(std::move(store));
    } catch (const std::bad_alloc&) {
        // Rethrown ahead of the std::exception handler, which would otherwise turn running out of
        // memory into a Store error value.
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
                // Stopping here leaves later prefixes unbound, so the parser may be used only when
                // error is empty; evaluate checks that before it calls parse.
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

// The queries a store parsed last, by text and prefix binding: a query run again (a program
// asking the same question of a model now and then) is not parsed again. Parsed queries are
// read only, so runs share them.
class CimStore::ParsedQueries {
public:
    std::shared_ptr<const sparql::Query> find(std::string_view text, bool bind_prefixes) {
        const std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_) {
            // The binding flag is part of the key, since the same text can parse with the prefixes
            // bound and fail without them. A null query marks a slot not yet filled.
            if (entry.query != nullptr && entry.bind_prefixes == bind_prefixes && entry.text == text)
                return entry.query;
        }
        return nullptr;
    }
    void add(std::string_view text, bool bind_prefixes, std::shared_ptr<const sparql::Query> query) {
        if (text.size() > kLongestKept) return;
        const std::lock_guard lock(mutex_);
        entries_[next_] = Entry{std::string(text), bind_prefixes, std::move(query)};
        // The slots form a ring: the ninth query added overwrites the first. A hit in find does
        // not move an entry, so age since adding decides what goes, not last use.
        next_ = (next_ + 1) % entries_.size();
    }

private:
    // In bytes: a text of 16384 is kept, one of 16385 is parsed on every run.
    static constexpr std::size_t kLongestKept = std::size_t{16} << 10;
    struct Entry {
        std::string text;
        bool bind_prefixes = false;
        std::shared_ptr<const sparql::Query> query;
    };
    std::mutex mutex_;
    std::array<Entry, 8> entries_;
    std::size_t next_ = 0;
};

CimStore::CimStore(std::unique_ptr<sparql::Store> store)
    : store_(std::move(store)), parsed_(std::make_unique<ParsedQueries>()) {}
// Defined here, where ParsedQueries is complete, as its unique_ptr needs. A moved-from store holds
// two null pointers and must not be queried.
CimStore::CimStore(CimStore&&) noexcept = default;
CimStore& CimStore::operator=(CimStore&&) noexcept = default;
CimStore::~CimStore() = default;

std::shared_ptr<const sparql::Query> CimStore::parse(std::string_view text, bool bind_prefixes) const {
    if (auto known = parsed_->find(text, bind_prefixes)) return known;
    static const sparql::Parser plain;
    const sparql::Parser* parser = bind_prefixes ? &prefixed_parser().parser : &plain;
    // Runs outside the cache's lock, so two threads missing the same text may both parse and add
    // it. A syntax error throws before add, so failed texts are not kept.
    std::shared_ptr<const sparql::Query> query = parser->parse(text);
    parsed_->add(text, bind_prefixes, query);
    return query;
}

morvane::Expected<QueryRun, QuarnelError> CimStore::evaluate(std::string_view text, bool bind_prefixes) const {
    if (bind_prefixes) {
        const PrefixedParser& prefixed = prefixed_parser();
        if (prefixed.error) return QuarnelError(QuarnelError::Kind::Namespace, *prefixed.error);
    }
    std::shared_ptr<const sparql::Query> query;
    try {
        query = parse(text, bind_prefixes);
    } catch (const sparql::Error& e) {
        return QuarnelError(QuarnelError::Kind::Syntax, e.what());
    }
    try {
        sparql::QueryResult result = sparql::execute(*store_, *query);
        // Moving the shared_ptr leaves the Query at its address, so the result's references to it
        // hold. Errors thrown while rows are drawn later reach the caller, not the handler below.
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
