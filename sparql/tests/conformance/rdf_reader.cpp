/*
 * Streams an RDF file through serd and collects its statements as sparql::Triple values.
 * read_rdf_file picks the syntax from the file suffix, first converting RDF/XML to a temporary
 * N-Triples file, then drives the reader while serd calls back with bases, prefixes, statements
 * and errors. The callbacks share one ReadState: on_base and on_prefix update its environment,
 * which on_statement needs to expand the IRIs that follow. Parse errors are stored as text and
 * become an exception only after the reader, environment and temporary file have been released.
 */
#include "rdf_reader.hpp"

#include <serd/serd.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <stdexcept>

namespace conformance {
namespace {

// Passed to the callbacks as their void* handle. It owns neither pointer: read_rdf_file creates
// and frees env, and out refers to that function's local vector.
struct ReadState {
    SerdEnv* env = nullptr;
    std::vector<sparql::Triple>* out = nullptr;
    std::string error;
};

std::string text_of(const SerdNode* node) {
    return std::string(reinterpret_cast<const char*>(node->buf), node->n_bytes);
}

// serd gives a null buffer when it cannot expand the node, for example a CURIE with an undefined
// prefix, and the raw text is used then. An expanded node belongs to the caller, so its text is
// copied out before the free.
std::string expand(ReadState& st, const SerdNode* node) {
    SerdNode expanded = serd_env_expand_node(st.env, node);
    if (expanded.buf == nullptr) {
        return text_of(node);
    }
    std::string text = text_of(&expanded);
    serd_node_free(&expanded);
    return text;
}

sparql::Term term_of(ReadState& st, const SerdNode* node, const SerdNode* datatype, const SerdNode* lang) {
    switch (node->type) {
        case SERD_URI:
        case SERD_CURIE: return sparql::Term::iri(expand(st, node));
        case SERD_BLANK: return sparql::Term::blank(text_of(node));
        case SERD_LITERAL:
            // The language is tested first, so a tagged literal does not reach the datatype
            // branch.
            if (lang != nullptr && lang->buf != nullptr) {
                return sparql::Term::lang(text_of(node), text_of(lang));
            }
            if (datatype != nullptr && datatype->buf != nullptr) {
                return sparql::Term::typed(text_of(node), expand(st, datatype));
            }
            return sparql::Term::literal(text_of(node));
        default: return sparql::Term::literal(text_of(node));
    }
}

SerdStatus on_base(void* handle, const SerdNode* uri) {
    auto* st = static_cast<ReadState*>(handle);
    return serd_env_set_base_uri(st->env, uri);
}

SerdStatus on_prefix(void* handle, const SerdNode* name, const SerdNode* uri) {
    auto* st = static_cast<ReadState*>(handle);
    return serd_env_set_prefix(st->env, name, uri);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the statement callback as serd calls it
SerdStatus on_statement(void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* s, const SerdNode* p,
                        const SerdNode* o, const SerdNode* dt, const SerdNode* lang) {
    auto* st = static_cast<ReadState*>(handle);
    st->out->push_back(sparql::Triple{term_of(*st, s, nullptr, nullptr), term_of(*st, p, nullptr, nullptr),
                                      term_of(*st, o, dt, lang)});
    return SERD_SUCCESS;
}

// error->args points to a va_list, so the message must be formatted here, during the callback, and
// only once. Text beyond 1023 bytes is cut, and a later error replaces an earlier one.
SerdStatus on_error(void* handle, const SerdError* error) {
    auto* st = static_cast<ReadState*>(handle);
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, error->fmt, *error->args);
    st->error = std::to_string(error->line) + ":" + std::to_string(error->col) + ": " + buf;
    return SERD_SUCCESS;
}

}  // namespace

std::string file_iri(const std::string& path) { return "file://" + path; }

std::string path_of_iri(const std::string& iri) {
    if (iri.rfind("file://", 0) == 0) {
        return iri.substr(7);
    }
    return iri;
}

std::vector<sparql::Triple> read_rdf_file(const std::string& path, const std::string& base,
                                          const std::string& blank_prefix) {
    std::string source = path;
    std::string temp;
    SerdSyntax syntax = SERD_TURTLE;
    if (path.size() > 4 && path.substr(path.size() - 4) == ".rdf") {
        // RDF/XML: convert with rapper first.
        temp = std::filesystem::temp_directory_path() / ("sparql-conformance-" + std::to_string(::getpid()) + ".nt");
        const std::string cmd = "rapper -q -i rdfxml -o ntriples '" + path + "' '" + base + "' > '" + temp + "'";
        if (std::system(cmd.c_str()) != 0) {
            // The shell creates the output file before rapper runs, so a failed conversion leaves
            // one to remove too.
            std::filesystem::remove(temp);
            throw std::runtime_error("rapper could not convert " + path);
        }
        source = temp;
        syntax = SERD_NTRIPLES;
    } else if (path.size() > 3 && path.substr(path.size() - 3) == ".nt") {
        syntax = SERD_NTRIPLES;
    }
    std::vector<sparql::Triple> out;
    ReadState st;
    st.out = &out;
    SerdNode base_node = serd_node_from_string(SERD_URI, reinterpret_cast<const uint8_t*>(base.c_str()));
    st.env = serd_env_new(&base_node);
    SerdReader* reader = serd_reader_new(syntax, &st, nullptr, on_base, on_prefix, on_statement, nullptr);
    serd_reader_set_error_sink(reader, on_error, &st);
    serd_reader_add_blank_prefix(reader, reinterpret_cast<const uint8_t*>(blank_prefix.c_str()));
    const SerdStatus status = serd_reader_read_file(reader, reinterpret_cast<const uint8_t*>(source.c_str()));
    serd_reader_free(reader);
    serd_env_free(st.env);
    if (!temp.empty()) {
        std::filesystem::remove(temp);
    }
    // SERD_FAILURE is serd's non-fatal status and is accepted as long as on_error stored nothing.
    if (status != SERD_SUCCESS && !(status == SERD_FAILURE && st.error.empty())) {
        throw std::runtime_error("cannot read " + path + ": " + reinterpret_cast<const char*>(serd_strerror(status)) +
                                 " " + st.error);
    }
    return out;
}

}  // namespace conformance
