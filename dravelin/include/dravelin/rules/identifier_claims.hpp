#pragma once

// Identifiers that two models of one validation call claim for different things. The files of a
// call are merged into one dataset, and an object that two files describe becomes one object
// with the fields of both: right for an equipment file and the steady-state file that describes
// its equipment, wrong when two documents of one profile from different models (two TSOs'
// equipment) each describe one identifier with values of their own. The merged dataset then holds
// one object where the models meant two, and no walk over it can tell. The pipeline compares the
// files as they come in and hands what it found to the rules that judge the merged dataset, as a
// value of the call's context.

#include <span>
#include <string>

#include "pelmost/cim_dataset.hpp"
#include "runtime/context.hpp"

namespace dravelin::rules {

// One identifier that two models describe with different values (another class, or a field both
// give another value).
struct IdentifierClaim {
    std::string mrid;
    std::string class_name;  // the class a finding on it names
};

// The claims found among the files of one call, for the rules given its merged dataset.
struct CallClaims {
    const pelmost::CimDataset* merged = nullptr;
    std::span<const IdentifierClaim> claims;  // in ascending byte order of the identifiers, each once
};

// Makes claims the current call's while it lives, and restores what was current before.
class ScopedClaims {
public:
    explicit ScopedClaims(const CallClaims& claims);
    ScopedClaims(const ScopedClaims&) = delete;
    ScopedClaims& operator=(const ScopedClaims&) = delete;

private:
    runtime::ContextValue<CallClaims>::Scope scope_;
};

// The claims of the call whose merged dataset is ds; none outside such a call (a dataset given to
// a rule directly holds what it holds).
std::span<const IdentifierClaim> identifier_claims_of(const pelmost::CimDataset& ds);

}  // namespace dravelin::rules
