/*
 * Checks that sorting a dataset's objects by mRID gives the same sequence however the work is
 * divided. Each list of identifiers becomes a dataset, whose own keys, sorted plainly, are the
 * reference. The ordering under test then runs over a grid of thread counts and parallel_from
 * values, and its texts must equal that reference, so a lost, repeated or misplaced object fails
 * the comparison.
 */
#include "sorvine/mrid_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "morvane/classes/base_voltage.hpp"

namespace {

pelmost::CimDataset dataset_of(const std::vector<std::string>& mrids) {
    pelmost::CimDataset ds;
    for (const std::string& mrid : mrids) {
        auto element = std::make_unique<morvane::BaseVoltage>();
        element->id = mrid;
        ds.set(mrid, std::move(element));
    }
    return ds;
}

std::vector<std::string> ordered_texts(const pelmost::CimDataset& ds, std::size_t threads, std::size_t parallel_from) {
    std::vector<std::string> out;
    for (const pelmost::StoredObject* object : sorvine::in_mrid_order(ds, threads, parallel_from)) {
        out.emplace_back(object->first);
    }
    return out;
}

// Identifiers whose first sixteen bytes tell them apart or do not, that are prefixes of each
// other, that hold bytes above 0x7f, and that all share one head: every split of the work must
// give the byte order of the whole texts, each object once.
TEST(MridOrder, AnySplitOfTheWorkGivesTheByteOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> mrids;
    };
    std::vector<Case> cases;
    {
        std::vector<std::string> mixed;
        for (int i = 0; i < 3000; ++i) {
            // 3001 is prime, so the 3000 products leave distinct remainders in scattered order: 0,
            // 1917, 833 and so on.
            const std::string n = std::to_string((i * 7919) % 3001);
            mixed.push_back("_" + n + "-c766-11e1-8775-005056c00008");
            if (i % 5 == 0) mixed.push_back("urn:uuid:" + n);
            if (i % 11 == 0) mixed.push_back(n);
            if (i % 13 == 0) mixed.push_back(std::string("\xc3\xa9") + n);
        }
        mixed.push_back("a");
        mixed.push_back("ab");
        // Exactly sixteen bytes; the next text adds a seventeenth, and the one after differs in
        // the sixteenth, so the order is ...noo, ...nop, ...nopq.
        mixed.push_back("abcdefghijklmnop");
        mixed.push_back("abcdefghijklmnopq");
        mixed.push_back("abcdefghijklmnoo");
        cases.push_back({"mixed", mixed});
    }
    {
        std::vector<std::string> one_head;
        // The fixed part is 18 bytes long, so the first sixteen are equal in all 2000 texts and
        // only later bytes decide.
        for (int i = 0; i < 2000; ++i) one_head.push_back("urn:uuid:00000000-" + std::to_string((i * 613) % 2003));
        cases.push_back({"one head", one_head});
    }
    cases.push_back({"few", {"b", "a", "c"}});
    cases.push_back({"none", {}});
    for (const Case& c : cases) {
        const pelmost::CimDataset ds = dataset_of(c.mrids);
        std::vector<std::string> expected;
        for (const auto& [mrid, entry] : ds) expected.emplace_back(mrid);
        // string_view compares chars as unsigned bytes, which puts 0xc3 after every ASCII
        // character.
        std::sort(expected.begin(), expected.end(),
                  [](const std::string& a, const std::string& b) { return std::string_view(a) < std::string_view(b); });
        for (const std::size_t threads : {1, 3, 16}) {
            // The last value, 1048576, exceeds the largest case of 4109 objects; 2 is below even
            // the three of "few".
            for (const std::size_t parallel_from : {std::size_t{2}, std::size_t{100}, std::size_t{1} << 20}) {
                EXPECT_EQ(ordered_texts(ds, threads, parallel_from), expected)
                    << c.what << ", threads " << threads << ", from " << parallel_from;
            }
        }
    }
}

}  // namespace
