#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sparql/iri.hpp"

namespace sparql {
namespace {

TEST(AbsoluteIri, AcceptsValidIris) {
    const char* valid[] = {
        "http://example.org/",
        "urn:uuid:0b2a7c4e-6b1d-4d7e-9f3a-000000000001",
        "a:b",
        "http://iec.ch/TC57/CIM100#IdentifiedObject.name",
        "http://user:pw@host:8080/p/a/t/h?query=1&x=%20#frag",
        "http://[::1]:80/",
        "http://example.org/r\xC3\xA9sum\xC3\xA9",  // é as UTF-8
        "file:///tmp/x",
        "mailto:someone@example.org",
        "tag:example.org,2024:x/y",
    };
    for (const char* iri : valid) {
        EXPECT_TRUE(is_absolute_iri(iri)) << iri << ": " << absolute_iri_error(iri).value_or("");
    }
}

TEST(AbsoluteIri, RejectsInvalidIris) {
    const char* invalid[] = {
        "",                          // empty
        "relative/path",             // no scheme
        "#frag",                     //
        "1http://x",                 // scheme must start with a letter
        "http://exa mple.org/",      // space
        "http://example.org/<tag>",  // angle brackets
        "http://example.org/\"q\"",  // quotes
        "http://example.org/%zz",    // bad percent escape
        "http://example.org/a{b}",   // braces
        "http://example.org:80a/",   // port must be digits
        "http://example.org/\\",     // backslash
        "ab_c:d",                    // '_' is not a scheme character
        "http://example.org/\xFF",   // invalid UTF-8
    };
    for (const char* iri : invalid) {
        EXPECT_FALSE(is_absolute_iri(iri)) << iri;
        EXPECT_TRUE(absolute_iri_error(iri).has_value()) << iri;
    }
}

// Tricky inputs with the verdict and, where it matters, the exact message (messages count
// positions in code points, an invalid UTF-8 sequence counting as one).
TEST(AbsoluteIri, TrickyInputsTable) {
    struct Case {
        std::string_view iri;
        bool valid;
        const char* error;  // expected message when invalid; nullptr to check only the verdict
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        // scheme
        {"h:"sv, true, nullptr},
        {"H+-.9:x"sv, true, nullptr},
        {"h"sv, false, "no scheme followed by ':'"},
        {":x"sv, false, "an IRI must start with a scheme"},
        {"\xC3\xA9:x"sv, false, "an IRI must start with a scheme"},
        {"ab\xE2:"sv, false, "no scheme followed by ':'"},  // truncated sequence swallows the ':'
        // non-ASCII in path, query, fragment
        {"http://x/\xE6\x97\xA5\xE6\x9C\xAC"sv, true, nullptr},                        // CJK
        {"http://x/\xF0\x9F\x98\x80"sv, true, nullptr},                                // emoji, U+1F600
        {"http://x/\xF0\x90\x80\x80"sv, true, nullptr},                                // U+10000
        {"http://x/?\xEE\x80\x80"sv, true, nullptr},                                   // private use in the query
        {"http://x/\xEE\x80\x80"sv, false, "invalid character U+E000 at position 9"},  // but not in the path
        {"http://x/#\xEE\x80\x80"sv, false, nullptr},                                  // nor in the fragment
        {"http://x/\xEF\xBF\xBE"sv, false, "invalid character U+FFFE at position 9"},  // non-character
        {"http://x/\xC2\xA0z"sv, true, nullptr},                                       // U+00A0 is the first ucschar
        {"http://x/\xC2\x9F"sv, false, "invalid character U+009F at position 9"},
        {"http://\xC3\xA9x.org/"sv, true, nullptr},                                 // non-ASCII host
        {"http://x/a\xC3\xA9 b"sv, false, "invalid character ' ' at position 11"},  // position in code points
        // bad UTF-8
        {"http://x/\x80"sv, false, "invalid character U+FFFF at position 9"},  // lone continuation
        {"http://x/\xC3"sv, false, "invalid character U+FFFF at position 9"},  // truncated at the end
        {"http://x/\xC3"
         "A"sv,
         false, "invalid character U+FFFF at position 9"},  // bad continuation
        {"http://x/\xE6\x97"sv, false, nullptr},
        {"http://x/\xF8\x88\x80\x80\x80"sv, false, nullptr},                           // five-byte form
        {"http://x/\xED\xA0\x80"sv, false, "invalid character U+D800 at position 9"},  // surrogate
        {"http://x/\xC3\xA9\xFF/"sv, false, "invalid character U+FFFF at position 10"},
        {"http://x/\0"sv, false, "invalid character U+0000 at position 9"},
        // percent-encoding
        {"http://x/%41%c3%A9"sv, true, nullptr},
        {"http://x/%4"sv, false, "invalid character '%' at position 9"},
        {"http://x/%"sv, false, nullptr},
        {"http://x/%g0"sv, false, nullptr},
        {"http://x/%\xC3\xA9\xC3\xA9"sv, false, nullptr},
        {"http://x?%2"sv, false, nullptr},
        {"http://x#a%2Fb"sv, true, nullptr},
        {"http://%41b.org/"sv, true, nullptr},  // pct-encoded host
        {"http://%4.org/"sv, false, nullptr},
        {"http://us%20er@x/"sv, true, nullptr},
        // authority: user info, IPv6, ports
        {"http://u:p@x:8080/"sv, true, nullptr},
        {"http://u@v@x/"sv, false, nullptr},
        {"http://@x/"sv, true, nullptr},
        {"http://[::1]/"sv, true, nullptr},
        {"http://[2001:db8::7]:443/p"sv, true, nullptr},
        {"http://[v7.fe80::a+en1]/"sv, true, nullptr},
        {"http://[::ffff:192.0.2.1]"sv, true, nullptr},
        {"http://[127.0.0.1]/"sv, false, "malformed IP literal"},  // no colon
        {"http://[::1/"sv, false, "malformed IP literal"},         // not closed
        {"http://[::1]x/"sv, false, "invalid character 'x' at position 12"},
        {"http://[::1%25eth0]/"sv, false, nullptr},
        {"http://[:\xC3\xA9:]/"sv, true, nullptr},
        {"http://x:/"sv, true, nullptr},  // empty port
        {"http://x:8a/"sv, false, "invalid character 'a' at position 10"},
        {"http://x:80:80/"sv, false, nullptr},
        {"http://x:\xD9\xA0/"sv, false, nullptr},  // Arabic-Indic digit
        {"http://x y/"sv, false, "invalid character ' ' at position 8"},
        {"http://"sv, true, nullptr},
        {"http:///a"sv, true, nullptr},
        {"http:x?y?z#f/?"sv, true, nullptr},
        {"http:x#f#g"sv, false, "invalid character '#' at position 8"},
        {"urn:a:b|c"sv, false, nullptr},
        {"http://x/\x7F"sv, false, "invalid character U+007F at position 9"},
    };
    for (const Case& c : cases) {
        const std::string shown = std::string(c.iri);
        EXPECT_EQ(is_absolute_iri(c.iri), c.valid) << shown;
        const auto error = absolute_iri_error(c.iri);
        EXPECT_EQ(error.has_value(), !c.valid) << shown << ": " << error.value_or("");
        if (c.error != nullptr) {
            EXPECT_EQ(error.value_or(""), c.error) << shown;
        }
    }
}

TEST(ResolveIri, FollowsRfc3986Examples) {
    const std::string base = "http://a/b/c/d;p?q";
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"g;x=1/../y", "http://a/b/c/y"},
    };
    for (const auto& [ref, expected] : cases) {
        EXPECT_EQ(resolve_iri(base, ref), expected) << ref;
    }
}

}  // namespace
}  // namespace sparql
