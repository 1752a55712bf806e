// Which blocks the reader keeps beside their elements, and that every reader of an entry's
// fields sees the same whether the block was kept or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "pelmost/cim_dataset.hpp"
#include "pelmost/dataset_builder.hpp"
#include "pelmost/decode_files.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/rdf_reader.hpp"
#include "same_decode.hpp"

namespace {

// Whether this test binary's reader keeps every block: read by the definition below, which
// replaces the library's (always false) in this binary.
std::atomic<bool> keep_every_block = false;

}  // namespace

bool pelmost::keeping_every_block() noexcept { return keep_every_block.load(std::memory_order_relaxed); }

namespace {

// Keeps every block while it lives (the reference decode), restoring the setting after.
class KeepingEveryBlock {
public:
    KeepingEveryBlock() : before_(keep_every_block.exchange(true)) {}
    ~KeepingEveryBlock() { keep_every_block.store(before_); }
    KeepingEveryBlock(const KeepingEveryBlock&) = delete;
    KeepingEveryBlock& operator=(const KeepingEveryBlock&) = delete;

private:
    bool before_;
};

pelmost::CimDataset decode(const std::string& body) {
    pelmost::DecodeResult r = pelmost::decode_str("<rdf:RDF>" + body + "</rdf:RDF>");
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? std::move(*r) : pelmost::CimDataset{};
}

pelmost::CimDataset decode_keeping(const std::string& body) {
    const KeepingEveryBlock keeping;
    return decode(body);
}

std::string line(const std::string& fields) {
    return "<cim:ACLineSegment rdf:ID=\"l\">" + fields + "</cim:ACLineSegment>";
}

const std::string kName = "<cim:IdentifiedObject.name>L</cim:IdentifiedObject.name>";
const std::string kX = "<cim:ACLineSegment.x>2.5</cim:ACLineSegment.x>";
const std::string kContainer = "<cim:Equipment.EquipmentContainer rdf:resource=\"#c\"/>";

// What an entry keeps of its block: the whole block, or the fields its element does not render
// as read, one line per key ("whole" for a whole block).
std::vector<std::string> kept_part(const pelmost::CimEntry& entry) {
    if (pelmost::block_kept(entry)) return {"whole"};
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.block.fields) keys.push_back(key.str());
    for (const morvane::Name& key : entry.block.repeated_fields) keys.push_back("repeated " + key.str());
    return keys;
}

// A block is kept whole only when an outside key leaves its order unrecordable; otherwise what
// its element does not render as read is kept, and nothing else.
TEST(EntryFields, EntriesKeepWhatTheirElementsDoNotRender) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"fields in the record's own order", line(kName + kX + kContainer), {}},
        {"fields in another order", line(kContainer + kX + kName), {}},
        {"no field", line(""), {}},
        {"a property no class holds", line(kName + "<cim:Unknown.tag>x</cim:Unknown.tag>"), {"whole"}},
        {"another class's attribute",
         line(kName + "<cim:BaseVoltage.nominalVoltage>9</cim:BaseVoltage.nominalVoltage>"),
         {"BaseVoltage.nominalVoltage"}},
        {"a number written otherwise",
         line(kName + "<cim:ACLineSegment.r>1.50</cim:ACLineSegment.r>"),
         {"ACLineSegment.r"}},
        {"a number as the record writes it", line(kName + "<cim:ACLineSegment.r>1.5</cim:ACLineSegment.r>"), {}},
        {"a number that does not read",
         line(kX + "<cim:ACLineSegment.r>abc</cim:ACLineSegment.r>"),
         {"ACLineSegment.r"}},
        {"a boolean as a digit", line("<cim:Equipment.inService>1</cim:Equipment.inService>"), {"Equipment.inService"}},
        {"a boolean as the record writes it", line("<cim:Equipment.inService>false</cim:Equipment.inService>"), {}},
        {"a property given twice",
         line(kX + kName + kName),
         {"IdentifiedObject.name", "repeated IdentifiedObject.name"}},
        {"a reference where a literal is due",
         line("<cim:IdentifiedObject.name rdf:resource=\"#x\"/>" + kX),
         {"IdentifiedObject.name"}},
        {"a literal where a reference is due",
         line("<cim:Equipment.EquipmentContainer>c</cim:Equipment.EquipmentContainer>"),
         {"Equipment.EquipmentContainer"}},
        {"a text as read", line("<cim:IdentifiedObject.mRID> +1</cim:IdentifiedObject.mRID>"), {}},
        {"an integer",
         "<cim:Terminal rdf:ID=\"l\"><cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber>"
         "</cim:Terminal>",
         {}},
        {"an integer with a sign",
         "<cim:Terminal rdf:ID=\"l\"><cim:ACDCTerminal.sequenceNumber>+1"
         "</cim:ACDCTerminal.sequenceNumber></cim:Terminal>",
         {"ACDCTerminal.sequenceNumber"}},
        {"a list of references given once",
         "<md:FullModel rdf:about=\"#l\"><md:Model.DependentOn rdf:resource=\"#x\"/>" + kName + "</md:FullModel>",
         {"Model.DependentOn", "IdentifiedObject.name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pelmost::CimDataset ds = decode(c.text);
        const pelmost::CimDataset reference = decode_keeping(c.text);
        const pelmost::CimEntry* entry = ds.find("l");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(kept_part(*entry), c.kept);
        EXPECT_TRUE(pelmost::block_kept(*reference.find("l")));
        // Whatever was kept, the fields read the same, in the order they were read.
        EXPECT_EQ(pelmost_test::field_lines(*entry), pelmost_test::field_lines(*reference.find("l")));
        EXPECT_EQ(pelmost::copy_fields(*entry), reference.find("l")->block);
    }
}

// Objects of one class listed with their fields in different orders each keep their own order,
// and editing or taking out the fields of one that kept no block gives them in that order too.
TEST(EntryFields, EachObjectKeepsTheOrderItsFieldsWereReadIn) {
    const std::vector<std::string> orders = {kName + kX + kContainer, kX + kName + kContainer, kContainer + kX + kName,
                                             kContainer + kName + kX, kName + kX + kContainer};
    std::string body;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        body += "<cim:ACLineSegment rdf:ID=\"l" + std::to_string(i) + "\">" + orders[i] + "</cim:ACLineSegment>";
    }
    pelmost::CimDataset ds = decode(body);
    const pelmost::CimDataset reference = decode_keeping(body);
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const std::string mrid = "l" + std::to_string(i);
        SCOPED_TRACE(mrid);
        pelmost::CimEntry& entry = *ds.find(mrid);
        const std::vector<std::string> expected = pelmost_test::field_lines(*reference.find(mrid));
        EXPECT_FALSE(pelmost::block_kept(entry));
        EXPECT_EQ(pelmost_test::field_lines(entry), expected);
        morvane::RdfBlock& own = pelmost::own_block(entry);
        EXPECT_TRUE(pelmost::block_kept(entry));
        EXPECT_EQ(pelmost_test::field_lines(entry), expected);
        EXPECT_EQ(&own, &entry.block);
    }
    EXPECT_TRUE(pelmost::release_block_if_rendered(*ds.find("l1")));
    EXPECT_EQ(pelmost_test::field_lines(*ds.find("l1")), pelmost_test::field_lines(*reference.find("l1")));
    EXPECT_EQ(pelmost::take_fields(*ds.find("l2")), reference.find("l2")->block);
}

// How an object is stored depends on its dataset alone: after a process met more distinct field
// orders than 65,536 (where a table of every order the process met would be full), a new
// dataset's objects still keep no block, and each reads its fields in the order they were read.
TEST(EntryFields, OrdersMetBeforeChangeNothingForANewDataset) {
    const auto number = [](const char* key) { return std::string("<cim:") + key + ">1.5</cim:" + key + ">"; };
    const std::vector<std::string> fields = {kName,
                                             kX,
                                             kContainer,
                                             number("ACLineSegment.r"),
                                             number("ACLineSegment.bch"),
                                             number("ACLineSegment.gch"),
                                             number("ACLineSegment.r0"),
                                             number("ACLineSegment.x0"),
                                             number("Conductor.length")};
    std::vector<std::size_t> at(fields.size());
    for (std::size_t i = 0; i < at.size(); ++i) at[i] = i;
    // One object per order: the first 70,000 orderings of the nine fields.
    const auto objects = [&](std::size_t count) {
        std::string body;
        for (std::size_t n = 0; n < count; ++n) {
            body += "<cim:ACLineSegment rdf:ID=\"l" + std::to_string(n) + "\">";
            for (std::size_t i : at) body += fields[i];
            body += "</cim:ACLineSegment>";
            std::next_permutation(at.begin(), at.end());
        }
        return body;
    };
    {
        const std::string before = objects(70000);
        const pelmost::CimDataset many = decode(before);
        ASSERT_EQ(many.size(), 70000u);
        std::size_t kept = 0;
        for (const auto& [mrid, entry] : many) kept += pelmost::block_kept(entry) ? 1 : 0;
        EXPECT_EQ(kept, 0u);
    }
    // Orders not met before, in a dataset of their own.
    const std::string body = objects(50);
    const pelmost::CimDataset fresh = decode(body);
    const pelmost::CimDataset reference = decode_keeping(body);
    ASSERT_EQ(fresh.size(), 50u);
    for (const auto& [mrid, entry] : fresh) {
        SCOPED_TRACE(mrid);
        EXPECT_FALSE(pelmost::block_kept(entry));
        EXPECT_EQ(pelmost_test::field_lines(entry), pelmost_test::field_lines(*reference.find(mrid)));
    }
}

// The fields as lines (key, kind, texts) in their order, then the repeated keys.
std::vector<std::string> block_lines(const morvane::RdfBlock& block) {
    std::vector<std::string> lines;
    for (const auto& [key, value] : block.fields) {
        std::string line = key.str() + " " + std::to_string(static_cast<int>(value.kind()));
        value.for_each_text([&](std::string_view text) { line.append(" [").append(text).append("]"); });
        lines.push_back(std::move(line));
    }
    for (const morvane::Name& key : block.repeated_fields) lines.push_back("repeated " + key.str());
    return lines;
}

// A writer reads object after object through one reused block, often only some of the keys:
// the fields it gets are the reference's (every block kept), those the filter refuses left out
// of a rendering and the others in the order they were read, and the keys it asks about alone
// are the same.
TEST(EntryFields, ReusedRenderingsReadTheKeptFieldsInTheirOrder) {
    const std::vector<std::string> bodies = {
        line(kName + kX + kContainer),
        line(kContainer + kX + kName),
        line(""),
        line(kName + "<cim:BaseVoltage.nominalVoltage>9</cim:BaseVoltage.nominalVoltage>" + kX),
        line(kX + "<cim:ACLineSegment.r>1.50</cim:ACLineSegment.r>" + kName),
        line(kX + kName + kName + kContainer),
        line("<cim:IdentifiedObject.name rdf:resource=\"#x\"/>" + kX + kContainer),
        line(kName + "<cim:Unknown.tag>x</cim:Unknown.tag>"),
        "<md:FullModel rdf:about=\"#l\">" + kName +
            "<md:Model.DependentOn rdf:resource=\"#x\"/>"
            "<md:Model.DependentOn rdf:resource=\"#y\"/></md:FullModel>",
    };
    struct Filter {
        const char* what;
        pelmost::KeyFilter wanted;
    };
    const std::vector<Filter> filters = {
        {"every key", [](const morvane::Name&, void*) { return true; }},
        {"no key", [](const morvane::Name&, void*) { return false; }},
        {"not the name", [](const morvane::Name& key, void*) { return key.view() != "IdentifiedObject.name"; }},
        {"the segment's own", [](const morvane::Name& key, void*) { return key.view().starts_with("ACLineSegment."); }},
    };
    morvane::RdfBlock reused;  // one block for every object, as a writer's thread has
    for (const Filter& filter : filters) {
        for (const std::string& body : bodies) {
            SCOPED_TRACE(std::string(filter.what) + ": " + body);
            const pelmost::CimDataset ds = decode(body);
            const pelmost::CimDataset reference = decode_keeping(body);
            const pelmost::CimEntry& entry = *ds.find("l");
            const morvane::RdfBlock& whole = reference.find("l")->block;
            std::vector<std::string> expected;
            std::vector<std::string> expected_keys;
            for (const auto& [key, value] : whole.fields) {
                expected_keys.push_back(key.str());
                // A block kept whole is given whole.
                if (!pelmost::block_kept(entry) && !filter.wanted(key, nullptr)) continue;
                std::string line = key.str() + " " + std::to_string(static_cast<int>(value.kind()));
                value.for_each_text([&](std::string_view text) { line.append(" [").append(text).append("]"); });
                expected.push_back(std::move(line));
            }
            for (const morvane::Name& key : whole.repeated_fields) expected.push_back("repeated " + key.str());
            EXPECT_EQ(block_lines(pelmost::fields_into(entry, reused, filter.wanted, nullptr)), expected);
            if (std::string(filter.what) == "every key") {
                EXPECT_EQ(block_lines(pelmost::fields_into(entry, reused)), expected);
            }
            std::vector<std::string> keys;
            pelmost::for_each_field_key(entry, [&](const morvane::Name& key) {
                if (std::find(keys.begin(), keys.end(), key.str()) == keys.end()) keys.push_back(key.str());
            });
            std::sort(keys.begin(), keys.end());
            std::sort(expected_keys.begin(), expected_keys.end());
            EXPECT_EQ(keys, expected_keys);
        }
    }
}

// A loop over an entry's keys may loop over another entry's keys from its callback (the same
// callback type, so the same loop code): each loop goes over its own entry's keys, as alone.
TEST(EntryFields, KeyLoopsNest) {
    const pelmost::CimDataset ds = decode(line(kName + kX + kContainer) +
                                          "<cim:Terminal rdf:ID=\"t\"><cim:ACDCTerminal.sequenceNumber>1"
                                          "</cim:ACDCTerminal.sequenceNumber><cim:IdentifiedObject.name>T"
                                          "</cim:IdentifiedObject.name></cim:Terminal>");
    const pelmost::CimEntry& outer = *ds.find("l");
    const pelmost::CimEntry& inner = *ds.find("t");
    ASSERT_FALSE(pelmost::block_kept(outer));
    ASSERT_FALSE(pelmost::block_kept(inner));
    using Visit = std::function<void(const morvane::Name&)>;
    const auto keys_of = [](const pelmost::CimEntry& entry) {
        std::vector<std::string> keys;
        pelmost::for_each_field_key(entry, Visit([&](const morvane::Name& key) { keys.push_back(key.str()); }));
        return keys;
    };
    const std::vector<std::string> outer_alone = keys_of(outer);
    const std::vector<std::string> inner_alone = keys_of(inner);
    ASSERT_EQ(outer_alone.size(), 3u);
    ASSERT_EQ(inner_alone.size(), 2u);
    std::vector<std::string> outer_nested;
    pelmost::for_each_field_key(outer, Visit([&](const morvane::Name& key) {
                                    outer_nested.push_back(key.str());
                                    EXPECT_EQ(keys_of(inner), inner_alone);
                                }));
    EXPECT_EQ(outer_nested, outer_alone);
}

// Objects met again, in one text and across merged texts (plain and deferred), join the same
// fields in the same order whether their blocks were kept.
TEST(EntryFields, JoinedObjectsReadTheSameWhetherTheirBlocksWereKept) {
    const std::vector<std::string> texts = {
        "<cim:Equipment rdf:about=\"#l\"><cim:Equipment.inService>true</cim:Equipment.inService>"
        "<cim:IdentifiedObject.name>E</cim:IdentifiedObject.name></cim:Equipment>"
        "<cim:ACLineSegment rdf:ID=\"l\">" +
            kX + kName + "</cim:ACLineSegment>",
        "<cim:ACLineSegment rdf:about=\"#l\"><cim:ACLineSegment.r>0.5</cim:ACLineSegment.r>" + kContainer +
            "</cim:ACLineSegment><cim:Terminal rdf:ID=\"t\"><cim:ACDCTerminal.sequenceNumber>1"
            "</cim:ACDCTerminal.sequenceNumber></cim:Terminal>",
        "<cim:Terminal rdf:about=\"#t\"><cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected>"
        "<cim:Terminal.ConductingEquipment rdf:resource=\"#l\"/></cim:Terminal>"
        "<cim:ConductingEquipment rdf:about=\"#l\"><cim:Unknown.tag>u</cim:Unknown.tag></cim:ConductingEquipment>"
        "<cim:DCTopologicalIsland rdf:ID=\"i\"><cim:DCTopologicalIsland.DCTopologicalNodes rdf:resource=\"#n1\"/>"
        "<cim:IdentifiedObject.name>I</cim:IdentifiedObject.name></cim:DCTopologicalIsland>",
        // Fields met again in an order of their own, one of them already held; a reference list
        // met again grows.
        "<cim:Terminal rdf:about=\"#t\"><cim:IdentifiedObject.name>T</cim:IdentifiedObject.name>"
        "<cim:ACDCTerminal.connected>false</cim:ACDCTerminal.connected>"
        "<cim:IdentifiedObject.description>d</cim:IdentifiedObject.description></cim:Terminal>"
        "<cim:DCTopologicalIsland rdf:about=\"#i\"><cim:DCTopologicalIsland.DCTopologicalNodes "
        "rdf:resource=\"#n2\"/></cim:DCTopologicalIsland>",
    };
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred);
        const auto merged = [&](bool keep) {
            pelmost::CimDataset ds;
            pelmost::DatasetBuilder builder(2);
            for (const std::string& text : texts) {
                pelmost::CimDataset part = keep ? decode_keeping(text) : decode(text);
                if (deferred) {
                    builder.merge(std::move(part));
                } else {
                    ds.merge(std::move(part));
                }
            }
            if (deferred) ds = std::move(builder).finish();
            return ds;
        };
        const pelmost::CimDataset kept = merged(true);
        const pelmost::CimDataset dropped = merged(false);
        ASSERT_EQ(kept.size(), dropped.size());
        for (const auto& [mrid, entry] : kept) {
            SCOPED_TRACE(mrid);
            ASSERT_NE(dropped.find(mrid), nullptr);
            EXPECT_EQ(pelmost_test::field_lines(*dropped.find(mrid)), pelmost_test::field_lines(entry));
            EXPECT_EQ(dropped.find(mrid)->element->to_block(), entry.element->to_block());
        }
    }
}

// An object met again joins element to element when both copies keep no block and are of one
// class, and reads as the join of their blocks would; otherwise the blocks are joined.
TEST(EntryFields, CopiesThatKeepNoBlockJoinElementToElement) {
    const std::string kR = "<cim:ACLineSegment.r>0.5</cim:ACLineSegment.r>";
    const std::string kOtherName = "<cim:IdentifiedObject.name>M</cim:IdentifiedObject.name>";
    struct Case {
        std::string stored, incoming;
        bool joined;
    };
    const std::vector<Case> cases = {
        {line(kX + kName), line(kR + kContainer), true},
        {line(kName + kX), line(kR + kOtherName), true},  // a field held already: replaced in place
        {line(kX), line(kName + "<cim:Unknown.tag>u</cim:Unknown.tag>"), false},             // keeps an outside field
        {line(kX), "<cim:Equipment rdf:about=\"#l\">" + kName + "</cim:Equipment>", false},  // another class
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored + " + " + c.incoming);
        pelmost::CimDataset stored = decode(c.stored);
        pelmost::CimDataset incoming = decode(c.incoming);
        pelmost::CimEntry& target = *stored.find("l");
        EXPECT_EQ(pelmost::join_rendered(target, *incoming.find("l")), c.joined);
        if (!c.joined) continue;
        pelmost::CimDataset reference = decode_keeping(c.stored);
        reference.merge(decode_keeping(c.incoming));
        EXPECT_EQ(pelmost_test::field_lines(target), pelmost_test::field_lines(*reference.find("l")));
        EXPECT_EQ(target.element->to_block(), reference.find("l")->element->to_block());
        EXPECT_FALSE(pelmost::block_kept(target));
    }
}

}  // namespace

namespace {

std::vector<std::string> model_files(const std::string& model) {
    std::vector<std::string> files;
    const std::filesystem::path folder = std::filesystem::path(PELMOST_CGMES_DATA) / model;
    if (!std::filesystem::is_directory(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".xml") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The public sets decoded and merged: every object reads the same fields in the same order as
// when every block is kept, and most keep none (their elements render them).
TEST(EntryFields, RealSetsReadTheSameAndMostObjectsKeepNoBlock) {
    for (const std::string model : {"MicroGrid", "SmallGrid"}) {
        SCOPED_TRACE(model);
        const std::vector<std::string> files = model_files(model);
        if (files.empty()) GTEST_SKIP() << "public CGMES models not found under " PELMOST_CGMES_DATA;
        pelmost::DecodeResult dropped = pelmost::decode_files(files);
        ASSERT_TRUE(dropped);
        pelmost::DecodeResult kept = [&] {
            const KeepingEveryBlock keeping;
            return pelmost::decode_files(files);
        }();
        ASSERT_TRUE(kept);
        ASSERT_EQ(dropped->size(), kept->size());
        std::size_t without_block = 0;
        for (const auto& [mrid, entry] : *kept) {
            SCOPED_TRACE(mrid);
            const pelmost::CimEntry* other = dropped->find(mrid);
            ASSERT_NE(other, nullptr);
            EXPECT_TRUE(pelmost::block_kept(entry));
            without_block += pelmost::block_kept(*other) || !other->block.fields.empty() ? 0 : 1;
            EXPECT_EQ(pelmost_test::field_lines(*other), pelmost_test::field_lines(entry));
            EXPECT_EQ(other->source_profiles, entry.source_profiles);
        }
        EXPECT_GT(without_block * 10, dropped->size() * 6) << without_block << " of " << dropped->size();
    }
}

}  // namespace
