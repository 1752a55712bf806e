#include "dravelin/rules/rule_toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rules/rule_test_support.hpp"

namespace dravelin::rules {
namespace {

using rule_test::add;
using rule_test::list_again;

TEST(RuleToolkit, StripRefRemovesEveryLeadingHashOnly) {
    EXPECT_EQ(strip_ref("_abc"), "_abc");
    EXPECT_EQ(strip_ref("#_abc"), "_abc");
    EXPECT_EQ(strip_ref("###_a#b#"), "_a#b#");
    EXPECT_EQ(strip_ref("###"), "");
    EXPECT_EQ(strip_ref(""), "");
    EXPECT_EQ(strip_ref_owned("##x"), "x");
}

TEST(RuleToolkit, MessageArgumentsFormatByKind) {
    EXPECT_EQ(format_message("a {} b {} c", 1.0, 0.5), "a 1 b 0.5 c");
    EXPECT_EQ(format_message("{}|{}|{}|{}", -0.0, std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()),
              "-0|NaN|inf|-inf");
    EXPECT_EQ(format_message("{}", 1e21), "1000000000000000000000");
    EXPECT_EQ(format_message("{}", 0.0000001), "0.0000001");
    EXPECT_EQ(format_message("{} {} {}", std::int64_t{-5}, true, false), "-5 true false");
    EXPECT_EQ(format_message("'{}' {}", std::string("PhaseCode.N"), std::string_view("")), "'PhaseCode.N' ");
    EXPECT_EQ(format_message("no placeholder", 3.0), "no placeholder");
    EXPECT_EQ(format_message("{} and {}", 2.0), "2 and {}");
    EXPECT_EQ(format_message("{}", 0.2 + 0.3 + 0.6), "1.1");
    EXPECT_EQ(format_message("{}", 0.1 + 0.2), "0.30000000000000004");
}

TEST(RuleToolkit, IntegerHelpersNeverOverflow) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(wrapping_add(kMax, 1), kMin);
    EXPECT_EQ(wrapping_add(2, 3), 5);
    EXPECT_EQ(wrapping_sub(kMin, 1), kMax);
    EXPECT_EQ(saturating_trunc_i64(std::nan("")), 0);
    EXPECT_EQ(saturating_trunc_i64(1e300), kMax);
    EXPECT_EQ(saturating_trunc_i64(-1e300), kMin);
    EXPECT_EQ(saturating_trunc_i64(std::numeric_limits<double>::infinity()), kMax);
    EXPECT_EQ(saturating_trunc_i64(-2.9), -2);
    EXPECT_EQ(saturating_trunc_i64(110.0004 * 1000.0), 110000);
}

TEST(RuleToolkit, Utf8LengthCountsCharacters) {
    EXPECT_EQ(utf8_length(""), 0u);
    EXPECT_EQ(utf8_length("abc"), 3u);
    EXPECT_EQ(utf8_length("\xC3\xA9t\xC3\xA9"), 3u);             // été
    EXPECT_EQ(utf8_length("\xE2\x82\xAC\xF0\x9F\x98\x80"), 2u);  // euro sign, emoji
}

TEST(RuleToolkit, DowncastIsExactAndFollowStripsReferences) {
    CimDataset ds;
    add<morvane::ThermalGeneratingUnit>(ds, "unit");
    add<morvane::Terminal>(ds, "t1", [](auto& t) { t.conducting_equipment = "##unit"; });
    const auto* entry = find_entry(ds, "unit");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(downcast_exact<morvane::GeneratingUnit>(entry), nullptr);
    EXPECT_NE(downcast_exact<morvane::ThermalGeneratingUnit>(entry), nullptr);
    EXPECT_NE(as_subclass_of<morvane::GeneratingUnit>(*entry->element), nullptr);
    EXPECT_EQ(as_subclass_of<morvane::Terminal>(*entry->element), nullptr);
    EXPECT_EQ(downcast_exact<morvane::Terminal>(static_cast<const CimEntry*>(nullptr)), nullptr);

    const auto* terminal = downcast_exact<morvane::Terminal>(entry_of(ds, "t1"));
    ASSERT_NE(terminal, nullptr);
    EXPECT_NE(follow<morvane::ThermalGeneratingUnit>(ds, terminal->conducting_equipment), nullptr);
    EXPECT_EQ(follow<morvane::GeneratingUnit>(ds, terminal->conducting_equipment), nullptr);
    EXPECT_EQ(follow<morvane::GeneratingUnit>(ds, std::nullopt), nullptr);
    EXPECT_EQ(class_name_of<morvane::ThermalGeneratingUnit>(), "ThermalGeneratingUnit");
}

TEST(RuleToolkit, ObjectsOfClassKeepsRepeatsAndSkipsOtherClasses) {
    CimDataset ds;
    add<morvane::Terminal>(ds, "t1");
    add<morvane::Terminal>(ds, "t2");
    add<morvane::ACLineSegment>(ds, "b1");
    list_again(ds, "Terminal", "t1");
    list_again(ds, "Terminal", "ghost");  // no entry: never listed
    list_again(ds, "Terminal", "b1");     // listed, but not a Terminal
    EXPECT_EQ(objects_of_class(ds, "Terminal").size(), 4u);
    EXPECT_TRUE(objects_of_class(ds, "Breaker").empty());
    std::vector<std::string> seen;
    for_each_exact<morvane::Terminal>(
        ds, [&](std::string_view mrid, const morvane::Terminal&) { seen.emplace_back(mrid); });
    EXPECT_EQ(seen, (std::vector<std::string>{"t1", "t2", "t1"}));
}

TEST(RuleToolkit, FamilyWalkVisitsEachExactClassInTurnUnderItsName) {
    CimDataset ds;
    add<morvane::RegulatingControl>(ds, "rc1");
    add<morvane::TapChangerControl>(ds, "tcc1");
    add<morvane::RegulatingControl>(ds, "rc2");
    list_again(ds, "TapChangerControl", "rc1");  // listed there, but not a TapChangerControl
    std::vector<std::pair<std::string, std::string>> seen;
    auto record = [&](std::string_view mrid, std::string_view class_name, const morvane::RegulatingControl& control) {
        EXPECT_EQ(control.id, mrid);
        seen.emplace_back(mrid, class_name);
    };
    for_each_exact_as<morvane::RegulatingControl, morvane::TapChangerControl, morvane::RegulatingControl>(ds, record);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"tcc1", "TapChangerControl"}, {"rc1", "RegulatingControl"}, {"rc2", "RegulatingControl"}}));
}

TEST(RuleToolkit, ObjectsOfClassInPartsJoinToTheWholeWalk) {
    // Repeats, an object of another class, a name without an entry and a struck slot left by a
    // removal: the parts, each a consecutive range of the list, visit what for_each_exact
    // visits, each once, and joined in turn in the same order.
    CimDataset ds;
    for (int i = 0; i < 40; ++i) add<morvane::Terminal>(ds, "t" + std::to_string(100 + i));
    add<morvane::ACLineSegment>(ds, "line");
    list_again(ds, "Terminal", "t105");
    list_again(ds, "Terminal", "line");
    list_again(ds, "Terminal", "ghost");
    ASSERT_TRUE(ds.remove("t120").has_value());
    std::vector<std::string> whole;
    for_each_exact<morvane::Terminal>(
        ds, [&](std::string_view mrid, const morvane::Terminal&) { whole.emplace_back(mrid); });
    ASSERT_EQ(whole.size(), 40u);
    for (std::size_t parts : {1u, 2u, 3u, 4u, 7u, 64u}) {
        std::vector<std::vector<std::string>> seen(parts);  // each part's own list: no lock needed
        for_each_exact_in_parts<morvane::Terminal>(
            ds, parts, [&](std::size_t part, std::string_view mrid, const morvane::Terminal& t) {
                EXPECT_EQ(t.id, mrid);
                seen.at(part).emplace_back(mrid);
            });
        std::vector<std::string> joined;
        std::size_t used = 0;
        for (const auto& part : seen) {
            joined.insert(joined.end(), part.begin(), part.end());
            used += part.empty() ? 0 : 1;
        }
        EXPECT_EQ(joined, whole) << parts;
        EXPECT_EQ(used, std::min<std::size_t>(parts, 40)) << parts;
    }
    std::size_t none = 0;
    for_each_exact_in_parts<morvane::Breaker>(ds, 4,
                                              [&](std::size_t, std::string_view, const morvane::Breaker&) { ++none; });
    EXPECT_EQ(none, 0u);
}

TEST(RuleToolkit, SingleResourceReadsOnlyOneReference) {
    morvane::RdfBlock block;
    block.fields.insert_or_assign("A.ref", morvane::FieldValue::resource("#x"));
    block.fields.insert_or_assign("A.lit", morvane::FieldValue::literal("x"));
    block.fields.insert_or_assign("A.list", morvane::FieldValue::resource_list({"a", "b"}));
    EXPECT_EQ(single_resource(block, "A.ref"), std::optional<std::string_view>("#x"));
    EXPECT_FALSE(single_resource(block, "A.lit"));
    EXPECT_FALSE(single_resource(block, "A.list"));
    EXPECT_FALSE(single_resource(block, "A.none"));
}

TEST(RuleToolkit, MakeViolationFillsEightTexts) {
    static constexpr RuleTexts kTexts{.rule_id = "r:id",
                                      .class_ = "Cls",
                                      .property = "Cls.p",
                                      .message = "fixed",
                                      .severity = kWarning,
                                      .name = "C:1:X:n",
                                      .description = "desc"};
    EXPECT_EQ(make_violation("o", kTexts),
              (Violation{"o", "r:id", "Cls", "Cls.p", "fixed", "sh:Warning", "C:1:X:n", "desc"}));
    EXPECT_EQ(make_violation("o", kTexts, "formatted").message, "formatted");
    Violations all;
    append_findings(all, {make_violation("a", kTexts)});
    append_findings(all, {make_violation("b", kTexts), make_violation("c", kTexts)});
    append_findings(all, {});
    EXPECT_EQ(rule_test::ids(all), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RuleToolkit, BuildPtEndsGroupsStrippedTransformerReferences) {
    CimDataset ds;
    add<morvane::PowerTransformerEnd>(ds, "e2", [](auto& e) { e.power_transformer = "#pt"; });
    add<morvane::PowerTransformerEnd>(ds, "e1", [](auto& e) { e.power_transformer = "pt"; });
    add<morvane::PowerTransformerEnd>(ds, "loose");
    add<morvane::PowerTransformerEnd>(ds, "e3", [](auto& e) { e.power_transformer = "missing"; });
    const auto pt_ends = build_pt_ends(ds);
    ASSERT_EQ(pt_ends.size(), 2u);
    EXPECT_EQ(pt_ends.at("pt"), (std::vector<std::string>{"e2", "e1"}));
    EXPECT_EQ(pt_ends.at("missing"), (std::vector<std::string>{"e3"}));
}

TEST(RuleToolkit, RuleContainersLookUpByView) {
    StringMap<int> map;
    slot(map, std::string_view("key")) = 3;
    ++slot(map, "key");
    EXPECT_EQ(*lookup(map, std::string_view("key")), 4);
    EXPECT_EQ(lookup(map, std::string_view("other")), nullptr);
    StringPairSet pairs;
    EXPECT_TRUE(pairs.emplace("a", "b").second);
    EXPECT_FALSE(pairs.emplace("a", "b").second);
    EXPECT_TRUE(pairs.emplace("b", "a").second);
}

// Hash containers walked in key order: the same sequence whatever the seed and the insertion
// order, for maps, sets, pair sets and temporaries; map values stay writable.
TEST(RuleToolkit, KeyOrderDoesNotDependOnHashing) {
    const std::vector<std::string> keys = {"_c", "_a", "_e", "_b", "_d", "_a2", ""};
    for (int round = 0; round < 5; ++round) {
        StringMap<int> map;
        StringSet set;
        StringPairSet pairs;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string& k = keys[(i + static_cast<std::size_t>(round)) % keys.size()];
            map[k] = static_cast<int>(k.size());
            set.insert(k);
            pairs.emplace(k, "y");
            pairs.emplace(k, "x");
        }
        std::vector<std::string> seen;
        for (auto& [key, value] : in_key_order(map)) {
            seen.push_back(key);
            value += 100;
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"", "_a", "_a2", "_b", "_c", "_d", "_e"}));
        EXPECT_EQ(map["_a2"], 103);
        seen.clear();
        for (const std::string& key : in_key_order(set)) seen.push_back(key);
        EXPECT_EQ(seen, (std::vector<std::string>{"", "_a", "_a2", "_b", "_c", "_d", "_e"}));
        std::vector<std::pair<std::string, std::string>> pair_seen;
        for (const auto& item : in_key_order(pairs)) pair_seen.push_back(item);
        ASSERT_EQ(pair_seen.size(), 14u);
        EXPECT_EQ(pair_seen[0], (std::pair<std::string, std::string>{"", "x"}));
        EXPECT_EQ(pair_seen[1], (std::pair<std::string, std::string>{"", "y"}));
        seen.clear();
        for (const auto& [key, value] : in_key_order(StringMap<int>(map))) seen.push_back(key);  // a temporary
        EXPECT_EQ(seen.size(), 7u);
        EXPECT_EQ(seen.front(), "");
    }
}

// The flat view tables answer as node-based tables do, through growth of the index and with
// hashes that collide (all of them, or all but their tags): every key inserted once is found
// with its value, no other key is, references and iterators taken early stay valid, and a walk
// visits each item once, in the order of insertion.
struct EveryKeyOneHash {
    std::size_t operator()(std::string_view) const { return 7; }
};
struct SameSlotOtherTags {
    std::size_t operator()(std::string_view s) const { return (static_cast<std::size_t>(s.size()) << 40) | 3; }
};
template <class Hash>
void check_view_tables(std::size_t count) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) texts.push_back("_k" + std::to_string(i * 7919 % (count + 13)));
    texts.push_back("");  // an empty key is a key like any other
    ViewTableMap<std::vector<int>, Hash> map;
    ViewTableSet<Hash> set;
    std::unordered_map<std::string, int> model;
    std::vector<int>* first_value = nullptr;
    auto first_item = map.end();
    std::vector<std::string_view> order;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string_view key = texts[i];
        const bool fresh = model.emplace(texts[i], static_cast<int>(i)).second;
        auto [it, inserted] = map.try_emplace(key);
        EXPECT_EQ(inserted, fresh) << key;
        it->second.push_back(static_cast<int>(i));
        EXPECT_EQ(set.insert(key).second, fresh) << key;
        EXPECT_FALSE(set.insert(key).second) << key;
        if (fresh) order.push_back(key);
        if (first_value == nullptr) {
            first_value = &it->second;
            first_item = it;
        }
    }
    ASSERT_EQ(map.size(), model.size());
    ASSERT_EQ(set.size(), model.size());
    EXPECT_EQ(first_value, &map[texts[0]]);
    EXPECT_EQ(first_item->first, texts[0]);
    for (const auto& [text, at] : model) {
        const auto it = map.find(text);
        ASSERT_NE(it, map.end()) << text;
        EXPECT_EQ(it->second.front(), at) << text;
        EXPECT_TRUE(set.contains(text)) << text;
        EXPECT_EQ(map.count(text), 1u);
    }
    for (std::string_view absent : {"_absent", "_k", "k0", " "}) {
        if (model.count(std::string(absent)) != 0) continue;
        EXPECT_EQ(map.find(absent), map.end()) << absent;
        EXPECT_FALSE(set.contains(absent)) << absent;
        EXPECT_EQ(set.count(absent), 0u) << absent;
    }
    std::vector<std::string_view> walked;
    for (const auto& [key, values] : map) walked.push_back(key);
    EXPECT_EQ(walked, order);
    walked.assign(set.begin(), set.end());
    EXPECT_EQ(walked, order);
    // Ordered by key for a report, as any table of a rule is.
    std::vector<std::string_view> sorted(order);
    std::sort(sorted.begin(), sorted.end());
    walked.clear();
    for (const auto& [key, values] : in_key_order(map)) walked.push_back(key);
    EXPECT_EQ(walked, sorted);
}

// Items counted as they are made and taken apart; one may be made to throw.
struct Counted {
    static inline int alive = 0;
    static inline int throw_at = -1;
    int value;
    explicit Counted(int v) : value(v) {
        if (v == throw_at) throw std::runtime_error("made to fail");
        ++alive;
    }
    Counted(const Counted& other) : Counted(other.value) {}
    ~Counted() { --alive; }
};

// The runs behind the view tables: every item keeps its address and value as the runs double,
// across each run's first and last item; pop_back, clear and the end of the list take apart
// exactly the items made; a copy is whole and apart, a move leaves nothing behind; and an item
// whose making throws leaves the list as it was.
TEST(RuleToolkit, StableItemsKeepEveryItemWhereItWasMade) {
    Counted::alive = 0;
    {
        detail::StableItems<Counted> items;
        std::vector<const Counted*> where;
        constexpr int kCount = 16 * 255 + 7;  // eight runs and part of the ninth
        for (int i = 0; i < kCount; ++i) where.push_back(&items.emplace_back(i));
        ASSERT_EQ(items.size(), static_cast<std::size_t>(kCount));
        for (int i = 0; i < kCount; ++i) {
            ASSERT_EQ(&items[static_cast<std::size_t>(i)], where[static_cast<std::size_t>(i)]) << i;
            ASSERT_EQ(items[static_cast<std::size_t>(i)].value, i);
        }
        EXPECT_EQ(Counted::alive, kCount);

        Counted::throw_at = -5;
        EXPECT_THROW(items.emplace_back(-5), std::runtime_error);
        Counted::throw_at = -1;
        EXPECT_EQ(items.size(), static_cast<std::size_t>(kCount));
        EXPECT_EQ(Counted::alive, kCount);
        EXPECT_EQ(items.emplace_back(-6).value, -6);
        EXPECT_EQ(&items[kCount], &items.emplace_back(-7) - 1);
        items.pop_back();
        items.pop_back();
        EXPECT_EQ(Counted::alive, kCount);

        detail::StableItems<Counted> copy(items);
        EXPECT_EQ(Counted::alive, 2 * kCount);
        ASSERT_EQ(copy.size(), items.size());
        for (std::size_t i = 0; i < copy.size(); ++i) {
            ASSERT_EQ(copy[i].value, items[i].value);
            ASSERT_NE(&copy[i], &items[i]);
        }
        Counted::throw_at = 300;  // a copy that fails half-way leaves nothing made
        EXPECT_THROW(detail::StableItems<Counted>{items}, std::runtime_error);
        Counted::throw_at = -1;
        EXPECT_EQ(Counted::alive, 2 * kCount);

        detail::StableItems<Counted> moved(std::move(copy));
        EXPECT_EQ(moved.size(), static_cast<std::size_t>(kCount));
        EXPECT_EQ(copy.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from list is empty
        EXPECT_EQ(&moved[100], &moved[99] + 1);
        moved.clear();
        EXPECT_TRUE(moved.empty());
        EXPECT_EQ(Counted::alive, kCount);
        EXPECT_EQ(moved.emplace_back(3).value, 3);  // cleared, it fills again from the first run
        EXPECT_EQ(Counted::alive, kCount + 1);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(RuleToolkit, ViewTablesAnswerAsHashTablesDo) {
    for (std::size_t count : {0u, 1u, 15u, 16u, 17u, 1000u, 20000u}) check_view_tables<RuleHash>(count);
    for (std::size_t count : {1u, 40u, 300u}) {
        check_view_tables<EveryKeyOneHash>(count);
        check_view_tables<SameSlotOtherTags>(count);
    }
    // Reserved room changes nothing of what is found.
    ViewSet reserved;
    reserved.reserve(1000);
    EXPECT_TRUE(reserved.insert("_a").second);
    EXPECT_TRUE(reserved.contains("_a"));
    EXPECT_FALSE(reserved.contains("_b"));
}

// Inserting or looking up many keys with the reads asked for ahead visits what inserting or
// looking them up one after another visits, in turn, for keys that recur, tables that grow and
// hashes that collide.
template <class Hash>
void check_emplace_each(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count / 3 + 1; ++i) names.push_back("_k" + std::to_string(i));
    std::vector<std::string_view> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back(names[(i * 37) % names.size()]);
    ViewTableMap<std::vector<std::size_t>, Hash> ahead;
    std::vector<std::pair<std::size_t, std::string_view>> visits;
    emplace_each(
        ahead, keys.size(), [&](std::size_t i) { return keys[i]; },
        [&](std::size_t i, std::vector<std::size_t>& item) {
            item.push_back(i);
            visits.emplace_back(i, keys[i]);
        });
    ViewTableMap<std::vector<std::size_t>, Hash> in_turn;
    for (std::size_t i = 0; i < keys.size(); ++i) in_turn[keys[i]].push_back(i);
    ASSERT_EQ(visits.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(visits[i], std::make_pair(i, keys[i]));
    std::vector<std::pair<std::string_view, std::vector<std::size_t>>> got, want;
    for (const auto& [key, item] : ahead) got.emplace_back(key, item);
    for (const auto& [key, item] : in_turn) want.emplace_back(key, item);
    EXPECT_EQ(got, want) << count;
    // Looking the keys up, and keys never inserted among them, finds what find finds.
    std::vector<std::string> absent_names;
    for (std::size_t i = 0; i < count; ++i) absent_names.push_back("_absent" + std::to_string(i));
    std::vector<std::string_view> asked;
    for (std::size_t i = 0; i < count; ++i) asked.push_back(i % 3 == 0 ? absent_names[i] : keys[i]);
    std::size_t visited = 0;
    find_each(
        std::as_const(ahead), asked.size(), [&](std::size_t i) { return asked[i]; },
        [&](std::size_t i, const std::vector<std::size_t>* item) {
            EXPECT_EQ(i, visited++);
            const auto found = std::as_const(in_turn).find(asked[i]);
            EXPECT_EQ(item == nullptr, found == in_turn.end()) << asked[i];
            if (item != nullptr && found != in_turn.end()) {
                EXPECT_EQ(*item, found->second) << asked[i];
            }
        });
    EXPECT_EQ(visited, asked.size());
}

TEST(RuleToolkit, EmplaceEachAndFindEachAreInsertionsAndLookUpsInTurn) {
    for (std::size_t count : {0u, 1u, 4u, 15u, 16u, 17u, 33u, 5000u}) check_emplace_each<RuleHash>(count);
    for (std::size_t count : {17u, 300u}) {
        check_emplace_each<EveryKeyOneHash>(count);
        check_emplace_each<SameSlotOtherTags>(count);
    }
}

// A table of runs gives every key the values met under it in the order met, across parts and
// however the keys interleave, the keys in the order first met; a key never met has none.
TEST(RuleToolkit, KeyedRunsKeepTheValuesOfEachKeyInOrder) {
    using Pairs = std::vector<std::pair<std::string_view, int>>;
    // Against a map of vectors filled pair by pair; the keys recur, some in every part.
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("_k" + std::to_string(i));
    std::vector<Pairs> parts(4);
    for (int i = 0; i < 2000; ++i) {
        const std::string_view key = names[(i * 37) % (i < 1000 ? 300 : 120)];
        parts[static_cast<std::size_t>(i) * parts.size() / 2000].emplace_back(key, i);
    }
    for (const std::vector<Pairs>& given :
         {parts, std::vector<Pairs>{}, std::vector<Pairs>(3), std::vector<Pairs>{{{"_a", 1}}}}) {
        const KeyedRuns<int> runs(given);
        std::unordered_map<std::string_view, std::vector<int>> want;
        std::vector<std::string_view> order;
        for (const Pairs& part : given) {
            for (const auto& [key, value] : part) {
                if (!want.contains(key)) order.push_back(key);
                want[key].push_back(value);
            }
        }
        std::vector<std::string_view> keys;
        for (const auto& [key, run] : runs.runs()) {
            keys.push_back(key);
            const std::span<const int> values = runs.values_of(run);
            EXPECT_EQ(std::vector<int>(values.begin(), values.end()), want[key]) << key;
            const auto found = runs.find(key);
            ASSERT_TRUE(found.has_value()) << key;
            EXPECT_EQ(found->data(), values.data()) << key;
        }
        EXPECT_EQ(keys, order);
        EXPECT_FALSE(runs.find("_never").has_value());
    }
}

// The shared entries are those of the dataset first given, each once, gathered once; they refuse
// to stand for another dataset (which they would answer with the first one's entries).
TEST(RuleToolkit, SharedEntriesServeTheDatasetTheyGathered) {
    CimDataset ds;
    std::set<std::string> keys;
    for (int i = 0; i < 1000; ++i) {
        const std::string key = "_t" + std::to_string(i);
        add<morvane::Terminal>(ds, key);
        keys.insert(key);
    }
    CimDataset other;
    add<morvane::Terminal>(other, "x");
    SharedEntries shared;
    const EntryList& first = shared.of(ds);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < first.size(); ++i) {
        first.prefetch_ahead(i);
        EXPECT_TRUE(seen.insert(std::string(first[i].first)).second) << first[i].first;
        EXPECT_EQ(ds.find(first[i].first), &first[i].second);
    }
    EXPECT_EQ(seen, keys);
    EXPECT_EQ(&shared.of(ds), &first);
    EXPECT_THROW(shared.of(other), std::logic_error);
}

// Parts that hand their findings in, in any order and each in no order of its own, give back
// nothing but the last, which gives the whole walk's in mRID order, every object's own findings
// in the order its part found them.
TEST(RuleToolkit, FindingsInKeyOrderAreTheWalksInMridOrder) {
    auto finding = [](std::string object, std::string rule) {
        Violation v;
        v.object_id = std::move(object);
        v.rule_id = std::move(rule);
        return v;
    };
    // Each part's findings as found (objects of a part are the part's alone).
    const std::vector<std::vector<std::pair<std::string, std::string>>> parts = {
        {{"_m", "1"}, {"_b", "1"}, {"_m", "2"}, {"_b", "2"}},
        {},
        {{"_z", "1"}, {"_a", "1"}, {"_a", "0"}},
        {{"_c", "9"}, {"_c", "1"}, {"_c", "5"}},
        {{"_n", "1"}},
    };
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"_a", "1"}, {"_a", "0"}, {"_b", "1"}, {"_b", "2"}, {"_c", "9"}, {"_c", "1"},
        {"_c", "5"}, {"_m", "1"}, {"_m", "2"}, {"_n", "1"}, {"_z", "1"}};
    for (const std::vector<std::size_t>& order :
         std::vector<std::vector<std::size_t>>{{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 0, 4, 1, 3}}) {
        FindingsInKeyOrder findings(parts.size());
        Violations last;
        for (std::size_t n = 0; n < order.size(); ++n) {
            Violations found;
            for (const auto& [object, rule] : parts[order[n]]) found.push_back(finding(object, rule));
            Violations back = findings.hand_in(order[n], std::move(found));
            if (n + 1 < order.size()) {
                EXPECT_TRUE(back.empty());
            } else {
                last = std::move(back);
            }
        }
        std::vector<std::pair<std::string, std::string>> got;
        for (const Violation& v : last) got.emplace_back(v.object_id, v.rule_id);
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
}  // namespace dravelin::rules
