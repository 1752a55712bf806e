// Decoding one text in parts on several threads gives what decoding it whole gives: the same
// dataset (objects, fields, elements, class lists in order), or the same error at the same place.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pelmost/parted_decode.hpp"
#include "same_decode.hpp"
#include "whole_again.hpp"

std::atomic<std::size_t> pelmost_test::decodes_whole_again{0};

void pelmost::on_decoded_whole_again() noexcept {
    pelmost_test::decodes_whole_again.fetch_add(1, std::memory_order_relaxed);
}

namespace {

using pelmost_test::counting_whole_again;

std::size_t parts_of(std::string_view text, bool model, std::size_t part_bytes) {
    return pelmost::PartedDecode(text, model, part_bytes).parts();
}

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\" xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
    "         xml:base=\"http://example.org/model\">\n";
const std::string kTail = "</rdf:RDF>\n";

std::string bv(const std::string& id, const std::string& name) {
    return "  <cim:BaseVoltage rdf:ID=\"" + id + "\">\n    <cim:IdentifiedObject.name>" + name +
           "</cim:IdentifiedObject.name>\n    <cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage>\n"
           "  </cim:BaseVoltage>\n";
}

// The same for an object met before, named by rdf:about (rdf:ID names an object once).
std::string bv_again(const std::string& id, const std::string& name) {
    std::string out = bv(id, name);
    out.replace(out.find("rdf:ID=\""), 8, "rdf:about=\"#");
    return out;
}

std::string line(const std::string& about, const std::string& base) {
    return "  <cim:ACLineSegment rdf:about=\"#" + about +
           "\">\n    <cim:ConductingEquipment.BaseVoltage rdf:resource=\"#" + base +
           "\"/>\n    <cim:ACLineSegment.r>0.5</cim:ACLineSegment.r>\n  </cim:ACLineSegment>\n";
}

pelmost::DecodeResult decode_whole(std::string_view text, bool model) {
    return model ? pelmost::decode_model_text(text) : pelmost::decode_str(text);
}

// What tiny parts do with a document: cut and decoded in parts; cut, then decoded again as a
// whole (an error seen); cut wrongly, then decoded in parts from memory (read on past the wrong
// cut) but again as a whole when read part by part; either.
enum class Path { Split, FallBack, WrongCut, Any };

struct Case {
    const char* name;
    std::string text;
    Path path;
};

std::vector<Case> cases() {
    const std::string three = bv("b1", "one") + line("l1", "b1") + bv("b2", "two");
    return {
        {"plain objects", kHead + three + kTail, Path::Split},
        {"a model header that gives the objects their profile",
         kHead + bv("h1", "x") +
             "<md:FullModel rdf:about=\"urn:uuid:h\"><md:Model.profile>"
             "http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0</md:Model.profile></md:FullModel>\n" +
             three + kTail,
         Path::Split},
        {"objects that follow each other without white space",
         kHead +
             "<cim:BaseVoltage rdf:ID=\"a\"/><cim:BaseVoltage rdf:ID=\"b\"></cim:BaseVoltage>"
             "<cim:ACLineSegment rdf:ID=\"c\"><cim:ACLineSegment.r>1</cim:ACLineSegment.r></cim:ACLineSegment>" +
             kTail,
         Path::Split},
        {"namespaces declared on objects",
         kHead +
             "<x:BaseVoltage xmlns:x=\"http://iec.ch/TC57/CIM100#\" rdf:ID=\"n1\"><x:IdentifiedObject.name>n"
             "</x:IdentifiedObject.name></x:BaseVoltage>\n" +
             bv("n2", "m") + "<cim:ACLineSegment xmlns:eu=\"http://iec.ch/TC57/CIM100-European#\" rdf:ID=\"n3\"/>\n" +
             kTail,
         Path::Split},
        {"a root with another prefix and a byte-order mark",
         "\xEF\xBB\xBF<r:RDF xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" + three + "</r:RDF>",
         Path::Split},
        {"comments and processing instructions between objects",
         kHead + bv("c1", "x") + "<!-- a note --><!-- <cim:BaseVoltage rdf:ID=\"fake\"> -->\n<?pi a?>\n" +
             line("c2", "c1") + "<!-- <cim:BaseVoltage rdf:ID=\"fake2\"/> -->" + bv("c3", "y") + kTail,
         Path::Split},
        {"values made of text, CDATA, comments and line ends",
         kHead + bv("v1", "a<!-- c -->b<![CDATA[<cim:BaseVoltage rdf:ID=\"fake\"/>]]>\r\nc<?pi?>") + line("v2", "v1") +
             bv("v3", "\r\n<![CDATA[ x ]]>\r") + kTail,
         Path::Split},
        {"what looks like an object inside a comment",
         kHead + bv("d1", "x") + "<!--> <cim:BaseVoltage rdf:ID=\"fake\">\n<cim:BaseVoltage rdf:ID=\"f2\"> -->\n" +
             bv("d2", "y") + kTail,
         Path::WrongCut},
        // (CDATA that is not white space may not stand between objects.)
        {"what looks like an object inside CDATA",
         kHead + bv("e1", "x") + "<![CDATA[</x> <cim:BaseVoltage rdf:ID=\"fake\"> ]]>" + bv("e2", "y") + kTail,
         Path::FallBack},
        // Comments and CDATA inside values that hold what looks like the start of an object: the
        // cut made there is noticed, and the text is read on from the part before it.
        {"what looks like an object inside a comment in a value",
         kHead + bv("w1", "x") + bv("w2", "a<!-- </x> <cim:BaseVoltage rdf:ID=\"fake\"> -->b") + line("w3", "w2") +
             bv("w4", "y") + kTail,
         Path::WrongCut},
        {"what looks like an object inside CDATA in a value",
         kHead + bv("w1", "x") + bv("w2", "a<![CDATA[</x> <cim:BaseVoltage rdf:ID=\"fake\"/> ]]>b") +
             bv("w3", "<![CDATA[<i/> <cim:Line rdf:about=\"#f\">]]>") + line("w4", "w2") + kTail,
         Path::WrongCut},
        // A property element with rdf:ID after another property's end tag looks like an object.
        {"reified properties",
         kHead + bv("q1", "x") +
             "<cim:ACLineSegment rdf:ID=\"q2\"><cim:ACLineSegment.r>1</cim:ACLineSegment.r>\n"
             "  <cim:IdentifiedObject.name rdf:ID=\"s1\">n</cim:IdentifiedObject.name>\n"
             "  <cim:ConductingEquipment.BaseVoltage rdf:ID=\"s2\" rdf:resource=\"#q1\"/>\n"
             "  <cim:ACLineSegment.x rdf:ID=\"s3\">2</cim:ACLineSegment.x></cim:ACLineSegment>\n" +
             bv("q3", "y") + line("q4", "q3") + kTail,
         Path::WrongCut},
        {"a wrong cut, then an error two parts on",
         kHead + bv("w1", "a<!-- </x> <cim:BaseVoltage rdf:ID=\"fake\"> -->b") + bv("w2", "y") + bv("w3", "&nope;") +
             bv("w4", "z") + kTail,
         Path::FallBack},
        {"wrong cuts in two places",
         kHead + bv("w1", "a<!-- </x> <cim:BaseVoltage rdf:ID=\"f1\"> -->b") + bv("w2", "y") + line("w3", "w2") +
             bv("w4", "<![CDATA[</x> <cim:BaseVoltage rdf:ID=\"f2\"/>]]>") + bv("w5", "z") + kTail,
         Path::WrongCut},
        // Descriptions of one object in several parts, of no known class and typed, join as the
        // whole decode joins them: held ones before the first typed one, later ones after it.
        {"descriptions before their object's typed one, in other parts",
         kHead +
             "<rdf:Description rdf:about=\"#o1\"><cim:IdentifiedObject.name>first</cim:IdentifiedObject.name>"
             "<cim:BaseVoltage.nominalVoltage>1</cim:BaseVoltage.nominalVoltage></rdf:Description>\n" +
             bv("o0", "z") +
             "<rdf:Description rdf:about=\"#o1\"><cim:IdentifiedObject.name>second</cim:IdentifiedObject.name>"
             "<cim:IdentifiedObject.description>d</cim:IdentifiedObject.description></rdf:Description>\n" +
             line("o2", "o1") + bv("o1", "third") + kTail,
         Path::Split},
        {"descriptions after their object's typed one, in other parts",
         kHead + bv("o1", "first") + line("o2", "o1") +
             "<rdf:Description rdf:about=\"#o1\"><cim:IdentifiedObject.name>second</cim:IdentifiedObject.name>"
             "</rdf:Description>\n" +
             bv("o3", "z") +
             "<rdf:Description rdf:about=\"#o2\"><cim:ConductingEquipment.BaseVoltage rdf:resource=\"#o3\"/>"
             "<cim:IdentifiedObject.name>l</cim:IdentifiedObject.name></rdf:Description>\n" +
             kTail,
         Path::Split},
        {"an object typed by a class, then by a subclass, described between",
         kHead +
             "<cim:ConductingEquipment rdf:about=\"#p1\"><cim:IdentifiedObject.name>a</cim:IdentifiedObject.name>"
             "</cim:ConductingEquipment>\n" +
             "<rdf:Description rdf:about=\"#p1\"><cim:IdentifiedObject.name>b</cim:IdentifiedObject.name>"
             "</rdf:Description>\n" +
             bv("p0", "z") +
             "<cim:ACLineSegment rdf:about=\"#p1\"><cim:ACLineSegment.r>3</cim:ACLineSegment.r>"
             "</cim:ACLineSegment>\n" +
             "<rdf:Description rdf:about=\"#p1\"><cim:ACLineSegment.r>4</cim:ACLineSegment.r></rdf:Description>\n" +
             "<rdf:Description rdf:about=\"#p2\"><cim:ACLineSegment.r>4</cim:ACLineSegment.r></rdf:Description>\n" +
             "<cim:ACLineSegment rdf:about=\"#p2\"/>\n" + kTail,
         Path::Split},
        // What no part types is held for the other files of a set, joined in document order.
        {"descriptions of an object no part types, in several parts",
         kHead +
             "<rdf:Description rdf:about=\"#u1\"><cim:IdentifiedObject.name>a</cim:IdentifiedObject.name>"
             "<cim:ACLineSegment.r>1</cim:ACLineSegment.r></rdf:Description>\n" +
             bv("u0", "z") +
             "<rdf:Description rdf:about=\"#u1\"><cim:IdentifiedObject.name>b</cim:IdentifiedObject.name>"
             "</rdf:Description>\n" +
             line("u2", "u0") +
             "<rdf:Description rdf:about=\"#u3\"><cim:ACLineSegment.x>2</cim:ACLineSegment.x></rdf:Description>\n" +
             kTail,
         Path::Split},
        // Objects whose class is given alone are built from the statements of every part.
        {"objects given their class alone, then one statement a description",
         kHead +
             "<rdf:Description rdf:about=\"#c1\"><rdf:type rdf:resource=\"http://iec.ch/TC57/CIM100#BaseVoltage\"/>"
             "</rdf:Description>\n"
             "<rdf:Description rdf:about=\"#c1\"><cim:IdentifiedObject.name>a</cim:IdentifiedObject.name>"
             "</rdf:Description>\n" +
             bv("c0", "z") +
             "<rdf:Description rdf:about=\"#c1\"><cim:IdentifiedObject.name>b</cim:IdentifiedObject.name>"
             "</rdf:Description>\n"
             "<cim:Line rdf:ID=\"c2\"/>\n<cim:ConductingEquipment rdf:ID=\"c3\"/>\n"
             "<rdf:Description rdf:about=\"#c3\"><cim:IdentifiedObject.name>c</cim:IdentifiedObject.name>"
             "</rdf:Description>\n<cim:ACLineSegment rdf:about=\"#c3\"/>\n"
             "<rdf:Description rdf:about=\"#c3\"><cim:ACLineSegment.r>2</cim:ACLineSegment.r></rdf:Description>\n"
             "<cim:BaseVoltage rdf:about=\"#c1\"/>\n" +
             kTail,
         Path::Split},
        {"descriptions of an object typed by two unrelated classes",
         kHead + bv("u1", "a") +
             "<rdf:Description rdf:about=\"#u1\"><cim:IdentifiedObject.name>b"
             "</cim:IdentifiedObject.name></rdf:Description>\n" +
             bv("u0", "z") + "<cim:Terminal rdf:about=\"#u1\"/>\n" + kTail,
         Path::FallBack},
        // A literal and a reference under one key: which one stays depends on the order the
        // descriptions are joined in, which parts keep as the whole decode does.
        {"one key given as a literal and as a reference in several descriptions",
         kHead +
             "<rdf:Description rdf:about=\"#m1\"><cim:IdentifiedObject.name>a</cim:IdentifiedObject.name>"
             "</rdf:Description>\n" +
             "<rdf:Description rdf:about=\"#m1\"><cim:IdentifiedObject.name rdf:resource=\"#x\"/></rdf:Description>\n" +
             bv("m0", "z") +
             "<rdf:Description rdf:about=\"#m1\"><cim:IdentifiedObject.name>c</cim:IdentifiedObject.name>"
             "</rdf:Description>\n" +
             "<cim:BaseVoltage rdf:about=\"#m1\"><cim:IdentifiedObject.name rdf:resource=\"#y\"/></cim:BaseVoltage>\n" +
             "<rdf:Description rdf:about=\"#m1\"><cim:IdentifiedObject.name>e</cim:IdentifiedObject.name>"
             "</rdf:Description>\n" +
             kTail,
         Path::Any},
        {"nested nodes described again elsewhere",
         kHead +
             "<cim:ACLineSegment rdf:ID=\"n1\"><cim:Equipment.EquipmentContainer>\n"
             "<cim:Line rdf:about=\"#n2\"><cim:IdentifiedObject.name>a</cim:IdentifiedObject.name></cim:Line>"
             "</cim:Equipment.EquipmentContainer></cim:ACLineSegment>\n" +
             "<rdf:Description rdf:about=\"#n2\"><cim:IdentifiedObject.name>b</cim:IdentifiedObject.name>"
             "</rdf:Description>\n" +
             bv("n0", "z") +
             "<cim:Terminal rdf:ID=\"n3\"><cim:Terminal.ConductingEquipment><rdf:Description rdf:about=\"#n1\">"
             "<cim:IdentifiedObject.name>c</cim:IdentifiedObject.name></rdf:Description>"
             "</cim:Terminal.ConductingEquipment></cim:Terminal>\n" +
             kTail,
         Path::Split},
        {"'>' inside attribute values",
         kHead + "<cim:ACLineSegment rdf:ID=\"g1\" note=\"a > b\"/>\n" +
             "<cim:ACLineSegment rdf:ID=\"g2\" note=\"> x\"><cim:ACLineSegment.r>2</cim:ACLineSegment.r>"
             "</cim:ACLineSegment>\n" +
             bv("g3", "z") + kTail,
         Path::Split},
        // '<' in a value is an error; the cut the scan finds inside the value is noticed.
        {"'>' and tags inside attribute values",
         kHead + "<cim:ACLineSegment rdf:ID=\"g1\" note=\"a > b\"/>\n" +
             "<cim:ACLineSegment rdf:ID=\"g2\" note=\"> <cim:BaseVoltage rdf:ID='fake'>\"><cim:ACLineSegment.r>2"
             "</cim:ACLineSegment.r></cim:ACLineSegment>\n" +
             bv("g3", "z") + kTail,
         Path::FallBack},
        // A node nested in a property follows the property's start tag: no cut is made before it.
        {"an object nested in a property",
         kHead +
             "<cim:ACLineSegment rdf:ID=\"h1\"><cim:Equipment.EquipmentContainer>\n"
             "<cim:Line rdf:about=\"#h2\"/></cim:Equipment.EquipmentContainer></cim:ACLineSegment>\n" +
             bv("h3", "z") + kTail,
         Path::Split},
        {"nodes nested two deep, typed by rdf:type, with property attributes",
         kHead +
             "<rdf:Description rdf:about=\"#t1\" cim:IdentifiedObject.name=\"T&amp;1\">\n"
             "  <rdf:type rdf:resource=\"http://iec.ch/TC57/CIM100#Terminal\"/>\n"
             "  <cim:Terminal.ConductingEquipment>\n"
             "    <cim:ACLineSegment rdf:about=\"#t2\">\n"
             "      <cim:Equipment.EquipmentContainer>\n"
             "        <rdf:Description rdf:about=\"#t3\" rdf:type=\"http://iec.ch/TC57/CIM100#Line\"/>\n"
             "      </cim:Equipment.EquipmentContainer>\n"
             "    </cim:ACLineSegment>\n"
             "  </cim:Terminal.ConductingEquipment>\n"
             "</rdf:Description>\n" +
             bv("t4", "x") + line("t5", "t4") + kTail,
         Path::Split},
        // The root's xml:base resolves a relative rdf:about in every part.
        {"relative identifiers under the root's base",
         kHead + bv("r1", "x") + "<cim:BaseVoltage rdf:about=\"sub/r2\"/>\n" + bv("r3", "y") +
             "<cim:BaseVoltage rdf:about=\"../r4\"/>\n" + kTail,
         Path::Split},
        {"an object without an identifier in a middle part",
         kHead + three +
             "<cim:BaseVoltage><cim:IdentifiedObject.name>anonymous</cim:IdentifiedObject.name></cim:BaseVoltage>\n" +
             three + kTail,
         Path::FallBack},
        {"text beside a nested node in a middle part",
         kHead + three +
             "<cim:ACLineSegment rdf:ID=\"n1\"><cim:Equipment.EquipmentContainer>x<cim:Line rdf:about=\"#n2\"/>"
             "</cim:Equipment.EquipmentContainer></cim:ACLineSegment>\n" +
             three + kTail,
         Path::FallBack},
        {"text after the root", kHead + three + kTail + "trailing words\n", Path::FallBack},
        {"a second XML declaration in a middle part", kHead + three + "<?xml version=\"1.0\"?>\n" + three + kTail,
         Path::FallBack},
        {"text before the root",
         "<?xml version=\"1.0\"?>\nnotes\n" + kHead.substr(kHead.find('\n') + 1) + three + kTail, Path::Any},
        {"one mRID described in several parts, also by a subclass",
         kHead + bv("x", "one") + line("y", "x") + bv_again("x", "two") +
             "<cim:ConductingEquipment rdf:ID=\"y\"><cim:IdentifiedObject.name>n</cim:IdentifiedObject.name>"
             "</cim:ConductingEquipment>\n<cim:ACLineSegment rdf:about=\"#y\"/>\n" +
             kTail,
         Path::Split},
        {"unknown classes, with and without an identifier",
         kHead + bv("k0", "w") + "<cim:NoSuchClass rdf:ID=\"u\"><cim:X.y>1</cim:X.y></cim:NoSuchClass>\n" +
             "<cim:NoSuchClass><cim:IdentifiedObject.name>anonymous</cim:IdentifiedObject.name></cim:NoSuchClass>\n" +
             bv("k1", "a &amp; b") + kTail,
         Path::Split},
        {"text between objects", kHead + bv("k0", "w") + "stray text &bogus;\n" + bv("k1", "a &amp; b") + kTail,
         Path::Any},
        // Statements of no known class join the object of their name in another part.
        {"a description of no known class naming an object of another part",
         kHead + bv("j1", "x") +
             "<rdf:Description rdf:about=\"#j2\"><cim:IdentifiedObject.name>named"
             "</cim:IdentifiedObject.name></rdf:Description>\n" +
             three + bv("j2", "y") + kTail,
         Path::Split},
        {"descriptions of no known class naming nothing the text describes",
         kHead + bv("j3", "x") +
             "<rdf:Description rdf:about=\"#nothing\"><cim:IdentifiedObject.name>n"
             "</cim:IdentifiedObject.name></rdf:Description>\n" +
             three + kTail,
         Path::Split},
        {"RDF's namespace under another prefix (no cut is found)",
         "<r:RDF xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:cim=\"http://iec.ch/TC57/CIM100#\">"
         "<cim:BaseVoltage r:ID=\"p\"/><cim:BaseVoltage r:about=\"#q\"/></r:RDF>",
         Path::Any},
        {"objects after the root is closed",
         kHead + bv("m0", "w") + bv("m1", "x") + kTail + "<rdf:RDF>" + bv("m2", "y") + bv("m3", "z") + "</rdf:RDF>\n",
         Path::FallBack},
        {"an empty root", kHead + kTail, Path::Any},
        {"a self-closing root", "<?xml version=\"1.0\"?>\n<rdf:RDF/>\n", Path::Any},
        {"white space only", "  \n\t\n", Path::Any},
        {"nothing", "", Path::Any},
        {"a document type declaration", "<!DOCTYPE rdf:RDF [<!ENTITY e \"v\">]>\n" + kHead + three + kTail, Path::Any},
        {"a root of another name", "<html>" + three + "</html>", Path::Any},
        {"an error in the last part", kHead + three + bv("bad", "a &bogus; b") + kTail, Path::FallBack},
        {"an error in the first part", kHead + bv("bad", "&#0;") + three + kTail, Path::FallBack},
        {"errors in two parts: the first one counts",
         kHead + bv("bad1", "&#xD800;") + three + bv("bad2", "&nope;") + kTail, Path::FallBack},
        {"a mismatched end tag in a middle part",
         kHead + three + "<cim:BaseVoltage rdf:ID=\"q\"></cim:Other>\n" + three + kTail, Path::FallBack},
        {"a repeated attribute in a middle part",
         kHead + three + "<cim:BaseVoltage rdf:ID=\"p1\" rdf:ID=\"p2\"/>\n" + three + kTail, Path::FallBack},
        {"an unquoted value in a middle part",
         kHead + three + "<cim:BaseVoltage rdf:ID=\"p3\"><cim:X.y rdf:resource=#p1/></cim:BaseVoltage>\n" + three +
             kTail,
         Path::FallBack},
        {"a second root in a middle part", kHead + three + kTail + kHead.substr(kHead.find('\n') + 1) + three + kTail,
         Path::FallBack},
        {"a NUL in a middle part", kHead + three + bv("z", std::string("a\0b", 3)) + three + kTail, Path::FallBack},
        {"the root not closed", kHead + three, Path::FallBack},
        {"an object not closed at the end", kHead + three + "<cim:BaseVoltage rdf:ID=\"open\">", Path::FallBack},
        {"an end tag too many", kHead + three + kTail + "</rdf:RDF>", Path::FallBack},
        {"a tag not closed at the end", kHead + three + "<cim:BaseVoltage rdf:ID=\"", Path::FallBack},
    };
}

TEST(PartedDecode, EqualsTheWholeDecode) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        for (const bool model : {false, true}) {
            const pelmost::DecodeResult whole = decode_whole(c.text, model);
            // Tiny parts cut before every object the scan finds; larger ones group objects.
            for (const std::size_t part_bytes :
                 {std::size_t{1}, std::size_t{60}, std::size_t{200}, std::size_t{1} << 20}) {
                for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
                    SCOPED_TRACE("model " + std::to_string(model) + ", part bytes " + std::to_string(part_bytes) +
                                 ", threads " + std::to_string(threads));
                    const std::size_t parts = parts_of(c.text, model, part_bytes);
                    bool decoded_whole_again = true;
                    const pelmost::DecodeResult parted = counting_whole_again(decoded_whole_again, [&] {
                        return pelmost::decode_text_in_parts(c.text, model, part_bytes, threads);
                    });
                    pelmost_test::expect_same_decode(whole, parted);
                    // What the text describes only without a class, as the whole text holds it for
                    // the other files of a set (one part is the whole text).
                    pelmost::DecodeResult held = pelmost::decode_text_in_parts(c.text, model, c.text.size(), 1);
                    if (held && parted) pelmost_test::expect_same_unclassed(*held, *parted);
                    if (held && std::string_view(c.name).starts_with("descriptions of an object no part")) {
                        EXPECT_EQ(held->unclassed_count(), 2u);
                    }
                    if (c.path != Path::Any && part_bytes == 1) {
                        EXPECT_GE(parts, 2u);
                        EXPECT_EQ(decoded_whole_again, c.path == Path::FallBack);
                    }
                    if (part_bytes >= c.text.size()) {
                        EXPECT_EQ(parts, 1u);
                    }
                }
            }
        }
    }
}

// Room reserved in the table for the objects of more text than this one (a set merged into it
// later), or of less, changes nothing the decode gives, on the parts' path and the fall-back
// alike.
TEST(PartedDecode, RoomForMoreTextChangesNothing) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        for (const bool model : {false, true}) {
            const pelmost::DecodeResult whole = decode_whole(c.text, model);
            for (const std::size_t part_bytes : {std::size_t{1}, std::size_t{60}}) {
                for (const std::size_t bytes : {std::size_t{0}, c.text.size() / 2, c.text.size() * 1000}) {
                    SCOPED_TRACE("model " + std::to_string(model) + ", part bytes " + std::to_string(part_bytes) +
                                 ", room for " + std::to_string(bytes));
                    pelmost::PartedDecode decode(c.text, model, part_bytes);
                    decode.reserve_for_bytes(bytes);
                    for (std::size_t i = 0; i < decode.parts(); ++i) decode.decode_part(i);
                    for (std::size_t i = 0; i < decode.parts(); ++i) decode.assemble_part(i, 1);
                    pelmost_test::expect_same_decode(whole, decode.finish());
                }
            }
        }
    }
}

// A text cut and decoded the way a large file is: its bytes are read into place only as they
// are needed (the windows the cuts are looked for in, then each part before it is decoded), and
// each part's bytes are wiped once it is decoded, before any part is assembled (a part cut
// wrongly has its bytes read again); the whole text is read again only when the decode falls
// back to it. read_to_cut receives the bytes read while cutting.
pelmost::DecodeResult decode_read_part_by_part(const std::string& text, bool model, std::size_t part_bytes,
                                               std::size_t window, std::size_t* parts = nullptr,
                                               std::size_t* read_to_cut = nullptr) {
    std::string region(text.size(), '\0');
    std::size_t read = 0;
    const pelmost::PartedDecode::ReadText read_text = [&](std::size_t begin, std::size_t end, char* to) {
        EXPECT_LE(begin, end);
        EXPECT_LE(end, text.size());
        if (begin > end || end > text.size()) return false;
        text.copy(to, end - begin, begin);
        read += end - begin;
        return true;
    };
    pelmost::PartedDecode decode(region, model, part_bytes, read_text, window);
    if (read_to_cut != nullptr) *read_to_cut = read;
    if (parts != nullptr) *parts = decode.parts();
    for (std::size_t i = 0; i < decode.parts(); ++i) {
        const std::string_view part = decode.part_text(i);
        const auto begin = static_cast<std::size_t>(part.data() - region.data());
        text.copy(region.data() + begin, part.size(), begin);
        decode.decode_part(i);
        std::fill_n(region.data() + begin, part.size(), '\0');
    }
    for (std::size_t i = 0; i < decode.parts(); ++i) decode.assemble_part(i, 1);
    if (decode.needs_whole_text()) region = text;
    return decode.finish();
}

// Read part by part, with windows from a couple of bytes (every look at the text needs more of
// it, and tags do not fit: fewer cuts are found) to larger than the text, a text decodes as it
// does whole; with windows that hold the tags it takes the path it takes in parts from memory.
TEST(PartedDecode, ReadPartByPartEqualsTheWholeDecode) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        for (const bool model : {false, true}) {
            const pelmost::DecodeResult whole = decode_whole(c.text, model);
            for (const std::size_t part_bytes : {std::size_t{1}, std::size_t{60}, std::size_t{1} << 20}) {
                for (const std::size_t window :
                     {std::size_t{2}, std::size_t{7}, std::size_t{64}, std::size_t{16} << 10}) {
                    SCOPED_TRACE("model " + std::to_string(model) + ", part bytes " + std::to_string(part_bytes) +
                                 ", window " + std::to_string(window));
                    std::size_t parts = 0;
                    bool decoded_whole_again = true;
                    pelmost_test::expect_same_decode(whole, counting_whole_again(decoded_whole_again, [&] {
                                                         return decode_read_part_by_part(c.text, model, part_bytes,
                                                                                         window, &parts);
                                                     }));
                    if (c.path != Path::Any && part_bytes == 1 && window >= 64) {
                        EXPECT_GE(parts, 2u);
                        EXPECT_EQ(decoded_whole_again, c.path == Path::FallBack);
                    }
                    if (part_bytes >= c.text.size()) {
                        EXPECT_EQ(parts, 1u);
                    }
                }
            }
        }
    }
}

// Cutting a long text reads a window at each cut and the start up to the root, not the text;
// what comes before the root (however long) is read as far as the root, and no further.
TEST(PartedDecode, CuttingReadsOnlyWindows) {
    std::string objects;
    for (int i = 0; i < 8000; ++i) objects += bv("b" + std::to_string(i), "n") + line("l" + std::to_string(i), "b1");
    const std::string prologue = "<!-- " + std::string(100000, '-') + "- -->\n";
    for (const std::string& before : {std::string(), prologue}) {
        const std::string text = "<?xml version=\"1.0\"?>\n" + before + kHead.substr(kHead.find('\n') + 1) + objects +
                                 kTail;
        constexpr std::size_t part_bytes = 64 << 10;
        constexpr std::size_t window = 4 << 10;
        std::size_t parts = 0;
        bool decoded_whole_again = true;
        std::size_t read = 0;
        pelmost_test::expect_same_decode(
            pelmost::decode_model_text(text), counting_whole_again(decoded_whole_again, [&] {
                return decode_read_part_by_part(text, true, part_bytes, window, &parts, &read);
            }));
        EXPECT_FALSE(decoded_whole_again);
        EXPECT_GE(parts, text.size() / part_bytes - 1);
        // The start grows fourfold until it holds the root start tag; each cut reads a window and
        // a little before it.
        EXPECT_LE(read, 4 * (before.size() + kHead.size()) + window + parts * (window + 256));
        EXPECT_LT(read, text.size() / 4);
    }
}

// Cut short at every byte, a document decodes in parts as it decodes whole: the same objects
// or the same error (text and position), whichever part the cut falls in.
TEST(PartedDecode, TruncatedAtEveryByte) {
    const std::string doc = kHead + bv("b1", "one &amp; two") + "<!-- c -->" + line("l1", "b1") +
                            "<cim:Terminal rdf:ID=\"t\"/>\n" + bv("b2", "&#65;") + kTail;
    for (std::size_t cut = 0; cut <= doc.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::string_view text = std::string_view(doc).substr(0, cut);
        for (const bool model : {false, true}) {
            const pelmost::DecodeResult whole = decode_whole(text, model);
            pelmost_test::expect_same_decode(whole, pelmost::decode_text_in_parts(text, model, 1, 3));
            pelmost_test::expect_same_decode(whole, decode_read_part_by_part(std::string(text), model, 1, 5));
        }
    }
}

// A large text with one fault in its middle fails in parts of 64 KiB on four threads, and read
// part by part, as it fails whole: the same error at the same byte, the parts thrown away.
TEST(PartedDecode, AFaultInTheMiddleOfALargeTextIsTheWholeDecodesError) {
    std::string half;
    for (int i = 0; i < 4000; ++i) half += bv("b" + std::to_string(i), "n") + line("l" + std::to_string(i), "b1");
    struct Fault {
        std::string text;
        std::string message;
        std::size_t at;  // where in text the error is
    };
    const std::string repeated = "<cim:BaseVoltage rdf:ID=\"x\" rdf:ID=\"y\"/>\n";
    const std::string unquoted = "<cim:BaseVoltage rdf:ID=x/>\n";
    const std::string lt = "<cim:BaseVoltage rdf:ID=\"a<b\"/>\n";
    const std::string second_root = kTail + kHead.substr(kHead.find('\n') + 1);
    const std::string nul = bv("z", std::string("a\0b", 3));
    const std::vector<Fault> faults = {
        {repeated, "appears more than once", repeated.rfind("rdf:ID")},
        {unquoted, "is not enclosed", unquoted.find('x')},
        {lt, "`<` is not allowed", lt.find("<b")},
        {second_root, "only one root element", second_root.find("<rdf:RDF")},
        {nul, "0x0 character", nul.find('\0')},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.message);
        const std::string text = kHead + half + fault.text + half + kTail;
        const pelmost::DecodeResult whole = pelmost::decode_model_text(text);
        ASSERT_FALSE(whole);
        EXPECT_NE(whole.error().message().find(fault.message), std::string::npos) << whole.error().message();
        EXPECT_EQ(whole.error().offset(), (kHead + half).size() + fault.at);
        bool decoded_whole_again = false;
        pelmost_test::expect_same_decode(whole, counting_whole_again(decoded_whole_again, [&] {
                                             return pelmost::decode_text_in_parts(text, true, 64 << 10, 4);
                                         }));
        EXPECT_GE(parts_of(text, true, 64 << 10), 8u);
        EXPECT_TRUE(decoded_whole_again);
        pelmost_test::expect_same_decode(whole, decode_read_part_by_part(text, true, 64 << 10, 16 << 10));
    }
}

// A NUL byte put anywhere in a document is the error, at its byte, whole and in parts: what
// comes before it is well-formed, and what it cuts short (a tag, a reference) is not reported.
TEST(PartedDecode, ANulAtEveryByteIsTheError) {
    const std::string doc = kHead + bv("b1", "one &amp; two") + "<!-- c -->" + line("l1", "b1") +
                            "<cim:Terminal rdf:ID=\"t\"/>\n<![CDATA[x]]><?pi a?>" + bv("b2", "&#65;") + kTail;
    for (std::size_t at = 0; at <= doc.size(); ++at) {
        SCOPED_TRACE(at);
        std::string text = doc;
        text.insert(at, 1, '\0');
        for (const bool model : {false, true}) {
            const pelmost::DecodeResult whole = decode_whole(text, model);
            ASSERT_FALSE(whole);
            EXPECT_EQ(whole.error().message(), "syntax error: 0x0 character is not permitted in XML");
            EXPECT_EQ(whole.error().offset(), at);
            pelmost_test::expect_same_decode(whole, pelmost::decode_text_in_parts(text, model, 1, 3));
            pelmost_test::expect_same_decode(whole, decode_read_part_by_part(text, model, 1, 5));
        }
    }
}

// The public models, each file in parts of 64 KiB on four threads.
TEST(PartedDecode, RealModelsEqualTheWholeDecode) {
    std::size_t split_files = 0;
    for (const char* model : {"MicroGrid", "SmallGrid"}) {
        const std::filesystem::path dir = std::filesystem::path(PELMOST_CGMES_DATA) / model;
        if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no data in " << dir;
        for (const auto& file : std::filesystem::directory_iterator(dir)) {
            if (file.path().extension() != ".xml") continue;
            SCOPED_TRACE(file.path().string());
            std::ifstream in(file.path(), std::ios::binary);
            std::stringstream buffer;
            buffer << in.rdbuf();
            const std::string text = buffer.str();
            bool decoded_whole_again = true;
            const pelmost::DecodeResult parted = counting_whole_again(
                decoded_whole_again, [&] { return pelmost::decode_text_in_parts(text, true, 64 << 10, 4); });
            pelmost_test::expect_same_decode(pelmost::decode_model_text(text), parted);
            EXPECT_FALSE(decoded_whole_again);
            if (parts_of(text, true, 64 << 10) > 1) ++split_files;
        }
    }
    EXPECT_GT(split_files, 5u);
}

}  // namespace
