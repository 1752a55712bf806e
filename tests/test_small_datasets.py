"""Many small datasets at once: a process holds a hundred thousand of them without a mapping
each, dropping thousands gives their memory back, and a set of small files holds one arena."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
import velkar

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
SANITIZED = "LD_PRELOAD" in os.environ

CHILD = """
import gc, sys, time, velkar
texts = [open(p, encoding="utf-8").read() for p in sys.argv[1:]]

def resident_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024

def mappings():
    with open("/proc/self/maps") as f:
        return sum(1 for _ in f)

# The resident size once it is below limit_mb: a dropped dataset may be freed on a worker, a
# while after the drop (a minute at most: then the caller's assertion tells).
def settled_below(limit_mb):
    gc.collect()
    deadline = time.monotonic() + 60
    while resident_mb() >= limit_mb and time.monotonic() < deadline:
        time.sleep(0.01)
    return resident_mb()

expected = [sorted(velkar.PyCimDataset.decode_str(t).mrids()) for t in texts]
maps_before, before = mappings(), resident_mb()
held = [velkar.PyCimDataset.decode_str(texts[i % len(texts)]) for i in range(100_000)]
maps_held = mappings()
# Every one is whole, and they add a few hundred mappings, not one each (the default limit of a
# process is 65,530).
for i in range(0, len(held), 997):
    assert sorted(held[i].mrids()) == expected[i % len(texts)], i
assert maps_held - maps_before < 2000, (maps_before, maps_held)
del held
settled_below(before + 64)
# Twenty thousand dropped give their memory back, over and over.
for round in range(3):
    held = [velkar.PyCimDataset.decode_str(texts[i % len(texts)]) for i in range(20_000)]
    holding = resident_mb()
    del held
    after = settled_below(before + 64)
    assert holding - before > 100, (before, holding)
    assert after - before < 64, (round, before, holding, after)
    assert mappings() - maps_before < 2000
# Whole sets of the four files: each holds one arena (the later files' new objects copied into
# the first's), about 32 KB a set where an arena per file took 53.
whole = sorted(velkar.PyCimDataset.decode_files(sys.argv[1:]).mrids())
before = resident_mb()
held = [velkar.PyCimDataset.decode_files(sys.argv[1:]) for _ in range(10_000)]
per_set_kb = (resident_mb() - before) * 1024 / len(held)
assert per_set_kb < 44, per_set_kb
assert all(sorted(held[i].mrids()) == whole for i in range(0, len(held), 997))
del held
after = settled_below(before + 64)
assert after - before < 64, (before, after)
print("ok")
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator keeps freed memory in quarantine")
def test_a_hundred_thousand_small_datasets_are_held_at_once_and_dropped_ones_give_their_memory_back():
    files = sorted(str(p) for p in EXAMPLES.glob("TinyGrid_*.xml"))
    assert len(files) == 4
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), *files], capture_output=True,
                          text=True, timeout=600, env=dict(os.environ))
    assert done.returncode == 0, done.stdout + done.stderr[-3000:]
    assert done.stdout.strip() == "ok", done.stdout


def test_a_set_of_small_files_reads_and_writes_as_the_files_merged_one_after_another():
    # decode_files copies the later small files' new objects into the set's memory; a.merge(b)
    # keeps every file's memory: the objects, their fields in order and the written documents
    # are the same either way, whichever order the files come in.
    files = sorted(str(p) for p in EXAMPLES.glob("TinyGrid_*.xml"))
    for order in (files, files[::-1]):
        whole = velkar.PyCimDataset.decode_files(order)
        stepwise = velkar.PyCimDataset.decode_file(order[0])
        for path in order[1:]:
            stepwise.merge(velkar.PyCimDataset.decode_file(path))
        assert sorted(whole.mrids()) == sorted(stepwise.mrids())  # a table's order is the process's own
        assert whole.by_type() == stepwise.by_type()
        for mrid in whole.mrids():
            assert list(whole[mrid].items()) == list(stepwise[mrid].items()), mrid
        for profile in ("EQ", "SSH", "TP", "SV"):
            assert whole.to_xml_for_profile(profile) == stepwise.to_xml_for_profile(profile), profile
