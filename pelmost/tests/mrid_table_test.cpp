#include "pelmost/mrid_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "morvane/seeded_hash.hpp"

namespace {

using Table = pelmost::MridTable<int>;

// How a case hashes its keys: spread, a few hashes for all (equal hashes, other texts), or
// different hashes that all start their probes at one slot.
struct HashMode {
    const char* name;
    std::function<std::size_t(std::string_view)> hash;
};

const std::vector<HashMode>& hash_modes() {
    static const std::vector<HashMode> modes = {
        {"spread", [](std::string_view s) { return morvane::hash_bytes(s, morvane::process_hash_seed()); }},
        {"eight hashes", [](std::string_view s) { return morvane::hash_bytes(s, 7) & 7; }},
        {"one home", [](std::string_view s) { return morvane::hash_bytes(s, 7) << 16; }},
    };
    return modes;
}

// Checks the table against the oracle: the same keys and values, each found where it is stored,
// iteration visiting each once, and the addresses the oracle noted unchanged.
void expect_same(const Table& table, const std::unordered_map<std::string, std::pair<int, const void*>>& oracle,
                 const HashMode& mode, const std::string& when) {
    ASSERT_EQ(table.size(), oracle.size()) << mode.name << ", " << when;
    std::size_t seen = 0;
    for (const auto& [key, value] : table) {
        auto it = oracle.find(std::string(key));
        ASSERT_NE(it, oracle.end()) << mode.name << ", " << when << ": " << key;
        ASSERT_EQ(value, it->second.first) << mode.name << ", " << when << ": " << key;
        ++seen;
    }
    ASSERT_EQ(seen, oracle.size()) << mode.name << ", " << when;
    for (const auto& [key, held] : oracle) {
        const Table::value_type* found = table.find({key, mode.hash(key)});
        ASSERT_EQ(static_cast<const void*>(found), held.second) << mode.name << ", " << when << ": " << key;
    }
    ASSERT_LE(table.size(), table.capacity());
}

}  // namespace

// Random inserts (new keys and keys held), look-ups of held and absent keys, extractions by key
// and by object, replacements and clears, against std::unordered_map, for each way of hashing:
// the same objects found at the same addresses through every growth and backward shift.
TEST(MridTable, AgreesWithAnOracleOverRandomChanges) {
    for (const HashMode& mode : hash_modes()) {
        std::mt19937_64 random(42);
        Table table;
        std::unordered_map<std::string, std::pair<int, const void*>> oracle;
        const auto key_of = [&](std::uint64_t n) { return "_" + std::to_string(n); };
        for (int step = 0; step < 40000; ++step) {
            const std::string key = key_of(random() % 3000);
            const std::size_t hash = mode.hash(key);
            const int what = static_cast<int>(random() % 10);
            if (what < 5) {
                Table::node_type node = Table::node_type::make(key, int{step});
                const Table::value_type* made = node.get();
                const Table::InsertResult r = table.insert(hash, node);
                auto held = oracle.find(key);
                ASSERT_EQ(r.inserted, held == oracle.end()) << mode.name << " " << key;
                if (r.inserted) {
                    ASSERT_TRUE(node.empty());
                    ASSERT_EQ(r.position, made);
                    oracle.emplace(key, std::pair<int, const void*>{step, made});
                } else {
                    ASSERT_EQ(node.get(), made) << "a node not taken stays with the caller";
                    ASSERT_EQ(static_cast<const void*>(r.position), held->second.second);
                }
            } else if (what < 7) {
                Table::node_type node = table.extract({key, hash});
                auto held = oracle.find(key);
                ASSERT_EQ(node.empty(), held == oracle.end()) << mode.name << " " << key;
                if (!node.empty()) {
                    ASSERT_EQ(node.mapped(), held->second.first);
                    ASSERT_EQ(static_cast<const void*>(node.get()), held->second.second);
                    oracle.erase(held);
                }
            } else if (what < 8) {
                auto held = oracle.find(key);
                if (held == oracle.end()) continue;
                const auto* object = static_cast<const Table::value_type*>(held->second.second);
                if (random() % 2 == 0) {
                    Table::node_type node = table.extract(hash, object);
                    ASSERT_EQ(node.get(), object);
                    oracle.erase(held);
                } else {
                    Table::node_type fresh = Table::node_type::make(key, int{-step});
                    const Table::value_type* made = fresh.get();
                    Table::node_type old = table.replace(hash, object, std::move(fresh));
                    ASSERT_EQ(old.get(), object);
                    held->second = {-step, made};
                }
            } else if (what < 9) {
                const Table::InsertResult r = table.try_emplace({key, hash});
                auto held = oracle.find(key);
                ASSERT_EQ(r.inserted, held == oracle.end());
                if (r.inserted) oracle.emplace(key, std::pair<int, const void*>{0, r.position});
            } else {
                const std::string absent = key + "x";
                ASSERT_EQ(table.find({absent, mode.hash(absent)}), nullptr);
                ASSERT_EQ(table.find({absent, hash}), nullptr) << "the same hash, another text";
            }
            if (step % 5000 == 0) expect_same(table, oracle, mode, "step " + std::to_string(step));
            if (step == 20000) {
                table.clear();
                oracle.clear();
            }
        }
        expect_same(table, oracle, mode, "the end");
        // Reserving never moves an object and never shrinks.
        const std::size_t slots = table.slot_count();
        table.reserve(50000);
        EXPECT_GE(table.capacity(), 50000u);
        table.reserve(10);
        EXPECT_GE(table.slot_count(), slots);
        expect_same(table, oracle, mode, "reserved");
    }
}

// A drain hands every object out once with its hash and leaves the table empty with its slots;
// a drain cut short by a throw leaves the objects not handed out, and the one being handed out
// when the caller did not take it, found by their keys, the taken ones gone.
TEST(MridTable, DrainsWholeOrCutShortLeaveAWholeTable) {
    struct Cut {
        const char* what;
        std::size_t throw_at;  // the handing-out that throws (past the count: none does)
        bool take_before_throw;
    };
    const std::vector<Cut> cuts = {
        {"whole", 1u << 30, false},
        {"cut at the first", 0, false},
        {"cut half-way, node left", 900, false},
        {"cut half-way, node taken", 900, true},
        {"cut at the last", 1999, false},
    };
    for (const HashMode& mode : hash_modes()) {
        for (const Cut& cut : cuts) {
            Table table;
            std::unordered_map<std::string, const void*> all;
            for (int i = 0; i < 2000; ++i) {
                const std::string key = "d" + std::to_string(i * 31);
                Table::node_type node = Table::node_type::make(key, int{i});
                all.emplace(key, node.get());
                ASSERT_TRUE(table.insert(mode.hash(key), node).inserted);
            }
            const std::size_t slots = table.slot_count();
            std::vector<Table::node_type> taken;
            std::size_t handed = 0;
            bool threw = false;
            try {
                table.drain([&](std::size_t hash, Table::node_type& node) {
                    ASSERT_EQ(hash, mode.hash(std::string_view(node.key())));
                    if (handed++ == cut.throw_at) {
                        if (cut.take_before_throw) taken.push_back(std::move(node));
                        throw std::runtime_error("cut");
                    }
                    if (handed % 2 == 0) taken.push_back(std::move(node));  // the others are freed
                });
            } catch (const std::runtime_error&) {
                threw = true;
            }
            EXPECT_EQ(threw, cut.throw_at < all.size()) << mode.name << ", " << cut.what;
            EXPECT_EQ(table.slot_count(), slots) << mode.name << ", " << cut.what;
            // What is left is what was not handed out, plus the node not taken at the throw.
            const std::size_t left = threw ? all.size() - cut.throw_at - (cut.take_before_throw ? 1 : 0) : 0;
            ASSERT_EQ(table.size(), left) << mode.name << ", " << cut.what;
            std::size_t found = 0;
            for (const auto& [key, address] : all) {
                const Table::value_type* object = table.find({key, mode.hash(key)});
                if (object == nullptr) continue;
                ASSERT_EQ(static_cast<const void*>(object), address) << key;
                ++found;
            }
            EXPECT_EQ(found, left) << mode.name << ", " << cut.what;
            for (const auto& node : taken) ASSERT_EQ(table.find({node.key(), mode.hash(node.key())}), nullptr);
            // The table takes objects again as before.
            for (Table::node_type& node : taken) {
                const std::size_t hash = mode.hash(std::string_view(node.key()));
                ASSERT_TRUE(table.insert(hash, node).inserted);
            }
            ASSERT_EQ(table.size(), left + taken.size());
        }
    }
}

// An empty table holds no slots and finds nothing; its first object makes a few slots only.
TEST(MridTable, AnEmptyTableHoldsNothingAndASmallOneLittle) {
    Table table;
    EXPECT_EQ(table.slot_count(), 0u);
    EXPECT_EQ(table.find({"a", 1}), nullptr);
    EXPECT_TRUE(table.extract({"a", 1}).empty());
    EXPECT_EQ(table.begin(), table.end());
    table.drain([](std::size_t, Table::node_type&) { FAIL() << "nothing to hand out"; });
    ASSERT_TRUE(table.try_emplace({"a", 1}).inserted);
    EXPECT_EQ(table.slot_count(), 4u);
    Table moved = std::move(table);
    EXPECT_EQ(table.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from table is empty
    EXPECT_NE(moved.find({"a", 1}), nullptr);
}
