// A realistic dynamics model of our own: it decodes, every element round-trips through its
// JSON form, and the DY document written from it decodes to equal records.

#include <gtest/gtest.h>

#include "velkar_testing/records_equal.hpp"
#include "morvane/registry.hpp"
#include "morvane/schema.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/decode_files.hpp"
#include "pelmost/rdf_reader.hpp"
#include "sorvine/profile_writer.hpp"

namespace {

// The stages share one decoded model, and the exact counts belong to the model file, so adding or
// removing elements there means changing them here.
TEST(DynamicsModel, DecodesRoundTripsThroughDictsAndWritesBackAsDy) {
    auto decoded = pelmost::decode_file(VELKAR_DYNAMICS_FILE);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    const pelmost::CimDataset& model = *decoded;
    EXPECT_EQ(model.size(), 16u);
    for (const char* cls : {"SynchronousMachineTimeConstantReactance", "ExcIEEEST1A", "GovSteamIEEE1", "PssIEEE2B",
                            "WindTurbineType4bIEC", "WindContQIEC"}) {
        EXPECT_EQ(model.of_class(cls).size(), 1u) << cls;
    }
    EXPECT_EQ(model.of_class("WindDynamicsLookupTable").size(), 2u);

    auto jsons = morvane::json_registry();
    for (const auto& [mrid, entry] : model) {
        SCOPED_TRACE(mrid);
        // The registry is keyed by type name. The first dereference of back below unwraps the
        // result and the second reaches the record, which is why success is asserted before.
        auto back = jsons.at(entry.element->type_name())(entry.element->to_json_value());
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_TRUE(velkar_testing::records_equal(*entry.element, **back));
        // Beyond equal records, the block a record makes must hold the same fields as the entry
        // does; FullModel is left out of this comparison.
        if (entry.element->type_name() != "FullModel") {
            EXPECT_TRUE(entry.element->to_block().fields == pelmost::copy_fields(entry).fields);
        }
    }
    const auto* turbine = model.find_element("_wt1");
    ASSERT_NE(turbine, nullptr);
    // The JSON key is in snake case, while the XML checked below keeps the schema's own spelling,
    // WIndContQIEC.
    EXPECT_EQ(turbine->to_json_value().at("w_ind_cont_qiec"), "_wt1-q-control");

    auto written = sorvine::dataset_to_xml_for_profile(model, "DY");
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_NE(written->find("WindTurbineType3or4IEC.WIndContQIEC"), std::string::npos);
    auto again = pelmost::decode_str(*written);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    // The sizes count FullModel entries too, though the loop below skips them when it compares
    // records.
    EXPECT_EQ(again->size(), model.size());
    for (const auto& [mrid, entry] : model) {
        if (entry.element->type_name() == "FullModel") continue;
        SCOPED_TRACE(mrid);
        const morvane::CimElement* read_back = again->find_element(mrid);
        ASSERT_NE(read_back, nullptr);
        EXPECT_TRUE(velkar_testing::records_equal(*entry.element, *read_back));
    }
}

}  // namespace
