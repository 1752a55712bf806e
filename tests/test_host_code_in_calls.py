"""The program's own code that runs inside a long call (signal handlers, run by the call's poll
while the work goes on) runs outside the call's work: what it builds, edits or asks for lives
where it would outside the call, and stays whole once the call's results are dropped."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import generated_set

TESTS = Path(__file__).resolve().parent
TINY_EQ = TESTS.parent / "examples" / "TinyGrid_EQ.xml"

# A SIGALRM handler fires every few milliseconds during the call; each time it edits a dataset
# the program keeps, decodes a small one it keeps too, and queries the kept one. Then the call's
# result is dropped, the same large work runs again (reusing whatever memory the first one had),
# and everything the handlers made is read back and compared with what it should be.
CHILD = """
import gc, signal, sys, time, velkar
kind, tiny_path, files = sys.argv[1], sys.argv[2], sys.argv[3:]
tiny = open(tiny_path, encoding="utf-8").read()
keep = velkar.PyCimDataset.decode_str(tiny)
first = sorted(keep.mrids())[0]
template = keep[first]
type_name = template["_type"]
count_query = "SELECT (COUNT(*) AS ?n) WHERE { ?s ?p ?o }"
decoded = []
answers = []
fired = 0

busy = False

def handler(signum, frame):
    # The handler's own calls run the handlers again when the timer fired meanwhile: one at a time.
    global fired, busy
    if busy:
        return
    busy = True
    try:
        handle()
    finally:
        busy = False

def handle():
    global fired
    fired += 1
    keep[f"made_in_handler_{fired}"] = template
    decoded.append(velkar.PyCimDataset.decode_str(tiny))
    answers.append(keep.query(count_query))
    if kind == "query" and fired == 40:
        raise KeyboardInterrupt

big = velkar.PyCimDataset.decode_files(files)
big.query("ASK { ?s ?p ?o }")
calls = {
    "decode": lambda: velkar.PyCimDataset.decode_files(files),
    "validate": lambda: velkar.validate_files(files),
    "query": lambda: big.query(ENDLESS_QUERY),
}
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
try:
    result = calls[kind]()
except KeyboardInterrupt:
    result = None
    assert kind == "query"
signal.setitimer(signal.ITIMER_REAL, 0, 0)
signal.signal(signal.SIGALRM, signal.SIG_IGN)
during = fired
assert during > 0, "no handler ran during the call"
# Drop what the call made (and the dataset it read), let it be freed, and fill that memory again.
del result, big
gc.collect()
time.sleep(0.5)
again = calls["decode"]() if kind != "validate" else calls["validate"]()
del again
gc.collect()
time.sleep(0.2)
def as_made(key):
    # The template as assigned under key: the key is its identifier, and the m_rid it was read
    # with (the identifier's own) follows it.
    return {**template, "id": key, "m_rid": key}
for i in range(1, fired + 1):
    made = keep[f"made_in_handler_{i}"]
    assert made == as_made(f"made_in_handler_{i}"), (i, made)
typed = keep.get_type(type_name)
assert sum(1 for element in typed if element in (template, as_made(element["id"]))) == fired + 1, typed
entries = keep.entries()
assert len(entries) == len(keep)
for small in decoded:
    assert sorted(small.mrids()) == sorted(velkar.PyCimDataset.decode_str(tiny).mrids())
    assert small[first] == template
assert keep.query(count_query) == keep.query(count_query)
print("ok", during)
""".replace("ENDLESS_QUERY", repr('ASK { ?a ?p ?o . ?b ?q ?o2 . FILTER(STR(?o2) = CONCAT(STR(?o), "#")) }'))


@pytest.fixture(scope="module")
def large_set(tmp_path_factory):
    """Ten times SmallGrid: long enough for a few hundred handler runs inside one call."""
    return generated_set(tmp_path_factory, 10)


@pytest.mark.parametrize("kind", ["decode", "validate", "query"])
def test_signal_handlers_that_edit_decode_and_query_inside_a_long_call_leave_nothing_dangling(kind, large_set):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(TESTS)] + sys.path)
    try:
        done = subprocess.run(
            [sys.executable, "-c", CHILD, kind, str(TINY_EQ), *large_set], env=env, capture_output=True,
            text=True, timeout=600,
        )
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the child did not finish: {e.stdout!r} {e.stderr!r}")
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr[-3000:]}"
    assert done.stdout.startswith("ok"), done.stdout + done.stderr[-3000:]
    for mark in ("Sanitizer", "Fatal", "terminate"):
        assert mark not in done.stderr, done.stderr[-3000:]
