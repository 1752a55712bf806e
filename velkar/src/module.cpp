// The module velkar: creation, the per-module state and the registration of its classes and
// its function. PyInit_velkar is the only exported symbol. Compiled twice: into the module users
// import, and with VELKAR_TEST_HOOKS into the test module, which adds the hooks of
// test_hooks.hpp.

#include "module_state.hpp"
#include "py_ref.hpp"
#include "host.hpp"
#if defined(VELKAR_TEST_HOOKS)
#include "test_hooks.hpp"
#endif

namespace velkar {
namespace {

// Creates a type bound to the module, which is what lets module_state_of_type find the state from
// the type. The slot is set before the steps that can fail, so module_clear releases the type even
// when a later step returns -1.
int add_type(PyObject* module, PyType_Spec& spec, PyObject** slot, int (*fill)(PyObject*, PyObject*) = nullptr) {
    PyObject* type = PyType_FromModuleAndSpec(module, &spec, nullptr);
    if (type == nullptr) return -1;
    *slot = type;  // the state owns this reference
    if (fill != nullptr) {
        PyObject* name = PyModule_GetNameObject(module);
        if (name == nullptr) return -1;
        const int status = fill(type, name);
        Py_DECREF(name);
        if (status < 0) return -1;
    }
    // Adds the type under the last part of its spec name, so "builtins.PyCimDataset" becomes the
    // attribute PyCimDataset. The module takes a reference of its own beside the state's.
    return PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type));
}

// The function object keeps a pointer to def, not a copy, so def must live as long as the function
// does.
int add_function(PyObject* module, PyObject* name, PyMethodDef& def) {
    PyObject* function = PyCFunction_NewEx(&def, module, name);
    if (function == nullptr) return -1;
    // Does not take over the reference, so it is dropped below on success and failure alike.
    const int status = PyModule_AddObjectRef(module, def.ml_name, function);
    Py_DECREF(function);
    return status;
}

// Runs once for each module object. The state starts zeroed, so after a failure part-way the slots
// not reached are null, which module_traverse and module_clear accept. The Host is attached before
// any type or function is added, as their calls depend on it.
int module_exec(PyObject* module) {
    if (!thread_prepared()) return -1;
    auto* state = static_cast<ModuleState*>(PyModule_GetState(module));
    if (state == nullptr) return -1;
    if (attach_host() < 0) return -1;
    if (add_type(module, dataset_type_spec(), &state->dataset_type, &add_dataset_methods) < 0) return -1;
    if (add_type(module, dataset_iter_type_spec(), &state->iter_type) < 0) return -1;
    if (add_type(module, violation_type_spec(), &state->violation_type) < 0) return -1;
    PyObject* name = PyModule_GetNameObject(module);
    if (name == nullptr) return -1;
    int status = add_function(module, name, validate_files_def());
#if defined(VELKAR_TEST_HOOKS)
    // The test build of the module (never installed) adds the hooks its tests read.
    for (PyMethodDef& def : test_hook_defs()) {
        // After a failure the remaining hooks are skipped, but the loop still falls through to the
        // release of name.
        if (status == 0) status = add_function(module, name, def);
    }
#endif
    Py_DECREF(name);
    return status;
}

// The state holds the types and each type holds its module: a reference cycle the garbage
// collector can only see through these visits.
int module_traverse(PyObject* module, visitproc visit, void* arg) {
    auto* state = static_cast<ModuleState*>(PyModule_GetState(module));
    if (state == nullptr) return 0;
    Py_VISIT(state->dataset_type);
    Py_VISIT(state->iter_type);
    Py_VISIT(state->violation_type);
    return 0;
}

// Py_CLEAR nulls each slot before dropping its reference, so a second run does nothing.
int module_clear(PyObject* module) {
    auto* state = static_cast<ModuleState*>(PyModule_GetState(module));
    if (state == nullptr) return 0;
    Py_CLEAR(state->dataset_type);
    Py_CLEAR(state->iter_type);
    Py_CLEAR(state->violation_type);
    return 0;
}

// The collector may or may not have cleared the module already; either way the remaining
// references go here.
void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

constexpr const char* kModuleDoc =
    "Read, edit, query, write and validate CGMES 3.0 network models (RDF/XML).\n\n"
    "PyCimDataset.decode_file(path), decode_files(paths) and decode_str(content) read models into\n"
    "a dataset keyed by each object's rdf:ID or rdf:about text (\"_0447c6f1-...\"); ds[key] is\n"
    "the object as a dict (\"_type\", \"id\", one snake_case key per attribute) and ds[key] = d\n"
    "writes one back. ds.query(sparql) answers SPARQL 1.1 with values as strings,\n"
    "ds.write_xml_files(dir, profiles) writes one document per profile, and\n"
    "validate_files(paths, ...) returns the findings (PyViolation) of the CGMES constraints.\n\n"
    "A file that does not decode raises RuntimeError; its file, line and column are in the\n"
    "exception's __notes__.";

// The positive state size gives each module object its own ModuleState. The method table is null
// because module_exec adds the functions itself.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "velkar",         kModuleDoc,    sizeof(ModuleState), nullptr,
    module_slots,          &module_traverse, &module_clear, &module_free,
};

}  // namespace

PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
    return guard_call([&]() -> PyObject* {
        PyRef name = PyRef::checked(PyType_GetName(type));
        // Names the class without its module prefix, as in "No constructor defined for
        // PyCimDataset".
        raise(PyExc_TypeError, "No constructor defined for " + std::string(str_view(name.get())));
    });
}

void free_instance(PyObject* self) {
    // Read before the object is freed. An instance of a heap type owns a reference to its type,
    // which must be dropped last, since that may destroy the type.
    PyTypeObject* type = Py_TYPE(self);
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_slot(self);
    Py_DECREF(type);
}

}  // namespace velkar

// Returns the definition, not a module: the import machinery creates the module from it and then
// runs module_exec.
PyMODINIT_FUNC PyInit_velkar(void) { return PyModuleDef_Init(&velkar::module_def); }
