"""Queries under pressure: out of memory while the store is built, and answers that stop early
(ASK, LIMIT, EXISTS) giving exactly what the full evaluation gives."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import velkar
from conftest import document, obj, real_model_files, ref

TESTS = Path(__file__).resolve().parent

# Decodes SmallGrid, caps the address space at its current size plus MARGIN_KB, runs the first
# query (which builds the store) and prints how it ended. The child keeps to one malloc arena, so
# that memory freed by the decoding threads is not address space the store build can reuse.
OOM_CHILD = """
    import resource, sys
    import velkar
    ds = velkar.PyCimDataset.decode_files(sys.argv[1:])
    with open("/proc/self/status") as f:
        size_kb = next(int(line.split()[1]) for line in f if line.startswith("VmSize:"))
    limit = (size_kb + MARGIN_KB) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        print("result", ds.query("ASK { ?s ?p ?o }"))
    except MemoryError:
        print("MemoryError")
    """


@pytest.mark.skipif("LD_PRELOAD" in os.environ, reason="a sanitizer runtime reserves the address space itself")
def test_out_of_memory_while_the_store_is_built_is_a_memory_error():
    files = real_model_files("SmallGrid")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(TESTS)] + sys.path)
    env["MALLOC_ARENA_MAX"] = "1"
    outcomes = {}
    # The store build takes a few MB of fresh address space beyond what the decode left free; how
    # few depends on the machine (on some, under 2 MB), so the margins start at none at all.
    for margin in [0, 512, 1024, *range(2048, 36 * 1024, 2048)]:
        code = textwrap.dedent(OOM_CHILD).replace("MARGIN_KB", str(margin))
        child = subprocess.run([sys.executable, "-c", code, *files], env=env, capture_output=True, text=True,
                               timeout=600)  # a guard against a hang, generous for a busy machine
        # Never an abort (exit 134 after "terminate called"): the call ends with MemoryError.
        assert child.returncode == 0, f"margin {margin} KB: exit {child.returncode}: {child.stderr[-2000:]}"
        assert "terminate called" not in child.stderr
        outcomes[margin] = child.stdout.strip()
    assert set(outcomes.values()) <= {"MemoryError", "result True"}, outcomes
    assert "MemoryError" in outcomes.values(), outcomes
