#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvane/text.hpp"
#include "sorvine/escape.hpp"

namespace {

std::string escape_text(std::string_view value) {
    std::string out;
    sorvine::append_escaped_text(out, value);
    return out;
}

TEST(Escape, AttributeValues) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain_id", "plain_id"},
        {"a<b>c\"d'e", "a&lt;b>c&quot;d'e"},
        {"a & b", "a &amp; b"},
        {"a&b", "a&amp;b"},
        {"&", "&amp;"},
        // The reader decodes attribute values: a text that looks like a reference is escaped too.
        {"x&amp;y", "x&amp;amp;y"},
        {"&#38;", "&amp;#38;"},
        // Tab, line feed and carriage return by reference, which an XML reader keeps as they are.
        {"a\tb\nc\r\nd", "a&#9;b&#10;c&#13;&#10;d"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sorvine::escape_attr(in), out) << in;
}

TEST(Escape, ElementText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"<&>", "&lt;&amp;&gt;"},
        {"&amp;", "&amp;amp;"},
        {"say \"hi\" 'there'", "say \"hi\" 'there'"},
        {"tab\tline\nkept", "tab\tline\nkept"},
        {"cr\r\nend", "cr&#13;\nend"},
        {std::string("c\x01"
                     "d\x1f"),
         "c&#1;d&#31;"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escape_text(in), out) << in;
}

// Texts are looked at several bytes at a time: every byte value at every place of texts up to
// 40 bytes long (the first and last byte of a block, the bytes after the last whole block, a text
// shorter than a block), against the escaping one byte at a time.
TEST(Escape, EveryByteAtEveryPlace) {
    const auto attr_one_by_one = [](std::string_view value) {
        std::string out;
        for (const char c : value) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '"': out += "&quot;"; break;
                case '\t': out += "&#9;"; break;
                case '\n': out += "&#10;"; break;
                case '\r': out += "&#13;"; break;
                default: out += c;
            }
        }
        return out;
    };
    const auto text_one_by_one = [](std::string_view value) {
        std::string out;
        for (const char ch : value) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == '&') {
                out += "&amp;";
            } else if (c == '<') {
                out += "&lt;";
            } else if (c == '>') {
                out += "&gt;";
            } else if (c < 0x20 && c != '\t' && c != '\n' && c != 0) {
                out += "&#" + std::to_string(c) + ";";
            } else {
                out += ch;
            }
        }
        return out;
    };
    for (std::size_t size = 1; size <= 40; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string value(size, 'a');
                value[at] = static_cast<char>(byte);
                // A second special byte later on, so that the search goes on after the first.
                if (at + 3 < size) value[at + 3] = '&';
                ASSERT_EQ(sorvine::escape_attr(value), attr_one_by_one(value)) << size << " " << at << " " << byte;
                ASSERT_EQ(escape_text(value), text_one_by_one(value)) << size << " " << at << " " << byte;
                // What a document cannot carry is found wherever it stands.
                std::optional<std::string> refused;
                if (byte >= 0x80) {
                    refused = "it holds bytes that are not UTF-8";
                } else if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
                    char code[8];
                    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(byte));
                    refused = std::string("it holds ") + code + ", a character XML 1.0 cannot carry";
                }
                ASSERT_EQ(sorvine::text_problem(value), refused) << size << " " << at << " " << byte;
                if (byte == '#') {
                    refused =
                        "it holds \"#\", which an identifier or reference cannot carry so that it reads back "
                        "unchanged";
                }
                const std::string_view no_iri = " <>\"{}|\\^`\x7F";
                if (refused) {
                    ASSERT_EQ(sorvine::identifier_problem(value, false), refused) << size << " " << at;
                } else if (no_iri.find(static_cast<char>(byte)) != std::string_view::npos) {
                    ASSERT_TRUE(sorvine::identifier_problem(value, false)) << size << " " << at << " " << byte;
                } else if (std::isalnum(byte) ||
                           std::string_view("-./:_").find(static_cast<char>(byte)) != std::string_view::npos) {
                    ASSERT_EQ(sorvine::identifier_problem(value, false), std::nullopt)
                        << size << " " << at << " " << byte;
                }
            }
        }
    }
}

TEST(Escape, WhatADocumentCannotCarry) {
    struct Case {
        std::string value;
        std::optional<std::string> as_text;
        std::optional<std::string> as_identifier;
    };
    const std::string cannot = ", a character XML 1.0 cannot carry";
    const std::string unchanged = ", which an identifier or reference cannot carry so that it reads back unchanged";
    // The reader refuses an identifier or reference that is no IRI.
    const std::string no_iri = ", which an identifier or reference cannot carry: no IRI holds it";
    const std::vector<Case> cases = {
        {"plain_id", std::nullopt, std::nullopt},
        {"a b", std::nullopt, "it holds a space" + no_iri},
        {"urn:uuid:0a1b-2c", std::nullopt, std::nullopt},
        {"caf\xC3\xA9\xF0\x9F\x98\x80", std::nullopt, std::nullopt},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", std::nullopt, "it holds a space" + no_iri},
        {"a&amp;b&lt;&quot;", std::nullopt, std::nullopt},
        {"", "it is empty, which reads back as no value", "it is empty"},
        // White space at either end is XML text like any other.
        {" a", std::nullopt, "it holds a space" + no_iri},
        {"a\n", std::nullopt, "it holds the control character 0x0A" + no_iri},
        {"\r\ta\r", std::nullopt, "it holds the control character 0x0D" + no_iri},
        {"a\xE2\x80\x83", std::nullopt, std::nullopt},
        {" ", std::nullopt, "it holds a space" + no_iri},
        {"a b\tc", std::nullopt, "it holds a space" + no_iri},
        {std::string("a\0b", 3), "it holds U+0000" + cannot, "it holds U+0000" + cannot},
        {"a\x01", "it holds U+0001" + cannot, "it holds U+0001" + cannot},
        {"tab\tcr\rlf\nend", std::nullopt, "it holds the control character 0x09" + no_iri},
        {"\xEF\xBF\xBE", "it holds U+FFFE" + cannot, "it holds U+FFFE" + cannot},
        {"\xED\xA0\x80", "it holds U+D800" + cannot, "it holds U+D800" + cannot},
        {"\xC3", "it holds bytes that are not UTF-8", "it holds bytes that are not UTF-8"},
        {"a#b", std::nullopt, "it holds \"#\"" + unchanged},
        {"a&#38;b", std::nullopt, "it holds \"#\"" + unchanged},
        {"a<b", std::nullopt, "it holds `<`" + no_iri},
        {"a\"b", std::nullopt, "it holds `\"`" + no_iri},
        {"a{b}", std::nullopt, "it holds `{`" + no_iri},
        {"100%", std::nullopt, "it holds a `%` that two hexadecimal digits do not follow" + no_iri},
        {"a%20b", std::nullopt, std::nullopt},
        {"a&b", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorvine::text_problem(c.value), c.as_text) << c.value;
        EXPECT_EQ(sorvine::identifier_problem(c.value, false), c.as_identifier) << c.value;
    }
    EXPECT_EQ(sorvine::identifier_problem("", true), std::nullopt);
    EXPECT_EQ(sorvine::quoted(std::string("a\"\\\x01\x7f", 5)), "\"a\\\"\\\\\\u{1}\\u{7f}\"");
}

// A reference's value is refused as an identifier is, but where the reader keeps it as the whole
// IRI it is: an enumeration literal named in a namespace other than its enumeration's.
TEST(Escape, AValueTheReaderKeepsAsItsWholeIriIsWritable) {
    struct Case {
        std::string key;
        std::string value;
        bool whole;
    };
    const std::string cim = "http://iec.ch/TC57/CIM100#";
    const std::string eu = "http://iec.ch/TC57/CIM100-European#";
    const std::vector<Case> cases = {
        // A member of LimitKind, held by a reference, in a namespace other than the class's (eu).
        {"OperationalLimitType.kind", cim + "LimitKind.patl", true},
        {"OperationalLimitType.kind", "http://example.org/x#LimitKind.patl", true},
        {"OperationalLimitType.kind", eu + "LimitKind.patl", false},        // the literal's own: its fragment is kept
        {"OperationalLimitType.kind", "http://example.org/x#patl", false},  // no member: an object's key
        // An enumeration property: any namespace but its enumeration's.
        {"PowerTransformerEnd.connectionKind", "http://example.org/x#WindingConnection.D", true},
        {"PowerTransformerEnd.connectionKind", eu + "WindingConnection.D", true},
        {"PowerTransformerEnd.connectionKind", cim + "WindingConnection.D", false},
        {"PowerTransformerEnd.connectionKind", "http://iec.ch/TC57/2013/CIM-schema-cim16#WindingConnection.D", false},
        {"PowerTransformerEnd.connectionKind", "#WindingConnection.D", false},
        {"PowerTransformerEnd.connectionKind", "x:y#", true},
        // In its enumeration's own namespace, a literal whose local name reads as an IRI itself:
        // that name alone would be another IRI, so the reader keeps the whole one.
        {"SynchronousMachine.type", cim + "urn:x", true},
        {"ACDCConverterDCTerminal.polarity", cim + "DCPolarityKind.positive:x", true},
        {"ACDCConverterDCTerminal.polarity", cim + "DCPolarityKind.positive", false},
        {"ACDCConverterDCTerminal.polarity", cim + "_x:y", false},  // no scheme: the local name
        {"OperationalLimitType.kind", eu + "LimitKind.patl:x", true},
        {"StaticVarCompensator.sVCControlMode", cim + "SVCControlMode.reactivePower:x", true},
        {"StaticVarCompensator.sVCControlMode", cim + "SVCControlMode.reactivePower", false},
        {"Terminal.ConnectivityNode", cim + "urn:x", false},  // an object's IRI: its key is "urn:x"
        // A reference to an object: what follows the last '#' is its key.
        {"Terminal.ConnectivityNode", "http://example.org/x#_node", false},
    };
    const std::string unchanged =
        "it holds \"#\", which an identifier or reference cannot carry so that it reads back "
        "unchanged";
    for (const Case& c : cases) {
        EXPECT_EQ(sorvine::kept_as_whole_iri(c.key, c.value), c.whole) << c.key << " " << c.value;
        EXPECT_EQ(sorvine::resource_problem(c.key, c.value), c.whole ? std::nullopt : std::optional(unchanged))
            << c.key << " " << c.value;
    }
    // What no IRI holds is refused in a whole IRI too.
    EXPECT_EQ(sorvine::resource_problem("OperationalLimitType.kind", cim + "LimitKind.pa tl"),
              "it holds a space, which an identifier or reference cannot carry: no IRI holds it");
    EXPECT_EQ(sorvine::resource_problem("Terminal.ConnectivityNode", "_plain"), std::nullopt);
    EXPECT_EQ(sorvine::resource_problem("Terminal.ConnectivityNode", ""), std::nullopt);
}

// The writer's check does not read fields that a record renders from a number or a truth value:
// whatever the value, their renderings are text a document carries.
TEST(Escape, RenderedNumbersAndTruthValuesAreAlwaysWritable) {
    const double doubles[] = {0.0,
                              -0.0,
                              1.5,
                              -2.25e-7,
                              1e21,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::lowest(),
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    for (const double value : doubles) {
        const std::string text = morvane::format_float(value);
        EXPECT_EQ(sorvine::text_problem(text), std::nullopt) << text;
    }
    for (const std::int64_t value : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max()}) {
        const std::string text = morvane::format_integer(value);
        EXPECT_EQ(sorvine::text_problem(text), std::nullopt) << text;
    }
    for (const char* text : {"true", "false"}) EXPECT_EQ(sorvine::text_problem(text), std::nullopt);
}

}  // namespace
