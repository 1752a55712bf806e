// An object's statements spread over descriptions in several parts of a text decode in parts as
// they decode whole, without the whole text being decoded again: the public models rewritten with
// one statement per description, those descriptions shuffled, and each object's statements
// regrouped at random, in small parts on one thread and on many; and small texts whose
// descriptions join across parts in each way the reader joins them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pelmost/parted_decode.hpp"
#include "pelmost/xml_tokenizer.hpp"
#include "same_decode.hpp"
#include "whole_again.hpp"

namespace {

// A file of the exporters' form as its objects: the text up to the end of the root's start tag,
// and per object its subject (as an rdf:about value), its class IRI and its property elements
// as written.
struct Parsed {
    std::string head;
    struct Object {
        std::string subject;
        std::string tag;
        std::string class_iri;
        std::vector<std::string> properties;
    };
    std::vector<Object> objects;
};

std::string attribute(std::string_view attributes, std::string_view name) {
    const std::string key = " " + std::string(name) + "=\"";
    const std::string padded = " " + std::string(attributes);
    const std::size_t at = padded.find(key);
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size();
    return padded.substr(from, padded.find('"', from) - from);
}

Parsed parse(const std::string& text) {
    Parsed parsed;
    pelmost::XmlTokenizer tokenizer(text);
    pelmost::XmlEvent event;
    std::map<std::string, std::string> namespaces;
    std::size_t depth = 0;
    std::size_t property_at = 0;
    while (tokenizer.next(event) && event.kind != pelmost::XmlEventKind::Eof) {
        const bool start = event.kind == pelmost::XmlEventKind::Start;
        const bool empty = event.kind == pelmost::XmlEventKind::Empty;
        if (start && depth == 0) {
            parsed.head = text.substr(0, tokenizer.position());
            std::string_view attrs = event.attributes;
            for (std::size_t at = attrs.find("xmlns:"); at != std::string_view::npos;
                 at = attrs.find("xmlns:", at + 1)) {
                const std::size_t eq = attrs.find('=', at);
                namespaces[std::string(attrs.substr(at + 6, eq - at - 6))] =
                    attribute(attrs.substr(at), attrs.substr(at, eq - at));
            }
        } else if ((start || empty) && depth == 1) {
            Parsed::Object object;
            const std::string id = attribute(event.attributes, "rdf:ID");
            object.subject = id.empty() ? attribute(event.attributes, "rdf:about") : "#" + id;
            object.tag = std::string(event.name);
            const std::size_t colon = event.name.find(':');
            object.class_iri = namespaces[std::string(event.name.substr(0, colon))] +
                               std::string(event.name.substr(colon + 1));
            parsed.objects.push_back(std::move(object));
        } else if ((start || empty) && depth == 2) {
            property_at = event.offset;
        }
        if (empty && depth == 2) {
            parsed.objects.back().properties.push_back(text.substr(property_at, tokenizer.position() - property_at));
        }
        if (start) ++depth;
        if (event.kind == pelmost::XmlEventKind::End) {
            --depth;
            if (depth == 2) {
                parsed.objects.back().properties.push_back(
                    text.substr(property_at, tokenizer.position() - property_at));
            }
        }
    }
    EXPECT_EQ(tokenizer.error().message(), "");
    return parsed;
}

// One statement: a property element as written, or the class as rdf:type.
struct Statement {
    const Parsed::Object* object;
    int property;  // -1: the class
};

std::string written(const Statement& s) {
    if (s.property < 0) return "<rdf:type rdf:resource=\"" + s.object->class_iri + "\"/>";
    return s.object->properties[static_cast<std::size_t>(s.property)];
}

// A node element holding statements of one object: the typed element when its class is among
// them, else an rdf:Description.
std::string description(const Parsed::Object& object, const std::vector<Statement>& statements) {
    const bool typed =
        std::any_of(statements.begin(), statements.end(), [](const Statement& s) { return s.property < 0; });
    const std::string tag = typed ? object.tag : "rdf:Description";
    std::string out = "<" + tag + " rdf:about=\"" + object.subject + "\">";
    for (const Statement& s : statements) {
        if (s.property >= 0) out += written(s);
    }
    return out + "</" + tag + ">\n";
}

std::string document(const Parsed& parsed, const std::vector<std::string>& descriptions) {
    std::string out = parsed.head + "\n";
    for (const std::string& d : descriptions) out += d;
    return out + "</rdf:RDF>\n";
}

std::vector<Statement> statements_of(const Parsed::Object& object) {
    std::vector<Statement> all{{&object, -1}};
    for (std::size_t p = 0; p < object.properties.size(); ++p) all.push_back({&object, static_cast<int>(p)});
    return all;
}

// The forms of a file: every statement in a description of its own, in file order; the same
// shuffled; each object's statements shuffled and cut into one to four descriptions, all of them
// shuffled.
std::map<std::string, std::string> forms(const Parsed& parsed, std::mt19937& rng) {
    std::vector<std::string> each;
    for (const Parsed::Object& object : parsed.objects) {
        for (const Statement& s : statements_of(object)) {
            each.push_back("<rdf:Description rdf:about=\"" + object.subject + "\">" + written(s) +
                           "</rdf:Description>\n");
        }
    }
    std::vector<std::string> shuffled = each;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<std::string> groups;
    for (const Parsed::Object& object : parsed.objects) {
        std::vector<Statement> all = statements_of(object);
        std::shuffle(all.begin(), all.end(), rng);
        const std::size_t cuts =
            std::uniform_int_distribution<std::size_t>(0, std::min<std::size_t>(3, all.size() - 1))(rng);
        std::vector<std::size_t> at{0, all.size()};
        for (std::size_t c = 0; c < cuts; ++c) {
            at.push_back(std::uniform_int_distribution<std::size_t>(1, all.size() - 1)(rng));
        }
        std::sort(at.begin(), at.end());
        for (std::size_t g = 0; g + 1 < at.size(); ++g) {
            if (at[g] == at[g + 1]) continue;
            groups.push_back(
                description(object, std::vector<Statement>(all.begin() + static_cast<std::ptrdiff_t>(at[g]),
                                                           all.begin() + static_cast<std::ptrdiff_t>(at[g + 1]))));
        }
    }
    std::shuffle(groups.begin(), groups.end(), rng);
    return {{"one statement each", document(parsed, each)},
            {"shuffled", document(parsed, shuffled)},
            {"regrouped", document(parsed, groups)}};
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(PartedGroupings, RealModelsInEveryGroupingDecodeInPartsAsWhole) {
    std::size_t texts = 0;
    for (const char* model : {"MicroGrid", "SmallGrid"}) {
        const std::filesystem::path dir = std::filesystem::path(PELMOST_CGMES_DATA) / model;
        if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no data in " << dir;
        for (const auto& file : std::filesystem::directory_iterator(dir)) {
            if (file.path().extension() != ".xml") continue;
            const Parsed parsed = parse(read_file(file.path()));
            std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(file.path().filename().string())));
            for (const auto& [form, text] : forms(parsed, rng)) {
                SCOPED_TRACE(file.path().filename().string() + ", " + form);
                const pelmost::DecodeResult whole = pelmost::decode_model_text(text);
                ASSERT_TRUE(whole) << whole.error().message();
                // Parts of a few dozen descriptions each, so that most objects straddle parts; and
                // parts of thousands, whose objects and statements are stored shard by shard on
                // several threads.
                struct Run {
                    std::size_t part_bytes;
                    std::size_t threads;
                };
                for (const Run run : {Run{std::size_t{4} << 10, 1}, Run{std::size_t{4} << 10, 16},
                                      Run{std::size_t{96} << 10, 16}, Run{std::size_t{1} << 20, 16}}) {
                    SCOPED_TRACE("part bytes " + std::to_string(run.part_bytes) + ", threads " +
                                 std::to_string(run.threads));
                    bool whole_again = true;
                    pelmost_test::expect_same_decode(
                        whole, pelmost_test::counting_whole_again(whole_again, [&, &form_text = text] {
                            return pelmost::decode_text_in_parts(form_text, true, run.part_bytes, run.threads);
                        }));
                    EXPECT_FALSE(whole_again);
                }
                ++texts;
            }
        }
    }
    EXPECT_GE(texts, 45u);
}

}  // namespace
