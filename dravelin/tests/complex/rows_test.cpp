// Every generated complex check, row by row: a minimal dataset that breaks the row gives its
// findings with the row's texts, and datasets at the boundary, with absent values, NaN or
// unresolved references give none.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "complex/check_row.hpp"
#include "complex/engine.hpp"
#include "model_builder.hpp"

namespace dravelin::complex {
namespace {

using fixtures::ModelBuilder;

// The mRID of the judged object in every case except those for Listings. Some cases below spell it
// out as "T1", "#T1" or "##T1", so those texts must change together with it.
constexpr std::string_view kTarget = "T1";

// One dataset for one row: what names it in a failure message, build fills an empty model, and
// findings is the number of findings the row must then give.
struct Case {
    std::string what;
    std::function<void(ModelBuilder&, const CheckRow&)> build;
    std::size_t findings;
};

// Builds the complete finding a row must give for an object. The values are positional, so their
// order has to follow the fields of Violation; comparing the result checks every text of the row
// and not just the rule id.
Violation expected(const CheckRow& row, std::string_view object_id) {
    return Violation{std::string(object_id),           std::string(row.rule_id),    std::string(row.target),
                     std::string(row.property),        std::string(row.message),    std::string(row.severity),
                     std::string(row.constraint_name), std::string(row.description)};
}

// The nearest representable doubles on either side of b. They test a bound with no tolerance at
// all: above(1.0) is 1 + 2^-52, and even that must count as beyond a maximum of 1.
double below(double b) { return std::nextafter(b, -std::numeric_limits<double>::infinity()); }
double above(double b) { return std::nextafter(b, std::numeric_limits<double>::infinity()); }
// Tells lower from upper bounds; the other Cmp values are treated as maxima.
bool is_min(Cmp c) { return c == Cmp::MinIncl || c == Cmp::MinExcl; }

// Picks a class that the row does not allow: for the names {"BaseVoltage"} it gives "Terminal".
// The result is empty when all four candidates are allowed, and the callers below take an empty
// class name as "store no object".
std::string_view class_outside(std::span<const std::string_view> names) {
    for (std::string_view c : {"BaseVoltage", "Terminal", "CurveData", "ConnectivityNode"}) {
        if (std::find(names.begin(), names.end(), c) == names.end()) return c;
    }
    return {};
}

// Adds the object under judgement with default attributes, so a case that sets nothing more tests
// the absent value.
morvane::CimElement& target(ModelBuilder& m, const CheckRow& row) { return m.add(row.target, kTarget); }

// Repeats a unit that may be several bytes long; n of zero or less gives an empty string.
std::string repeat(std::string_view unit, std::int64_t n) {
    std::string s;
    for (std::int64_t i = 0; i < n; ++i) s += unit;
    return s;
}

// Derives the cases from the row's own data, so that each row is tested at its own bounds, classes
// and attributes. The builders run after this function has returned, so they capture their values
// by copy and receive the row again as an argument.
std::vector<Case> cases_for(const CheckRow& row) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Case> cases;
    auto add = [&](std::string what, std::function<void(ModelBuilder&, const CheckRow&)> f, std::size_t n) {
        cases.push_back(Case{std::move(what), std::move(f), n});
    };
    // One case with a single number in row.attr. With no value the object is still added but the
    // attribute stays unset, which is the absent case.
    auto number_case = [&](std::string what, std::optional<double> v, std::size_t n) {
        add(
            std::move(what),
            [v](ModelBuilder& m, const CheckRow& r) {
                auto& e = target(m, r);
                if (v) ModelBuilder::set_number(e, r.attr, *v);
            },
            n);
    };
    // Each kind of check has its own branch. A new kind needs one too, since a row without a
    // branch gets an empty case list and nothing would be tested for it.
    switch (row.test) {
        // For an exclusive minimum of 0, the double just below 0 and 0 itself each give a finding,
        // and the double just above 0 gives none. NaN is not reported by this kind, unlike in Pair
        // below.
        case Test::Bound: {
            const double b = row.bound;
            const bool min = is_min(row.cmp);
            const bool incl = row.cmp == Cmp::MinIncl || row.cmp == Cmp::MaxIncl;
            number_case("just past the bound", min ? below(b) : above(b), 1);
            number_case("at the bound", b, incl ? 0 : 1);
            number_case("just inside", min ? above(b) : below(b), 0);
            number_case("infinity beyond the bound", min ? -inf : inf, 1);
            number_case("NaN", nan, 0);
            number_case("absent", std::nullopt, 0);
            break;
        }
        // Whole numbers move in steps of one: for an inclusive maximum of 5, the value 6 fails
        // while 5 and 4 pass. The bound becomes a double only to pass through number_case, which
        // is exact up to 2^53.
        case Test::IntBound: {
            const auto b = static_cast<double>(row.int_bound);
            const bool min = is_min(row.cmp);
            const bool incl = row.cmp == Cmp::MinIncl || row.cmp == Cmp::MaxIncl;
            number_case("one past the bound", min ? b - 1 : b + 1, 1);
            number_case("at the bound", b, incl ? 0 : 1);
            number_case("one inside", min ? b + 1 : b - 1, 0);
            number_case("absent", std::nullopt, 0);
            break;
        }
        // The value of row.attr must be less than that of row.other, or at most equal to it when
        // the relation is not strict. Two equal values therefore separate the relations, and a
        // missing value on either side gives no finding.
        case Test::Pair: {
            auto pair = [&](std::string what, std::optional<double> a, std::optional<double> b, std::size_t n) {
                add(
                    std::move(what),
                    [a, b](ModelBuilder& m, const CheckRow& r) {
                        auto& e = target(m, r);
                        if (a) ModelBuilder::set_number(e, r.attr, *a);
                        if (b) ModelBuilder::set_number(e, r.other, *b);
                    },
                    n);
            };
            const bool strict = row.relation == Relation::Less;
            pair("equal", 1, 1, strict ? 1 : 0);
            pair("greater", 2, 1, 1);
            pair("less", 0, 1, 0);
            pair("other absent", 5, std::nullopt, 0);
            pair("own value absent", std::nullopt, 1, 0);
            // NaN satisfies no ordering, so the required relation does not hold and the row
            // reports it. Integer attributes are left out because set_number would have to convert
            // NaN to an integer, which C++ leaves undefined.
            if (ModelBuilder::field(*morvane::find_class(row.target)->make(), row.attr).kind ==
                morvane::FieldKind::Float) {
                pair("NaN", nan, 1, 1);
            }
            break;
        }
        // Only presence matters here: set_present gives a Boolean attribute the value false, and
        // that has to count as present.
        case Test::Required:
            add(
                "absent", [](ModelBuilder& m, const CheckRow& r) { target(m, r); }, 1);
            add(
                "present", [](ModelBuilder& m, const CheckRow& r) { ModelBuilder::set_present(target(m, r), r.attr); },
                0);
            break;
        case Test::RequiredIfCurve: {
            // Builds a point linked to a curve. If the curve is of class row.via, both values must
            // be present, and one or two missing values give a single finding. The second value is
            // NaN to show that presence counts and not the number, and "##C1" shows that the link
            // is stripped of '#'.
            auto point = [&](std::string what, bool y1, bool y2, std::string_view curve_class, std::size_t n) {
                add(
                    std::move(what),
                    [=](ModelBuilder& m, const CheckRow& r) {
                        m.add(curve_class, "C1");
                        auto& e = target(m, r);
                        if (y1) ModelBuilder::set_number(e, r.attr, 1);
                        if (y2) ModelBuilder::set_number(e, r.other, std::numeric_limits<double>::quiet_NaN());
                        ModelBuilder::set_text(e, r.link, "##C1");
                    },
                    n);
            };
            point("first value only", true, false, row.via, 1);
            point("second value only", false, true, row.via, 1);
            point("neither value", false, false, row.via, 1);
            point("both values (one NaN)", true, true, row.via, 0);
            // With a curve of another class the requirement does not apply, so the missing second
            // value must go unreported. The same holds below for a curve that is not stored and
            // for a point without a link.
            point("curve of another class", true, false, "GrossToNetActivePowerCurve", 0);
            add(
                "curve not in the dataset",
                [](ModelBuilder& m, const CheckRow& r) { ModelBuilder::set_text(target(m, r), r.link, "C1"); }, 0);
            add(
                "no curve", [](ModelBuilder& m, const CheckRow& r) { target(m, r); }, 0);
            break;
        }
        // Either attribute alone is enough for a finding, so each is tried with the other left
        // unset.
        case Test::Forbidden:
            add(
                "first present",
                [](ModelBuilder& m, const CheckRow& r) { ModelBuilder::set_present(target(m, r), r.attr); }, 1);
            add(
                "second present",
                [](ModelBuilder& m, const CheckRow& r) { ModelBuilder::set_present(target(m, r), r.other); }, 1);
            add(
                "both absent", [](ModelBuilder& m, const CheckRow& r) { target(m, r); }, 0);
            break;
        case Test::Allowed: {
            // A temporary object of the target class is made only to find the attribute's kind,
            // which decides how an empty text is expected to be judged.
            const bool is_enum = ModelBuilder::field(*morvane::find_class(row.target)->make(), row.attr).kind ==
                                 morvane::FieldKind::Enum;
            // Every name in the row's list is tried, so a single wrong entry shows up under its
            // index.
            for (std::size_t i = 0; i < row.names.size(); ++i) {
                add(
                    "allowed value " + std::to_string(i),
                    [i](ModelBuilder& m, const CheckRow& r) {
                        ModelBuilder::set_text(target(m, r), r.attr, r.names[i]);
                    },
                    0);
            }
            add(
                "other value",
                [](ModelBuilder& m, const CheckRow& r) {
                    // An allowed value followed by a space must fail, which shows that texts are
                    // compared whole, without trimming.
                    ModelBuilder::set_text(target(m, r), r.attr, std::string(r.names[0]) + " ");
                },
                1);
            add(
                "absent", [](ModelBuilder& m, const CheckRow& r) { target(m, r); }, row.absent_fails ? 1 : 0);
            // An empty text attribute is absent; an empty enumeration text is present.
            add(
                "empty", [](ModelBuilder& m, const CheckRow& r) { ModelBuilder::set_text(target(m, r), r.attr, ""); },
                is_enum || row.absent_fails ? 1 : 0);
            break;
        }
        // Texts whose length in characters is at the limit or one step beyond it. At a limit of 3
        // the first text has 3 characters but 6 bytes, so counting bytes would break a maximum
        // row.
        case Test::Length: {
            const std::int64_t n = row.int_bound;
            auto text = [&](std::string what, const std::string& value, std::size_t findings) {
                add(
                    std::move(what),
                    [value](ModelBuilder& m, const CheckRow& r) {
                        ModelBuilder::set_text(target(m, r), r.attr, value);
                    },
                    findings);
            };
            // Two-byte characters: the limit counts characters, not bytes.
            text("at the limit", repeat("\xC3\xA9", n), 0);
            // A minimum row gets the text that is one character short, but only for n above 1: at
            // n = 1 that text would be empty, and an empty text gives no finding, as the last case
            // checks.
            if (row.cmp == Cmp::MaxIncl) {
                text("one character over", repeat("a", n + 1), 1);
            } else if (n > 1) {
                text("one character short", repeat("\xC3\xA9", n - 1), 1);
            }
            text("empty", "", 0);
            break;
        }
        case Test::RefClass: {
            const std::string_view outside = class_outside(row.names);
            // An empty cls stores no object, which leaves "R1" unresolved; a reference that leads
            // nowhere is not a finding for this kind.
            auto ref = [&](std::string what, std::string_view cls, const std::string& text, std::size_t n) {
                add(
                    std::move(what),
                    [cls, text](ModelBuilder& m, const CheckRow& r) {
                        if (!cls.empty()) m.add(cls, "R1");
                        ModelBuilder::set_text(target(m, r), r.attr, text);
                    },
                    n);
            };
            ref("allowed class", row.names[0], "R1", 0);
            ref("class outside the list", outside, "R1", 1);
            ref("unresolved", {}, "R1", 0);
            // Rows that strip '#' find R1 behind "##R1" and report its class. The others look up
            // the text as it is, find nothing and stay silent.
            ref("two leading #", outside, "##R1", row.strip_hash ? 1 : 0);
            add(
                "absent", [](ModelBuilder& m, const CheckRow& r) { target(m, r); }, 0);
            const bool is_list = ModelBuilder::field(*morvane::find_class(row.target)->make(), row.attr).kind ==
                                 morvane::FieldKind::RefList;
            // Reference lists get one finding per offending element. R1 stands in the list twice
            // and is reported twice, R2 has an allowed class, and "###" and "R9" lead to no stored
            // object: two findings from five elements.
            if (is_list) {
                add(
                    "list: each element judged",
                    [outside](ModelBuilder& m, const CheckRow& r) {
                        m.add(outside, "R1");
                        m.add(r.names[0], "R2");
                        auto& e = target(m, r);
                        for (std::string_view id : {"R1", "R2", "R1", "###", "R9"})
                            ModelBuilder::set_text(e, r.attr, id);
                    },
                    2);
            }
            break;
        }
        // The reverse of RefClass: only the class row.via is reported, and an empty cls stands for
        // it. The lookup does not strip '#', so "#R1" finds nothing even though R1 has the
        // forbidden class.
        case Test::RefNotClass: {
            auto ref = [&](std::string what, std::string_view cls, const std::string& text, std::size_t n) {
                add(
                    std::move(what),
                    [cls, text](ModelBuilder& m, const CheckRow& r) {
                        m.add(cls.empty() ? r.via : cls, "R1");
                        ModelBuilder::set_text(target(m, r), r.attr, text);
                    },
                    n);
            };
            ref("the forbidden class", {}, "R1", 1);
            ref("another class", "SynchronousMachine", "R1", 0);
            ref("leading # (looked up as stored)", {}, "#R1", 0);
            break;
        }
        // Both extremes fail with one finding each, neither attribute present and both present;
        // one of them alone passes, whichever it is.
        case Test::ExactlyOne:
            add(
                "both absent", [](ModelBuilder& m, const CheckRow& r) { target(m, r); }, 1);
            add(
                "both present",
                [](ModelBuilder& m, const CheckRow& r) {
                    auto& e = target(m, r);
                    ModelBuilder::set_present(e, r.attr);
                    ModelBuilder::set_present(e, r.other);
                },
                1);
            add(
                "first only",
                [](ModelBuilder& m, const CheckRow& r) { ModelBuilder::set_present(target(m, r), r.attr); }, 0);
            add(
                "second only",
                [](ModelBuilder& m, const CheckRow& r) { ModelBuilder::set_present(target(m, r), r.other); }, 0);
            break;
        case Test::TwoHop: {
            // Builds the chain target, M1, L1 through row.attr and then row.other. An empty middle
            // means the class row.via, and an empty last leaves L1 out of the model while M1 still
            // refers to it. Both references carry a '#', so the check has to strip them to follow
            // the chain.
            auto chain = [&](std::string what, std::string_view middle, std::string_view last, std::size_t n) {
                add(
                    std::move(what),
                    [middle, last](ModelBuilder& m, const CheckRow& r) {
                        auto& mid = m.add(middle.empty() ? r.via : middle, "M1");
                        if (!last.empty()) m.add(last, "L1");
                        // Only an object of class row.via gets the second reference, since
                        // set_text throws for a class without that attribute.
                        if (middle.empty()) ModelBuilder::set_text(mid, r.other, "#L1");
                        ModelBuilder::set_text(target(m, r), r.attr, "#M1");
                    },
                    n);
            };
            chain("allowed class at the end", {}, row.names[0], 0);
            chain("other class at the end", {}, class_outside(row.names), 1);
            chain("end unresolved", {}, {}, 0);
            // L1 has a class that would be reported, but the middle object is a Bay and not of
            // class row.via, so the check must stop there.
            chain("middle of another class", "Bay", class_outside(row.names), 0);
            break;
        }
        case Test::Count: {
            const std::int64_t n = row.int_bound;
            // The class of the referring objects is the last of row.sources or, if none are given,
            // the part of the attribute key before the dot: "Terminal.ConductingEquipment" gives
            // "Terminal".
            const std::string_view source = row.sources.empty() ? row.attr.substr(0, row.attr.find('.'))
                                                                : row.sources.back();
            // Adds k objects that refer to the target by the text ref. Where the row has a filter,
            // filtered_in decides whether they meet it: they then get the value row.match, or any
            // value if the row asks only for presence.
            auto refs = [&](std::string what, std::int64_t k, const std::string& ref, bool filtered_in,
                            std::size_t findings) {
                add(
                    std::move(what),
                    [=](ModelBuilder& m, const CheckRow& r) {
                        m.add(r.target, kTarget);
                        for (std::int64_t i = 0; i < k; ++i) {
                            auto& e = m.add(source, "S" + std::to_string(i));
                            ModelBuilder::set_text(e, r.attr, ref);
                            if (!r.link.empty() && filtered_in) {
                                ModelBuilder::set_text(e, r.link, r.match.empty() ? "x" : r.match);
                            } else if (!r.match.empty()) {
                                // For rows that want a particular value, a filtered-out object
                                // gets that value with an "X" added, so it is present but wrong.
                                // For rows that ask only for presence, the attribute simply stays
                                // unset.
                                ModelBuilder::set_text(e, r.link, std::string(r.match) + "X");
                            }
                        }
                    },
                    findings);
            };
            const bool min = row.cmp == Cmp::MinIncl;
            refs("at the bound", n, "T1", true, 0);
            refs(min ? "one short" : "one over", min ? n - 1 : n + 1, "T1", true, 1);
            // With "#T1" a stripping row counts all the references and any other row counts none.
            // A minimum of 2 with two references thus passes only when stripping, while a maximum
            // of 2 with three references fails only when stripping. Hence a finding is due exactly
            // when strip_hash and min differ.
            refs("leading # on the references", min ? n : n + 1, "#T1", true, row.strip_hash == min ? 0 : 1);
            // Objects that miss the filter leave the count at zero, which is too few for a minimum
            // and fine for a maximum.
            if (!row.link.empty()) refs("filtered out", n, "T1", false, min ? 1 : 0);
            break;
        }
        // The row passes when the AC count or the DC count equals n by itself. An excess on one
        // side does no harm if the other matches: n + 1 AC and n DC terminals pass, but n + 1 AC
        // terminals alone fail.
        case Test::CountEither: {
            const std::int64_t n = row.int_bound;
            auto refs = [&](std::string what, std::int64_t ac, std::int64_t dc, std::size_t findings) {
                add(
                    std::move(what),
                    [=](ModelBuilder& m, const CheckRow& r) {
                        m.add(r.target, kTarget);
                        for (std::int64_t i = 0; i < ac; ++i)
                            ModelBuilder::set_text(m.add("Terminal", "A" + std::to_string(i)), r.attr, "##T1");
                        for (std::int64_t i = 0; i < dc; ++i) {
                            ModelBuilder::set_text(m.add("DCTerminal", "D" + std::to_string(i)), r.other, "T1");
                        }
                    },
                    findings);
            };
            refs("AC count equal", n, 0, 0);
            refs("DC count equal", 0, n, 0);
            refs("AC count over, DC count equal", n + 1, n, 0);
            refs("AC count over", n + 1, 0, 1);
            refs("no terminal", 0, 0, 1);
            // Only meaningful for n = 2, where one of each shows that the counts are not added.
            // For n = 1 each count would already match and the row would pass.
            if (n == 2) refs("one AC and one DC", 1, 1, 1);
            break;
        }
        // There must be one terminal in total and it must have the attribute row.link. One
        // connected and one loose terminal therefore fail, although only one is connected. The
        // value "NoSuchNode" names nothing in the model, so its presence alone has to be enough.
        case Test::CountConnected: {
            auto terms = [&](std::string what, int connected, int loose, std::size_t findings) {
                add(
                    std::move(what),
                    [=](ModelBuilder& m, const CheckRow& r) {
                        m.add(r.target, kTarget);
                        for (int i = 0; i < connected + loose; ++i) {
                            auto& t = m.add("Terminal", "A" + std::to_string(i));
                            ModelBuilder::set_text(t, r.attr, "#T1");
                            if (i < connected) ModelBuilder::set_text(t, r.link, "NoSuchNode");
                        }
                    },
                    findings);
            };
            terms("one connected terminal", 1, 0, 0);
            terms("one loose terminal", 0, 1, 1);
            terms("two connected terminals", 2, 0, 1);
            terms("one connected, one loose", 1, 1, 1);
            terms("no terminal", 0, 0, 1);
            break;
        }
        // The row counts listings, not distinct objects: one mRID listed twice is already one too
        // many. However many there are, the dataset gets a single finding, as the case with three
        // objects shows.
        case Test::Listings:
            add(
                "one listing", [](ModelBuilder& m, const CheckRow& r) { m.add(r.target, "G1"); }, 0);
            add(
                "the same mRID listed twice",
                [](ModelBuilder& m, const CheckRow& r) {
                    m.add(r.target, "G1");
                    m.list(r.target, "G1");
                },
                1);
            add(
                "three",
                [](ModelBuilder& m, const CheckRow& r) {
                    m.add(r.target, "G1");
                    m.add(r.target, "G2");
                    m.add(r.target, "G3");
                },
                1);
            break;
    }
    return cases;
}

// Looking each row up by name must lead back to the very same row, compared by address, so a name
// used twice would be noticed. The two totals below pin the size of the tables and have to be
// updated when modules or rows are added or removed.
TEST(ComplexRows, EveryRowResolvesAgainstTheSchema) {
    std::size_t rows = 0;
    for (const ModuleTable& m : all_modules()) {
        for (const CheckRow& row : m.rows) {
            EXPECT_TRUE(row_resolves(row)) << row.name;
            EXPECT_EQ(find_check(row.name), &row) << row.name;
            ++rows;
        }
    }
    EXPECT_EQ(all_modules().size(), 26u);
    EXPECT_EQ(rows, 1933u);
}

TEST(ComplexRows, EveryRowFindsWhatBreaksItAndNothingElse) {
    std::size_t failures = 0;
    // Inside a TEST body the plain name Test means the googletest base class, so the enumeration
    // has to be qualified.
    std::set<complex::Test> kinds_seen;
    for (const ModuleTable& m : all_modules()) {
        for (const CheckRow& row : m.rows) {
            kinds_seen.insert(row.test);
            for (const Case& c : cases_for(row)) {
                // A fresh model for each case, so that objects from an earlier case cannot
                // influence the counts or lookups of the next.
                ModelBuilder model;
                c.build(model, row);
                const Violations got = run_checks(std::span<const CheckRow>(&row, 1), model.ds);
                // Findings of a Listings row concern the whole dataset and carry no object id;
                // those of the other kinds name the target.
                const std::string_view id = row.test == complex::Test::Listings ? std::string_view() : kTarget;
                bool ok = got.size() == c.findings;
                for (const Violation& v : got) ok = ok && v == expected(row, id);
                // Every failing case is counted, but only the first 20 are described, which keeps
                // the output readable when one mistake affects many rows. The check of the total
                // at the end still sees them all.
                if (!ok && ++failures <= 20) {
                    ADD_FAILURE() << m.module << " " << row.name << ": " << c.what << ": " << got.size()
                                  << " findings, expected " << c.findings;
                }
            }
        }
    }
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(kinds_seen.size(), 16u);  // every test kind occurs in the tables
}

// Objects the walk must pass over: a subclass listed under its own class, a listed mRID without
// an entry, an object listed under a class it does not have; a repeated listing is judged twice.
TEST(ComplexRows, TheWalkJudgesListedObjectsOfExactlyTheTargetClass) {
    const CheckRow* row =
        find_check("check_p61970_301_equipment_ap_con_complex_shacl_switch_switch_rated_current_min_excl");
    // Fatal, because the row is dereferenced further down.
    ASSERT_NE(row, nullptr);
    ModelBuilder m;
    // The bound is exclusive, so 0 is already a violation; the 5 of S2 is the value that must
    // pass.
    ModelBuilder::set_number(m.add("Switch", "S1"), "Switch.ratedCurrent", 0);
    ModelBuilder::set_number(m.add("Breaker", "B1"), "Switch.ratedCurrent", -1);
    m.list("Switch", "B1");       // a Breaker listed under Switch: not a Switch record
    m.list("Switch", "missing");  // no entry
    m.list("Switch", "S1");       // listed twice
    ModelBuilder::set_number(m.add("Switch", "S2"), "Switch.ratedCurrent", 5);
    auto& renamed = m.add("Switch", "S3");  // reported under its listed mRID, not its own id
    renamed.id = "elsewhere";
    ModelBuilder::set_number(renamed, "Switch.ratedCurrent", -2);
    const Violations got = run_checks(std::span<const CheckRow>(row, 1), m.ds);
    // The findings follow the order of the Switch list: S1 for its first listing, S1 again for the
    // repeated one, then S3. The size is asserted first because the three elements are then read
    // by index.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], expected(*row, "S1"));
    EXPECT_EQ(got[1], expected(*row, "S1"));
    EXPECT_EQ(got[2], expected(*row, "S3"));
}

}  // namespace
}  // namespace dravelin::complex
