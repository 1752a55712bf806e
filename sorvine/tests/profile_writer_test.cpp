#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>
#include <string>

#include "morvane/classes/ac_line_segment.hpp"
#include "morvane/classes/base_voltage.hpp"
#include "morvane/classes/full_model.hpp"
#include "morvane/profile_meta.hpp"
#include "pelmost/entry_fields.hpp"
#include "sorvine/escape.hpp"
#include "sorvine/model_header.hpp"
#include "sorvine/field_renderer.hpp"
#include "sorvine/profile_writer.hpp"
#include "test_support.hpp"
#include "velkar_testing/datasets.hpp"

namespace {

using namespace sorvine_test;

std::string write(const pelmost::CimDataset& ds, std::string_view profile) {
    sorvine::WriteResult r = sorvine::dataset_to_xml_for_profile(ds, profile);
    EXPECT_TRUE(r);
    return r ? *r : std::string();
}

pelmost::CimDataset decode_document(const std::string& text) {
    pelmost::DecodeResult r = pelmost::decode_str(text);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? std::move(*r) : pelmost::CimDataset{};
}

std::size_t lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(ProfileWriter, EquipmentDocumentOfTheExample) {
    const std::string expected =
        kDeclaration + kRdfLine +
        "  <md:FullModel rdf:about=\"hdr\">\n"
        "    <md:Model.created>2021-01-01T00:00:00Z</md:Model.created>\n"
        "    <md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>\n"
        "    <md:Model.scenarioTime>2021-01-01T01:00:00Z</md:Model.scenarioTime>\n"
        "  </md:FullModel>\n"
        "  <cim:BaseVoltage rdf:ID=\"bv400\">\n"
        "    <cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage>\n"
        "    <cim:IdentifiedObject.name>400 kV</cim:IdentifiedObject.name>\n"
        "  </cim:BaseVoltage>\n"
        "  <cim:ACLineSegment rdf:ID=\"line1\">\n"
        "    <cim:ACLineSegment.r>0.1</cim:ACLineSegment.r>\n"
        "    <cim:ConductingEquipment.BaseVoltage rdf:resource=\"#bv400\"/>\n"
        "    <cim:IdentifiedObject.name>L1</cim:IdentifiedObject.name>\n"
        "  </cim:ACLineSegment>\n"
        "  <cim:Terminal rdf:ID=\"t1\">\n"
        "    <cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber>\n"
        "    <cim:Terminal.ConductingEquipment rdf:resource=\"#line1\"/>\n"
        "  </cim:Terminal>\n"
        "</rdf:RDF>\n";
    const std::string text = write(example_dataset(), "EQ");
    EXPECT_EQ(text, expected);
    EXPECT_EQ(lines(text), 21u);
}

TEST(ProfileWriter, SteadyStateDocumentOfTheExample) {
    const pelmost::CimDataset ds = example_dataset();
    const std::string expected =
        kDeclaration + kRdfLine + "  <md:FullModel rdf:about=\"" + sorvine::header_urn("SSH", ds) +
        "\">\n"
        // Made on the equipment document, which keeps its header's identifier.
        "    <md:Model.DependentOn rdf:resource=\"hdr\"/>\n"
        "    <md:Model.created>2021-01-01T00:00:00Z</md:Model.created>\n"
        "    <md:Model.description>SSH profile, header synthesized by velkar</md:Model.description>\n"
        "    <md:Model.modelingAuthoritySet>urn:velkar:unknown-modeling-authority-set</md:Model.modelingAuthoritySet>\n"
        "    <md:Model.profile>http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0</md:Model.profile>\n"
        "    <md:Model.scenarioTime>2021-01-01T01:00:00Z</md:Model.scenarioTime>\n"
        "    <md:Model.version>1</md:Model.version>\n"
        "  </md:FullModel>\n"
        "  <cim:Terminal rdf:about=\"#t1\">\n"
        "    <cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected>\n"
        "  </cim:Terminal>\n"
        "</rdf:RDF>\n";
    const std::string text = write(ds, "SSH");
    EXPECT_EQ(text, expected);
    EXPECT_EQ(lines(text), 15u);
}

TEST(ProfileWriter, EmptyDatasetsAndUnknownProfiles) {
    const pelmost::CimDataset empty;
    const std::string eq = write(empty, "EQ");
    EXPECT_EQ(eq, kDeclaration + kRdfLine +
                      "  <md:FullModel rdf:about=\"urn:uuid:0264dce2-8f38-5e88-b867-4adc7aa0f65f\">\n"
                      // Made on the boundary document, synthesised too.
                      "    <md:Model.DependentOn rdf:resource=\"" +
                      sorvine::header_urn("EQBD", empty) +
                      "\"/>\n"
                      "    <md:Model.created>1970-01-01T00:00:00Z</md:Model.created>\n"
                      "    <md:Model.description>EQ profile, header synthesized by velkar</md:Model.description>\n"
                      "    <md:Model.modelingAuthoritySet>urn:velkar:unknown-modeling-authority-set"
                      "</md:Model.modelingAuthoritySet>\n"
                      "    <md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>\n"
                      "    <md:Model.scenarioTime>1970-01-01T00:00:00Z</md:Model.scenarioTime>\n"
                      "    <md:Model.version>1</md:Model.version>\n"
                      "  </md:FullModel>\n"
                      "</rdf:RDF>\n");
    EXPECT_EQ(write(example_dataset(), "eq"), kDeclaration + kRdfLine + "</rdf:RDF>\n");
    EXPECT_EQ(write(example_dataset(), "NOPE"), kDeclaration + kRdfLine + "</rdf:RDF>\n");
}

TEST(ProfileWriter, BoundaryProfileDeclaresEveryObjectWithEveryListedField) {
    const std::string objects =
        "<cim:ConnectivityNode rdf:about=\"#cn\"><cim:IdentifiedObject.name>N</cim:IdentifiedObject.name>"
        "<cim:ConnectivityNode.TopologicalNode rdf:resource=\"#tn\"/></cim:ConnectivityNode>"
        "<cim:BaseVoltage rdf:ID=\"bv\"><cim:BaseVoltage.nominalVoltage>220</cim:BaseVoltage.nominalVoltage>"
        "</cim:BaseVoltage>";
    // Read from a boundary document, an object is written in the boundary one; with no header to
    // say where it came from, an object of a class of both is defined once, in the equipment one.
    const std::string eqbd = write(decode("<md:FullModel rdf:about=\"urn:h\"><md:Model.profile>"
                                          "http://iec.ch/TC57/ns/CIM/EquipmentBoundary-EU/3.0</md:Model.profile>"
                                          "</md:FullModel>" +
                                          objects),
                                   "EQBD");
    const pelmost::CimDataset ds = decode(objects);
    EXPECT_EQ(write(ds, "EQBD").find("\"cn\""), std::string::npos);
    EXPECT_NE(eqbd.find("  <cim:ConnectivityNode rdf:ID=\"cn\">\n"
                        "    <cim:IdentifiedObject.name>N</cim:IdentifiedObject.name>\n"
                        "  </cim:ConnectivityNode>\n"),
              std::string::npos)
        << eqbd;
    const std::string eq = write(ds, "EQ");
    EXPECT_NE(eq.find("  <cim:BaseVoltage rdf:ID=\"bv\">\n"
                      "    <cim:BaseVoltage.nominalVoltage>220</cim:BaseVoltage.nominalVoltage>\n"
                      "  </cim:BaseVoltage>\n"),
              std::string::npos)
        << eq;
}

TEST(ProfileWriter, ResourceIris) {
    const pelmost::CimDataset ds = decode(
        "<cim:OperationalLimitType rdf:ID=\"olt\">"
        "<cim:OperationalLimitType.direction rdf:resource=\"http://iec.ch/TC57/CIM100#OperationalLimitDirectionKind."
        "absoluteValue\"/>"
        "<eu:OperationalLimitType.kind rdf:resource=\"http://iec.ch/TC57/CIM100-European#LimitKind.patl\"/>"
        "</cim:OperationalLimitType>"
        "<cim:ACLineSegment rdf:about=\"#q&amp;id\"><cim:Equipment.EquipmentContainer rdf:resource=\"#outside\"/>"
        "<cim:ConductingEquipment.BaseVoltage rdf:resource=\"#ACLineSegment.x\"/></cim:ACLineSegment>");
    const std::string eq = write(ds, "EQ");
    EXPECT_NE(eq.find("    <cim:OperationalLimitType.direction rdf:resource=\"http://iec.ch/TC57/CIM100#"
                      "OperationalLimitDirectionKind.absoluteValue\"/>\n"),
              std::string::npos)
        << eq;
    EXPECT_NE(eq.find("    <eu:OperationalLimitType.kind rdf:resource=\"http://iec.ch/TC57/CIM100-European#"
                      "LimitKind.patl\"/>\n"),
              std::string::npos)
        << eq;
    // "q&amp;id" names q&id for an XML reader: no XML name, so rdf:about.
    EXPECT_NE(eq.find("  <cim:ACLineSegment rdf:about=\"#q&amp;id\">\n"), std::string::npos) << eq;
    EXPECT_NE(eq.find("<cim:Equipment.EquipmentContainer rdf:resource=\"#outside\"/>"), std::string::npos);
    EXPECT_NE(
        eq.find("<cim:ConductingEquipment.BaseVoltage rdf:resource=\"http://iec.ch/TC57/CIM100#ACLineSegment.x\"/>"),
        std::string::npos);
    EXPECT_EQ(sorvine::resource_iri("a\"b", std::nullopt, "#", ds), "#a&quot;b");
}

TEST(ProfileWriter, EscapesListsAndEmptyLists) {
    pelmost::CimDataset ds = decode(
        "<cim:BaseVoltage rdf:ID=\"bv\"><cim:IdentifiedObject.name>a &lt; b &amp; c &gt; d</cim:IdentifiedObject.name>"
        "<cim:IdentifiedObject.description>one</cim:IdentifiedObject.description>"
        "<cim:IdentifiedObject.description>two</cim:IdentifiedObject.description>"
        "<cim:Unknown.field>x</cim:Unknown.field></cim:BaseVoltage>"
        "<cim:BaseVoltage rdf:ID=\"e\"><cim:IdentifiedObject.name>x</cim:IdentifiedObject.name></cim:BaseVoltage>");
    pelmost::own_block(*ds.find("e"))
        .fields.insert_or_assign("IdentifiedObject.name", morvane::FieldValue::literal_list({}));
    const std::string eq = write(ds, "EQ");
    EXPECT_NE(eq.find("  <cim:BaseVoltage rdf:ID=\"bv\">\n"
                      "    <cim:IdentifiedObject.description>one</cim:IdentifiedObject.description>\n"
                      "    <cim:IdentifiedObject.description>two</cim:IdentifiedObject.description>\n"
                      "    <cim:IdentifiedObject.name>a &lt; b &amp; c &gt; d</cim:IdentifiedObject.name>\n"
                      "  </cim:BaseVoltage>\n"
                      "  <cim:BaseVoltage rdf:ID=\"e\"/>\n"),
              std::string::npos)
        << eq;
    EXPECT_EQ(eq.find("Unknown.field"), std::string::npos);
}

// After drop_blocks the objects are written from their typed records: the documents read
// back to the same records as those written before.
TEST(ProfileWriter, DroppedBlocksAreWrittenFromTheRecords) {
    const pelmost::CimDataset kept = example_dataset();
    pelmost::CimDataset dropped = example_dataset();
    dropped.drop_blocks();
    for (const char* profile : {"EQ", "SSH", "FH"}) {
        SCOPED_TRACE(profile);
        const pelmost::CimDataset before = decode_document(write(kept, profile));
        const pelmost::CimDataset after = decode_document(write(dropped, profile));
        ASSERT_EQ(after.size(), before.size()) << write(dropped, profile);
        for (const auto& [mrid, entry] : before) {
            const pelmost::CimEntry* other = after.find(mrid);
            ASSERT_NE(other, nullptr) << mrid;
            EXPECT_EQ(other->element->to_block().fields, entry.element->to_block().fields) << mrid;
        }
    }
    EXPECT_NE(write(dropped, "EQ").find("<cim:ACLineSegment rdf:ID=\"line1\">"), std::string::npos);
}

// The header document holds each header of the dataset once, named by its own IRI, so that
// writing and reading it again neither adds nor loses a header.
TEST(ProfileWriter, HeaderProfileWritesEachHeaderOnce) {
    const pelmost::CimDataset ds = decode(
        "<md:FullModel rdf:about=\"urn:uuid:h\"><md:Model.profile>http://iec.ch/TC57/61970-552/ModelDescription/1"
        "</md:Model.profile><md:Model.created>c</md:Model.created></md:FullModel>"
        "<md:FullModel rdf:about=\"urn:uuid:g\"><md:Model.profile>" +
        std::string(kEqUri) +
        "</md:Model.profile>"
        "<md:Model.profile>" +
        std::string(kSshUri) + "</md:Model.profile></md:FullModel>");
    const std::string fh = write(ds, "FH");
    EXPECT_EQ(fh.find("rdf:ID"), std::string::npos) << fh;
    EXPECT_NE(fh.find("  <md:FullModel rdf:about=\"urn:uuid:h\">\n"), std::string::npos) << fh;
    EXPECT_NE(fh.find("  <md:FullModel rdf:about=\"urn:uuid:g\">\n"
                      "    <md:Model.profile>" +
                      std::string(kEqUri) +
                      "</md:Model.profile>\n"
                      "    <md:Model.profile>" +
                      std::string(kSshUri) + "</md:Model.profile>\n"),
              std::string::npos)
        << fh;
    EXPECT_EQ(fh.find("FullModel rdf:about=\"urn:uuid:h\"", fh.find("urn:uuid:h") + 1), std::string::npos) << fh;
    const pelmost::CimDataset back = decode_document(fh);
    EXPECT_EQ(back.size(), 2u);
    EXPECT_EQ(write(back, "FH"), fh);
    // Without headers the document has the synthesised one.
    EXPECT_NE(write(decode(""), "FH").find("header synthesized by velkar"), std::string::npos);
}

// An object's fields are written as the statements they make: each distinct value once, in byte
// order, whether the values came from one description or several, from one file or several, and
// in whatever order; from the typed record after drop_blocks as from the block.
TEST(ProfileWriter, EachStatementIsWrittenOnceInByteOrder) {
    const std::string sv_header = "<md:FullModel rdf:about=\"urn:uuid:sv\"><md:Model.profile>" + std::string(kSvUri) +
                                  "</md:Model.profile></md:FullModel>";
    const auto nodes = [](std::initializer_list<const char*> ids) {
        std::string out;
        for (const char* id : ids)
            out += "<cim:TopologicalIsland.TopologicalNodes rdf:resource=\"#" + std::string(id) + "\"/>";
        return out;
    };
    const auto island = [](const std::string& fields) {
        return "<cim:TopologicalIsland rdf:about=\"#isl\">" + fields + "</cim:TopologicalIsland>";
    };
    struct Case {
        std::string label;
        std::vector<std::string> files;  // decoded each on its own and merged in order, then in reverse
        std::string profile;
        std::string expected;  // the object's element
        bool records = true;   // the typed record holds every value: written alike after drop_blocks
    };
    const std::string bv_mrid = "<cim:IdentifiedObject.mRID>bv</cim:IdentifiedObject.mRID>";
    const std::string bv_element =
        "  <cim:BaseVoltage rdf:ID=\"bv\">\n"
        "    <cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage>\n"
        "    <cim:IdentifiedObject.mRID>bv</cim:IdentifiedObject.mRID>\n"
        "    <cim:IdentifiedObject.name>N</cim:IdentifiedObject.name>\n"
        "  </cim:BaseVoltage>\n";
    const std::string island_element =
        "  <cim:TopologicalIsland rdf:ID=\"isl\">\n"
        "    <cim:TopologicalIsland.TopologicalNodes rdf:resource=\"#n1\"/>\n"
        "    <cim:TopologicalIsland.TopologicalNodes rdf:resource=\"#n2\"/>\n"
        "    <cim:TopologicalIsland.TopologicalNodes rdf:resource=\"#n3\"/>\n"
        "  </cim:TopologicalIsland>\n";
    const std::vector<Case> cases = {
        {"two descriptions of one object both give its mRID",
         {"<cim:BaseVoltage rdf:ID=\"bv\">" + bv_mrid +
          "<cim:IdentifiedObject.name>N</cim:IdentifiedObject.name>"
          "</cim:BaseVoltage><rdf:Description rdf:about=\"#bv\">" +
          bv_mrid + "<cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage></rdf:Description>"},
         "EQ",
         bv_element},
        {"one element gives its mRID twice",
         {"<cim:BaseVoltage rdf:ID=\"bv\">" + bv_mrid + bv_mrid +
          "<cim:IdentifiedObject.name>N</cim:IdentifiedObject.name>"
          "<cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>"},
         "EQ",
         bv_element},
        {"a file that gives the mRID twice and one that gives it once",
         {"<cim:BaseVoltage rdf:ID=\"bv\">" + bv_mrid +
              "<cim:IdentifiedObject.name>N</cim:IdentifiedObject.name>"
              "</cim:BaseVoltage><rdf:Description rdf:about=\"#bv\">" +
              bv_mrid + "</rdf:Description>",
          "<cim:BaseVoltage rdf:about=\"#bv\">" + bv_mrid +
              "<cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>"},
         "EQ",
         bv_element},
        {"a list's values in the order one description gives them",
         {sv_header + island(nodes({"n3", "n1", "n2"}))},
         "SV",
         island_element},
        {"a list's values over several descriptions, one given twice",
         {sv_header + island(nodes({"n2"})) + island(nodes({"n3", "n2"})) + island(nodes({"n1"}))},
         "SV",
         island_element},
        {"a list's values over two files, one in both",
         {sv_header + island(nodes({"n3", "n1"})), island(nodes({"n2", "n3"}))},
         "SV",
         island_element},
        // Two values of a single-valued field are two statements (the record keeps the later).
        {"a single-valued field given two values",
         {"<cim:BaseVoltage rdf:ID=\"bv\"><cim:IdentifiedObject.name>b</cim:IdentifiedObject.name>"
          "<cim:IdentifiedObject.name>a</cim:IdentifiedObject.name><cim:IdentifiedObject.name>b"
          "</cim:IdentifiedObject.name></cim:BaseVoltage>"},
         "EQ",
         "  <cim:BaseVoltage rdf:ID=\"bv\">\n"
         "    <cim:IdentifiedObject.name>a</cim:IdentifiedObject.name>\n"
         "    <cim:IdentifiedObject.name>b</cim:IdentifiedObject.name>\n"
         "  </cim:BaseVoltage>\n",
         false},
    };
    const auto merged = [](const std::vector<std::string>& files, bool reversed) {
        pelmost::CimDataset out;
        for (std::size_t i = 0; i < files.size(); ++i) out.merge(decode(files[reversed ? files.size() - 1 - i : i]));
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const bool reversed : {false, true}) {
            pelmost::CimDataset ds = merged(c.files, reversed);
            const std::string written = write(ds, c.profile);
            EXPECT_NE(written.find(c.expected), std::string::npos) << reversed << "\n" << written;
            if (!c.records) continue;
            ds.drop_blocks();
            EXPECT_EQ(write(ds, c.profile), written) << reversed;
        }
    }
}

TEST(ProfileWriter, OutputDoesNotDependOnInsertionOrder) {
    pelmost::CimDataset a = example_dataset();
    pelmost::CimDataset b;
    b.merge(example_dataset());
    EXPECT_EQ(write(a, "EQ"), write(b, "EQ"));
    EXPECT_EQ(write(a, "SSH"), write(b, "SSH"));
}

}  // namespace

namespace {

// A field whose primary profile no header of the dataset declares is written in the describing
// element of a declared profile that lists it, so that it is not lost from every document.
TEST(ProfileWriter, FieldsOfAnUndeclaredPrimaryProfileStayWithTheDeclaredProfile) {
    const std::string terminal =
        "<cim:Terminal rdf:about=\"#t\"><cim:IdentifiedObject.mRID>t-id</cim:IdentifiedObject.mRID>"
        "<cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected></cim:Terminal>";
    const std::string mrid_line = "    <cim:IdentifiedObject.mRID>t-id</cim:IdentifiedObject.mRID>\n";
    auto header = [](const std::string& uris) {
        return "<md:FullModel rdf:about=\"urn:h\">" + uris + "</md:FullModel>";
    };
    const std::string ssh_only = header("<md:Model.profile>" + std::string(kSshUri) + "</md:Model.profile>");
    const std::string ssh_and_eq = header("<md:Model.profile>" + std::string(kSshUri) +
                                          "</md:Model.profile>"
                                          "<md:Model.profile>" +
                                          std::string(kEqUri) + "</md:Model.profile>");

    const std::string kept = write(decode(ssh_only + terminal), "SSH");
    EXPECT_NE(kept.find("  <cim:Terminal rdf:about=\"#t\">\n"
                        "    <cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected>\n" +
                        mrid_line),
              std::string::npos)
        << kept;
    // IdentifiedObject.mRID belongs to SSH as well as to EQ: every object in the SSH document
    // carries it, whichever profiles the headers declare.
    EXPECT_NE(write(decode(terminal), "SSH").find(mrid_line), std::string::npos);
    EXPECT_NE(write(decode(ssh_and_eq + terminal), "SSH").find(mrid_line), std::string::npos);
    // A document that holds nothing else of the object does not name it for a shared field,
    // even the document of the field's primary profile: no stub objects.
    EXPECT_EQ(write(decode(ssh_and_eq + terminal), "EQ").find("#t"), std::string::npos);
    EXPECT_EQ(write(decode(ssh_and_eq + terminal), "EQ").find("\"t\""), std::string::npos);
    EXPECT_EQ(write(decode(ssh_only + terminal), "TP").find(mrid_line), std::string::npos);
    // IdentifiedObject.name is not of SSH: the Terminal in the SSH document goes without it.
    const std::string named = write(decode(ssh_and_eq + "<cim:Terminal rdf:about=\"#t\"><cim:IdentifiedObject.name>n"
                                                        "</cim:IdentifiedObject.name><cim:ACDCTerminal.connected>true"
                                                        "</cim:ACDCTerminal.connected></cim:Terminal>"),
                                    "SSH");
    EXPECT_NE(named.find("ACDCTerminal.connected"), std::string::npos) << named;
    EXPECT_EQ(named.find("IdentifiedObject.name"), std::string::npos) << named;
}

}  // namespace

namespace {

TEST(ProfileWriter, FieldInProfile) {
    EXPECT_TRUE(sorvine::field_in_profile("ACDCTerminal.connected", "SSH", false));
    EXPECT_FALSE(sorvine::field_in_profile("IdentifiedObject.name", "SSH", false));
    EXPECT_TRUE(sorvine::field_in_profile("IdentifiedObject.name", "EQBD", true));
    EXPECT_FALSE(sorvine::field_in_profile("IdentifiedObject.name", "EQBD", false));
    EXPECT_TRUE(sorvine::field_in_profile("BaseVoltage.nominalVoltage", "EQ", false));
    EXPECT_FALSE(sorvine::field_in_profile("Unknown.field", "EQ", true));
    EXPECT_FALSE(sorvine::field_in_profile("name", "EQ", true));
}

}  // namespace

namespace {

// Objects come in byte order of their mRIDs, shorter first on a common prefix, high bytes last.
TEST(ProfileWriter, ObjectsInByteOrderOfTheirMrids) {
    const std::vector<std::string> ids = {"_b", "_a", "_abcdefgh2", "_abcdefgh1", "_abcdefgh", "Z", "\xC3\xA9", "_"};
    std::string body;
    for (const std::string& id : ids) {
        body += "<cim:BaseVoltage rdf:ID=\"" + id +
                "\"><cim:IdentifiedObject.name>n</cim:IdentifiedObject.name>"
                "</cim:BaseVoltage>";
    }
    const std::string eq = write(decode(body), "EQ");
    std::vector<std::string> seen;
    for (std::size_t at = eq.find(":BaseVoltage rdf:"); at != std::string::npos;
         at = eq.find(":BaseVoltage rdf:", at + 1)) {
        std::size_t start = eq.find('"', at) + 1;
        if (eq[start] == '#') ++start;  // a name that is not ASCII is written as rdf:about="#..."
        seen.push_back(eq.substr(start, eq.find('"', start) - start));
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Z", "_", "_a", "_abcdefgh", "_abcdefgh1", "_abcdefgh2", "_b", "\xC3\xA9"}));
}

// A dataset of several thousand objects is rendered in parts on several threads: the document
// is still in mRID order, and of two objects that cannot be written the first in that order is
// the one named, by the document and by the check alike.
TEST(ProfileWriter, LargeDatasetsKeepTheOrderAndTheFirstRefusal) {
    constexpr int kCount = 5000;
    std::string body;
    for (int i = kCount - 1; i >= 0; --i) {
        char id[16];
        std::snprintf(id, sizeof id, "_bv%05d", i);
        body += std::string("<cim:BaseVoltage rdf:ID=\"") + id +
                "\"><cim:IdentifiedObject.name>n</cim:IdentifiedObject.name></cim:BaseVoltage>";
    }
    pelmost::CimDataset ds = decode(body);
    const std::string eq = write(ds, "EQ");
    std::vector<std::string> seen;
    for (std::size_t at = eq.find("rdf:ID=\""); at != std::string::npos; at = eq.find("rdf:ID=\"", at + 1)) {
        seen.push_back(eq.substr(at + 8, eq.find('"', at + 8) - at - 8));
    }
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCount));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(eq.substr(eq.size() - 11), "</rdf:RDF>\n");

    for (const char* id : {"_bv04000", "_bv01000"}) {
        auto bad = std::make_unique<morvane::BaseVoltage>();
        bad->id = id;
        bad->name = "bad\x01";
        ds.set(id, std::move(bad));
    }
    const sorvine::WriteResult refused = sorvine::dataset_to_xml_for_profile(ds, "EQ");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("\"_bv01000\""), std::string::npos) << refused.error().message();
    const std::vector<std::string> profiles = {"EQ"};
    const auto checked = sorvine::DatasetWriter(ds).check(profiles);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->message(), refused.error().message());
    // The same refusal found in the walk that sets a writer up.
    const sorvine::DatasetWriter checking(ds, true, profiles);
    ASSERT_TRUE(checking.refusal());
    EXPECT_EQ(checking.refusal()->message(), refused.error().message());
}

// A document handed to a sink part by part, as the parts render on several threads, is the
// document written whole: the parts come one call at a time, in order.
TEST(ProfileWriter, PartsHandedOverAsTheyRenderMakeTheDocument) {
    std::string body;
    for (int i = 0; i < 7000; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "_t%05d", (i * 7919) % 7000);
        body += std::string("<cim:Terminal rdf:ID=\"") + id +
                "\"><cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber>"
                "<cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected></cim:Terminal>";
    }
    const pelmost::CimDataset ds = decode(body);
    const sorvine::DatasetWriter writer(ds);
    for (const char* profile : {"EQ", "SSH", "FH", "DL", "XX"}) {
        SCOPED_TRACE(profile);
        std::string joined;
        std::size_t parts = 0;
        std::atomic<int> inside = 0;
        bool overlapped = false;
        const sorvine::PartsResult handed = writer.to_xml_parts_for_profile(profile, true, [&](std::string&& part) {
            overlapped = overlapped || inside.fetch_add(1) != 0;
            joined += part;
            ++parts;
            inside.fetch_sub(1);
        });
        ASSERT_TRUE(handed);
        EXPECT_TRUE(handed->empty());
        EXPECT_FALSE(overlapped);
        EXPECT_EQ(parts, std::size_t{6});  // the head, four chunks of objects, the closing line
        EXPECT_EQ(joined, write(ds, profile));
    }
}

// Documents rendered side by side are each the document written alone: a document's parts come
// one call at a time and in order, whatever the other documents do. A document the sink refuses
// stops the later ones and none before it; a refusal of the texts is the first document's in
// order that to_xml_for_profile refuses, with its text.
TEST(ProfileWriter, DocumentsRenderedSideBySideAreEachTheDocumentWrittenAlone) {
    std::string body;
    for (int i = 0; i < 7000; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "_t%05d", (i * 7919) % 7000);
        body += std::string("<cim:Terminal rdf:ID=\"") + id +
                "\"><cim:IdentifiedObject.name>t</cim:IdentifiedObject.name>"
                "<cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber>"
                "<cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected></cim:Terminal>";
    }
    body +=
        "<md:FullModel rdf:about=\"urn:uuid:h\"><md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0"
        "</md:Model.profile></md:FullModel>";
    pelmost::CimDataset ds = decode(body);

    struct Sink final : sorvine::DocumentSink {
        explicit Sink(std::size_t documents) : texts(documents), inside(documents), refuse_at(documents, 0) {}
        bool take(std::size_t document, std::span<std::string> parts) override {
            overlapped = overlapped || inside[document].fetch_add(1) != 0;
            const bool taken = ++takes_of[document] != refuse_at[document];
            if (taken) {
                for (const std::string& part : parts) texts[document] += part;
            }
            inside[document].fetch_sub(1);
            return taken;
        }
        // Only bytes taken before: a stand-in for a header's name, amended by as many bytes.
        bool amend(std::size_t document, std::size_t at, std::string_view bytes) override {
            overlapped = overlapped || inside[document].fetch_add(1) != 0;
            if (at + bytes.size() <= texts[document].size()) {
                texts[document].replace(at, bytes.size(), bytes);
            } else {
                misplaced = true;
            }
            inside[document].fetch_sub(1);
            return true;
        }
        std::vector<std::string> texts;
        std::vector<std::atomic<int>> inside;
        std::vector<std::size_t> refuse_at;  // the take that returns false (0: none)
        std::size_t takes_of[8] = {};
        std::atomic<bool> overlapped = false;
        std::atomic<bool> misplaced = false;
    };

    const std::vector<std::string> profiles = {"SSH", "EQ", "FH", "DL", "XX", "SSH", "TP"};
    {
        // Made for these profiles (its reading checks them) or for none. The synthesised heads
        // (SSH, DL) are handed over with a stand-in for their name, amended once it is made; TP's,
        // which depends on the synthesised SSH document, is named at once.
        for (const auto checked : {std::span<const std::string>(), std::span<const std::string>(profiles)}) {
            const sorvine::DatasetWriter writer(ds, true, checked);
            ASSERT_FALSE(writer.refusal());
            Sink sink(profiles.size());
            EXPECT_FALSE(writer.render_documents(profiles, true, sink));
            EXPECT_FALSE(sink.overlapped);
            EXPECT_FALSE(sink.misplaced);
            for (std::size_t d = 0; d < profiles.size(); ++d)
                EXPECT_TRUE(sink.texts[d] == write(ds, profiles[d])) << d << " " << checked.size();
        }
        const sorvine::DatasetWriter writer(ds);
        // The sink refuses the third document's second take: the two before it are whole.
        Sink refusing(profiles.size());
        refusing.refuse_at[2] = 2;
        EXPECT_FALSE(writer.render_documents(profiles, true, refusing));
        EXPECT_TRUE(refusing.texts[0] == write(ds, "SSH"));
        EXPECT_TRUE(refusing.texts[1] == write(ds, "EQ"));
        EXPECT_FALSE(refusing.texts[2] == write(ds, "FH"));
    }
    // A text the equipment document cannot carry: the first document refused is EQ's, with the
    // text to_xml_for_profile gives, and the document before it is whole.
    pelmost::own_block(*ds.find("_t05000"))
        .fields.insert_or_assign("IdentifiedObject.name", morvane::FieldValue::literal("bad\x01"));
    const sorvine::DatasetWriter writer(ds);
    ASSERT_TRUE(writer.to_xml_for_profile("SSH"));
    const sorvine::WriteResult refused = writer.to_xml_for_profile("EQ");
    ASSERT_FALSE(refused);
    Sink sink(profiles.size());
    const auto failure = writer.render_documents(profiles, false, sink);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->document, 1u);
    EXPECT_EQ(failure->error.message(), refused.error().message());
    EXPECT_TRUE(sink.texts[0] == write(ds, "SSH"));

    // Made for the profiles it renders, the writer checks the texts as it first reads each chunk
    // of objects: with a second refusal in an earlier chunk, found after parts of every document
    // were handed on, the refusal is the first document's, the check's (the first in mRID
    // order), and no document is handed on whole.
    pelmost::own_block(*ds.find("_t01000"))
        .fields.insert_or_assign("IdentifiedObject.name", morvane::FieldValue::literal("bad\x02"));
    const auto first = sorvine::DatasetWriter(ds).check(profiles);
    ASSERT_TRUE(first);
    EXPECT_NE(first->message().find("\"_t01000\""), std::string::npos) << first->message();
    const sorvine::DatasetWriter checking(ds, true, profiles);
    Sink voided(profiles.size());
    const auto voiding = checking.render_documents(profiles, true, voided);
    ASSERT_TRUE(voiding);
    EXPECT_EQ(voiding->document, 0u);
    EXPECT_EQ(voiding->error.message(), first->message());
    ASSERT_TRUE(checking.refusal());
    EXPECT_EQ(checking.refusal()->message(), first->message());
    for (const std::string& text : voided.texts) EXPECT_EQ(text.find("</rdf:RDF>"), std::string::npos);
}

}  // namespace

namespace {

// Association ends that the schema knows but no profile exchanges are never written.
TEST(ProfileWriter, UnexchangedAssociationEndsAreNeverWritten) {
    const sorvine::Tables& t = sorvine::tables();
    std::string_view unexchanged;
    std::size_t count = 0;
    for (const auto& [key, meta] : t.attr_rdf) {
        if (t.attr_origins.contains(key)) continue;
        ++count;
        if (key.starts_with("ConductingEquipment.") || key.starts_with("IdentifiedObject.")) unexchanged = key;
    }
    EXPECT_EQ(count, 223u);
    ASSERT_FALSE(unexchanged.empty());
    pelmost::CimDataset ds = decode(
        "<cim:ACLineSegment rdf:ID=\"l\"><cim:ACLineSegment.r>1</cim:ACLineSegment.r>"
        "</cim:ACLineSegment>");
    pelmost::own_block(*ds.find("l"))
        .fields.insert_or_assign(std::string(unexchanged), morvane::FieldValue::resource("x"));
    for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
        EXPECT_EQ(write(ds, row.short_name).find(unexchanged), std::string::npos) << row.short_name;
    }
}

}  // namespace

namespace {

// Each identifier is named by the IRI that reads back as the same mRID: rdf:ID for an XML name
// in the declaring form, the identifier itself for an absolute IRI, "#" and it otherwise.
TEST(ProfileWriter, IdentifierForms) {
    struct Case {
        std::string mrid;
        std::string declaring;  // BaseVoltage start tag in EQ
        std::string reference;  // rdf:resource of a reference to it
    };
    const std::vector<Case> cases = {
        {"_a1", "rdf:ID=\"_a1\"", "\"#_a1\""},
        {"a.b-c_d", "rdf:ID=\"a.b-c_d\"", "\"#a.b-c_d\""},
        {"0a1b2c3d-4e5f", "rdf:about=\"#0a1b2c3d-4e5f\"", "\"#0a1b2c3d-4e5f\""},
        {"urn:uuid:0a1b-2c", "rdf:about=\"urn:uuid:0a1b-2c\"", "\"urn:uuid:0a1b-2c\""},
        {"http://x.org/a", "rdf:about=\"http://x.org/a\"", "\"http://x.org/a\""},
        {"-x:y", "rdf:about=\"#-x:y\"", "\"#-x:y\""},
        {"a=b;c", "rdf:about=\"#a=b;c\"", "\"#a=b;c\""},
        {"a&b", "rdf:about=\"#a&amp;b\"", "\"#a&amp;b\""},
        // (An identifier that is no IRI, "a b", is neither read nor written.)
        {"\xC3\xA9", "rdf:about=\"#\xC3\xA9\"", "\"#\xC3\xA9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mrid);
        const pelmost::CimDataset ds = decode(
            "<cim:ACLineSegment rdf:ID=\"line\"><cim:ACLineSegment.r>1</cim:ACLineSegment.r>"
            "<cim:ConductingEquipment.BaseVoltage rdf:resource=\"" +
            sorvine::escape_attr(c.mrid) +
            "\"/></cim:ACLineSegment>"
            "<cim:BaseVoltage rdf:about=\"" +
            sorvine::escape_attr(c.mrid) +
            "\"><cim:BaseVoltage.nominalVoltage>110"
            "</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>");
        ASSERT_NE(ds.find(c.mrid), nullptr);
        const std::string eq = write(ds, "EQ");
        EXPECT_NE(eq.find("<cim:BaseVoltage " + c.declaring + ">"), std::string::npos) << eq;
        EXPECT_NE(eq.find("rdf:resource=" + c.reference), std::string::npos) << eq;
        const pelmost::CimDataset back = decode_document(eq);
        ASSERT_NE(back.find(c.mrid), nullptr) << eq;
        EXPECT_EQ(pelmost::copy_fields(*back.find("line")).fields.find("ConductingEquipment.BaseVoltage")->text(),
                  c.mrid);
    }
}

// A reference the reader would not give back as it is (a '#', of which the reader keeps what
// follows the last one; what no IRI or XML holds) is refused, in an object's field and in a model
// header's list alike. An assignment refuses such a value first, so only a record made in place
// holds one.
TEST(ProfileWriter, ReferencesThatWouldNotReadBackAreRefused) {
    const std::string no_iri = ", which an identifier or reference cannot carry: no IRI holds it";
    const std::string hash =
        "it holds \"#\", which an identifier or reference cannot carry so that it reads back unchanged";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x#y", hash},
        {"#", hash},
        {"x{y}", "it holds `{`" + no_iri},
        {"a b", "it holds a space" + no_iri},
        {"\t", "it holds the control character 0x09" + no_iri},
        {"a\x01", "it holds U+0001, a character XML 1.0 cannot carry"},
    };
    for (const auto& [value, reason] : cases) {
        SCOPED_TRACE(value);
        pelmost::CimDataset line_set = example_dataset();
        auto line = std::make_unique<morvane::ACLineSegment>();
        line->id = "line1";
        line->base_voltage = value;
        line_set.set("line1", std::move(line));
        const sorvine::WriteResult line_refused = sorvine::dataset_to_xml_for_profile(line_set, "EQ");
        ASSERT_FALSE(line_refused);
        EXPECT_EQ(line_refused.error().message(),
                  "cannot write object \"line1\", field \"ConductingEquipment.BaseVoltage\": " + reason);

        pelmost::CimDataset header_set = example_dataset();
        auto header = std::make_unique<morvane::FullModel>();
        header->id = "hdr";
        header->profile.emplace_back(kEqUri);
        header->dependent_on.emplace_back("urn:uuid:1");
        header->dependent_on.emplace_back(value);
        header_set.set("hdr", std::move(header));
        const sorvine::WriteResult header_refused = sorvine::dataset_to_xml_for_profile(header_set, "EQ");
        ASSERT_FALSE(header_refused);
        EXPECT_EQ(header_refused.error().message(),
                  "cannot write object \"hdr\", field \"Model.DependentOn\": " + reason);
    }
}

// An identifier the reader would not give back as it is (empty; a '#', of which the reader keeps
// what follows the last one; what no IRI or XML holds) is refused whatever the object holds:
// fields of numbers alone, fields of another profile, none (the object is still written, in its
// class's document), the mRID alone; a model header's too. Written from the blocks or from the
// records alike. An assignment refuses such a key, so the dataset is made in place here (a file
// gives one only through an xml:base that is no IRI).
TEST(ProfileWriter, IdentifiersThatWouldNotReadBackAreRefused) {
    const std::string no_iri = ", which an identifier or reference cannot carry: no IRI holds it";
    const std::string hash =
        "it holds \"#\", which an identifier or reference cannot carry so that it reads back unchanged";
    const std::vector<std::pair<std::string, std::string>> identifiers = {
        {"", "it is empty"},
        {"a#b", hash},
        {"#_x", hash},
        {"a b", "it holds a space" + no_iri},
        {" x", "it holds a space" + no_iri},
        {"\t", "it holds the control character 0x09" + no_iri},
        {"x{y}", "it holds `{`" + no_iri},
        {"a\x01", "it holds U+0001, a character XML 1.0 cannot carry"},
    };
    struct Object {
        std::string profile;
        std::string text;  // the object, under the identifier "x"
    };
    const std::vector<Object> objects = {
        {"EQ",
         "<cim:BaseVoltage rdf:ID=\"x\"><cim:BaseVoltage.nominalVoltage>110</cim:BaseVoltage.nominalVoltage>"
         "</cim:BaseVoltage>"},
        {"SV",
         "<cim:SvVoltage rdf:ID=\"x\"><cim:SvVoltage.v>1.5</cim:SvVoltage.v><cim:SvVoltage.angle>0.5"
         "</cim:SvVoltage.angle></cim:SvVoltage>"},
        {"EQ", "<cim:Terminal rdf:ID=\"x\"/>"},
        {"EQ", "<cim:Terminal rdf:ID=\"x\"><cim:IdentifiedObject.mRID>x</cim:IdentifiedObject.mRID></cim:Terminal>"},
        {"EQ", "<md:FullModel rdf:about=\"x\"><md:Model.profile>" + std::string(kEqUri) +
                   "</md:Model.profile></md:FullModel>"},
    };
    for (const auto& [mrid, reason] : identifiers) {
        for (const Object& object : objects) {
            SCOPED_TRACE(sorvine::quoted(mrid) + " " + object.text);
            pelmost::CimDataset ds = decode(object.text);
            std::optional<pelmost::CimEntry> entry = ds.remove("x");
            ASSERT_TRUE(entry);
            entry->element->id = mrid;
            ds.set(mrid, std::move(entry->element));
            const std::string message = "cannot write object " + sorvine::quoted(mrid) + ", its identifier: " + reason;
            for (const bool dropped : {false, true}) {
                if (dropped) ds.drop_blocks();  // written from the records
                const sorvine::WriteResult text = sorvine::dataset_to_xml_for_profile(ds, object.profile);
                ASSERT_FALSE(text);
                EXPECT_EQ(text.error().message(), message);
                for (const std::vector<std::string>& profiles :
                     {std::vector<std::string>{object.profile}, std::vector<std::string>{"TP", object.profile}}) {
                    const auto refused = sorvine::DatasetWriter(ds).check(profiles);
                    ASSERT_TRUE(refused);
                    EXPECT_EQ(refused->message(), message);
                }
            }
        }
    }
}

}  // namespace

namespace {

// The bit of the PROFILE_URIS row of a profile's URI.
std::uint32_t profile_bit_of(std::string_view uri) {
    const auto& rows = morvane::profile_meta::PROFILE_URIS;
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.uri == uri; });
    EXPECT_NE(row, rows.end()) << uri;
    return std::uint32_t{1} << (row - rows.begin());
}

// What each model header declares, read from its block or, once the blocks are dropped, from its
// record; the dataset's headers declare all of it together, and nothing of any other object. The
// headers declaring each profile are counted, each once however often a list names it.
TEST(ProfileWriter, ProfilesTheModelHeadersDeclare) {
    auto header = [](std::string_view id, const std::string& fields) {
        return "<md:FullModel rdf:about=\"" + std::string(id) + "\">" + fields + "</md:FullModel>";
    };
    auto profile = [](std::string_view uri) { return "<md:Model.profile>" + std::string(uri) + "</md:Model.profile>"; };
    const std::uint32_t eq = profile_bit_of(kEqUri);
    const std::uint32_t ssh = profile_bit_of(kSshUri);
    const std::uint32_t sv = profile_bit_of(kSvUri);
    struct Case {
        std::string_view mrid;
        std::uint32_t declared;
    };
    const std::vector<Case> cases = {
        {"urn:two", eq | ssh},
        {"urn:one", sv},
        {"urn:unknown", 0},  // a URI of no profile
        {"urn:none", 0},     // no Model.profile
        {"bv", 0},           // no model header
    };
    pelmost::CimDataset ds =
        decode(header("urn:two", profile(kSshUri) + profile(kEqUri)) + header("urn:one", profile(kSvUri)) +
               header("urn:unknown", profile("http://example.org/profile/1.0")) +
               header("urn:none", "<md:Model.created>2021-01-01T00:00:00Z</md:Model.created>") +
               "<cim:BaseVoltage rdf:ID=\"bv\"><cim:BaseVoltage.nominalVoltage>110</cim:BaseVoltage.nominalVoltage>"
               "</cim:BaseVoltage>");
    // {profile bit: headers declaring it} of the counts that are not zero.
    const auto counted = [](const pelmost::CimDataset& d) {
        std::map<std::uint32_t, std::size_t> out;
        const sorvine::ProfileCounts counts = sorvine::declared_profile_counts(d);
        for (std::size_t i = 0; i < counts.size(); ++i) {
            if (counts[i] != 0) out[std::uint32_t{1} << i] = counts[i];
        }
        return out;
    };
    // A second header of the equipment profile, listed twice (as a hand-built dataset may).
    ds.merge(decode(header("urn:also", profile(kEqUri))));
    ASSERT_TRUE(velkar_testing::list_again(ds, "FullModel", "urn:also"));
    ASSERT_TRUE(velkar_testing::list_again(ds, "FullModel", "urn:two"));
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "blocks dropped" : "blocks kept");
        if (dropped) ds.drop_blocks();
        for (const Case& c : cases) {
            ASSERT_NE(ds.find(c.mrid), nullptr) << c.mrid;
            EXPECT_EQ(sorvine::header_profiles(*ds.find(c.mrid)), c.declared) << c.mrid;
        }
        EXPECT_EQ(sorvine::declared_profile_mask(ds), eq | ssh | sv);
        EXPECT_EQ(counted(ds), (std::map<std::uint32_t, std::size_t>{{eq, 2}, {ssh, 1}, {sv, 1}}));
    }
    ASSERT_TRUE(ds.remove("urn:one"));
    EXPECT_EQ(sorvine::declared_profile_mask(ds), eq | ssh);
    EXPECT_EQ(counted(ds), (std::map<std::uint32_t, std::size_t>{{eq, 2}, {ssh, 1}}));
    EXPECT_EQ(sorvine::declared_profile_mask(pelmost::CimDataset{}), 0u);
    EXPECT_EQ(counted(pelmost::CimDataset{}), (std::map<std::uint32_t, std::size_t>{}));
}

}  // namespace
