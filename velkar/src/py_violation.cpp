// The Python class PyViolation: one finding, eight read-only texts.

#include "py_violation.hpp"

#include <string>

#include "module_state.hpp"

namespace velkar {
namespace {

// The finding sits behind a pointer because Python allocates the object as raw memory and runs no
// C++ constructor or destructor on it. `new_violation` creates it and `violation_dealloc` deletes
// it.
struct ViolationObject {
    PyObject_HEAD dravelin::Violation* finding;
};

const dravelin::Violation& finding_of(PyObject* self) { return *reinterpret_cast<ViolationObject*>(self)->finding; }

// The pointer is null when `new_violation` failed to allocate the finding; deleting null does
// nothing.
void violation_dealloc(PyObject* self) {
    delete reinterpret_cast<ViolationObject*>(self)->finding;
    reinterpret_cast<ViolationObject*>(self)->finding = nullptr;
    free_instance(self);
}

using Field = std::string dravelin::Violation::*;

// The attributes in the order Python lists them; the closure of each getter indexes this.
constexpr Field kFields[] = {
    &dravelin::Violation::object_id, &dravelin::Violation::rule_id,     &dravelin::Violation::name,
    &dravelin::Violation::class_,    &dravelin::Violation::property,    &dravelin::Violation::message,
    &dravelin::Violation::severity,  &dravelin::Violation::description,
};

PyObject* get_field(PyObject* self, void* closure) {
    return guard_call([&] {
        // The closure is a number, not an address, and is not range-checked. For `severity` it is
        // 6, and `kFields[6]` is the member pointer to `severity`.
        const Field field = kFields[reinterpret_cast<std::uintptr_t>(closure)];
        return make_str(finding_of(self).*field).release();
    });
}

// Serves both repr() and str(). It joins severity, rule id, message and object id; name, class,
// property and description are left out.
PyObject* violation_repr(PyObject* self) {
    return guard_call([&] {
        const dravelin::Violation& v = finding_of(self);
        std::string text = "[" + v.severity + "] " + v.rule_id + " \xe2\x80\x94 " + v.message + " (" + v.object_id +
                           ")";
        return make_str(text).release();
    });
}

// Packs a table index into the closure pointer; `get_field` casts it back and never dereferences
// it.
void* index(std::uintptr_t i) { return reinterpret_cast<void*>(i); }

// All entries share `get_field`, so each index must match the position of its member in `kFields`;
// reordering one table without the other would return the wrong text. The null setters make the
// attributes read-only, and the all-null entry ends the table.
PyGetSetDef violation_getset[] = {
    {"object_id", &get_field, nullptr, "", index(0)},
    {"rule_id", &get_field, nullptr, "", index(1)},
    {"name", &get_field, nullptr, "", index(2)},
    {"class_", &get_field, nullptr,
     "The CIM class of the offending element. Named ``class_`` to avoid the Python keyword.", index(3)},
    {"property", &get_field, nullptr, "", index(4)},
    {"message", &get_field, nullptr, "", index(5)},
    {"severity", &get_field, nullptr, "", index(6)},
    {"description", &get_field, nullptr, "", index(7)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot violation_slots[] = {
    {Py_tp_doc,
     const_cast<char*>("One finding of validate_files: the rule an object breaks, with its id, message and severity.")},
    {Py_tp_new, reinterpret_cast<void*>(&refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&violation_dealloc)},
    {Py_tp_getset, violation_getset},
    {Py_tp_repr, reinterpret_cast<void*>(&violation_repr)},
    {Py_tp_str, reinterpret_cast<void*>(&violation_repr)},
    {0, nullptr},
};

PyType_Spec violation_spec = {
    "builtins.PyViolation", sizeof(ViolationObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, violation_slots,
};

}  // namespace

PyType_Spec& violation_type_spec() { return violation_spec; }

PyRef new_violation(PyTypeObject* type, dravelin::Violation finding) {
    // Calls the type's allocator directly, so the `Py_tp_new` slot is not involved.
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyRef object = PyRef::checked(alloc(type, 0));
    // If this throws, `object` drops its reference and the deallocator meets a null finding, since
    // the allocator zeroes the memory.
    reinterpret_cast<ViolationObject*>(object.get())->finding = new dravelin::Violation(std::move(finding));
    return object;
}

}  // namespace velkar
