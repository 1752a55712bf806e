#pragma once

// The profile-dependency rule: every full-model header must declare, through its
// Model.DependentOn references, the models its profile depends on. Runs on the merged dataset
// of a call, last of all rules.

#include <string>
#include <string_view>
#include <vector>

#include "dravelin/violation.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin::rules::prof10 {

// The rule, in type-index order of the FullModel headers. A header is of every profile it
// declares (its non-blank Model.profile entries, in whatever order), and each of them with a
// requirement gives a finding when the header's dependencies do not meet it; a dependency it
// needs on a profile it declares itself is met. Never fails.
Violations validate(const pelmost::CimDataset& dataset);

// One list per reference, in order: the profiles the referenced header declares (none when it
// declares none), or the one text "external" when the reference leads to no header of the
// dataset.
std::vector<std::vector<std::string>> dependent_on_profiles(const morvane::TextList& references,
                                                            const pelmost::CimDataset& dataset);

// True when some FullModel or DifferenceModel object declares profile_uri among its profiles.
bool dataset_has_profile(const pelmost::CimDataset& dataset, std::string_view profile_uri);

}  // namespace dravelin::rules::prof10
