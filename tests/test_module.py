"""The module as a whole: its names, its classes, argument handling, errors and locking."""

import inspect
import subprocess
import sys
import threading
import time
import weakref

import pytest

import velkar
from conftest import EXAMPLE_FILES, child_env, document, lit, obj, real_model_files

CLASSES = ["PyCimDataset", "PyCimDatasetIter", "PyViolation"]


def test_module_names():
    assert velkar.__name__ == "velkar"
    assert velkar.__doc__.startswith("Read, edit, query, write and validate CGMES 3.0 network models (RDF/XML).\n\n")
    assert "__notes__" in velkar.__doc__
    for name in CLASSES + ["validate_files"]:
        assert hasattr(velkar, name)
    assert not hasattr(velkar, "CimDataset")
    # No other name, private ones included: the test hooks live in the test module alone.
    names = {n for n in dir(velkar) if not n.startswith("__")}
    assert names == set(CLASSES) | {"validate_files"}


def test_the_test_module_adds_its_hooks_and_nothing_else():
    child = subprocess.run(
        [sys.executable, "-c", "import velkar; print(sorted(n for n in dir(velkar) if not n.startswith('__')))"],
        env=child_env(hooks=True), capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == repr(sorted(CLASSES + ["validate_files", "_call_counts", "_declared_profiles",
                                                          "_keep_every_block"]))


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_final_builtins_without_constructor(name):
    cls = getattr(velkar, name)
    assert cls.__module__ == "builtins"
    assert cls.__name__ == name
    assert cls.__qualname__ == name
    with pytest.raises(TypeError) as err:
        cls()
    assert str(err.value) == f"No constructor defined for {name}"
    with pytest.raises(TypeError):
        cls("anything", key=1)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert "__dict__" not in dir(cls)
    assert cls.__weakrefoffset__ == 0
    with pytest.raises(TypeError):
        cls.extra = 1


def test_instances_have_no_dict_or_weakrefs(tiny):
    with pytest.raises(AttributeError):
        tiny.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(tiny)
    it = iter(tiny)
    with pytest.raises(AttributeError):
        it.extra = 1


def test_class_docstrings():
    assert velkar.PyCimDatasetIter.__doc__ == "An iterator over the keys of a PyCimDataset."
    assert velkar.PyViolation.__doc__ == (
        "One finding of validate_files: the rule an object breaks, with its id, message and severity.")
    doc = velkar.PyCimDataset.__doc__
    paragraphs = doc.split("\n\n")
    assert paragraphs[0] == "The objects of one or more decoded CGMES files, keyed by identifier."
    lines = paragraphs[1].split("\n")
    assert lines[0] == "Made by `PyCimDataset.decode_file`, `decode_files` or `decode_str`."
    # Written for the Python user: no C++ names.
    for text in [velkar.__doc__, doc, velkar.PyCimDataset.drop_blocks.__doc__]:
        for internal in ("::", "RdfBlock", "CimElement", "CimDataset."):
            assert internal not in text.replace("PyCimDataset.", ""), internal


SIGNATURES = [
    ("decode_file", "(path)"),
    ("decode_files", "(paths)"),
    ("decode_str", "(content)"),
    ("merge", "($self, other)"),
    ("drop_blocks", "($self)"),
    ("drop_sparql_store", "($self)"),
    ("get", "($self, mrid)"),
    ("mrids", "($self)"),
    ("by_type", "($self)"),
    ("count_type", "($self, type_name)"),
    ("get_type", "($self, type_name)"),
    ("entries", "($self)"),
    ("to_xml_for_profile", "($self, profile)"),
    ("query", "($self, sparql)"),
    ("write_xml_files", "($self, dir, profiles)"),
]


def test_method_table_order_and_text_signatures():
    members = [name for name, _ in SIGNATURES]
    own = [n for n in velkar.PyCimDataset.__dict__ if not n.startswith("__")]
    assert own == members
    for name, signature in SIGNATURES:
        method = getattr(velkar.PyCimDataset, name)
        assert method.__text_signature__ == signature, name
        assert not method.__doc__.startswith(name), name
    for name in ("decode_file", "decode_files", "decode_str"):
        assert isinstance(velkar.PyCimDataset.__dict__[name], staticmethod)


def test_validate_files_signature():
    sig = inspect.signature(velkar.validate_files)
    assert str(sig) == "(paths, profiles=None, solved=None, common=False, quality=False, silence=None)"
    assert velkar.validate_files.__doc__.startswith("Validate a set of CGMES profile files using two-phase validation.")
    assert velkar.validate_files.__module__ == "velkar"


def test_method_docstrings_are_exact():
    assert velkar.PyCimDataset.decode_file.__doc__ == "Parse a single CGMES RDF/XML file."
    assert velkar.PyCimDataset.merge.__doc__ == (
        "Merge another dataset into this one (other becomes empty after the call).\n\n"
        "An object both hold keeps the fields of both. A field the schema holds as\n"
        "many-valued (a reference list, Model.profile) keeps the values of both, this\n"
        "dataset's first, duplicates kept; any other field takes other's value where\n"
        "other gives one. The object is of the more specific class when one class\n"
        "descends from the other, else of this dataset's class.\n"
        "Do not pass the same object as both self and other."
    )
    assert velkar.PyCimDataset.count_type.__doc__.startswith(
        "Return the number of elements of the given CIM type (0 if unknown).\n\nAn O(1) index lookup that copies nothing into Python \u2014 use"
    )
    assert "\u2192" in velkar.PyCimDataset.get_type.__doc__
    assert velkar.PyCimDataset.query.__doc__.splitlines()[0] == "Run a SPARQL 1.1 query over this dataset."


BINDING_ERRORS = [
    # (callable, args, kwargs)
    (lambda ds: ds.get(), (), {}),
    (lambda ds: ds.get("a", "b"), (), {}),
    (lambda ds: ds.get(mrid="a", other=1), (), {}),
    (lambda ds: ds.get("a", mrid="a"), (), {}),
    (lambda ds: ds.mrids(1), (), {}),
    (lambda ds: ds.write_xml_files("x"), (), {}),
    (lambda ds: velkar.PyCimDataset.decode_str(), (), {}),
    (lambda ds: velkar.PyCimDataset.decode_str(text="x"), (), {}),
    (lambda ds: velkar.validate_files(), (), {}),
    (lambda ds: velkar.validate_files([], paths=[]), (), {}),
]


@pytest.mark.parametrize("call", [c for c, _, _ in BINDING_ERRORS])
def test_binding_errors_are_type_errors(tiny, call):
    with pytest.raises(TypeError):
        call(tiny)


def test_arguments_by_keyword(tiny, tmp_path):
    assert tiny.get(mrid="_a1000000-0000-4000-8000-000000000021")["name"] == "Line 1-2"
    assert tiny.count_type(type_name="Terminal") == 4
    ds = velkar.PyCimDataset.decode_str(content=document())
    assert len(ds) == 0
    tiny.write_xml_files(profiles=["EQ"], dir=str(tmp_path))
    assert (tmp_path / "EQ.xml").is_file()


WRONG_TYPES = [
    ("get", lambda ds: ds.get(5), "mrid"),
    ("count_type", lambda ds: ds.count_type(None), "type_name"),
    ("get_type", lambda ds: ds.get_type(b"Terminal"), "type_name"),
    ("to_xml_for_profile", lambda ds: ds.to_xml_for_profile(1), "profile"),
    ("query", lambda ds: ds.query(1), "sparql"),
    ("merge", lambda ds: ds.merge({}), "other"),
    ("write_xml_files dir", lambda ds: ds.write_xml_files(1, []), "dir"),
    ("write_xml_files profiles str", lambda ds: ds.write_xml_files("x", "EQ"), "profiles"),
    ("write_xml_files profiles items", lambda ds: ds.write_xml_files("x", [1]), "profiles"),
    ("decode_file", lambda ds: velkar.PyCimDataset.decode_file(None), "path"),
    ("decode_files str", lambda ds: velkar.PyCimDataset.decode_files("a.xml"), "paths"),
    ("decode_files set", lambda ds: velkar.PyCimDataset.decode_files({"a.xml"}), "paths"),
    ("decode_str", lambda ds: velkar.PyCimDataset.decode_str(b"<x/>"), "content"),
]


@pytest.mark.parametrize("case", WRONG_TYPES, ids=[c[0] for c in WRONG_TYPES])
def test_wrong_argument_types_name_the_argument(tiny, case):
    _, call, name = case
    with pytest.raises(TypeError) as err:
        call(tiny)
    assert str(err.value).startswith(f"argument '{name}': ")


def test_slots_refuse_non_str_keys(tiny):
    before = len(tiny)
    for call in (lambda: tiny[1], lambda: 1 in tiny, lambda: tiny.__setitem__(1, {}), lambda: tiny.__delitem__(1)):
        with pytest.raises(TypeError):
            call()
    assert len(tiny) == before


def test_str_given_for_paths_decodes_nothing(tmp_path):
    with pytest.raises(TypeError) as err:
        velkar.PyCimDataset.decode_files(EXAMPLE_FILES[0])
    assert "str" in str(err.value)


NUL_PATHS = [
    lambda: velkar.PyCimDataset.decode_file(EXAMPLE_FILES[0] + "\0ignored"),
    lambda: velkar.PyCimDataset.decode_files([EXAMPLE_FILES[0], EXAMPLE_FILES[1] + "\0"]),
    lambda: velkar.validate_files([EXAMPLE_FILES[0] + "\0x"]),
]


@pytest.mark.parametrize("call", NUL_PATHS)
def test_nul_in_a_path_is_refused_not_truncated(call):
    with pytest.raises(ValueError) as err:
        call()
    assert "null" in str(err.value)


def test_os_errors_carry_the_system_text(tmp_path):
    with pytest.raises(RuntimeError) as err:
        velkar.PyCimDataset.decode_file(str(tmp_path / "missing.xml"))
    assert str(err.value) == "No such file or directory (os error 2)"


def test_second_thread_waits_for_a_busy_dataset_and_completes():
    """Writing a real model holds the dataset for a while; readers on other threads wait for
    it (without holding the interpreter lock) and then get their answer."""
    files = real_model_files("MicroGrid")
    ds = velkar.PyCimDataset.decode_files(files)
    some = ds.mrids()[:50]
    expected = {m: ds.get(m) for m in some}
    errors = []
    stop = threading.Event()

    def writer():
        try:
            while not stop.is_set():
                assert ds.to_xml_for_profile("EQ").startswith("<?xml")
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    def reader():
        try:
            for _ in range(20):
                for m in some:
                    assert ds.get(m) == expected[m]
                    assert m in ds
        except Exception as e:  # pragma: no cover
            errors.append(e)

    writers = [threading.Thread(target=writer) for _ in range(2)]
    readers = [threading.Thread(target=reader) for _ in range(3)]
    for t in writers + readers:
        t.start()
    for t in readers:
        t.join(timeout=120)
        assert not t.is_alive(), "a reader hung"
    stop.set()
    for t in writers:
        t.join(timeout=120)
        assert not t.is_alive(), "a writer hung"
    assert errors == []


LONG_CALLS_CHILD = """
import sys, threading, time, velkar
from conftest import real_model_files

files = real_model_files("SmallGrid")
ds = velkar.PyCimDataset.decode_files(files)
calls = {
    "decode_files": lambda: velkar.PyCimDataset.decode_files(files),
    "to_xml_for_profile": lambda: ds.to_xml_for_profile("EQ"),
    "validate_files": lambda: velkar.validate_files(files),
}
assert velkar._call_counts()[0] == 0
seen = []
current = None
done = False


def watch():
    while not done:
        if velkar._call_counts()[0] and current not in seen:
            seen.append(current)
        time.sleep(0)  # gives the lock up: the main thread goes on to its next call


old = sys.getswitchinterval()
sys.setswitchinterval(30)
watcher = threading.Thread(target=watch)
watcher.start()
try:
    for name, call in calls.items():
        current = name
        # The watcher may be woken too late to see a short call (the call then takes the lock
        # back before it): the call is made again until the watcher has seen it running (for a
        # minute at most; then the assertion below tells).
        deadline = time.monotonic() + 60
        while name not in seen and time.monotonic() < deadline:
            call()
finally:
    done = True
    watcher.join()
    sys.setswitchinterval(old)
assert seen == list(calls), seen
print("ok")
"""


def test_other_threads_run_while_a_long_call_works():
    """Decoding, writing and validating give the interpreter lock up while they work. Another
    thread watches for the call: a call counts as running (velkar._call_counts, of the test
    module, so in a child) from the moment it is made until it returns, both with the lock held,
    so a thread that sees it running ran while the call had the lock given up. With a switch
    interval so long that the interpreter never preempts, the watcher, waiting for the lock, gets
    it only when a call gives it up; on a busy machine the system may wake it only after a short
    call has taken the lock back, so each call is made until the watcher has seen it."""
    real_model_files("SmallGrid")  # skips without the real models
    child = subprocess.run([sys.executable, "-c", LONG_CALLS_CHILD], env=child_env(hooks=True),
                           capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, child.stdout + child.stderr
    assert child.stdout.strip() == "ok"


def test_concurrent_edits_and_opposite_merges_do_not_deadlock():
    """Each call holds at most one dataset mutex, so merges in both directions, edits and
    reads on several threads all finish."""
    files = real_model_files("SmallGrid")
    a = velkar.PyCimDataset.decode_files(files)
    b = velkar.PyCimDataset.decode_files(files)
    total = len(a)
    errors = []

    def merger(x, y):
        try:
            for _ in range(10):
                x.merge(y)
        except Exception as e:  # pragma: no cover
            errors.append(e)

    def editor(ds, prefix):
        try:
            for i in range(200):
                key = f"{prefix}{i}"
                ds[key] = {"_type": "Terminal", "id": key, "description": "", "energy_ident_code_eic": "",
                           "m_rid": "", "name": key, "short_name": ""}
                ds.get(key)
        except Exception as e:  # pragma: no cover
            errors.append(e)

    threads = [
        threading.Thread(target=merger, args=(a, b)),
        threading.Thread(target=merger, args=(b, a)),
        threading.Thread(target=editor, args=(a, "a")),
        threading.Thread(target=editor, args=(b, "b")),
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
        assert not t.is_alive(), "a thread hung"
    assert errors == []
    # Nothing was lost: every object and every added terminal is in one of the two datasets.
    keys = set(a.mrids()) | set(b.mrids())
    assert {f"a{i}" for i in range(200)} <= keys
    assert {f"b{i}" for i in range(200)} <= keys
    assert len(keys) == total + 400
