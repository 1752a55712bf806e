#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pelmost/xml_tokenizer.hpp"

namespace {

std::vector<std::string> events(std::string_view input) {
    pelmost::XmlTokenizer tokenizer(input);
    std::vector<std::string> out;
    pelmost::XmlEvent event;
    while (true) {
        if (!tokenizer.next(event)) {
            out.push_back("error " + tokenizer.error().message());
            return out;
        }
        switch (event.kind) {
            case pelmost::XmlEventKind::Start:
                out.push_back("start " + std::string(event.name) + "|" + std::string(event.attributes));
                break;
            case pelmost::XmlEventKind::Empty:
                out.push_back("empty " + std::string(event.name) + "|" + std::string(event.attributes));
                break;
            case pelmost::XmlEventKind::End: out.push_back("end " + std::string(event.name)); break;
            case pelmost::XmlEventKind::Text: out.push_back("text " + std::string(event.text)); break;
            case pelmost::XmlEventKind::CData: out.push_back("cdata " + std::string(event.text)); break;
            case pelmost::XmlEventKind::Comment: out.push_back("comment " + std::string(event.text)); break;
            case pelmost::XmlEventKind::Decl: out.push_back("decl"); break;
            case pelmost::XmlEventKind::PI: out.push_back("pi " + std::string(event.text)); break;
            case pelmost::XmlEventKind::DocType: out.push_back("doctype " + std::string(event.text)); break;
            case pelmost::XmlEventKind::Eof: return out;
        }
    }
}

TEST(XmlTokenizer, EventsOfAMixedDocument) {
    const std::vector<std::string> expected = {
        "decl",
        "text \n",
        "doctype r [<!ENTITY a \"<b>\">]",
        "start r| a=\"1>2\"",
        "comment  c -- d ",
        "empty e| x='/>' ",
        "text  t ",
        "cdata <raw>",
        "pi target data",
        "start a:b|",
        "end a:b",
        "end r",
        "text \n",
    };
    EXPECT_EQ(events("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!doctype r [<!ENTITY a \"<b>\">]><r a=\"1>2\">"
                     "<!-- c -- d --><e x='/>' /> t <![CDATA[<raw>]]><?target data?><a:b></a:b  ></r>\n"),
              expected);
}

TEST(XmlTokenizer, EndTagsAreCheckedAgainstTheOpenStack) {
    EXPECT_EQ(events("<a><b></a>").back(), "error ill-formed document: expected `</b>`, but `</a>` was found");
    EXPECT_EQ(events("</a>").back(), "error ill-formed document: close tag `</a>` does not match any open tag");
    EXPECT_EQ(events("<a></a ").back(), "error syntax error: tag not closed: `>` not found before end of input");
    // An end tag ends at its first '>': a quote in it opens no quoted value.
    EXPECT_EQ(events("<r><o rdf:ID=\"a\"></o '></r>").back(),
              "error ill-formed document: expected `</o>`, but `</o '>` was found");
    EXPECT_EQ(events("<r><o></o \"></r>").back(),
              "error ill-formed document: expected `</o>`, but `</o \">` was found");
    EXPECT_EQ(events("<r></r \"").back(), "error syntax error: tag not closed: `>` not found before end of input");
    EXPECT_EQ(events("<a b=\"c>").back(), "error syntax error: tag not closed: `>` not found before end of input");
    EXPECT_EQ(events("<!DOCTYP x>").back(),
              "error syntax error: DOCTYPE not closed: `>` not found before end of input");
    EXPECT_EQ(events("<![CDAT[x]]>").back(),
              "error syntax error: CDATA not closed: `]]>` not found before end of input");
    EXPECT_EQ(events("<!-x-->").back(), "error syntax error: comment not closed: `-->` not found before end of input");
}

// The error a document ends with and the byte it is placed at; "" and npos for none.
std::pair<std::string, std::size_t> first_error(std::string_view input) {
    pelmost::XmlTokenizer tokenizer(input);
    pelmost::XmlEvent event;
    while (tokenizer.next(event)) {
        if (event.kind == pelmost::XmlEventKind::Eof) return {"", std::string::npos};
    }
    return {tokenizer.error().message(), tokenizer.error().offset().value_or(std::string::npos)};
}

// XML has neither the control characters but tab, line feed and carriage return nor U+FFFE and
// U+FFFF, anywhere in a document: each is an error at its byte, named by its code point, wherever
// it stands; an error before it in the text comes first.
TEST(XmlTokenizer, CharactersXmlDoesNotHaveAreErrorsAtTheirByte) {
    const std::vector<std::pair<std::string, std::string>> characters = {
        {std::string(1, '\0'), "0x0"},
        {"\x01", "0x1"},
        {"\x08", "0x8"},
        {"\x0B", "0xb"},
        {"\x0C", "0xc"},
        {"\x1F", "0x1f"},
        {"\xEF\xBF\xBE", "0xfffe"},
        {"\xEF\xBF\xBF", "0xffff"},
    };
    // Where the character stands: "@" marks its place.
    const std::vector<std::string> places = {
        "@<r/>",
        "<r>t@t</r>",
        "<r a=\"v@\"/>",
        "<r><!-- @ --></r>",
        "<r><![CDATA[@]]></r>",
        "<r><?pi @?></r>",
        "<r/><!-- @ -->",
        "<r>" + std::string(40, 'x') + "@" + std::string(40, 'y') + "</r>",
    };
    for (const auto& [bytes, code] : characters) {
        for (const std::string& place : places) {
            std::string doc = place;
            const std::size_t at = doc.find('@');
            doc.replace(at, 1, bytes);
            SCOPED_TRACE(doc);
            EXPECT_EQ(first_error(doc),
                      std::make_pair("syntax error: " + code + " character is not permitted in XML", at));
        }
    }
    // An error earlier in the text is the one reported; a later one is never reached.
    EXPECT_EQ(first_error("<r><a></b>\x01</r>").first, "ill-formed document: expected `</a>`, but `</b>` was found");
    EXPECT_EQ(first_error("<r>\x01<a></b></r>"),
              std::make_pair(std::string("syntax error: 0x1 character is not permitted in XML"), std::size_t{3}));
    // What XML has: tab, line ends, DEL, the C1 controls, U+FFFD and the characters after U+FFFF;
    // a lone 0xEF (not UTF-8, but no character XML refuses) is left to the UTF-8 check.
    EXPECT_EQ(first_error("<r a=\"\t\">\r\n\x7F\xC2\x80\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF</r>").first, "");
    // Every place of a long stretch of each kind of markup, whatever the stride of the scan that
    // reads it, up to the last bytes of the text; a forbidden character in a tag's name or between
    // its attributes ends the tag as the end of the text would.
    const std::string run(70, 'x');
    const std::vector<std::pair<std::string, std::string>> carriers = {
        {"<r>", "</r>"},
        {"<r a=\"", "\"/>"},
        {"<r a='", "'/>"},
        {"<r a=\"#", "\"/>"},
        {"<r a=\"<", "\"/>"},  // past a '<' in the value, whose error comes later
        {"<r", " a=\"v\"/>"},
        {"<r><!--", "--></r>"},
        {"<r><![CDATA[", "]]></r>"},
        {"<r><?pi ", "?></r>"},
        {"<r></r", ">"},
        {"<!DOCTYPE r [", "]><r/>"},
        {"<r/>", ""},
        {"<r>", ""},
    };
    for (const auto& [open, close] : carriers) {
        for (const std::string& bytes : {std::string("\x02"), std::string("\xEF\xBF\xBF")}) {
            for (std::size_t at = 0; at < run.size(); ++at) {
                std::string doc = open + run + close;
                doc.replace(open.size() + at, 1, bytes);
                SCOPED_TRACE(doc);
                EXPECT_EQ(first_error(doc).second, open.size() + at);
                EXPECT_EQ(first_error(doc.substr(0, open.size() + at + bytes.size())).second, open.size() + at);
            }
        }
    }
    // Right after "<" and "<!", where no scan has started yet.
    EXPECT_EQ(first_error("<r><\x01/></r>").second, 4U);
    EXPECT_EQ(first_error("<r><!\x01></r>").second, 5U);
    EXPECT_EQ(first_error("<r></\x01r></r>").second, 5U);
    EXPECT_EQ(first_error("<r><!\xEF\xBF\xBE></r>").second, 5U);
}

// The scan that finds the end of each attribute value tells whether the tag's values are IRI text
// as they stand and hold no '#' but as their first byte, so that the reader may take an
// identifier without looking at it again: never yes when a value holds such a byte, wherever it
// stands in the value.
TEST(XmlTokenizer, TheValueScanTellsWhichValuesAreIriTextWithoutAnInnerHash) {
    const auto flags = [](const std::string& doc) {
        pelmost::XmlTokenizer tokenizer(doc);
        pelmost::XmlEvent event;
        EXPECT_TRUE(tokenizer.next(event)) << tokenizer.error().message();
        EXPECT_TRUE(event.kind == pelmost::XmlEventKind::Start || event.kind == pelmost::XmlEventKind::Empty);
        return std::make_pair(event.values_plain_iri, event.values_hash_first);
    };
    const std::string uuid = "_0447c6f1-c766-11e1-8775-005056c00008";
    const std::vector<std::tuple<std::string, bool, bool>> plain = {
        {"<e rdf:about=\"#" + uuid + "\"/>", true, true},
        {"<e rdf:ID=\"" + uuid + "\">", true, true},
        {"<e rdf:resource='#" + uuid + "'/>", true, true},
        {"<e a=\"#\" b=\"#x\" c=\"\"/>", true, true},
        {"<e a=\"http://x/y?a=b&amp;c#d\"/>", true, false},
        {"<e a=\"x#y\"/>", true, false},
        {"<e a=\"#x\" b=\"y#\"/>", true, false},
        {"<e a=\"##\"/>", true, false},
        {"<e a=\"" + std::string(40, 'x') + "#\"/>", true, false},
        {"<e a=\"Z\xC3\xBCrich\xEF\xBB\xBF!$'()*+,;=:@/._-[]\"/>", true, true},
        {"<e/>", true, true},
    };
    for (const auto& [doc, iri, hash_first] : plain) {
        SCOPED_TRACE(doc);
        EXPECT_EQ(flags(doc), std::make_pair(iri, hash_first));
    }
    // Each byte no IRI holds (and '%', whose escape is checked later), at every place of a long
    // value and of the second value of a tag.
    for (const char* raw : {" ", "\t", "\n", "\r", ">", "\"", "{", "}", "|", "\\", "^", "`", "\x7F", "%"}) {
        const std::string bytes(raw);
        for (std::size_t at = 0; at < 40; ++at) {
            std::string value(40, 'x');
            value.replace(at, 1, bytes);
            const char quote = bytes == "\"" ? '\'' : '"';
            for (const std::string& doc : {"<e a=" + std::string(1, quote) + value + quote + "/>",
                                           "<e b=\"#x\" a=" + std::string(1, quote) + value + quote + ">"}) {
                SCOPED_TRACE(doc);
                EXPECT_FALSE(flags(doc).first);
            }
        }
    }
}

// An XML declaration stands at the very start (a byte-order mark aside), a document type
// declaration before the root, once each; anywhere else each is an error at its '<'.
TEST(XmlTokenizer, DeclarationsStandWhereXmlHasThem) {
    const std::string decl = "<?xml version=\"1.0\"?>";
    const std::string late = "ill-formed document: the XML declaration must be at the start of the document";
    const std::string inside =
        "ill-formed document: a document type declaration (`<!DOCTYPE`) is not allowed inside the root element, only "
        "before it";
    const std::string after =
        "ill-formed document: a document type declaration (`<!DOCTYPE`) is not allowed after the root element, only "
        "before it";
    const std::string twice =
        "ill-formed document: only one document type declaration is allowed, but a second one "
        "was found";
    const std::vector<std::tuple<std::string, std::string, std::size_t>> cases = {
        {decl + "\n<!-- c --><!DOCTYPE r [<!ENTITY e \"v\">]>\n<r/>", "", std::string::npos},
        {"\xEF\xBB\xBF" + decl + "<r/>", "", std::string::npos},
        {" " + decl + "<r/>", late, 1},
        {"\n\n" + decl + "<r/>", late, 2},
        {"\xEF\xBB\xBF " + decl + "<r/>", late, 4},
        {"<r>" + decl + "</r>", late, 3},
        {"<r>\n<!DOCTYPE r>\n</r>", inside, 4},
        {"<r><a><!doctype r [<!ENTITY e \"<b>\">]></a></r>", inside, 6},
        {"<r/>\n<!DOCTYPE r>", after, 5},
        {"<!DOCTYPE r><!DOCTYPE r><r/>", twice, 12},
        // Markup that only starts like one is what it is.
        {"<r><!DOCTYP x></r>", "syntax error: DOCTYPE not closed: `>` not found before end of input", 3},
    };
    for (const auto& [doc, message, at] : cases) {
        SCOPED_TRACE(doc);
        EXPECT_EQ(first_error(doc), std::make_pair(message, at));
    }
}

// Element names are qualified names, "]]>" stands in no text, and "xml" in any case is no PI
// target but the declaration's, whose standalone is "yes" or "no"; each refused at its byte (a
// name at its first byte that no qualified name holds there), and what XML has still reads.
TEST(XmlTokenizer, NamesTextAndDeclarationsAreCheckedAsXmlHasThem) {
    const std::string not_qname =
        " is not a qualified name: a name, or a prefix and a name joined by one `:`, each "
        "starting with a letter or `_`";
    const std::string qname = "ill-formed document: `<";
    const std::string cdata_end = "ill-formed document: `]]>` is not allowed in text outside a CDATA section";
    const std::string target =
        "` is not allowed: names starting with `xml` are reserved, and `<?xml` opens the XML "
        "declaration only";
    const std::string standalone = "` in the XML declaration: its value is `yes` or `no`";
    const std::vector<std::tuple<std::string, std::string, std::size_t>> cases = {
        {"<r><1x/></r>", qname + "1x>`" + not_qname, 4},
        {"<r><:a></:a></r>", qname + ":a>`" + not_qname, 4},
        {"<r><a:></a:></r>", qname + "a:>`" + not_qname, 5},
        {"<r><cim:Base:Voltage/></r>", qname + "cim:Base:Voltage>`" + not_qname, 12},
        {"<r><a:1b/></r>", qname + "a:1b>`" + not_qname, 6},
        {"<r><-a/></r>", qname + "-a>`" + not_qname, 4},
        {"<r><a=b/></r>", qname + "a=b>`" + not_qname, 5},
        {"<1r/>", qname + "1r>`" + not_qname, 1},
        // Names longer than 16 bytes, and than 32, each checked to their last byte.
        {"<r><cim:IdentifiedObject.name!x/></r>", qname + "cim:IdentifiedObject.name!x>`" + not_qname, 29},
        {"<r><cim:IdentifiedObject.:name/></r>", qname + "cim:IdentifiedObject.:name>`" + not_qname, 25},
        {"<r><cim:OperationalLimitType.acceptableDuration$/></r>",
         qname + "cim:OperationalLimitType.acceptableDuration$>`" + not_qname, 47},
        {"<r>a]]>b</r>", cdata_end, 4},
        {"<r>]]></r>", cdata_end, 3},
        {"<r>" + std::string(40, 'x') + "]]>" + std::string(40, 'y') + "</r>", cdata_end, 43},
        {"<r><![CDATA[a]]>]]></r>", cdata_end, 16},
        {"<?XML version=\"1.0\"?><r/>", "ill-formed document: `<?XML" + target, 0},
        {"<r><?Xml data?></r>", "ill-formed document: `<?Xml" + target, 3},
        {"<?xml version=\"1.0\" standalone=\"maybe\"?><r/>", "ill-formed document: `standalone=\"maybe\"" + standalone,
         32},
        {"<?xml version='1.0' standalone = ''?><r/>", "ill-formed document: `standalone=\"\"" + standalone, 34},
        // What XML has.
        {"<r><a:b.c-d_e/><_x/><\xC3\xA9t\xC3\xA9/><a:\xC3\xA9/></r>", "", std::string::npos},
        {"<r><cim:IdentifiedObject.name/><cim:OperationalLimitType.acceptableDuration/></r>", "", std::string::npos},
        {"<r>]> ]]&gt; ]]</r>", "", std::string::npos},
        {"<r><![CDATA[]]]]><![CDATA[>]]></r>", "", std::string::npos},
        {"<?xml version=\"1.0\" standalone='yes'?><?xml-stylesheet a?><r><?xmlfoo b?></r>", "", std::string::npos},
        {"<?xml version=\"1.0\" standalone=\"no\"?><r/>", "", std::string::npos},
    };
    for (const auto& [doc, message, at] : cases) {
        SCOPED_TRACE(doc);
        EXPECT_EQ(first_error(doc), std::make_pair(message, at));
    }
}

// A name of any length up to and past the 16-byte steps of the scans is checked to its last byte:
// a byte no name holds there is refused at its place, a name it starts with is read whole,
// whether the tag stands inside the document or ends it, and whatever follows the name.
TEST(XmlTokenizer, NamesOfEveryLengthAreCheckedAtEveryByte) {
    const std::string not_qname =
        "` is not a qualified name: a name, or a prefix and a name joined by one `:`, each "
        "starting with a letter or `_`";
    for (std::size_t length = 1; length <= 70; ++length) {
        const std::string plain(length, 'a');
        for (const std::string& tail :
             {std::string("/>"), std::string(" x='1'/>"), std::string(">\n</") + plain + ">"}) {
            SCOPED_TRACE(length);
            EXPECT_EQ(first_error("<r><" + plain + tail + "</r>"), std::make_pair(std::string(), std::string::npos));
            EXPECT_EQ(first_error("<" + plain + tail), std::make_pair(std::string(), std::string::npos));
        }
        for (std::size_t at = 0; at < length; ++at) {
            SCOPED_TRACE(std::to_string(length) + " " + std::to_string(at));
            std::string bad = plain;
            bad[at] = at == 0 ? '1' : '!';
            const std::string message = "ill-formed document: `<" + bad + ">" + not_qname;
            EXPECT_EQ(first_error("<r><" + bad + "/></r>"), std::make_pair(message, 4 + at));
            EXPECT_EQ(first_error("<" + bad + "/>"), std::make_pair(message, 1 + at));
            // A colon joins a prefix and a name that starts with a letter; a second one is refused.
            std::string prefixed = plain;
            prefixed[at] = ':';
            const bool joins = at > 0 && at + 1 < length;
            const std::size_t colon_fault = at == 0 ? 0 : at;
            EXPECT_EQ(first_error("<r><" + prefixed + "/></r>").second, joins ? std::string::npos : 4 + colon_fault);
            if (joins && at + 2 < length) {
                std::string twice = prefixed;
                twice[length - 1] = ':';
                EXPECT_EQ(first_error("<r><" + twice + "/></r>").second, 4 + length - 1);
                std::string digit_after = prefixed;
                digit_after[at + 1] = '1';
                EXPECT_EQ(first_error("<r><" + digit_after + "/></r>").second, 4 + at + 1);
            }
        }
        // Bytes of characters outside ASCII are name characters, at any place.
        std::string wide = plain;
        wide[length - 1] = '\xC3';
        wide += '\xA9';
        EXPECT_EQ(first_error("<r><" + wide + "/></r>"), std::make_pair(std::string(), std::string::npos));
    }
}

// An rdf:ID's name check: the first byte that no name holds at its place, for names of every
// length past the 16-byte steps of the scan; bytes outside ASCII are name characters.
TEST(XmlTokenizer, NameFaultIsTheFirstByteNoNameHoldsThere) {
    EXPECT_EQ(pelmost::name_fault(""), 0u);
    for (std::size_t length = 1; length <= 70; ++length) {
        const std::string plain = "_" + std::string(length - 1, '0');
        EXPECT_EQ(pelmost::name_fault(plain), std::string::npos);
        std::string wide = plain;
        wide.back() = '\xC3';
        EXPECT_EQ(pelmost::name_fault(wide + "\xA9"), std::string::npos);
        for (std::size_t at = 0; at < length; ++at) {
            for (const char bad : {':', ' ', '/', '#', '{', '\x7F'}) {
                std::string name = plain;
                name[at] = bad;
                ASSERT_EQ(pelmost::name_fault(name), at) << length << " " << at << " " << int(bad);
            }
        }
        std::string digit_first = plain;
        digit_first[0] = '1';
        EXPECT_EQ(pelmost::name_fault(digit_first), 0u);
    }
}

// An end tag that does not close the open element names where that element was opened.
TEST(XmlTokenizer, AnUnclosedElementIsPlacedWhereItWasOpened) {
    pelmost::XmlTokenizer tokenizer("<r>\n  <a x=\"1\">\n  <b/>\n</r>");
    pelmost::XmlEvent event;
    while (tokenizer.next(event) && event.kind != pelmost::XmlEventKind::Eof) {
    }
    pelmost::DecodeError error = tokenizer.error();
    EXPECT_EQ(error.message(), "ill-formed document: expected `</a>`, but `</r>` was found");
    EXPECT_EQ(error.opened_name(), "a");
    EXPECT_EQ(error.opened_offset(), std::optional<std::size_t>(6));
    error.locate("<r>\n  <a x=\"1\">\n  <b/>\n</r>");
    EXPECT_EQ(error.location(), "line 4, column 1; `<a>` opened at line 2, column 3");
    // An end tag with no element open, or the right one, names no opening.
    pelmost::XmlTokenizer unmatched("<r/></r>");
    while (unmatched.next(event) && event.kind != pelmost::XmlEventKind::Eof) {
    }
    EXPECT_EQ(unmatched.error().opened_offset(), std::nullopt);
}

// Deep nesting is handled without recursion.
TEST(XmlTokenizer, DeepNestingNeedsNoStack) {
    const std::size_t depth = 200000;
    std::string doc;
    for (std::size_t i = 0; i < depth; ++i) doc += "<a>";
    for (std::size_t i = 0; i < depth; ++i) doc += "</a>";
    pelmost::XmlTokenizer tokenizer(doc);
    pelmost::XmlEvent event;
    std::size_t count = 0;
    while (tokenizer.next(event) && event.kind != pelmost::XmlEventKind::Eof) ++count;
    EXPECT_EQ(count, 2 * depth);
}

}  // namespace
