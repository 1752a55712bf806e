#include <gtest/gtest.h>

#include <string>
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
