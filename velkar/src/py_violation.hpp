#pragma once

#include "dravelin/violation.hpp"
#include "py_ref.hpp"

namespace velkar {

// A new PyViolation of the given type holding the finding's texts.
PyRef new_violation(PyTypeObject* type, dravelin::Violation finding);

}  // namespace velkar
