#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sorvine/escape.hpp"

namespace {

TEST(Escape, AttributeValues) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain_id", "plain_id"},
        {"a<b>c\"d'e", "a&lt;b>c&quot;d'e"},
        {"a & b", "a &amp; b"},
        {"a&b", "a&amp;b"},
        {"&", "&amp;"},
        // Values read from attributes are kept as written: references stay as they are.
        {"x&amp;y", "x&amp;y"},
        {"&lt;&gt;&quot;&apos;", "&lt;&gt;&quot;&apos;"},
        {"&#38;&#x26;", "&#38;&#x26;"},
        {"&bogus;", "&amp;bogus;"},
        {"&#;", "&amp;#;"},
        {"&#xZ;", "&amp;#xZ;"},
        {"&amp", "&amp;amp"},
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
        {std::string("c\x01" "d\x1f"), "c&#1;d&#31;"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sorvine::escape_text(in), out) << in;
}

}  // namespace
