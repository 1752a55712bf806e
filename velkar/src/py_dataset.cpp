// The Python class PyCimDataset: decoding, lookups, listings, item editing, merge, writing.

#include "py_dataset.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "args.hpp"
#include "assigned_values.hpp"
#include "json_python.hpp"
#include "module_state.hpp"
#include "host.hpp"
#include "morvane/json_form.hpp"
#include "morvane/registry.hpp"
#include "morvane/schema.hpp"
#include "pelmost/decode_files.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/rdf_reader.hpp"
#include "sorvine/profile_writer.hpp"
#include "velkar/file_output.hpp"
#include "velkar/merge_states.hpp"

namespace velkar {

pelmost::ProfileBits DeclaredProfiles::of(const pelmost::CimDataset& dataset) {
    if (!known_) {
        counts_ = sorvine::declared_profile_counts(dataset);
        mask_ = 0;
        for (std::size_t i = 0; i < counts_.size(); ++i) {
            if (counts_[i] != 0) mask_ |= pelmost::ProfileBits{1} << i;
        }
        known_ = true;
    }
    return mask_;
}

void DeclaredProfiles::count(const pelmost::CimDataset& dataset) noexcept {
    forget();
    try {
        (void)of(dataset);
    } catch (const std::bad_alloc&) {
    }
}

void DeclaredProfiles::add(pelmost::ProfileBits bits) noexcept {
    for (; bits != 0; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        if (counts_[static_cast<std::size_t>(i)]++ == 0) mask_ |= pelmost::ProfileBits{1} << i;
    }
}

void DeclaredProfiles::take(pelmost::ProfileBits bits) noexcept {
    for (; bits != 0; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        std::size_t& count = counts_[static_cast<std::size_t>(i)];
        // A header taken away that was never counted: the counts missed a change, and are made again.
        if (count == 0) {
            forget();
            return;
        }
        if (--count == 0) mask_ &= ~(pelmost::ProfileBits{1} << i);
    }
}

void DeclaredProfiles::replaced(pelmost::ProfileBits before, const pelmost::CimEntry& entry) noexcept {
    if (!known_) return;
    try {
        const pelmost::ProfileBits after = sorvine::header_profiles(entry);
        take(before);
        add(after);
    } catch (const std::bad_alloc&) {
        forget();
    }
}

void DeclaredProfiles::removed(const pelmost::CimEntry& entry) noexcept {
    if (!known_) return;
    try {
        take(sorvine::header_profiles(entry));
    } catch (const std::bad_alloc&) {
        forget();
    }
}

DeclaredProfiles::Merge::Merge(DeclaredProfiles& mine, const pelmost::CimDataset& into, DeclaredProfiles& theirs,
                               const pelmost::CimDataset& taken) noexcept
    : mine_(mine), theirs_(theirs) {
    if (!mine_.known_) mine_.count(into);
    if (!theirs_.known_) theirs_.count(taken);
}

void DeclaredProfiles::Merge::met(const pelmost::CimEntry& joined, const pelmost::CimEntry& before,
                                  const pelmost::CimEntry& incoming) noexcept {
    if (unread_) return;
    try {
        const auto follow = [&](pelmost::ProfileBits bits, std::ptrdiff_t by) {
            for (; bits != 0; bits &= bits - 1) joined_[static_cast<std::size_t>(std::countr_zero(bits))] += by;
        };
        const pelmost::ProfileBits now = sorvine::header_profiles(joined);
        const pelmost::ProfileBits here = sorvine::header_profiles(before);
        const pelmost::ProfileBits there = sorvine::header_profiles(incoming);
        follow(now, 1);
        follow(here, -1);
        follow(there, -1);
    } catch (const std::bad_alloc&) {
        unread_ = true;
    }
}

void DeclaredProfiles::Merge::merged() noexcept {
    if (mine_.known_ && theirs_.known_ && !unread_) {
        mine_.mask_ = 0;
        for (std::size_t i = 0; i < mine_.counts_.size(); ++i) {
            const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(mine_.counts_[i] + theirs_.counts_[i]) +
                                         joined_[i];
            if (count < 0) {
                mine_.forget();  // as in take
                break;
            }
            mine_.counts_[i] = static_cast<std::size_t>(count);
            if (count != 0) mine_.mask_ |= pelmost::ProfileBits{1} << i;
        }
    } else {
        mine_.forget();
    }
    // The taken dataset is left empty.
    theirs_.counts_ = {};
    theirs_.mask_ = 0;
    theirs_.known_ = true;
}

namespace {

// From this many objects on, a dropped dataset is taken apart on a worker of the executor: its
// objects' destructors (freeing nothing of its arenas, only what edits put on the heap) take about
// a quarter of a second for 360,000 objects, which the caller need not wait for, and its arenas are
// unmapped at the end. Smaller ones take a few milliseconds: freed in place.
constexpr std::size_t kFreeElsewhereFromObjects = 50000;

void dataset_dealloc(PyObject* self) {
    DatasetState* state = reinterpret_cast<DatasetObject*>(self)->state;
    reinterpret_cast<DatasetObject*>(self)->state = nullptr;
    // In a child made by fork() while another thread worked on the dataset, its content may be
    // half-changed: it is left to the process's end rather than taken apart.
    if (state != nullptr && !state->mutex.abandoned_by_fork()) {
        // The state is C++ data only (the dataset, its store, its mutex): nothing of it needs the
        // interpreter. Once the interpreter is shutting down, what is dropped is freed in place.
        // Handing it over may throw, which a thread that cannot prepare for it must not do.
        if (state->inner.dataset.size() < kFreeElsewhereFromObjects || !runtime::prepare_thread()) {
            delete state;
        } else {
            try {
                runtime::release_later(std::shared_ptr<DatasetState>(state));
            } catch (...) {
                // No room for the hand-over: the shared pointer that failed freed the state.
            }
        }
    }
    free_instance(self);
}

PyObject* none() { return Py_NewRef(Py_None); }

// --- decoding (static methods: `self` is the type) ---

pelmost::CimDataset take_decoded(pelmost::DecodeResult result) {
    if (!result) raise_decode_error(result.error());
    return std::move(*result);
}

// Runs a decode with the interpreter lock released and wraps its dataset in a new object of type.
// Its model headers are counted by profile there too.
template <class Decode>
PyObject* decoded_dataset(PyObject* type, Decode decode) {
    DeclaredProfiles declared;
    pelmost::DecodeResult result = run_without_gil([&] {
        pelmost::DecodeResult decoded = decode();
        if (decoded) declared.count(*decoded);
        return decoded;
    });
    auto* t = reinterpret_cast<PyTypeObject*>(type);
    return new_dataset_object(t, take_decoded(std::move(result)), declared).release();
}

PyObject* decode_file(PyObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        const auto a = bind<1>("PyCimDataset.decode_file", {"path"}, 1, args, nargs, kwnames);
        const std::string path = path_argument(a[0], "path");
        return decoded_dataset(type, [&] { return pelmost::decode_file(path); });
    });
}

PyObject* decode_files(PyObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        const auto a = bind<1>("PyCimDataset.decode_files", {"paths"}, 1, args, nargs, kwnames);
        const std::vector<std::string> paths = path_list_argument(a[0], "paths");
        return decoded_dataset(type, [&] { return pelmost::decode_files(paths); });
    });
}

PyObject* decode_str(PyObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        const auto a = bind<1>("PyCimDataset.decode_str", {"content"}, 1, args, nargs, kwnames);
        // The text is borrowed from the str object, which the caller keeps alive for the call.
        const std::string_view content = str_argument(a[0], "content");
        return decoded_dataset(type, [&] { return pelmost::decode_str_on_threads(content); });
    });
}

// --- editing ---

PyObject* merge(PyObject* self, PyTypeObject* defining_class, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
    return guard_call([&] {
        const auto a = bind<1>("PyCimDataset.merge", {"other"}, 1, args, nargs, kwnames);
        PyObject* other = a[0];
        if (Py_TYPE(other) != defining_class) {
            argument_error("other", "expected PyCimDataset, got " + type_name_of(other));
        }
        DatasetState& mine = state_of(self);
        DatasetState& theirs = state_of(other);
        // Both datasets' headers change: one gains the other's, which loses them. A dataset merged
        // with itself holds what it held, its headers' counts too.
        merge_states<PyErrorSet>(mine.mutex, mine.inner, theirs.mutex, theirs.inner, wait_without_gil,
                                 [&](pelmost::CimDataset& into, pelmost::CimDataset& taken) {
                                     GilRelease release;
                                     if (&mine == &theirs) {
                                         into.merge_or_nothing(taken);
                                         return;
                                     }
                                     DeclaredProfiles::Merge counts(mine.inner.declared, into, theirs.inner.declared,
                                                                    taken);
                                     into.merge_or_nothing(taken, &counts);
                                     counts.merged();
                                 });
        return none();
    });
}

PyObject* drop_blocks(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        bind<0>("PyCimDataset.drop_blocks", {}, 0, args, nargs, kwnames);
        lock(self, [](Inner& inner) {
            GilRelease release;
            inner.declared.forget();
            inner.dataset.drop_blocks();
            // A header's profiles may have been read from its block: they are read from its record now.
            inner.declared.count(inner.dataset);
        });
        return none();
    });
}

PyObject* drop_sparql_store(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        bind<0>("PyCimDataset.drop_sparql_store", {}, 0, args, nargs, kwnames);
        lock_unchanged(self, [](Inner& inner) { inner.store.reset(); });
        return none();
    });
}

// The mRID that an identifier stands for in exported files: the identifier without the "_" that
// an XML name needs before a leading digit.
std::string_view mrid_form(std::string_view id) { return id.starts_with('_') ? id.substr(1) : id; }

// The key an element is assigned under is its identity: the dict's "id" becomes the key, and an
// "m_rid" that was the replaced identifier's own (equal to it or to its mRID form) follows the
// key in the same form. A dict copied from one object and assigned under a new key is then a new
// object, not a second holder of the first one's identity. An "m_rid" that says something else
// ("" included) is the caller's and stays as given.
void take_key_as_identity(nlohmann::json& object, const std::string& key) {
    const auto id = object.find("id");
    if (id != object.end() && id->is_string()) {
        const std::string& old_id = id->get_ref<const std::string&>();
        if (old_id == key) return;
        const auto m_rid = object.find("m_rid");
        if (m_rid != object.end() && m_rid->is_string() && !m_rid->get_ref<const std::string&>().empty()) {
            const std::string& old_m_rid = m_rid->get_ref<const std::string&>();
            if (old_m_rid == old_id) {
                *m_rid = key;
            } else if (old_m_rid == mrid_form(old_id)) {
                *m_rid = std::string(mrid_form(key));
            }
        }
    }
    object["id"] = key;
}

// Item assignment (value set) and deletion (value null).
int ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
    return guard_status([&] {
        const std::string mrid(str_argument(key, "mrid"));
        if (value == nullptr) {
            const bool removed = lock(self, [&](Inner& inner) {
                std::optional<pelmost::CimEntry> entry = inner.dataset.remove(mrid);
                if (!entry) return false;
                inner.store.reset();
                inner.declared.removed(*entry);
                return true;
            });
            if (!removed) {
                PyErr_SetObject(PyExc_KeyError, key);
                throw PyErrorSet{};
            }
            return;
        }
        nlohmann::json json = python_to_json(value);
        const morvane::JsonRelease release_json(json);  // null once handed to the class's reader
        const auto type_it = json.is_object() ? json.find("_type") : json.end();
        if (!json.is_object() || type_it == json.end() || !type_it->is_string()) {
            raise(PyExc_ValueError, "element dict missing \"_type\" key");
        }
        const std::string type_name = type_it->get<std::string>();
        const morvane::ClassInfo* cls = morvane::find_class(type_name);
        if (cls == nullptr) raise(PyExc_ValueError, "unknown CIM type \"" + type_name + "\"");
        take_key_as_identity(json, mrid);
        // The keys the dict holds, in ascending order (the JSON object's own): a field whose key it
        // dropped is removed, whatever the entry it replaces kept of its text.
        std::vector<std::string> dict_keys;
        dict_keys.reserve(json.size());
        for (const auto& item : json.items()) dict_keys.push_back(item.key());
        morvane::ElementResult element = morvane::element_from_json(*cls, std::move(json));
        if (!element) raise_element_error(element.error(), type_name);
        // A key the dataset does not hold yet is one every write can state as an identifier, or it
        // is refused; a key it holds (as a file gave it) is kept, whatever it is.
        const std::optional<std::string> key_refused = key_refusal(mrid);
        lock(self, [&](Inner& inner) {
            const pelmost::CimEntry* old = inner.dataset.find(mrid);
            if (old == nullptr && key_refused) raise(PyExc_ValueError, *key_refused);
            if (old != nullptr && !old->element) old = nullptr;
            // What the entry it replaces declares, when it is a model header.
            const pelmost::ProfileBits declared_before = old == nullptr ? 0 : sorvine::header_profiles(*old);
            // The dataset holds what the documents written of it read back, or refuses the dict.
            if (auto refused = hold_as_read(**element, old == nullptr ? nullptr : &*old->element)) {
                raise_with_note(PyExc_ValueError, refused->message,
                                "in the value of key \"" + refused->key + "\" of the " + type_name + " dict");
            }
            // What the dict could not show of the entry it replaces stays as it was.
            std::optional<morvane::RdfBlock> kept;
            // The documents of the profiles it was read from that held the object stay its, whatever
            // the dict removed (as the same edit made in its files leaves it there); a document it
            // was not read from holds it only for what it holds.
            pelmost::ProfileBits held_in = 0;
            if (old != nullptr) {
                const pelmost::EntryFields old_fields(*old);
                kept = morvane::keep_unshown_values(**element, dict_keys, *old->element, *old_fields);
                // Once: what later edits make it hold is no document its files gave it to.
                if (old->source_profiles != 0 && !old->edited) {
                    held_in = sorvine::documents_holding(*old, inner.declared.of(inner.dataset)) & old->source_profiles;
                }
            }
            // Everything that can fail (running out of memory) comes before the change, or changes
            // nothing itself: a failure leaves the dataset as it was, never poisoned.
            inner.dataset.set(mrid, std::move(*element), std::move(kept));
            pelmost::CimEntry& entry = *inner.dataset.find(mrid);
            entry.kept_profiles |= held_in;
            inner.store.reset();
            // Most often the element renders all of it: only the rest is kept, as after decoding.
            // Without the memory for that, the entry keeps its whole block, which reads alike.
            try {
                pelmost::release_block_if_rendered(entry);
            } catch (const std::bad_alloc&) {
            }
            inner.declared.replaced(declared_before, entry);
        });
    });
}

// --- lookups ---

PyObject* get(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        const auto a = bind<1>("PyCimDataset.get", {"mrid"}, 1, args, nargs, kwnames);
        const std::string_view mrid = str_argument(a[0], "mrid");
        return lock_unchanged(self, [&](Inner& inner) {
            const morvane::CimElement* element = inner.dataset.find_element(mrid);
            return element == nullptr ? none() : entry_to_python(*element).release();
        });
    });
}

PyObject* subscript(PyObject* self, PyObject* key) {
    return guard_call([&] {
        const std::string_view mrid = str_argument(key, "mrid");
        PyObject* result = lock_unchanged(self, [&](Inner& inner) -> PyObject* {
            const morvane::CimElement* element = inner.dataset.find_element(mrid);
            return element == nullptr ? nullptr : entry_to_python(*element).release();
        });
        if (result == nullptr) {
            PyErr_SetObject(PyExc_KeyError, key);
            throw PyErrorSet{};
        }
        return result;
    });
}

int contains(PyObject* self, PyObject* key) {
    int found = 0;
    const int status = guard_status([&] {
        const std::string_view mrid = str_argument(key, "mrid");
        found = lock_unchanged(self, [&](Inner& inner) { return inner.dataset.find(mrid) != nullptr; }) ? 1 : 0;
    });
    return status < 0 ? -1 : found;
}

Py_ssize_t length(PyObject* self) {
    Py_ssize_t size = 0;
    const int status = guard_status([&] {
        size = lock_unchanged(self, [](Inner& inner) { return static_cast<Py_ssize_t>(inner.dataset.size()); });
    });
    return status < 0 ? -1 : size;
}

std::vector<std::string> copy_mrids(PyObject* self) {
    return lock_unchanged(self, [](Inner& inner) {
        std::vector<std::string> out;
        out.reserve(inner.dataset.size());
        for (const auto& [mrid, entry] : inner.dataset) out.emplace_back(mrid);
        return out;
    });
}

PyObject* mrids(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        bind<0>("PyCimDataset.mrids", {}, 0, args, nargs, kwnames);
        const std::vector<std::string> texts = copy_mrids(self);
        PyRef list = PyRef::checked(PyList_New(static_cast<Py_ssize_t>(texts.size())));
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), make_str(texts[i]).release()) != 0) {
                throw PyErrorSet{};
            }
        }
        return list.release();
    });
}

PyObject* iter(PyObject* self) {
    return guard_call([&] {
        std::vector<std::string> texts = copy_mrids(self);
        ModuleState& state = module_state_of_type(Py_TYPE(self));
        return new_dataset_iter(reinterpret_cast<PyTypeObject*>(state.iter_type), std::move(texts)).release();
    });
}

PyObject* entries(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        bind<0>("PyCimDataset.entries", {}, 0, args, nargs, kwnames);
        return lock_unchanged(self, [](Inner& inner) {
            PyRef dict = PyRef::checked(PyDict_New());
            for (const auto& [mrid, entry] : inner.dataset) {
                PyRef key = make_str(mrid);
                PyRef value = entry_to_python(*entry.element);
                if (PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) throw PyErrorSet{};
            }
            return dict.release();
        });
    });
}

PyObject* by_type(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        bind<0>("PyCimDataset.by_type", {}, 0, args, nargs, kwnames);
        // Compacting the index changes the dataset: a failure there poisons.
        return lock(self, [](Inner& inner) {
            // Copying every list costs more than dropping the slots that edits struck.
            inner.dataset.compact_index();
            PyRef dict = PyRef::checked(PyDict_New());
            inner.dataset.for_each_class([&](const std::string& type_name, pelmost::ClassRange objects) {
                PyRef items = PyRef::checked(PyList_New(static_cast<Py_ssize_t>(objects.size())));
                Py_ssize_t i = 0;
                for (const auto& [mrid, entry] : objects) {
                    if (PyList_SetItem(items.get(), i++, make_str(mrid).release()) != 0) throw PyErrorSet{};
                }
                PyRef key = make_str(type_name);
                if (PyDict_SetItem(dict.get(), key.get(), items.get()) != 0) throw PyErrorSet{};
            });
            return dict.release();
        });
    });
}

PyObject* count_type(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        const auto a = bind<1>("PyCimDataset.count_type", {"type_name"}, 1, args, nargs, kwnames);
        const std::string_view type_name = str_argument(a[0], "type_name");
        const std::size_t count = lock_unchanged(self, [&](Inner& inner) { return inner.dataset.count_of(type_name); });
        return PyRef::checked(PyLong_FromSize_t(count)).release();
    });
}

PyObject* get_type(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        const auto a = bind<1>("PyCimDataset.get_type", {"type_name"}, 1, args, nargs, kwnames);
        const std::string_view type_name = str_argument(a[0], "type_name");
        return lock_unchanged(self, [&](Inner& inner) {
            PyRef list = PyRef::checked(PyList_New(0));
            inner.dataset.for_each_of_class(type_name, [&](std::string_view, const pelmost::CimEntry& entry) {
                PyRef value = entry_to_python(*entry.element);
                if (PyList_Append(list.get(), value.get()) != 0) throw PyErrorSet{};
            });
            return list.release();
        });
    });
}

// --- writing ---

PyObject* to_xml_for_profile(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    return guard_call([&] {
        const auto a = bind<1>("PyCimDataset.to_xml_for_profile", {"profile"}, 1, args, nargs, kwnames);
        const std::string profile(str_argument(a[0], "profile"));
        check_profile_names({profile}, "profile");
        sorvine::WriteResult text = lock_unchanged(self, [&](Inner& inner) {
            return run_without_gil([&] { return sorvine::dataset_to_xml_for_profile(inner.dataset, profile); });
        });
        if (!text) map_err(text.error().message());
        return make_str(*text).release();
    });
}

PyObject* write_xml_files(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        const auto a = bind<2>("PyCimDataset.write_xml_files", {"dir", "profiles"}, 2, args, nargs, kwnames);
        const std::string dir = path_argument(a[0], "dir");
        const std::vector<std::string> profiles = str_list_argument(a[1], "profiles");
        // Every file name must stay inside dir: refuse before anything is created or written.
        for (const std::string& profile : profiles) {
            if (auto problem = profile_file_name_problem(profile)) raise(PyExc_ValueError, *problem);
        }
        check_profile_names(profiles, "profiles");
        const std::optional<WriteFailure> failure = lock_unchanged(self, [&](Inner& inner) {
            return run_without_gil([&]() -> std::optional<WriteFailure> {
                // One writer for all the documents: the object order and each object's profiles are
                // worked out once instead of once per profile, as the documents render, and in the
                // same reading of the objects, text that no document can carry is found: it is
                // refused with no file replaced and no directory left of those the call created.
                const sorvine::DatasetWriter writer(inner.dataset, profiles.size() > 1, profiles);
                // Whatever way the call fails, the directories it made go again (rmdir: never one
                // that holds a file).
                MadeDirectories made;
                if (auto error = create_directories(dir, &made.paths)) {
                    if (const auto refused = writer.refusal()) return WriteFailure{refused->message(), std::string()};
                    return error;
                }
                // The documents render side by side, and their parts are written as they render
                // (never joined).
                auto failure = write_documents(
                    profiles.size(), [&](std::size_t i) { return join_path(dir, profiles[i] + ".xml"); },
                    [&](sorvine::DocumentSink& sink) -> std::optional<std::pair<std::size_t, std::string>> {
                        auto failure = writer.render_documents(profiles, true, sink);
                        if (failure) return std::pair{failure->document, failure->error.message()};
                        return std::nullopt;
                    });
                if (!failure) made.keep();
                return failure;
            });
        });
        // The text is the cause's own; the file or directory it concerns is a note beside it.
        if (failure) raise_with_note(PyExc_RuntimeError, failure->message, failure->where);
        return none();
    });
}

// --- the type ---

template <class F>
PyCFunction as_cfunction(F* f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The decoding functions are bound to the type (their `self`) and wrapped in staticmethod
// when the type is made: a METH_STATIC function would receive no `self`, and nothing else
// would lead it to the type without module-global state.
constexpr int kStatic = METH_FASTCALL | METH_KEYWORDS;
constexpr int kMethod = METH_METHOD | METH_FASTCALL | METH_KEYWORDS;

PyMethodDef dataset_methods[] = {
    {"decode_file", as_cfunction(&decode_file), kStatic, "decode_file(path)\n--\n\nParse a single CGMES RDF/XML file."},
    {"decode_files", as_cfunction(&decode_files), kStatic,
     "decode_files(paths)\n--\n\nParse multiple CGMES RDF/XML files, merging them into one dataset."},
    {"decode_str", as_cfunction(&decode_str), kStatic, "decode_str(content)\n--\n\nParse CGMES RDF/XML from a string."},
    {"merge", as_cfunction(&merge), kMethod,
     "merge($self, other)\n--\n\n"
     "Merge another dataset into this one (other becomes empty after the call).\n\n"
     "An object both hold keeps the fields of both. A field the schema holds as\n"
     "many-valued (a reference list, Model.profile) keeps the values of both, this\n"
     "dataset's first, duplicates kept; any other field takes other's value where\n"
     "other gives one. The object is of the more specific class when one class\n"
     "descends from the other, else of this dataset's class.\n"
     "Do not pass the same object as both self and other."},
    {"drop_blocks", as_cfunction(&drop_blocks), kMethod,
     "drop_blocks($self)\n--\n\n"
     "Release what is kept of the fields as the files wrote them, after the final merge.\n\n"
     "Afterwards every object reads, writes and queries as its dict shows it: a\n"
     "property its class lacks is gone, and a value written otherwise than it\n"
     "reads back (`1.50` for 1.5) is written as the dict gives it. A SPARQL\n"
     "store built before the call is kept and still holds the fields as read:\n"
     "`query()` then `drop_blocks()` keeps exact triples, the reverse gives\n"
     "rebuilt ones."},
    {"drop_sparql_store", as_cfunction(&drop_sparql_store), kMethod,
     "drop_sparql_store($self)\n--\n\n"
     "Release the cached SPARQL store built by `query()`.\n\n"
     "The store roughly doubles a dataset's resident memory and is otherwise\n"
     "held until the dataset itself is dropped. The next `query()` rebuilds\n"
     "it. A no-op if no query has run."},
    {"get", as_cfunction(&get), kMethod,
     "get($self, mrid)\n--\n\nReturn the element dict for the given MRID, or `None` if not found."},
    {"mrids", as_cfunction(&mrids), kMethod, "mrids($self)\n--\n\nReturn all MRIDs as a list."},
    {"by_type", as_cfunction(&by_type), kMethod,
     "by_type($self)\n--\n\n"
     "Return a `dict[str, list[str]]` mapping type names to lists of MRIDs.\n\n"
     "No elements are deserialized, but the whole index is copied out: one\n"
     "Python `str` per MRID in the dataset, across every type. To count a\n"
     "single type, use `count_type` instead \xe2\x80\x94 it copies nothing."},
    {"count_type", as_cfunction(&count_type), kMethod,
     "count_type($self, type_name)\n--\n\n"
     "Return the number of elements of the given CIM type (0 if unknown).\n\n"
     "An O(1) index lookup that copies nothing into Python \xe2\x80\x94 use this instead\n"
     "of `len(ds.by_type()[name])`, which materialises the entire index."},
    {"get_type", as_cfunction(&get_type), kMethod,
     "get_type($self, type_name)\n--\n\n"
     "Return a list of element dicts for all objects of the given CIM type name.\n\n"
     "Example: `ds.get_type(\"ACLineSegment\")` \xe2\x86\x92 "
     "`[{\"_type\": \"ACLineSegment\", \"r\": 0.12, ...}, ...]`"},
    {"entries", as_cfunction(&entries), kMethod,
     "entries($self)\n--\n\n"
     "Return all entries as a `dict[str, dict]` (MRID \xe2\x86\x92 element dict).\n\n"
     "This deserializes every element \xe2\x80\x94 prefer `get_type` or `__getitem__` for\n"
     "partial access."},
    {"to_xml_for_profile", as_cfunction(&to_xml_for_profile), kMethod,
     "to_xml_for_profile($self, profile)\n--\n\n"
     "Encode this dataset as a single CGMES profile's RDF/XML text.\n\n"
     "Only elements/fields whose CIM schema origin includes `profile` (e.g.\n"
     "`\"EQ\"`, `\"SSH\"`) are emitted. If the dataset contains a decoded `FullModel`\n"
     "header for this profile, it is reused verbatim; otherwise a minimal\n"
     "synthetic header is generated."},
    {"query", as_cfunction(&dataset_query), kMethod,
     "query($self, sparql)\n--\n\n"
     "Run a SPARQL 1.1 query over this dataset.\n\n"
     "The first call materialises the dataset into an in-memory RDF graph and\n"
     "caches it; later calls reuse that graph, so the first query is far more\n"
     "expensive than the rest. The cache is dropped whenever the dataset is\n"
     "mutated (`__setitem__`, `__delitem__`, `merge`) and can be released\n"
     "explicitly with `drop_sparql_store()` - it roughly doubles the dataset's\n"
     "resident memory. See `drop_blocks()` for how the two interact.\n\n"
     "The CGMES namespaces (`cim:`, `eu:`, `md:`, `dm:`, `rdf:`) and `xsd:`\n"
     "are pre-bound.\n\n"
     "Returns a list of dicts for SELECT, a bool for ASK, and a list of\n"
     "`(subject, predicate, object)` string triples for CONSTRUCT/DESCRIBE."},
    {"write_xml_files", as_cfunction(&write_xml_files), kMethod,
     "write_xml_files($self, dir, profiles)\n--\n\n"
     "Encode and write one RDF/XML file per profile into `dir`.\n\n"
     "Creates `dir` (and parents) if it doesn't exist, then writes\n"
     "`dir/{profile}.xml` for each entry in `profiles`, e.g. `[\"EQ\", \"SSH\"]` ->\n"
     "`dir/EQ.xml`, `dir/SSH.xml`."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kDatasetDoc =
    "The objects of one or more decoded CGMES files, keyed by identifier.\n\n"
    "Made by `PyCimDataset.decode_file`, `decode_files` or `decode_str`.\n"
    "A key is the object's rdf:ID or rdf:about text without \"#\" (\"_0447c6f1-...\"),\n"
    "not its `m_rid`. `ds[key]` is the object as a plain `dict`: `\"_type\"`, `\"id\"`\n"
    "and one snake_case key per attribute; `ds[key] = d` replaces the object with\n"
    "what `d` holds (keys the class lacks are dropped).";

PyType_Slot dataset_slots[] = {
    {Py_tp_doc, const_cast<char*>(kDatasetDoc)},
    {Py_tp_new, reinterpret_cast<void*>(&refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dataset_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(&iter)},
    {Py_mp_length, reinterpret_cast<void*>(&length)},
    {Py_mp_subscript, reinterpret_cast<void*>(&subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(&ass_subscript)},
    {Py_sq_contains, reinterpret_cast<void*>(&contains)},
    {0, nullptr},
};

PyType_Spec dataset_spec = {
    "builtins.PyCimDataset", sizeof(DatasetObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, dataset_slots,
};

}  // namespace

PyType_Spec& dataset_type_spec() { return dataset_spec; }

int add_dataset_methods(PyObject* type, PyObject* module_name) {
    return guard_status([&] {
        PyRef builtins = PyRef::checked(PyImport_ImportModule("builtins"));
        PyRef staticmethod = PyRef::checked(PyObject_GetAttrString(builtins.get(), "staticmethod"));
        auto* t = reinterpret_cast<PyTypeObject*>(type);
        for (PyMethodDef* def = dataset_methods; def->ml_name != nullptr; ++def) {
            PyRef member;
            if (def->ml_flags == kStatic) {
                PyRef function = PyRef::checked(PyCFunction_NewEx(def, type, module_name));
                member = PyRef::checked(PyObject_CallFunctionObjArgs(staticmethod.get(), function.get(), nullptr));
            } else {
                member = PyRef::checked(PyDescr_NewMethod(t, def));
            }
            PyRef name = PyRef::checked(PyUnicode_FromString(def->ml_name));
            // The type is immutable to Python code; its dictionary is filled here, once, while
            // the module is being made, as the interpreter fills the types it defines itself.
            if (PyObject_GenericSetAttr(type, name.get(), member.get()) != 0) throw PyErrorSet{};
        }
        PyType_Modified(t);
    });
}

PyRef new_dataset_object(PyTypeObject* type, pelmost::CimDataset dataset, DeclaredProfiles declared) {
    if (declared.counts() == nullptr) declared.count(dataset);
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyRef object = PyRef::checked(alloc(type, 0));
    reinterpret_cast<DatasetObject*>(object.get())->state =
        new DatasetState{{}, Inner{std::move(dataset), nullptr, declared}};
    return object;
}

}  // namespace velkar
