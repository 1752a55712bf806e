// Decodes each published model file, writes the document of every profile its header lists,
// decodes what was written and compares the attribute values of that profile object by object.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "morvane/profile_meta.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/decode_files.hpp"
#include "sorvine/model_header.hpp"
#include "sorvine/profile_writer.hpp"
#include "sorvine/writer_tables.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Triple = std::tuple<std::string, std::string, std::string>;  // mRID, key, value

std::vector<std::string> model_files() {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(SORVINE_CGMES_DATA)) {
        if (entry.is_regular_file() && entry.path().extension() == ".xml") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> declared_profiles(const pelmost::CimDataset& ds) {
    std::vector<std::string> out;
    for (const auto& [mrid, entry] : ds) {
        if (entry.element->type_name() != "FullModel") continue;
        const pelmost::EntryFields fields(entry);
        const morvane::FieldValue* value = fields->fields.find("Model.profile");
        if (value == nullptr) continue;
        value->for_each_text([&](std::string_view uri) {
            for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
                if (row.uri == uri && std::find(out.begin(), out.end(), row.short_name) == out.end()) {
                    out.emplace_back(row.short_name);
                }
            }
        });
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::set<Triple> profile_triples(const pelmost::CimDataset& ds, std::string_view profile) {
    const sorvine::Tables& t = sorvine::tables();
    std::set<Triple> out;
    for (const auto& item : ds) {
        const morvane::Text& mrid = item.first;
        if (item.second.element->type_name() == "FullModel") continue;  // the header is compared apart
        const pelmost::EntryFields fields(item.second);
        for (const auto& field : fields->fields) {
            const std::string key = field.first.str();
            auto origins = t.attr_origins.find(key);
            if (origins == t.attr_origins.end()) continue;
            if (std::find(origins->second.begin(), origins->second.end(), profile) == origins->second.end()) continue;
            field.second.for_each_text([&](std::string_view text) { out.emplace(mrid, key, text); });
        }
    }
    return out;
}

// Per profile, the share of the file's values of that profile found in that profile's own
// document is printed; a value whose primary profile is another declared profile is written in
// that profile's document instead. Across the documents of all declared profiles nothing may be
// lost or added.
TEST(RoundTrip, EveryProfileOfEveryRealFileReadsBackUnchanged) {
    if (!fs::is_directory(SORVINE_CGMES_DATA))
        GTEST_SKIP() << "public CGMES models not found under " SORVINE_CGMES_DATA;
    const std::vector<std::string> files = model_files();
    ASSERT_GE(files.size(), 16u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        pelmost::DecodeResult original = pelmost::decode_file(path);
        ASSERT_TRUE(original) << original.error().message();
        const std::vector<std::string> profiles = declared_profiles(*original);
        ASSERT_FALSE(profiles.empty());
        std::set<Triple> before_all;
        std::set<Triple> after_all;
        for (const std::string& profile : profiles) {
            sorvine::WriteResult text = sorvine::dataset_to_xml_for_profile(*original, profile);
            ASSERT_TRUE(text);
            pelmost::DecodeResult reread = pelmost::decode_str(*text);
            ASSERT_TRUE(reread) << reread.error().message();
            const std::set<Triple> before = profile_triples(*original, profile);
            const std::set<Triple> after = profile_triples(*reread, profile);
            // The header comes back whole but for its profiles (the document declares its own) and
            // its dependencies, which name besides what it depended on the document split from the
            // same header that the profile is made on. The document of the header's principal
            // profile keeps its identifier while its header is unchanged.
            for (const auto& [mrid, entry] : *original) {
                if (entry.element->type_name() != "FullModel") continue;
                const morvane::RdfBlock fields = pelmost::copy_fields(entry);
                const pelmost::CimEntry* header = reread->find(mrid);
                if (header == nullptr) header = reread->find(sorvine::derived_header_urn(mrid, profile));
                ASSERT_NE(header, nullptr) << mrid;
                EXPECT_EQ(reread->of_class("FullModel").size(), 1u);
                morvane::RdfBlock expected = fields;
                for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
                    if (row.short_name == profile) {
                        expected.fields.insert_or_assign("Model.profile",
                                                         morvane::FieldValue::literal(std::string(row.uri)));
                    }
                }
                morvane::RdfBlock got = pelmost::copy_fields(*header);
                std::vector<std::string> stored_deps;
                std::vector<std::string> written_deps;
                if (const auto* deps = expected.fields.find("Model.DependentOn")) {
                    deps->for_each_text([&](std::string_view d) { stored_deps.emplace_back(d); });
                }
                if (const auto* deps = got.fields.find("Model.DependentOn")) {
                    deps->for_each_text([&](std::string_view d) { written_deps.emplace_back(d); });
                }
                for (const std::string& d : stored_deps) {
                    EXPECT_NE(std::find(written_deps.begin(), written_deps.end(), d), written_deps.end()) << d;
                }
                if (written_deps == stored_deps && sorvine::principal_profile(fields) == profile) {
                    EXPECT_NE(reread->find(mrid), nullptr) << mrid;
                }
                expected.fields.erase("Model.DependentOn");
                got.fields.erase("Model.DependentOn");
                EXPECT_EQ(got.fields, expected.fields) << mrid;
            }
            std::size_t kept = 0;
            for (const Triple& triple : before) kept += after.contains(triple) ? 1 : 0;
            std::cout << fs::path(path).filename().string() << " " << profile << ": " << kept << "/" << before.size()
                      << " in its own document\n";
            before_all.insert(before.begin(), before.end());
            after_all.insert(after.begin(), after.end());
        }
        std::size_t outside_schema = 0;
        for (const auto& [mrid, entry] : *original) {
            if (entry.element->type_name() == "FullModel") continue;
            const pelmost::EntryFields fields(entry);
            for (const auto& [key, value] : fields->fields) {
                if (!sorvine::tables().attr_origins.contains(key)) ++outside_schema;
            }
        }
        if (outside_schema != 0) std::cout << "    " << outside_schema << " values outside the schema\n";
        std::map<std::string, std::size_t> lost_by_key;
        for (const Triple& triple : before_all) {
            if (after_all.contains(triple)) continue;
            const auto* entry = original->find(std::get<0>(triple));
            lost_by_key[std::string(entry->element->type_name()) + " " + std::get<1>(triple)]++;
        }
        std::size_t added = 0;
        for (const Triple& triple : after_all) added += before_all.contains(triple) ? 0 : 1;
        for (const auto& [what, count] : lost_by_key) std::cout << "    lost " << count << " x " << what << "\n";
        EXPECT_TRUE(lost_by_key.empty());
        EXPECT_EQ(added, 0u);
    }
}

// Identifiers and references that hold escaped characters survive decode, write, decode.
TEST(RoundTrip, EscapedCharactersInIdentifiersAndTexts) {
    const pelmost::CimDataset ds = sorvine_test::decode(
        "<cim:ACLineSegment rdf:about=\"#a&amp;b&apos;c\"><cim:IdentifiedObject.name>x &amp; &lt;y&gt; &#13;z"
        "</cim:IdentifiedObject.name><cim:Equipment.EquipmentContainer rdf:resource=\"#c&amp;1\"/>"
        "<cim:ConductingEquipment.BaseVoltage rdf:resource=\"#a&amp;b&apos;c\"/></cim:ACLineSegment>");
    const pelmost::CimEntry* original = ds.find("a&b'c");
    ASSERT_NE(original, nullptr);
    sorvine::WriteResult text = sorvine::dataset_to_xml_for_profile(ds, "EQ");
    ASSERT_TRUE(text);
    pelmost::DecodeResult reread = pelmost::decode_str(*text);
    ASSERT_TRUE(reread) << reread.error().message();
    const pelmost::CimEntry* back = reread->find("a&b'c");
    ASSERT_NE(back, nullptr) << *text;
    EXPECT_EQ(pelmost::copy_fields(*back).fields, pelmost::copy_fields(*original).fields) << *text;
}

}  // namespace

// The several-profile writer passes over objects by their profile masks; every document it
// gives must be byte for byte the one the single-profile writer gives, for each real model
// (its files merged, so objects carry the fields of several profiles) and each file alone,
// for every profile name of the table and for names outside it.
TEST(RoundTrip, DatasetWriterGivesTheSingleProfileDocuments) {
    if (!fs::is_directory(SORVINE_CGMES_DATA))
        GTEST_SKIP() << "public CGMES models not found under " SORVINE_CGMES_DATA;
    std::map<std::string, std::vector<std::string>> folders;
    for (const std::string& path : model_files()) {
        folders[fs::path(path).parent_path().string()].push_back(path);
        folders[path].push_back(path);
    }
    std::vector<std::string> profiles = {"", "XX", "eq"};
    for (const auto& row : morvane::profile_meta::PROFILE_URIS) profiles.emplace_back(row.short_name);
    for (const auto& [name, paths] : folders) {
        SCOPED_TRACE(name);
        pelmost::DecodeResult ds = pelmost::decode_files(paths);
        ASSERT_TRUE(ds) << ds.error().message();
        const sorvine::DatasetWriter indexed(*ds);
        const sorvine::DatasetWriter plain(*ds, false);
        for (const std::string& profile : profiles) {
            SCOPED_TRACE(profile);
            const sorvine::WriteResult expected = sorvine::dataset_to_xml_for_profile(*ds, profile);
            ASSERT_TRUE(expected);
            const sorvine::WriteResult got = indexed.to_xml_for_profile(profile);
            ASSERT_TRUE(got);
            EXPECT_TRUE(*got == *expected)
                << "documents differ, " << got->size() << " vs " << expected->size() << " bytes";
            const sorvine::WriteResult again = plain.to_xml_for_profile(profile);
            ASSERT_TRUE(again);
            EXPECT_TRUE(*again == *expected);
        }
    }
}
