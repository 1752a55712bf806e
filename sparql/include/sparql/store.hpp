#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sparql/dictionary.hpp"
#include "sparql/term.hpp"

namespace sparql {

// Graph id of the default graph in a quad.
inline constexpr TermId kDefaultGraph = kNoTerm;

struct Quad {
    TermId graph = kDefaultGraph;
    TermId subject = kNoTerm;
    TermId predicate = kNoTerm;
    TermId object = kNoTerm;
    friend bool operator==(const Quad&, const Quad&) = default;
};

// Index orders: the graph always comes first, then one of three triple permutations.
enum class IndexOrder : std::uint8_t { Spo, Pos, Osp };

// An in-memory quad store: a dictionary of terms and three sorted permutation indexes. Data goes in
// through a BulkLoader; queries read the indexes after commit.
class Store {
public:
    Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    ~Store();

    const Dictionary& dictionary() const { return dictionary_; }
    Dictionary& dictionary() { return dictionary_; }
    std::size_t size() const { return spo_.size(); }
    // Ids of the named graphs, sorted.
    const std::vector<TermId>& named_graphs() const { return graphs_; }
    bool has_graph(TermId graph) const;

    // Quads of `graph` matching the pattern, where kNoTerm in a position matches anything: one range
    // of the index whose order `order_used` receives (the order in which the quads come).
    std::span<const Quad> match(TermId graph, TermId subject, TermId predicate, TermId object,
                                IndexOrder* order_used = nullptr) const;
    std::size_t count(TermId graph, TermId subject, TermId predicate, TermId object) const;
    // All distinct subjects and objects of a graph (runtime::Stopped when the current call is asked
    // to stop).
    std::vector<TermId> nodes(TermId graph) const;

    // Replaces the contents with `quads` (any order, duplicates allowed), which it takes over and
    // leaves empty. When it throws, the store keeps what it held and `quads` holds the same set of
    // quads as before (perhaps reordered, without duplicates).
    void rebuild(std::vector<Quad>& quads);

private:
    Dictionary dictionary_;
    std::vector<Quad> spo_;
    std::vector<Quad> pos_;
    std::vector<Quad> osp_;
    std::vector<TermId> graphs_;
};

// Gathers quads (16 bytes each, terms interned as they come) and builds the indexes once, at commit.
// Quads already in the store stay. Each distinct quad is kept once.
class BulkLoader {
public:
    explicit BulkLoader(Store& store);
    TermId intern(const Term& term) { return store_.dictionary().intern(term); }
    // The term with these parts, as Dictionary::intern takes them; no Term is built for one held.
    TermId intern(TermKind kind, std::string_view value, std::string_view datatype = {},
                  std::string_view language = {}) {
        return store_.dictionary().intern(kind, value, datatype, language);
    }
    // Ids from `intern`; their positions are not checked.
    void add(TermId subject, TermId predicate, TermId object, TermId graph = kDefaultGraph);
    // Checks the terms' positions (IRI or blank subject, IRI predicate, IRI or blank graph name).
    void add(const Term& subject, const Term& predicate, const Term& object,
             const std::optional<Term>& graph = std::nullopt);
    std::size_t pending() const { return quads_.size(); }
    // Takes over the terms and pending quads of `other`, a loader of another store that holds no
    // quads itself (a loader filled on another thread); `other` keeps its terms and no quads. Terms
    // new here get their ids in `other`'s order, so filling loaders with consecutive parts of the
    // data and absorbing them in that order numbers the terms as one loader fed everything would.
    void absorb(BulkLoader& other);
    // Builds the indexes, with part of the sorting done on the executor's workers. Throws
    // std::bad_alloc on the calling thread when memory runs out (also when it ran out on a worker),
    // and runtime::Stopped when the current call is asked to stop; the store then keeps what it held.
    void commit();

private:
    Store& store_;
    std::vector<Quad> quads_;
};

}  // namespace sparql
