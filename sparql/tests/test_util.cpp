/*
 * Turns short term texts into stores and query results back into short texts, so that a test can
 * compare plain strings. The ex: and xsd: abbreviations expanded by parse_term on the way in are
 * put back by render on the way out. eval goes through select and depends on the exact row format
 * built there.
 */
#include "test_util.hpp"

namespace sparql::testing {

Term parse_term(const std::string& text) {
    if (text.rfind("ex:", 0) == 0) {
        return Term::iri(std::string(EX) + text.substr(3));
    }
    if (text.size() > 1 && text[0] == '<') {
        return Term::iri(text.substr(1, text.size() - 2));
    }
    if (text.rfind("_:", 0) == 0) {
        return Term::blank(text.substr(2));
    }
    if (text.size() > 1 && text[0] == '"') {
        // The last quote closes the literal, so inner quotes stay in the value: "a"b"@en gives a"b
        // with the language en. Escapes are not decoded.
        const std::size_t end = text.rfind('"');
        const std::string lex = text.substr(1, end - 1);
        const std::string rest = text.substr(end + 1);
        if (rest.rfind('@', 0) == 0) {
            return Term::lang(lex, rest.substr(1));
        }
        if (rest.rfind("^^xsd:", 0) == 0) {
            return Term::typed(lex, std::string(kXsd) + rest.substr(6));
        }
        return Term::literal(lex);
    }
    // Whatever matched no form above is typed by its dot alone: 4.5 becomes a decimal, 42 an
    // integer.
    if (text.find('.') != std::string::npos) {
        return Term::typed(text, std::string(kXsdDecimal));
    }
    return Term::typed(text, std::string(kXsdInteger));
}

Store make_store(const std::vector<std::vector<std::string>>& triples) {
    Store store;
    BulkLoader loader(store);
    for (const auto& t : triples) {
        std::optional<Term> graph;
        // A fourth text names the graph; a row of three passes none.
        if (t.size() > 3) {
            graph = parse_term(t[3]);
        }
        loader.add(parse_term(t[0]), parse_term(t[1]), parse_term(t[2]), graph);
    }
    loader.commit();
    return store;
}

static std::string render(const Term& t) {
    if (t.is_literal() && t.datatype().rfind(std::string(kXsd), 0) == 0) {
        return "\"" + t.value() + "\"^^xsd:" + t.datatype().substr(kXsd.size());
    }
    if (t.is_iri() && t.value().rfind(EX, 0) == 0) {
        return "ex:" + t.value().substr(std::string(EX).size());
    }
    return t.to_string();
}

std::vector<std::string> select(const Store& store, const std::string& text, bool keep_order,
                                const ExecuteOptions& options) {
    Parser parser;
    parser.bind_prefix("ex", EX);
    parser.bind_prefix("xsd", std::string(kXsd));
    auto query = parser.parse(text);
    QueryResult result = execute(store, *query, options);
    std::vector<std::string> out;
    Solution s;
    while (result.next(s)) {
        std::string line;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i]) {
                // Testing line rather than i keeps the leading space away when the first variables
                // are unbound.
                line += (line.empty() ? "?" : " ?") + result.variables()[i] + "=" + render(*s[i]);
            }
        }
        // A solution with nothing bound still adds an empty string, which eval reads as an unbound
        // ?r.
        out.push_back(line);
    }
    if (!keep_order) {
        std::sort(out.begin(), out.end());
    }
    return out;
}

std::string eval(const std::string& expr) {
    static const Store empty;
    auto rows = select(empty, "SELECT (" + expr + " AS ?r) {}");
    if (rows.size() != 1 || rows[0].empty()) {
        return "error";
    }
    // Drops the three characters "?r=", leaving for example "3"^^xsd:integer for 1 + 2.
    return rows[0].substr(3);
}

bool ask(const Store& store, const std::string& text, const ExecuteOptions& options) {
    Parser parser;
    // Unlike select, this binds no xsd: prefix.
    parser.bind_prefix("ex", EX);
    auto query = parser.parse(text);
    return execute(store, *query, options).boolean_value();
}

std::vector<Solution> all_solutions(QueryResult& result) {
    std::vector<Solution> out;
    for (Solution s; result.next(s);) out.push_back(s);
    return out;
}

std::vector<Triple> all_triples(QueryResult& result) {
    std::vector<Triple> out;
    for (Triple t; result.next(t);) out.push_back(t);
    return out;
}

}  // namespace sparql::testing
