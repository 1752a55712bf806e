/*
 * Functions that inspect, compare or build RDF terms, plus the table that gathers the built-in
 * functions of each group. Arguments of the wrong kind give nothing, and the functions that build
 * typed, tagged or IRI terms take their text from simple literals. UUIDs draw on the random
 * generator of the context. builtin_functions fills its table through one register call per group,
 * after which it stays constant.
 */
#include <cstdio>

#include "functions/function_context.hpp"
#include "sparql/iri.hpp"

namespace sparql {
namespace {

using Args = std::vector<Term>;
using Result = std::optional<Term>;

Term boolean(bool b) { return Term::typed(b ? "true" : "false", std::string(kXsdBoolean)); }

Result str_fn(const Args& a, FunctionContext&) {
    // A blank node gives nothing; an IRI or a literal gives its text without tag or datatype.
    if (a[0].is_blank()) {
        return std::nullopt;
    }
    return Term::literal(a[0].value());
}

Result lang_fn(const Args& a, FunctionContext&) {
    if (!a[0].is_literal()) {
        return std::nullopt;
    }
    return Term::literal(a[0].language());
}

Result datatype_fn(const Args& a, FunctionContext&) {
    if (!a[0].is_literal()) {
        return std::nullopt;
    }
    return Term::iri(std::string(a[0].effective_datatype()));
}

Result langmatches_fn(const Args& a, FunctionContext&) {
    if (!a[0].is_simple() || !a[1].is_simple()) {
        return std::nullopt;
    }
    auto lower = [](std::string s) {
        for (char& c : s) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return s;
    };
    const std::string tag = lower(a[0].value());
    const std::string range = lower(a[1].value());
    if (range == "*") {
        return boolean(!tag.empty());
    }
    // The range must end at a subtag boundary: "en" matches "en" and "en-gb" but not "eng". The
    // size test keeps the index inside the tag.
    return boolean(tag == range || (tag.size() > range.size() && tag.rfind(range, 0) == 0 && tag[range.size()] == '-'));
}

Result iri_fn(const Args& a, FunctionContext& ctx) {
    if (a[0].is_iri()) {
        return a[0];
    }
    if (!a[0].is_simple()) {
        return std::nullopt;
    }
    const std::string& text = a[0].value();
    // Relative text is resolved when there is a base and otherwise becomes the IRI as it stands.
    if (!ctx.base.empty() && !is_absolute_iri(text)) {
        return Term::iri(resolve_iri(ctx.base, text));
    }
    return Term::iri(text);
}

Result strdt_fn(const Args& a, FunctionContext&) {
    if (!a[0].is_simple() || !a[1].is_iri()) {
        return std::nullopt;
    }
    return Term::typed(a[0].value(), a[1].value());
}

Result strlang_fn(const Args& a, FunctionContext&) {
    // An empty tag is refused, since an empty language is how an untagged literal is recognised.
    if (!a[0].is_simple() || !a[1].is_simple() || a[1].value().empty()) {
        return std::nullopt;
    }
    return Term::lang(a[0].value(), a[1].value());
}

Result sameterm_fn(const Args& a, FunctionContext&) { return boolean(a[0] == a[1]); }
Result isiri_fn(const Args& a, FunctionContext&) { return boolean(a[0].is_iri()); }
Result isblank_fn(const Args& a, FunctionContext&) { return boolean(a[0].is_blank()); }
Result isliteral_fn(const Args& a, FunctionContext&) { return boolean(a[0].is_literal()); }

std::string random_uuid(FunctionContext& ctx) {
    // The C++ standard does not list character types for this distribution, hence unsigned and the
    // cast.
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char b[16];
    for (auto& x : b) {
        x = static_cast<unsigned char>(byte(ctx.random()));
    }
    // Sets the version to 4 and, in b[8], the variant bits to 10. The third group thus starts with
    // 4 and the fourth with 8, 9, a or b; bytes of FF become 4F and BF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return buf;
}

Result uuid_fn(const Args&, FunctionContext& ctx) { return Term::iri("urn:uuid:" + random_uuid(ctx)); }
Result struuid_fn(const Args&, FunctionContext& ctx) { return Term::literal(random_uuid(ctx)); }

}  // namespace

void register_term_functions(FunctionTable& table) {
    table["STR"] = str_fn;
    table["LANG"] = lang_fn;
    table["DATATYPE"] = datatype_fn;
    table["LANGMATCHES"] = langmatches_fn;
    table["IRI"] = iri_fn;
    table["STRDT"] = strdt_fn;
    table["STRLANG"] = strlang_fn;
    table["SAMETERM"] = sameterm_fn;
    table["ISIRI"] = isiri_fn;
    table["ISBLANK"] = isblank_fn;
    table["ISLITERAL"] = isliteral_fn;
    table["UUID"] = uuid_fn;
    table["STRUUID"] = struuid_fn;
}

// The local static is initialised once, even when first calls run concurrently, and the reference
// stays valid until static objects are destroyed at exit.
const FunctionTable& builtin_functions() {
    static const FunctionTable table = [] {
        FunctionTable t;
        register_string_functions(t);
        register_numeric_functions(t);
        register_datetime_functions(t);
        register_hash_functions(t);
        register_term_functions(t);
        return t;
    }();
    return table;
}

}  // namespace sparql
