#pragma once

// The one place that includes Python.h. Py_LIMITED_API comes from the build (0x030B0000), so
// everything used here is part of the stable ABI of Python 3.11.
#ifndef Py_LIMITED_API
#error "velkar is built against the limited API: define Py_LIMITED_API"
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
