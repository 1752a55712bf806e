// The method query of PyCimDataset: SPARQL over the dataset's cached RDF store.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "args.hpp"
#include "py_dataset.hpp"
#include "host.hpp"

namespace velkar {

namespace {

// A query's results, drawn in full and turned into text without the interpreter lock; only the
// making of the Python values needs it.
struct DrawnResults {
    // Must be looked at before `kind`, which keeps its default when the query fails before
    // yielding a result.
    std::optional<std::string> error;  // the text to raise, if the query failed
    sparql::ResultKind kind = sparql::ResultKind::Boolean;
    bool boolean = false;
    std::vector<std::string> variables;
    std::vector<std::vector<std::optional<std::string>>> solutions;
    std::vector<std::array<std::string, 3>> triples;
};

// Runs without the interpreter lock, so it must not touch Python objects or set a Python error.
// Failures reported by the store, or thrown as `sparql::Error`, go back as text in `error` for the
// caller to raise once it holds the lock again.
DrawnResults evaluate(const quarnel::CimStore& store, const std::string& text) {
    DrawnResults out;
    auto run = store.query(text);
    if (!run) {
        out.error = run.error().display();
        return out;
    }
    sparql::QueryResult& result = run->result;
    out.kind = result.kind();
    try {
        switch (result.kind()) {
            case sparql::ResultKind::Boolean: out.boolean = result.boolean_value(); break;
            case sparql::ResultKind::Solutions: {
                out.variables = result.variables();
                sparql::Solution solution;
                while (result.next(solution)) {
                    // Sized by the variables, not by the solution, so every row lines up with
                    // `variables`. A position that is unbound, or past the end of a shorter
                    // solution, stays empty: with three variables and a solution of two terms, the
                    // third entry is nullopt.
                    std::vector<std::optional<std::string>> row(out.variables.size());
                    for (std::size_t i = 0; i < row.size() && i < solution.size(); ++i) {
                        if (solution[i]) row[i] = quarnel::term_to_string(*solution[i]);
                    }
                    out.solutions.push_back(std::move(row));
                }
                break;
            }
            case sparql::ResultKind::Triples: {
                sparql::Triple triple;
                while (result.next(triple)) {
                    out.triples.push_back({quarnel::term_to_string(triple.subject), triple.predicate.value(),
                                           quarnel::term_to_string(triple.object)});
                }
                break;
            }
        }
    } catch (const sparql::Error& e) {
        // A failure while results are drawn: the engine's own message; the rows so far go.
        out.error = e.what();
        out.solutions.clear();
        out.triples.clear();
    }
    return out;
}

// Builds a list with one dict per solution, keyed by variable name. The key strings are made once
// and shared by all rows. No solutions give an empty list.
PyRef solutions_to_python(const DrawnResults& drawn) {
    std::vector<PyRef> names;
    names.reserve(drawn.variables.size());
    for (const std::string& name : drawn.variables) names.push_back(make_str(name));
    PyRef rows = PyRef::checked(PyList_New(static_cast<Py_ssize_t>(drawn.solutions.size())));
    for (std::size_t r = 0; r < drawn.solutions.size(); ++r) {
        PyRef row = PyRef::checked(PyDict_New());
        const auto& solution = drawn.solutions[r];
        for (std::size_t i = 0; i < names.size() && i < solution.size(); ++i) {
            // An unbound variable is left out of the dict rather than stored as None: with
            // variables a and b and only a bound, the row has the single key a.
            if (!solution[i]) continue;
            PyRef text = make_str(*solution[i]);
            // `PyDict_SetItem` takes references of its own, so `text` and `names` still release
            // theirs.
            if (PyDict_SetItem(row.get(), names[i].get(), text.get()) != 0) throw PyErrorSet{};
        }
        // `PyList_SetItem` takes over the row's reference, even when it fails, hence `release()`;
        // keeping it in `row` as well would drop it twice.
        if (PyList_SetItem(rows.get(), static_cast<Py_ssize_t>(r), row.release()) != 0) throw PyErrorSet{};
    }
    return rows;
}

PyRef triples_to_python(const DrawnResults& drawn) {
    PyRef rows = PyRef::checked(PyList_New(static_cast<Py_ssize_t>(drawn.triples.size())));
    for (std::size_t r = 0; r < drawn.triples.size(); ++r) {
        const auto& triple = drawn.triples[r];
        PyRef subject = make_str(triple[0]);
        PyRef predicate = make_str(triple[1]);
        PyRef object = make_str(triple[2]);
        // `PyTuple_Pack` adds its own references to the three strings, so the PyRefs keep and
        // later drop theirs.
        PyRef row = PyRef::checked(PyTuple_Pack(3, subject.get(), predicate.get(), object.get()));
        if (PyList_SetItem(rows.get(), static_cast<Py_ssize_t>(r), row.release()) != 0) throw PyErrorSet{};
    }
    return rows;
}

}  // namespace

PyObject* dataset_query(PyObject* self, PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&] {
        const auto a = bind<1>("PyCimDataset.query", {"sparql"}, 1, args, nargs, kwnames);
        // A copy owned by this call, so the evaluation below reads no Python memory while the
        // interpreter lock is released.
        const std::string text(str_argument(a[0], "sparql"));
        return lock_unchanged(self, [&](Inner& inner) {
            // The store build and the evaluation run without the interpreter lock (other threads
            // go on meanwhile) and end early on Ctrl-C, the dataset's mutex held throughout.
            if (!inner.store) {
                auto built = run_without_gil([&] { return quarnel::CimStore::from_dataset(inner.dataset); });
                if (!built) map_err(built.error().display());
                inner.store = std::make_unique<quarnel::CimStore>(std::move(*built));
            }
            const quarnel::CimStore& store = *inner.store;
            const DrawnResults drawn = run_without_gil([&] { return evaluate(store, text); });
            // Checked before the switch: a query that failed at once still has the default kind
            // Boolean and would otherwise come back as False.
            if (drawn.error) map_err(*drawn.error);
            switch (drawn.kind) {
                // True and False are borrowed here, while the caller expects a new reference, so
                // one is added and then given up.
                case sparql::ResultKind::Boolean: return PyRef::borrow(drawn.boolean ? Py_True : Py_False).release();
                case sparql::ResultKind::Solutions: return solutions_to_python(drawn).release();
                case sparql::ResultKind::Triples: return triples_to_python(drawn).release();
            }
            // Reached only for a kind outside the three cases. `map_err` does not return, so the
            // lambda needs no value here.
            map_err("query evaluation failed: unknown result kind");
        });
    });
}

}  // namespace velkar
