/*
 * Exercises the RDF/XML reader on small documents built in memory and compares either the dataset
 * it gives or the exact text and place of the error it reports. Bodies that must decode mostly go
 * through decode_ok, which wraps them in a common head and tail; the result is then read back
 * through field, find, of_class or copy_fields. Malformed input goes straight to decode_str or
 * decode_model_text, mostly from tables of cases run in a loop under SCOPED_TRACE. The tests share
 * only constant strings and small helpers, so they can run in whatever order.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "morvane/classes/ac_line_segment.hpp"
#include "morvane/classes/base_voltage.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/rdf_reader.hpp"
#include "same_decode.hpp"

namespace {

using morvane::FieldValue;

// The mRIDs of a class list, in list order.
std::vector<std::string> mrids(pelmost::ClassRange objects) {
    // The strings are constructed in the vector, so the returned list owns its text and can be
    // compared with a plain vector of strings without holding on to the dataset's own keys.
    std::vector<std::string> out;
    for (const auto& [mrid, entry] : objects) out.emplace_back(mrid);
    return out;
}

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\" xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
const std::string kTail = "</rdf:RDF>\n";
// The complete message expected for the entity bogus, which no document here declares. Two tests
// compare against it, one with the entity in element text and one with it in an identifier, so
// both places must word the error alike, down to the quoting.
const std::string kUnknownBogus =
    "entity `&bogus;` is not known: only `&lt;`, `&gt;`, `&amp;`, `&apos;`, `&quot;` and character references "
    "such as `&#160;` are read (entities that a document type declaration defines are not)";

// Decodes a body that is expected to be good. A fatal gtest assertion cannot stand in a function
// that returns a value, so a failure is recorded as a non-fatal one together with the reader's
// message, and an empty dataset is returned. The calling test then goes on with that empty
// dataset, and its own lookups find nothing.
pelmost::CimDataset decode_ok(const std::string& body) {
    pelmost::DecodeResult result = pelmost::decode_str(kHead + body + kTail);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    if (!result) return {};
    // Dereferencing the result gives an lvalue, so the move is what hands the dataset over instead
    // of copying it; the result is local and is not used again.
    return std::move(*result);
}

// The value of key in the fields of the object mrid, as every reader of fields sees it.
std::optional<FieldValue> field(const pelmost::CimDataset& ds, std::string_view mrid, std::string_view key) {
    // The key is given as the dataset holds it, without the leading hash of a reference. An object
    // that is not there and an object without the field both give nullopt, so a test that must
    // tell the two apart has to call find itself.
    const pelmost::CimEntry* entry = ds.find(mrid);
    if (entry == nullptr) return std::nullopt;
    const pelmost::EntryFields fields(*entry);
    const FieldValue* value = fields->fields.find(key);
    // The value is copied into the optional because the pointer comes from the local fields
    // object, which ends with this function. Naming the optional type in the first branch also
    // gives the conditional one common type with nullopt.
    return value != nullptr ? std::optional<FieldValue>(*value) : std::nullopt;
}

// The two helpers cut at opposite ends. local_name drops what stands before the first colon, so
// a:b:c gives b:c, while strip_fragment keeps what follows the last hash, so a text with two
// hashes gives just its last piece, z. Without a separator both return their input unchanged, and
// a hash at the very end gives an empty string, which the reader later refuses as an identifier.
TEST(NameHelpers, LocalNameAndStripFragment) {
    EXPECT_EQ(pelmost::local_name("cim:ACLineSegment"), "ACLineSegment");
    EXPECT_EQ(pelmost::local_name("a:b:c"), "b:c");
    EXPECT_EQ(pelmost::local_name("Plain"), "Plain");
    EXPECT_EQ(pelmost::strip_fragment("#_abc"), "_abc");
    EXPECT_EQ(pelmost::strip_fragment("http://x#y#z"), "z");
    EXPECT_EQ(pelmost::strip_fragment("urn:uuid:1"), "urn:uuid:1");
    EXPECT_EQ(pelmost::strip_fragment("ends#"), "");
}

TEST(Reader, IdentifiersReferencesAndLiterals) {
    const pelmost::CimDataset ds = decode_ok(
        "<cim:BaseVoltage rdf:ID=\"bv\"><cim:BaseVoltage.nominalVoltage> 400 </cim:BaseVoltage.nominalVoltage>"
        "<cim:IdentifiedObject.name>a &amp; b &lt;&#65;&#x42;&gt;</cim:IdentifiedObject.name></cim:BaseVoltage>\n"
        "<cim:ACLineSegment rdf:about=\"#_l\"><cim:ConductingEquipment.BaseVoltage rdf:resource=\"#bv\"/>"
        "<cim:ACLineSegment.r>0.5</cim:ACLineSegment.r></cim:ACLineSegment>\n"
        "<cim:ACLineSegment rdf:about=\"urn:uuid:7\"/>\n"
        "<cim:NoSuchClass rdf:ID=\"u\"><cim:X.y>1</cim:X.y></cim:NoSuchClass>\n"
        "<rdf:Description rdf:about=\"#d\"/>\n"
        "<cim:ACLineSegment rdf:about=\"#amp&amp;id\"><cim:Equipment.EquipmentContainer rdf:resource=\"#c&amp;1\"/>"
        "</cim:ACLineSegment>\n");
    // Six elements stand at the top of the body, but four objects are expected: one BaseVoltage
    // and three ACLineSegment. The element of a class the schema does not know and the description
    // without a type are left out without an error.
    EXPECT_EQ(ds.size(), 4u);
    EXPECT_EQ(*field(ds, "bv", "BaseVoltage.nominalVoltage"), FieldValue::literal("400"));
    // Named and numeric references are mixed in this one value: decimal 65 is A and hexadecimal 42
    // is 66, which is B. With the named ones resolved as well, the text between the angle brackets
    // is AB.
    EXPECT_EQ(*field(ds, "bv", "IdentifiedObject.name"), FieldValue::literal("a & b <AB>"));
    // A statement can be read in two ways: as text among the fields, where 400 has lost the blanks
    // around it, and as a number in the typed element. Both views are checked because they must
    // agree.
    EXPECT_EQ(ds.find("bv")->element->as<morvane::BaseVoltage>()->nominal_voltage, 400.0);
    EXPECT_EQ(*field(ds, "_l", "ConductingEquipment.BaseVoltage"), FieldValue::resource("bv"));
    EXPECT_EQ(ds.find("_l")->element->as<morvane::ACLineSegment>()->r, 0.5);
    ASSERT_NE(ds.find("urn:uuid:7"), nullptr);
    // An element without content is still an object: it has its key and its class, and an empty
    // set of fields. Its key holds no hash, so the whole URN is kept.
    EXPECT_TRUE(pelmost::copy_fields(*ds.find("urn:uuid:7")).fields.empty());
    EXPECT_EQ(pelmost::copy_fields(*ds.find("urn:uuid:7")).class_name, "ACLineSegment");
    // References are resolved in keys as well as in text. The object's identifier and the target
    // of its reference are both written with an escaped ampersand, and both are held with the
    // plain character.
    EXPECT_EQ(*field(ds, "amp&id", "Equipment.EquipmentContainer"), FieldValue::resource("c&1"));
    EXPECT_EQ(ds.of_class("ACLineSegment").size(), 3u);
    EXPECT_EQ(ds.of_class("NoSuchClass").size(), 0u);
}

// A property given again with a value of the same kind grows into a list in document order: three
// literals give a, b, c. When the kind changes, the later value replaces what was there, so text t
// followed by a reference to r leaves the reference, and a reference followed by text leaves the
// text. Blank text and an empty element state nothing, so they leave no field behind.
TEST(Reader, RepeatRuleOfAddField) {
    const pelmost::CimDataset ds = decode_ok(
        "<md:FullModel rdf:about=\"urn:h\">"
        "<md:Model.profile>a</md:Model.profile><md:Model.profile>b</md:Model.profile>"
        "<md:Model.profile>c</md:Model.profile>"
        "<md:Model.DependentOn rdf:resource=\"#x\"/><md:Model.DependentOn rdf:resource=\"#y\"/>"
        "<md:Model.created>t</md:Model.created><md:Model.created rdf:resource=\"#r\"/>"
        "<md:Model.Supersedes rdf:resource=\"#s\"/><md:Model.Supersedes>lit</md:Model.Supersedes>"
        "<md:Model.description>  </md:Model.description>"
        "<md:Model.version/>"
        "</md:FullModel>");
    const pelmost::CimEntry* e = ds.find("urn:h");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*pelmost::copy_fields(*e).fields.find("Model.profile"), FieldValue::literal_list({"a", "b", "c"}));
    EXPECT_EQ(*pelmost::copy_fields(*e).fields.find("Model.DependentOn"), FieldValue::resource_list({"x", "y"}));
    EXPECT_EQ(*pelmost::copy_fields(*e).fields.find("Model.created"), FieldValue::resource("r"));
    EXPECT_EQ(*pelmost::copy_fields(*e).fields.find("Model.Supersedes"), FieldValue::literal("lit"));
    EXPECT_FALSE(pelmost::copy_fields(*e).fields.contains("Model.description"));
    EXPECT_FALSE(pelmost::copy_fields(*e).fields.contains("Model.version"));
    EXPECT_TRUE(pelmost::copy_fields(*e).repeated_fields.contains("Model.profile"));
    EXPECT_TRUE(pelmost::copy_fields(*e).repeated_fields.contains("Model.DependentOn"));
    // A value that was replaced by one of the other kind does not count as repeated, although the
    // property stood twice in the text. The total of two below confirms that the profile and
    // DependentOn lists are the whole set.
    EXPECT_FALSE(pelmost::copy_fields(*e).repeated_fields.contains("Model.created"));
    EXPECT_FALSE(pelmost::copy_fields(*e).repeated_fields.contains("Model.Supersedes"));
    EXPECT_EQ(pelmost::copy_fields(*e).repeated_fields.size(), 2u);
}

// Collects content that must leave no trace: comments, processing instructions between objects,
// and an attribute the reader has no use for. The last one holds an unknown entity on purpose;
// decoding it would make the whole document fail.
TEST(Reader, WhatIsIgnoredAndWhichTextCounts) {
    const pelmost::CimDataset ds = decode_ok(
        "<!-- a comment -- with double hyphens -->\n<?pi stuff?>\n"
        "<cim:BaseVoltage rdf:ID=\"a\">"
        "<cim:IdentifiedObject.name>before<!-- c -->after</cim:IdentifiedObject.name>"
        "<cim:IdentifiedObject.description><![CDATA[cdata]]></cim:IdentifiedObject.description>"
        "<cim:BaseVoltage.nominalVoltage rdf:resource=\"#r\"> <!-- c --> </cim:BaseVoltage.nominalVoltage>"
        "</cim:BaseVoltage>\n"
        "<cim:BaseVoltage rdf:ID=\"b\" extra=\"&bogus;\"/>\n");
    // The comment is cut out and the two pieces are joined with nothing between them, so the value
    // is one word.
    EXPECT_EQ(*field(ds, "a", "IdentifiedObject.name"), FieldValue::literal("beforeafter"));
    EXPECT_EQ(*field(ds, "a", "IdentifiedObject.description"), FieldValue::literal("cdata"));
    // The property has a reference and also content, but the content is just blanks and a comment,
    // which does not count as a value. Real text in the same place is refused, as the case of
    // content beside rdf:resource in a later table shows. The field holds the reference although
    // the schema reads this property as a number.
    EXPECT_EQ(*field(ds, "a", "BaseVoltage.nominalVoltage"), FieldValue::resource("r"));
    EXPECT_NE(ds.find("b"), nullptr);
}

// A property's value is its character data as any XML reader gives it: CDATA sections taken as
// they stand, comments and processing instructions left out without splitting the value, line
// ends normalised (but not a carriage return given by reference), trimmed of XML's white space
// (space, tab, line feed, carriage return) at both ends of the whole: a no-break space or another
// character Unicode counts as white space is text, raw or by reference. (A property holds text or
// a node element, never both: see NodesTheReaderRefuses.)
TEST(Reader, PropertyTextIsReadAsXmlReadsIt) {
    struct Case {
        const char* name;
        std::string content;
        // Nothing here means that the property leaves no field at all, which is different from a
        // field with an empty text.
        std::optional<std::string> value;
    };
    // Some of the expected values need a trace. In CR CR LF the first return is a line end by
    // itself and the next two characters are another, giving two line feeds. A comment between a
    // return and a line feed splits the pair, so that also gives two. In the case trimmed at both
    // ends, the three blanks that remain come from inside the CDATA section, from before the
    // comment and from after it.
    const std::vector<Case> cases = {
        {"CDATA alone", "<![CDATA[A & B]]>", "A & B"},
        {"CDATA is literal", "<![CDATA[&amp; <x/> &bogus; ]]]]>", "&amp; <x/> &bogus; ]]"},
        {"CDATA between text", "Bus <![CDATA[<1>]]> &amp; <![CDATA[&lt;]]>end", "Bus <1> & &lt;end"},
        {"comment in the middle", "Bus<!-- note -->one", "Busone"},
        {"processing instruction in the middle", "Bus<?pi x?>one", "Busone"},
        {"markup first", "<!-- c --><?pi?> x<![CDATA[y]]><!---->z ", "xyz"},
        {"CR LF", "a\r\nb", "a\nb"},
        {"lone CR", "a\rb", "a\nb"},
        {"CR CR LF", "a\r\r\nb", "a\n\nb"},
        {"CR before a reference", "a\r&amp;\r\n&lt;b", "a\n&\n<b"},
        {"CR LF in CDATA", "<![CDATA[a\r\nb\rc]]>", "a\nb\nc"},
        {"CR before a comment, LF after it", "a\r<!-- c -->\nb", "a\n\nb"},
        {"CR by reference stays", "a&#13;\nb&#xD;&#10;c", "a\r\nb\r\nc"},
        {"trimmed at the ends of the whole", " \r\n <![CDATA[ x ]]> <!-- c --> y\r\n", "x   y"},
        {"a no-break space at the end", "x\xC2\xA0", "x\xC2\xA0"},
        {"a no-break space by reference", " x&#xA0; ", "x\xC2\xA0"},
        {"a no-break space by decimal reference, first", "&#160;x", "\xC2\xA0x"},
        {"U+2007 and U+1680 at the ends", "\t\xE2\x80\x87x\xE1\x9A\x80\n", "\xE2\x80\x87x\xE1\x9A\x80"},
        {"U+3000 inside XML's white space", " \xE3\x80\x80 x \xE3\x80\x80\r\n", "\xE3\x80\x80 x \xE3\x80\x80"},
        {"a no-break space in CDATA", "<![CDATA[ x\xC2\xA0 ]]>", "x\xC2\xA0"},
        {"a no-break space alone", "\xC2\xA0", "\xC2\xA0"},
        {"U+0085 and U+2028 are text", "\xC2\x85x\xE2\x80\xA8", "\xC2\x85x\xE2\x80\xA8"},
        {"blank CDATA", "<![CDATA[ \r\n ]]>", std::nullopt},
        {"empty CDATA", "<![CDATA[]]>", std::nullopt},
        {"comment only", "<!-- c -->", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second property follows the one under test. Its value can come out right only if the
        // reader stops at the correct end tag after the mixture of sections, comments and line
        // ends before it.
        const std::string body = "<cim:BaseVoltage rdf:ID=\"a\"><cim:IdentifiedObject.name>" + c.content +
                                 "</cim:IdentifiedObject.name><cim:IdentifiedObject.description>next"
                                 "</cim:IdentifiedObject.description></cim:BaseVoltage>";
        const pelmost::CimDataset ds = decode_ok(body);
        // Optionals are compared here, not the values in them, so that one line covers both kinds
        // of case: a given text must be equal, and a case without a value must have no field.
        EXPECT_EQ(field(ds, "a", "IdentifiedObject.name"),
                  c.value ? std::optional<FieldValue>(FieldValue::literal(*c.value)) : std::nullopt);
        EXPECT_EQ(*field(ds, "a", "IdentifiedObject.description"), FieldValue::literal("next"));
    }
    // Each piece of a value counts: references after a comment are resolved, and a bad one is an
    // error placed where it stands.
    pelmost::DecodeResult bad = pelmost::decode_str(
        "<r><cim:BaseVoltage rdf:ID=\"a\"><cim:IdentifiedObject.name>ok<!-- c -->\r\n&bogus;"
        "</cim:IdentifiedObject.name></cim:BaseVoltage></r>");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), kUnknownBogus);
    ASSERT_TRUE(bad.error().position());
    EXPECT_EQ(bad.error().position()->line, 2u);
    EXPECT_EQ(bad.error().position()->column, 1u);
}

// A property given as an attribute is trimmed as element text is: of XML's white space alone.
TEST(Reader, APropertyAttributeIsTrimmedOfXmlWhiteSpaceAlone) {
    // Two characters that Unicode counts as blank but XML does not: the no-break space U+00A0 and
    // the figure space U+2007, written as their UTF-8 bytes. They must survive at the ends of a
    // value, where a trim that follows Unicode would take them away.
    const std::string nbsp = "\xC2\xA0", figure_space = "\xE2\x80\x87";
    const pelmost::CimDataset ds = decode_ok(
        "<cim:BaseVoltage rdf:ID=\"a\" cim:IdentifiedObject.name=\" n&#xA0; \" "
        "cim:IdentifiedObject.description=\"&#9;" +
        figure_space + "d" + nbsp + "\t&#10;\" cim:IdentifiedObject.aliasName=\"" + nbsp + "\"/>");
    EXPECT_EQ(*field(ds, "a", "IdentifiedObject.name"), FieldValue::literal("n" + nbsp));
    // The tab in front and the line feed at the end are written as character references and are
    // still trimmed, so the trimming works on the resolved text and not on the text as written.
    // The figure space and the no-break space then stand at the two ends and stay.
    EXPECT_EQ(*field(ds, "a", "IdentifiedObject.description"), FieldValue::literal(figure_space + "d" + nbsp));
    // A value made of a no-break space alone is not blank, so the field exists.
    EXPECT_EQ(*field(ds, "a", "IdentifiedObject.aliasName"), FieldValue::literal(nbsp));
    // The typed element must hold the same trimmed text as the field, no-break space included.
    EXPECT_EQ(ds.find_element("a")->as<morvane::BaseVoltage>()->name, "n" + nbsp);
}

// One object described twice in one text (rdf:ID, then rdf:about) is one object with the
// statements of both, listed once: a field stated by both is stated twice, as in one element (a list, the key repeated;
// a single-valued field reads the later value).
TEST(Reader, RepeatedIdentifiersOfOneClassAreOneObject) {
    const pelmost::CimDataset ds = decode_ok(
        "<cim:BaseVoltage rdf:ID=\"x\"><cim:IdentifiedObject.name>one</cim:IdentifiedObject.name></cim:BaseVoltage>"
        "<cim:BaseVoltage rdf:about=\"#x\"><cim:IdentifiedObject.name>two</cim:IdentifiedObject.name></cim:BaseVoltage>"
        "<cim:BaseVoltage rdf:ID=\"y\"/>");
    // The body has three elements but names two objects, x and y. Had the second element for x
    // been taken as an object of its own, this would be 3.
    EXPECT_EQ(ds.size(), 2u);
    EXPECT_EQ(*field(ds, "x", "IdentifiedObject.name"), FieldValue::literal_list({"one", "two"}));
    EXPECT_TRUE(pelmost::field_repeated(*ds.find("x"), "IdentifiedObject.name"));
    EXPECT_EQ(ds.find_element("x")->as<morvane::BaseVoltage>()->name, "two");
    EXPECT_EQ(mrids(ds.of_class("BaseVoltage")), (std::vector<std::string>{"x", "y"}));
}

// Starts with a text that opens with the UTF-8 byte-order mark, which must be passed over, and
// that gives the identifiers b and a in this order, so a class list sorted by key would be
// noticed. The rest deals with texts that end too early and with texts that hold no element.
TEST(Reader, DocumentOrderAndCutShortDocuments) {
    pelmost::DecodeResult result = pelmost::decode_str(
        "\xEF\xBB\xBF<rdf:RDF><cim:BaseVoltage rdf:ID=\"b\"/><cim:BaseVoltage rdf:ID=\"a\"></cim:BaseVoltage>"
        "</rdf:RDF>");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(mrids(result->of_class("BaseVoltage")), (std::vector<std::string>{"b", "a"}));

    // A text that ends with elements open was cut short: what followed is missing, so it is an
    // error naming the innermost open element, placed at its start tag.
    struct Cut {
        std::string text;
        std::string open;
        std::size_t line;
        std::size_t column;
    };
    // Positions point at the start tag of the innermost element still open. In the first text the
    // name property is closed, so the BaseVoltage after two blanks is named, at column 3. In the
    // third, two accented letters of two bytes each stand before the tag, and column 3 rather than
    // 5 shows that characters are counted; that stray text would be refused in a complete
    // document, but here the cut is what is reported. In the last, c is closed and b, at column 4,
    // is left.
    const std::vector<Cut> cuts = {
        {"<rdf:RDF>\n  <cim:BaseVoltage rdf:ID=\"c\"><cim:IdentifiedObject.name>x</cim:IdentifiedObject.name>",
         "cim:BaseVoltage", 2, 3},
        {"<rdf:RDF>\n<cim:BaseVoltage rdf:ID=\"c\"/>\n", "rdf:RDF", 1, 1},
        {"<rdf:RDF><cim:BaseVoltage rdf:ID=\"c\">\n\u00e9\u00e9<cim:IdentifiedObject.name>x",
         "cim:IdentifiedObject.name", 2, 3},
        {"<a><b><c></c>", "b", 1, 4},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.text);
        pelmost::DecodeResult cut_short = pelmost::decode_str(cut.text);
        ASSERT_FALSE(cut_short);
        EXPECT_EQ(cut_short.error().message(),
                  "ill-formed document: start tag not closed: `</" + cut.open + ">` not found before end of input");
        ASSERT_TRUE(cut_short.error().position());
        EXPECT_EQ(cut_short.error().position()->line, cut.line);
        EXPECT_EQ(cut_short.error().position()->column, cut.column);
        // The location text is the same position put into words, so the two must not drift apart.
        EXPECT_EQ(cut_short.error().location(),
                  "line " + std::to_string(cut.line) + ", column " + std::to_string(cut.column));
    }

    // A text without any element is an empty model here; files are stricter (decode_file).
    for (const char* text : {"", "   \n", "<?xml version=\"1.0\"?><!-- nothing -->"}) {
        pelmost::DecodeResult empty = pelmost::decode_str(text);
        ASSERT_TRUE(empty) << text;
        // A blank text and one with just a declaration and a comment both count as having no
        // element. The next test gives the same kind of text to decode_model_text, which refuses
        // it.
        EXPECT_TRUE(empty->empty());
    }
}

// decode_model_text is the stricter of the two entry points: it wants an RDF root element, where
// decode_str takes a root of another name, such as the r used in several tests here. Apart from
// that the tables below that run both expect the same errors from them.
TEST(Reader, ModelTextNeedsAnRdfRoot) {
    const std::string missing =
        "ill-formed document: root element not found: `<rdf:RDF>` not found before end of input";
    // The reader must say what is wrong as closely as it can: nothing but blanks, comments or a
    // declaration is a missing root, plain words are text before the root, and another element is
    // a wrong root, named in the message. The last case shows that a single object without its
    // enclosing root does not pass either.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", missing},
        {"\n\n  ", missing},
        {"just some notes\nabout a grid\n", "ill-formed document: text is not allowed before the root element"},
        {"<?xml version=\"1.0\"?>\n<!-- only a comment -->\n", missing},
        {"<?xml version=\"1.0\"?>\n<html><body/></html>",
         "ill-formed document: expected root element `<rdf:RDF>`, but `<html>` was found"},
        {"<cim:BaseVoltage rdf:ID=\"b\"/>",
         "ill-formed document: expected root element `<rdf:RDF>`, but `<cim:BaseVoltage>` was found"},
    };
    for (const auto& [text, message] : cases) {
        pelmost::DecodeResult result = pelmost::decode_model_text(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().message(), message) << text;
        ASSERT_TRUE(result.error().position());
    }
    // The wrong root is placed at its tag, the missing one at the end of the text, text at its
    // first character other than white space.
    EXPECT_EQ(pelmost::decode_model_text("<?xml version=\"1.0\"?>\n<html/>").error().location(), "line 2, column 1");
    EXPECT_EQ(pelmost::decode_model_text("\n\n  ").error().location(), "line 3, column 3");
    EXPECT_EQ(pelmost::decode_model_text("\n a\nbc").error().location(), "line 2, column 2");

    // Any prefix names the root (rdf undeclared is RDF's); a self-closing root is an empty model.
    for (const char* text :
         {"<rdf:RDF></rdf:RDF>", "<r:RDF xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>", "<RDF>\n</RDF>"}) {
        // Three spellings of the root are tried: the usual prefix without a declaration, another
        // prefix bound to RDF's namespace, and no prefix and no declaration at all.
        pelmost::DecodeResult result = pelmost::decode_model_text(text);
        ASSERT_TRUE(result) << text << ": " << result.error().message();
        EXPECT_TRUE(result->empty());
    }
}

// One malformed text with the message it must give. The text goes to decode_str as it stands,
// without the common head and tail, because several of the cases end in the middle of a tag, a
// comment or a declaration.
struct ErrorCase {
    const char* name;
    std::string text;
    std::string message;
};

TEST(Reader, ErrorMessages) {
    // A few cases sit on a boundary. In the short comment the two hyphens of the opening cannot
    // also serve as those of the closing, and the short processing instruction likewise cannot use
    // its question mark twice. The ranges in the last two messages count bytes within the value
    // and run from the ampersand to the end of the value: in x, blank, ampersand, amp, blank, y
    // the ampersand is at 2 and the end at 8. A second ampersand before the semicolon also leaves
    // the first one unterminated, hence 0 to 5.
    const std::vector<ErrorCase> cases = {
        {"bang", "<rdf:RDF><!x></rdf:RDF>", "syntax error: unknown or missed symbol in markup"},
        {"bang at end", "<rdf:RDF><!", "syntax error: unknown or missed symbol in markup"},
        {"pi", "<rdf:RDF><?pi ",
         "syntax error: processing instruction or xml declaration not closed: `?>` not found "
         "before end of input"},
        {"empty pi", "<?>",
         "syntax error: processing instruction or xml declaration not closed: `?>` not found "
         "before end of input"},
        {"comment", "<rdf:RDF><!-- x", "syntax error: comment not closed: `-->` not found before end of input"},
        {"short comment", "<!-->", "syntax error: comment not closed: `-->` not found before end of input"},
        {"doctype", "<!DOCTYPE x [<!ENTITY a 'b'>",
         "syntax error: DOCTYPE not closed: `>` not found before end of input"},
        {"cdata", "<a><![CDATA[x]>", "syntax error: CDATA not closed: `]]>` not found before end of input"},
        {"tag", "<rdf:RDF><cim:X rdf:ID=\"a", "syntax error: tag not closed: `>` not found before end of input"},
        {"lone lt", "<rdf:RDF><", "syntax error: tag not closed: `>` not found before end of input"},
        {"doctype name", "<!DOCTYPE  >",
         "ill-formed document: `<!DOCTYPE>` declaration does not contain a name of "
         "a document type"},
        {"mismatch", "<rdf:RDF><cim:A rdf:ID=\"a\"></cim:B></rdf:RDF>",
         "ill-formed document: expected `</cim:A>`, but `</cim:B>` was found"},
        {"unmatched", "<rdf:RDF></rdf:RDF></x >", "ill-formed document: close tag `</x>` does not match any open tag"},
        {"entity",
         "<r><cim:BaseVoltage rdf:ID=\"a\"><cim:IdentifiedObject.name>ab &nbsp; c"
         "</cim:IdentifiedObject.name></cim:BaseVoltage></r>",
         "entity `&nbsp;` is not known: only `&lt;`, `&gt;`, `&amp;`, `&apos;`, `&quot;` and character "
         "references such as `&#160;` are read (entities that a document type declaration defines are not)"},
        {"unterminated",
         "<r><cim:BaseVoltage rdf:ID=\"a\"><cim:IdentifiedObject.name>x &amp y"
         "</cim:IdentifiedObject.name></cim:BaseVoltage></r>",
         "Error while escaping character at range 2..8: Cannot find ';' after '&'"},
        {"amp amp",
         "<r><cim:BaseVoltage rdf:ID=\"a\"><cim:IdentifiedObject.name>&a&b;"
         "</cim:IdentifiedObject.name></cim:BaseVoltage></r>",
         "Error while escaping character at range 0..5: Cannot find ';' after '&'"},
    };
    for (const ErrorCase& c : cases) {
        pelmost::DecodeResult result = pelmost::decode_str(c.text);
        // A text that decodes by mistake has no error to read, so the test stops here instead of
        // going on to the message.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message(), c.message) << c.name;
    }
}

// Markup that XML does not allow: each is an error at its own byte, given as line and column
// (the body starts on line 2, and a column counts characters). Text in a tag is the tag's name.
struct PlacedError {
    const char* name;
    std::string body;
    std::string message;
    std::size_t line;
    std::size_t column;
};

// Builds a run of distinct namespace declarations, n0, n1 and so on. Each one starts with a blank,
// so the text can be put directly after an element's name or after another attribute. Tests use it
// to give one tag 40 attributes, once with a repeat among them and once without.
std::string many_namespaces(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += " xmlns:n" + std::to_string(i) + "=\"urn:x\"";
    return out;
}

TEST(Reader, IllFormedMarkupIsAnErrorAtItsPlace) {
    // The shared tail of the messages about quotes. It starts with the backtick that closes the
    // element's name, so the text in front of it must end right after the angle bracket.
    const std::string not_quoted = "` is not enclosed in `\"` or `'`";
    // Columns follow from the lengths. The BaseVoltage tag name with its bracket takes 16
    // characters, so the first attribute is at 18; an rdf:ID of one letter is 10 long, which puts
    // a repeated one at 29 and an unquoted value at 25. After the 40 generated declarations the
    // repeat is at 18 plus their length. Bodies with a NUL are built with an explicit byte count,
    // because a plain literal would end at it; there the accented letter takes two bytes but one
    // column, so the NUL after it is at 57.
    const std::vector<PlacedError> cases = {
        {"an identifier given twice", "<cim:BaseVoltage rdf:ID=\"a\" rdf:ID=\"b\"/>",
         "ill-formed document: attribute `rdf:ID` appears more than once in `<cim:BaseVoltage>`", 2, 29},
        {"a reference given twice (the second one was lost)",
         "<cim:ACLineSegment rdf:ID=\"l\">\n<cim:ConductingEquipment.BaseVoltage rdf:resource=\"#a\"\n"
         "  rdf:resource='#b'/></cim:ACLineSegment>",
         "ill-formed document: attribute `rdf:resource` appears more than once in "
         "`<cim:ConductingEquipment.BaseVoltage>`",
         4, 3},
        {"the third name repeats the first", "<cim:BaseVoltage a=\"1\" b=\"2\" a=\"3\">",
         "ill-formed document: attribute `a` appears more than once in `<cim:BaseVoltage>`", 2, 30},
        {"a repeat among many names", "<cim:BaseVoltage" + many_namespaces(40) + " xmlns:n17=\"urn:y\"/>",
         "ill-formed document: attribute `xmlns:n17` appears more than once in `<cim:BaseVoltage>`", 2,
         18 + many_namespaces(40).size()},
        {"an identifier without quotes (the object was dropped)",
         "<cim:BaseVoltage rdf:ID=bv><cim:IdentifiedObject.name>x</cim:IdentifiedObject.name></cim:BaseVoltage>",
         "syntax error: value of attribute `rdf:ID` in `<cim:BaseVoltage>" + not_quoted, 2, 25},
        {"a reference without quotes",
         "<cim:ACLineSegment rdf:ID=\"l\"><cim:X.y rdf:resource = #b/></cim:ACLineSegment>",
         "syntax error: value of attribute `rdf:resource` in `<cim:X.y>" + not_quoted, 2, 55},
        {"an empty value without quotes", "<cim:BaseVoltage rdf:ID=>",
         "syntax error: value of attribute `rdf:ID` in `<cim:BaseVoltage>" + not_quoted, 2, 25},
        {"a name without a value", "<cim:BaseVoltage rdf:ID rdf:about=\"#a\"/>",
         "syntax error: attribute `rdf:ID` in `<cim:BaseVoltage>` has no value: `=` and a quoted value must "
         "follow its name",
         2, 18},
        {"a name without a value at the end", "<cim:BaseVoltage rdf:about=\"#a\" checked/>",
         "syntax error: attribute `checked` in `<cim:BaseVoltage>` has no value: `=` and a quoted value must "
         "follow its name",
         2, 33},
        {"a value without a name", "<cim:BaseVoltage =\"a\"/>",
         "syntax error: a value without an attribute name in `<cim:BaseVoltage>`", 2, 18},
        {"'<' in a value", "<cim:BaseVoltage rdf:ID=\"a<b\"/>",
         "syntax error: `<` is not allowed in the value of attribute `rdf:ID` in `<cim:BaseVoltage>`", 2, 27},
        // The quotes after it pair up the other way round, and the last one is left open.
        {"a value whose closing quote is missing",
         "<cim:BaseVoltage rdf:ID=\"a>\n<cim:IdentifiedObject.name>x</cim:IdentifiedObject.name></cim:BaseVoltage>\n"
         "<cim:BaseVoltage rdf:ID=\"b\"/>",
         "syntax error: tag not closed: `>` not found before end of input", 2, 1},
        {"a value whose closing quote is missing, closed by the next quote",
         "<cim:BaseVoltage rdf:ID=\"a>\n<cim:BaseVoltage rdf:ID=\"b>\"/>",
         "syntax error: `<` is not allowed in the value of attribute `rdf:ID` in `<cim:BaseVoltage>`", 3, 1},
        {"a tag whose '>' is missing",
         "<cim:BaseVoltage rdf:ID=\"a\"\n  <cim:IdentifiedObject.name>x</cim:IdentifiedObject.name>",
         "syntax error: `<` is not allowed inside the tag `<cim:BaseVoltage>`", 3, 3},
        {"'<' right after a name", "<cim:BaseVoltage rdf:ID<x=\"a\"/>",
         "syntax error: `<` is not allowed inside the tag `<cim:BaseVoltage>`", 2, 24},
        {"a second root", "</rdf:RDF>\n<rdf:RDF><cim:BaseVoltage rdf:ID=\"a\"/>",
         "ill-formed document: only one root element is allowed, but a second one `<rdf:RDF>` was found", 3, 1},
        {"an element after the root", "</rdf:RDF>\n  <cim:BaseVoltage rdf:ID=\"a\"/>\n<rdf:RDF>",
         "ill-formed document: only one root element is allowed, but a second one `<cim:BaseVoltage>` was found", 3, 3},
        {"NUL in property text",
         std::string("<cim:BaseVoltage rdf:ID=\"a\"><cim:IdentifiedObject.name>\xC3\xA9\0b", 59) +
             "</cim:IdentifiedObject.name></cim:BaseVoltage>",
         "syntax error: 0x0 character is not permitted in XML", 2, 57},
        {"NUL inside a reference",
         std::string("<cim:BaseVoltage rdf:ID=\"a\"><cim:X.y>&am\0p;</cim:X.y></cim:BaseVoltage>", 70),
         "syntax error: 0x0 character is not permitted in XML", 2, 41},
        {"NUL between objects", std::string("<cim:BaseVoltage rdf:ID=\"a\"/>\n\0\n", 32),
         "syntax error: 0x0 character is not permitted in XML", 3, 1},
        {"NUL in a value", std::string("<cim:BaseVoltage rdf:ID=\"a\0\"/>", 30),
         "syntax error: 0x0 character is not permitted in XML", 2, 27},
        {"NUL in a name", std::string("<cim:Base\0Voltage rdf:ID=\"a\"/>", 30),
         "syntax error: 0x0 character is not permitted in XML", 2, 10},
        {"NUL in a comment", std::string("<!-- \0 -->", 10), "syntax error: 0x0 character is not permitted in XML", 2,
         6},
        {"an error before a NUL comes first", std::string("<cim:A></cim:B>\0", 16),
         "ill-formed document: expected `</cim:A>`, but `</cim:B>` was found", 2, 8},
    };
    for (const PlacedError& c : cases) {
        SCOPED_TRACE(c.name);
        // The same text goes through both entry points, which must report the same message at the
        // same place. For that to work the body is put in an RDF root, since decode_model_text
        // would otherwise complain about the root first.
        for (const bool model : {false, true}) {
            const std::string text = "<rdf:RDF>\n" + c.body + "\n</rdf:RDF>\n";
            pelmost::DecodeResult result = model ? pelmost::decode_model_text(text) : pelmost::decode_str(text);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), c.message);
            ASSERT_TRUE(result.error().position());
            EXPECT_EQ(result.error().position()->line, c.line);
            EXPECT_EQ(result.error().position()->column, c.column);
        }
    }
}

// What XML allows in tags, or what the reader lets through on purpose, still decodes: values are
// raw ('&' and '>' in them are kept as written), quotes of either kind, white space around '=',
// names that differ only in their prefix, and an attribute whose local name is ID in another namespace (no identifier).
TEST(Reader, TagsThatXmlAllowsStillDecode) {
    // Attributes the reader does not use are not decoded: an unknown entity in one is no error.
    const pelmost::CimDataset ds = decode_ok(
        "<cim:BaseVoltage rdf:about=\"#a&amp;b\" note='x > y &bogus;'/>\n"
        "<cim:BaseVoltage rdf:about = '#c' x:ID=\"e\" xmlns:x=\"http://example.org/x#\"\n\t/>\n"
        "<cim:ACLineSegment rdf:ID=\"l\"><cim:ConductingEquipment.BaseVoltage\n rdf:resource=\"#a&amp;b\"\n/>"
        "</cim:ACLineSegment >\n"
        "<cim:BaseVoltage rdf:ID=\"g\"" +
        many_namespaces(40) + "/>\n");
    // The key is the resolved text, a, ampersand, b, although the same tag carries a note with an
    // unknown entity that is left alone.
    EXPECT_NE(ds.find("a&b"), nullptr);
    EXPECT_NE(ds.find("c"), nullptr);
    EXPECT_EQ(ds.find("d"), nullptr);
    // The reference is split over three lines and written with an escaped ampersand, and still has
    // to give exactly the key of the first object, or the link between the two would be lost.
    EXPECT_EQ(*field(ds, "l", "ConductingEquipment.BaseVoltage"), FieldValue::resource("a&b"));
    // The counterpart of the repeat among 40 declarations in the test before: the same long list
    // without a repeat must not raise an error.
    EXPECT_NE(ds.find("g"), nullptr);
    // After the root: white space, comments and processing instructions.
    EXPECT_TRUE(pelmost::decode_model_text("<rdf:RDF/>\n<!-- end -->\n<?pi x?>\n"));
}

TEST(Reader, CharacterReferenceErrors) {
    // The values step through the checks in turn. 4294967296 is 2 to the power 32, one more than
    // 32 bits hold, so it fails as a number. 55296 is hexadecimal D800, the first surrogate, and
    // 110000 hexadecimal is one past the last code point; both are numbers but not characters. The
    // rest are code points that XML leaves out. A capital X does not introduce hexadecimal, so it
    // is taken as a bad decimal digit. One group of messages gives the value in decimal and the
    // other in hexadecimal.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"&#-1;", "unexpected number sign"},
        {"&#+1;", "unexpected number sign"},
        {"&#x-1;", "unexpected number sign"},
        {"&#;", "cannot parse integer from empty string"},
        {"&#x;", "cannot parse integer from empty string"},
        {"&#12a;", "invalid digit found in string"},
        {"&#X41;", "invalid digit found in string"},
        {"&#4294967296;", "number too large to fit in target type"},
        {"&#xFFFFFFFFF;", "number too large to fit in target type"},
        {"&#55296;", "`55296` is not a valid codepoint"},
        {"&#x110000;", "`1114112` is not a valid codepoint"},
        {"&#0;", "0x0 character is not permitted in XML"},
        {"&#x0;", "0x0 character is not permitted in XML"},
        {"&#1;", "0x1 character is not permitted in XML"},
        {"&#x1F;", "0x1f character is not permitted in XML"},
        {"&#xFFFE;", "0xfffe character is not permitted in XML"},
        {"&#65535;", "0xffff character is not permitted in XML"},
    };
    for (const auto& [reference, reason] : cases) {
        const std::string text = "<r><cim:BaseVoltage rdf:ID=\"a\"><cim:IdentifiedObject.name>" + reference +
                                 "</cim:IdentifiedObject.name></cim:BaseVoltage></r>";
        pelmost::DecodeResult result = pelmost::decode_str(text);
        ASSERT_FALSE(result) << reference;
        // The reasons in the table are just the second half of the message; the prefix is the same
        // for all of them and is added here.
        EXPECT_EQ(result.error().message(), "invalid character reference: " + reason) << reference;
    }
    // The characters XML has, by reference: a carriage return (the writer writes it so), a tab,
    // the last before U+FFFE and those after U+FFFF.
    const pelmost::CimDataset ds = decode_ok(
        "<cim:BaseVoltage rdf:ID=\"a\"><cim:IdentifiedObject.name>a&#13;b&#9;c&#xFFFD;&#x1F600;"
        "</cim:IdentifiedObject.name></cim:BaseVoltage>");
    // The last two characters are compared by their UTF-8 bytes: U+FFFD takes three and U+1F600
    // takes four. The carriage return stays one, since line ends are normalised only where they
    // are written raw.
    EXPECT_EQ(*field(ds, "a", "IdentifiedObject.name"), FieldValue::literal("a\rb\tc\xEF\xBF\xBD\xF0\x9F\x98\x80"));
}

// Cutting a document at every byte must give an error, never a crash, a hang or a partial
// model: a cut inside a tag is the unterminated-tag error, a cut anywhere else inside the root
// element the cut-short error. Only the whole document (or a cut before its root) decodes.
TEST(Reader, TruncatedAtEveryByte) {
    // The document type declaration before the root, where XML has it.
    std::string head = kHead;
    // The declaration goes directly in front of the root, after the XML declaration of the common
    // head. Its internal part holds an entity with an angle bracket of its own, so the reader must
    // not take that first bracket as the end. The cuts below fall inside it too.
    head.insert(head.find("<rdf:RDF"), "<!DOCTYPE rdf:RDF [<!ENTITY e \"v\">]>\n");
    // The document brings together what a cut could split: a declaration, a comment, a processing
    // instruction, a reference in text, a CR LF pair, a CDATA section, a lone return, tags with
    // attributes and an element that closes itself. Taking one of them out would leave its inside
    // untested. The Terminal is the last object, which makes it the sign of a complete decode
    // below.
    const std::string doc =
        head +
        "<!-- note -->\n<?pi x?>\n"
        "<cim:BaseVoltage rdf:ID=\"bv\"><cim:BaseVoltage.nominalVoltage>400&amp;</cim:BaseVoltage.nominalVoltage>"
        "<cim:IdentifiedObject.name>a\r\n<!-- c -->b<?pi?><![CDATA[c]]>\r</cim:IdentifiedObject.name>"
        "</cim:BaseVoltage>\n"
        "<cim:ACLineSegment rdf:about=\"#l\"><cim:ConductingEquipment.BaseVoltage rdf:resource=\"#bv\" />"
        "</cim:ACLineSegment>\n<cim:Terminal rdf:ID=\"t\"/>\n" +
        kTail;
    const std::size_t root_start = doc.find("<rdf:RDF");
    // The first offset at which the root's end tag is complete. What follows is a line end, so a
    // text cut from here on is already whole.
    const std::size_t root_end = doc.rfind("</rdf:RDF>") + std::string("</rdf:RDF>").size();
    // The bound is inclusive, so the last round decodes the uncut document. The cut is a view into
    // one string, which avoids a copy for each length.
    for (std::size_t cut = 0; cut <= doc.size(); ++cut) {
        pelmost::DecodeResult result = pelmost::decode_str(std::string_view(doc).substr(0, cut));
        if (result) {
            // Success is allowed at two ends: when no byte of the root's start tag is there yet,
            // which gives an empty model, and when its end tag is complete. A success in between
            // would be a partial model passed off as a whole one.
            EXPECT_TRUE(cut <= root_start || cut >= root_end) << cut;
            if (cut >= root_end) {
                EXPECT_NE(result->find("t"), nullptr) << cut;
                // The CR LF pair becomes one line feed, the comment and the instruction vanish,
                // the CDATA section adds c, and the final return is turned into a line feed and
                // then trimmed. That leaves a, a line feed, and bc.
                EXPECT_EQ(*field(*result, "bv", "IdentifiedObject.name"), FieldValue::literal("a\nbc")) << cut;
            }
            continue;
        }
        EXPECT_LT(cut, root_end);
        const std::string& message = result.error().message();
        // The element named in the middle changes with the cut, so the fixed beginning and end of
        // the message are compared instead of the whole.
        const bool cut_short = message.starts_with("ill-formed document: start tag not closed: `</") &&
                               message.ends_with(">` not found before end of input");
        // The error for an open element can appear only once the root has begun, so the offset is
        // part of the condition. Syntax errors are accepted at any cut, and the escaping error
        // covers a reference whose semicolon was cut off.
        EXPECT_TRUE(message.starts_with("syntax error: ") || message.starts_with("Error while escaping") ||
                    (cut_short && cut > root_start))
            << cut << ": " << message;
        EXPECT_TRUE(result.error().position()) << cut;
    }
}

}  // namespace

namespace {

// An object with many distinct or repeated properties is read in linear time with the same
// result as the small-block path.
TEST(Reader, WideObjectsKeepTheRepeatRule) {
    // The object gets 20000 distinct properties first, and the repeats come after them. Each
    // repeat therefore has to find a key that was stored long before, so a reader that searched
    // the whole list for each property would become slow here.
    std::string body = "<cim:ACLineSegment rdf:ID=\"w\">";
    for (int i = 0; i < 20000; ++i) {
        body += "<cim:X.k" + std::to_string(i) + ">v" + std::to_string(i) + "</cim:X.k" + std::to_string(i) + ">";
    }
    body +=
        "<cim:X.k7>again</cim:X.k7><cim:X.k8 rdf:resource=\"#r\"/><cim:X.k8 rdf:resource=\"#s\"/>"
        "<cim:X.k9 rdf:resource=\"#r\"/><cim:X.k9>lit</cim:X.k9><cim:X.k7>third</cim:X.k7>"
        "<cim:ACLineSegment.r>2</cim:ACLineSegment.r></cim:ACLineSegment>"
        "<cim:ACLineSegment rdf:ID=\"small\"><cim:ACLineSegment.r>1</cim:ACLineSegment.r>"
        "<cim:ACLineSegment.r>3</cim:ACLineSegment.r></cim:ACLineSegment>";
    const pelmost::CimDataset ds = decode_ok(body);
    const pelmost::CimEntry* e = ds.find("w");
    ASSERT_NE(e, nullptr);
    // 20000 numbered properties and the resistance make 20001. The repeats of k7, k8 and k9 change
    // values that are there already and add no key.
    EXPECT_EQ(pelmost::copy_fields(*e).fields.size(), 20001u);
    EXPECT_EQ(*pelmost::copy_fields(*e).fields.find("X.k7"), FieldValue::literal_list({"v7", "again", "third"}));
    // The first value of k8 was the text v8. The reference to r has another kind and replaces it,
    // and the reference to s has the same kind as r and joins it, so v8 is gone from the list.
    EXPECT_EQ(*pelmost::copy_fields(*e).fields.find("X.k8"), FieldValue::resource_list({"r", "s"}));
    // k9 changes its kind twice, from text to a reference and back to text, and keeps just the
    // last value. That is why it is not among the two repeated fields counted below; those are k7
    // and k8.
    EXPECT_EQ(*pelmost::copy_fields(*e).fields.find("X.k9"), FieldValue::literal("lit"));
    EXPECT_EQ(*pelmost::copy_fields(*e).fields.find("X.k19999"), FieldValue::literal("v19999"));
    EXPECT_EQ(pelmost::copy_fields(*e).repeated_fields.size(), 2u);
    // The typed value is read from the same wide object, although its property stands at the end,
    // behind all the unknown ones.
    EXPECT_EQ(e->element->as<morvane::ACLineSegment>()->r, 2.0);
    // The narrow object has the same kind of repeat with one property, and must give the same sort
    // of list. It also follows the wide one directly, so nothing of the wide object's fields may
    // be left over in it.
    const pelmost::CimEntry* small = ds.find("small");
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(*pelmost::copy_fields(*small).fields.find("ACLineSegment.r"), FieldValue::literal_list({"1", "3"}));
    EXPECT_TRUE(pelmost::copy_fields(*small).repeated_fields.contains("ACLineSegment.r"));

    // A wide object nested in a wide one: each keeps its own fields, before and after the nesting.
    std::string nested = "<cim:ACLineSegment rdf:ID=\"outer\">";
    // Forty properties go to the outer object before the nesting begins, so it has already
    // collected many keys when the inner object starts its own collection.
    for (int i = 0; i < 40; ++i) nested += "<cim:X.o" + std::to_string(i) + ">o</cim:X.o" + std::to_string(i) + ">";
    // The property that holds the inner object has a key the inner one uses too.
    nested += "<cim:X.n39><cim:Line rdf:ID=\"inner\">";
    for (int i = 0; i < 40; ++i) nested += "<cim:X.n" + std::to_string(i) + ">n</cim:X.n" + std::to_string(i) + ">";
    nested +=
        "<cim:X.n3>again</cim:X.n3></cim:Line></cim:X.n39><cim:X.o3>again</cim:X.o3><cim:X.after>a</cim:X.after>"
        "</cim:ACLineSegment>";
    const pelmost::CimDataset both = decode_ok(nested);
    const morvane::RdfBlock outer = pelmost::copy_fields(*both.find("outer"));
    const morvane::RdfBlock inner = pelmost::copy_fields(*both.find("inner"));
    // The outer object has its 40 numbered fields, the property that holds the inner node, and the
    // one that comes after it: 42. The inner one has 40, as the second n3 adds no key.
    EXPECT_EQ(outer.fields.size(), 42u);
    EXPECT_EQ(inner.fields.size(), 40u);
    EXPECT_EQ(*outer.fields.find("X.o3"), FieldValue::literal_list({"o", "again"}));
    // Both objects have a field of this name. In the outer one it is a reference to the nested
    // node, in the inner one it is plain text, so a mix-up of the two collections would show up
    // here.
    EXPECT_EQ(*outer.fields.find("X.n39"), FieldValue::resource("inner"));
    EXPECT_EQ(*outer.fields.find("X.o39"), FieldValue::literal("o"));
    EXPECT_EQ(*outer.fields.find("X.after"), FieldValue::literal("a"));
    EXPECT_EQ(*inner.fields.find("X.n3"), FieldValue::literal_list({"n", "again"}));
    EXPECT_EQ(outer.repeated_fields.size(), 1u);
}

// Properties the schema does not know are kept by the object that carries them, not in any
// table of the process: thousands of distinct ones read like known ones and leave the shared
// table of names as it was.
TEST(Reader, UnknownPropertiesAreHeldByTheirObject) {
    // The count is taken before the first decode of this test, so it can be compared with the
    // count at the end. The check is on a difference and not on a fixed number, which would change
    // with the schema.
    const std::size_t names_before = morvane::schema_name_count();
    std::string body = "<cim:ACLineSegment rdf:ID=\"_l\"><cim:IdentifiedObject.name>L</cim:IdentifiedObject.name>";
    for (int i = 0; i < 3000; ++i) {
        // The names are written in the schema's own namespace but are not in the schema, so they
        // are stored by their local part alone, Outside.p0 and so on, without an IRI in front.
        const std::string key = "cim:Outside.p" + std::to_string(i);
        body += "<" + key + ">" + std::to_string(i) + "</" + key + ">";
    }
    body += "</cim:ACLineSegment>";
    {
        pelmost::CimDataset ds = decode_ok(body);
        const pelmost::CimEntry* entry = ds.find("_l");
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(pelmost::block_kept(*entry));  // its element holds none of the unknown keys
        // 3000 invented properties and the object's name. Unlike copy_fields in other tests, this
        // reads the block of the entry directly, which the check before it has shown to be kept.
        EXPECT_EQ(entry->block.fields.size(), 3001u);
        EXPECT_TRUE(entry->block.class_name.is_schema_name());
        for (const auto& [key, value] : entry->block.fields) {
            // Compares two truth values, so it fails in both directions: when an invented key is
            // taken for one of the schema's names, and when the one real name is not recognised as
            // such.
            EXPECT_EQ(key.is_schema_name(), key == "IdentifiedObject.name") << key;
        }
        // Makes sure there is a value before the next line looks into it.
        ASSERT_NE(field(ds, "_l", "Outside.p2999"), std::nullopt);
        EXPECT_EQ(field(ds, "_l", "Outside.p2999")->text(), "2999");
        EXPECT_EQ(field(ds, "_l", "IdentifiedObject.name")->text(), "L");
    }
    // The names met in the document must not have been added to the shared table, or a process
    // that reads many files would grow with each foreign property it meets.
    EXPECT_EQ(morvane::schema_name_count(), names_before);
}

// Every object of a dataset with its fields in byte order (a graph gives them in any order).
std::map<std::string, std::vector<std::string>> objects_of(const pelmost::CimDataset& ds) {
    // An ordered map keyed by mRID takes the order of the objects out of the comparison, in the
    // same way as the sorted lines do for the fields. Two datasets can then be compared with a
    // single equality, and a difference names the object it is in.
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [mrid, entry] : ds) out.emplace(std::string(mrid), pelmost_test::sorted_field_lines(entry));
    return out;
}

// One graph in the forms RDF/XML has for it: each decodes to the objects of the exporters' form.
TEST(Reader, EveryRdfXmlFormOfAGraphGivesItsObjects) {
    const std::string exporter =
        "<cim:BaseVoltage rdf:ID=\"_bv1\"><cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage>"
        "<cim:IdentifiedObject.name>B&amp;V</cim:IdentifiedObject.name></cim:BaseVoltage>\n"
        "<cim:Line rdf:ID=\"_ln\"><cim:IdentifiedObject.name>L</cim:IdentifiedObject.name></cim:Line>\n"
        "<cim:ACLineSegment rdf:about=\"#_l1\"><cim:ConductingEquipment.BaseVoltage rdf:resource=\"#_bv1\"/>"
        "<cim:Equipment.EquipmentContainer rdf:resource=\"#_ln\"/><cim:ACLineSegment.r>0.5</cim:ACLineSegment.r>"
        "</cim:ACLineSegment>\n";
    // The baseline comes from the reader itself, decoding the plainest form, so this test shows
    // that the forms agree with one another; whether the plain form is read correctly is the
    // business of the tests above.
    const auto expected = objects_of(decode_ok(exporter));
    // Guards the baseline: decode_ok returns an empty dataset when it fails, and a comparison
    // against that would say nothing.
    ASSERT_EQ(expected.size(), 3u);
    const std::string bv =
        "<cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage>"
        "<cim:IdentifiedObject.name>B&amp;V</cim:IdentifiedObject.name>";
    const std::string ln = "<cim:IdentifiedObject.name>L</cim:IdentifiedObject.name>";
    // An unfinished tag on purpose: it stops after the hash of the IRI, and each case adds a class
    // name and the closing of the tag.
    const std::string type = "<rdf:type rdf:resource=\"http://iec.ch/TC57/CIM100#";
    struct Case {
        const char* name;
        std::string body;
    };
    // Each body writes the same three objects. In the attribute form the blanks around 400 are
    // trimmed, and the empty description states nothing, or it would be an extra field. A nested
    // node leaves a reference to itself in the property that holds it. Among the references, 95
    // and hexadecimal 5F are the underscore, 35 and hexadecimal 23 the hash, 49 the digit 1; the
    // hash is cut after they are resolved. In the last case Equipment, Conductor and ACLineSegment
    // lie on one line, and the unknown class is passed over.
    const std::vector<Case> cases = {
        {"descriptions typed by rdf:type elements, absolute IRIs",
         "<rdf:Description rdf:about=\"http://example.org/m#_bv1\">" + type + "BaseVoltage\"/>" + bv +
             "</rdf:Description>\n<rdf:Description rdf:about=\"#_ln\">" + ln + type +
             "Line\"/></rdf:Description>\n<rdf:Description rdf:ID=\"_l1\">" + type +
             "ACLineSegment\"/><cim:ConductingEquipment.BaseVoltage rdf:resource=\"http://example.org/m#_bv1\"/>"
             "<cim:Equipment.EquipmentContainer rdf:resource=\"#_ln\"/><cim:ACLineSegment.r>0.5</cim:ACLineSegment.r>"
             "</rdf:Description>\n"},
        {"rdf:type as an attribute, properties as attributes",
         "<rdf:Description rdf:ID=\"_bv1\" rdf:type=\"http://iec.ch/TC57/CIM100#BaseVoltage\" "
         "cim:BaseVoltage.nominalVoltage=\" 400 \" cim:IdentifiedObject.name=\"B&amp;V\"/>\n"
         "<cim:Line rdf:ID=\"_ln\" cim:IdentifiedObject.name=\"L\" cim:IdentifiedObject.description=\"\"/>\n"
         "<cim:ACLineSegment rdf:ID=\"_l1\" cim:ACLineSegment.r=\"0.5\">"
         "<cim:ConductingEquipment.BaseVoltage rdf:resource=\"#_bv1\"/>"
         "<cim:Equipment.EquipmentContainer rdf:resource=\"#_ln\"/></cim:ACLineSegment>\n"},
        {"nodes nested in properties, two deep",
         "<cim:Line rdf:ID=\"_ln\">" + ln +
             "</cim:Line>\n<cim:ACLineSegment rdf:ID=\"_l1\"><cim:ConductingEquipment.BaseVoltage>\n"
             "  <cim:BaseVoltage rdf:about=\"#_bv1\">" +
             bv +
             "</cim:BaseVoltage>\n</cim:ConductingEquipment.BaseVoltage>"
             "<cim:Equipment.EquipmentContainer rdf:resource=\"#_ln\"/><cim:ACLineSegment.r>0.5</cim:ACLineSegment.r>"
             "</cim:ACLineSegment>\n"},
        {"a description whose line is nested in its property",
         "<cim:BaseVoltage rdf:ID=\"_bv1\">" + bv + "</cim:BaseVoltage><rdf:Description rdf:about=\"#_l1\">" + type +
             "ACLineSegment\"/><cim:ConductingEquipment.BaseVoltage rdf:resource=\"#_bv1\"/>"
             "<cim:Equipment.EquipmentContainer><cim:Line rdf:ID=\"_ln\">" +
             ln +
             "</cim:Line></cim:Equipment.EquipmentContainer><cim:ACLineSegment.r>0.5</cim:ACLineSegment.r>"
             "</rdf:Description>\n"},
        {"references in attribute values",
         "<cim:BaseVoltage rdf:ID=\"&#95;bv1\">" + bv + "</cim:BaseVoltage>\n<cim:Line rdf:about=\"&#x23;_ln\">" + ln +
             "</cim:Line>\n<cim:ACLineSegment rdf:ID=\"_l&#49;\"><cim:ConductingEquipment.BaseVoltage "
             "rdf:resource=\"#&#x5F;bv1\"/><cim:Equipment.EquipmentContainer rdf:resource='&#35;_ln'/>"
             "<cim:ACLineSegment.r>0.5</cim:ACLineSegment.r></cim:ACLineSegment>\n"},
        {"several types in one line of descent, and one the schema does not know",
         "<cim:BaseVoltage rdf:ID=\"_bv1\">" + bv + "</cim:BaseVoltage>\n<cim:Line rdf:ID=\"_ln\">" + ln +
             "</cim:Line>\n<cim:Equipment rdf:ID=\"_l1\" rdf:type=\"http://iec.ch/TC57/CIM100#Conductor\">" + type +
             "ACLineSegment\"/>" + type +
             "NoSuchClass\"/><cim:ConductingEquipment.BaseVoltage rdf:resource=\"#_bv1\"/>"
             "<cim:Equipment.EquipmentContainer rdf:resource=\"#_ln\"/><cim:ACLineSegment.r>0.5</cim:ACLineSegment.r>"
             "</cim:Equipment>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(objects_of(decode_ok(c.body)), expected);
    }
    // The document's base named by xml:base: rdf:ID and "base#id" give the same key.
    pelmost::DecodeResult based = pelmost::decode_str(
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:cim=\"http://iec.ch/TC57/CIM100#\" "
        "xml:base=\"http://example.org/m\">\n" +
        exporter.substr(0, exporter.find("<cim:ACLineSegment")) +
        "<cim:ACLineSegment rdf:about=\"http://example.org/m#_l1\"><cim:ConductingEquipment.BaseVoltage "
        "rdf:resource=\"http://example.org/m#_bv1\"/><cim:Equipment.EquipmentContainer rdf:resource=\"#_ln\"/>"
        "<cim:ACLineSegment.r>0.5</cim:ACLineSegment.r></cim:ACLineSegment>\n</rdf:RDF>");
    // Here the first two objects are named by rdf:ID, and the segment and one of its references by
    // the full base. The same keys must come out as without a base, or references between the two
    // styles would not meet.
    ASSERT_TRUE(based) << based.error().message();
    EXPECT_EQ(objects_of(*based), expected);
    // The class is the most specific one: its element, its class list.
    const pelmost::CimDataset typed = decode_ok(cases.back().body);
    // The dataset comes from the last entry of the table, the one with several types, so a new
    // case has to be added in front of that entry. The object was written as Equipment, and the
    // cast succeeds only if its element is of the most specific class.
    EXPECT_NE(typed.find("_l1")->element->as<morvane::ACLineSegment>(), nullptr);
    EXPECT_EQ(mrids(typed.of_class("ACLineSegment")), std::vector<std::string>{"_l1"});
}

// The exporters' objects are read on a fast path that hands over to the general one as soon as
// anything else comes. A root with xml:base (which sends every object down the general path; the
// references here all hold '#', so the base changes no key) against one padded to the same length:
// whatever is put anywhere in or between the objects, both decode alike, errors and their places
// included.
TEST(Reader, TheFastPathReadsAsTheGeneralOne) {
    const std::string base = " xml:base=\"http://example.org/m\"";
    // The fixed parts of this attribute, from the blank to the two quotes, are 11 characters, so
    // the filler is the length of the base attribute less 11: 32 less 11 is 21. Both roots are
    // then equally long, and a column on the root's line means the same in both documents. The
    // prefix p is not used in the texts.
    const std::string pad = " xmlns:p=\"" + std::string(base.size() - 11, 'u') + "\"";
    // The root's start tag is left open, so that either attribute can be added before its closing
    // bracket.
    const std::string head =
        "<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\" xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"";
    // A small sample of what exporters write: objects named by rdf:ID and by rdf:about, a
    // reference, an escaped ampersand, an empty property, an object that closes itself, and one of
    // an unknown class. Blanks stand between some of the tags and not between others, so that
    // insertions meet both.
    const std::string body =
        "\n<cim:ACLineSegment rdf:ID=\"_l\">\n  <cim:IdentifiedObject.name>L &amp; M</cim:IdentifiedObject.name>\n"
        "  <cim:ConductingEquipment.BaseVoltage rdf:resource=\"#_bv\"/>\n  <cim:ACLineSegment.r>0.5</cim:ACLineSegment.r>\n"
        "</cim:ACLineSegment>\n<cim:BaseVoltage rdf:about=\"#_bv\"><cim:BaseVoltage.nominalVoltage>400"
        "</cim:BaseVoltage.nominalVoltage><cim:IdentifiedObject.description/></cim:BaseVoltage>\n"
        "<cim:Terminal rdf:ID=\"_t\"/><cim:NoSuchClass rdf:ID=\"_u\"><cim:X.y>1</cim:X.y></cim:NoSuchClass>\n";
    // Decodes one text under both roots and compares the outcomes, the base first and the padding
    // second. It does not ask whether the text is good or bad; a refusal is fine as long as both
    // refuse it alike.
    const auto same = [&](const std::string& text) {
        SCOPED_TRACE(text);
        pelmost_test::expect_same_decode(pelmost::decode_str(head + base + ">" + text + "</rdf:RDF>\n"),
                                         pelmost::decode_str(head + pad + ">" + text + "</rdf:RDF>\n"));
    };
    same(body);
    // Pieces that can break into the plain form between two tags: some are harmless, some give an
    // error, and some are whole elements that mean one thing between objects and another inside a
    // property.
    const std::vector<std::string> between = {
        "<!--c-->",
        "<![CDATA[x]]>",
        "<?p x?>",
        "&amp;",
        "&bogus;",
        "\r\n",
        "text",
        "<cim:Line rdf:ID=\"_n\"/>",
        "<cim:X.y>v</cim:X.y>",
        "<cim:X.y rdf:resource=\"#_n\"/>",
        "</cim:Other>",
        "<rdf:Description rdf:about=\"#_bv\"><cim:IdentifiedObject.name>d</cim:IdentifiedObject.name></rdf:Description>"};
    // Attributes to be added to start tags. Some repeat or contradict what a tag already has, such
    // as a second identifier or a reference on an object, so many of the results are errors, and
    // those must agree too. Each begins with a blank so that it is separated from what comes
    // before.
    const std::vector<std::string> in_tags = {" cim:IdentifiedObject.description=\"d\"",
                                              " rdf:resource=\"#_q\"",
                                              " xml:lang=\"en\"",
                                              " rdf:datatype=\"http://www.w3.org/2001/XMLSchema#string\"",
                                              " xmlns:x=\"http://x/\"",
                                              " rdf:ID=\"_z\"",
                                              " a=\"&amp;\"",
                                              " rdf:about=\"#_bv\"",
                                              " rdf:parseType=\"Resource\""};
    for (std::size_t at = 0; at < body.size(); ++at) {
        // Chooses the places next to a tag: just before one opens and just after one closes. The
        // test for the offset keeps the first character from looking at the one before the text.
        if (body[at] == '<' || (at > 0 && body[at - 1] == '>')) {
            for (const std::string& piece : between) same(body.substr(0, at) + piece + body.substr(at));
        }
        // Before the end of a start tag (not of an end tag).
        if (body[at] == '>' || (body[at] == '/' && body[at + 1] == '>')) {
            // Goes back to the bracket that opened this tag. End tags are left out, and so is the
            // bracket that follows a slash, because that tag was already handled when the loop
            // stood on the slash; an attribute between slash and bracket would not be in the tag
            // proper.
            const std::size_t lt = body.rfind('<', at);
            if (body[lt + 1] == '/' || body[at - 1] == '/') continue;
            for (const std::string& piece : in_tags) same(body.substr(0, at) + piece + body.substr(at));
        }
    }
}

// The same graph in the other ways RDF/XML has of writing it: one object described by several
// node elements (typed or not, nested or at the top), RDF's names under any prefix bound to its
// namespace, the schema's namespace under any prefix, typed or language-tagged literals, a named
// statement: each gives the objects of the exporters' form.
TEST(Reader, TheGraphWhateverItsNamesAndSplits) {
    const std::string rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
    const std::string cim = "http://iec.ch/TC57/CIM100#";
    // Builds a complete document from a root written as its name followed by its attributes. The
    // end tag takes the part up to the first blank, so each root passed here needs at least one
    // attribute after its name.
    const auto document = [&](const std::string& root, const std::string& body) {
        return "<?xml version=\"1.0\"?>\n<" + root + ">\n" + body + "\n</" + root.substr(0, root.find(' ')) + ">\n";
    };
    const std::string standard = "rdf:RDF xmlns:rdf=\"" + rdf + "\" xmlns:cim=\"" + cim + "\"";
    const std::string name = "<cim:IdentifiedObject.name>B</cim:IdentifiedObject.name>";
    const std::string voltage = "<cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage>";
    const std::string container = "<cim:Equipment.EquipmentContainer rdf:resource=\"#_ln\"/>";
    const std::string exporter =
        "<cim:BaseVoltage rdf:ID=\"_bv\">" + name + voltage + "</cim:BaseVoltage>\n<cim:Line rdf:ID=\"_ln\"/>\n" +
        "<cim:ACLineSegment rdf:ID=\"_l\"><cim:ConductingEquipment.BaseVoltage rdf:resource=\"#_bv\"/>" + container +
        "</cim:ACLineSegment>";
    const pelmost::DecodeResult reference = pelmost::decode_str(document(standard, exporter));
    ASSERT_TRUE(reference) << reference.error().message();
    const auto expected = objects_of(*reference);
    // All three objects must be in the baseline, or the comparisons below would be made against
    // less than the graph.
    ASSERT_EQ(expected.size(), 3u);
    const std::string line_and_segment =
        "<cim:Line rdf:ID=\"_ln\"/>\n<cim:ACLineSegment rdf:ID=\"_l\"><cim:ConductingEquipment.BaseVoltage "
        "rdf:resource=\"#_bv\"/>" +
        container + "</cim:ACLineSegment>";
    struct Case {
        const char* name;
        std::string root;
        std::string body;
    };
    // The root varies as well as the body, since several cases turn on what the prefixes are bound
    // to. Where BaseVoltage is split, its name and its voltage are stated in different elements,
    // so losing either element would lose a field. The element of an unknown class adds its
    // voltage because it names an object whose class is given elsewhere. Datatype, language tag
    // and the identifier of a statement must leave nothing behind in the fields, or the lines
    // would differ from the baseline.
    const std::vector<Case> cases = {
        {"one object in two typed elements, rdf:about twice", standard,
         "<cim:BaseVoltage rdf:about=\"#_bv\">" + name + "</cim:BaseVoltage>\n" + line_and_segment +
             "\n<cim:BaseVoltage rdf:about=\"#_bv\">" + voltage + "</cim:BaseVoltage>"},
        {"rdf:ID and rdf:about naming one node", standard,
         "<cim:BaseVoltage rdf:ID=\"_bv\">" + name + "</cim:BaseVoltage>\n" + line_and_segment +
             "\n<cim:BaseVoltage rdf:about=\"#_bv\">" + voltage + "</cim:BaseVoltage>"},
        {"an untyped description before the typed element", standard,
         "<rdf:Description rdf:about=\"#_bv\">" + name + "</rdf:Description>\n<cim:BaseVoltage rdf:ID=\"_bv\">" +
             voltage + "</cim:BaseVoltage>\n" + line_and_segment},
        {"an untyped description after it, and one of a class the schema does not know", standard,
         "<cim:BaseVoltage rdf:ID=\"_bv\"/>\n<rdf:Description rdf:about=\"#_bv\">" + name + "</rdf:Description>\n" +
             line_and_segment + "\n<cim:NoSuchClass rdf:about=\"#_bv\">" + voltage + "</cim:NoSuchClass>"},
        {"a nested node and a top-level one", standard,
         "<cim:Line rdf:ID=\"_ln\"/>\n<cim:ACLineSegment rdf:ID=\"_l\"><cim:ConductingEquipment.BaseVoltage>"
         "<rdf:Description rdf:about=\"#_bv\">" +
             name + "</rdf:Description></cim:ConductingEquipment.BaseVoltage>" + container +
             "</cim:ACLineSegment>\n<cim:BaseVoltage rdf:ID=\"_bv\">" + voltage + "</cim:BaseVoltage>"},
        {"RDF's namespace under another prefix", "r:RDF xmlns:r=\"" + rdf + "\" xmlns:cim=\"" + cim + "\"",
         "<r:Description r:ID=\"_bv\"><r:type r:resource=\"" + cim + "BaseVoltage\"/>" + name + voltage +
             "</r:Description>\n<cim:Line r:about=\"#_ln\"/>\n<cim:ACLineSegment r:ID=\"_l\">"
             "<cim:ConductingEquipment.BaseVoltage r:resource=\"#_bv\"/><cim:Equipment.EquipmentContainer "
             "r:resource=\"#_ln\"/></cim:ACLineSegment>"},
        {"RDF's namespace the default one, and bound on an element",
         "RDF xmlns=\"" + rdf + "\" xmlns:cim=\"" + cim + "\"",
         "<Description xmlns:rdf=\"" + rdf + "\" rdf:about=\"#_bv\"><type rdf:resource=\"" + cim + "BaseVoltage\"/>" +
             name + voltage + "</Description>\n<cim:Line xmlns:q=\"" + rdf +
             "\" q:ID=\"_ln\"/>\n<cim:ACLineSegment xmlns:rdf=\"" + rdf +
             "\" rdf:ID=\"_l\">"
             "<cim:ConductingEquipment.BaseVoltage rdf:resource=\"#_bv\"/>" +
             container + "</cim:ACLineSegment>"},
        {"the prefix rdf bound elsewhere",
         "r:RDF xmlns:r=\"" + rdf + "\" xmlns:rdf=\"http://example.org/other#\" xmlns:cim=\"" + cim + "\"",
         "<cim:BaseVoltage r:ID=\"_bv\">" + name + voltage +
             "</cim:BaseVoltage>\n<cim:Line r:ID=\"_ln\"/>\n<cim:ACLineSegment r:ID=\"_l\">"
             "<cim:ConductingEquipment.BaseVoltage r:resource=\"#_bv\"/><cim:Equipment.EquipmentContainer "
             "r:resource=\"#_ln\"/></cim:ACLineSegment>"},
        {"the schema's namespace under another prefix and as the default one",
         "rdf:RDF xmlns:rdf=\"" + rdf + "\" xmlns:c=\"" + cim + "\" xmlns=\"" + cim + "\"",
         "<c:BaseVoltage rdf:ID=\"_bv\"><c:IdentifiedObject.name>B</c:IdentifiedObject.name>"
         "<BaseVoltage.nominalVoltage>400</BaseVoltage.nominalVoltage></c:BaseVoltage>\n<Line rdf:ID=\"_ln\"/>\n"
         "<ACLineSegment rdf:ID=\"_l\"><ConductingEquipment.BaseVoltage rdf:resource=\"#_bv\"/>"
         "<Equipment.EquipmentContainer rdf:resource=\"#_ln\"/></ACLineSegment>"},
        {"RDF's syntax attributes without a prefix", standard,
         "<cim:BaseVoltage ID=\"_bv\">" + name + voltage +
             "</cim:BaseVoltage>\n<cim:Line about=\"#_ln\"/>\n"
             "<cim:ACLineSegment rdf:ID=\"_l\"><cim:ConductingEquipment.BaseVoltage resource=\"#_bv\"/>" +
             container + "</cim:ACLineSegment>"},
        {"typed and language-tagged literals", standard + " xml:lang=\"en\"",
         "<cim:BaseVoltage rdf:ID=\"_bv\" xml:lang=\"de\"><cim:IdentifiedObject.name xml:lang=\"fr\" "
         "rdf:datatype=\"http://www.w3.org/2001/XMLSchema#string\">B</cim:IdentifiedObject.name>"
         "<cim:BaseVoltage.nominalVoltage rdf:datatype=\"http://www.w3.org/2001/XMLSchema#float\">400"
         "</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>\n" +
             line_and_segment},
        {"a datatype that is not the schema's: the text is read as the schema has the field", standard,
         "<cim:BaseVoltage rdf:ID=\"_bv\">" + name +
             "<cim:BaseVoltage.nominalVoltage rdf:datatype=\"http://www.w3.org/2001/XMLSchema#string\">400"
             "</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>\n" +
             line_and_segment},
        {"a named statement (rdf:ID on a property element)", standard,
         "<cim:BaseVoltage rdf:ID=\"_bv\"><cim:IdentifiedObject.name rdf:ID=\"_statement\">B"
         "</cim:IdentifiedObject.name>" +
             voltage + "</cim:BaseVoltage>\n" + line_and_segment},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pelmost::DecodeResult result = pelmost::decode_str(document(c.root, c.body));
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(objects_of(*result), expected);
    }
    // There rdf:ID is a property of that namespace, held as unknown properties are: under its IRI.
    pelmost::DecodeResult elsewhere = pelmost::decode_str(
        document("r:RDF xmlns:r=\"" + rdf + "\" xmlns:rdf=\"http://example.org/other#\" xmlns:cim=\"" + cim + "\"",
                 "<cim:BaseVoltage rdf:ID=\"not-an-identifier\" r:about=\"#_bv\"/>"));
    ASSERT_TRUE(elsewhere) << elsewhere.error().message();
    // With the prefix rdf bound to another namespace, the key is that namespace followed by the
    // local name, ID. The object itself is named through the prefix r, which is the one bound to
    // RDF here, so its key is not taken from the other attribute.
    EXPECT_EQ(*field(*elsewhere, "_bv", "http://example.org/other#ID"), FieldValue::literal("not-an-identifier"));
    // A field stated by two descriptions is stated twice, as in one element: with two values, a
    // list of both whose single-valued field reads the later one; given again, a list of the
    // same value twice (which the checks take as one value). The key is repeated either way.
    const pelmost::CimDataset twice = decode_ok(
        "<cim:BaseVoltage rdf:ID=\"_bv\"><cim:IdentifiedObject.name>first</cim:IdentifiedObject.name>"
        "<cim:ACLineSegment.x rdf:resource=\"#a\"/></cim:BaseVoltage>\n"
        "<rdf:Description rdf:about=\"#_bv\"><cim:IdentifiedObject.name>second</cim:IdentifiedObject.name>"
        "</rdf:Description>\n<cim:BaseVoltage rdf:about=\"#_bv\"><cim:ACLineSegment.x rdf:resource=\"#a\"/>"
        "</cim:BaseVoltage>");
    EXPECT_EQ(*field(twice, "_bv", "IdentifiedObject.name"), FieldValue::literal_list({"first", "second"}));
    EXPECT_EQ(twice.find_element("_bv")->as<morvane::BaseVoltage>()->name, "second");
    // The same reference is kept twice and not merged, so the list tells that two descriptions
    // stated it.
    EXPECT_EQ(*field(twice, "_bv", "ACLineSegment.x"), FieldValue::resource_list({"a", "a"}));
    EXPECT_TRUE(pelmost::field_repeated(*twice.find("_bv"), "IdentifiedObject.name"));
    EXPECT_TRUE(pelmost::field_repeated(*twice.find("_bv"), "ACLineSegment.x"));
    EXPECT_EQ(mrids(twice.of_class("BaseVoltage")), std::vector<std::string>{"_bv"});
    // Statements in RDF's own vocabulary that the schema has no field for are held by their
    // node as unknown properties are (under their IRI), and leave the rest of it whole.
    const pelmost::CimDataset vocabulary = decode_ok("<cim:BaseVoltage rdf:ID=\"_bv\"><rdf:li>one</rdf:li>" + name +
                                                     "<rdf:_2 rdf:resource=\"#x\"/>" + voltage +
                                                     "<rdf:value>v</rdf:value></cim:BaseVoltage>");
    // The key is RDF's namespace followed by the local name. The two fields checked after these
    // stand between and behind them in the text, which shows that reading went on normally.
    EXPECT_EQ(*field(vocabulary, "_bv", rdf + "li"), FieldValue::literal("one"));
    EXPECT_EQ(*field(vocabulary, "_bv", rdf + "_2"), FieldValue::resource("x"));
    EXPECT_EQ(*field(vocabulary, "_bv", "IdentifiedObject.name"), FieldValue::literal("B"));
    EXPECT_EQ(*field(vocabulary, "_bv", "BaseVoltage.nominalVoltage"), FieldValue::literal("400"));
}

// A relative reference without '#' is resolved against the xml:base in force (the root's, an
// element's own, nested ones against the outer); without a base it stays as written.
TEST(Reader, XmlBaseResolvesRelativeIdentifiers) {
    pelmost::DecodeResult result = pelmost::decode_str(
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:cim=\"http://iec.ch/TC57/CIM100#\" "
        "xml:base=\"http://example.org/dir/model#frag\">\n"
        "<cim:BaseVoltage rdf:about=\"sub/a\"/>\n"
        "<cim:BaseVoltage rdf:about=\"../b?q\"/>\n"
        "<cim:BaseVoltage rdf:about=\"/c\"/>\n"
        "<cim:BaseVoltage rdf:about=\"urn:uuid:d\"/>\n"
        "<cim:BaseVoltage rdf:ID=\"e\"/>\n"
        "<cim:BaseVoltage xml:base=\"http://other.org/x/\" rdf:about=\"f\"/>\n"
        "<cim:ACLineSegment rdf:ID=\"l\" xml:base=\"../other/\"><cim:ConductingEquipment.BaseVoltage "
        "rdf:resource=\"g\"/><cim:Equipment.EquipmentContainer xml:base=\"http://third.org/\" rdf:resource=\"./h\"/>"
        "</cim:ACLineSegment>\n"
        "<cim:BaseVoltage rdf:about=\"\"/>\n"
        "</rdf:RDF>");
    ASSERT_TRUE(result) << result.error().message();
    // The base is used without its fragment. A relative path replaces the last segment, model, so
    // sub/a becomes dir/sub/a; two dots go up one step, and a leading slash starts at the host.
    // The URN is absolute and stays. Identifiers given by rdf:ID, e and l, are not resolved. The
    // empty rdf:about names the base document itself.
    for (const char* key : {"http://example.org/dir/sub/a", "http://example.org/b?q", "http://example.org/c",
                            "urn:uuid:d", "e", "http://other.org/x/f", "l", "http://example.org/dir/model"}) {
        EXPECT_NE(result->find(key), nullptr) << key;
    }
    // The segment's own base is relative and is first resolved against the root's: from dir, up
    // one step and into other. The reference g is then resolved against that.
    EXPECT_EQ(field(*result, "l", "ConductingEquipment.BaseVoltage")->text(), "http://example.org/other/g");
    // The property has a base of its own, which takes the place of the segment's for this one
    // reference; the single dot means the same directory and disappears.
    EXPECT_EQ(field(*result, "l", "Equipment.EquipmentContainer")->text(), "http://third.org/h");
    const pelmost::CimDataset plain = decode_ok("<cim:BaseVoltage rdf:about=\"sub/a\"/>\n");
    EXPECT_NE(plain.find("sub/a"), nullptr);
}

// An object's key is its rdf:ID (an XML name, no '#' in it) or the text after the last '#' of its
// rdf:about, and a reference's that of rdf:resource, however many '#' the value holds and wherever
// they stand, in the
// exporters' form (the value alone in its tag) and with other attributes beside it, with and
// without an xml:base in force (which only a value without '#' is resolved against).
// A declaration holds for its element and what it holds, shadowing the same prefix's outer one,
// which is back in force once the element ends, however deep the nesting: each node below
// declares p for the schema's namespace or another in turn, and names itself by p after its
// nested node has ended; the innermost declares nothing and takes its parent's p.
TEST(Reader, NamespaceDeclarationsHoldForTheirElementAtAnyDepth) {
    // The depth has to be even: the innermost node takes the prefix of level 1999, and the check
    // on it expects an odd level, whose names are held under their IRI. It is also deep enough to
    // show a reader that cannot cope with long chains of nested nodes.
    constexpr std::size_t kDepth = 2000;
    // Even levels bind the prefix to the schema's namespace, odd ones to a namespace that carries
    // their own number. A level that wrongly used a neighbour's binding would therefore store its
    // name under a different key.
    const auto ns_of = [](std::size_t level) {
        return level % 2 == 0 ? std::string("http://iec.ch/TC57/CIM100#")
                              : "http://example.org/" + std::to_string(level) + "#";
    };
    std::string body;
    for (std::size_t level = 0; level < kDepth; ++level) {
        body += "<cim:Terminal rdf:ID=\"t" + std::to_string(level) + "\" xmlns:p=\"" + ns_of(level) +
                "\"><cim:Terminal.ConnectivityNode>";
    }
    body +=
        "<cim:ConnectivityNode rdf:ID=\"last\"><p:IdentifiedObject.name>in</p:IdentifiedObject.name>"
        "</cim:ConnectivityNode>";
    // Counts down from 1999 to 0; the decrement inside the condition lets the unsigned counter
    // stop after 0 without wrapping round. Each name is written after the nested node has ended,
    // when the level's own binding must be back.
    for (std::size_t level = kDepth; level-- > 0;) {
        body += "</cim:Terminal.ConnectivityNode><p:IdentifiedObject.name>n" + std::to_string(level) +
                "</p:IdentifiedObject.name></cim:Terminal>";
    }
    const pelmost::CimDataset ds = decode_ok(body + "\n");
    for (std::size_t level = 0; level < kDepth; ++level) {
        const std::string id = "t" + std::to_string(level);
        // A name in the schema's namespace is stored by its local part, and one in another
        // namespace under the whole IRI, so the key to look for alternates with the level.
        const std::string key = level % 2 == 0 ? "IdentifiedObject.name" : ns_of(level) + "IdentifiedObject.name";
        ASSERT_EQ(field(ds, id, key), FieldValue::literal("n" + std::to_string(level))) << id;
    }
    // The innermost node's p is its parent's (the last level, odd: another namespace).
    EXPECT_EQ(field(ds, "last", ns_of(kDepth - 1) + "IdentifiedObject.name"), FieldValue::literal("in"));
    // Outside every declaration, p is bound nowhere again.
    const pelmost::DecodeResult after = pelmost::decode_str(
        kHead + body +
        "<cim:Terminal rdf:ID=\"x\"><p:IdentifiedObject.name>x</p:IdentifiedObject.name></cim:Terminal>" + kTail);
    // The added object stands after the whole chain and uses the prefix once more. If a binding
    // had leaked out of its element, this document would decode.
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message(),
              "ill-formed document: prefix `p` of `p:IdentifiedObject.name` is not bound to a namespace");
}

TEST(Reader, KeysAreTheTextAfterTheLastHash) {
    const std::string objects =
        "<cim:BaseVoltage rdf:ID=\"_a\"/>\n"
        "<cim:BaseVoltage rdf:about=\"#_b\"/>\n"
        "<cim:BaseVoltage rdf:about=\"c#d\"/>\n"
        "<cim:BaseVoltage rdf:about=\"#_e\"/>\n"
        "<cim:BaseVoltage rdf:about=\"f#g#h\"/>\n"
        "<cim:BaseVoltage rdf:about=\"http://x/m#i\"/>\n"
        "<cim:BaseVoltage rdf:about=\"##j\"/>\n"
        "<cim:BaseVoltage rdf:about=\"k#k\" cim:IdentifiedObject.name=\"n\"/>\n"
        "<cim:BaseVoltage rdf:about=\"#l#m\" cim:IdentifiedObject.name=\"n\"/>\n"
        "<cim:ACLineSegment rdf:ID=\"s\"><cim:ConductingEquipment.BaseVoltage rdf:resource=\"#p#q\"/>"
        "<cim:Equipment.EquipmentContainer rdf:resource=\"#_r\"/></cim:ACLineSegment>\n";
    // One key for each of the ten objects, in document order. A value such as f#g#h gives h, and
    // two hashes in front of j are both dropped.
    const std::vector<std::string> keys = {"_a", "_b", "d", "_e", "h", "i", "j", "k", "m", "s"};
    // The same objects are read without a base and with one. Each rdf:about and rdf:resource here
    // holds a hash, so the keys must be the same in both rounds.
    for (const std::string& base : std::vector<std::string>{"", " xml:base=\"http://example.org/dir/model\""}) {
        SCOPED_TRACE(base);
        const pelmost::DecodeResult result = pelmost::decode_str(
            "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
            "xmlns:cim=\"http://iec.ch/TC57/CIM100#\"" +
            base + ">\n" + objects + "</rdf:RDF>");
        ASSERT_TRUE(result) << result.error().message();
        for (const std::string& key : keys) EXPECT_NE(result->find(key), nullptr) << key;
        // Nine BaseVoltage elements must give nine objects; if two of the values were cut down to
        // the same key, they would be joined and the count would be lower.
        EXPECT_EQ(result->count_of("BaseVoltage"), 9U);
        EXPECT_EQ(field(*result, "s", "ConductingEquipment.BaseVoltage")->text(), "q");
        EXPECT_EQ(field(*result, "s", "Equipment.EquipmentContainer")->text(), "_r");
    }
}

// What has no place in a dataset is refused at its place, never dropped: an object or a
// property's node without identifier, blank nodes, rdf:parseType, text beside a node, classes of
// one object that are not in one line of descent, bad references in the attributes the reader uses.
// (The body starts on line 2.)
TEST(Reader, FormsThatCannotBecomeObjectsAreRefusedAtTheirPlace) {
    // The messages have two beginnings. This one is for input the dataset has no place for, such
    // as blank nodes or classes of another namespace; the next is for input that breaks the rules
    // of RDF/XML, such as text beside a node element.
    const std::string not_read = "RDF/XML not read: ";
    const std::string ill = "ill-formed RDF/XML: ";
    const std::string needs = ": an object needs `rdf:ID` or `rdf:about`";
    // The segment's start tag is 30 characters long, so a property right behind it is at column
    // 31, and what that property holds begins at 40. Stray text is placed at its first character
    // that is not blank: after the nested Line, the word late is at 63 and not at 62. Classes that
    // do not fit are named in the order in which the object got them, and the error is placed at
    // the later element. The case with the open element shows that a wrong end tag is reported
    // before complaints about what the element holds.
    const std::vector<PlacedError> cases = {
        {"an object without identifier", "<cim:BaseVoltage>\n</cim:BaseVoltage>",
         not_read + "object `<cim:BaseVoltage>` has no identifier" + needs, 2, 1},
        {"a self-closing one", "<cim:BaseVoltage cim:BaseVoltage.nominalVoltage=\"1\"/>",
         not_read + "object `<cim:BaseVoltage>` has no identifier" + needs, 2, 1},
        {"an identifier under a prefix of another namespace",
         "<cim:Line r:about=\"#x\" xmlns:r=\"http://example.org/r#\"/>",
         not_read + "object `<cim:Line>` has no identifier" + needs, 2, 1},
        {"a description typed later",
         "<rdf:Description>\n  <rdf:type rdf:resource=\"http://iec.ch/TC57/CIM100#Line\"/>\n</rdf:Description>",
         not_read + "object `<rdf:Description>` has no identifier" + needs, 2, 1},
        {"an identifier that ends in '#'", "<cim:Line rdf:about=\"http://x/m#\"/>",
         not_read + "object `<cim:Line>` has an empty identifier", 2, 1},
        {"a blank node", "<cim:Line rdf:nodeID=\"b1\"/>",
         not_read + "object `<cim:Line>` is a blank node (`rdf:nodeID`)" + needs, 2, 1},
        {"a reference to a blank node",
         "<cim:ACLineSegment rdf:ID=\"l\"> <cim:Equipment.EquipmentContainer rdf:nodeID=\"b\"/></cim:ACLineSegment>",
         not_read + "property `<cim:Equipment.EquipmentContainer>` refers to a blank node (`rdf:nodeID`)" + needs, 2,
         32},
        {"a nested node of an unknown class without identifier",
         "<cim:ACLineSegment rdf:ID=\"l\"><cim:Equipment.EquipmentContainer>\n  <cim:Other/>\n"
         "</cim:Equipment.EquipmentContainer></cim:ACLineSegment>",
         not_read + "object `<cim:Other>` has no identifier" + needs, 3, 3},
        {"parseType Resource",
         "<cim:ACLineSegment rdf:ID=\"l\"><cim:X.y rdf:parseType=\"Resource\"/></cim:ACLineSegment>",
         not_read + "`rdf:parseType=\"Resource\"` of property `<cim:X.y>`", 2, 31},
        {"parseType Literal",
         "<cim:ACLineSegment rdf:ID=\"l\"><cim:X.y rdf:parseType='Literal'><b>x</b></cim:X.y></cim:ACLineSegment>",
         not_read + "`rdf:parseType=\"Literal\"` of property `<cim:X.y>`", 2, 31},
        {"parseType Collection",
         "<cim:ACLineSegment rdf:ID=\"l\"><cim:X.y rdf:parseType=\"Collection\"><cim:Line rdf:ID=\"a\"/></cim:X.y></cim:ACLineSegment>",
         not_read + "`rdf:parseType=\"Collection\"` of property `<cim:X.y>`", 2, 31},
        {"property attributes on a property",
         "<cim:ACLineSegment rdf:ID=\"l\"><cim:X.y rdf:resource=\"#a\" cim:Z.w=\"1\"/></cim:ACLineSegment>",
         not_read + "property attributes on property `<cim:X.y>` (they describe an object without identifier)", 2, 31},
        {"a class for the node a property names",
         "<cim:ACLineSegment rdf:ID=\"l\"><cim:X.y rdf:resource=\"#a\" rdf:type=\"http://x#Line\"/></cim:ACLineSegment>",
         not_read + "property attributes on property `<cim:X.y>` (they describe an object without identifier)", 2, 31},
        {"a class as text", "<cim:ACLineSegment rdf:ID=\"l\"><rdf:type>Line</rdf:type></cim:ACLineSegment>",
         not_read + "`<rdf:type>` holds text: a class is named by `rdf:resource`", 2, 31},
        {"text before a node",
         "<cim:ACLineSegment rdf:ID=\"l\"><cim:X.y>text<cim:Line rdf:ID=\"a\"/></cim:X.y></cim:ACLineSegment>",
         ill + "property `<cim:X.y>` holds both text and a node element", 2, 44},
        {"text after a node",
         "<cim:ACLineSegment rdf:ID=\"l\"><cim:X.y><cim:Line rdf:ID=\"a\"/> late</cim:X.y></cim:ACLineSegment>",
         ill + "property `<cim:X.y>` holds both text and a node element", 2, 63},
        {"CDATA after a node",
         "<cim:ACLineSegment rdf:ID=\"l\"><cim:X.y><cim:Line rdf:ID=\"a\"/><![CDATA[x]]></cim:X.y></cim:ACLineSegment>",
         ill + "property `<cim:X.y>` holds both text and a node element", 2, 62},
        {"two nodes",
         "<cim:ACLineSegment rdf:ID=\"l\"><cim:X.y><cim:Line rdf:ID=\"a\"/><cim:Line rdf:ID=\"b\"/></cim:X.y></cim:ACLineSegment>",
         ill + "property `<cim:X.y>` holds more than one node element", 2, 62},
        {"a node beside rdf:resource",
         "<cim:ACLineSegment rdf:ID=\"l\"><cim:X.y rdf:resource=\"#a\"><cim:Line rdf:ID=\"b\"/></cim:X.y></cim:ACLineSegment>",
         ill + "property `<cim:X.y>` holds a node element besides `rdf:resource`", 2, 58},
        {"classes not in one line of descent",
         "<cim:Line rdf:ID=\"x\" rdf:type=\"http://iec.ch/TC57/CIM100#BaseVoltage\"/>",
         not_read + "object `x` is of the classes `Line` and `BaseVoltage`, and neither is a kind of the other", 2, 1},
        {"one object described by unrelated classes",
         "<cim:Line rdf:ID=\"x\"/>\n<cim:Terminal rdf:ID=\"t\"/><cim:BaseVoltage rdf:about=\"#x\"/>",
         not_read + "object `x` is of the classes `Line` and `BaseVoltage`, and neither is a kind of the other", 3, 27},
        {"a nested node of an unrelated class",
         "<cim:Line rdf:ID=\"x\"/><cim:Terminal rdf:ID=\"t\"><cim:X.y><cim:BaseVoltage rdf:about=\"#x\"/></cim:X.y>"
         "</cim:Terminal>",
         not_read + "object `x` is of the classes `Line` and `BaseVoltage`, and neither is a kind of the other", 2, 57},
        {"an untyped description beside an unrelated class",
         "<rdf:Description rdf:about=\"#x\"><rdf:type rdf:resource=\"http://iec.ch/TC57/CIM100#BaseVoltage\"/>"
         "</rdf:Description><cim:Line rdf:ID=\"x\"/>",
         not_read + "object `x` is of the classes `BaseVoltage` and `Line`, and neither is a kind of the other", 2,
         115},
        {"text in a node element", "<cim:Line rdf:ID=\"a\">\n  stray <cim:X.y>1</cim:X.y></cim:Line>",
         ill + "object `<cim:Line>` holds text: its values are given by property elements", 3, 3},
        {"CDATA in a node element", "<cim:Line rdf:ID=\"a\"><![CDATA[ x]]></cim:Line>",
         ill + "object `<cim:Line>` holds text: its values are given by property elements", 2, 22},
        {"text in the root", "<cim:Line rdf:ID=\"a\"/> notes &bogus;",
         ill + "`<rdf:RDF>` holds text: only objects (node elements) stand in it", 2, 24},
        {"content beside rdf:resource",
         "<cim:ACLineSegment rdf:ID=\"l\"><cim:X.y rdf:resource=\"#a\">text</cim:X.y></cim:ACLineSegment>",
         ill + "property `<cim:X.y>` holds content besides `rdf:resource`: its value is given once", 2, 58},
        {"rdf:ID beside rdf:about", "<cim:Line rdf:ID=\"a\" rdf:about=\"#b\"/>",
         ill + "object `<cim:Line>` is named twice: a node element takes one of `rdf:ID`, `rdf:about` and "
               "`rdf:nodeID`",
         2, 22},
        {"a class of another version's CIM namespace",
         "<old:Line xmlns:old=\"http://iec.ch/TC57/2013/CIM-schema-cim16#\" rdf:ID=\"a\"/>",
         not_read + "`old:Line` is in the namespace `http://iec.ch/TC57/2013/CIM-schema-cim16#`, which is not the "
                    "CIM namespace `http://iec.ch/TC57/CIM100#` of the CGMES 3.0 schema",
         2, 1},
        {"a type of another version's CIM namespace",
         "<rdf:Description rdf:about=\"#a\"><rdf:type rdf:resource=\"http://iec.ch/TC57/CIM100-old#Line\"/>"
         "</rdf:Description>",
         not_read + "`http://iec.ch/TC57/CIM100-old#Line` is in the namespace `http://iec.ch/TC57/CIM100-old#`, "
                    "which is not the CIM namespace `http://iec.ch/TC57/CIM100#` of the CGMES 3.0 schema",
         2, 33},
        {"an element left open before a node the grammar refuses",
         "<cim:Line rdf:ID=\"a\">\n  <cim:Open>\n  <cim:IdentifiedObject.name>x</cim:IdentifiedObject.name>\n"
         "</cim:Line>",
         "ill-formed document: expected `</cim:Open>`, but `</cim:Line>` was found", 5, 1},
        {"an unknown entity in an identifier", "<cim:Line rdf:ID=\"a&bogus;\"/>", kUnknownBogus, 2, 20},
        {"an unterminated reference in a reference",
         "<cim:Line rdf:ID=\"a\"><cim:X.y rdf:resource=\"#x&amp\"/></cim:Line>",
         "Error while escaping character at range 2..6: Cannot find ';' after '&'", 2, 47},
        {"a bad character reference in a property attribute", "<cim:Line rdf:ID=\"a\" cim:X.y=\"&#0;\"/>",
         "invalid character reference: 0x0 character is not permitted in XML", 2, 31},
        {"a bad reference in xml:base", "<cim:Line rdf:ID=\"a\" xml:base=\"&nope;\"/>",
         "entity `&nope;` is not known: only `&lt;`, `&gt;`, `&amp;`, `&apos;`, `&quot;` and character "
         "references such as `&#160;` are read (entities that a document type declaration defines are not)",
         2, 32},
    };
    for (const PlacedError& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "<rdf:RDF>\n" + c.body + "\n</rdf:RDF>\n";
        pelmost::DecodeResult result = pelmost::decode_str(text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        ASSERT_TRUE(result.error().position());
        EXPECT_EQ(result.error().position()->line, c.line);
        EXPECT_EQ(result.error().position()->column, c.column);
    }
    // Still skipped as unknown classes are: nodes of no known class at the top, with or without
    // identifier, and what they hold besides objects.
    const pelmost::CimDataset skipped = decode_ok(
        "<cim:Other><cim:X.y>1</cim:X.y></cim:Other>\n<rdf:Description rdf:about=\"#d\"/>\n"
        "<rdf:Description rdf:nodeID=\"b\"><cim:X.y><cim:Line rdf:ID=\"kept\"/></cim:X.y></rdf:Description>\n");
    // Just the nested Line becomes an object. Around it are an unknown class without identifier,
    // an untyped description with one, and a blank node without a type, which are passed over at
    // the top level; a blank node of a known class, and an unknown class without identifier inside
    // a property, are refused in the table above.
    EXPECT_EQ(skipped.size(), 1u);
    EXPECT_NE(skipped.find("kept"), nullptr);
}

// Outside the root only white space, comments and processing instructions may stand, and an XML
// declaration only first (after white space at most): anything else is an error at its byte.
TEST(Reader, MarkupOutsideTheRootIsAnErrorAtItsByte) {
    // The declaration is 21 characters long, so something directly behind it on the same line is
    // at column 22.
    const std::string decl = "<?xml version=\"1.0\"?>";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> message;  // nothing: decodes
        // The defaults stand for cases that decode, where no position is looked at.
        std::size_t line = 0, column = 0;
    };
    const std::string before = "ill-formed document: text is not allowed before the root element";
    const std::string after = "ill-formed document: text is not allowed after the root element";
    const std::vector<Case> cases = {
        {"white space around everything but the declaration",
         decl + "\n <!-- c --> <?pi?>\n<rdf:RDF/>\n \t\n<!-- e -->\n",
         {}},
        {"white space before the declaration", " \n" + decl + "<rdf:RDF/>",
         "ill-formed document: the XML declaration must be at the start of the document", 2, 1},
        {"a byte-order mark before the declaration", "\xEF\xBB\xBF" + decl + "<rdf:RDF/>", {}},
        {"text before the declaration", " x" + decl + "<rdf:RDF/>", before, 1, 2},
        {"text between the declaration and the root", decl + "\n  notes\n<rdf:RDF/>", before, 2, 3},
        {"CDATA before the root", decl + "<![CDATA[x]]><rdf:RDF/>", before, 1, 22},
        {"text after the root", decl + "<rdf:RDF></rdf:RDF>\n\n  trailing", after, 3, 3},
        {"a reference after the root", "<rdf:RDF/>&amp;", after, 1, 11},
        {"CDATA after the root", "<rdf:RDF/> <![CDATA[ ]]>", after, 1, 12},
        {"a second declaration", decl + "\n" + decl + "<rdf:RDF/>",
         "ill-formed document: only one XML declaration is allowed, but a second one was found", 2, 1},
        {"a declaration inside the root", decl + "<rdf:RDF>\n  " + decl + "</rdf:RDF>",
         "ill-formed document: only one XML declaration is allowed, but a second one was found", 2, 3},
        {"a declaration after a comment", "<!-- c -->" + decl + "<rdf:RDF/>",
         "ill-formed document: the XML declaration must be at the start of the document", 1, 11},
        {"a declaration after the root", "<rdf:RDF/>\n" + decl,
         "ill-formed document: the XML declaration must be at the start of the document", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool model : {false, true}) {
            pelmost::DecodeResult result = model ? pelmost::decode_model_text(c.text) : pelmost::decode_str(c.text);
            // For a case without a message it is enough that the text decodes; the checks below
            // need an error, so the round ends here. Both entry points are tried, as the rules
            // outside the root are the same for them.
            if (!c.message) {
                EXPECT_TRUE(result) << result.error().message();
                continue;
            }
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), *c.message);
            ASSERT_TRUE(result.error().position());
            EXPECT_EQ(result.error().position()->line, c.line);
            EXPECT_EQ(result.error().position()->column, c.column);
        }
    }
}

}  // namespace
