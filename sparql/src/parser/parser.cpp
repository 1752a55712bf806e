/*
 * Parses a SPARQL query by recursive descent into a Query tree. QueryParser works with a current
 * token and at most one token of lookahead. The prologue comes first, since later names are
 * resolved with its BASE and prefixes; then the method for the query form fills the Query from
 * clauses, graph patterns, triples and expressions. These methods share state that tells whether
 * aggregates are allowed, whether a CONSTRUCT template is being read, which block of triples a
 * blank node label belongs to and how deep the nesting is. Errors end the parse with a ParseError.
 */
#include "sparql/parser.hpp"

#include <algorithm>
#include <unordered_map>

#include "parser/lexer.hpp"
#include "parser/syntax_checks.hpp"
#include "sparql/error.hpp"
#include "sparql/iri.hpp"

namespace sparql {
namespace {

constexpr std::string_view kRdfFirst = "http://www.w3.org/1999/02/22-rdf-syntax-ns#first";
constexpr std::string_view kRdfRest = "http://www.w3.org/1999/02/22-rdf-syntax-ns#rest";
constexpr std::string_view kRdfNil = "http://www.w3.org/1999/02/22-rdf-syntax-ns#nil";

// Built-in functions: keyword and the allowed argument counts (max -1: any number).
struct BuiltinInfo {
    std::string_view name;
    int min_args;
    int max_args;
};
// Names are in upper case because builtin_call() looks them up after upper(). The entries without
// an upper bound have a minimum of 0, so the argument count error cannot arise for them.
constexpr BuiltinInfo kBuiltins[] = {
    {"STR", 1, 1},       {"LANG", 1, 1},      {"LANGMATCHES", 2, 2}, {"DATATYPE", 1, 1},  {"BOUND", 1, 1},
    {"IRI", 1, 1},       {"URI", 1, 1},       {"BNODE", 0, 1},       {"RAND", 0, 0},      {"ABS", 1, 1},
    {"CEIL", 1, 1},      {"FLOOR", 1, 1},     {"ROUND", 1, 1},       {"CONCAT", 0, -1},   {"SUBSTR", 2, 3},
    {"STRLEN", 1, 1},    {"REPLACE", 3, 4},   {"UCASE", 1, 1},       {"LCASE", 1, 1},     {"ENCODE_FOR_URI", 1, 1},
    {"CONTAINS", 2, 2},  {"STRSTARTS", 2, 2}, {"STRENDS", 2, 2},     {"STRBEFORE", 2, 2}, {"STRAFTER", 2, 2},
    {"YEAR", 1, 1},      {"MONTH", 1, 1},     {"DAY", 1, 1},         {"HOURS", 1, 1},     {"MINUTES", 1, 1},
    {"SECONDS", 1, 1},   {"TIMEZONE", 1, 1},  {"TZ", 1, 1},          {"NOW", 0, 0},       {"UUID", 0, 0},
    {"STRUUID", 0, 0},   {"MD5", 1, 1},       {"SHA1", 1, 1},        {"SHA256", 1, 1},    {"SHA384", 1, 1},
    {"SHA512", 1, 1},    {"COALESCE", 0, -1}, {"IF", 3, 3},          {"STRLANG", 2, 2},   {"STRDT", 2, 2},
    {"SAMETERM", 2, 2},  {"ISIRI", 1, 1},     {"ISURI", 1, 1},       {"ISBLANK", 1, 1},   {"ISLITERAL", 1, 1},
    {"ISNUMERIC", 1, 1}, {"REGEX", 2, 3},
};
constexpr std::string_view kAggregates[] = {"COUNT", "SUM", "MIN", "MAX", "AVG", "SAMPLE", "GROUP_CONCAT"};
// These words serve the error messages: a query that starts with one or is followed by one is
// refused as an update, not as a plain syntax error.
constexpr std::string_view kUpdateWords[] = {"INSERT", "DELETE", "LOAD", "CLEAR", "CREATE",
                                             "DROP",   "COPY",   "MOVE", "ADD",   "WITH"};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

ExprPtr make_expr(ExprKind kind) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    return e;
}

ExprPtr make_binary(ExprKind kind, ExprPtr a, ExprPtr b) {
    auto e = make_expr(kind);
    e->args.push_back(std::move(a));
    e->args.push_back(std::move(b));
    return e;
}

// Holds the state of one parse. A parsing method expects tok_ to be the first token of its
// construct and leaves tok_ on the first token after it. The text and the bound prefixes are
// referenced, not copied, so both must outlive the object.
class QueryParser {
public:
    // Relative IRIs are kept as written until the query declares a BASE.
    QueryParser(std::string_view text, const std::vector<std::pair<std::string, std::string>>& prefixes)
        : lexer_(text), bound_prefixes_(prefixes) {
        advance();
    }

    std::unique_ptr<Query> parse_query() {
        auto query = std::make_unique<Query>();
        prologue();
        if (tok_.is_word("SELECT")) {
            select_query(*query);
        } else if (tok_.is_word("CONSTRUCT")) {
            construct_query(*query);
        } else if (tok_.is_word("DESCRIBE")) {
            describe_query(*query);
        } else if (tok_.is_word("ASK")) {
            ask_query(*query);
        } else if (is_update_word()) {
            fail("update requests are not accepted: '" + tok_.text + "' starts an update, only queries are allowed");
        } else if (tok_.kind == TokenKind::End) {
            fail("empty query: SELECT, CONSTRUCT, DESCRIBE or ASK expected");
        } else {
            fail("SELECT, CONSTRUCT, DESCRIBE or ASK expected, found " + describe(tok_));
        }
        // A VALUES block after the query is read here for the query forms alike; a subquery reads
        // its own in sub_select().
        if (tok_.is_word("VALUES")) {
            advance();
            query->values = data_block();
        }
        if (tok_.kind != TokenKind::End) {
            if (is_update_word() || tok_.is(";")) {
                fail("update requests are not accepted: only one query is allowed");
            }
            fail("end of query expected, found " + describe(tok_));
        }
        query->base = base_.value_or("");
        // These checks need the finished tree. tok_ is the End token by now, so errors raised
        // through this callback carry the position of the end of the query.
        check_query(*query, [this](const std::string& msg) { fail(msg); });
        return query;
    }

private:
    // ---- tokens ----------------------------------------------------------------------------------
    void advance() {
        // A token already read by peek() must be used first; calling the lexer instead would drop
        // it.
        if (has_peek_) {
            tok_ = std::move(peeked_);
            has_peek_ = false;
        } else {
            tok_ = lexer_.next();
        }
    }
    // Reads one token ahead without changing tok_; repeated calls return the same token until
    // advance() takes it. The lexer runs here, so a malformed next token throws at this point.
    const Token& peek() {
        if (!has_peek_) {
            peeked_ = lexer_.next();
            has_peek_ = true;
        }
        return peeked_;
    }

    static std::string describe(const Token& t) {
        switch (t.kind) {
            case TokenKind::End: return "end of query";
            case TokenKind::Iri: return "<" + t.text + ">";
            case TokenKind::PrefixedName: return "'" + t.prefix + ":" + t.text + "'";
            case TokenKind::Var: return "'?" + t.text + "'";
            case TokenKind::String: return "a string";
            case TokenKind::Blank: return "'_:" + t.text + "'";
            case TokenKind::LangTag: return "'@" + t.text + "'";
            default: return "'" + t.text + "'";
        }
    }

    // Reports the position of tok_, so a check should fail before the offending token is consumed.
    // [[noreturn]] lets methods with a return value end in a call to it.
    [[noreturn]] void fail(const std::string& message) const { throw ParseError(tok_.line, tok_.column, message); }

    void expect(std::string_view punct) {
        if (!tok_.is(punct)) {
            fail("'" + std::string(punct) + "' expected, found " + describe(tok_));
        }
        advance();
    }
    void expect_word(std::string_view word) {
        if (!tok_.is_word(word)) {
            fail(std::string(word) + " expected, found " + describe(tok_));
        }
        advance();
    }
    bool accept(std::string_view punct) {
        if (tok_.is(punct)) {
            advance();
            return true;
        }
        return false;
    }
    bool accept_word(std::string_view word) {
        if (tok_.is_word(word)) {
            advance();
            return true;
        }
        return false;
    }
    bool is_update_word() const {
        return std::any_of(std::begin(kUpdateWords), std::end(kUpdateWords), [&](auto w) { return tok_.is_word(w); });
    }

    // Counts one level of nesting for as long as it lives and thereby bounds the recursion of the
    // parser. Level kMaxDepth still passes, the next one throws. The constructor then does not
    // complete and the destructor does not run, so the count stays raised, but the exception ends
    // the parse.
    class DepthGuard {
    public:
        explicit DepthGuard(QueryParser& p) : p_(p) {
            if (++p_.depth_ > Parser::kMaxDepth) {
                p_.fail("query nested too deeply (more than " + std::to_string(Parser::kMaxDepth) + " levels)");
            }
        }
        ~DepthGuard() { --p_.depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        QueryParser& p_;
    };

    // ---- prologue and IRIs -----------------------------------------------------------------------
    void prologue() {
        // BASE and PREFIX may be mixed and repeated. An IRI is resolved at its declaration with
        // the BASE in force there, so a later BASE does not change prefixes declared before it,
        // and a second BASE is itself resolved against the first.
        while (true) {
            if (accept_word("BASE")) {
                if (tok_.kind != TokenKind::Iri) {
                    fail("IRI expected after BASE");
                }
                base_ = resolve(tok_.text);
                advance();
            } else if (accept_word("PREFIX")) {
                // The lexer turns `ex:` into a PrefixedName with empty text. `ex:a` has the text
                // `a` and is refused here.
                if (tok_.kind != TokenKind::PrefixedName || !tok_.text.empty()) {
                    fail("prefix name ending in ':' expected after PREFIX");
                }
                std::string prefix = tok_.prefix;
                advance();
                if (tok_.kind != TokenKind::Iri) {
                    fail("IRI expected after PREFIX " + prefix + ":");
                }
                prefixes_[prefix] = resolve(tok_.text);
                advance();
            } else {
                return;
            }
        }
    }

    std::string resolve(const std::string& iri) const {
        if (!base_ || is_absolute_scheme(iri)) {
            return iri;
        }
        return resolve_iri(*base_, iri);
    }
    // Looks for a scheme before the first colon: a letter, then letters, digits, `+`, `-` or `.`.
    // `urn:x` has one. `a/b:c` fails at the slash, `:x` has nothing before the colon and `1a:b`
    // starts with a digit, so these count as relative.
    static bool is_absolute_scheme(const std::string& iri) {
        const std::size_t colon = iri.find(':');
        if (colon == std::string::npos || colon == 0) {
            return false;
        }
        for (std::size_t i = 0; i < colon; ++i) {
            const char c = iri[i];
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    // The namespace of a prefix: the query's own declaration, else the one bound to the parser.
    const std::string* namespace_of(const std::string& prefix) const {
        if (auto it = prefixes_.find(prefix); it != prefixes_.end()) return &it->second;
        for (const auto& [p, iri] : bound_prefixes_) {
            if (p == prefix) return &iri;
        }
        return nullptr;
    }

    bool at_iri() const { return tok_.kind == TokenKind::Iri || tok_.kind == TokenKind::PrefixedName; }

    // A prefixed name is the namespace followed directly by the local part: with `ex:` declared as
    // `urn:x:`, `ex:a` gives `urn:x:a`. The result is not resolved against the base; prologue()
    // did that for namespaces declared in the query.
    std::string iri() {
        std::string out;
        if (tok_.kind == TokenKind::Iri) {
            out = resolve(tok_.text);
        } else if (tok_.kind == TokenKind::PrefixedName) {
            const std::string* ns = namespace_of(tok_.prefix);
            if (ns == nullptr) {
                fail("undeclared prefix '" + tok_.prefix + ":'");
            }
            // Escapes were removed by the lexer; percent escapes stay as written.
            out = *ns + tok_.text;
        } else {
            fail("IRI expected, found " + describe(tok_));
        }
        advance();
        return out;
    }

    // ---- query forms -----------------------------------------------------------------------------
    void select_clause(Query& q) {
        expect_word("SELECT");
        if (accept_word("DISTINCT")) {
            q.distinct = true;
        } else if (accept_word("REDUCED")) {
            q.reduced = true;
        }
        if (accept("*")) {
            q.select_all = true;
            return;
        }
        while (true) {
            if (tok_.kind == TokenKind::Var) {
                q.projection.push_back(Projection{tok_.text, nullptr});
                advance();
            } else if (tok_.is("(")) {
                DepthGuard guard(*this);
                advance();
                // Aggregates are accepted inside a projected expression, and the flag is cleared
                // again so that the WHERE clause refuses them.
                aggregates_allowed_ = true;
                ExprPtr e = expression();
                aggregates_allowed_ = false;
                expect_word("AS");
                if (tok_.kind != TokenKind::Var) {
                    fail("variable expected after AS");
                }
                std::string var = tok_.text;
                advance();
                expect(")");
                q.projection.push_back(Projection{std::move(var), std::move(e)});
            } else {
                break;
            }
        }
        if (q.projection.empty()) {
            fail("variable, '(' or '*' expected in SELECT, found " + describe(tok_));
        }
    }

    void dataset_clauses(Query& q) {
        while (accept_word("FROM")) {
            if (accept_word("NAMED")) {
                q.from_named.push_back(iri());
            } else {
                q.from.push_back(iri());
            }
        }
    }

    // The keyword is optional, so the result of accept_word() is ignored; the braces are not
    // optional.
    void where_clause(Query& q) {
        accept_word("WHERE");
        q.where = group_graph_pattern();
    }

    void select_query(Query& q) {
        select_clause(q);
        dataset_clauses(q);
        where_clause(q);
        solution_modifier(q);
    }

    // A subquery has no FROM clauses, and its VALUES block comes before the closing brace that
    // group_graph_pattern() expects.
    void sub_select(Query& q) {
        select_clause(q);
        where_clause(q);
        solution_modifier(q);
        if (accept_word("VALUES")) {
            q.values = data_block();
        }
    }

    // Reads two forms. The long one has a template in braces and a WHERE clause of its own. The
    // short one, CONSTRUCT WHERE { ... }, has plain triples that serve as both.
    void construct_query(Query& q) {
        q.form = QueryForm::Construct;
        expect_word("CONSTRUCT");
        if (tok_.is("{")) {
            advance();
            // While this is set, blank nodes become blank terms instead of variables, and
            // triples_template() refuses property paths. It has to be cleared before the WHERE
            // clause, where blank nodes act as variables.
            in_template_ = true;
            triples_template(q.construct_template, "}");
            in_template_ = false;
            expect("}");
            dataset_clauses(q);
            where_clause(q);
            solution_modifier(q);
            return;
        }
        dataset_clauses(q);
        expect_word("WHERE");
        expect("{");
        std::vector<TriplePattern> triples;
        // in_template_ is false here, so labelled blank nodes are read as variables named
        // `_:label`, which is what the pattern needs. The loop below refuses paths, and the
        // template copy can therefore leave its path null.
        triples_template(triples, "}");
        expect("}");
        for (const TriplePattern& t : triples) {
            if (t.path) {
                fail("property paths are not allowed in the short form of CONSTRUCT");
            }
            q.construct_template.push_back(TriplePattern{t.subject, t.predicate, nullptr, t.object});
        }
        // The template doubles as the pattern; its blank nodes are variables there.
        q.where = std::make_unique<GroupPattern>();
        Element el;
        el.kind = ElementKind::Triples;
        el.triples = std::move(triples);
        q.where->elements.push_back(std::move(el));
        for (TriplePattern& t : q.construct_template) {
            for (Node* n : {&t.subject, &t.predicate, &t.object}) {
                // In the template the variables for blank nodes turn back into blank terms: `_:b`
                // becomes the blank node `b`. A variable written in the query cannot match the
                // test, since the lexer takes no colon into its name.
                if (n->is_var && n->var.rfind("_:", 0) == 0) {
                    *n = Node::constant(Term::blank(n->var.substr(2)));
                }
            }
        }
        solution_modifier(q);
    }

    void triples_template(std::vector<TriplePattern>& out, std::string_view end) {
        while (!tok_.is(end)) {
            triples_same_subject(out);
            // A dot separates triples and may also follow the last one. Without a dot the list
            // ends here, and the caller's expect() reports whatever follows other than the closing
            // brace.
            if (!accept(".")) {
                break;
            }
        }
        for (const TriplePattern& t : out) {
            if (t.path && in_template_) {
                fail("property paths are not allowed in a CONSTRUCT template");
            }
        }
    }

    void describe_query(Query& q) {
        q.form = QueryForm::Describe;
        expect_word("DESCRIBE");
        if (accept("*")) {
            q.select_all = true;
        } else {
            while (tok_.kind == TokenKind::Var || at_iri()) {
                if (tok_.kind == TokenKind::Var) {
                    q.describe.push_back(Node::variable(tok_.text));
                    advance();
                } else {
                    q.describe.push_back(Node::constant(Term::iri(iri())));
                }
            }
            if (q.describe.empty()) {
                fail("variable, IRI or '*' expected after DESCRIBE");
            }
        }
        dataset_clauses(q);
        // DESCRIBE can do without a pattern. An empty group is stored then, so q.where is set in
        // this case too.
        if (tok_.is_word("WHERE") || tok_.is("{")) {
            where_clause(q);
        } else {
            q.where = std::make_unique<GroupPattern>();
        }
        solution_modifier(q);
    }

    void ask_query(Query& q) {
        q.form = QueryForm::Ask;
        expect_word("ASK");
        dataset_clauses(q);
        where_clause(q);
        solution_modifier(q);
    }

    void solution_modifier(Query& q) {
        if (accept_word("GROUP")) {
            expect_word("BY");
            aggregates_allowed_ = false;
            // Words start a key as well, because built-in calls are words. The loop condition has
            // to exclude HAVING, ORDER, LIMIT, OFFSET and VALUES, or the next clause would be read
            // as a function name. The HAVING and ORDER BY loops do the same for the clauses that
            // may follow them.
            do {
                GroupKey key;
                if (tok_.kind == TokenKind::Var) {
                    key.var = tok_.text;
                    key.expr = variable_expr(tok_.text);
                    advance();
                } else if (tok_.is("(")) {
                    DepthGuard guard(*this);
                    advance();
                    key.expr = expression();
                    if (accept_word("AS")) {
                        if (tok_.kind != TokenKind::Var) {
                            fail("variable expected after AS");
                        }
                        key.var = tok_.text;
                        advance();
                    }
                    expect(")");
                } else if (tok_.kind == TokenKind::Word || at_iri()) {
                    key.expr = primary();
                } else {
                    fail("GROUP BY condition expected, found " + describe(tok_));
                }
                q.group_by.push_back(std::move(key));
            } while (tok_.kind == TokenKind::Var || tok_.is("(") || at_iri() ||
                     (tok_.kind == TokenKind::Word && !tok_.is_word("HAVING") && !tok_.is_word("ORDER") &&
                      !tok_.is_word("LIMIT") && !tok_.is_word("OFFSET") && !tok_.is_word("VALUES")));
        }
        if (accept_word("HAVING")) {
            aggregates_allowed_ = true;
            do {
                q.having.push_back(constraint());
            } while (tok_.is("(") || at_iri() ||
                     (tok_.kind == TokenKind::Word && !tok_.is_word("ORDER") && !tok_.is_word("LIMIT") &&
                      !tok_.is_word("OFFSET") && !tok_.is_word("VALUES")));
            aggregates_allowed_ = false;
        }
        if (accept_word("ORDER")) {
            expect_word("BY");
            aggregates_allowed_ = true;
            do {
                OrderKey key;
                if (tok_.is_word("ASC") || tok_.is_word("DESC")) {
                    key.descending = tok_.is_word("DESC");
                    advance();
                    if (!tok_.is("(")) {
                        fail("'(' expected after ASC or DESC");
                    }
                    key.expr = bracketted_expression();
                } else if (tok_.kind == TokenKind::Var) {
                    key.expr = variable_expr(tok_.text);
                    advance();
                } else {
                    key.expr = constraint();
                }
                q.order_by.push_back(std::move(key));
            } while (tok_.kind == TokenKind::Var || tok_.is("(") || at_iri() ||
                     (tok_.kind == TokenKind::Word && !tok_.is_word("LIMIT") && !tok_.is_word("OFFSET") &&
                      !tok_.is_word("VALUES")));
            aggregates_allowed_ = false;
        }
        // Two rounds let LIMIT and OFFSET come in either order. With `OFFSET 5 LIMIT 10` the first
        // round takes OFFSET and the second LIMIT. In `LIMIT 10 LIMIT 5` the second LIMIT stays
        // unread and the caller fails on it.
        for (int i = 0; i < 2; ++i) {
            if (!q.limit && accept_word("LIMIT")) {
                q.limit = unsigned_integer("LIMIT");
            } else if (q.offset == 0 && accept_word("OFFSET")) {
                q.offset = unsigned_integer("OFFSET");
            }
        }
    }

    std::uint64_t unsigned_integer(std::string_view what) {
        if (tok_.kind != TokenKind::Integer) {
            fail("integer expected after " + std::string(what));
        }
        std::uint64_t v = 0;
        for (char c : tok_.text) {
            // Unsigned arithmetic wraps on overflow, and dividing back reveals it.
            // 18446744073709551615 passes: 1844674407370955161 * 10 + 5, divided by 10, gives the
            // old v. With a last digit of 6 the sum wraps to 0, which differs from v, and the
            // value is refused.
            const std::uint64_t next = v * 10 + static_cast<std::uint64_t>(c - '0');
            if (next / 10 != v) {
                fail(std::string(what) + " value too large");
            }
            v = next;
        }
        advance();
        return v;
    }

    // ---- graph patterns --------------------------------------------------------------------------
    std::unique_ptr<GroupPattern> group_graph_pattern() {
        DepthGuard guard(*this);
        expect("{");
        auto group = std::make_unique<GroupPattern>();
        // SELECT right after the brace makes the whole group a subquery: it becomes the single
        // element, and nothing but `}` may follow its clauses.
        if (tok_.is_word("SELECT")) {
            Element el;
            el.kind = ElementKind::SubSelect;
            el.subquery = std::make_unique<Query>();
            sub_select(*el.subquery);
            group->elements.push_back(std::move(el));
            expect("}");
            return group;
        }
        // Blank node labels are tied to the number of the block of triples in which they occur. A
        // nested group starts with no open block (-1), and the outer number is restored at the
        // closing brace, because the outer block can go on after a FILTER with EXISTS.
        const int saved_bgp = current_bgp_;
        current_bgp_ = -1;
        bool need_separator = false;
        ChainGuard chain(*this);
        while (!tok_.is("}")) {
            if (tok_.kind == TokenKind::End) {
                fail("'}' expected, found end of query");
            }
            if (starts_triples()) {
                // The flag is set when a run of triples ended without a dot. `?a ?b ?c ?d ?e ?f`
                // therefore fails at `?d`, while an element such as FILTER in between clears the
                // flag and may itself follow without a dot.
                if (need_separator) {
                    fail("'.' expected between triple patterns, found " + describe(tok_));
                }
                // Numbers come from a counter that runs through the whole query, so blocks in
                // different groups do not share one. The first block is 1.
                if (current_bgp_ < 0) {
                    current_bgp_ = ++bgp_counter_;
                }
                Element el;
                el.kind = ElementKind::Triples;
                while (starts_triples()) {
                    triples_same_subject(el.triples);
                    if (!accept(".")) {
                        need_separator = true;
                        break;
                    }
                }
                if (!group->elements.empty() && group->elements.back().kind == ElementKind::Triples) {
                    auto& prev = group->elements.back().triples;
                    for (auto& t : el.triples) {
                        prev.push_back(std::move(t));
                    }
                } else {
                    group->elements.push_back(std::move(el));
                }
                continue;
            }
            need_separator = false;
            chain.link();
            // In `_:a ex:p ?x FILTER(?x > 1) _:a ex:q ?y` both uses of `_:a` have the same number
            // and are accepted. With an OPTIONAL group in place of the FILTER the second triple
            // gets a new number, and var_or_term() refuses the label.
            const int bgp = current_bgp_;
            group->elements.push_back(graph_pattern_not_triples());
            // A filter does not end a basic graph pattern; every other element does.
            current_bgp_ = group->elements.back().kind == ElementKind::Filter ? bgp : -1;
            accept(".");
        }
        current_bgp_ = saved_bgp;
        advance();
        return group;
    }

    // Signs and literals are included because var_or_term() reads literals in subject position
    // too. The words true and false are literals; other words begin a different element or an
    // error.
    bool starts_triples() const {
        switch (tok_.kind) {
            case TokenKind::Var:
            case TokenKind::Iri:
            case TokenKind::PrefixedName:
            case TokenKind::Blank:
            case TokenKind::String:
            case TokenKind::Integer:
            case TokenKind::Decimal:
            case TokenKind::Double: return true;
            case TokenKind::Word: return tok_.is_word("true") || tok_.is_word("false");
            case TokenKind::Punct: return tok_.is("(") || tok_.is("[") || tok_.is("+") || tok_.is("-");
            default: return false;
        }
    }

    Element graph_pattern_not_triples() {
        Element el;
        if (tok_.is("{")) {
            // The group is parsed before its role is known, since UNION shows up only after the
            // closing brace. `{A} UNION {B} UNION {C}` becomes one Union element with three groups
            // and adds two levels through the chain.
            auto first = group_graph_pattern();
            if (tok_.is_word("UNION")) {
                el.kind = ElementKind::Union;
                el.groups.push_back(std::move(first));
                ChainGuard chain(*this);
                while (accept_word("UNION")) {
                    chain.link();
                    el.groups.push_back(group_graph_pattern());
                }
            } else {
                el.kind = ElementKind::Group;
                el.groups.push_back(std::move(first));
            }
        } else if (accept_word("OPTIONAL")) {
            el.kind = ElementKind::Optional;
            el.groups.push_back(group_graph_pattern());
        } else if (accept_word("MINUS")) {
            el.kind = ElementKind::Minus;
            el.groups.push_back(group_graph_pattern());
        } else if (accept_word("GRAPH")) {
            el.kind = ElementKind::Graph;
            if (tok_.kind == TokenKind::Var) {
                el.graph = Node::variable(tok_.text);
                advance();
            } else {
                el.graph = Node::constant(Term::iri(iri()));
            }
            el.groups.push_back(group_graph_pattern());
        } else if (tok_.is_word("SERVICE")) {
            fail("SERVICE is not supported: federated queries are not available");
        } else if (accept_word("FILTER")) {
            el.kind = ElementKind::Filter;
            el.expr = constraint();
        } else if (accept_word("BIND")) {
            DepthGuard guard(*this);
            el.kind = ElementKind::Bind;
            expect("(");
            el.expr = expression();
            expect_word("AS");
            if (tok_.kind != TokenKind::Var) {
                fail("variable expected after AS");
            }
            el.var = tok_.text;
            advance();
            expect(")");
        } else if (accept_word("VALUES")) {
            el.kind = ElementKind::Values;
            el.values = data_block();
        } else {
            fail("graph pattern expected, found " + describe(tok_));
        }
        return el;
    }

    // Accepts two layouts. `?x { 1 2 }` gives one variable and two rows of one value; `(?x ?y) {
    // (1 UNDEF) }` gives one row of two values. In the second layout a row must match the number
    // of variables, so after `()` an empty row `()` is valid. If the text ends inside the braces,
    // data_value() or expect() throws and the loops stop.
    Values data_block() {
        Values v;
        if (tok_.kind == TokenKind::Var) {
            v.vars.push_back(tok_.text);
            advance();
            expect("{");
            while (!accept("}")) {
                v.rows.push_back({data_value()});
            }
            return v;
        }
        expect("(");
        while (tok_.kind == TokenKind::Var) {
            v.vars.push_back(tok_.text);
            advance();
        }
        expect(")");
        expect("{");
        while (!accept("}")) {
            expect("(");
            std::vector<std::optional<Term>> row;
            while (!accept(")")) {
                row.push_back(data_value());
            }
            if (row.size() != v.vars.size()) {
                fail("VALUES row has " + std::to_string(row.size()) + " values for " + std::to_string(v.vars.size()) +
                     " variables");
            }
            v.rows.push_back(std::move(row));
        }
        return v;
    }

    // nullopt stands for UNDEF, so an undefined value keeps its column and the later ones do not
    // shift.
    std::optional<Term> data_value() {
        if (accept_word("UNDEF")) {
            return std::nullopt;
        }
        if (at_iri()) {
            return Term::iri(iri());
        }
        if (auto lit = literal()) {
            return *lit;
        }
        fail("value expected in VALUES, found " + describe(tok_));
    }

    // A literal token (string, number with optional sign, boolean), or nothing.
    std::optional<Term> literal() {
        if (tok_.kind == TokenKind::String) {
            std::string lexical = tok_.text;
            advance();
            if (tok_.kind == TokenKind::LangTag) {
                std::string tag = tok_.text;
                advance();
                return Term::lang(std::move(lexical), std::move(tag));
            }
            if (accept("^^")) {
                return Term::typed(std::move(lexical), iri());
            }
            return Term::literal(std::move(lexical));
        }
        std::string sign;
        // A sign belongs to the number when they touch, that is when the number's offset equals
        // the sign's end: `-5` gives the lexical form `-5`, while `- 5` is no literal and the sign
        // stays unread. In expressions unary() takes the sign first, so this branch serves triples
        // and VALUES.
        if ((tok_.is("+") || tok_.is("-")) &&
            (peek().kind == TokenKind::Integer || peek().kind == TokenKind::Decimal ||
             peek().kind == TokenKind::Double) &&
            peek().offset == tok_.end) {
            sign = tok_.text;
            advance();
        }
        if (tok_.kind == TokenKind::Integer || tok_.kind == TokenKind::Decimal || tok_.kind == TokenKind::Double) {
            // The datatype depends on how the number is written, and the written form is kept:
            // `+5` stays `+5`, and `1.0` is a decimal.
            std::string_view dt = tok_.kind == TokenKind::Integer   ? kXsdInteger
                                  : tok_.kind == TokenKind::Decimal ? kXsdDecimal
                                                                    : kXsdDouble;
            Term t = Term::typed(sign + tok_.text, std::string(dt));
            advance();
            return t;
        }
        if (!sign.empty()) {
            fail("number expected after '" + sign + "'");
        }
        if (tok_.is_word("true") || tok_.is_word("false")) {
            Term t = Term::typed(tok_.is_word("true") ? "true" : "false", std::string(kXsdBoolean));
            advance();
            return t;
        }
        return std::nullopt;
    }

    // ---- triples ---------------------------------------------------------------------------------
    Node fresh_blank() {
        // The counter runs through the whole query, giving `_:_g0`, `_:_g1` and so on. In a
        // template the node is the blank term `_g0`, elsewhere a variable whose name keeps the
        // `_:` mark that construct_query() looks for.
        const std::string label = "_:_g" + std::to_string(blank_counter_++);
        if (in_template_) {
            return Node::constant(Term::blank(label.substr(2)));
        }
        return Node::variable(label);
    }

    void triples_same_subject(std::vector<TriplePattern>& out) {
        // A filled `[ ... ]` already produces triples, so it may stand alone and the predicates
        // after it are optional. An empty `[]` goes on to var_or_term() below and must have a
        // property list. Filled and empty collections are told apart in the same way.
        if (tok_.is("[") && !peek().is("]")) {
            Node subject = blank_node_property_list(out);
            if (!tok_.is(".") && !tok_.is("}") && !tok_.is_word("OPTIONAL") && tok_.kind != TokenKind::End) {
                if (starts_verb()) {
                    property_list(subject, out);
                }
            }
            return;
        }
        if (tok_.is("(") && !peek().is(")")) {
            Node subject = collection(out);
            if (starts_verb()) {
                property_list(subject, out);
            }
            return;
        }
        Node subject = var_or_term();
        property_list(subject, out);
    }

    // `a` is compared exactly, since the shorthand for rdf:type is lower case, unlike keywords,
    // which match in either case. `^`, `(` and `!` begin a property path.
    bool starts_verb() const {
        return tok_.kind == TokenKind::Var || at_iri() || (tok_.kind == TokenKind::Word && tok_.text == "a") ||
               tok_.is("^") || tok_.is("(") || tok_.is("!");
    }

    // Reads predicates separated by `;` and, for a predicate, objects separated by `,`. `?s ex:p
    // 1, 2 ; ex:q 3` appends three triples with the same subject.
    void property_list(const Node& subject, std::vector<TriplePattern>& out) {
        if (!starts_verb()) {
            fail("predicate expected, found " + describe(tok_));
        }
        while (true) {
            Node predicate;
            std::unique_ptr<Path> path;
            if (tok_.kind == TokenKind::Var) {
                predicate = Node::variable(tok_.text);
                advance();
            } else {
                path = path_alternative();
                // A path that is just one IRI is stored as an ordinary predicate, so t.path stays
                // null for plain triples.
                if (path->kind == PathKind::Link) {
                    predicate = Node::constant(path->iri);
                    path.reset();
                }
            }
            do {
                // graph_node() may append triples of its own first. For `?s ex:p [ ex:q 1 ]` the
                // inner triple enters `out` before the outer one, which needs the returned node as
                // its object.
                Node object = graph_node(out);
                TriplePattern t;
                t.subject = subject;
                t.predicate = predicate;
                t.object = std::move(object);
                if (path) {
                    // A path is owned by a single triple, so further objects after `,` need copies
                    // of their own.
                    t.path = clone_path(*path);
                }
                out.push_back(std::move(t));
            } while (accept(","));
            if (!accept(";")) {
                return;
            }
            // Repeated semicolons and one at the end of the list are allowed, so a verb need not
            // follow.
            while (accept(";")) {
            }
            if (!starts_verb()) {
                return;
            }
        }
    }

    static std::unique_ptr<Path> clone_path(const Path& p) {
        auto c = std::make_unique<Path>();
        c->kind = p.kind;
        c->iri = p.iri;
        c->forward = p.forward;
        c->inverse = p.inverse;
        for (const auto& a : p.args) {
            c->args.push_back(clone_path(*a));
        }
        return c;
    }

    Node graph_node(std::vector<TriplePattern>& out) {
        if (tok_.is("[") && !peek().is("]")) {
            return blank_node_property_list(out);
        }
        if (tok_.is("(") && !peek().is(")")) {
            return collection(out);
        }
        return var_or_term();
    }

    Node blank_node_property_list(std::vector<TriplePattern>& out) {
        DepthGuard guard(*this);
        expect("[");
        Node node = fresh_blank();
        property_list(node, out);
        expect("]");
        return node;
    }

    Node collection(std::vector<TriplePattern>& out) {
        DepthGuard guard(*this);
        expect("(");
        std::vector<Node> items;
        while (!accept(")")) {
            if (tok_.kind == TokenKind::End) {
                fail("')' expected, found end of query");
            }
            items.push_back(graph_node(out));
        }
        Node head = Node::constant(Term::iri(std::string(kRdfNil)));
        // Cells are built from the last item backwards, so that the rest of a cell is known when
        // it is written. For `(1 2)` the first round makes `_g0` with first 2 and rest nil, the
        // second `_g1` with first 1 and rest `_g0`, and `_g1` is returned. The `i-- > 0` form lets
        // the body run for index 0 and then stops, although the index is unsigned.
        for (std::size_t i = items.size(); i-- > 0;) {
            Node cell = fresh_blank();
            out.push_back(TriplePattern{cell, Node::constant(Term::iri(std::string(kRdfFirst))), nullptr, items[i]});
            out.push_back(TriplePattern{cell, Node::constant(Term::iri(std::string(kRdfRest))), nullptr, head});
            head = cell;
        }
        return head;
    }

    Node var_or_term() {
        if (tok_.kind == TokenKind::Var) {
            Node n = Node::variable(tok_.text);
            advance();
            return n;
        }
        if (at_iri()) {
            return Node::constant(Term::iri(iri()));
        }
        if (tok_.kind == TokenKind::Blank) {
            std::string label = tok_.text;
            advance();
            // Template labels skip the scope check below, so a template may reuse a label from the
            // pattern.
            if (in_template_) {
                return Node::constant(Term::blank(label));
            }
            // try_emplace() stores the block number at the first use and leaves it alone later. A
            // second use in another block finds a different number and fails, since a blank node
            // label is limited to one basic graph pattern.
            auto [it, inserted] = blank_label_bgp_.try_emplace(label, current_bgp_);
            if (!inserted && it->second != current_bgp_) {
                fail("blank node label _:" + label + " is used in two different graph patterns");
            }
            return Node::variable("_:" + label);
        }
        if (tok_.is("[")) {
            advance();
            expect("]");
            return fresh_blank();
        }
        if (tok_.is("(")) {
            advance();
            expect(")");
            return Node::constant(Term::iri(std::string(kRdfNil)));
        }
        if (auto lit = literal()) {
            return Node::constant(*lit);
        }
        fail("variable or term expected, found " + describe(tok_));
    }

    // ---- property paths --------------------------------------------------------------------------
    std::unique_ptr<Path> path_alternative() {
        // Alternatives bind loosest, then sequences, then `^`, then the postfix modifiers.
        // `ex:a/ex:b|^ex:c` becomes Alternative(Sequence(a, b), Inverse(c)). A single operand is
        // returned unwrapped, and property_list() relies on that to recognize a plain IRI.
        DepthGuard guard(*this);
        auto first = path_sequence();
        if (!tok_.is("|")) {
            return first;
        }
        auto alt = std::make_unique<Path>();
        alt->kind = PathKind::Alternative;
        alt->args.push_back(std::move(first));
        while (accept("|")) {
            alt->args.push_back(path_sequence());
        }
        return alt;
    }

    std::unique_ptr<Path> path_sequence() {
        auto first = path_elt_or_inverse();
        if (!tok_.is("/")) {
            return first;
        }
        auto seq = std::make_unique<Path>();
        seq->kind = PathKind::Sequence;
        seq->args.push_back(std::move(first));
        while (accept("/")) {
            seq->args.push_back(path_elt_or_inverse());
        }
        return seq;
    }

    // `^` covers the modifier after the primary: `^ex:p*` is Inverse(ZeroOrMore(p)).
    std::unique_ptr<Path> path_elt_or_inverse() {
        if (accept("^")) {
            auto inv = std::make_unique<Path>();
            inv->kind = PathKind::Inverse;
            inv->args.push_back(path_elt());
            return inv;
        }
        return path_elt();
    }

    std::unique_ptr<Path> path_elt() {
        auto primary = path_primary();
        PathKind mod;
        if (tok_.is("?")) {
            mod = PathKind::ZeroOrOne;
        } else if (tok_.is("*")) {
            mod = PathKind::ZeroOrMore;
        } else if (tok_.is("+")) {
            mod = PathKind::OneOrMore;
        } else {
            return primary;
        }
        advance();
        auto p = std::make_unique<Path>();
        p->kind = mod;
        p->args.push_back(std::move(primary));
        return p;
    }

    std::unique_ptr<Path> path_primary() {
        auto p = std::make_unique<Path>();
        if (tok_.kind == TokenKind::Word && tok_.text == "a") {
            advance();
            p->iri = Term::iri(std::string(kRdfType));
            return p;
        }
        if (at_iri()) {
            p->iri = Term::iri(iri());
            return p;
        }
        if (accept("!")) {
            // `!(ex:a|^ex:b)` puts a into forward and b into inverse; `!()` is accepted and adds
            // to neither list.
            p->kind = PathKind::Negated;
            if (accept("(")) {
                if (!tok_.is(")")) {
                    negated_one(*p);
                    while (accept("|")) {
                        negated_one(*p);
                    }
                }
                expect(")");
            } else {
                negated_one(*p);
            }
            return p;
        }
        if (tok_.is("(")) {
            DepthGuard guard(*this);
            advance();
            auto inner = path_alternative();
            expect(")");
            return inner;
        }
        fail("property path expected, found " + describe(tok_));
    }

    void negated_one(Path& p) {
        const bool inverse = accept("^");
        Term t;
        if (tok_.kind == TokenKind::Word && tok_.text == "a") {
            advance();
            t = Term::iri(std::string(kRdfType));
        } else {
            t = Term::iri(iri());
        }
        (inverse ? p.inverse : p.forward).push_back(std::move(t));
    }

    // ---- expressions -----------------------------------------------------------------------------
    ExprPtr variable_expr(const std::string& name) {
        auto e = make_expr(ExprKind::Var);
        e->name = name;
        return e;
    }

    // Used where the grammar wants brackets or a call, as in FILTER, HAVING and ORDER BY. Passing
    // true to iri_or_function() makes a bare IRI an error.
    ExprPtr constraint() {
        if (tok_.is("(")) {
            return bracketted_expression();
        }
        if (tok_.kind == TokenKind::Word) {
            return builtin_call();
        }
        if (at_iri()) {
            return iri_or_function(true);
        }
        fail("'(' , function call or built-in expected, found " + describe(tok_));
    }

    ExprPtr bracketted_expression() {
        DepthGuard guard(*this);
        expect("(");
        ExprPtr e = expression();
        expect(")");
        return e;
    }

    // Entry point for nested expressions. The operators from loosest to tightest are `||`, `&&`,
    // comparison, sum, product and unary. The operands of a run are gathered in a flat list first,
    // and balanced() builds the tree from it.
    ExprPtr expression() {
        DepthGuard guard(*this);
        std::vector<ExprPtr> operands;
        operands.push_back(and_expression());
        while (accept("||")) {
            operands.push_back(and_expression());
        }
        return balanced(ExprKind::Or, operands, 0, operands.size());
    }

    ExprPtr and_expression() {
        std::vector<ExprPtr> operands;
        operands.push_back(relational());
        while (accept("&&")) {
            operands.push_back(relational());
        }
        return balanced(ExprKind::And, operands, 0, operands.size());
    }

    // "||" and "&&" are associative in three-valued logic, so a long chain becomes a balanced tree of
    // logarithmic depth.
    static ExprPtr balanced(ExprKind kind, std::vector<ExprPtr>& operands, std::size_t from, std::size_t to) {
        // The range from `from` up to but not including `to` must hold at least one operand; both
        // callers push one before the call. Operands are moved out, and their order is kept.
        if (to - from == 1) {
            return std::move(operands[from]);
        }
        // With five operands middle is 2: a and b go left, c, d and e go right, giving (a || b) ||
        // (c || (d || e)), three levels deep where a left-deep chain would have four.
        const std::size_t middle = from + (to - from) / 2;
        ExprPtr left = balanced(kind, operands, from, middle);
        return make_binary(kind, std::move(left), balanced(kind, operands, middle, to));
    }

    // Each link of a left-deep chain (arithmetic, group elements) counts as one level of nesting, since
    // evaluating the chain recurses once per link.
    class ChainGuard {
    public:
        explicit ChainGuard(QueryParser& p) : p_(p) {}
        ~ChainGuard() { p_.depth_ -= links_; }
        ChainGuard(const ChainGuard&) = delete;
        ChainGuard& operator=(const ChainGuard&) = delete;
        void link() {
            // Counted before the check, so that the destructor also removes the level that caused
            // the exception.
            ++links_;
            if (++p_.depth_ > Parser::kMaxDepth) {
                p_.fail("query nested too deeply (more than " + std::to_string(Parser::kMaxDepth) + " levels)");
            }
        }

    private:
        QueryParser& p_;
        std::size_t links_ = 0;
    };

    // Takes at most one comparison. In `?a < ?b < ?c` the second `<` stays unread and the caller
    // fails on it.
    ExprPtr relational() {
        ExprPtr left = additive();
        static const std::pair<std::string_view, ExprKind> ops[] = {
            {"=", ExprKind::Equal},   {"!=", ExprKind::NotEqual},  {"<", ExprKind::Less},
            {">", ExprKind::Greater}, {"<=", ExprKind::LessEqual}, {">=", ExprKind::GreaterEqual}};
        for (const auto& [text, kind] : ops) {
            if (accept(text)) {
                return make_binary(kind, std::move(left), additive());
            }
        }
        // NOT is consumed only when IN follows, which peek() decides. args[0] is the tested value
        // and the list comes after it, so `?x IN ()` leaves one argument.
        if (tok_.is_word("IN") || (tok_.is_word("NOT") && peek().is_word("IN"))) {
            const bool negated = tok_.is_word("NOT");
            advance();
            if (negated) {
                advance();
            }
            auto e = make_expr(negated ? ExprKind::NotIn : ExprKind::In);
            e->args.push_back(std::move(left));
            expression_list(e->args);
            return e;
        }
        return left;
    }

    void expression_list(std::vector<ExprPtr>& out) {
        DepthGuard guard(*this);
        expect("(");
        if (accept(")")) {
            return;
        }
        out.push_back(expression());
        while (accept(",")) {
            out.push_back(expression());
        }
        expect(")");
    }

    // Groups from the left: `?a - ?b - ?c` is (a - b) - c. Signs are separate tokens from the
    // lexer, so `?a-1` arrives as a subtraction and not as `?a` followed by the number -1.
    ExprPtr additive() {
        ChainGuard chain(*this);
        ExprPtr left = multiplicative();
        while (true) {
            if (tok_.is("+") || tok_.is("-")) {
                chain.link();
                const ExprKind kind = tok_.is("+") ? ExprKind::Add : ExprKind::Subtract;
                advance();
                left = make_binary(kind, std::move(left), multiplicative());
            } else {
                return left;
            }
        }
    }

    ExprPtr multiplicative() {
        ChainGuard chain(*this);
        ExprPtr left = unary();
        while (tok_.is("*") || tok_.is("/")) {
            chain.link();
            const ExprKind kind = tok_.is("*") ? ExprKind::Multiply : ExprKind::Divide;
            advance();
            left = make_binary(kind, std::move(left), unary());
        }
        return left;
    }

    // Binds tighter than the binary operators: `-?a * ?b` is (-a) * b, and `!?a = ?b` is (!a) = b.
    // The guard is needed because a run such as `!!!!?a` recurses once per sign. `-5` becomes
    // Negate over the constant 5.
    ExprPtr unary() {
        DepthGuard guard(*this);
        if (accept("!")) {
            auto e = make_expr(ExprKind::Not);
            e->args.push_back(unary());
            return e;
        }
        if (accept("+")) {
            auto e = make_expr(ExprKind::Plus);
            e->args.push_back(unary());
            return e;
        }
        if (accept("-")) {
            auto e = make_expr(ExprKind::Negate);
            e->args.push_back(unary());
            return e;
        }
        return primary();
    }

    ExprPtr primary() {
        if (tok_.is("(")) {
            return bracketted_expression();
        }
        if (tok_.kind == TokenKind::Var) {
            auto e = variable_expr(tok_.text);
            advance();
            return e;
        }
        if (at_iri()) {
            return iri_or_function(false);
        }
        if (tok_.kind == TokenKind::Word && !tok_.is_word("true") && !tok_.is_word("false")) {
            return builtin_call();
        }
        if (auto lit = literal()) {
            auto e = make_expr(ExprKind::Constant);
            e->constant = *lit;
            return e;
        }
        fail("expression expected, found " + describe(tok_));
    }

    // A bracket after the IRI makes it a function call, otherwise it is a constant. constraint()
    // sets `require_call`, so a constant is refused there.
    ExprPtr iri_or_function(bool require_call) {
        std::string name = iri();
        if (!tok_.is("(")) {
            if (require_call) {
                fail("'(' expected after function name");
            }
            auto e = make_expr(ExprKind::Constant);
            e->constant = Term::iri(std::move(name));
            return e;
        }
        auto e = make_expr(ExprKind::Function);
        e->name = std::move(name);
        DepthGuard guard(*this);
        advance();
        if (accept(")")) {
            return e;
        }
        if (accept_word("DISTINCT")) {
            fail("DISTINCT is only allowed in aggregates");
        }
        e->args.push_back(expression());
        while (accept(",")) {
            e->args.push_back(expression());
        }
        expect(")");
        return e;
    }

    ExprPtr builtin_call() {
        const std::string name = upper(tok_.text);
        if (name == "NOT" || name == "EXISTS") {
            // NOT IN is handled in relational(), after a left operand, so a NOT at the start of an
            // operand has to be NOT EXISTS.
            advance();
            if (name == "NOT") {
                expect_word("EXISTS");
            }
            auto e = make_expr(name == "NOT" ? ExprKind::NotExists : ExprKind::Exists);
            // Aggregates of the surrounding clause may not occur in the pattern, and a subquery in
            // it changes the flag as well. Saving and restoring it keeps `HAVING (EXISTS { ... }
            // && COUNT(?x) > 1)` valid.
            const bool saved = aggregates_allowed_;
            aggregates_allowed_ = false;
            e->pattern = group_graph_pattern();
            aggregates_allowed_ = saved;
            return e;
        }
        if (std::find(std::begin(kAggregates), std::end(kAggregates), name) != std::end(kAggregates)) {
            return aggregate(name);
        }
        const BuiltinInfo* info = nullptr;
        for (const BuiltinInfo& b : kBuiltins) {
            if (b.name == name) {
                info = &b;
            }
        }
        if (info == nullptr) {
            fail("unknown function or keyword '" + tok_.text + "'");
        }
        advance();
        auto e = make_expr(ExprKind::Builtin);
        e->name = name == "URI" ? "IRI" : name == "ISURI" ? "ISIRI" : name;
        DepthGuard guard(*this);
        expect("(");
        if (!accept(")")) {
            e->args.push_back(expression());
            while (accept(",")) {
                e->args.push_back(expression());
            }
            expect(")");
        }
        const int n = static_cast<int>(e->args.size());
        // A negative maximum turns the upper test off. SUBSTR with one argument has n = 1, below
        // the minimum of 2, and is reported as `SUBSTR takes 2 to 3 arguments, not 1`.
        if (n < info->min_args || (info->max_args >= 0 && n > info->max_args)) {
            fail(name + " takes " +
                 (info->min_args == info->max_args
                      ? std::to_string(info->min_args)
                      : std::to_string(info->min_args) + " to " + std::to_string(info->max_args)) +
                 " arguments, not " + std::to_string(n));
        }
        return e;
    }

    ExprPtr aggregate(const std::string& name) {
        if (!aggregates_allowed_) {
            fail("aggregate " + name + " is not allowed here");
        }
        advance();
        auto e = make_expr(ExprKind::Aggregate);
        e->name = name;
        DepthGuard guard(*this);
        expect("(");
        // Cleared while the argument is read, so nested aggregates such as SUM(COUNT(?x)) are
        // refused. The test on entry proves that the flag was true, so it can be set back to true
        // without a saved copy.
        aggregates_allowed_ = false;
        e->distinct = accept_word("DISTINCT");
        if (name == "COUNT" && accept("*")) {
            e->star = true;
        } else {
            e->args.push_back(expression());
        }
        if (name == "GROUP_CONCAT" && accept(";")) {
            expect_word("SEPARATOR");
            expect("=");
            if (tok_.kind != TokenKind::String) {
                fail("string expected after SEPARATOR =");
            }
            e->separator = tok_.text;
            advance();
        }
        aggregates_allowed_ = true;
        expect(")");
        return e;
    }

    Lexer lexer_;
    Token tok_;
    Token peeked_;
    bool has_peek_ = false;
    // Has no value until a BASE is declared; until then resolve() returns IRIs unchanged.
    std::optional<std::string> base_;
    // The prefixes bound to the parser, read in place, and those the query declares itself.
    const std::vector<std::pair<std::string, std::string>>& bound_prefixes_;
    std::unordered_map<std::string, std::string> prefixes_;
    // Levels held at present by the DepthGuard and ChainGuard objects together.
    std::size_t depth_ = 0;
    std::size_t blank_counter_ = 0;
    bool in_template_ = false;
    // True inside SELECT expressions, HAVING and ORDER BY, except within an aggregate's argument
    // or an EXISTS pattern.
    bool aggregates_allowed_ = false;
    // Maps a blank node label to the number of the block of triples that used it first.
    std::unordered_map<std::string, int> blank_label_bgp_;
    // Number of the open block of triples, or -1 when none is open.
    int current_bgp_ = -1;
    int bgp_counter_ = 0;
};

}  // namespace

// Replaces the IRI if the prefix is already bound, so prefixes_ holds a prefix once and the order
// of lookup does not matter.
void Parser::bind_prefix(std::string prefix, std::string iri) {
    for (auto& [p, i] : prefixes_) {
        if (p == prefix) {
            i = std::move(iri);
            return;
        }
    }
    prefixes_.emplace_back(std::move(prefix), std::move(iri));
}

// A fresh QueryParser per call keeps the flags and counters of one query out of the next. It reads
// prefixes_ by reference, so no prefix may be bound while parse() runs.
std::unique_ptr<Query> Parser::parse(std::string_view text) const {
    QueryParser parser(text, prefixes_);
    return parser.parse_query();
}

}  // namespace sparql
