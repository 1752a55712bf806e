// Configuration, detection, silencing, the dispatch's admission and the two-phase pipeline.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dravelin/detect.hpp"
#include "dravelin/dispatch.hpp"
#include "dravelin/helpers.hpp"
#include "dravelin/pipeline.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/all.hpp"
#include "morvane/classes/terminal.hpp"
#include "pelmost/dataset_builder.hpp"
#include "pelmost/rdf_reader.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"
#include "src/pipeline_impl.hpp"
#include "tests/fixture.hpp"
#include "velkar_testing/datasets.hpp"

namespace dravelin {
namespace {

using testing::add;
using testing::make_object;
using testing::rule_ids;

constexpr const char* kEq = "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0";
constexpr const char* kSsh = "http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0";
constexpr const char* kTp = "http://iec.ch/TC57/ns/CIM/Topology-EU/3.0";
constexpr const char* kSv = "http://iec.ch/TC57/ns/CIM/StateVariables-EU/3.0";
constexpr const char* kDl = "http://iec.ch/TC57/ns/CIM/DiagramLayout-EU/3.0";
constexpr const char* kDy = "http://iec.ch/TC57/ns/CIM/Dynamics-EU/1.0";
constexpr const char* kFh = "http://iec.ch/TC57/61970-552/ModelDescription/1";

// A dataset holding one complete FullModel header with the given profile texts.
pelmost::CimDataset with_header(const std::vector<std::string>& profiles, std::string mrid = "hdr",
                                std::string_view cls = "FullModel") {
    pelmost::CimDataset ds;
    auto h = make_object(cls, std::move(mrid));
    h.set("Model.created", "2021-01-01T00:00:00Z")
        .set("Model.scenarioTime", "2021-01-01T00:00:00Z")
        .set("Model.description", "d")
        .set("Model.modelingAuthoritySet", "http://example.org")
        .set("Model.version", "1");
    for (const std::string& p : profiles) h.set("Model.profile", p);
    add(ds, std::move(h));
    return ds;
}

std::vector<pelmost::CimDataset> datasets(const std::vector<std::vector<std::string>>& headers) {
    std::vector<pelmost::CimDataset> out;
    int n = 0;
    for (const auto& h : headers) out.push_back(with_header(h, "hdr" + std::to_string(n++)));
    return out;
}

TEST(IsXsdDatetime, TestsTheShapeOnly) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"2021-03-04T05:06:07", true},
        {" \n2021-03-04T05:06:07.123+01:00\t", true},
        {"abcd-ef-ghTjk:lm:no", true},  // only the shape is tested
        {"2021-03-04 05:06:07", false},
        {"2021-03-04T05:06", false},  // 16 bytes
        {"2021/03-04T05:06:07", false},
        {"", false},
        {"\xC3\xA9\xC3\xA9-03-04T05:06:07", true},  // bytes, not characters: byte 4 is the "-"
    };
    for (const Case& c : cases) EXPECT_EQ(is_xsd_datetime(c.text), c.expected) << c.text;
}

TEST(Detection, DeclaredProfilesSortedOnceEach) {
    auto ds = with_header({kTp, std::string(" \t") + kEq + "\n", kSsh, kEq, kFh, std::string(kEq) + "#",
                           "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.1"});
    auto other = make_object("DifferenceModel", "diff");
    other.set("Model.profile", kDl);
    add(ds, std::move(other));
    // An mRID without an entry is never listed, and an object of another class under the
    // header's name.
    EXPECT_FALSE(velkar_testing::list_again(ds, "FullModel", "missing"));
    add(ds, make_object("Terminal", "term"));
    velkar_testing::list_again(ds, "FullModel", "term");
    Config c = detect_config(ds);
    EXPECT_EQ(c.profiles, (std::vector<std::string>{"DL", "EQ", "SSH", "TP"}));
    EXPECT_FALSE(c.solved);
    EXPECT_TRUE(c.not_solved);
    EXPECT_FALSE(c.common);
    EXPECT_FALSE(c.quality);

    EXPECT_TRUE(detect_config(with_header({kSv})).solved);
    Config empty = detect_config(pelmost::CimDataset());
    EXPECT_TRUE(empty.profiles.empty());
    EXPECT_TRUE(empty.not_solved);
}

TEST(CombinedConfig, UnionInFirstSeenOrderAndOverrides) {
    auto ds = datasets({{kEq, kSsh}, {kSsh, kTp}, {kDl, kEq}});
    Config c = combined_config(ds, std::nullopt, std::nullopt, true, false, {"a"});
    EXPECT_EQ(c.profiles, (std::vector<std::string>{"EQ", "SSH", "TP", "DL"}));
    EXPECT_FALSE(c.solved);
    EXPECT_TRUE(c.not_solved);
    EXPECT_TRUE(c.common);
    EXPECT_FALSE(c.quality);
    EXPECT_EQ(c.silence, std::vector<std::string>{"a"});

    auto solved = datasets({{kEq}, {kSv}});
    EXPECT_TRUE(combined_config(solved, std::nullopt, std::nullopt, false, false, {}).solved);
    Config forced = combined_config(solved, std::vector<std::string>{}, false, false, true, {});
    EXPECT_FALSE(forced.solved);
    EXPECT_TRUE(forced.not_solved);
    EXPECT_TRUE(forced.profiles.empty());
    Config given = combined_config(solved, std::vector<std::string>{"eq", "EQ", "EQ"}, std::nullopt, false, false, {});
    EXPECT_EQ(given.profiles, (std::vector<std::string>{"eq", "EQ", "EQ"}));

    Config none = combined_config({}, std::nullopt, std::nullopt, false, false, {});
    EXPECT_TRUE(none.profiles.empty());
    EXPECT_FALSE(none.solved);
    EXPECT_TRUE(none.not_solved);
}

TEST(Silence, DropsExactRuleIdsKeepingOrder) {
    auto v = [](const char* id, const char* obj) { return Violation{obj, id, "", "", "", "", "", ""}; };
    Violations list = {v("ido:IdentifiedObject.mRID-cardinality", "1"), v("eq:X-cardinality", "2"),
                       v("ido:IdentifiedObject.mRID-cardinality", "3"), v("eq:Y-cardinality", "4")};
    Violations kept = list;
    apply_silence(kept, {"IdentifiedObject.mRID-cardinality", "ido:IdentifiedObject.mRID", "EQ:X-CARDINALITY"});
    EXPECT_EQ(kept, list);
    apply_silence(kept, {"ido:IdentifiedObject.mRID-cardinality", "ido:IdentifiedObject.mRID-cardinality"});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].object_id, "2");
    EXPECT_EQ(kept[1].object_id, "4");
}

TEST(Dispatch, AdmissionIsExact) {
    Config c;
    EXPECT_TRUE(profile_admitted(c, "EQ"));
    c.profiles = {"eq", "SSH"};
    EXPECT_FALSE(profile_admitted(c, "EQ"));
    EXPECT_TRUE(profile_admitted(c, "SSH"));
    // Not admitted: neither half runs, so even a broken object gives nothing.
    pelmost::CimDataset ds;
    add(ds, make_object("ACLineSegment", "line"));
    EXPECT_TRUE(validate_profile_local(ds, "EQ", c).empty());
    Config all;
    EXPECT_FALSE(validate_profile_local(ds, "EQ", all).empty());
    EXPECT_TRUE(validate_profile_local(ds, "XX", all).empty());
    EXPECT_TRUE(validate_profile_local(ds, "FH", all).empty());
}

TEST(Pipeline, OrderByFileThenPhaseTwoAndSilence) {
    std::vector<pelmost::CimDataset> in;
    // File 1: an SSH header without dependencies and a bare second header.
    auto a = with_header({kSsh}, "h1");
    add(a, make_object("FullModel", "h1b"));  // a bare header: six required findings
    in.push_back(std::move(a));
    // File 2: an EQ file with a line missing everything.
    auto b = with_header({kEq}, "h2");
    add(b, make_object("ACLineSegment", "line"));
    in.push_back(std::move(b));
    Config config = combined_config(in, std::nullopt, std::nullopt, false, false, {});
    Violations out = validate_files(std::move(in), config);
    ASSERT_FALSE(out.empty());
    // File 1's header findings come first, then file 2's EQ findings, then phase 2.
    EXPECT_EQ(out.front().object_id, "h1b");
    EXPECT_EQ(out.front().rule_id, "fh:Model.description-cardinality");
    std::size_t first_line = 0;
    while (first_line < out.size() && out[first_line].object_id != "line") ++first_line;
    ASSERT_LT(first_line, out.size());
    std::size_t h1b_findings = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i].object_id != "h1b") continue;
        EXPECT_LT(i, first_line);
        ++h1b_findings;
    }
    EXPECT_EQ(h1b_findings, 6u);
    // Phase 2 ends with the profile-dependency findings: both headers lack dependencies
    // (h1b has no profile and yields nothing).
    std::vector<std::string> tail;
    for (const Violation& v : out) {
        if (v.rule_id.starts_with("prof10:")) tail.push_back(v.object_id + " " + v.rule_id);
    }
    EXPECT_EQ(out.back().rule_id.substr(0, 7), "prof10:");
    ASSERT_EQ(tail.size(), 2u);

    // The same run with one rule id silenced loses exactly those findings.
    std::vector<pelmost::CimDataset> again;
    again.push_back(with_header({kSsh}, "h1"));
    Config silenced;
    silenced.silence = {"prof10:PROF10-SSH"};
    silenced.not_solved = true;
    EXPECT_TRUE(validate_files(std::move(again), silenced).empty());
}

// Files taken one at a time, with the configuration built once they are all in, give what the
// whole set validated with the configuration combined_config builds gives, whatever the options.
TEST(Pipeline, FilesTakenInTurnGiveTheFindingsOfTheWholeSet) {
    auto files = [] {
        std::vector<pelmost::CimDataset> in;
        auto eq = with_header({kEq, kSsh}, "h1");
        add(eq, make_object("ACLineSegment", "line"));
        add(eq, make_object("FullModel", "bare"));
        in.push_back(std::move(eq));
        auto ssh = with_header({kSsh}, "h2");
        add(ssh, make_object("ACLineSegment", "line"));
        in.push_back(std::move(ssh));
        in.push_back(with_header({kSv, kTp}, "h3"));
        return in;
    };
    const std::vector<CallOptions> cases = {
        {},
        {.common = true, .quality = true},
        {.profiles = std::vector<std::string>{"EQ"}},
        {.profiles = std::vector<std::string>{}},
        {.profiles = std::vector<std::string>{"SSH", "none"}, .solved = false},
        {.solved = true, .common = true},
        {.solved = false, .silence = {"fh:Model.description-cardinality"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const CallOptions& options = cases[i];
        const std::vector<pelmost::CimDataset> detected = files();
        const Config config = combined_config(detected, options.profiles, options.solved, options.common,
                                              options.quality, options.silence);
        const Violations whole = validate_files(files(), config);
        EXPECT_FALSE(whole.empty());
        SetValidation in_turn(options);
        for (pelmost::CimDataset& file : files()) in_turn.take(std::move(file));
        EXPECT_EQ(in_turn.finish(), whole);
        // The configuration given instead of the options: the same.
        SetValidation given(config);
        for (pelmost::CimDataset& file : files()) given.take(std::move(file));
        EXPECT_EQ(given.finish(), whole);
    }
    // No file: phase 2 alone, on an empty set; a validation dropped before it finishes frees
    // what it took.
    EXPECT_TRUE(SetValidation(CallOptions{}).finish().empty());
    SetValidation dropped(CallOptions{});
    dropped.take(std::move(files().front()));
}

TEST(Pipeline, NoDatasetsRunsPhaseTwoOnly) {
    Config config = combined_config({}, std::nullopt, std::nullopt, false, false, {});
    EXPECT_TRUE(config.profiles.empty());
    EXPECT_TRUE(validate_files({}, config).empty());
}

TEST(Pipeline, ProfilesOfOtherFilesDoNotRunLocally) {
    // A file without a recognised profile gives only its header findings; its objects are
    // not checked by any profile module.
    auto ds = with_header({"http://example.org/unknown"});
    add(ds, make_object("ACLineSegment", "line"));
    std::vector<pelmost::CimDataset> in;
    in.push_back(std::move(ds));
    Config config;
    config.profiles = {"EQ"};
    config.not_solved = true;
    EXPECT_TRUE(validate_files(std::move(in), config).empty());

    // Two files declaring EQ each get their own group of findings, in file order.
    std::vector<pelmost::CimDataset> two;
    for (int i = 0; i < 2; ++i) {
        auto f = with_header({kEq}, "h" + std::to_string(i));
        add(f, make_object("ACLineSegment", "line" + std::to_string(i)));
        two.push_back(std::move(f));
    }
    Violations out = validate_files(std::move(two), config);
    std::size_t switches = 0;
    std::string last;
    for (const Violation& v : out) {
        if (v.class_ != "ACLineSegment") continue;
        if (v.object_id != last) ++switches;
        last = v.object_id;
    }
    EXPECT_EQ(switches, 2u);  // all of line0, then all of line1
}

TEST(Pipeline, ManyFilesGiveTheSameResultAsOneByOne) {
    auto make = [] {
        std::vector<pelmost::CimDataset> in;
        for (int i = 0; i < 24; ++i) {
            auto f = with_header({i % 2 ? kEq : kDy}, "h" + std::to_string(i));
            add(f, make_object(i % 2 ? "ACLineSegment" : "ExcIEEEAC1A", "o" + std::to_string(i)));
            in.push_back(std::move(f));
        }
        return in;
    };
    Config config;
    config.not_solved = true;
    Violations all = validate_files(make(), config);
    Violations expected;
    for (auto& f : make()) {
        std::vector<pelmost::CimDataset> one;
        one.push_back(std::move(f));
        for (Violation& v : validate_files(std::move(one), config)) {
            if (!v.rule_id.starts_with("prof10:")) expected.push_back(std::move(v));
        }
    }
    Violations local;
    for (Violation& v : all) {
        if (!v.rule_id.starts_with("prof10:")) local.push_back(v);
    }
    EXPECT_EQ(local, expected);
}

TEST(Pipeline, AStopRequestEndsLongWalksAndTheCallOnly) {
    // A call asked to stop (Ctrl-C) ends a rule's walk within a few thousand objects, and the
    // validation, with runtime::Stopped; another call validates meanwhile as if alone.
    pelmost::CimDataset big;
    for (int i = 0; i < 10000; ++i) add(big, make_object("Terminal", "t" + std::to_string(i)));
    std::size_t visited = 0;
    auto walk = [&] {
        rules::for_each_exact<morvane::Terminal>(big, [&](std::string_view, const auto&) { ++visited; });
    };
    walk();
    EXPECT_EQ(visited, 10000u);
    auto files = [] {
        auto out = datasets({{kEq}});
        add(out[0], make_object("ACLineSegment", "line"));
        return out;
    };
    const Violations alone = validate_files(files(), Config{});
    std::thread other([&] {
        runtime::Call call;
        const runtime::CallScope scope(&call);
        for (int round = 0; round < 5; ++round) EXPECT_EQ(validate_files(files(), Config{}), alone);
    });
    {
        runtime::Call call;
        const runtime::CallScope scope(&call);
        call.request_stop();
        visited = 0;
        EXPECT_THROW(walk(), runtime::Stopped);
        EXPECT_LT(visited, 4096u);
        EXPECT_THROW(validate_files(files(), Config{}), runtime::Stopped);
    }
    other.join();
    EXPECT_EQ(validate_files(files(), Config{}), alone);
}

TEST(Pipeline, RepeatsAreDroppedKeepingTheFirstAndTheOrder) {
    auto v = [](std::string id, std::string message, std::string description = "") {
        return Violation{std::move(id), "r", "C", "p", std::move(message), "sh:Violation", "n", std::move(description)};
    };
    Violations findings = {v("a", "m1"), v("b", "m1"), v("a", "m1"),
                           v("a", "m2"), v("b", "m1"), v("a", "m1", "other description"),
                           v("a", "m1")};
    detail::drop_repeats(findings);
    // Equal only when all eight texts are: a differing description keeps a finding.
    EXPECT_EQ(findings, (Violations{v("a", "m1"), v("b", "m1"), v("a", "m2"), v("a", "m1", "other description")}));
    Violations none;
    detail::drop_repeats(none);
    EXPECT_TRUE(none.empty());
}

TEST(Pipeline, FileScopeVisitsTheFilesObjectsAndReadsTheSet) {
    // The merged dataset holds an SSH object also described by EQ, an EQ-only object of a class
    // outside SSH, and an object of another SSH file.
    // The file's class lists come out of the merge, naming the merged objects.
    std::vector<pelmost::CimDataset> files(2);
    add(files[0], make_object("EquivalentInjection", "ei").set("EquivalentInjection.minP", "-5"));
    add(files[0], make_object("EquivalentInjection", "ei_other_file"));
    add(files[0], make_object("TieFlow", "tf"));
    add(files[1], make_object("EquivalentInjection", "ei"));
    std::vector<pelmost::ClassLists> lists;
    const pelmost::CimDataset merged = velkar_testing::merge_all(std::move(files), &lists);
    ASSERT_EQ(lists.size(), 2u);
    const pelmost::ClassLists& own = lists[1];
    const std::vector<std::string> codes = {"SSH"};
    const std::vector<std::string> call = {"SSH", "EQ"};
    const rules::FileScope scope{&merged, &own, codes, call};
    {
        const rules::ScopedFile current(scope);
        // A class of the file's profile: the file's own objects.
        auto mrids = [](pelmost::ClassRange objects) {
            std::vector<std::string> out;
            for (const auto& [mrid, entry] : objects) out.emplace_back(mrid);
            return out;
        };
        auto injections = rules::objects_of_class(merged, "EquivalentInjection");
        EXPECT_EQ(mrids(injections), std::vector<std::string>{"ei"});
        // The merged object, not the file's copy that went into it.
        EXPECT_EQ(&injections.begin()->second, merged.find("ei"));
        // A class outside it: the whole call's.
        EXPECT_EQ(mrids(rules::objects_of_class(merged, "TieFlow")), std::vector<std::string>{"tf"});
        // Look-ups read the merged object.
        EXPECT_NE(rules::entry_of(merged, "ei_other_file"), nullptr);
        EXPECT_TRUE(rules::call_declares(merged, "EQ"));
        EXPECT_FALSE(rules::call_declares(merged, "EQBD"));
        std::vector<std::string> visited;
        rules::for_each_entry(merged,
                              [&](std::string_view mrid, const pelmost::CimEntry&) { visited.emplace_back(mrid); });
        EXPECT_EQ(visited, std::vector<std::string>{"ei"});
        // A walk in parts takes the file's list, and its parts on other threads are in the scope.
        std::vector<std::vector<std::string>> in_parts(4);
        rules::for_each_exact_in_parts<morvane::EquivalentInjection>(
            merged, 4, [&](std::size_t part, std::string_view mrid, const morvane::EquivalentInjection&) {
                in_parts.at(part).emplace_back(mrid);
            });
        EXPECT_EQ(in_parts[0], std::vector<std::string>{"ei"});
        // Another dataset on the same thread is not in the scope.
        pelmost::CimDataset other;
        add(other, make_object("TieFlow", "tf2"));
        EXPECT_EQ(rules::objects_of_class(other, "TieFlow").size(), 1u);
        EXPECT_TRUE(rules::call_declares(other, "EQBD"));
    }
    // Outside the scope every list is the dataset's own.
    EXPECT_EQ(rules::objects_of_class(merged, "EquivalentInjection").size(), 2u);
    EXPECT_TRUE(rules::call_declares(merged, "EQBD"));
}

// A walk that leaves entries out first visits what the whole walk visits and keeps, in the same
// order, each object once, in a file's scope (whose lists may name an object twice) and outside.
TEST(Pipeline, AWalkOfSomeEntriesVisitsWhatTheWholeWalkKeeps) {
    std::vector<pelmost::CimDataset> files(2);
    for (const char* id : {"_m", "_c", "_x", "_a", "_k", "_b", "_z"}) {
        add(files[0], make_object(id[1] < 'l' ? "Substation" : "TieFlow", id));
    }
    add(files[1], make_object("Substation", "_c"));
    add(files[1], make_object("Substation", "_q"));
    std::vector<pelmost::ClassLists> lists;
    pelmost::CimDataset merged = velkar_testing::merge_all(std::move(files), &lists);
    ASSERT_EQ(lists.size(), 2u);
    lists[0]["Substation"].push_back(lists[0]["Substation"].front());  // listed twice
    const std::vector<std::string> codes = {"EQ"};
    auto walks = [&](const std::function<bool(const pelmost::CimEntry&)>& keep) {
        std::vector<std::string> whole, some;
        rules::for_each_entry(merged, [&](std::string_view mrid, const pelmost::CimEntry& entry) {
            if (!keep || keep(entry)) whole.emplace_back(mrid);
        });
        rules::for_each_entry_where(merged, keep,
                                    [&](std::string_view mrid, const pelmost::CimEntry&) { some.emplace_back(mrid); });
        return std::pair{whole, some};
    };
    const std::function<bool(const pelmost::CimEntry&)> keeps[] = {
        nullptr,
        [](const pelmost::CimEntry& e) { return e.element && e.element->type_name() == "Substation"; },
        [](const pelmost::CimEntry&) { return false; },
    };
    const std::vector<const pelmost::ClassLists*> scopes = {nullptr, &lists[0], &lists[1]};
    for (const pelmost::ClassLists* own : scopes) {
        const rules::FileScope scope{&merged, own, codes, codes};
        std::optional<rules::ScopedFile> current;
        if (own != nullptr) current.emplace(scope);
        for (const auto& keep : keeps) {
            const auto [whole, some] = walks(keep);
            EXPECT_EQ(some, whole);
            EXPECT_TRUE(std::is_sorted(some.begin(), some.end()));
            EXPECT_EQ(std::adjacent_find(some.begin(), some.end()), some.end());
        }
    }
    // What the kept walks gave, to show they walked something.
    const rules::FileScope scope{&merged, &lists[0], codes, codes};
    const rules::ScopedFile current(scope);
    EXPECT_EQ(walks(keeps[1]).second, (std::vector<std::string>{"_a", "_b", "_c", "_k"}));
}

TEST(Pipeline, AFileScopeHoldsOnEveryThreadOfALoopAndAnInnerOneRestoresTheOuter) {
    std::vector<pelmost::CimDataset> files(2);
    add(files[0], make_object("EquivalentInjection", "ei_eq"));
    add(files[0], make_object("EquivalentInjection", "ei_both"));
    add(files[1], make_object("EquivalentInjection", "ei_both"));
    std::vector<pelmost::ClassLists> lists;
    const pelmost::CimDataset merged = velkar_testing::merge_all(std::move(files), &lists);
    const std::vector<std::string> eq = {"EQ"}, ssh = {"SSH"}, call = {"EQ", "SSH"};
    const rules::FileScope first{&merged, &lists[0], eq, call};
    const rules::FileScope second{&merged, &lists[1], ssh, call};
    // What a rule sees of the file: the size of its injection list and whether the call has a
    // profile.
    auto seen = [&] {
        return std::pair(rules::objects_of_class(merged, "EquivalentInjection").size(),
                         rules::call_declares(merged, "SSH"));
    };
    auto same_on_every_thread = [&](std::pair<std::size_t, bool> expected) {
        std::vector<std::pair<std::size_t, bool>> answers(2000);
        runtime::parallel_for(answers.size(), 0, [&](std::size_t i) { answers[i] = seen(); });
        for (std::size_t i = 0; i < answers.size(); ++i) ASSERT_EQ(answers[i], expected) << "index " << i;
    };
    const auto outside = seen();
    EXPECT_EQ(outside, std::pair(std::size_t{2}, true));
    {
        const rules::ScopedFile current(second);
        EXPECT_EQ(seen(), std::pair(std::size_t{1}, true));
        same_on_every_thread({1, true});
        {
            const rules::ScopedFile inner(first);
            same_on_every_thread({2, true});
        }
        // The inner scope gave the outer one back, on this thread and in the parts begun here.
        EXPECT_EQ(seen(), std::pair(std::size_t{1}, true));
        same_on_every_thread({1, true});
    }
    EXPECT_EQ(seen(), outside);
    same_on_every_thread(outside);
}

}  // namespace
}  // namespace dravelin
