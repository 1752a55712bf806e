"""Running out of memory in the middle of a change or a conversion, merges that meet another
thread, and the ends of interpreters: each case runs in a child, since the faults it guards
against end or hang the process."""

import subprocess

import pytest

from conftest import EXAMPLE_FILES, REAL_DATA, child_env, run_python

from test_runtime_faults import SANITIZED

# A query that runs until it is stopped even on the hundred triples of one TinyGrid file: a cross
# product of five patterns (10^10 rows), each row tested by a filter that never holds.
ENDLESS_QUERY = (
    'ASK { ?a ?p ?o . ?b ?q ?o2 . ?c ?r ?o3 . ?d ?s ?o4 . ?e ?t ?o5 . '
    'FILTER(STR(?o5) = CONCAT(STR(?o), STR(?o2), STR(?o3), STR(?o4), "#")) }'
)


def run_child(code: str, *args: str, timeout: float = 300) -> subprocess.CompletedProcess:
    # The test build of the module: some children wait for a call to begin (_call_counts).
    env = child_env(hooks=True)
    # One malloc arena, large blocks mapped and unmapped on their own: memory freed before a trial
    # goes back to the system, so the limit bites in the call rather than in reused free space.
    env.update(MALLOC_ARENA_MAX="1", MALLOC_MMAP_THRESHOLD_="131072", MALLOC_TRIM_THRESHOLD_="131072")
    done = run_python(code, *args, timeout=timeout, env=env)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr[-3000:]}"
    for mark in ("terminate called", "Fatal Python error", "poisoned lock"):
        assert mark not in done.stderr, done.stderr[-3000:]
    return done


def small_grid():
    folder = REAL_DATA / "SmallGrid"
    if not folder.is_dir():
        pytest.skip("SmallGrid not available")
    return sorted(str(p) for p in folder.glob("*.xml"))


# The limit is stepped over a range of margins above what the process holds: the tight ones fail
# the call part-way, the loose ones let it finish. Every trial must end in success or MemoryError,
# never an abort or a poisoned dataset, and afterwards each dataset must be whole: as it was after
# a MemoryError, as the call made it after a success. The child prints the outcomes it saw.
LIMITS = """
import gc, resource

def limited(headroom_kib, work):
    gc.collect()
    with open("/proc/self/statm") as f:
        now = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (now + headroom_kib * 1024, resource.RLIM_INFINITY))
    try:
        work()
        return "ok"
    except MemoryError:
        return "MemoryError"
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

def margins():
    return [0, 64, 128, 256, 512, 768] + [1024 * m for m in (1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128)]

def whole(ds):
    # Everything a caller reads back: the mRIDs, the classes and every element dict.
    return (len(ds), sorted(ds.mrids()), {k: sorted(v) for k, v in ds.by_type().items() if v}, ds.entries())
"""


MERGE_CHILD = LIMITS + """
import sys, velkar
files = sys.argv[1:]
equipment = [f for f in files if "_EQ_" in f and "_BD_" not in f]
rest = [f for f in files if f not in equipment]
merged = velkar.PyCimDataset.decode_files(equipment)
merged.merge(velkar.PyCimDataset.decode_files(rest))
expected = whole(merged)
del merged
a_before = b_before = None
outcomes = []
for margin in margins():
    a = velkar.PyCimDataset.decode_files(equipment)
    b = velkar.PyCimDataset.decode_files(rest)
    if a_before is None:
        a_before, b_before = whole(a), whole(b)
    outcome = limited(margin, lambda: a.merge(b))
    outcomes.append(outcome)
    if outcome == "ok":
        assert whole(a) == expected, margin
        assert len(b) == 0, margin
    else:
        assert whole(a) == a_before, margin
        assert whole(b) == b_before, margin
    # Both stay usable: the merge runs again and gives the merged dataset.
    a.merge(b)
    assert whole(a) == expected and len(b) == 0, margin
print(" ".join(outcomes))
"""


EDIT_CHILD = LIMITS + """
import sys, velkar
files = sys.argv[1:]
ds = velkar.PyCimDataset.decode_files(files)
lines = ds.by_type()["ACLineSegment"]
outcomes = []
for margin in margins():
    for mrid in lines[:3]:
        before = whole(ds)
        changed = dict(ds[mrid], name="renamed under a limit", description="x" * (1 << 21))
        outcome = limited(margin, lambda: ds.__setitem__(mrid, changed))
        outcomes.append(outcome)
        if outcome == "ok":
            assert ds[mrid]["name"] == "renamed under a limit", margin
            ds[mrid] = before[3][mrid]
        assert whole(ds) == before, margin
        outcome = limited(margin, lambda: ds.__delitem__(mrid))
        outcomes.append(outcome)
        if outcome == "ok":
            assert mrid not in ds, margin
            ds[mrid] = before[3][mrid]
        assert len(ds) == before[0] and ds[mrid] == before[3][mrid], margin
print(" ".join(outcomes))
"""


CONVERSION_CHILD = LIMITS + """
import sys, velkar
call = sys.argv[1]
files = sys.argv[2:]
ds = velkar.PyCimDataset.decode_files(files)
line = ds.by_type()["ACLineSegment"][0]
before = whole(ds)
calls = {
    "entries": lambda: ds.entries(),
    "get_type": lambda: ds.get_type("Terminal"),
    "get": lambda: [ds.get(m) for m in before[1][:2000]],
    "getitem": lambda: [ds[m] for m in before[1][:2000]],
    "setitem": lambda: ds.__setitem__(line, dict(before[3][line], description="y" * 100000)),
}
outcomes = []
for margin in margins():
    outcomes.append(limited(margin, calls[call]))
    if call == "setitem":
        ds[line] = before[3][line]
    assert whole(ds) == before, margin
print(" ".join(outcomes))
"""


@pytest.mark.skipif(SANITIZED, reason="address-space limits and sanitizer shadow memory do not mix")
def test_running_out_of_memory_in_a_merge_leaves_both_datasets_whole():
    done = run_child(MERGE_CHILD, *small_grid())
    outcomes = done.stdout.split()
    # The tight margins must have hit the merge and the loose ones let it finish.
    assert "MemoryError" in outcomes and "ok" in outcomes, done.stdout


@pytest.mark.skipif(SANITIZED, reason="address-space limits and sanitizer shadow memory do not mix")
def test_running_out_of_memory_in_item_assignment_and_deletion_never_poisons():
    done = run_child(EDIT_CHILD, *small_grid())
    outcomes = done.stdout.split()
    assert "MemoryError" in outcomes and "ok" in outcomes, done.stdout


@pytest.mark.skipif(SANITIZED, reason="address-space limits and sanitizer shadow memory do not mix")
@pytest.mark.parametrize("call", ["entries", "get_type", "get", "getitem", "setitem"])
def test_running_out_of_memory_in_dict_conversions_is_memory_error(call):
    done = run_child(CONVERSION_CHILD, call, *small_grid())
    outcomes = done.stdout.split()
    assert "MemoryError" in outcomes and "ok" in outcomes, done.stdout


# --- a merge that waits for the dataset it merges into --------------------------------------------

WAITING_MERGE_CHILD = """
import os, sys, threading, time, warnings, velkar
from forked import exit_code_within
warnings.simplefilter("ignore", DeprecationWarning)  # fork() with threads running, on purpose
files = sys.argv[1:]
a = velkar.PyCimDataset.decode_files(files[:1])
b = velkar.PyCimDataset.decode_files(files[1:])
size_b = len(b)
a.query("ASK { ?s ?p ?o }")  # its store is built: the thread below goes straight to the query

# A thread holds a (its query runs until the interpreter's end stops it).
threading.Thread(target=lambda: a.query(ENDLESS_QUERY), daemon=True).start()
while velkar._call_counts()[0] == 0:
    time.sleep(0.001)

# The merge waits for a. With a switch interval longer than the test, the merging thread keeps
# the interpreter lock until it blocks, which it does only waiting for a mutex in the merge: once
# this thread runs again, the merge is waiting.
sys.setswitchinterval(1000)
started = threading.Event()
def merging():
    started.set()
    a.merge(b)
threading.Thread(target=merging, daemon=True).start()
started.wait()
sys.setswitchinterval(0.005)

# A child forked now sees b whole, or is told that b was in use when it forked; never b empty.
pid = os.fork()
if pid == 0:
    try:
        code = 10 if len(b) == size_b else 11
    except RuntimeError as e:
        code = 10 if str(e).startswith("dataset was in use by another thread when the process forked") else 12
    os._exit(code)
code = exit_code_within(pid, 60, "a child reading the merged dataset")
assert code == 10, code
print("ok")
""".replace("ENDLESS_QUERY", repr(ENDLESS_QUERY))


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator may be locked by a parent thread at fork time")
def test_a_merge_waiting_for_its_target_never_shows_the_other_dataset_empty():
    done = run_child(WAITING_MERGE_CHILD, *EXAMPLE_FILES)
    assert done.stdout == "ok\n", done.stdout + done.stderr[-3000:]


# --- the interpreter's end -------------------------------------------------------------------------


def test_an_atexit_handler_using_a_dataset_held_by_a_daemon_thread_does_not_hang():
    # The handler is registered before the import, so it runs after the module's exit hook, when
    # the thread inside the query is parked for good with the dataset held.
    done = run_child(
        """
        import atexit, sys, threading, time

        def use():
            try:
                print("len", len(ds) == size, flush=True)
            except RuntimeError as e:
                print("RuntimeError", "shutting down" in str(e), flush=True)

        atexit.register(use)
        import velkar
        ds = velkar.PyCimDataset.decode_files(sys.argv[1:])
        size = len(ds)
        ds.query("ASK { ?s ?p ?o }")
        threading.Thread(target=lambda: ds.query(ENDLESS_QUERY), daemon=True).start()
        while velkar._call_counts()[0] == 0:
            time.sleep(0.001)
        """.replace("ENDLESS_QUERY", repr(ENDLESS_QUERY)),
        *EXAMPLE_FILES,
        timeout=120,
    )
    assert done.stdout in ("len True\n", "RuntimeError True\n"), done.stdout + done.stderr[-3000:]


def test_a_subinterpreter_used_from_a_thread_can_be_destroyed():
    done = run_child(
        """
        import sys, threading
        import _xxsubinterpreters as interpreters
        path = sys.argv[1]
        sub = interpreters.create()
        code = ("import velkar\\n"
                "text = open(%r, encoding='utf-8').read()\\n"
                "assert len(velkar.PyCimDataset.decode_str(text)) > 0\\n" % path)
        worker = threading.Thread(target=interpreters.run_string, args=(sub, code))
        worker.start()
        worker.join()
        interpreters.destroy(sub)
        import velkar
        print(len(velkar.PyCimDataset.decode_files([path])) > 0)
        """,
        EXAMPLE_FILES[0],
        timeout=120,
    )
    assert done.stdout == "True\n", done.stdout + done.stderr[-3000:]
