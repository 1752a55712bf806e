#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/registry.hpp"
#include "pelmost/decode_files.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/rdf_reader.hpp"
#include "quarnel/cim_store.hpp"
#include "quarnel/iri.hpp"
#include "quarnel/triples.hpp"
#include "sparql/iri.hpp"
#include "runtime/call.hpp"

namespace quarnel {
namespace {

const std::string kCim = "http://iec.ch/TC57/CIM100#";
const std::string kId = std::string(ID_BASE);

pelmost::CimDataset decode(const std::string& body) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\" xmlns:eu=\"http://iec.ch/TC57/CIM100-European#\" "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
        body + "</rdf:RDF>\n";
    auto result = pelmost::decode_str(text);
    EXPECT_TRUE(result.has_value()) << (result.has_value() ? "" : result.error().message());
    return std::move(result).value();
}

// What a script's edits can make and no file may hold (the reader refuses such identifiers and
// references): the dataset decoded from body, then every key and every value text found in
// `renames` replaced by the text it maps to, each object rebuilt from its fields and stored under
// its new key as an assignment stores it.
pelmost::CimDataset decode_and_rename(const std::string& body,
                                      const std::vector<std::pair<std::string, std::string>>& renames) {
    pelmost::CimDataset ds = decode(body);
    const auto renamed = [&](std::string_view text) -> const std::string* {
        for (const auto& [from, to] : renames) {
            if (text == from) return &to;
        }
        return nullptr;
    };
    const auto rename_values = [&](morvane::RdfBlock& block) {
        bool changed = false;
        for (auto& [key, value] : block.fields) {
            if (value.is_list()) {
                for (std::string& item : value.items()) {
                    if (const std::string* to = renamed(item)) item = *to, changed = true;
                }
            } else if (const std::string* to = renamed(value.text())) {
                value = value.is_resource() ? morvane::FieldValue::resource(*to) : morvane::FieldValue::literal(*to);
                changed = true;
            }
        }
        return changed;
    };
    std::vector<std::string> touched;
    for (const auto& [mrid, entry] : ds) {
        morvane::RdfBlock block = pelmost::copy_fields(entry);
        if (renamed(mrid) != nullptr || rename_values(block)) touched.emplace_back(mrid);
    }
    const morvane::BlockRegistry registry = morvane::registry();
    for (const std::string& mrid : touched) {
        morvane::RdfBlock block = pelmost::copy_fields(*ds.find(mrid));
        rename_values(block);
        const std::string* to = renamed(mrid);
        block.id = to != nullptr ? *to : mrid;
        auto element = registry.at(ds.find(mrid)->element->type_name())(block);
        ds.remove(mrid);
        ds.set(block.id, std::move(element));
    }
    return ds;
}

std::vector<std::string> column(QueryRun& run, std::size_t index = 0) {
    std::vector<std::string> out;
    sparql::Solution s;
    while (run.result.next(s)) out.push_back(s[index] ? term_to_string(*s[index]) : "<unbound>");
    return out;
}

TEST(MridToIri, Rules) {
    const std::pair<const char*, std::string> cases[] = {
        {"_0a1b2c3d-0000-1111-2222-333344445555", "urn:uuid:0a1b2c3d-0000-1111-2222-333344445555"},
        {"0A1B2C3D-0000-1111-2222-333344445555", "urn:uuid:0A1B2C3D-0000-1111-2222-333344445555"},
        {"__0a1b2c3d-0000-1111-2222-333344445555", kId + "__0a1b2c3d-0000-1111-2222-333344445555"},
        {"0a1b2c3g-0000-1111-2222-333344445555", kId + "0a1b2c3g-0000-1111-2222-333344445555"},
        {"urn:uuid:x", "urn:uuid:x"},
        {"a:b", "a:b"},
        {"ab_c:d", kId + "ab_c:d"},
        {"_abc", kId + "_abc"},
        {"", kId},
        // Keys that are no IRI text as they stand (made in code, or read against an xml:base that
        // is no IRI): escaped under ID_BASE, every byte but the letters, digits and
        // "-._~!$&'()*+,;=:@/" of ASCII (so '%' as well).
        {"_b c", kId + "_b%20c"},
        {"a%20b", kId + "a%20b"},  // an IRI as it stands: kept
        {"50% <x>", kId + "50%25%20%3Cx%3E"},
        {"q?a#b{c}|d\\e^f`g\"h", kId + "q%3Fa%23b%7Bc%7D%7Cd%5Ce%5Ef%60g%22h"},
        {"\xC3\xA9 t\x01", kId + "%C3%A9%20t%01"},
        {"x#y", kId + "x#y"},  // a fragment: an IRI as it stands
        {"x#y#z", kId + "x%23y%23z"},
        {"urn:a b", kId + "urn:a%20b"},  // a scheme, but no IRI: under ID_BASE like any other key
        {"\xFF", kId + "%FF"},           // bytes that are not UTF-8 (never from Python)
    };
    for (const auto& [mrid, iri] : cases) {
        EXPECT_EQ(mrid_to_iri(mrid), iri) << mrid;
        // Whatever the key, its object has a subject a query can name.
        EXPECT_TRUE(sparql::is_absolute_iri(mrid_to_iri(mrid))) << mrid;
    }
}

TEST(ReferenceIri, PrefersObjectsThenClassMembers) {
    auto ds = decode(
        "<cim:BaseVoltage rdf:ID=\"UnitSymbol.V\"/>\n"
        "<cim:BaseVoltage rdf:ID=\"bv\"/>\n");
    EXPECT_EQ(reference_iri("UnitSymbol.V", ds), kId + "UnitSymbol.V");
    EXPECT_EQ(reference_iri("LimitKind.patl", ds), "http://iec.ch/TC57/CIM100-European#LimitKind.patl");
    // An absolute IRI whose scheme starts with a class name is the IRI it is, as the reader read it.
    EXPECT_EQ(reference_iri("LimitKind.patl:x", ds), "LimitKind.patl:x");
    EXPECT_EQ(reference_iri("http://iec.ch/TC57/CIM100-European#LimitKind.patl:x", ds),
              "http://iec.ch/TC57/CIM100-European#LimitKind.patl:x");
    EXPECT_EQ(reference_iri("Nope.x", ds), kId + "Nope.x");
    EXPECT_EQ(reference_iri("missing", ds), kId + "missing");
}

TEST(Materialise, TriplesOfAnObject) {
    auto ds = decode(
        "<cim:Terminal rdf:ID=\"_t1\">\n"
        "  <cim:IdentifiedObject.name>T 1</cim:IdentifiedObject.name>\n"
        "  <cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber>\n"
        "  <cim:Terminal.phases rdf:resource=\"http://iec.ch/TC57/CIM100#PhaseCode.ABC\"/>\n"
        "  <cim:Terminal.ConductingEquipment rdf:resource=\"#_line\"/>\n"
        "  <cim:Terminal.Unknown>x</cim:Terminal.Unknown>\n"
        "</cim:Terminal>\n");
    auto store = CimStore::from_dataset(ds);
    ASSERT_TRUE(store.has_value());
    auto run = store->query("SELECT ?p ?o WHERE { ?s ?p ?o } ORDER BY ?p");
    ASSERT_TRUE(run.has_value()) << run.error().display();
    std::vector<std::string> rows;
    sparql::Solution s;
    while (run->result.next(s)) rows.push_back(term_to_string(*s[0]) + " " + s[1]->to_string());
    std::vector<std::string> expected = {
        kCim + "ACDCTerminal.sequenceNumber \"1\"^^<http://www.w3.org/2001/XMLSchema#integer>",
        kCim + "IdentifiedObject.name \"T 1\"",
        kCim + "Terminal.ConductingEquipment <" + kId + "_line>",
        kCim + "Terminal.Unknown \"x\"",
        kCim + "Terminal.phases <" + kCim + "PhaseCode.ABC>",
        "http://www.w3.org/1999/02/22-rdf-syntax-ns#type <" + kCim + "Terminal>",
    };
    EXPECT_EQ(rows, expected);
}

// A key or a reference an edit made that is no IRI text keeps its object and its triple, under
// its escaped IRI, which a query names; a value that still gives no IRI (an enumeration value
// with a space) is skipped alone.
TEST(Materialise, KeysThatAreNoIriAreEscapedAndInvalidIrisSkipped) {
    auto ds = decode_and_rename(
        "<cim:Terminal rdf:ID=\"bad_id\"><cim:IdentifiedObject.name>x</cim:IdentifiedObject.name>"
        "<cim:Terminal.phases rdf:resource=\"http://iec.ch/TC57/CIM100#PhaseCode.A_B\"/></cim:Terminal>\n"
        "<cim:Terminal rdf:ID=\"ok\"><cim:Terminal.ConductingEquipment rdf:resource=\"#a_b\"/>"
        "<cim:IdentifiedObject.name>n</cim:IdentifiedObject.name></cim:Terminal>\n"
        "<cim:BaseVoltage rdf:ID=\"bv\"/>\n",
        {{"bad_id", "bad id"}, {"a_b", "a b"}, {"PhaseCode.A_B", "PhaseCode.A B"}});
    ASSERT_NE(ds.find("bad id"), nullptr);
    auto store = CimStore::from_dataset(ds);
    ASSERT_TRUE(store.has_value());
    // bad id: type and name (not its phases); ok: type, name and reference; bv: type.
    EXPECT_EQ(store->store().size(), 6u);
    auto run = store->query(
        "SELECT ?s ?n WHERE { ?s a cim:Terminal ; cim:IdentifiedObject.name ?n . "
        "OPTIONAL { ?s cim:Terminal.ConductingEquipment ?e } } ORDER BY ?n");
    ASSERT_TRUE(run.has_value()) << run.error().display();
    EXPECT_EQ(column(*run), (std::vector<std::string>{kId + "ok", kId + "bad%20id"}));
    auto named = store->query("SELECT ?e WHERE { <" + kId + "ok> cim:Terminal.ConductingEquipment ?e }");
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(column(*named), (std::vector<std::string>{kId + "a%20b"}));

    MaterialiseOptions only_bv;
    only_bv.classes = std::unordered_set<std::string>{"BaseVoltage"};
    only_bv.type_triples = false;
    EXPECT_EQ(CimStore::from_dataset_with(ds, only_bv)->store().size(), 0u);
    only_bv.classes->clear();
    only_bv.type_triples = true;
    EXPECT_EQ(CimStore::from_dataset_with(ds, only_bv)->store().size(), 0u);
}

// The store holds exactly the triples quads() gives for every entry, and no other term: the
// bulk path (which validates and interns each distinct IRI once) must not drift from it.
void expect_store_matches_quads(const pelmost::CimDataset& ds, const MaterialiseOptions& options) {
    std::set<std::string> expected;
    std::set<std::string> expected_terms;
    for (const auto& [mrid, entry] : ds) {
        for (const CimTriple& t : quads(mrid, entry, options, ds)) {
            expected.insert(t.subject.to_string() + " " + t.predicate.to_string() + " " + t.object.to_string());
            expected_terms.insert(t.subject.to_string());
            expected_terms.insert(t.predicate.to_string());
            expected_terms.insert(t.object.to_string());
        }
    }
    auto store = CimStore::from_dataset_with(ds, options);
    ASSERT_TRUE(store.has_value());
    const sparql::Dictionary& dict = store->store().dictionary();
    std::set<std::string> actual;
    for (const sparql::Quad& q : store->store().match(sparql::kDefaultGraph, 0, 0, 0)) {
        actual.insert(dict.term(q.subject).to_string() + " " + dict.term(q.predicate).to_string() + " " +
                      dict.term(q.object).to_string());
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(dict.size(), expected_terms.size());
}

TEST(Materialise, StoreHoldsExactlyTheTriplesOfQuads) {
    auto small = decode_and_rename(
        "<cim:Terminal rdf:ID=\"_0A1B2C3D-0000-1111-2222-333344445555\">\n"
        "  <cim:Terminal.ConductingEquipment rdf:resource=\"#_0a1b2c3d-0000-1111-2222-33334444555g\"/>\n"
        "  <cim:ACDCTerminal.ConnectivityNode rdf:resource=\"#a_b\"/>\n"
        "  <cim:Terminal.TopologicalNode rdf:resource=\"urn:uuid:0a1b_2c3d\"/>\n"
        "  <cim:Terminal.BusNameMarker rdf:resource=\"urn:uuid:0a1b-2c3d\"/>\n"
        "  <cim:Terminal.phases rdf:resource=\"http://iec.ch/TC57/CIM100#PhaseCode.A_B\"/>\n"
        "  <cim:IdentifiedObject.name>t</cim:IdentifiedObject.name>\n"
        "</cim:Terminal>\n"
        "<cim:Terminal rdf:ID=\"bad_id\"><cim:IdentifiedObject.name>x</cim:IdentifiedObject.name></cim:Terminal>\n"
        "<cim:ACLineSegment rdf:ID=\"_0a1b2c3d-0000-1111-2222-33334444555g\">"
        "<cim:Equipment.EquipmentContainer rdf:resource=\"#_0A1B2C3D-0000-1111-2222-333344445555\"/>"
        "<cim:IdentifiedObject.name>t</cim:IdentifiedObject.name></cim:ACLineSegment>\n",
        {{"a_b", "a b"},
         {"urn:uuid:0a1b_2c3d", "urn:uuid:0a1b 2c3d"},
         {"PhaseCode.A_B", "PhaseCode.A B"},
         {"bad_id", "bad id"}});
    expect_store_matches_quads(small, MaterialiseOptions{});
    MaterialiseOptions no_types;
    no_types.type_triples = false;
    expect_store_matches_quads(small, no_types);

    if (!std::filesystem::is_directory(VELKAR_DATA_DIR "/cgmes3"))
        GTEST_SKIP() << "public CGMES models not found under " VELKAR_DATA_DIR;
    auto smallgrid =
        pelmost::decode_files({std::string(VELKAR_DATA_DIR) + "/cgmes3/SmallGrid/20210112T1742Z_1D_GB_EQ_001.xml",
                               std::string(VELKAR_DATA_DIR) + "/cgmes3/SmallGrid/20210112T1742Z_1D_GB_SSH_001.xml",
                               std::string(VELKAR_DATA_DIR) + "/cgmes3/SmallGrid/20210112T1742Z_1D_GB_TP_001.xml"});
    ASSERT_TRUE(smallgrid.has_value()) << smallgrid.error().message();
    expect_store_matches_quads(*smallgrid, MaterialiseOptions{});
    smallgrid->drop_blocks();
    MaterialiseOptions some_classes;
    some_classes.classes = std::unordered_set<std::string>{"Terminal", "ACLineSegment", "BaseVoltage"};
    expect_store_matches_quads(*smallgrid, some_classes);
}

// A dataset large enough to be materialised in parts on several threads numbers its terms and holds
// its quads exactly as one pass feeding quads() of each entry, in order, into a loader would: the
// same ids for the same terms, so the indexes, and the order of unordered results, are the same.
// So it does whatever the call's budget: one thread, one builder beside the caller, or every core.
TEST(Materialise, PartsOnThreadsNumberTermsAsOnePass) {
    std::string body;
    const int objects = 90000;
    // Every 97th object's key is no IRI text (an edit's), and so is its phases value.
    std::vector<std::pair<std::string, std::string>> renames = {{"PhaseCode.A_B", "PhaseCode.A B"}};
    for (int i = 0; i < objects; ++i) {
        const bool bad = i % 97 == 0;
        const std::string id = bad ? "bad_id_" + std::to_string(i) : "_t" + std::to_string(i);
        if (bad) renames.emplace_back(id, "bad id " + std::to_string(i));
        body += "<cim:Terminal rdf:ID=\"" + id +
                "\">"
                "<cim:Terminal.ConductingEquipment rdf:resource=\"#_e" +
                std::to_string((i * 7919) % 5000) +
                "\"/>"
                "<cim:ACDCTerminal.sequenceNumber>" +
                std::to_string(i % 3) +
                "</cim:ACDCTerminal.sequenceNumber>"
                "<cim:IdentifiedObject.name>T" +
                std::to_string(i % 1000) +
                "</cim:IdentifiedObject.name>"
                "<cim:Terminal.phases rdf:resource=\"http://iec.ch/TC57/CIM100#PhaseCode." +
                (bad ? "A_B" : "ABC") +
                "\"/>"
                "</cim:Terminal>\n";
        if (i < 5000) {
            body += "<cim:ACLineSegment rdf:ID=\"_e" + std::to_string(i) + "\"><cim:ACLineSegment.r>" +
                    std::to_string(i) + ".5</cim:ACLineSegment.r></cim:ACLineSegment>\n";
        }
    }
    auto ds = decode_and_rename(body, renames);
    ASSERT_GT(ds.size(), 4u * 16384u);
    auto check = [&](const MaterialiseOptions& options) {
        sparql::Store expected;
        sparql::BulkLoader loader(expected);
        for (const auto& [mrid, entry] : ds) {
            for (const CimTriple& t : quads(mrid, entry, options, ds)) {
                const sparql::TermId subject = loader.intern(t.subject);
                const sparql::TermId predicate = loader.intern(t.predicate);
                loader.add(subject, predicate, loader.intern(t.object));
            }
        }
        loader.commit();
        for (const std::size_t budget : {1, 2, 0}) {
            SCOPED_TRACE(budget);
            runtime::Call call(budget);
            const runtime::CallScope scope(&call);
            auto built = CimStore::from_dataset_with(ds, options);
            ASSERT_TRUE(built.has_value());
            const sparql::Store& actual = built->store();
            ASSERT_EQ(actual.dictionary().size(), expected.dictionary().size());
            for (sparql::TermId id = 1; id <= expected.dictionary().size(); ++id) {
                ASSERT_EQ(actual.dictionary().term(id).to_string(), expected.dictionary().term(id).to_string()) << id;
            }
            const auto a = actual.match(sparql::kDefaultGraph, 0, 0, 0);
            const auto e = expected.match(sparql::kDefaultGraph, 0, 0, 0);
            ASSERT_EQ(a.size(), e.size());
            EXPECT_TRUE(std::equal(a.begin(), a.end(), e.begin()));
        }
    };
    check(MaterialiseOptions{});
    ds.drop_blocks();
    MaterialiseOptions terminals;
    terminals.classes = std::unordered_set<std::string>{"Terminal"};
    check(terminals);
}

// Under a call asked to stop, building the store (in one pass or in parts) and evaluating a query
// end with runtime::Stopped, not with an error value; outside the call the same work goes through.
TEST(Materialise, AStoppedCallStopsTheBuildAndTheQuery) {
    std::string body;
    for (int i = 0; i < 40000; ++i) {
        body += "<cim:Terminal rdf:ID=\"_t" + std::to_string(i) +
                "\"><cim:IdentifiedObject.name>T</cim:IdentifiedObject.name></cim:Terminal>\n";
    }
    const auto large = decode(body);
    const auto small = decode("<cim:Terminal rdf:ID=\"t\"/>\n");
    runtime::Call call;
    call.request_stop();
    for (const pelmost::CimDataset* ds : {&small, &large}) {
        SCOPED_TRACE(ds->size());
        {
            const runtime::CallScope scope(&call);
            EXPECT_THROW((void)CimStore::from_dataset(*ds), runtime::Stopped);
            sparql::Store store;
            sparql::BulkLoader loader(store);
            EXPECT_THROW(materialise(*ds, {}, loader), runtime::Stopped);
        }
        auto built = CimStore::from_dataset(*ds);
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(built->store().size(), 2 * ds->size() - (ds == &small ? 1 : 0));
    }
    auto store = CimStore::from_dataset(small);
    {
        const runtime::CallScope scope(&call);
        EXPECT_THROW((void)store->query("ASK { ?s ?p ?o }"), runtime::Stopped);
    }
    auto ask = store->query("ASK { ?s ?p ?o }");
    ASSERT_TRUE(ask.has_value());
    EXPECT_TRUE(ask->result.boolean_value());
}

TEST(Materialise, DroppedBlocksRenderFromElements) {
    auto ds = decode(
        "<cim:Terminal rdf:ID=\"t\"><cim:IdentifiedObject.name>n</cim:IdentifiedObject.name>"
        "<cim:Terminal.Unknown>x</cim:Terminal.Unknown></cim:Terminal>\n");
    ds.drop_blocks();
    auto store = CimStore::from_dataset(ds);
    auto run = store->query("SELECT ?p WHERE { ?s ?p ?o } ORDER BY ?p");
    EXPECT_EQ(column(*run), (std::vector<std::string>{kCim + "IdentifiedObject.name",
                                                      "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"}));
}

TEST(Query, PrefixesResultsAndErrors) {
    auto ds = decode(
        "<cim:Terminal rdf:ID=\"t\"><cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber></cim:Terminal>\n"
        "<cim:Terminal rdf:ID=\"u\"/>\n");
    auto store = CimStore::from_dataset(ds);
    auto run = store->query(
        "SELECT ?t ?n WHERE { ?t rdf:type cim:Terminal OPTIONAL { ?t cim:ACDCTerminal.sequenceNumber ?n "
        "FILTER(?n = \"1\"^^xsd:integer) } } ORDER BY ?t");
    ASSERT_TRUE(run.has_value()) << run.error().display();
    EXPECT_EQ(run->result.variables(), (std::vector<std::string>{"t", "n"}));
    EXPECT_EQ(column(*run, 1), (std::vector<std::string>{"1", "<unbound>"}));

    auto ask = store->query("ASK { ?x cim:Nothing ?y }");
    ASSERT_TRUE(ask.has_value());
    EXPECT_EQ(ask->result.kind(), sparql::ResultKind::Boolean);
    EXPECT_FALSE(ask->result.boolean_value());

    const std::pair<const char*, const char*> failures[] = {
        {"", "invalid SPARQL: "},
        {"SELECT * WHERE { ?s foo:bar ?o }", "invalid SPARQL: "},
        {"INSERT DATA { <a:b> <a:c> <a:d> }", "invalid SPARQL: "},
        {"SELECT * WHERE { ?s ?p ?o ", "invalid SPARQL: "},
    };
    for (const auto& [text, prefix] : failures) {
        auto r = store->query(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().display().rfind(prefix, 0), 0u) << r.error().display();
    }
    auto unbound = store->evaluate("ASK { ?s rdf:type ?o }", false);
    ASSERT_FALSE(unbound.has_value());
    EXPECT_EQ(unbound.error().kind(), QuarnelError::Kind::Syntax);

    pelmost::CimDataset empty;
    auto empty_store = CimStore::from_dataset(empty);
    auto none = empty_store->query("SELECT ?s WHERE { ?s ?p ?o }");
    EXPECT_TRUE(column(*none).empty());
}

TEST(QuarnelError, DisplayTexts) {
    EXPECT_EQ(QuarnelError(QuarnelError::Kind::Store, "x").display(), "store error: x");
    EXPECT_EQ(QuarnelError(QuarnelError::Kind::Syntax, "x").display(), "invalid SPARQL: x");
    EXPECT_EQ(QuarnelError(QuarnelError::Kind::Evaluation, "x").display(), "query evaluation failed: x");
    EXPECT_EQ(QuarnelError(QuarnelError::Kind::Namespace, "x").display(), "invalid namespace IRI: x");
    ASSERT_EQ(sparql_prefixes().size(), 6u);
    EXPECT_EQ(sparql_prefixes()[5].first, "xsd");
}

TEST(TermToString, LexicalFormsOnly) {
    EXPECT_EQ(term_to_string(sparql::Term::typed("1", "http://www.w3.org/2001/XMLSchema#integer")), "1");
    EXPECT_EQ(term_to_string(sparql::Term::lang("1", "en")), "1");
    EXPECT_EQ(term_to_string(sparql::Term::literal("1")), "1");
    EXPECT_EQ(term_to_string(sparql::Term::blank("b0")), "_:b0");
    EXPECT_EQ(term_to_string(sparql::Term::iri("http://x/y")), "http://x/y");
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

TEST(RealModels, SmallGridEquipmentQueries) {
    if (!std::filesystem::is_directory(VELKAR_DATA_DIR "/cgmes3"))
        GTEST_SKIP() << "public CGMES models not found under " VELKAR_DATA_DIR;
    auto ds = pelmost::decode_file(std::string(VELKAR_DATA_DIR) + "/cgmes3/SmallGrid/20210112T1742Z_1D_GB_EQ_001.xml");
    ASSERT_TRUE(ds.has_value()) << ds.error().message();
    auto store = CimStore::from_dataset(*ds);
    ASSERT_TRUE(store.has_value());
    auto count = [&](const std::string& cls) {
        auto run = store->query("SELECT (COUNT(?s) AS ?n) WHERE { ?s rdf:type cim:" + cls + " }");
        EXPECT_TRUE(run.has_value());
        return std::stoul(column(*run)[0]);
    };
    EXPECT_EQ(count("ACLineSegment"), ds->of_class("ACLineSegment").size());
    EXPECT_EQ(count("Terminal"), ds->of_class("Terminal").size());
    // Every terminal's equipment resolves to an object of the dataset.
    auto run =
        store->query("SELECT (COUNT(?t) AS ?n) WHERE { ?t cim:Terminal.ConductingEquipment ?e . ?e rdf:type ?c }");
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(std::stoul(column(*run)[0]), ds->of_class("Terminal").size());
}

// A query run again is not parsed again: runs of one text share its parsed form and give the
// same results, while another text, the other prefix binding or a text that fails to parse are
// each treated on their own (a failure is never kept).
TEST(CimStore, AQueryRunAgainSharesItsParsedForm) {
    auto ds = decode(
        "<cim:BaseVoltage rdf:ID=\"bv1\"><cim:BaseVoltage.nominalVoltage>110</cim:BaseVoltage.nominalVoltage>"
        "</cim:BaseVoltage>\n<cim:BaseVoltage rdf:ID=\"bv2\"><cim:BaseVoltage.nominalVoltage>220"
        "</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>\n");
    auto built = CimStore::from_dataset(ds);
    ASSERT_TRUE(built.has_value());
    const CimStore& store = *built;
    const std::string text = "SELECT ?v WHERE { ?b cim:BaseVoltage.nominalVoltage ?v } ORDER BY ?v";
    auto first = store.query(text);
    auto second = store.query(text);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->query, second->query);
    EXPECT_EQ(column(*first), column(*second));
    auto third = store.query(text);
    EXPECT_EQ(column(*third), (std::vector<std::string>{"110", "220"}));
    // The same text without the CGMES prefixes is another query: cim: is then undeclared.
    EXPECT_FALSE(store.evaluate(text, false).has_value());
    auto other = store.query(text + " LIMIT 1");
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->query, first->query);
    EXPECT_EQ(column(*other), (std::vector<std::string>{"110"}));
    for (int i = 0; i < 2; ++i) {
        auto bad = store.query("SELECT ?v WHERE { ?b ");
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error().kind(), QuarnelError::Kind::Syntax);
    }
    // More texts than are kept: each still runs, the first parsed anew.
    for (int limit = 1; limit <= 12; ++limit) {
        auto run = store.query(text + " LIMIT " + std::to_string(limit));
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(column(*run).size(), std::min(limit, 2));
    }
    auto again = store.query(text);
    EXPECT_EQ(column(*again), (std::vector<std::string>{"110", "220"}));
}

}  // namespace
}  // namespace quarnel
