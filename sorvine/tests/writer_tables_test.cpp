/*
 * Checks the writer's look-up tables: the namespace prefix of a type, the RDF details of an
 * attribute, and the size and sharing of the record behind them. Results that may be absent are
 * mostly asserted before they are read, so a missing entry ends its test there.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sorvine/writer_tables.hpp"

namespace {

constexpr std::string_view kCim = "http://iec.ch/TC57/CIM100#";

TEST(WriterTables, PrefixForType) {
    EXPECT_EQ(sorvine::prefix_for_type("FullModel"), "md");
    EXPECT_EQ(sorvine::prefix_for_type("DifferenceModel"), "dm");
    EXPECT_EQ(sorvine::prefix_for_type("BoundaryPoint"), "eu");
    EXPECT_EQ(sorvine::prefix_for_type("Statements"), "rdf");
    EXPECT_EQ(sorvine::prefix_for_type("ACLineSegment"), "cim");
    EXPECT_EQ(sorvine::prefix_for_type("aclinesegment"), "cim");
    // An unknown class is no error: it gets the cim prefix.
    EXPECT_EQ(sorvine::prefix_for_type("NoSuchClass"), "cim");
}

TEST(WriterTables, AttrMeta) {
    auto name = sorvine::attr_meta("IdentifiedObject.name", "ACLineSegment");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->prefix, "cim");
    EXPECT_EQ(name->datatype, "http://www.w3.org/2001/XMLSchema#string");
    EXPECT_FALSE(name->is_enum);

    // A bare name is completed with the type, here to IdentifiedObject.name, and gives the same
    // datatype as the full key above.
    auto joined = sorvine::attr_meta("name", "IdentifiedObject");
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->datatype, "http://www.w3.org/2001/XMLSchema#string");

    // A key that already names its class is found whatever type is passed with it.
    auto polarity = sorvine::attr_meta("ACDCConverterDCTerminal.polarity", "X");
    ASSERT_TRUE(polarity);
    EXPECT_TRUE(polarity->is_enum);
    // For an enumeration the datatype is the cim namespace, not an XSD type.
    EXPECT_EQ(polarity->datatype, kCim);

    auto kind = sorvine::attr_meta("OperationalLimitType.kind", "OperationalLimitType");
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->prefix, "eu");
    EXPECT_EQ(kind->datatype, "");
    EXPECT_FALSE(kind->is_enum);

    EXPECT_EQ(sorvine::attr_meta("Model.created", "FullModel")->prefix, "md");
    // Joined with its type this would be FullModel.created, while the key that is found is
    // Model.created, so there is no result.
    EXPECT_FALSE(sorvine::attr_meta("created", "FullModel"));
}

TEST(WriterTables, TypeOnlyProfilesAndOrigins) {
    const sorvine::Tables& t = sorvine::tables();
    EXPECT_EQ(t.type_only_profiles.size(), 1u);
    EXPECT_TRUE(t.type_only_profiles.contains("EQBD"));
    EXPECT_FALSE(t.type_only_profiles.contains("XX"));
    // Exact counts, so any entry added to or dropped from the tables shows up here. The attr_rdf
    // count is expected again in the thread test below, and both must change together.
    EXPECT_EQ(t.type_origins.size(), 446u);
    EXPECT_EQ(t.attr_origins.size(), 3401u);
    EXPECT_EQ(t.attr_rdf.size(), 3624u);
    EXPECT_EQ(t.type_origins.at("FullModel").front(), "FH");
}

TEST(WriterTables, FirstUseFromManyThreadsSeesOneRecord) {
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed, and the joins come before any read.
    std::vector<const sorvine::Tables*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &sorvine::tables(); });
    for (auto& t : threads) t.join();
    for (const auto* p : seen) {
        EXPECT_EQ(p, seen[0]);
        EXPECT_EQ(p->attr_rdf.size(), 3624u);
    }
}

}  // namespace
