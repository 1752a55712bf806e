#pragma once

// The test module's hooks: the test build of the module (velkar/testing/velkar.abi3.so, built
// with the tests and never installed) registers them beside the module's own names; the module
// users import has none of them.
//   _call_counts()            (running, stopped) calls of this interpreter (host.hpp)
//   _keep_every_block(flag)   whether the reader keeps every block, those its elements render
//                             as well (this module's pelmost::keeping_every_block, in place of
//                             the library's); nothing observable may change
//   _declared_profiles(ds)    (kept, counted, declared): the headers declaring each profile as
//                             the dataset keeps them beside it (None while unknown), as counted
//                             over every object now, and the profiles the headers declare as a
//                             writer reads them (sorvine::declared_profile_mask)

#include <span>

#include "python.hpp"

namespace velkar {

// The hooks' definitions, which the test module adds as it adds validate_files.
std::span<PyMethodDef> test_hook_defs();

}  // namespace velkar
