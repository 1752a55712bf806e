"""Calls on a thread with a small stack: the module keeps its large data off the caller's stack,
so every call works on the smallest thread stack Python allows. Each run is a child interpreter,
so that a stack overflow fails the test instead of ending the test run."""

import os

import pytest

from conftest import assert_clean, real_model_files, run_python

# Sanitizer instrumentation makes every frame several times larger: what is measured here is
# the stack of the plain build.
SANITIZED = "LD_PRELOAD" in os.environ

# Everything the module offers, run once on a thread with a 32 KiB stack (the first call of the
# process included, with its one-time set-up) and once on the main thread; the two summaries
# must be alike.
CHILD = """
import os, sys, tempfile, threading, velkar

files = sys.argv[1:]


def work():
    ds = velkar.PyCimDataset.decode_files(files)
    one = velkar.PyCimDataset.decode_file(files[0])
    with open(files[0], encoding="utf-8") as f:
        text = velkar.PyCimDataset.decode_str(f.read())
    findings = sorted(str(v) for v in velkar.validate_files(files))
    count = ds.query("SELECT (COUNT(*) AS ?n) WHERE { ?s ?p ?o }")
    eq = ds.to_xml_for_profile("EQ")
    with tempfile.TemporaryDirectory() as folder:
        ds.write_xml_files(folder, ["EQ", "SSH"])
        back = velkar.PyCimDataset.decode_files([os.path.join(folder, p + ".xml") for p in ("EQ", "SSH")])
    line = ds.get_type("ACLineSegment")[0]
    ds["_copy"] = {**line, "name": "copy"}
    one.merge(text)
    return (len(ds), len(one), len(text), len(findings), hash(tuple(findings)), repr(count), len(eq), len(back),
            ds["_copy"]["name"])


got = {}


def on_small_stack():
    try:
        got["small"] = work()
    except BaseException as e:  # reported by the main thread
        got["small"] = repr(e)


threading.stack_size(32 * 1024)
thread = threading.Thread(target=on_small_stack)
thread.start()
thread.join()
threading.stack_size(0)
main = work()
print("alike" if got["small"] == main else f"differ: {got['small']!r} != {main!r}")
"""


@pytest.mark.skipif(SANITIZED, reason="sanitizer frames are larger than the plain build's")
@pytest.mark.parametrize("model", ["SmallGrid", "MicroGrid"])
def test_every_call_works_on_a_thread_with_a_32_kib_stack(model):
    # SmallGrid decodes on the pool in parts (files of several MB), MicroGrid file by file.
    files = real_model_files(model)
    done = run_python(CHILD, *files, timeout=600)
    assert_clean(done, "alike\n")
