"""Faults around the calls rather than in their input: text Python cannot encode, running out
of memory, fork() while another thread works, interpreter exit with daemon threads inside the
module, Ctrl-C during long work. Whatever can end or hang the process runs in a child."""

import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import velkar
from conftest import EXAMPLE_FILES, REAL_DATA, child_env, document, generated_set, obj

TESTS = Path(__file__).resolve().parent
SANITIZED = "LD_PRELOAD" in os.environ


def run_child(code: str, timeout: float = 120, check: bool = True) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter with velkar and the test helpers importable."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(TESTS)] + sys.path)
    try:
        done = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)],
            env=env,
            capture_output=True,
            text=True,
            timeout=timeout,
        )
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"child did not finish within {timeout} s: {e.stdout!r} {e.stderr!r}")
    if check:
        assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr}"
    return done


def real_files(model: str):
    folder = REAL_DATA / model
    if not folder.is_dir():
        pytest.skip(f"real model {model} not available")
    return sorted(str(p) for p in folder.glob("*.xml"))


# A query that compares every triple with every other through computed strings and never finds
# a match: hours of work on MicroGrid, in little memory. Only a stop ends it within the test.
ENDLESS_QUERY = 'ASK { ?a ?p ?o . ?b ?q ?o2 . FILTER(STR(?o2) = CONCAT(STR(?o), "#")) }'


# --- text that has no UTF-8 form ---------------------------------------------------------------

LONE = "x\ud800y"
CODEC_TEXT = re.compile(r"'utf-8' codec can't encode character '\\ud800' in position \d+: surrogates not allowed")


def surrogate_calls(ds, tmp_path):
    return {
        "decode_str": lambda: velkar.PyCimDataset.decode_str(LONE),
        "decode_file": lambda: velkar.PyCimDataset.decode_file(LONE),
        "decode_files": lambda: velkar.PyCimDataset.decode_files([EXAMPLE_FILES[0], LONE]),
        "validate_files paths": lambda: velkar.validate_files([LONE]),
        "validate_files profiles": lambda: velkar.validate_files(EXAMPLE_FILES, profiles=[LONE]),
        "validate_files silence": lambda: velkar.validate_files(EXAMPLE_FILES, silence=[LONE]),
        "get": lambda: ds.get(LONE),
        "getitem": lambda: ds[LONE],
        "contains": lambda: LONE in ds,
        "delitem": lambda: ds.__delitem__(LONE),
        "setitem key": lambda: ds.__setitem__(LONE, {"_type": "Terminal"}),
        "setitem value": lambda: ds.__setitem__("t", {"_type": "Terminal", "name": LONE}),
        "count_type": lambda: ds.count_type(LONE),
        "get_type": lambda: ds.get_type(LONE),
        "to_xml_for_profile": lambda: ds.to_xml_for_profile(LONE),
        "write_xml_files dir": lambda: ds.write_xml_files(str(tmp_path / LONE), ["EQ"]),
        "write_xml_files profiles": lambda: ds.write_xml_files(str(tmp_path), [LONE]),
        "query": lambda: ds.query(f"ASK {{ ?s ?p '{LONE}' }}"),
    }


def test_lone_surrogates_in_any_string_argument_are_runtime_errors(tmp_path):
    ds = velkar.PyCimDataset.decode_str(document(obj("Terminal", "t")))
    for name, call in surrogate_calls(ds, tmp_path).items():
        with pytest.raises(RuntimeError) as err:
            call()
        assert not isinstance(err.value, UnicodeError), name
        assert CODEC_TEXT.fullmatch(str(err.value)), (name, str(err.value))
    # Nothing was changed or written by the refused calls.
    assert ds.mrids() == ["t"] and list(tmp_path.iterdir()) == []


# --- running out of memory ---------------------------------------------------------------------

# The child decodes SmallGrid, then caps its address space a little above what it uses, so that
# the call under test runs out of memory part-way. Each call must fail with MemoryError (or the
# store's own error naming the shortage) and leave the dataset usable.
OUT_OF_MEMORY_CHILD = """
import gc, glob, resource, sys, velkar
files = sorted(glob.glob(sys.argv[1] + "/*.xml"))
ds = velkar.PyCimDataset.decode_files(files)
size = len(ds)
expected_eq = len(ds.to_xml_for_profile("EQ"))
call = sys.argv[2]
outcomes = set()
for headroom_mb in (0, 1, 2, 6, 12, 24, 48):
    gc.collect()
    with open("/proc/self/statm") as f:
        now = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (now + headroom_mb * 2**20, resource.RLIM_INFINITY))
    try:
        if call == "to_xml_for_profile":
            ds.to_xml_for_profile("EQ")
        elif call == "write_xml_files":
            ds.write_xml_files(sys.argv[3], ["EQ", "SSH", "TP", "SV"])
        else:
            ds.drop_sparql_store()
            ds.query("SELECT (COUNT(*) AS ?n) WHERE { ?s ?p ?o }")
        outcomes.add("ok")
    except MemoryError:
        outcomes.add("MemoryError")
    except RuntimeError as e:  # the store names the shortage in its own error
        assert "out of memory" in str(e), e
        outcomes.add("MemoryError")
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    assert len(ds) == size
    assert len(ds.to_xml_for_profile("EQ")) == expected_eq
print(sorted(outcomes))
"""


@pytest.mark.skipif(SANITIZED, reason="address-space limits and sanitizer shadow memory do not mix")
@pytest.mark.parametrize("call", ["to_xml_for_profile", "write_xml_files", "query"])
def test_running_out_of_memory_in_a_call_that_changes_nothing_leaves_the_dataset_usable(call, tmp_path):
    folder = REAL_DATA / "SmallGrid"
    if not folder.is_dir():
        pytest.skip("SmallGrid not available")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(TESTS)] + sys.path)
    # One malloc arena, large blocks mapped and unmapped on their own: memory freed by the decode
    # goes back to the system, so the limit bites in the call rather than in reused free space.
    env.update(MALLOC_ARENA_MAX="1", MALLOC_MMAP_THRESHOLD_="131072", MALLOC_TRIM_THRESHOLD_="131072")
    done = subprocess.run(
        [sys.executable, "-c", OUT_OF_MEMORY_CHILD, str(folder), call, str(tmp_path / "out")],
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    # The tightest limit must have hit the call: otherwise the test proves nothing.
    assert "MemoryError" in done.stdout, done.stdout


# --- fork() while another thread works on a dataset --------------------------------------------

FORK_CHILD = """
import os, sys, threading, time, warnings, velkar
from forked import exit_code_within
warnings.simplefilter("ignore", DeprecationWarning)  # fork() with a thread running, on purpose
files = sys.argv[1:]
held = velkar.PyCimDataset.decode_files(files)
other = velkar.PyCimDataset.decode_files(files)
size = len(held)
held.query("ASK { ?s ?p ?o }")   # its store is built: the thread below goes straight to the query
other.query("ASK { ?s ?p ?o }")  # taken and given back before the fork

# The thread holds held's mutex for as long as its query runs, without the interpreter lock, and
# the query runs until the interpreter's end stops it. A call counts as running once the mutex
# is taken: from then on every fork lands while another thread holds the dataset and works.
worker = threading.Thread(target=lambda: held.query(ENDLESS_QUERY), daemon=True)
worker.start()
while velkar._call_counts()[0] == 0:
    time.sleep(0.001)

pid = os.fork()
if pid == 0:
    # None of the parent's calls runs in the child.
    code = 10 if velkar._call_counts()[0] == 0 else 15
    for use in (lambda: len(held), lambda: held.query("ASK { ?s ?p ?o }"), lambda: held.get("x")):
        try:
            use()
            code = 12
        except RuntimeError as e:
            if not str(e).startswith("dataset was in use by another thread when the process forked"):
                code = 13
    # Every other dataset, and new ones, work as usual in the child.
    if len(other) != size or len(velkar.PyCimDataset.decode_files(files)) != size:
        code = 14
    os._exit(code)
code = exit_code_within(pid, 60, "a child using a dataset held at fork time")
assert code == 10, code

# A child that ends through the interpreter's normal exit (its exit hook included) while the
# parent's thread works: it must not wait for a thread it does not have.
pid = os.fork()
if pid == 0:
    sys.exit(21)
code = exit_code_within(pid, 60, "a child that exits normally")
assert code == 21, code

# The parent's query runs on, undisturbed by the forks (the exit stops it), and the rest works.
assert velkar._call_counts()[0] == 1 and worker.is_alive()
assert len(other) == size
print("ok")
""".replace("ENDLESS_QUERY", repr(ENDLESS_QUERY))


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator may be locked by a parent thread at fork time")
def test_fork_while_another_thread_holds_a_dataset_gives_the_child_an_error_not_a_hang():
    files = real_files("MicroGrid")
    env = child_env(hooks=True)  # the child reads velkar._call_counts
    try:
        done = subprocess.run(
            [sys.executable, "-c", FORK_CHILD, *files], env=env, capture_output=True, text=True, timeout=240
        )
    except subprocess.TimeoutExpired:
        pytest.fail("a child of fork() hung on a dataset")
    assert done.returncode == 0 and done.stdout == "ok\n", done.stdout + done.stderr


FORK_AFTER_VALIDATE_CHILD = """
import os, sys, warnings, velkar
from forked import exit_code_within
warnings.simplefilter("ignore", DeprecationWarning)
files = sys.argv[1:]
expected = velkar.validate_files(files, common=True, quality=True)
for attempt in range(4):
    # Right after a call, while what it built may still be being freed: the child neither hangs
    # on a freeing thread it does not have nor loses anything, and ends through the normal exit.
    velkar.validate_files(files, common=True, quality=True)
    pid = os.fork()
    if pid == 0:
        again = velkar.validate_files(files, common=True, quality=True)
        sys.exit(30 if list(map(repr, again)) == list(map(repr, expected)) else 31)
    code = exit_code_within(pid, 60, "a child forked after a validation")
    assert code == 30, code
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator may be locked by a parent thread at fork time")
def test_fork_right_after_a_validation_gives_a_working_child():
    files = real_files("SmallGrid")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(TESTS)] + sys.path)
    try:
        done = subprocess.run(
            [sys.executable, "-c", FORK_AFTER_VALIDATE_CHILD, *files], env=env, capture_output=True, text=True,
            timeout=240,
        )
    except subprocess.TimeoutExpired:
        pytest.fail("fork() right after a validation hung")
    assert done.returncode == 0, done.stdout + done.stderr


# --- Ctrl-C during long work; other threads run meanwhile --------------------------------------

INTERRUPT_CHILD = """
import os, signal, sys, threading, time, velkar
# A shell that starts the test run in the background starts it with SIGINT ignored, and Python
# then installs no Ctrl-C handler of its own: install it, as an interactive session has it.
signal.signal(signal.SIGINT, signal.default_int_handler)
files = sys.argv[2:]
kind = sys.argv[1]
ds = velkar.PyCimDataset.decode_files(files)
size = len(ds)
ds.query("ASK { ?s ?p ?o }")  # the store is built beforehand: "query" times the query alone
calls = {
    "query": lambda: ds.query(ENDLESS_QUERY),
    "decode": lambda: velkar.PyCimDataset.decode_files(files),
    "validate": lambda: velkar.validate_files(files),
    "store": lambda: (ds.drop_sparql_store(), ds.query("ASK { ?s ?p ?o }")),
}
call = calls[kind]
assert velkar._call_counts()[0] == 0


def interrupt():
    # A Python thread: it runs on only while the main thread gives the interpreter lock up, and
    # a call only counts as running from the moment it is made until it returns, both with the
    # lock held. So seeing the call running proves that it gave the lock up while it worked.
    while velkar._call_counts()[0] == 0:
        time.sleep(0.001)
    os.kill(os.getpid(), signal.SIGINT)


stopped_before = velkar._call_counts()[1]
sender = threading.Thread(target=interrupt, daemon=True)  # a failing check must not hang the exit
sender.start()
result = "no result"
try:
    result = call()
except KeyboardInterrupt:
    pass
else:
    raise SystemExit("the call was not interrupted: %r" % (result if kind == "query" else type(result)))
sender.join()
assert result == "no result"
# The work ended at a stop point rather than running to completion (and then raising): a call
# whose work completes never counts as stopped. The endless query has no other way to end.
running, stopped = velkar._call_counts()
assert (running, stopped) == (0, stopped_before + 1), (running, stopped, stopped_before)
# Nothing changed, everything still works, and the stopped work did not disturb the next call,
# which completes.
assert len(ds) == size
assert ds.query("ASK { ?s ?p ?o }") is True
if kind != "query":
    call()
assert velkar._call_counts() == (0, stopped_before + 1)
print("ok")
""".replace("ENDLESS_QUERY", repr(ENDLESS_QUERY))


@pytest.fixture(scope="module")
def large_set(tmp_path_factory):
    """A file set thirty times the size of SmallGrid: a call on it works for seconds, so that
    Ctrl-C, sent as soon as the call is seen running, reaches it at one of its first stop points
    (about 20 ms apart), long before it could complete."""
    return generated_set(tmp_path_factory, 30)


@pytest.mark.parametrize("kind", ["query", "decode", "validate", "store"])
def test_ctrl_c_ends_a_long_call_with_keyboard_interrupt_and_changes_nothing(kind, request):
    files = real_files("MicroGrid") if kind == "query" else request.getfixturevalue("large_set")
    env = child_env(hooks=True)  # the child reads velkar._call_counts
    try:
        done = subprocess.run(
            [sys.executable, "-c", INTERRUPT_CHILD, kind, *files], env=env, capture_output=True, text=True,
            timeout=300,
        )
    except subprocess.TimeoutExpired:
        pytest.fail("Ctrl-C did not end the call")
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.startswith("ok"), done.stdout


# --- interpreter exit while daemon threads work inside the module ------------------------------

EXIT_CHILD = """
import sys, threading, time, velkar
files = sys.argv[2:]
ds = velkar.PyCimDataset.decode_files(files)

def forever(call):
    def run():
        while True:
            call()
    return run

def query():
    ds.drop_sparql_store()
    ds.query("SELECT (COUNT(*) AS ?n) WHERE { ?s ?p ?o }")

for call in (
    lambda: velkar.PyCimDataset.decode_files(files),
    lambda: velkar.validate_files(files),
    query,
    lambda: ds.to_xml_for_profile("EQ"),
    lambda: len(ds),
    lambda: velkar.PyCimDataset.decode_files(files),
    lambda: velkar.validate_files(files),
):
    threading.Thread(target=forever(call), daemon=True).start()
time.sleep(float(sys.argv[1]))
print("leaving")
"""


def test_interpreter_exit_with_daemon_threads_inside_the_module_is_clean():
    files = real_files("SmallGrid")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(TESTS)] + sys.path)
    # Exit lands at a different point of the work each time.
    for i in range(12):
        delay = 0.05 + 0.09 * i
        try:
            done = subprocess.run(
                [sys.executable, "-c", EXIT_CHILD, str(delay), *files], env=env, capture_output=True, text=True,
                timeout=120,
            )
        except subprocess.TimeoutExpired:
            pytest.fail(f"exit after {delay:.2f} s hung")
        assert done.returncode == 0 and done.stdout == "leaving\n", (delay, done.returncode, done.stderr[-2000:])
        assert "terminate" not in done.stderr and "Fatal" not in done.stderr, done.stderr[-2000:]
