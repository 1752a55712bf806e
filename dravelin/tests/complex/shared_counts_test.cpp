// The count maps that several runs of one module's rows share: the module's rows cut into
// consecutive runs that run at once on threads of their own, given one SharedCounts, report what
// the rows report each by itself, whichever run builds a map and whichever key form it counts in.

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "complex/engine.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "model_builder.hpp"

namespace dravelin::complex {
namespace {

using fixtures::ModelBuilder;

std::span<const CheckRow> module_rows(std::string_view module) {
    for (const ModuleTable& m : all_modules()) {
        if (m.module == module) return m.rows;
    }
    throw std::invalid_argument("no module " + std::string(module));
}

void terminal(ModelBuilder& m, std::string_view id, std::string_view equipment) {
    ModelBuilder::set_text(m.add("Terminal", id), "Terminal.ConductingEquipment", equipment);
}

TEST(ComplexSharedCounts, RunsAtOnceReportWhatEachRowReportsByItself) {
    // The references of the terminals of each model: (terminal, equipment as referred to).
    const std::vector<std::vector<std::pair<std::string_view, std::string_view>>> cases = {
        {{"t1", "B1"}, {"t2", "B1"}, {"t3", "B2"}, {"t4", "L1"}, {"t5", "L1"}, {"t6", "D1"}},
        {{"t1", "#B1"}, {"t2", "B1"}, {"t3", "B2"}, {"t4", "B2"}, {"t5", "##L1"}, {"t6", "D1"}, {"t7", "#D1"}},
        {},
    };
    const std::span<const CheckRow> rows = module_rows("p61970_301_equipment_ap_con_complex_shacl");
    for (std::size_t c = 0; c < cases.size(); ++c) {
        ModelBuilder m;
        m.add("Breaker", "B1");
        m.add("Breaker", "B2");
        m.add("ACLineSegment", "L1");
        m.add("Disconnector", "D1");
        for (auto [t, ref] : cases[c]) terminal(m, t, ref);
        // Each row by itself counts with maps of its own.
        Violations whole;
        for (const CheckRow& row : rows) {
            Violations part = run_checks(std::span<const CheckRow>(&row, 1), m.ds);
            whole.insert(whole.end(), part.begin(), part.end());
        }
        ASSERT_FALSE(whole.empty()) << c;
        for (std::size_t parts : {2U, 4U, 7U}) {
            SharedCounts shared;
            std::vector<Violations> found(parts);
            std::vector<std::thread> threads;
            for (std::size_t p = 0; p < parts; ++p) {
                const auto range = rules::part_range(rows.size(), p, parts);
                threads.emplace_back([&, p, range] {
                    found[p] = run_checks(rows.subspan(range.first, range.second - range.first), m.ds, shared);
                });
            }
            for (std::thread& t : threads) t.join();
            Violations joined;
            for (const Violations& part : found) joined.insert(joined.end(), part.begin(), part.end());
            EXPECT_EQ(joined, whole) << "case " << c << ", " << parts << " parts";
        }
    }
}

TEST(ComplexSharedCounts, ServesTheDatasetOfItsFirstRunAlone) {
    const std::span<const CheckRow> rows = module_rows("p61970_301_equipment_ap_con_complex_shacl");
    ModelBuilder first;
    first.add("Breaker", "B1");
    ModelBuilder second;
    second.add("Breaker", "B1");
    SharedCounts shared;
    EXPECT_EQ(run_checks(rows, first.ds, shared), run_checks(rows, first.ds));
    EXPECT_THROW(run_checks(rows, second.ds, shared), std::logic_error);
}

}  // namespace
}  // namespace dravelin::complex
