/*
 * Implements the hash functions of the query language with OpenSSL. Each one passes its algorithm
 * to digest, which hashes the bytes of the first argument and returns them as lowercase
 * hexadecimal text.
 */
#include <openssl/evp.h>

#include "functions/function_context.hpp"

namespace sparql {
namespace {

std::optional<Term> digest(const std::vector<Term>& args, const EVP_MD* md) {
    const Term& t = args[0];
    // Accepts plain strings only: a language tag or a datatype makes the call an error.
    if (!t.is_literal() || !t.language().empty() || !t.datatype().empty()) {
        return std::nullopt;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(t.value().data(), t.value().size(), out, &len, md, nullptr) != 1) {
        return std::nullopt;
    }
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < len; ++i) {
        // The high half of the byte goes first, and each byte gives two characters, so 0x0A
        // becomes "0a" and the length depends on the algorithm alone.
        text += hex[out[i] >> 4];
        text += hex[out[i] & 0xF];
    }
    return Term::literal(std::move(text));
}

std::optional<Term> md5(const std::vector<Term>& a, FunctionContext&) { return digest(a, EVP_md5()); }
std::optional<Term> sha1(const std::vector<Term>& a, FunctionContext&) { return digest(a, EVP_sha1()); }
std::optional<Term> sha256(const std::vector<Term>& a, FunctionContext&) { return digest(a, EVP_sha256()); }
std::optional<Term> sha384(const std::vector<Term>& a, FunctionContext&) { return digest(a, EVP_sha384()); }
std::optional<Term> sha512(const std::vector<Term>& a, FunctionContext&) { return digest(a, EVP_sha512()); }

}  // namespace

void register_hash_functions(FunctionTable& table) {
    table["MD5"] = md5;
    table["SHA1"] = sha1;
    table["SHA256"] = sha256;
    table["SHA384"] = sha384;
    table["SHA512"] = sha512;
}

}  // namespace sparql
