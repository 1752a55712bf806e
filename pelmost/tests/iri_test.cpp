#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelmost/entry_fields.hpp"
#include "pelmost/iri.hpp"
#include "pelmost/rdf_reader.hpp"

namespace {

constexpr std::size_t kNone = std::string::npos;

TEST(Iri, TheFirstCharacterNoIriHolds) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"_0447c6f1-c766-11e1-8775-005056c00008", kNone},
        {"urn:uuid:0447c6f1-c766-11e1-8775-005056c00008", kNone},
        {"http://example.org/a/b?c=d&e=f#g", kNone},
        {"a%20b%C3%A9", kNone},                 // escapes
        {"Z\xC3\xBCrich-\xE2\x82\xAC", kNone},  // characters beyond ASCII
        {"!$&'()*+,;=:@/~._-[]", kNone},
        {"", kNone},
        {"_b c", 2},
        {"\tx", 0},
        {"x\x7F", 1},
        {"a<b", 1},
        {"a>b", 1},
        {"a\"b", 1},
        {"{b", 0},
        {"b}", 1},
        {"a|b", 1},
        {"a\\b", 1},
        {"a^b", 1},
        {"a`b", 1},
        {"50%", 2},
        {"5%0", 1},
        {"%zz", 0},
        {"%2g", 0},
        {"ok%41 then%", 5},  // the space comes before the bad escape
        {std::string(100, 'x') + " ", 100},
        // Inside the stretches looked at sixteen bytes at a time, and around them.
        {std::string(5, 'x') + "|" + std::string(30, 'x'), 5},
        {std::string(17, 'x') + "\x7F" + std::string(30, 'x'), 17},
        {std::string(31, 'x') + "\\" + std::string(16, 'x'), 31},
        {std::string(40, '~') + "%41" + std::string(40, '_'), kNone},
        {std::string(32, 'x') + "%4", 32},
    };
    for (const auto& [text, at] : cases) EXPECT_EQ(pelmost::find_non_iri_character(text), at) << text;
}

TEST(Iri, TheMessageNamesTheCharacterAndItsEscape) {
    const auto message = [](std::string_view text) {
        return pelmost::non_iri_message("rdf:about", "cim:Terminal", text, pelmost::find_non_iri_character(text));
    };
    EXPECT_EQ(message("#_b c"),
              "`rdf:about` of `<cim:Terminal>` is not an IRI: a space cannot stand in an IRI (write `%20` in its "
              "place)");
    EXPECT_EQ(message("a{"),
              "`rdf:about` of `<cim:Terminal>` is not an IRI: `{` cannot stand in an IRI (write "
              "`%7B` in its place)");
    EXPECT_EQ(message("a\tb"),
              "`rdf:about` of `<cim:Terminal>` is not an IRI: the control character 0x09 cannot "
              "stand in an IRI (write `%09` in its place)");
    EXPECT_EQ(message("100%"),
              "`rdf:about` of `<cim:Terminal>` is not an IRI: a `%` that two hexadecimal digits do "
              "not follow cannot stand in an IRI (write `%25` in its place)");
}

const std::string kHead =
    "<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\" xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";

// An identifier or a reference that is no IRI is refused where the reader takes it, in the
// exporters' form and in every other, at the character (or, for a value written with references,
// at the value); one that is IRI text decodes.
TEST(Iri, IdentifiersAndReferencesThatAreNoIriAreRefusedAtTheirPlace) {
    const std::string ill = "ill-formed RDF/XML: ";
    const std::string space = "a space cannot stand in an IRI (write `%20` in its place)";
    struct Case {
        const char* name;
        std::string body;  // the second line of the text
        std::string message;
        std::size_t column;
    };
    const std::vector<Case> cases = {
        {"rdf:ID", "<cim:BaseVoltage rdf:ID=\"_b c\"/>",
         ill + "`rdf:ID` of `<cim:BaseVoltage>` is not an IRI: " + space, 28},
        {"rdf:about", "<cim:BaseVoltage rdf:about=\"#_b c\"/>",
         ill + "`rdf:about` of `<cim:BaseVoltage>` is not an IRI: " + space, 32},
        {"rdf:about of a description", "<rdf:Description rdf:about=\"#a|b\"/>",
         ill + "`rdf:about` of `<rdf:Description>` is not an IRI: `|` cannot stand in an IRI (write `%7C` in its "
               "place)",
         31},
        {"rdf:about before the fragment", "<cim:BaseVoltage rdf:about=\"http://x/a b#c\"/>",
         ill + "`rdf:about` of `<cim:BaseVoltage>` is not an IRI: " + space, 39},
        {"another attribute beside", "<cim:BaseVoltage rdf:ID=\"a^b\" cim:IdentifiedObject.name=\"n\"/>",
         ill + "`rdf:ID` of `<cim:BaseVoltage>` is not an IRI: `^` cannot stand in an IRI (write `%5E` in its "
               "place)",
         27},
        {"rdf:resource",
         "<cim:Terminal rdf:ID=\"t\"><cim:Terminal.ConductingEquipment rdf:resource=\"#l`1\"/></cim:Terminal>",
         ill + "`rdf:resource` of `<cim:Terminal.ConductingEquipment>` is not an IRI: a backquote cannot stand in an "
               "IRI (write `%60` in its place)",
         76},
        {"rdf:resource with content",
         "<cim:Terminal rdf:ID=\"t\"><cim:Terminal.ConductingEquipment rdf:resource=\"#l 1\">"
         "</cim:Terminal.ConductingEquipment></cim:Terminal>",
         ill + "`rdf:resource` of `<cim:Terminal.ConductingEquipment>` is not an IRI: " + space, 76},
        {"a bad escape",
         "<cim:Terminal rdf:ID=\"t\"><cim:Terminal.ConductingEquipment rdf:resource=\"#l%2\"/></cim:Terminal>",
         ill + "`rdf:resource` of `<cim:Terminal.ConductingEquipment>` is not an IRI: a `%` that two hexadecimal "
               "digits do not follow cannot stand in an IRI (write `%25` in its place)",
         76},
        // Written with references, the value is decoded first and refused at its start.
        {"a space by reference", "<cim:BaseVoltage rdf:ID=\"a&#32;b\"/>",
         ill + "`rdf:ID` of `<cim:BaseVoltage>` is not an IRI: " + space, 26},
        {"'<' by reference", "<cim:BaseVoltage rdf:ID=\"a&lt;b\"/>",
         ill + "`rdf:ID` of `<cim:BaseVoltage>` is not an IRI: `<` cannot stand in an IRI (write `%3C` in its "
               "place)",
         26},
        {"a tab, read as a space", "<cim:BaseVoltage rdf:ID=\"a\tb\"/>",
         ill + "`rdf:ID` of `<cim:BaseVoltage>` is not an IRI: " + space, 26},
        {"a tab by reference", "<cim:BaseVoltage rdf:ID=\"a&#9;b\"/>",
         ill + "`rdf:ID` of `<cim:BaseVoltage>` is not an IRI: the control character 0x09 cannot stand in an IRI "
               "(write `%09` in its place)",
         26},
        {"an escaped space", "<cim:BaseVoltage rdf:about=\"#a%20b\"/>", "", 0},
        {"characters beyond ASCII", "<cim:BaseVoltage rdf:about=\"#Z\xC3\xBCrich\"/>", "", 0},
        {"a reference with a query",
         "<cim:Terminal rdf:ID=\"t\"><cim:X.y rdf:resource=\"http://x/y?a=b&amp;c\"/>"
         "</cim:Terminal>",
         "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pelmost::DecodeResult result = pelmost::decode_str(kHead + c.body + "\n</rdf:RDF>\n");
        if (c.message.empty()) {
            EXPECT_TRUE(result) << result.error().message();
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        ASSERT_TRUE(result.error().position());
        EXPECT_EQ(result.error().position()->line, 2u);
        EXPECT_EQ(result.error().position()->column, c.column);
    }
}

// Which absolute rdf:resource values of a property name an enumeration literal, and how the reader
// holds each: a literal of its enumeration's own namespace by its local name, unless that name
// reads as an IRI itself (it has a scheme): held alone it would be the IRI rdf:resource="urn:x"
// names, so it is held whole, as a literal of another namespace is.
TEST(Iri, AnEnumerationLiteralIsHeldByItsLocalNameOnlyWhereThatNamesNoOtherIri) {
    using pelmost::EnumerationIri;
    const std::string cim = "http://iec.ch/TC57/CIM100#";
    const std::string eu = "http://iec.ch/TC57/CIM100-European#";
    struct Case {
        std::string key;
        std::string ref;
        EnumerationIri kind;
    };
    const std::vector<Case> cases = {
        {"SynchronousMachine.type", cim + "SynchronousMachineKind.generator", EnumerationIri::Literal},
        {"SynchronousMachine.type", cim + "urn:x", EnumerationIri::Whole},
        {"SynchronousMachine.type", cim + "urn:uuid:0447c6f1-c766-11e1-8775-005056c00008", EnumerationIri::Whole},
        {"SynchronousMachine.type", cim + "http://example.org/x", EnumerationIri::Whole},
        {"ACDCConverterDCTerminal.polarity", cim + "DCPolarityKind.positive", EnumerationIri::Literal},
        {"ACDCConverterDCTerminal.polarity", cim + "DCPolarityKind.positive:x", EnumerationIri::Whole},
        {"ACDCConverterDCTerminal.polarity", cim + "a+b-c.d:", EnumerationIri::Whole},
        // A ':' that ends no scheme leaves the local name one of no other IRI.
        {"SynchronousMachine.type", cim + "_x:y", EnumerationIri::Literal},
        {"SynchronousMachine.type", cim + "1x:y", EnumerationIri::Literal},
        {"SynchronousMachine.type", cim + "a/b:c", EnumerationIri::Literal},
        {"SynchronousMachine.type", cim + "x", EnumerationIri::Literal},
        // Members of a class that holds only its members, held by a reference, in its own namespace.
        {"OperationalLimitType.kind", eu + "LimitKind.patl", EnumerationIri::Literal},
        {"OperationalLimitType.kind", eu + "LimitKind.patl:x", EnumerationIri::Whole},
        {"OperationalLimitType.kind", cim + "LimitKind.patl", EnumerationIri::Whole},
        {"StaticVarCompensator.sVCControlMode", cim + "SVCControlMode.reactivePower", EnumerationIri::Literal},
        {"StaticVarCompensator.sVCControlMode", cim + "SVCControlMode.reactivePower:x", EnumerationIri::Whole},
        // As before: another namespace, another version's CIM namespace, an object's IRI, no fragment.
        {"SynchronousMachine.type", "http://example.org/x#urn:x", EnumerationIri::Whole},
        {"SynchronousMachine.type", "http://iec.ch/TC57/2013/CIM-schema-cim16#urn:x", EnumerationIri::OtherCim},
        {"Terminal.ConnectivityNode", cim + "urn:x", EnumerationIri::None},
        {"OperationalLimitType.kind", eu + "urn:x", EnumerationIri::None},
        {"SynchronousMachine.type", "urn:x", EnumerationIri::None},
        {"SynchronousMachine.type", "#urn:x", EnumerationIri::None},
    };
    for (const Case& c : cases) EXPECT_EQ(pelmost::enumeration_iri(c.key, c.ref), c.kind) << c.key << " " << c.ref;
}

// Read from a document, each of those values is the field's value: two IRIs are never one value.
TEST(Iri, TwoIrisOfAnEnumerationPropertyAreTwoValues) {
    const std::string cim = "http://iec.ch/TC57/CIM100#";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {cim + "urn:x", cim + "urn:x"},
        {"urn:x", "urn:x"},
        {cim + "DCPolarityKind.positive:x", cim + "DCPolarityKind.positive:x"},
        {"DCPolarityKind.positive:x", "DCPolarityKind.positive:x"},
        {cim + "DCPolarityKind.positive", "DCPolarityKind.positive"},
        {cim + "_x:y", "_x:y"},
    };
    for (const auto& [ref, value] : cases) {
        for (const bool exporters : {true, false}) {
            // The exporters' form, and a description whose property is read on the general path.
            const std::string body =
                exporters ? "<cim:ACDCConverterDCTerminal rdf:ID=\"t\"><cim:ACDCConverterDCTerminal.polarity "
                            "rdf:resource=\"" +
                                ref + "\"/></cim:ACDCConverterDCTerminal>"
                          : "<rdf:Description rdf:about=\"#t\" xmlns:c=\"" + cim + "\"><rdf:type rdf:resource=\"" +
                                cim + "ACDCConverterDCTerminal\"/><c:ACDCConverterDCTerminal.polarity " +
                                "rdf:resource=\"" + ref + "\" rdf:ID=\"s\"/></rdf:Description>";
            const pelmost::DecodeResult result = pelmost::decode_str(kHead + body + "\n</rdf:RDF>\n");
            ASSERT_TRUE(result) << ref << ": " << result.error().message();
            const pelmost::CimEntry* entry = result->find("t");
            ASSERT_NE(entry, nullptr) << ref;
            const pelmost::EntryFields fields(*entry);
            const morvane::FieldValue* got = fields->fields.find("ACDCConverterDCTerminal.polarity");
            ASSERT_NE(got, nullptr) << ref;
            EXPECT_EQ(*got, morvane::FieldValue::resource(value)) << ref << (exporters ? "" : " (general path)");
        }
    }
}

}  // namespace
