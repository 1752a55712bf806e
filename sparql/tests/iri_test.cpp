#include <gtest/gtest.h>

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
      "",                              // empty
      "relative/path",                 // no scheme
      "#frag",                         //
      "1http://x",                     // scheme must start with a letter
      "http://exa mple.org/",          // space
      "http://example.org/<tag>",      // angle brackets
      "http://example.org/\"q\"",      // quotes
      "http://example.org/%zz",        // bad percent escape
      "http://example.org/a{b}",       // braces
      "http://example.org:80a/",       // port must be digits
      "http://example.org/\\",         // backslash
      "ab_c:d",                        // '_' is not a scheme character
      "http://example.org/\xFF",       // invalid UTF-8
  };
  for (const char* iri : invalid) {
    EXPECT_FALSE(is_absolute_iri(iri)) << iri;
    EXPECT_TRUE(absolute_iri_error(iri).has_value()) << iri;
  }
}

TEST(ResolveIri, FollowsRfc3986Examples) {
  const std::string base = "http://a/b/c/d;p?q";
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},          {"g", "http://a/b/c/g"},      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},       {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"},    {"..", "http://a/b/"},
      {"../g", "http://a/b/g"}, {"../../g", "http://a/g"},   {"../../../g", "http://a/g"},
      {"g;x=1/../y", "http://a/b/c/y"},
  };
  for (const auto& [ref, expected] : cases) {
    EXPECT_EQ(resolve_iri(base, ref), expected) << ref;
  }
}

}  // namespace
}  // namespace sparql
