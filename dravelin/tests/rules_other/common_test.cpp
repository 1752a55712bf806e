// The common rule set: identifiers, text lengths, special float values and model headers.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "tests/rule_cases.hpp"
#include "tests/rules_other/rules_fixture.hpp"

namespace dravelin::rules_test {
namespace {

// Sample UUID in lower case with dashes at indexes 8, 13, 18 and 23. The cases below cut and patch
// it by position, so a replacement must keep this layout, hold hexadecimal letters and differ from
// its upper case form.
constexpr std::string_view kUuid = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

// Runs the whole walk in one call; the case tables pass it as their check, and the part-by-part
// tests use its result as the reference.
Violations run(const pelmost::CimDataset& ds) { return rules::common::validate(ds); }

// The common walk's parts, each on a thread of its own at once, their findings joined in order.
Violations parts_at_once(const pelmost::CimDataset& ds) {
    // The qualifier is needed: this one-argument function hides the two-argument one of the
    // enclosing namespace from a plain call by the same name.
    return rules_test::parts_at_once(rules::common::parts(), ds);
}

// A valid header, so that only the rule under test speaks.
void put_header(pelmost::CimDataset& ds) {
    // The creation time ends in 'Z' and the authority set is not blank, so the two header rules
    // tested in Headers stay silent. The "urn:uuid:" form also satisfies both identifier rules.
    put(ds, "FullModel", "urn:uuid:" + std::string(kUuid),
        {{"Model.created", "2024-05-01T10:00:00Z"}, {"Model.modelingAuthoritySet", "http://example.org/tso"}});
}

// Gives a data set holding just the valid header, for the tests that fill one directly instead of
// through a case fixture.
pelmost::CimDataset with_header() {
    pelmost::CimDataset ds;
    put_header(ds);
    return ds;
}

// Replaces the last digit of the sample UUID, so n must lie in 0 to 9; 10 would give ':' and break
// the UUID form. Identifiers made this way sort in the order of n, which the expected orders of
// findings rely on.
std::string uuid_id(int n) {
    std::string id = "_" + std::string(kUuid);
    id.back() = static_cast<char>('0' + n);
    return id;
}

// Checks the identifier rules at two levels: the syntax function directly, then the findings of
// the walk over a data set holding the same key.
TEST(CommonRules, Identifiers) {
    // The two flags are independent: a bare UUID has valid syntax but the wrong form, while "_abc"
    // has the right form but is no UUID.
    struct Key {
        std::string key;
        bool uuid_ok;  // GENC4
        bool form_ok;  // GENC5
    };
    const std::string u(kUuid);
    std::string upper = u;
    // The cast to unsigned char keeps toupper defined for any byte, since a negative char value
    // other than EOF is undefined behaviour there.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Most wrong keys differ from a good one in a single respect. The missing dash is replaced by
    // a digit and the moved dash swaps places with its neighbour, so both keep 36 characters and a
    // check of length alone would let them through.
    std::vector<Key> keys = {
        {"_" + u, true, true},
        {"_" + upper, true, true},
        {"urn:uuid:" + u, true, true},
        {u, true, false},                // bare UUID: no underscore
        {"URN:UUID:" + u, true, false},  // capital prefix passes the syntax, not the form
        {"_abc", false, true},
        {"_", false, false},
        {"_" + std::string(60, 'a'), false, false},  // 61 characters
        {"_" + std::string(59, 'a'), false, true},   // 60 characters
        {"_" + u + "\n", false, true},               // "$" does not match before a final line break
        {"doc#_" + u, true, true},                   // identifier part after "#_"
        {"x#" + u, true, false},
        {"urn:uuid:x#" + u, false, true},  // a urn is matched whole, not from its '#'
        {"_" + u.substr(1), false, true},
        {"_" + u + "0", false, true},                                              // 37 characters
        {"_" + u.substr(0, 3) + "g" + u.substr(4), false, true},                   // not a hexadecimal digit
        {"_" + u.substr(0, 8) + "0" + u.substr(9), false, true},                   // a dash missing
        {"_" + u.substr(0, 7) + "-" + u.substr(7, 1) + u.substr(9), false, true},  // a dash moved
        {"_" + upper.substr(0, 18) + u.substr(18), true, true},                    // both cases in one
        {"_" + std::string(36, '-'), false, true},
    };
    // Each byte just outside the digits and the letters of either case, and one past ASCII, in a
    // digit's place.
    for (const char outside : {'/', ':', '@', 'G', '`', 'g', '-', ' ', '\xc3'}) {
        // Index 0 is the first digit, 9 the first one after a dash and 35 the last, so both ends
        // and the start of an inner group are covered.
        for (const std::size_t at : {std::size_t{0}, std::size_t{9}, std::size_t{35}}) {
            std::string key = "_" + u;
            // The added 1 steps over the leading underscore.
            key[1 + at] = outside;
            // The form stays good, because the key still begins with an underscore and has 37
            // characters, within the limit of 60.
            keys.push_back({key, false, true});
        }
    }
    std::vector<rule_cases::RuleCase> cases;
    for (const Key& k : keys) {
        // A failed expectation does not stop the loop, so one run shows every key that is judged
        // wrongly.
        EXPECT_EQ(rules::common::check_id_uuid(k.key), k.uuid_ok) << k.key;
        // Each rule gets a run of its own, since one key may break both: "_" must give one finding
        // under GENC4 and one under GENC5.
        cases.push_back({.name = k.key,
                         .fixture =
                             [key = k.key](pelmost::CimDataset& ds) {
                                 put_header(ds);
                                 put(ds, "Substation", key);
                             },
                         .runs = {{.check = run,
                                   .findings = rule_cases::findings_counted(k.uuid_ok ? 0 : 1),
                                   .rule_id = "all600:All-GENC4"},
                                  {.check = run,
                                   .findings = rule_cases::findings_counted(k.form_ok ? 0 : 1),
                                   .rule_id = "all600:All-GENC5"}}});
    }
    // This run names no rule, so it also fixes the order: the GENC4 finding, an Info, comes before
    // the GENC5 finding, a Violation.
    cases.push_back(
        {.name = "the texts of both findings, in their order",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put_header(ds);
                 put(ds, "Substation", "_");
             },
         .runs = {{.check = run,
                   .findings = {rule_cases::whole({"_", "all600:All-GENC4", "Substation", "rdf:ID",
                                                   "Invalid syntax of ID (rdf:ID or rdf:about). UUID expected.",
                                                   "sh:Info", "C:600:ALL:NA:GENC4", ""}),
                                rule_cases::whole({"_", "all600:All-GENC5", "Substation", "rdf:ID",
                                                   "The ID string is more than 60 characters or the string does "
                                                   "not begin with underscore.",
                                                   "sh:Violation", "C:600:ALL:NA:GENC5", ""})}}}});
    // Repeated mRID values: the walk goes in identifier order, so the first holder is the same on
    // every run, and every later holder is reported; an object without a value of its own takes
    // no part.
    const rule_cases::Finding repeated = {
        .property = "IdentifiedObject.mRID", .message = "Not a unique identifier.", .name = "C:600:ALL:NA:GENC1"};
    // The two expected findings differ in the object alone. Object 1 holds the value first in
    // identifier order and so is missing from the list.
    rule_cases::Finding second = repeated, third = repeated;
    second.object_id = uuid_id(2);
    third.object_id = uuid_id(3);
    // Object 4 carries the identifier of object 5 as its mRID value. Object 5 has no value of its
    // own, so this is no repetition and no finding is expected for either.
    cases.push_back({.name = "a value held three times, and an mRID value naming another object",
                     .fixture =
                         [](pelmost::CimDataset& ds) {
                             put_header(ds);
                             put(ds, "Substation", uuid_id(1), {{"IdentifiedObject.mRID", "same"}});
                             put(ds, "Substation", uuid_id(2), {{"IdentifiedObject.mRID", "same"}});
                             put(ds, "Substation", uuid_id(3), {{"IdentifiedObject.mRID", "same"}});
                             put(ds, "Substation", uuid_id(4), {{"IdentifiedObject.mRID", uuid_id(5)}});
                             put(ds, "Substation", uuid_id(5));
                         },
                     .runs = {{.check = run, .findings = {second, third}, .rule_id = "all600:All-GENC1"}}});
    rule_cases::expect_cases(cases);
}

// Eight threads ask for the same check at once, and each must get the right answer.
TEST(CommonRules, UuidExpressionsAreSafeToBuildFromManyThreads) {
    std::vector<std::thread> threads;
    // Elements are int and not bool, because vector<bool> packs its elements into shared words and
    // writes from different threads would then race.
    std::vector<int> ok(8, 0);
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value, as the loop goes on changing i while the thread runs;
        // the vector is captured by reference, and each thread writes its own element.
        threads.emplace_back([&, i] { ok[i] = rules::common::check_id_uuid("_" + std::string(kUuid)) ? 1 : 0; });
    }
    // Joining must come before the results are read, and destroying a thread that is still
    // joinable would end the program.
    for (auto& t : threads) t.join();
    EXPECT_THAT(ok, ::testing::Each(1));
}

TEST(CommonRules, PartsRunAtOnceJoinToTheWholeWalk) {
    // Repeated mRID values whose holders fall into different parts of the walk, non-finite
    // floats, long names and bad identifiers spread over the entries: the parts, run on threads
    // of their own at the same time (one shared ordering and one map of first holders built by
    // whichever part comes first), joined in list order report what the walk in turn reports.
    pelmost::CimDataset ds = with_header();
    // Substations 0, 3, 6 and 9 and the five even lines share "same", substations 1, 4 and 7 share
    // "other", and the odd lines share "line". With the first holder of each left out, that makes
    // 8 + 2 + 4 = 14 repeated values.
    for (int i = 0; i < 10; ++i) {
        const std::string value = i % 3 == 0 ? "same" : (i % 3 == 1 ? "other" : uuid_id(i));
        put(ds, "Substation", uuid_id(i), {{"IdentifiedObject.mRID", value}});
        // These identifiers are no UUIDs, r is NaN for i = 0, 4 and 8, and the name has 130
        // characters, over the limit of 128, for i = 0 and 5.
        put(ds, "ACLineSegment", "_line" + std::to_string(i),
            {{"IdentifiedObject.mRID", i % 2 == 0 ? "same" : "line"},
             {"ACLineSegment.r", i % 4 == 0 ? "NaN" : "1.0"},
             {"IdentifiedObject.name", std::string(i % 5 == 0 ? 130 : 3, 'n')}});
    }
    const Violations whole = run(ds);
    // Guards the comparison below: two results that both lacked these findings would be equal and
    // prove nothing.
    ASSERT_GE(only(whole, "all600:All-GENC1").size(), 10u);
    ASSERT_FALSE(only(whole, "all600:Float-specialValues").empty());
    // Threads may interleave differently each time, so several rounds give an order-dependent
    // result more chances to show.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(parts_at_once(ds), whole) << round;
    }
}

TEST(CommonRules, RepeatedMridValuesAtScaleMatchTheLeastKeyRule) {
    // Enough objects that the repeated values are found in many chunks on threads and sorted in
    // slices: values shared by two to five objects whose keys lie far apart in mRID order, put in
    // a scrambled order, plus objects without a value of their own. Every holder of a value but
    // the one of least key is reported, in mRID order, whether the walk runs whole or in parts.
    constexpr int kObjects = 150000;
    pelmost::CimDataset ds = with_header();
    std::map<std::string, std::vector<std::string>> holders;  // value -> keys, in key order
    for (int n = 0; n < kObjects; ++n) {
        // 7919 shares no factor with 150000, so each i from 0 to 149999 comes up exactly once: n =
        // 1 gives 7919 and n = 19 gives 150461 % 150000 = 461. A change to either number must keep
        // them coprime, or keys would repeat.
        const int i = static_cast<int>((static_cast<long long>(n) * 7919) % kObjects);  // scrambled
        char key[32];
        // Zero padding makes the text order of the keys equal to the numeric order of i.
        std::snprintf(key, sizeof key, "_k%07d", i);
        if (i % 11 == 0) {
            put(ds, "Substation", key);
            continue;
        }
        // Groups below 30000 have four objects and the others three. Their members leave different
        // remainders modulo 11, so the branch above removes at most one, and each value keeps two
        // to four holders.
        const int group = i % 40000;  // objects i, i + 40000, ... share a value
        // The prefix makes the order of the values differ from the order of the groups; the number
        // alone already keeps the values distinct.
        const std::string value = (group % 3 == 0 ? "v" : "w") + std::to_string(group);
        put(ds, "Substation", key, {{"IdentifiedObject.mRID", value}});
        // Keys arrive here in scrambled order and are in key order only after the sort below.
        holders[value].push_back(key);
    }
    // The set puts the expected identifiers into one ascending order across all values, the order
    // in which the walk must report them.
    std::set<std::string> expected;
    for (auto& [value, keys] : holders) {
        std::sort(keys.begin(), keys.end());
        // Starting at 1 leaves out the least key. Group 1 is held by _k0000001, _k0040001,
        // _k0080001 and _k0120001, and the last three are expected.
        for (std::size_t k = 1; k < keys.size(); ++k) expected.insert(keys[k]);
    }
    // Makes sure the data really has repetitions at scale before the results are compared.
    ASSERT_GT(expected.size(), 50000u);
    const std::vector<std::string> whole = ids_of(run(ds), "all600:All-GENC1");
    EXPECT_EQ(whole, std::vector<std::string>(expected.begin(), expected.end()));

    EXPECT_EQ(ids_of(parts_at_once(ds), "all600:All-GENC1"), whole);
}

TEST(CommonRules, SpecialFloatValues) {
    // Builds the expected finding for one attribute; the message and name are the same whatever
    // the special value was.
    const auto special = [](const std::string& object, const char* property) {
        return rule_cases::Finding{.object_id = object,
                                   .property = property,
                                   .message = "INF or NaN used in an attribute defined as float.",
                                   .name = "C:301:ALL:Float:specialValues"};
    };
    const rule_cases::RuleCase cases[] = {
        {.name = "infinities and NaN of any case, a value beyond the range of a double, a class outside "
                 "IdentifiedObject",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put_header(ds);
                 put(ds, "ACLineSegment", uuid_id(1), {{"ACLineSegment.r", "INF"}, {"ACLineSegment.x", "NaN"}});
                 // The sign and lower case must not hide an infinity. 1e999 lies beyond the
                 // largest double, about 1.8e308, and is reported like one.
                 put(ds, "ACLineSegment", uuid_id(2), {{"ACLineSegment.r", "-inf"}, {"Conductor.length", "1e999"}});
                 // Large but still finite, so object 3 has no entry among the findings.
                 put(ds, "ACLineSegment", uuid_id(3), {{"ACLineSegment.r", "1e308"}});
                 put(ds, "CurveData", uuid_id(4), {{"CurveData.xvalue", "nan"}});
             },
         .runs = {{.check = run,
                   .findings = {special(uuid_id(1), "ACLineSegment.r"), special(uuid_id(1), "ACLineSegment.x"),
                                special(uuid_id(2), "ACLineSegment.r"), special(uuid_id(2), "Conductor.length"),
                                special(uuid_id(4), "CurveData.xvalue")},
                   .rule_id = "all600:Float-specialValues",
                   .by_object = true}}},
    };
    rule_cases::expect_cases(cases);
}

// Tests each limit on both sides, at the last accepted length and one beyond it.
TEST(CommonRules, TextLengthsCountCharactersNotBytes) {
    struct Length {
        std::string_view key;
        std::string value;
        bool reported;
    };
    std::string cyrillic100;
    // 100 characters make 200 bytes, which a count of bytes would wrongly hold against the limit
    // of 128.
    for (int i = 0; i < 100; ++i) cyrillic100 += "\xD0\x96";  // two bytes per character
    // The first three properties have an upper limit only. The EIC code must have exactly 16
    // characters, so 15 and 17 are both reported, while an empty value is accepted.
    const std::vector<Length> lengths = {
        {"IdentifiedObject.name", std::string(128, 'n'), false},
        {"IdentifiedObject.name", std::string(129, 'n'), true},
        {"IdentifiedObject.name", cyrillic100, false},
        {"IdentifiedObject.description", std::string(256, 'd'), false},
        {"IdentifiedObject.description", std::string(257, 'd'), true},
        {"IdentifiedObject.shortName", std::string(12, 's'), false},
        {"IdentifiedObject.shortName", std::string(13, 's'), true},
        {"IdentifiedObject.energyIdentCodeEic", std::string(16, 'e'), false},
        {"IdentifiedObject.energyIdentCodeEic", std::string(15, 'e'), true},
        {"IdentifiedObject.energyIdentCodeEic", std::string(17, 'e'), true},
        {"IdentifiedObject.energyIdentCodeEic", "", false},
    };
    std::vector<rule_cases::RuleCase> cases;
    for (const Length& l : lengths) {
        std::vector<rule_cases::Finding> findings;
        // Rows that are not reported keep an empty list, and the run names no rule, so an
        // unrelated finding would fail the case too.
        if (l.reported) findings.push_back({.class_ = "Substation", .property = std::string(l.key)});
        cases.push_back({.name = std::string(l.key) + ", " + std::to_string(l.value.size()) + " bytes",
                         .fixture =
                             [l](pelmost::CimDataset& ds) {
                                 put_header(ds);
                                 put(ds, "Substation", uuid_id(1), {{l.key, l.value}});
                             },
                         .runs = {{.check = run, .findings = std::move(findings)}}});
    }
    // Thirteen letters exceed the limit of 12 by one; here the full texts are compared, where the
    // table above checks only class and property.
    cases.push_back(
        {.name = "the texts of a length finding",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put_header(ds);
                 put(ds, "Substation", uuid_id(1), {{"IdentifiedObject.shortName", "abcdefghijklm"}});
             },
         .runs = {{.check = run,
                   .findings = {rule_cases::whole(
                       {uuid_id(1), "io:IdentifiedObject.shortName-stringLength", "Substation",
                        "IdentifiedObject.shortName", "String length is greater than 12 characters.", "sh:Violation",
                        "C:301:EQ:IdentifiedObject.shortName:stringLength|C:301:EQBD:IdentifiedObject."
                        "shortName:stringLength||C:301:TP:IdentifiedObject.shortName:stringLength",
                        ""})}}}});
    rule_cases::expect_cases(cases);
}

TEST(CommonRules, Headers) {
    std::vector<rule_cases::RuleCase> cases;
    struct Date {
        std::string_view created;
        bool reported;
    };
    // Accepted values end in a capital 'Z' or are empty. The lone "Z" shows that the rest of the
    // date is not checked, while an offset or a small 'z' is reported.
    for (const Date& d :
         {Date{"2024-05-01T10:00:00Z", false}, Date{"2024-05-01T10:00:00+02:00", true},
          Date{"2024-05-01T10:00:00z", true}, Date{"2024-05-01", true}, Date{"Z", false}, Date{"", false}}) {
        // The view is copied into the fixture because the Date objects are gone once the loop
        // ends, before the cases run; the string literals it points to live on.
        cases.push_back({.name = std::string(d.created),
                         .fixture =
                             [created = d.created](pelmost::CimDataset& ds) {
                                 put(ds, "FullModel", "urn:uuid:" + std::string(kUuid),
                                     {{"Model.created", created}, {"Model.modelingAuthoritySet", "x"}});
                             },
                         .runs = {{.check = run,
                                   .findings = rule_cases::findings_counted(d.reported ? 1 : 0),
                                   .rule_id = "all600:Model.created-HGEN4"}}});
    }
    const std::string d1 = "urn:uuid:" + std::string(kUuid);
    // The identifiers end in 1, 2 and 9 for f1, f2 and d1. The difference model is put first but
    // its finding is expected last, so the order does not follow insertion.
    std::string f1 = d1, f2 = d1;
    f1.back() = '1';
    f2.back() = '2';
    cases.push_back(
        {.name = "the findings of three headers, in their order",
         .fixture =
             [=](pelmost::CimDataset& ds) {
                 // A value of blanks and a tab counts as empty. The missing creation time of this
                 // header gives no finding.
                 put(ds, "DifferenceModel", d1, {{"Model.modelingAuthoritySet", " \t "}});
                 put(ds, "FullModel", f1,
                     {{"Model.created", "2024"}, {"Model.scenarioTime", "2024"}, {"Model.modelingAuthoritySet", "x"}});
                 // The authority set is absent here, and the expected finding is the same as for
                 // an empty one.
                 put(ds, "FullModel", f2, {{"Model.created", "2025"}});
             },
         .runs = {
             {.check = run,
              .findings = {{.object_id = f1, .rule_id = "all600:Model.created-HGEN4"},
                           {.rule_id = "all600:Model.scenarioTime-HGEN4",
                            .message = "File header Model.scenarioTime is not a valid UTC date time (missing "
                                       "'Z')."},
                           {.object_id = f2, .rule_id = "all600:Model.created-HGEN4"},
                           rule_cases::whole({f2, "all600:Model.modelingAuthoritySet-marp10-12", "FullModel",
                                              "Model.modelingAuthoritySet",
                                              "The modelingAuthoritySet property is defined as empty.", "sh:Violation",
                                              "C:600:ALL:Model.modelingAuthoritySet:marp10-12", ""}),
                           {.object_id = d1,
                            .rule_id = "all600:Model.modelingAuthoritySet-marp10-12",
                            .class_ = "DifferenceModel"}}}}});
    // With no full model and no creation time in the data set, the result must still be empty.
    cases.push_back({.name = "a difference model alone satisfies the header rule",
                     .fixture =
                         [d1](pelmost::CimDataset& ds) {
                             put(ds, "DifferenceModel", d1, {{"Model.modelingAuthoritySet", "x"}});
                         },
                     .runs = {{.check = run, .findings = {}}}});
    rule_cases::expect_cases(cases);
}

}  // namespace
}  // namespace dravelin::rules_test
