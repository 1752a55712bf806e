// The module function validate_files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "args.hpp"
#include "dravelin/pipeline.hpp"
#include "module_state.hpp"
#include "pelmost/decode_files.hpp"
#include "py_violation.hpp"
#include "host.hpp"

namespace velkar {
namespace {

// The bytes of the files that exist, added up (a file that cannot be read fails when decoded).
std::uintmax_t total_bytes(const std::vector<std::string>& paths) {
    std::uintmax_t total = 0;
    for (const std::string& path : paths) {
        std::error_code error;
        // The overload with an error code does not throw. On failure it returns the largest
        // uintmax_t, which would wrap the sum, hence the test before adding: files of 300 and 200
        // bytes with a missing one between them give 500.
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (!error) total += size;
    }
    return total;
}

PyObject* validate_files(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        // The values in a follow the order of the names, so an index used below must move with its
        // name.
        const auto a = bind<6>("validate_files", {"paths", "profiles", "solved", "common", "quality", "silence"}, 1,
                               args, nargs, kwnames);
        // Arguments are turned into C++ values here, while the interpreter lock is held, because
        // the work below runs without it and must not touch Python objects.
        std::vector<std::string> paths = path_list_argument(a[0], "paths");
        std::optional<std::vector<std::string>> profiles;
        if (!is_absent(a[1])) {
            profiles = str_list_argument(a[1], "profiles");
            check_profile_names(*profiles, "profiles");
        }
        // Three states: empty leaves the choice to detection, while true and false each force one
        // kind of check.
        std::optional<bool> solved;
        if (!is_absent(a[2])) solved = bool_argument(a[2], "solved");
        // Left out, these two flags are false. Whatever is passed, None included, goes to
        // bool_argument, unlike the arguments tested with is_absent.
        const bool common = a[3] != nullptr && bool_argument(a[3], "common");
        const bool quality = a[4] != nullptr && bool_argument(a[4], "quality");
        std::vector<std::string> silence;
        if (!is_absent(a[5])) silence = str_list_argument(a[5], "silence");

        // A decode failure travels out as a value because a Python exception can be set only once
        // the interpreter lock is held again.
        struct Outcome {
            std::optional<pelmost::DecodeError> decode_failure;
            dravelin::Violations findings;
        };
        // Decoding and both validation phases work on datasets no Python object holds, without the
        // interpreter lock; Ctrl-C ends them. Each file is checked and merged as soon as it and the
        // files before it are decoded, so that the files' own datasets are not all held at once.
        Outcome outcome = run_without_gil([&] {
            Outcome out;
            dravelin::SetValidation validation(
                dravelin::CallOptions{std::move(profiles), solved, common, quality, std::move(silence)});
            const std::uintmax_t all_bytes = total_bytes(paths);
            out.decode_failure =
                pelmost::decode_files_in_turn(paths, [&](std::size_t index, pelmost::CimDataset&& one) {
                    // The first dataset, with its share of all the bytes, gives the estimate of
                    // the objects in the whole set. This must come before take(), which is handed
                    // the dataset its size is read from.
                    if (index == 0) {
                        std::error_code error;
                        const std::uintmax_t first_bytes = std::filesystem::file_size(paths[0], error);
                        validation.expect_objects(
                            pelmost::objects_expected_in_set(one.size(), error ? 0 : first_bytes, all_bytes));
                    }
                    validation.take(std::move(one));
                });
            // The closing step is skipped when a file failed, since the set is then incomplete;
            // the findings stay empty, so those of files already taken are not reported.
            if (!out.decode_failure) out.findings = validation.finish();
            return out;
        });
        std::optional<pelmost::DecodeError>& decode_failure = outcome.decode_failure;
        dravelin::Violations& findings = outcome.findings;
        if (decode_failure) raise_decode_error(*decode_failure);

        auto* state = static_cast<ModuleState*>(PyModule_GetState(module));
        if (state == nullptr) throw PyErrorSet{};
        auto* type = reinterpret_cast<PyTypeObject*>(state->violation_type);
        // The new list has null slots, so each must be filled before Python code sees it. No
        // findings give an empty list.
        PyRef list = PyRef::checked(PyList_New(static_cast<Py_ssize_t>(findings.size())));
        for (std::size_t i = 0; i < findings.size(); ++i) {
            PyRef item = new_violation(type, std::move(findings[i]));
            // PyList_SetItem takes over the item's reference even when it fails, so release() must
            // give it up here; otherwise it would be dropped twice.
            if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release()) != 0) throw PyErrorSet{};
        }
        return list.release();
    });
}

// The flags must match the function's four parameters, since the casts hide a mismatch from the
// compiler. Python reads the signature shown to users from the first line of the text, so it has
// to be kept in step with the names given to bind.
PyMethodDef validate_files_method = {
    "validate_files",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&validate_files)),
    METH_FASTCALL | METH_KEYWORDS,
    "validate_files(paths, profiles=None, solved=None, common=False, quality=False, silence=None)\n--\n\n"
    "Validate a set of CGMES profile files using two-phase validation.\n\n"
    "Phase 1 runs per-profile (local) SHACL and SPARQL rules against each file's\n"
    "individual dataset before merging. Phase 2 runs cross-profile rules on the\n"
    "merged dataset. This is the recommended entry point for validation.\n\n"
    "Parameters\n"
    "----------\n"
    "paths:\n"
    "    Paths to the CGMES RDF/XML files to validate.\n"
    "profiles:\n"
    "    Profile short names to check, e.g. ``[\"EQ\", \"SSH\"]``.\n"
    "    ``None`` (default) uses auto-detected profiles.\n"
    "solved:\n"
    "    ``True`` forces solved-case checks; ``False`` forces not-solved checks;\n"
    "    ``None`` (default) auto-detects from the dataset.\n"
    "common:\n"
    "    Enable cross-profile common checks (default ``False``).\n"
    "quality:\n"
    "    Enable Tavrel modeling quality checks (default ``False``).\n"
    "silence:\n"
    "    Rule IDs to suppress, e.g. ``[\"Rule-EQ-1\", \"Rule-EQ-2\"]``.",
};

}  // namespace

// Returned by reference to a static object: the function made from it keeps pointing at this
// definition.
PyMethodDef& validate_files_def() { return validate_files_method; }

}  // namespace velkar
