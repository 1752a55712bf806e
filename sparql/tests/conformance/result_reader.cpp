/*
 * Loads a query result file into a ResultTable, whatever its format. read_results chooses a parser
 * by file suffix: XML goes through the small XmlReader tree, JSON through nlohmann::json, CSV and
 * TSV through a shared line reader, and anything else is read as RDF. The RDF path yields either a
 * plain graph or, when the triples describe a result set, a table rebuilt from them. In the
 * solution rows an unbound variable is simply absent from the row's map. Unreadable or malformed
 * input generally surfaces as an exception from the parser concerned.
 */
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "rdf_reader.hpp"
#include "result_table.hpp"
#include "utf8.hpp"

namespace conformance {
namespace {

using sparql::Term;

std::string slurp(const std::string& path) {
    // Binary mode keeps the bytes as they are, so carriage returns reach the parsers and
    // read_separated strips them itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ---- a small XML reader, enough for SPARQL result documents -----------------------------------
struct XmlNode {
    std::string name;  // local name
    // Keyed by local name, except that "xml:lang" keeps its prefix.
    std::map<std::string, std::string> attributes;
    std::vector<XmlNode> children;
    // Character data directly inside this element, joined across child elements; the children's
    // own text is not included.
    std::string text;
    // Finds the first direct child with that local name, or null. The pointer refers into
    // children, so it is valid only while this node lives and the vector is unchanged.
    const XmlNode* child(const std::string& n) const {
        for (const auto& c : children) {
            if (c.name == n) {
                return &c;
            }
        }
        return nullptr;
    }
};

// Recursive descent parser over one string. All methods share the cursor i_, and each leaves it
// just past what it consumed, so the order of calls is the order of the document.
class XmlReader {
public:
    explicit XmlReader(std::string text) : s_(std::move(text)) {}

    XmlNode document() {
        XmlNode root;
        skip_misc();
        root = element(0);
        return root;
    }

private:
    // Skips the XML declaration, comments and a doctype before the root element. The comment test
    // must come before the "<!" test, because a comment may contain '>' and has to end at "-->"
    // instead.
    void skip_misc() {
        while (true) {
            skip_space();
            if (s_.compare(i_, 2, "<?") == 0) {
                i_ = s_.find("?>", i_) + 2;
            } else if (s_.compare(i_, 4, "<!--") == 0) {
                i_ = s_.find("-->", i_) + 3;
            } else if (s_.compare(i_, 2, "<!") == 0) {
                i_ = s_.find('>', i_) + 1;
            } else {
                return;
            }
        }
    }
    void skip_space() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) {
            ++i_;
        }
    }
    // Drops a namespace prefix: "rs:binding" gives "binding".
    static std::string local(const std::string& qname) {
        const std::size_t colon = qname.find(':');
        return colon == std::string::npos ? qname : qname.substr(colon + 1);
    }
    // Replaces the five predefined entities and numeric references; an unknown entity is dropped.
    std::string decode(const std::string& raw) {
        std::string out;
        for (std::size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] != '&') {
                out += raw[k];
                continue;
            }
            const std::size_t semi = raw.find(';', k);
            const std::string ent = raw.substr(k + 1, semi - k - 1);
            if (ent == "lt")
                out += '<';
            else if (ent == "gt")
                out += '>';
            else if (ent == "amp")
                out += '&';
            else if (ent == "quot")
                out += '"';
            else if (ent == "apos")
                out += '\'';
            else if (!ent.empty() && ent[0] == '#') {
                // For "&#x41;" ent is "#x41", so the digits start at index 2 and parse as
                // hexadecimal 65, giving "A". Decimal "&#65;" starts at index 1 and gives the
                // same.
                const unsigned long cp = ent[1] == 'x' ? std::stoul(ent.substr(2), nullptr, 16)
                                                       : std::stoul(ent.substr(1));
                sparql::append_utf8(out, static_cast<char32_t>(cp));
            }
            // Lands on the ';', and the loop increment then steps past it.
            k = semi;
        }
        return out;
    }
    // Expects i_ on the '<' of a start tag and returns with i_ just after the element. The depth
    // limit bounds the recursion on deeply nested input.
    XmlNode element(int depth) {
        if (depth > 64 || i_ >= s_.size() || s_[i_] != '<') {
            throw std::runtime_error("malformed XML");
        }
        ++i_;
        XmlNode node;
        std::size_t start = i_;
        while (i_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[i_])) && s_[i_] != '>' && s_[i_] != '/') {
            ++i_;
        }
        node.name = local(s_.substr(start, i_ - start));
        while (true) {
            skip_space();
            if (s_[i_] == '/') {
                // Steps over both characters of "/>"; an empty element has no content to read.
                i_ += 2;
                return node;
            }
            if (s_[i_] == '>') {
                ++i_;
                break;
            }
            start = i_;
            while (s_[i_] != '=' && !std::isspace(static_cast<unsigned char>(s_[i_]))) {
                ++i_;
            }
            const std::string name = s_.substr(start, i_ - start);
            skip_space();
            ++i_;  // '='
            skip_space();
            // Either quote character may open the value, and the same one must close it, so the
            // other kind can appear inside.
            const char quote = s_[i_++];
            const std::size_t end = s_.find(quote, i_);
            // The readers look up "xml:lang" by its full name; local() would reduce it to "lang".
            node.attributes[name == "xml:lang" ? "xml:lang" : local(name)] = decode(s_.substr(i_, end - i_));
            i_ = end + 1;
        }
        std::string text;
        while (i_ < s_.size()) {
            // Child elements are consumed whole by the recursive call, so an end tag seen here
            // closes this element.
            if (s_.compare(i_, 2, "</") == 0) {
                i_ = s_.find('>', i_) + 1;
                node.text = decode(text);
                return node;
            }
            if (s_.compare(i_, 4, "<!--") == 0) {
                i_ = s_.find("-->", i_) + 3;
                continue;
            }
            if (s_.compare(i_, 9, "<![CDATA[") == 0) {
                const std::size_t end = s_.find("]]>", i_);
                text += s_.substr(i_ + 9, end - i_ - 9);
                i_ = end + 3;
                continue;
            }
            // Comments and CDATA sections also begin with '<', so they have to be ruled out before
            // this is taken as a child element.
            if (s_[i_] == '<') {
                node.children.push_back(element(depth + 1));
                continue;
            }
            text += s_[i_++];
        }
        throw std::runtime_error("unterminated XML element " + node.name);
    }

    std::string s_;
    std::size_t i_ = 0;
};

ResultTable read_srx(const std::string& path) {
    XmlNode root = XmlReader(slurp(path)).document();
    ResultTable t;
    // The document lists rows in sequence, so the table is marked ordered. Whether that order
    // matters is left to the order_vars passed to compare_results.
    t.ordered = true;
    if (const XmlNode* head = root.child("head")) {
        for (const auto& v : head->children) {
            if (v.name == "variable") {
                t.variables.push_back(v.attributes.at("name"));
            }
        }
    }
    // A boolean result has no rows, so it returns early. Searching for "true" tolerates whitespace
    // around the word.
    if (const XmlNode* b = root.child("boolean")) {
        t.kind = ResultTable::Kind::Boolean;
        t.boolean = b->text.find("true") != std::string::npos;
        return t;
    }
    if (const XmlNode* results = root.child("results")) {
        for (const auto& r : results->children) {
            if (r.name != "result") {
                continue;
            }
            std::map<std::string, Term> row;
            for (const auto& b : r.children) {
                // A binding without a child element adds nothing, which leaves its variable
                // unbound.
                if (b.name != "binding" || b.children.empty()) {
                    continue;
                }
                const XmlNode& v = b.children.front();
                Term term;
                if (v.name == "uri") {
                    term = Term::iri(v.text);
                } else if (v.name == "bnode") {
                    term = Term::blank(v.text);
                } else if (v.attributes.count("xml:lang") != 0) {
                    term = Term::lang(v.text, v.attributes.at("xml:lang"));
                } else if (v.attributes.count("datatype") != 0) {
                    term = Term::typed(v.text, v.attributes.at("datatype"));
                } else {
                    term = Term::literal(v.text);
                }
                row[b.attributes.at("name")] = term;
            }
            t.rows.push_back(std::move(row));
        }
    }
    return t;
}

// JSON counterpart of read_srx, with the same early return for booleans and the same order of term
// tests. Any type other than "uri" or "bnode", such as "literal" or "typed-literal", ends up in
// the literal branches.
ResultTable read_srj(const std::string& path) {
    const auto j = nlohmann::json::parse(slurp(path));
    ResultTable t;
    t.ordered = true;
    if (j.contains("head") && j["head"].contains("vars")) {
        for (const auto& v : j["head"]["vars"]) {
            t.variables.push_back(v.get<std::string>());
        }
    }
    if (j.contains("boolean")) {
        t.kind = ResultTable::Kind::Boolean;
        t.boolean = j["boolean"].get<bool>();
        return t;
    }
    for (const auto& b : j["results"]["bindings"]) {
        std::map<std::string, Term> row;
        for (auto it = b.begin(); it != b.end(); ++it) {
            const auto& v = it.value();
            const std::string type = v["type"].get<std::string>();
            const std::string value = v["value"].get<std::string>();
            if (type == "uri") {
                row[it.key()] = Term::iri(value);
            } else if (type == "bnode") {
                row[it.key()] = Term::blank(value);
            } else if (v.contains("xml:lang")) {
                row[it.key()] = Term::lang(value, v["xml:lang"].get<std::string>());
            } else if (v.contains("datatype")) {
                row[it.key()] = Term::typed(value, v["datatype"].get<std::string>());
            } else {
                row[it.key()] = Term::literal(value);
            }
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

// Splits one line into cells; n unquoted separators give n + 1 cells, so an empty line gives one
// empty cell. Quotes are interpreted only for commas. With tabs they stay in the cell, because
// tsv_term needs them to recognise literals.
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (sep == ',' && c == '"') {
            // A doubled quote inside a quoted cell is one literal quote: a,"b,""c""" gives the
            // cells a and b,"c".
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                cur += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        if (c == sep && !quoted) {
            out.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    out.push_back(cur);
    return out;
}

// Parses a cell in Turtle-like notation; an empty cell means unbound and gives no term.
std::optional<Term> tsv_term(const std::string& cell) {
    if (cell.empty()) {
        return std::nullopt;
    }
    if (cell[0] == '<') {
        return Term::iri(cell.substr(1, cell.size() - 2));
    }
    if (cell.rfind("_:", 0) == 0) {
        return Term::blank(cell.substr(2));
    }
    if (cell[0] == '"') {
        // The closing quote is the last one in the cell, as escaped quotes inside the text come
        // before it. What follows is the language tag or datatype.
        const std::size_t end = cell.rfind('"');
        std::string lex;
        for (std::size_t i = 1; i < end; ++i) {
            if (cell[i] == '\\' && i + 1 < end) {
                const char n = cell[++i];
                // n, t and r become control characters; any other escaped character stands for
                // itself, which covers \" and \\.
                lex += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
            } else {
                lex += cell[i];
            }
        }
        const std::string rest = cell.substr(end + 1);
        if (rest.rfind('@', 0) == 0) {
            return Term::lang(lex, rest.substr(1));
        }
        if (rest.rfind("^^<", 0) == 0) {
            // Four characters are not part of the IRI: the leading ^^< and the final >. For ^^<ab>
            // the size is 6, so two characters from index 3 give "ab".
            return Term::typed(lex, rest.substr(3, rest.size() - 4));
        }
        return Term::literal(lex);
    }
    // The order of these tests matters. "true" and "false" contain an e and would otherwise count
    // as doubles, and "1.0e6" contains a dot but must be a double. After that "1.5" is a decimal
    // and "42" an integer.
    if (cell == "true" || cell == "false") {
        return Term::typed(cell, std::string(sparql::kXsdBoolean));
    }
    if (cell.find_first_of("eE") != std::string::npos) {
        return Term::typed(cell, std::string(sparql::kXsdDouble));
    }
    if (cell.find('.') != std::string::npos) {
        return Term::typed(cell, std::string(sparql::kXsdDecimal));
    }
    return Term::typed(cell, std::string(sparql::kXsdInteger));
}

ResultTable read_separated(const std::string& path, char sep) {
    std::istringstream in(slurp(path));
    ResultTable t;
    t.ordered = true;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        auto cells = split(line, sep);
        if (header) {
            for (auto& c : cells) {
                // TSV headers write variables as ?x and CSV headers as x; both are stored as x.
                t.variables.push_back(c[0] == '?' ? c.substr(1) : c);
            }
            header = false;
            continue;
        }
        // With two or more variables a real row has at least one separator, so an empty line is no
        // row. With a single variable it is a solution that leaves the variable unbound, and it
        // must be counted.
        if (line.empty() && t.variables.size() > 1) {
            continue;
        }
        std::map<std::string, Term> row;
        // Surplus cells are ignored, and variables without a cell stay unbound.
        for (std::size_t i = 0; i < cells.size() && i < t.variables.size(); ++i) {
            // TSV cells show their term kind, but CSV cells do not. Apart from "_:" labels, CSV
            // values therefore become plain literals, IRIs and numbers included.
            if (sep == '\t') {
                if (auto term = tsv_term(cells[i])) {
                    row[t.variables[i]] = *term;
                }
            } else if (cells[i].rfind("_:", 0) == 0) {
                row[t.variables[i]] = Term::blank(cells[i].substr(2));
            } else if (!cells[i].empty()) {
                row[t.variables[i]] = Term::literal(cells[i]);
            }
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

constexpr std::string_view kRs = "http://www.w3.org/2001/sw/DataAccess/tests/result-set#";

// Reads results stored as RDF. Without a subject typed rs:ResultSet the triples themselves are the
// result, a graph; otherwise the table is rebuilt by following links from that subject to its
// solutions, their bindings, and each binding's variable and value.
ResultTable read_rdf_results(const std::string& path, const std::string& base) {
    auto triples = read_rdf_file(path, base, "x");
    const std::string rs(kRs);
    bool result_set = false;
    for (const auto& t : triples) {
        if (t.predicate.value() == std::string(sparql::kRdfType) && t.object.value() == rs + "ResultSet") {
            result_set = true;
        }
    }
    ResultTable table;
    if (!result_set) {
        table.kind = ResultTable::Kind::Graph;
        table.triples = std::move(triples);
        return table;
    }
    // Returns the objects for one subject and property in file order, by scanning all the triples.
    // It captures triples by reference, which works because they are moved away only on the graph
    // path that has already returned.
    auto objects = [&](const Term& s, const std::string& p) {
        std::vector<Term> out;
        for (const auto& t : triples) {
            if (t.subject == s && t.predicate.value() == p) {
                out.push_back(t.object);
            }
        }
        return out;
    };
    Term set;
    for (const auto& t : triples) {
        if (t.predicate.value() == std::string(sparql::kRdfType) && t.object.value() == rs + "ResultSet") {
            set = t.subject;
        }
    }
    if (auto b = objects(set, rs + "boolean"); !b.empty()) {
        table.kind = ResultTable::Kind::Boolean;
        table.boolean = b[0].value() == "true";
        return table;
    }
    for (const auto& v : objects(set, rs + "resultVariable")) {
        table.variables.push_back(v.value());
    }
    std::vector<std::pair<long, std::map<std::string, Term>>> rows;
    for (const auto& sol : objects(set, rs + "solution")) {
        std::map<std::string, Term> row;
        for (const auto& b : objects(sol, rs + "binding")) {
            auto var = objects(b, rs + "variable");
            auto val = objects(b, rs + "value");
            // A binding lacking its variable or its value is passed over, leaving that variable
            // unbound.
            if (!var.empty() && !val.empty()) {
                row[var[0].value()] = val[0];
            }
        }
        auto index = objects(sol, rs + "index");
        // One indexed solution is enough to mark the whole table as ordered.
        if (!index.empty()) {
            table.ordered = true;
        }
        rows.emplace_back(index.empty() ? 0 : std::stol(index[0].value()), std::move(row));
    }
    // Solutions indexed 3, 1, 2 come out as 1, 2, 3. Those without an index all get 0, and the
    // stable sort keeps them in the order they were found.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& r : rows) {
        table.rows.push_back(std::move(r.second));
    }
    return table;
}

}  // namespace

// Suffixes are matched case-sensitively. base is used only for the RDF formats, where relative
// IRIs need it.
ResultTable read_results(const std::string& path, const std::string& base) {
    if (ends_with(path, ".srx")) {
        return read_srx(path);
    }
    if (ends_with(path, ".srj")) {
        return read_srj(path);
    }
    if (ends_with(path, ".tsv")) {
        return read_separated(path, '\t');
    }
    if (ends_with(path, ".csv")) {
        return read_separated(path, ',');
    }
    return read_rdf_results(path, base);
}

}  // namespace conformance
