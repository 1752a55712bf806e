/*
 * Tests the way from terms to stored quads: a Dictionary gives each term an id, a BulkLoader
 * gathers quads of such ids, and commit moves them into the Store, where match, count and size
 * read them. Ids obtained through a loader also serve for queries on its store and for later
 * loaders of the same store. The small tests spell out their expected counts, while the large ones
 * compute the answer a second time with standard containers and compare. Random data comes from
 * fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "sparql/error.hpp"
#include "sparql/store.hpp"

namespace sparql {
namespace {

TEST(Dictionary, InternsEachDistinctTermOnce) {
    Dictionary d;
    const TermId a = d.intern(Term::iri("http://a"));
    // Interning an equal term again must hand back the first id, not make a second entry.
    EXPECT_EQ(d.intern(Term::iri("http://a")), a);
    // Same text, different kinds or datatypes: different terms.
    const std::vector<Term> distinct = {Term::iri("x"),
                                        Term::blank("x"),
                                        Term::literal("x"),
                                        Term::lang("x", "en"),
                                        Term::typed("x", "http://dt"),
                                        Term::typed("x", "http://other"),
                                        Term::lang("x", "fr")};
    std::vector<TermId> ids;
    for (const Term& t : distinct) {
        ids.push_back(d.intern(t));
    }
    // std::unique compares neighbours only, so the ids are sorted first. It then returns the end
    // exactly when no two of them are equal.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    // xsd:string literals are simple literals; language tags ignore case.
    EXPECT_EQ(d.intern(Term::typed("x", std::string(kXsdString))), d.intern(Term::literal("x")));
    EXPECT_EQ(d.intern(Term::lang("x", "EN")), d.intern(Term::lang("x", "en")));
    // An id leads back to its term, and find reports an unknown term with an empty optional.
    EXPECT_EQ(d.term(a), Term::iri("http://a"));
    EXPECT_FALSE(d.find(Term::iri("http://missing")).has_value());
}

// Interning from parts finds the same ids, and stores the same terms, as interning Terms.
TEST(Dictionary, InternsFromPartsLikeFromTerms) {
    // The table below keeps string_views into this string, so it has to be declared before the
    // table and live as long.
    const std::string dt = "http://dt";
    struct Case {
        TermKind kind;
        std::string_view value, datatype, language;
        Term same_as;
    };
    // Several rows pin a normalisation: datatype and language are ignored on an IRI, xsd:string
    // equals no datatype, language tags are folded to lower case, and rdf:langString with a tag
    // equals the tagged literal.
    const Case cases[] = {
        {TermKind::Iri, "http://a", {}, {}, Term::iri("http://a")},
        {TermKind::Iri, "x", "http://dt", "en", Term::iri("x")},  // only literals carry these
        {TermKind::Blank, "x", {}, {}, Term::blank("x")},
        {TermKind::Literal, "x", {}, {}, Term::literal("x")},
        {TermKind::Literal, "", {}, {}, Term::literal("")},
        {TermKind::Literal, "x", kXsdString, {}, Term::literal("x")},
        {TermKind::Literal, "x", dt, {}, Term::typed("x", dt)},
        {TermKind::Literal, "x", {}, "en-GB", Term::lang("x", "en-gb")},
        {TermKind::Literal, "x", {}, "EN-gb", Term::lang("x", "en-gb")},
        {TermKind::Literal, "x", kRdfLangString, "fr", Term::lang("x", "fr")},
        {TermKind::Literal,
         "a long literal that does not fit in a short string",
         dt,
         {},
         Term::typed("a long literal that does not fit in a short string", dt)},
    };
    // Terms first, then parts: the same ids. Parts first, then terms: the same terms stored.
    Dictionary by_term;
    Dictionary by_parts;
    for (const Case& c : cases) {
        const TermId id = by_term.intern(c.same_as);
        // The term is already in by_term, so the parts must be normalised before the lookup.
        // Otherwise "EN-gb" would miss "en-gb" and get a new id.
        EXPECT_EQ(by_term.intern(c.kind, c.value, c.datatype, c.language), id) << c.same_as.to_string();
        // Here the parts come first, so what by_parts stores was built from them. The term read
        // back shows whether that was normalised on the way in.
        const TermId fresh = by_parts.intern(c.kind, c.value, c.datatype, c.language);
        EXPECT_EQ(by_parts.term(fresh), c.same_as);
        EXPECT_EQ(by_parts.intern(c.same_as), fresh);
        EXPECT_EQ(by_parts.find(c.same_as), fresh);
    }
    // Two pairs of rows name one term each, x with and without xsd:string, and en-GB with EN-gb.
    // Both dictionaries must have merged them alike.
    EXPECT_EQ(by_parts.size(), by_term.size());
}

// UUID IRIs in lower-case hex are kept packed; every other text as it is. Either way a term comes
// back as it went in, is found again, stays apart from terms of the same text and another kind, and
// moves to another dictionary unchanged.
TEST(Dictionary, KeepsUuidIrisAndTheirLookAlikes) {
    const std::string uuid = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
    // The first three rows fit the packed form, with the lowest and highest digits among them. The
    // others miss it by one property each: letter case, a digit, a dash, the length, the prefix or
    // the kind of term. Packing the upper-case row would bring it back in lower case and so merge
    // it with the first.
    const std::vector<Term> terms = {
        Term::iri("urn:uuid:" + uuid),
        Term::iri("urn:uuid:00000000-0000-0000-0000-000000000000"),
        Term::iri("urn:uuid:ffffffff-ffff-ffff-ffff-ffffffffffff"),
        Term::iri("urn:uuid:0A1B2C3D-4E5F-6789-ABCD-EF0123456789"),  // upper case: kept as text
        Term::iri("urn:uuid:0a1b2c3d-4e5f-6789-abcd-ef012345678g"),  // not hex
        Term::iri("urn:uuid:0a1b2c3d4-e5f-6789-abcd-ef0123456789"),  // a dash out of place
        Term::iri("urn:uuid:" + uuid + "0"),
        Term::iri("urn:uuid:" + uuid.substr(1)),
        Term::iri("urn:uuix:" + uuid),
        Term::blank("urn:uuid:" + uuid),
        Term::literal("urn:uuid:" + uuid),
        Term::typed("urn:uuid:" + uuid, "http://dt"),
    };
    Dictionary d;
    std::vector<TermId> ids;
    for (const Term& t : terms) {
        ids.push_back(d.intern(t));
    }
    Dictionary other;
    other.intern(Term::iri("urn:uuid:" + uuid));  // so that ids differ between the two
    for (std::size_t i = 0; i < terms.size(); ++i) {
        SCOPED_TRACE(terms[i].to_string());
        EXPECT_EQ(d.term(ids[i]), terms[i]);
        // The lookup must choose between packed and plain text the same way as intern did, or a
        // stored term would not be found.
        EXPECT_EQ(d.find(terms[i]), ids[i]);
        EXPECT_EQ(d.intern(terms[i].kind(), terms[i].value(), terms[i].datatype(), terms[i].language()), ids[i]);
        // take_from returns an id of the receiving dictionary, so the term is read from `other`
        // and not from `d`.
        EXPECT_EQ(other.term(other.take_from(d, ids[i])), terms[i]);
    }
    // Twelve rows, twelve entries: no look-alike was merged with another, and the lookups and
    // repeated interning above added nothing.
    EXPECT_EQ(d.size(), terms.size());
    // The result is indexed by the old id and holds the new one, which is why the loop reads
    // taken[ids[i]] and not taken[i].
    const std::vector<TermId> taken = other.take_all_from(d);
    for (std::size_t i = 0; i < terms.size(); ++i) {
        EXPECT_EQ(other.term(taken[ids[i]]), terms[i]);
    }
    // Differs from the stored UUID in its last digit alone, so the comparison has to reach the end
    // of the value.
    EXPECT_FALSE(d.find(Term::iri("urn:uuid:0a1b2c3d-4e5f-6789-abcd-ef0123456780")).has_value());
}

TEST(Dictionary, SurvivesManyTerms) {
    Dictionary d;
    for (int i = 0; i < 50000; ++i) {
        // Ids are handed out without gaps, starting at 1, in the order in which new terms arrive:
        // "urn:t:0" gets 1 and "urn:t:49999" gets 50000. The assertion stops at the first wrong id
        // instead of reporting thousands.
        ASSERT_EQ(d.intern(Term::iri("urn:t:" + std::to_string(i))), static_cast<TermId>(i + 1));
    }
    // A sample of 51 terms, from 0 to 49850, checks that early entries are still found after the
    // dictionary has grown.
    for (int i = 0; i < 50000; i += 997) {
        EXPECT_EQ(d.find(Term::iri("urn:t:" + std::to_string(i))), static_cast<TermId>(i + 1));
    }
    EXPECT_EQ(d.size(), 50000u);
}

// gtest builds a new fixture object for each test, so a test may add to the store without
// affecting the others. The ids are members because the tests need them to form patterns and
// expected quads.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        BulkLoader loader(store);
        s1 = loader.intern(Term::iri("urn:s1"));
        s2 = loader.intern(Term::iri("urn:s2"));
        p = loader.intern(Term::iri("urn:p"));
        q = loader.intern(Term::iri("urn:q"));
        o = loader.intern(Term::literal("o"));
        g = loader.intern(Term::iri("urn:g"));
        loader.add(s1, p, o);
        loader.add(s1, p, o);  // duplicate
        loader.add(s1, q, s2);
        loader.add(s2, p, o);
        loader.add(s1, p, o, g);
        loader.commit();
    }
    Store store;
    TermId s1, s2, p, q, o, g;
};

// Five adds give four quads: the repeated one counts once, but the same triple in graph g is a
// quad of its own.
TEST_F(StoreFixture, KeepsEachQuadOnce) { EXPECT_EQ(store.size(), 4u); }

TEST_F(StoreFixture, MatchesEveryBindingShape) {
    struct Case {
        TermId graph, s, p, o;
        std::size_t expected;
    };
    // kNoTerm leaves a position open. The first eight rows go through the eight ways of binding
    // subject, predicate and object in the default graph. That graph isn't the union of all
    // graphs: the first row finds 3 quads, not 4.
    const Case cases[] = {
        {kDefaultGraph, kNoTerm, kNoTerm, kNoTerm, 3},
        {kDefaultGraph, s1, kNoTerm, kNoTerm, 2},
        {kDefaultGraph, kNoTerm, p, kNoTerm, 2},
        {kDefaultGraph, kNoTerm, kNoTerm, o, 2},
        {kDefaultGraph, s1, p, kNoTerm, 1},
        {kDefaultGraph, s1, kNoTerm, s2, 1},
        {kDefaultGraph, kNoTerm, p, o, 2},
        {kDefaultGraph, s1, p, o, 1},
        {kDefaultGraph, s2, q, kNoTerm, 0},
        {g, kNoTerm, kNoTerm, kNoTerm, 1},
        {g, s1, p, o, 1},
        {g, s2, kNoTerm, kNoTerm, 0},
    };
    for (const Case& c : cases) {
        const auto range = store.match(c.graph, c.s, c.p, c.o);
        EXPECT_EQ(range.size(), c.expected) << c.graph << " " << c.s << " " << c.p << " " << c.o;
        // The right number of wrong quads would pass the size check, so each quad is also compared
        // with the graph and the bound positions.
        for (const Quad& quad : range) {
            EXPECT_EQ(quad.graph, c.graph);
            EXPECT_TRUE(c.s == kNoTerm || quad.subject == c.s);
            EXPECT_TRUE(c.p == kNoTerm || quad.predicate == c.p);
            EXPECT_TRUE(c.o == kNoTerm || quad.object == c.o);
        }
    }
}

TEST_F(StoreFixture, ListsGraphsAndNodes) {
    EXPECT_EQ(store.named_graphs(), std::vector<TermId>{g});
    EXPECT_TRUE(store.has_graph(g));
    EXPECT_FALSE(store.has_graph(s1));
    // Nodes are the subjects and objects of the graph, once each and in ascending id order. The
    // predicates p and q are therefore missing from the expected list, which is sorted by id to
    // match.
    auto nodes = store.nodes(kDefaultGraph);
    std::vector<TermId> expected{s1, s2, o};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(nodes, expected);
}

TEST_F(StoreFixture, SecondCommitKeepsEarlierQuads) {
    // A new loader on a filled store can use the ids from SetUp. Of its two quads one is new, so
    // the size goes from 4 to 5.
    BulkLoader more(store);
    more.add(s2, q, s1);
    more.add(s1, p, o);  // already present
    more.commit();
    EXPECT_EQ(store.size(), 5u);
    EXPECT_EQ(store.count(kDefaultGraph, s2, q, s1), 1u);
}

TEST(BulkLoader, RejectsTermsInImpossiblePositions) {
    Store store;
    BulkLoader loader(store);
    EXPECT_THROW(loader.add(Term::literal("x"), Term::iri("urn:p"), Term::literal("o")), StoreError);
    EXPECT_THROW(loader.add(Term::iri("urn:s"), Term::blank("b"), Term::literal("o")), StoreError);
    EXPECT_THROW(loader.add(Term::iri("urn:s"), Term::iri("urn:p"), Term::literal("o"), Term::literal("g")),
                 StoreError);
    // Blank nodes are allowed as subject, object and graph, though not as predicate. The size of 1
    // after the commit also shows that the three refused quads left nothing pending.
    loader.add(Term::blank("b"), Term::iri("urn:p"), Term::blank("c"), Term::blank("g"));
    loader.commit();
    EXPECT_EQ(store.size(), 1u);
}

TEST(BulkLoader, LargeLoadIsSortedAndDeduplicated) {
    Store store;
    BulkLoader loader(store);
    const TermId p = loader.intern(Term::iri("urn:p"));
    std::vector<TermId> nodes;
    for (int i = 0; i < 1000; ++i) {
        nodes.push_back(loader.intern(Term::iri("urn:n" + std::to_string(i))));
    }
    // 200 000 quads, each added twice, in scrambled order.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 200000; ++i) {
            // 7919 and 1000 share no factor, so 1000 successive values of i reach each subject
            // once while b stays the same. That makes 1000 x 200 distinct pairs. The product stays
            // below about 1.58 billion and fits an int, but a much larger i would overflow.
            const int a = (i * 7919) % 1000;
            const int b = i / 1000;
            loader.add(nodes[a], p, nodes[b]);
        }
    }
    loader.commit();
    EXPECT_EQ(store.size(), 200000u);
    // A subject meets the 200 values of b, and an object below 200 meets the 1000 subjects. Nodes
    // from 200 on never occur as objects.
    EXPECT_EQ(store.count(kDefaultGraph, nodes[5], p, kNoTerm), 200u);
    EXPECT_EQ(store.count(kDefaultGraph, kNoTerm, p, nodes[7]), 1000u);
    EXPECT_EQ(store.count(kDefaultGraph, kNoTerm, kNoTerm, nodes[9]), 1000u);
    EXPECT_EQ(store.count(kDefaultGraph, nodes[3], kNoTerm, nodes[150]), 1u);
    // Every index is sorted in its own order.
    for (IndexOrder want : {IndexOrder::Spo, IndexOrder::Pos, IndexOrder::Osp}) {
        IndexOrder used = IndexOrder::Spo;
        // The pattern decides the index: a bound predicate leads to POS, a bound object to OSP and
        // no bound term to SPO. `used` reports the choice, and the order check below makes sense
        // only if it is the wanted one.
        auto range = want == IndexOrder::Pos   ? store.match(kDefaultGraph, kNoTerm, p, kNoTerm, &used)
                     : want == IndexOrder::Osp ? store.match(kDefaultGraph, kNoTerm, kNoTerm, nodes[0], &used)
                                               : store.match(kDefaultGraph, kNoTerm, kNoTerm, kNoTerm, &used);
        ASSERT_EQ(used, want);
        // std::tie makes a tuple of references, so keys are compared without copying the quads.
        auto key = [&](const Quad& q) {
            return want == IndexOrder::Pos   ? std::tie(q.predicate, q.object, q.subject)
                   : want == IndexOrder::Osp ? std::tie(q.object, q.subject, q.predicate)
                                             : std::tie(q.subject, q.predicate, q.object);
        };
        // Looks for two neighbours where the first is not strictly less than the second. Finding
        // none proves both that the range is sorted and that it holds no duplicate.
        EXPECT_TRUE(std::adjacent_find(range.begin(), range.end(), [&](const Quad& x, const Quad& y) {
                        return !(key(x) < key(y));
                    }) == range.end());
    }
}

}  // namespace
}  // namespace sparql

namespace sparql {
namespace {

TEST(BulkLoader, LargeRandomLoadMatchesASetOfQuads) {
    Store store;
    BulkLoader loader(store);
    std::vector<TermId> ids;
    for (int i = 0; i < 70000; ++i) {
        ids.push_back(loader.intern(Term::iri("urn:x" + std::to_string(i))));
    }
    std::mt19937 rng(12345);
    // The set is the reference answer: it drops repeats by itself, both those added on purpose and
    // those the generator happens to produce.
    std::set<std::tuple<TermId, TermId, TermId, TermId>> expected;
    for (int i = 0; i < 150000; ++i) {
        // About a quarter of the quads go to one of three named graphs, the rest to the default
        // graph.
        const TermId g = rng() % 4 == 0 ? ids[rng() % 3] : kDefaultGraph;
        const TermId s = ids[rng() % ids.size()];
        const TermId p = ids[rng() % 5];
        const TermId o = ids[rng() % ids.size()];
        loader.add(s, p, o, g);
        expected.emplace(g, s, p, o);
        if (i % 7 == 0) {
            loader.add(s, p, o, g);  // a duplicate
        }
    }
    loader.commit();
    EXPECT_EQ(store.size(), expected.size());
    std::size_t checked = 0;
    for (const auto& [g, s, p, o] : expected) {
        // Checks one quad in 97 to keep the number of lookups low.
        if (++checked % 97 != 0) {
            continue;
        }
        EXPECT_EQ(store.count(g, s, p, o), 1u);
        // With a position left open other quads may match as well, so only a lower bound is known.
        EXPECT_GE(store.count(g, kNoTerm, p, o), 1u);
        EXPECT_GE(store.count(g, kNoTerm, kNoTerm, o), 1u);
        EXPECT_GE(store.count(g, s, kNoTerm, o), 1u);
    }
    // A pattern covers a single graph, so the whole is the default graph plus the named ones. A
    // quad filed under a wrong or unlisted graph would upset the sum or the graph count.
    std::size_t total = store.count(kDefaultGraph, kNoTerm, kNoTerm, kNoTerm);
    for (TermId g : store.named_graphs()) {
        total += store.count(g, kNoTerm, kNoTerm, kNoTerm);
    }
    EXPECT_EQ(total, expected.size());
    EXPECT_EQ(store.named_graphs().size(), 3u);
}

// Every index holds exactly the distinct quads, each in its own order, however the sort goes: ids
// spanning fewer or more values than there are quads, with and without named graphs, passes shared
// by several threads, and a second load committed on top of the first.
TEST(BulkLoader, IndexesHoldTheDistinctQuadsInTheirOrders) {
    struct Case {
        int terms;
        int quads;
        bool graphs;
    };
    using Tuple = std::tuple<TermId, TermId, TermId, TermId>;
    // The quads of one graph in the order of an index, as the tuple `key` gives it.
    auto ordered = [](const std::vector<Quad>& quads, TermId g, auto key) {
        std::vector<Quad> out;
        for (const Quad& q : quads) {
            if (q.graph == g) {
                out.push_back(q);
            }
        }
        // Each key must name subject, predicate and object. With the graph fixed, equal quads then
        // end up side by side, which the removal of repeats on the next step relies on.
        std::sort(out.begin(), out.end(), [&](const Quad& a, const Quad& b) { return key(a) < key(b); });
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    };
    const Case cases[] = {{300, 70000, false},    {70000, 100000, true},  {400000, 70000, true},
                          {400000, 70000, false}, {100000, 300000, true}, {700000, 300000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terms);
        Store store;
        std::mt19937 rng(c.terms + c.quads);
        // Collects the quads of both loads, because after the second commit the store must hold
        // their union. Repeats are left in and removed by `ordered`.
        std::vector<Quad> added;
        std::vector<TermId> ids;
        for (int i = 0; i < c.terms; ++i) {
            ids.push_back(store.dictionary().intern(TermKind::Iri, "urn:x" + std::to_string(i)));
        }
        for (int load = 0; load < 2; ++load) {
            BulkLoader loader(store);
            // The second load is half the size of the first, for example 70000 and then 35000
            // quads, and has to be merged into indexes that are already filled.
            for (int i = 0; i < c.quads / (load + 1); ++i) {
                const TermId g = c.graphs && rng() % 3 == 0 ? ids[rng() % 4] : kDefaultGraph;
                // Only 40 predicates but many subjects and objects, so the POS index has a few
                // long runs and the OSP index many short ones.
                const Quad q{g, ids[rng() % ids.size()], ids[rng() % 40], ids[rng() % ids.size()]};
                loader.add(q.subject, q.predicate, q.object, q.graph);
                added.push_back(q);
                if (i % 5 == 0) {
                    loader.add(q.subject, q.predicate, q.object, q.graph);
                }
            }
            loader.commit();
            std::vector<TermId> graphs = {kDefaultGraph};
            graphs.insert(graphs.end(), store.named_graphs().begin(), store.named_graphs().end());
            std::size_t total = 0;
            for (TermId g : graphs) {
                const auto spo_expected =
                    ordered(added, g, [](const Quad& q) { return Tuple(q.subject, q.predicate, q.object, 0); });
                total += spo_expected.size();
                const auto spo = store.match(g, kNoTerm, kNoTerm, kNoTerm);
                // The form of std::equal with four iterators compares the lengths too, so a
                // missing or surplus quad at the end is noticed.
                ASSERT_TRUE(std::equal(spo.begin(), spo.end(), spo_expected.begin(), spo_expected.end()));
                // The POS index, read predicate by predicate, and the OSP index, object by object.
                const auto pos_expected =
                    ordered(added, g, [](const Quad& q) { return Tuple(q.predicate, q.object, q.subject, 0); });
                std::vector<Quad> pos_actual;
                for (std::size_t i = 0; i < pos_expected.size(); ++i) {
                    // The expected list is sorted by predicate, so a change from the previous
                    // entry starts a new run. One match per run, appended in that order, must
                    // rebuild the whole list. Testing i == 0 first keeps i - 1 from wrapping
                    // around.
                    if (i == 0 || pos_expected[i].predicate != pos_expected[i - 1].predicate) {
                        const auto range = store.match(g, kNoTerm, pos_expected[i].predicate, kNoTerm);
                        pos_actual.insert(pos_actual.end(), range.begin(), range.end());
                    }
                }
                ASSERT_EQ(pos_actual, pos_expected);
                const auto osp_expected =
                    ordered(added, g, [](const Quad& q) { return Tuple(q.object, q.subject, q.predicate, 0); });
                std::vector<Quad> osp_actual;
                for (std::size_t i = 0; i < osp_expected.size(); ++i) {
                    // The same walk over the runs of equal objects. Within a run the quads must
                    // come by subject and then predicate, or the joined list differs.
                    if (i == 0 || osp_expected[i].object != osp_expected[i - 1].object) {
                        const auto range = store.match(g, kNoTerm, kNoTerm, osp_expected[i].object);
                        osp_actual.insert(osp_actual.end(), range.begin(), range.end());
                    }
                }
                ASSERT_EQ(osp_actual, osp_expected);
            }
            // The sum runs over the graphs the store itself lists, so a graph it forgot to list
            // would leave the total short of its size.
            EXPECT_EQ(store.size(), total);
        }
    }
}

}  // namespace
}  // namespace sparql
