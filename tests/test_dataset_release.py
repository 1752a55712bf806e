"""Large datasets dropped by the program are freed on a thread of the module's own: the process's
end and fork() wait for that freeing, and the program sees nothing of it (the datasets it keeps,
the next calls and the memory they may use are as if the drop had freed everything at once)."""

import os

import pytest

from conftest import REAL_DATA, assert_clean, generated_set, run_python

SANITIZED = "LD_PRELOAD" in os.environ


@pytest.fixture(scope="module")
def large_set(tmp_path_factory):
    """Five times SmallGrid: more objects than a dataset freed in place may hold."""
    return generated_set(tmp_path_factory, 5)


def run_child(code: str, args, timeout: float = 180):
    return run_python(code, *args, timeout=timeout)


# How the program ends right after dropping one or more large datasets. Each child also checks
# that a dataset it keeps is whole after the others were dropped.
EXIT_CHILD = """
import sys, threading, velkar
how, files = sys.argv[1], sys.argv[2:]
kept = velkar.PyCimDataset.decode_files(files)
size = len(kept)
a = velkar.PyCimDataset.decode_files(files)
b = velkar.PyCimDataset.decode_files(files)
assert len(a) == size > 50000, (len(a), size)
print("decoded", flush=True)
if how == "del, end of script":
    del a, b
elif how == "del, sys.exit":
    del a
    del b  # while the first may still be being freed
    assert len(kept) == size
    sys.exit(0)
elif how == "dropped by another thread, end of script":
    holder = [a]
    del a
    t = threading.Thread(target=holder.clear)
    t.start()
    t.join()
elif how == "kept to the end":
    pass
elif how == "del, then the same files again":
    del a, b
    again = velkar.PyCimDataset.decode_files(files)
    assert len(again) == size
    assert sorted(again.mrids()) == sorted(kept.mrids())
assert len(kept) == size
"""


@pytest.mark.parametrize(
    "how",
    [
        "del, end of script",
        "del, sys.exit",
        "dropped by another thread, end of script",
        "kept to the end",
        "del, then the same files again",
    ],
)
def test_dropping_large_datasets_and_exiting_at_once_ends_cleanly(how, large_set):
    assert_clean(run_child(EXIT_CHILD, [how, *large_set]), "decoded\n")


FORK_CHILD = """
import os, sys, velkar
from forked import exit_code_within
small, files = sys.argv[1].split(os.pathsep), sys.argv[2:]
expected = len(velkar.PyCimDataset.decode_files(small))
for attempt in range(3):
    ds = velkar.PyCimDataset.decode_files(files)
    del ds  # handed to the freeing thread: the fork comes while it frees
    pid = os.fork()
    if pid == 0:
        # The child has no freeing thread of its own until it drops a large dataset itself.
        n = len(velkar.PyCimDataset.decode_files(small))
        big = velkar.PyCimDataset.decode_files(files)
        del big
        sys.exit(30 if n == expected else 31)
    code = exit_code_within(pid, 120, "a child forked right after a dataset was dropped")
    assert code == 30, code
print("ok")
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator may be locked by a parent thread at fork time")
def test_fork_right_after_dropping_a_large_dataset_gives_a_working_child(large_set):
    small = sorted(str(p) for p in (REAL_DATA / "SmallGrid").glob("*.xml"))
    assert_clean(run_child(FORK_CHILD, [os.pathsep.join(small), *large_set]), "ok\n")
