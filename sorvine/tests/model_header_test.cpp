#include <algorithm>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pelmost/entry_fields.hpp"
#include "sorvine/model_header.hpp"
#include "sorvine/profile_writer.hpp"
#include "test_support.hpp"

namespace {

using namespace sorvine_test;

std::string hex(const std::array<std::uint8_t, 20>& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : digest) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

// The text the writer hashes for mrids (DatasetWriter::joined_mrids): each after a zero byte.
std::string joined_mrids(const std::vector<std::string_view>& mrids) {
    std::string out;
    for (std::string_view mrid : mrids) out.append(1, '\0').append(mrid);
    return out;
}

std::string sha1_hex(const std::string& message) {
    sorvine::Sha1 sha;
    sha.update(message);
    return hex(sha.finish());
}

TEST(Sha1, FipsVectors) {
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    sorvine::Sha1 million;
    const std::string chunk(1000, 'a');
    for (int i = 0; i < 1000; ++i) million.update(chunk);
    EXPECT_EQ(hex(million.finish()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(HeaderUrn, NameBasedOnProfileAndMrids) {
    const pelmost::CimDataset empty;
    EXPECT_EQ(sorvine::header_urn("EQ", empty), "urn:uuid:0264dce2-8f38-5e88-b867-4adc7aa0f65f");

    pelmost::CimDataset a = example_dataset();
    const std::string urn = sorvine::header_urn("SSH", a);
    EXPECT_EQ(urn.size(), 45u);
    // What a header's name is written as before it is made has the name's length.
    EXPECT_EQ(sorvine::kUrnStandIn.size(), urn.size());
    EXPECT_EQ(urn[23], '5');  // version 5
    EXPECT_NE(std::string("89ab").find(urn[28]), std::string::npos);
    EXPECT_NE(urn, sorvine::header_urn("EQ", a));

    pelmost::own_block(*a.find("bv400"))
        .fields.insert_or_assign("IdentifiedObject.name", morvane::FieldValue::literal("other"));
    EXPECT_EQ(sorvine::header_urn("SSH", a), urn);
    pelmost::CimDataset merged;
    merged.merge(example_dataset());
    EXPECT_EQ(sorvine::header_urn("SSH", merged), urn);
    a.remove("t1");
    EXPECT_NE(sorvine::header_urn("SSH", a), urn);
}

// The mRIDs hashed as one joined text name a header as the list of them does; the zero byte
// before each keeps ["ab"] apart from ["a", "b"].
TEST(HeaderUrn, JoinedMridsNameTheHeaderAsTheirList) {
    const std::vector<std::vector<std::string_view>> lists = {
        {}, {"a"}, {"ab"}, {"a", "b"}, {"_1", "_2", "urn:uuid:x"}, {"", "a"}};
    std::vector<std::string> urns;
    for (const auto& list : lists) {
        const std::string joined = joined_mrids(list);
        const std::string urn = sorvine::header_urn("TP", list);
        EXPECT_EQ(sorvine::header_urn("TP", sorvine::SortedMrids::joined_text(joined)), urn) << joined;
        urns.push_back(urn);
    }
    std::sort(urns.begin(), urns.end());
    EXPECT_EQ(std::unique(urns.begin(), urns.end()), urns.end());
}

// The identifier of the document that joins the models with these header mRIDs (in mRID order).
std::string joined_id(std::string_view profile, const std::vector<std::string_view>& mrids) {
    return sorvine::header_urn(profile, sorvine::SortedMrids(mrids));
}

// Replaces each "{name}" of text by its value.
std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const std::string mark = "{" + name + "}";
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

TEST(ModelHeader, ReusesTheOneDeclaringFullModelAndJoinsSeveral) {
    const pelmost::CimDataset ds = decode(
        "<md:FullModel rdf:about=\"urn:b\"><md:Model.profile>" + std::string(kEqUri) +
        "</md:Model.profile>"
        "<md:Model.DependentOn rdf:resource=\"urn:uuid:dep\"/><cim:Model.extra>x</cim:Model.extra></md:FullModel>"
        "<md:FullModel rdf:about=\"urn:a\"><md:Model.profile>other</md:Model.profile><md:Model.profile>" +
        std::string(kEqUri) +
        "</md:Model.profile></md:FullModel>"
        "<md:FullModel rdf:about=\"urn:0\"><md:Model.profile>" +
        std::string(kEqUri) +
        "#</md:Model.profile></md:FullModel>"
        "<md:FullModel rdf:about=\"urn:1\"><md:Model.profile>http://iec.ch/TC57/ns/CIM/coreequipment-EU/3.0"
        "</md:Model.profile></md:FullModel>");
    std::string out;
    sorvine::write_model_header(out, ds, sorvine::header_candidates(ds), ds.sorted_mrids(), "EQ", kEqUri);
    // Two headers declare the profile exactly (urn:a and urn:b): the document holds both models'
    // content and heads it with a header of its own, the profile alone, what either depends on and
    // no value that only one of them holds.
    EXPECT_EQ(out, "  <md:FullModel rdf:about=\"" + joined_id("EQ", {"urn:a", "urn:b"}) +
                       "\">\n"
                       "    <md:Model.DependentOn rdf:resource=\"urn:uuid:dep\"/>\n"
                       "    <md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>\n"
                       "  </md:FullModel>\n");

    pelmost::CimDataset only_b = decode(
        "<md:FullModel rdf:about=\"urn:b\"><md:Model.profile>" + std::string(kEqUri) +
        "</md:Model.profile>"
        "<md:Model.DependentOn rdf:resource=\"urn:uuid:dep\"/><cim:Model.extra>x</cim:Model.extra></md:FullModel>");
    out.clear();
    sorvine::write_model_header(out, only_b, sorvine::header_candidates(only_b), only_b.sorted_mrids(), "EQ", kEqUri);
    // One model: its header as it is, the one profile whose content the document holds.
    EXPECT_EQ(out,
              "  <md:FullModel rdf:about=\"urn:b\">\n"
              "    <md:Model.DependentOn rdf:resource=\"urn:uuid:dep\"/>\n"
              "    <cim:Model.extra>x</cim:Model.extra>\n"
              "    <md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>\n"
              "  </md:FullModel>\n");
}

// A document that joins several models: every modelling authority set of their headers (a header
// may list several), each once; the values all of them hold alike; of the fields the header
// profile requires, one value made of theirs where they disagree (the highest version).
TEST(ModelHeader, AJoinedHeaderNamesOneAuthorityAndTheValuesTheHeadersAgreeOn) {
    const std::string eq(kEqUri);
    const pelmost::CimDataset ds =
        decode("<md:FullModel rdf:about=\"urn:nl\"><md:Model.profile>" + eq +
               "</md:Model.profile>"
               "<md:Model.modelingAuthoritySet>http://nl</md:Model.modelingAuthoritySet>"
               "<md:Model.created>2021-02-09T19:28:14Z</md:Model.created><md:Model.version>5</md:Model.version>"
               "<md:Model.scenarioTime>2021-02-09T19:30:00Z</md:Model.scenarioTime>"
               "<md:Model.DependentOn rdf:resource=\"urn:boundary\"/></md:FullModel>"
               "<md:FullModel rdf:about=\"urn:be\"><md:Model.profile>" +
               eq +
               "</md:Model.profile>"
               "<md:Model.modelingAuthoritySet>http://be</md:Model.modelingAuthoritySet>"
               "<md:Model.modelingAuthoritySet>http://nl</md:Model.modelingAuthoritySet>"
               "<md:Model.created>2021-02-09T19:28:14Z</md:Model.created><md:Model.version>6</md:Model.version>"
               "<md:Model.scenarioTime>2021-02-09T19:30:00Z</md:Model.scenarioTime>"
               "<md:Model.DependentOn rdf:resource=\"urn:boundary\"/><md:Model.DependentOn rdf:resource=\"urn:other\"/>"
               "</md:FullModel>");
    std::string out;
    sorvine::write_model_header(out, ds, sorvine::header_candidates(ds), ds.sorted_mrids(), "EQ", kEqUri);
    EXPECT_EQ(out, "  <md:FullModel rdf:about=\"" + joined_id("EQ", {"urn:be", "urn:nl"}) +
                       "\">\n"
                       "    <md:Model.DependentOn rdf:resource=\"urn:boundary\"/>\n"
                       "    <md:Model.DependentOn rdf:resource=\"urn:other\"/>\n"
                       "    <md:Model.created>2021-02-09T19:28:14Z</md:Model.created>\n"
                       "    <md:Model.modelingAuthoritySet>http://nl</md:Model.modelingAuthoritySet>\n"
                       "    <md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>\n"
                       "    <md:Model.scenarioTime>2021-02-09T19:30:00Z</md:Model.scenarioTime>\n"
                       "    <md:Model.version>6</md:Model.version>\n"
                       "  </md:FullModel>\n");
    // The identifier is the one that documents depending on either model are given.
    EXPECT_EQ(sorvine::profile_document_id(sorvine::header_candidates(ds), "EQ"),
              std::optional<std::string>(joined_id("EQ", {"urn:be", "urn:nl"})));
}

// A document that joins several models names one modelling authority set, the one most of its
// headers give as the reader keeps them (of a header stating several, the last), of equally many
// the least in byte order: the same whichever header has the smaller mRID.
TEST(ModelHeader, AJoinedHeaderNamesOneAuthority) {
    const std::string eq(kEqUri);
    const auto header = [&](std::string_view id, const std::vector<std::string>& authorities) {
        std::string out = "<md:FullModel rdf:about=\"" + std::string(id) + "\"><md:Model.profile>" + eq +
                          "</md:Model.profile>";
        for (const std::string& a : authorities) {
            out += "<md:Model.modelingAuthoritySet>" + a + "</md:Model.modelingAuthoritySet>";
        }
        return out + "</md:FullModel>";
    };
    struct Case {
        std::string label;
        std::vector<std::vector<std::string>> headers;  // each header's authority sets, in the order stated
        std::string chosen;
    };
    const std::vector<Case> cases = {
        {"two models, one each", {{"http://b"}, {"http://a"}}, "http://a"},
        {"three models, two alike", {{"http://b"}, {"http://a"}, {"http://b"}}, "http://b"},
        {"one header keeps the set the other names", {{"http://y", "http://z"}, {"http://z"}}, "http://z"},
        // It keeps http://y: one each, and the lesser is named, though http://z is stated twice.
        {"one header keeps another set than the other", {{"http://z", "http://y"}, {"http://z"}}, "http://y"},
        {"one header stating one set twice", {{"http://b", "http://b"}, {"http://a"}}, "http://a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The same headers under identifiers in two orders.
        std::vector<std::string> written;
        for (const bool turned : {false, true}) {
            std::string text;
            for (std::size_t i = 0; i < c.headers.size(); ++i) {
                text += header("urn:h" + std::to_string(turned ? c.headers.size() - 1 - i : i), c.headers[i]);
            }
            const pelmost::CimDataset ds = decode(text);
            std::string out;
            sorvine::write_model_header(out, ds, sorvine::header_candidates(ds), ds.sorted_mrids(), "EQ", kEqUri);
            EXPECT_NE(out.find("    <md:Model.modelingAuthoritySet>" + c.chosen +
                               "</md:Model.modelingAuthoritySet>\n"
                               "    <md:Model.profile>"),
                      std::string::npos)
                << out;
            const std::string line = "<md:Model.modelingAuthoritySet>";
            EXPECT_EQ(out.find(line), out.rfind(line)) << out;  // one line
            written.push_back(out);
        }
        EXPECT_EQ(written[0], written[1]);
    }
}

// A header element is one header, whatever it states twice. Of a header of the equipment and
// operation profiles that states a field the header profile requires once with two values, the
// equipment document (its principal profile's) keeps its identifier and writes both values, the
// one the reader keeps last, as an object's field is written; the operation document, split from
// it, names the kept value alone. Both read back as the source header but for what the split
// changes (the profile, the identifier, the dependency on the equipment document).
TEST(ModelHeader, AHeaderStatingAFieldTwiceReadsBackAsItWasRead) {
    const std::string op_uri = "http://iec.ch/TC57/ns/CIM/Operation-EU/3.0";
    struct Case {
        std::string key;
        std::string first, second;  // in the order stated: the reader keeps second
    };
    const std::vector<Case> cases = {
        {"Model.created", "2021-05-01T00:00:00Z", "2021-01-01T00:00:00Z"},
        {"Model.created", "2021-01-01T00:00:00Z", "2021-05-01T00:00:00Z"},
        {"Model.description", "zz", "aa"},
        {"Model.scenarioTime", "2021-05-01T00:00:00Z", "2021-01-01T00:00:00Z"},
        {"Model.modelingAuthoritySet", "http://z", "http://a"},
        {"Model.version", "2", "10"},
    };
    for (const Case& c : cases) {
        for (const bool split : {false, true}) {
            SCOPED_TRACE(c.key + " " + c.first + " then " + c.second + (split ? ", of EQ and OP" : ", of EQ"));
            const std::string stated = "<md:" + c.key + ">" + c.first + "</md:" + c.key + "><md:" + c.key + ">" +
                                       c.second + "</md:" + c.key + ">";
            const pelmost::CimDataset ds = decode(
                "<md:FullModel rdf:about=\"urn:h\"><md:Model.profile>" + std::string(kEqUri) + "</md:Model.profile>" +
                (split ? "<md:Model.profile>" + op_uri + "</md:Model.profile>" : "") + stated + "</md:FullModel>");
            const sorvine::HeaderCandidates candidates = sorvine::header_candidates(ds);
            const pelmost::CimEntry& source = *ds.find("urn:h");
            const auto line = [&](const std::string& value) {
                return "    <md:" + c.key + ">" + value + "</md:" + c.key + ">\n";
            };
            const auto read_back = [&](const std::string& head, const std::string& id) {
                const pelmost::CimDataset back = decode(head);
                const pelmost::CimEntry* header = back.find(id);
                EXPECT_NE(header, nullptr) << head;
                return header == nullptr ? morvane::RdfBlock{} : pelmost::copy_fields(*header);
            };

            std::string eq;
            sorvine::write_model_header(eq, ds, candidates, ds.sorted_mrids(), "EQ", kEqUri);
            EXPECT_EQ(sorvine::profile_document_id(candidates, "EQ"), std::optional<std::string>("urn:h"));
            EXPECT_EQ(eq.find("<md:FullModel rdf:about=\"urn:h\">"), 2u) << eq;
            // The other value, then the kept one (before it in byte order or not).
            EXPECT_NE(eq.find(line(c.first) + line(c.second)), std::string::npos) << eq;
            morvane::RdfBlock expected = pelmost::copy_fields(source);
            expected.fields.insert_or_assign("Model.profile", morvane::FieldValue::literal(std::string(kEqUri)));
            EXPECT_EQ(read_back(eq, "urn:h").fields, expected.fields) << eq;
            if (!split) continue;

            std::string op;
            sorvine::write_model_header(op, ds, candidates, ds.sorted_mrids(), "OP", op_uri);
            const std::string op_id = sorvine::derived_header_urn("urn:h", "OP");
            EXPECT_EQ(sorvine::profile_document_id(candidates, "OP"), std::optional<std::string>(op_id));
            EXPECT_EQ(op, "  <md:FullModel rdf:about=\"" + op_id +
                              "\">\n"
                              "    <md:Model.DependentOn rdf:resource=\"urn:h\"/>\n" +
                              (c.key < "Model.profile"
                                   ? line(c.second) + "    <md:Model.profile>" + op_uri + "</md:Model.profile>\n"
                                   : "    <md:Model.profile>" + op_uri + "</md:Model.profile>\n" + line(c.second)) +
                              "  </md:FullModel>\n");
        }
    }
}

// A synthesised header depends on the document of the profile its own is made on: the one that
// document's header is written under (the source header's, or a synthesised one's).
TEST(ModelHeader, ASynthesisedHeaderDependsOnTheDocumentItIsMadeOn) {
    const pelmost::CimDataset with_eq = decode("<md:FullModel rdf:about=\"urn:eq\"><md:Model.profile>" +
                                               std::string(kEqUri) + "</md:Model.profile></md:FullModel>");
    const pelmost::CimDataset empty;
    struct Case {
        const pelmost::CimDataset* ds;
        std::string profile;
        std::optional<std::string> dependency;
    };
    const std::vector<Case> cases = {
        {&with_eq, "SSH", "urn:eq"},
        {&with_eq, "DY", "urn:eq"},
        {&with_eq, "OP", "urn:eq"},
        {&with_eq, "GL", "urn:eq"},
        {&with_eq, "TP", sorvine::header_urn("SSH", with_eq)},
        {&with_eq, "SV", sorvine::header_urn("TP", with_eq)},
        {&with_eq, "EQBD", std::nullopt},
        {&empty, "EQ", sorvine::header_urn("EQBD", empty)},
        {&empty, "DL", sorvine::header_urn("EQ", empty)},
        {&empty, "FH", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        const std::string doc = *sorvine::dataset_to_xml_for_profile(*c.ds, c.profile);
        const std::string head = doc.substr(0, doc.find("</md:FullModel>"));
        const std::size_t at = head.find("<md:Model.DependentOn");
        if (!c.dependency) {
            EXPECT_EQ(at, std::string::npos) << head;
            continue;
        }
        EXPECT_NE(head.find("\">\n    <md:Model.DependentOn rdf:resource=\"" + *c.dependency +
                            "\"/>\n    <md:Model.created>"),
                  std::string::npos)
            << head;
        EXPECT_EQ(at, head.rfind("<md:Model.DependentOn")) << head;
        EXPECT_EQ(sorvine::synthesized_on_synthesized(sorvine::header_candidates(*c.ds), c.profile),
                  c.dependency != "urn:eq");
    }
}

TEST(ModelHeader, SynthesisedValuesAreBorrowedOneByOne) {
    const pelmost::CimDataset ds =
        decode("<md:FullModel rdf:about=\"a\"><md:Model.profile>" + std::string(kEqUri) +
               "</md:Model.profile>"
               "<md:Model.scenarioTime>s1</md:Model.scenarioTime><md:Model.scenarioTime>s2</md:Model.scenarioTime>"
               "<md:Model.modelingAuthoritySet>mas-a</md:Model.modelingAuthoritySet></md:FullModel>"
               "<md:FullModel rdf:about=\"b\"><md:Model.scenarioTime>2030-01-01T00:00:00Z</md:Model.scenarioTime>"
               "<md:Model.modelingAuthoritySet>mas-b</md:Model.modelingAuthoritySet></md:FullModel>"
               "<dm:DifferenceModel xmlns:dm=\"x\" rdf:about=\"0\"><md:Model.profile>" +
               std::string(kSvUri) +
               "</md:Model.profile><md:Model.created>dm-created</md:Model.created></dm:DifferenceModel>");
    EXPECT_EQ(sorvine::header_value(ds, "scenarioTime"), std::optional<std::string>("2030-01-01T00:00:00Z"));
    EXPECT_EQ(sorvine::header_value(ds, "modelingAuthoritySet"), std::optional<std::string>("mas-a"));
    EXPECT_EQ(sorvine::header_value(ds, "created"), std::nullopt);
    const std::string sv = *sorvine::dataset_to_xml_for_profile(ds, "SV");
    EXPECT_NE(sv.find("    <md:Model.created>2030-01-01T00:00:00Z</md:Model.created>\n"
                      "    <md:Model.description>SV profile, header synthesized by velkar</md:Model.description>\n"
                      "    <md:Model.modelingAuthoritySet>mas-a</md:Model.modelingAuthoritySet>\n"
                      "    <md:Model.profile>http://iec.ch/TC57/ns/CIM/StateVariables-EU/3.0</md:Model.profile>\n"
                      "    <md:Model.scenarioTime>2030-01-01T00:00:00Z</md:Model.scenarioTime>\n"
                      "    <md:Model.version>1</md:Model.version>\n"),
              std::string::npos)
        << sv;
    const std::string fh = *sorvine::dataset_to_xml_for_profile(pelmost::CimDataset{}, "FH");
    EXPECT_NE(fh.find("<md:Model.profile>http://iec.ch/TC57/61970-552/ModelDescription/1</md:Model.profile>"),
              std::string::npos);
}

// Two SSH models written as one SSH document: a header that depended on either depends on that
// document (named by the joined identifier), once; a dependency on a model the dataset never held
// stays; a dependency on a header that heads two documents leads to the document of its principal
// profile. A header's dependencies are written in byte order.
TEST(ModelHeader, DependenciesNameTheWrittenDocuments) {
    const std::string tp_uri = "http://iec.ch/TC57/ns/CIM/Topology-EU/3.0";
    auto header = [](std::string_view id, const std::vector<std::string>& profiles,
                     const std::vector<std::string>& deps) {
        std::string out = "<md:FullModel rdf:about=\"" + std::string(id) + "\">";
        for (const auto& p : profiles) out += "<md:Model.profile>" + p + "</md:Model.profile>";
        for (const auto& d : deps) out += "<md:Model.DependentOn rdf:resource=\"" + d + "\"/>";
        return out + "</md:FullModel>";
    };
    const std::string ssh(kSshUri);
    const std::string eq(kEqUri);
    const std::string sv(kSvUri);
    struct Case {
        std::string label;
        std::string headers;
        std::string profile;
        std::string expected;  // the document's header lines
    };
    const std::vector<Case> cases = {
        // The topology's header changes (it names the joined document): it takes an identifier of
        // its own.
        {"both SSH models become the SSH document",
         header("urn:ssh-b", {ssh}, {"urn:eq-b"}) + header("urn:ssh-a", {ssh}, {"urn:eq-a"}) +
             header("urn:eq-a", {eq}, {"urn:boundary"}) + header("urn:eq-b", {eq}, {"urn:boundary"}) +
             header("urn:tp", {tp_uri}, {"urn:ssh-b", "urn:ssh-a", "urn:elsewhere"}),
         "TP",
         "  <md:FullModel rdf:about=\"{tp}\">\n"
         "    <md:Model.DependentOn rdf:resource=\"urn:elsewhere\"/>\n"
         "    <md:Model.DependentOn rdf:resource=\"{ssh}\"/>\n"
         "    <md:Model.profile>http://iec.ch/TC57/ns/CIM/Topology-EU/3.0</md:Model.profile>\n"
         "  </md:FullModel>\n"},
        {"the merged SSH document depends on the merged EQ document, and the EQ one on the boundary",
         header("urn:ssh-b", {ssh}, {"urn:eq-b"}) + header("urn:ssh-a", {ssh}, {"urn:eq-b"}) +
             header("urn:eq-a", {eq}, {"urn:boundary"}) + header("urn:eq-b", {eq}, {"urn:boundary", "urn:eq-a"}),
         "SSH",
         "  <md:FullModel rdf:about=\"{ssh}\">\n"
         "    <md:Model.DependentOn rdf:resource=\"{eq}\"/>\n"
         "    <md:Model.profile>http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0</md:Model.profile>\n"
         "  </md:FullModel>\n"},
        {"a dependency on a model merged into the document itself is dropped, the others kept",
         header("urn:eq-b", {eq}, {"urn:boundary", "urn:eq-a"}) + header("urn:eq-a", {eq}, {"urn:eq-b"}), "EQ",
         "  <md:FullModel rdf:about=\"{eq}\">\n"
         "    <md:Model.DependentOn rdf:resource=\"urn:boundary\"/>\n"
         "    <md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>\n"
         "  </md:FullModel>\n"},
        // Named twice (both read as "urn:x"), the dependency is one statement, written once: the
        // header is unchanged and keeps its identifier.
        {"a header of two profiles is depended on through its principal profile",
         header("urn:x", {eq, ssh}, {}) + header("urn:sv", {sv}, {"urn:x", "#urn:x"}), "SV",
         "  <md:FullModel rdf:about=\"urn:sv\">\n"
         "    <md:Model.DependentOn rdf:resource=\"urn:x\"/>\n"
         "    <md:Model.profile>http://iec.ch/TC57/ns/CIM/StateVariables-EU/3.0</md:Model.profile>\n"
         "  </md:FullModel>\n"},
        {"nothing merged: the stored dependencies as they are",
         header("urn:eq", {eq}, {"urn:boundary"}) + header("urn:ssh", {ssh}, {"urn:eq", "urn:other"}), "SSH",
         "  <md:FullModel rdf:about=\"urn:ssh\">\n"
         "    <md:Model.DependentOn rdf:resource=\"urn:eq\"/>\n"
         "    <md:Model.DependentOn rdf:resource=\"urn:other\"/>\n"
         "    <md:Model.profile>http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0</md:Model.profile>\n"
         "  </md:FullModel>\n"},
    };
    for (const Case& c : cases) {
        const pelmost::CimDataset ds = decode(c.headers);
        const auto uri = sorvine::profile_uri(c.profile);
        ASSERT_TRUE(uri) << c.label;
        std::string out;
        sorvine::write_model_header(out, ds, sorvine::header_candidates(ds), ds.sorted_mrids(), c.profile, *uri);
        EXPECT_EQ(out, filled(c.expected, {{"ssh", joined_id("SSH", {"urn:ssh-a", "urn:ssh-b"})},
                                           {"eq", joined_id("EQ", {"urn:eq-a", "urn:eq-b"})},
                                           {"tp", sorvine::derived_header_urn("urn:tp", "TP")}}))
            << c.label;
    }
}


// A header's principal profile is the one its other profiles are made on, the same in every order
// of its Model.profile statements.
TEST(ModelHeader, ThePrincipalProfileIsTheSameInEveryOrderOfTheProfiles) {
    struct Case {
        std::vector<std::string> profiles;  // short names, in byte order
        std::string principal;
        bool kept = true;  // its document keeps the header's identifier
    };
    const std::vector<Case> cases = {
        {{"EQ", "OP", "SC"}, "EQ"},
        // A model carrying the boundary set within it: its equipment document depends on the
        // boundary document split from it, so its header changes.
        {{"EQ", "EQBD", "OP", "SC", "SSH"}, "EQ", false},
        {{"EQBD"}, "EQBD"},
        {{"SSH", "TP"}, "SSH"},
        {{"SV", "TP"}, "TP"},
        {{"DL", "EQ", "GL"}, "EQ"},
        {{"DL", "GL"}, "DL"},    // both made on equipment: the lesser name
        {{"OP", "SSH"}, "OP"},   // likewise
        {{"FH", "SSH"}, "SSH"},  // the header profile holds no content
    };
    for (const Case& c : cases) {
        std::vector<std::string> order = c.profiles;
        do {
            std::string header = "<md:FullModel rdf:about=\"urn:m\">";
            for (const std::string& p : order) {
                header += "<md:Model.profile>" + std::string(*sorvine::profile_uri(p)) + "</md:Model.profile>";
            }
            const pelmost::CimDataset ds = decode(header + "</md:FullModel>");
            const sorvine::HeaderCandidates candidates = sorvine::header_candidates(ds);
            ASSERT_EQ(candidates.size(), 1u);
            EXPECT_EQ(sorvine::principal_profile(*candidates.front().second),
                      std::optional<std::string_view>(c.principal))
                << c.principal << " in " << header;
            // Its document keeps the header's identifier (while unchanged); every other takes its own.
            for (const std::string& p : order) {
                EXPECT_EQ(sorvine::profile_document_id(candidates, p) == std::optional<std::string>("urn:m"),
                          p == c.principal && c.kept)
                    << p << " in " << header;
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// Headers that name one another: whichever document is written first, a document names another by
// the identifier that document's header carries. Here the equipment header depends on a topology
// written joined with another (so it changes), and the steady state, which depends on the
// equipment, changes with it.
TEST(ModelHeader, HeadersThatNameOneAnotherGetOneIdentifierEach) {
    const std::string tp = std::string(*sorvine::profile_uri("TP"));
    const auto header = [](std::string_view id, std::string_view profile, const std::vector<std::string>& deps) {
        std::string out = "<md:FullModel rdf:about=\"" + std::string(id) + "\"><md:Model.profile>" +
                          std::string(profile) + "</md:Model.profile>";
        for (const auto& d : deps) out += "<md:Model.DependentOn rdf:resource=\"" + d + "\"/>";
        return out + "</md:FullModel>";
    };
    const pelmost::CimDataset ds = decode(header("urn:a", kEqUri, {"urn:b", "urn:tp1"}) +
                                          header("urn:b", kSshUri, {"urn:a"}) + header("urn:tp1", tp, {}) +
                                          header("urn:tp2", tp, {}));
    const sorvine::HeaderCandidates candidates = sorvine::header_candidates(ds);
    const auto about = [](const std::string& text) {
        const std::size_t at = text.find("rdf:about=\"") + 11;
        return text.substr(at, text.find('"', at) - at);
    };
    const auto dependencies = [](const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t at = text.find("rdf:resource=\""); at != std::string::npos;
             at = text.find("rdf:resource=\"", at + 1)) {
            out.push_back(text.substr(at + 14, text.find('"', at + 14) - at - 14));
        }
        return out;
    };
    for (const std::vector<std::string_view>& order :
         {std::vector<std::string_view>{"EQ", "SSH", "TP"}, std::vector<std::string_view>{"SSH", "TP", "EQ"},
          std::vector<std::string_view>{"TP", "EQ", "SSH"}}) {
        std::map<std::string, std::string, std::less<>> written;
        for (std::string_view profile : order) {
            std::string out;
            sorvine::write_model_header(out, ds, candidates, ds.sorted_mrids(), profile,
                                        *sorvine::profile_uri(profile));
            written[std::string(profile)] = out;
        }
        const std::string eq = about(written["EQ"]);
        const std::string ssh = about(written["SSH"]);
        EXPECT_EQ(eq, sorvine::derived_header_urn("urn:a", "EQ"));
        EXPECT_EQ(ssh, sorvine::derived_header_urn("urn:b", "SSH"));
        EXPECT_EQ(about(written["TP"]), joined_id("TP", {"urn:tp1", "urn:tp2"}));
        std::vector<std::string> eq_needs = {ssh, about(written["TP"])};
        std::sort(eq_needs.begin(), eq_needs.end());
        EXPECT_EQ(dependencies(written["EQ"]), eq_needs);
        EXPECT_EQ(dependencies(written["SSH"]), std::vector<std::string>{eq});
        for (std::string_view profile : order) {
            EXPECT_EQ(sorvine::profile_document_id(candidates, profile), about(written[std::string(profile)]));
        }
    }
    // Two unchanged headers that name one another keep their identifiers.
    const pelmost::CimDataset circle = decode(header("urn:a", kEqUri, {"urn:b"}) + header("urn:b", kSshUri, {"urn:a"}));
    for (std::string_view profile : {"SSH", "EQ"}) {
        EXPECT_EQ(sorvine::profile_document_id(sorvine::header_candidates(circle), profile),
                  std::string(profile == "EQ" ? "urn:a" : "urn:b"));
    }
}

}  // namespace
