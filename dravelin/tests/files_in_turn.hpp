#pragma once

// The oracle of the pipeline: the datasets of a call validated the plain way, on one thread and
// each step whole. Each file's own checks on its own dataset, the datasets merged, then file by
// file its header findings and each declared profile on the merged set under the file's scope,
// then phase 2. The pipeline cuts the same checks into parts on the workers and must give the
// same findings in the same order.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "dravelin/dispatch.hpp"
#include "dravelin/pipeline.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "pelmost/dataset_builder.hpp"
#include "src/pipeline_impl.hpp"
#include "velkar_testing/datasets.hpp"

namespace dravelin::testing {

inline Violations validate_files_in_turn(std::vector<pelmost::CimDataset> datasets, const Config& config) {
    std::vector<detail::FileOwn> files;
    for (const pelmost::CimDataset& dataset : datasets) {
        detail::FileOwn file = detail::read_header(dataset);
        for (std::size_t i = 0; i < file.codes.size(); ++i) {
            if (profile_admitted(config, file.codes[i])) file.simple[i] = simple_local(dataset, file.codes[i]);
        }
        files.push_back(std::move(file));
    }
    std::vector<pelmost::ClassLists> own;
    const pelmost::CimDataset merged = velkar_testing::merge_all(std::move(datasets), &own);
    const std::vector<std::string> call_codes = detail::call_profiles(files);
    Violations findings;
    for (std::size_t f = 0; f < files.size(); ++f) {
        detail::FileOwn& file = files[f];
        file.own = std::move(own[f]);
        file.call_codes = call_codes;
        const rules::FileScope scope{&merged, &file.own, file.codes, file.call_codes};
        const rules::ScopedFile current(scope);
        append_findings(findings, std::move(file.header));
        for (std::size_t i = 0; i < file.codes.size(); ++i) {
            append_findings(findings,
                            validate_profile_in_set(merged, file.codes[i], config, std::move(file.simple[i])));
        }
    }
    append_findings(findings, validate_crossprofile(merged, config));
    apply_silence(findings, config.silence);
    detail::drop_repeats(findings);
    return findings;
}

}  // namespace dravelin::testing
