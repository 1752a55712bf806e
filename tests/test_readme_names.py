"""The code names the READMEs give exist in the tree (scripts/check-readme-names), and the
check itself: what it looks up, what it leaves alone, and its list of names absent on purpose."""

import importlib.machinery
import importlib.util

import pytest

from conftest import REPO


def load_check():
    loader = importlib.machinery.SourceFileLoader("check_readme_names", str(REPO / "scripts" / "check-readme-names"))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


check = load_check()


def test_every_name_a_readme_gives_exists():
    found = check.missing(REPO)
    assert found == [], "\n".join(f"{readme}:{line}: `{name}`" for readme, line, name in found)


# A small tree: a library with a source, a header and a script that take an option.
TREE = {
    "lib/src/store.cpp": "void BulkLoader::absorb(Loader& other) {}\n// ThreadState\n",
    "lib/include/lib/store.hpp": "class BulkLoader { void absorb(Loader&); std::size_t chunk_bytes() const; };\n",
    "lib/CMakeLists.txt": "option(LIB_BENCH \"benchmarks\" ON)\n",
    "tools/run.py": "parser.add_argument('--repeats')\n",
    "other/NOTES.md": "`release_if_unwinding` and `--slow` are named here alone\n",
}

CASES = [
    # (README text, the names flagged)
    ("`BulkLoader::absorb`, `chunk_bytes()` and `BulkLoader`", []),
    ("`release_later` frees it", ["release_later"]),
    ("`BulkLoader::merge`", ["BulkLoader::merge"]),
    ("`ThreadState<T>` and `Arena`", ["Arena"]),
    # A name written only in Markdown is no name of the code.
    ("`release_if_unwinding`", ["release_if_unwinding"]),
    ("`src/store.cpp`, `store.hpp`, `lib/src/`, `include/lib/store.hpp` and `tools/`", []),
    ("`src/index.cpp` and `lib/tests/`", ["src/index.cpp", "lib/tests/"]),
    # A header and its source by their stem.
    ("`src/store`", []),
    ("`src/missing`", ["src/missing"]),
    ("`tools/run.py --repeats 5`, `-DLIB_BENCH=OFF`", []),
    ("`tools/run.py --slow`, `-DLIB_FUZZ=ON`, `tools/go.sh`", ["--slow", "-DLIB_FUZZ=ON", "tools/go.sh"]),
    # Not looked up: plain words, words in capitals, patterns, what lies outside the tree or in
    # a build folder, and fenced code.
    ("`decode`, `MISSED`, `<lib>/<name>.hpp`, `src/*.tsv`, `../shared/data`, `/usr/bin/python3`", []),
    ("`http://velkar.example/id/`, `build/bench/sparql_bench`, `build-fuzz/corpus/`", []),
    ("```\nrelease_later(`no_such_call`)\n```\n`decode_str`", ["decode_str"]),
]


def make_tree(root, readme):
    files = dict(TREE, **{"README.md": readme})
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return sorted(files)


@pytest.mark.parametrize("readme, flagged", CASES)
def test_what_the_check_flags(tmp_path, monkeypatch, readme, flagged):
    monkeypatch.setattr(check, "EXPECTED_ABSENT", {})
    files = make_tree(tmp_path, readme)
    assert [name for _, _, name in check.missing(tmp_path, files)] == flagged


def test_names_absent_on_purpose_are_listed_and_the_list_kept_true(tmp_path, monkeypatch):
    files = make_tree(tmp_path, "`velkar.abi3.so` is built\n\n`chunk_bytes()`\n")
    monkeypatch.setattr(check, "EXPECTED_ABSENT", {("README.md", "velkar.abi3.so"): "built"})
    assert check.missing(tmp_path, files) == []
    # An entry the README no longer needs (the name exists, or is not named) is flagged.
    stale = {
        ("README.md", "velkar.abi3.so"): "built",
        ("README.md", "chunk_bytes()"): "exists",
        ("other/README.md", "gone.cpp"): "not named",
    }
    monkeypatch.setattr(check, "EXPECTED_ABSENT", stale)
    assert check.missing(tmp_path, files) == [("README.md", None, "chunk_bytes()"), ("other/README.md", None, "gone.cpp")]
    # A line of the README as the check reports it.
    monkeypatch.setattr(check, "EXPECTED_ABSENT", {})
    assert check.missing(tmp_path, files) == [("README.md", 1, "velkar.abi3.so")]
