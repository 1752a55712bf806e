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

// The rule: at most one finding per FullModel header, in type-index order. Never fails.
Violations validate(const pelmost::CimDataset& dataset);

// One text per reference, in order: the first profile of the referenced header (empty when
// it declares none), or "external" when the reference leads to no header of the dataset.
std::vector<std::string> dependent_on_profiles(const morvane::TextList& references, const pelmost::CimDataset& dataset);

// True when some FullModel or DifferenceModel object has profile_uri as its first profile.
bool dataset_has_profile(const pelmost::CimDataset& dataset, std::string_view profile_uri);

}  // namespace dravelin::rules::prof10
