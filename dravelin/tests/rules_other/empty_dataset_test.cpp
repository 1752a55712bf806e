// The rule modules on an empty dataset: what each reports when a file holds no object at all.

#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "tests/rule_cases.hpp"
#include "tests/rules_other/rules_fixture.hpp"

namespace dravelin::rules_test {
namespace {

using rule_cases::RuleCase;
using rule_cases::whole;

// Runs the validation of several rule modules on a dataset into which nothing was put. Only the
// common rules report something, namely the missing header, and they attach it to the id "global"
// because there is no object to name. The other modules must stay silent, so a rule that starts to
// demand the presence of some object fails here.
TEST(RuleModules, EmptyDatasetGivesOnlyWhatItLacks) {
    // The fixture leaves the dataset as it was created. All cases share it, and the steady-state
    // case runs two checks with it.
    const auto empty = [](pelmost::CimDataset&) {};
    const std::vector<RuleCase> cases = {
        {.name = "EmptyDatasetReportsOnlyTheMissingHeader: common rules",
         .fixture = empty,
         .runs = {{rules::common::validate,
                   {whole({"global", "all600:All-HGEN2", "FullModel", "rdf:type", "File header is missing.",
                           "sh:Violation", "C:600:ALL:NA:HGEN2", ""})}}}},
        {.name = "EmptyDatasetHasNoFinding: common rules of solved models",
         .fixture = empty,
         .runs = {{rules::common_solved_mas::validate, {}}}},
        {.name = "EmptyDatasetHasNoFinding: dynamics rules",
         .fixture = empty,
         .runs = {{rules::dynamics::validate, {}}}},
        {.name = "EmptyDatasetHasNoFinding: quality rules", .fixture = empty, .runs = {{rules::quality::validate, {}}}},
        {.name = "EmptyDatasetHasNoFinding: steady-state rules, plain and not solved",
         .fixture = empty,
         .runs = {{rules::ssh::validate, {}}, {rules::ssh_not_solved_mas::validate, {}}}},
    };
    rule_cases::expect_cases(cases);
}

}  // namespace
}  // namespace dravelin::rules_test
