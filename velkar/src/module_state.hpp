#pragma once

#include "python.hpp"

namespace velkar {

// Per-module state: the three type objects, created when the module is executed.
struct ModuleState {
    PyObject* dataset_type;
    PyObject* iter_type;
    PyObject* violation_type;
};

inline ModuleState& module_state_of_type(PyTypeObject* type) {
    return *static_cast<ModuleState*>(PyType_GetModuleState(type));
}

// The type specs and their texts, one per class (defined beside each class).
PyType_Spec& dataset_type_spec();
PyType_Spec& dataset_iter_type_spec();
PyType_Spec& violation_type_spec();
// Fills the method table of a new PyCimDataset type, in table order.
int add_dataset_methods(PyObject* type, PyObject* module_name);
// The module function validate_files.
PyMethodDef& validate_files_def();

// tp_new of every class: Python cannot construct any of them.
PyObject* refuse_construction(PyTypeObject* type, PyObject* args, PyObject* kwargs);
// tp_dealloc helper: frees the object through its type's tp_free and drops the type reference.
void free_instance(PyObject* self);

}  // namespace velkar
