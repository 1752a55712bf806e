#pragma once

// Tables of rule cases: a model fragment built in code, and for each check run on it the
// findings it must give, all of them and in their order. A finding names the texts the case
// asserts; a text it leaves out is not compared (a case states what decides it, and a whole
// finding where every text matters). One runner serves every table:
//
//   const RuleCase kCases[] = {
//       {.name = "a retained switch on one node",
//        .fixture = [](CimDataset& ds) { ... },
//        .runs = {{check_switch_same_topological_node, {{.object_id = "sw", .message = "..."}}},
//                 {check_other, {}}}},  // no finding
//   };
//   expect_cases(kCases);

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dravelin/violation.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin::rule_cases {

// The texts of one expected finding that a case asserts.
struct Finding {
    std::optional<std::string> object_id = {};
    std::optional<std::string> rule_id = {};
    std::optional<std::string> class_ = {};
    std::optional<std::string> property = {};
    std::optional<std::string> message = {};
    std::optional<std::string> severity = {};
    std::optional<std::string> name = {};
    std::optional<std::string> description = {};
};

// A finding asserted in all eight texts.
inline Finding whole(const Violation& v) {
    return Finding{.object_id = v.object_id,
                   .rule_id = v.rule_id,
                   .class_ = v.class_,
                   .property = v.property,
                   .message = v.message,
                   .severity = v.severity,
                   .name = v.name,
                   .description = v.description};
}

// Findings that a case asserts by one text each, in order, or by their number alone.
inline std::vector<Finding> findings_on(const std::vector<std::string>& object_ids) {
    std::vector<Finding> out;
    for (const std::string& id : object_ids) out.push_back({.object_id = id});
    return out;
}

inline std::vector<Finding> findings_of(const std::vector<std::string>& rule_ids) {
    std::vector<Finding> out;
    for (const std::string& id : rule_ids) out.push_back({.rule_id = id});
    return out;
}

inline std::vector<Finding> findings_saying(const std::vector<std::string>& messages) {
    std::vector<Finding> out;
    for (const std::string& message : messages) out.push_back({.message = message});
    return out;
}

inline std::vector<Finding> findings_counted(std::size_t n) { return std::vector<Finding>(n); }

using Check = std::function<Violations(const pelmost::CimDataset&)>;

// One check run on the case's dataset and what it must give.
struct Run {
    Check check;
    std::vector<Finding> findings = {};  // every finding, in order; empty: none
    std::string_view rule_id = {};       // when set, only the findings of this rule id are compared
    bool by_object = false;  // the findings are compared sorted by object id (an order that follows hashing)
};

struct RuleCase {
    std::string name;  // says what the case holds; failures name it
    std::function<void(pelmost::CimDataset&)> fixture;
    std::vector<Run> runs;
};

inline std::ostream& operator<<(std::ostream& os, const Violation& v) {
    return os << "{" << v.object_id << " | " << v.rule_id << " | " << v.class_ << " | " << v.property << " | "
              << v.message << " | " << v.severity << " | " << v.name << " | " << v.description << "}";
}

// Compares one run's findings with what it must give; failures name the run and the finding.
inline void expect_findings(const Violations& found, const Run& run, std::size_t run_index) {
    Violations got;
    for (const Violation& v : found) {
        if (run.rule_id.empty() || v.rule_id == run.rule_id) got.push_back(v);
    }
    if (run.by_object) {
        std::stable_sort(got.begin(), got.end(),
                         [](const Violation& a, const Violation& b) { return a.object_id < b.object_id; });
    }
    std::string listed;
    for (const Violation& v : got) listed += "\n  " + ::testing::PrintToString(v);
    SCOPED_TRACE("run " + std::to_string(run_index) + ", found:" + listed);
    ASSERT_EQ(got.size(), run.findings.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Finding& want = run.findings[i];
        const Violation& v = got[i];
        const auto text = [&](const std::optional<std::string>& expected, const std::string& actual,
                              std::string_view field) {
            if (expected) {
                EXPECT_EQ(actual, *expected) << "finding " << i << ", " << field;
            }
        };
        text(want.object_id, v.object_id, "object_id");
        text(want.rule_id, v.rule_id, "rule_id");
        text(want.class_, v.class_, "class_");
        text(want.property, v.property, "property");
        text(want.message, v.message, "message");
        text(want.severity, v.severity, "severity");
        text(want.name, v.name, "name");
        text(want.description, v.description, "description");
    }
}

// Builds each case's dataset and runs its checks on it.
inline void expect_cases(std::span<const RuleCase> cases) {
    for (const RuleCase& c : cases) {
        SCOPED_TRACE("case: " + std::string(c.name));
        pelmost::CimDataset ds;
        c.fixture(ds);
        for (std::size_t r = 0; r < c.runs.size(); ++r) expect_findings(c.runs[r].check(ds), c.runs[r], r);
    }
}

}  // namespace dravelin::rule_cases
