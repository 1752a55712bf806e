// The method query of PyCimDataset: SPARQL over the dataset's cached RDF store.

#include <optional>
#include <string>

#include "args.hpp"
#include "py_dataset.hpp"

namespace velkar {

namespace {

// Runs draw(), turning the engine's failures while results are drawn into RuntimeError with
// the engine's own message.
template <class F>
bool draw_or_raise(F&& draw) {
    try {
        return draw();
    } catch (const sparql::Error& e) {
        map_err(e.what());
    }
}

PyRef convert_solutions(sparql::QueryResult& result) {
    const std::vector<std::string>& variables = result.variables();
    std::vector<PyRef> names;
    names.reserve(variables.size());
    for (const std::string& name : variables) names.push_back(make_str(name));
    PyRef rows = PyRef::checked(PyList_New(0));
    sparql::Solution solution;
    while (draw_or_raise([&] { return result.next(solution); })) {
        PyRef row = PyRef::checked(PyDict_New());
        for (std::size_t i = 0; i < names.size() && i < solution.size(); ++i) {
            if (!solution[i]) continue;
            PyRef text = make_str(quarnel::term_to_string(*solution[i]));
            if (PyDict_SetItem(row.get(), names[i].get(), text.get()) != 0) throw PyErrorSet{};
        }
        if (PyList_Append(rows.get(), row.get()) != 0) throw PyErrorSet{};
    }
    return rows;
}

PyRef convert_triples(sparql::QueryResult& result) {
    PyRef rows = PyRef::checked(PyList_New(0));
    sparql::Triple triple;
    while (draw_or_raise([&] { return result.next(triple); })) {
        PyRef subject = make_str(quarnel::term_to_string(triple.subject));
        PyRef predicate = make_str(triple.predicate.value());
        PyRef object = make_str(quarnel::term_to_string(triple.object));
        PyRef row = PyRef::checked(PyTuple_Pack(3, subject.get(), predicate.get(), object.get()));
        if (PyList_Append(rows.get(), row.get()) != 0) throw PyErrorSet{};
    }
    return rows;
}

}  // namespace

PyObject* dataset_query(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        const auto a = bind<1>("PyCimDataset.query", {"sparql"}, 1, args, nargs, kwnames);
        const std::string text(str_argument(a[0], "sparql"));
        return lock_unchanged(self, [&](Inner& inner) {
            if (!inner.store) {
                std::optional<morvane::Expected<quarnel::CimStore, quarnel::QuarnelError>> built;
                {
                    GilRelease release;
                    built.emplace(quarnel::CimStore::from_dataset(inner.dataset));
                }
                if (!*built) map_err(built->error().display());
                inner.store = std::make_unique<quarnel::CimStore>(std::move(**built));
            }
            auto run = inner.store->query(text);
            if (!run) map_err(run.error().display());
            sparql::QueryResult& result = run->result;
            switch (result.kind()) {
                case sparql::ResultKind::Boolean:
                    return PyRef::borrow(result.boolean_value() ? Py_True : Py_False).release();
                case sparql::ResultKind::Solutions:
                    return convert_solutions(result).release();
                case sparql::ResultKind::Triples:
                    return convert_triples(result).release();
            }
            map_err("query evaluation failed: unknown result kind");
        });
    });
}

}  // namespace velkar
