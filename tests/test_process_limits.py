"""Calls in a process the system limits: no thread may start, few CPUs may be used, Ctrl-C comes
while a set of files is being written. Each runs in a child of its own."""

import json
import os
import shutil
import subprocess

import pytest

import velkar
from conftest import REAL_DATA, run_python



def run_child(code: str, *args: str, env_extra=None, timeout: float = 180):
    done = run_python(code, *args, timeout=timeout, env_extra=env_extra)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr}"
    return done


@pytest.fixture(scope="module")
def small_grid():
    folder = REAL_DATA / "SmallGrid"
    if not folder.is_dir():
        pytest.skip("SmallGrid not available")
    # About 8 MB in all: decode_files and validate_files share the files out to workers.
    return sorted(str(p) for p in folder.glob("*.xml"))


def outcome_of(files):
    """What the decode and the validation of files give, in a form that does not depend on the
    process (hash order)."""
    ds = velkar.PyCimDataset.decode_files(files)
    findings = sorted([f.rule_id, f.object_id] for f in velkar.validate_files(files, solved=False, common=True, quality=True))
    return {"objects": sorted(ds.mrids()), "findings": findings}


OUTCOME = """
import json, sys, velkar
from test_process_limits import outcome_of
print(json.dumps(outcome_of(sys.argv[1:])))
"""

# RLIMIT_NPROC counts the processes and threads of the real user, and does not hold for root: as
# root the child becomes nobody first (the official data and the build are readable by all).
NO_THREADS = """
import json, os, resource, sys, threading
if os.getuid() == 0:
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)
resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
try:
    threading.Thread(target=lambda: None).start()
    raise SystemExit("a thread started under RLIMIT_NPROC")
except RuntimeError:
    pass
import velkar
from test_process_limits import outcome_of
outcome = outcome_of(sys.argv[1:])
outcome["threads"] = len(os.listdir("/proc/self/task"))
print(json.dumps(outcome))
"""


def test_without_threads_every_call_works_on_the_calling_thread(small_grid):
    expected = json.loads(run_child(OUTCOME, *small_grid).stdout)
    assert expected["objects"] and expected["findings"]
    got = json.loads(run_child(NO_THREADS, *small_grid).stdout)
    assert got.pop("threads") == 1
    assert got == expected


# The child may use `cpus` CPUs of its affinity mask; the executor starts no more workers than
# that, and the calls give what they give with every CPU.
FEW_CPUS = """
import json, os, sys, velkar
cpus = int(sys.argv[1])
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:cpus])
from test_process_limits import outcome_of
outcome = outcome_of(sys.argv[2:])
outcome["threads"] = len(os.listdir("/proc/self/task"))
print(json.dumps(outcome))
"""


def test_the_executor_starts_one_worker_per_cpu_the_process_may_use(small_grid):
    expected = json.loads(run_child(OUTCOME, *small_grid).stdout)
    available = len(os.sched_getaffinity(0))
    for cpus in sorted({1, min(2, available), min(3, available)}):
        got = json.loads(run_child(FEW_CPUS, str(cpus), *small_grid).stdout)
        # The main thread and at most one worker per CPU.
        assert got.pop("threads") <= 1 + cpus, cpus
        assert got == expected, cpus


# Raises SIGINT in the first fsync of the process: Ctrl-C while the files of a set are flushed,
# once every document is written and before any is renamed over its old file.
SIGINT_AT_FSYNC = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>

int fsync(int fd) {
    static int raised;
    static int (*next)(int);
    if (next == NULL) next = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if (!__atomic_exchange_n(&raised, 1, __ATOMIC_SEQ_CST) && getenv("SIGINT_AT_FSYNC") != NULL) raise(SIGINT);
    return next(fd);
}
"""

WRITE_INTERRUPTED = """
import os, signal, sys, velkar
# A shell that starts the test run in the background starts it with SIGINT ignored, and Python
# then installs no Ctrl-C handler of its own: install it, as an interactive session has it.
signal.signal(signal.SIGINT, signal.default_int_handler)
out = sys.argv[1]
files = sys.argv[2:]
ds = velkar.PyCimDataset.decode_files(files)
profiles = ["EQ", "SSH", "TP", "SV", "GL"]
os.environ["SIGINT_AT_FSYNC"] = "1"
try:
    ds.write_xml_files(out, profiles)
    print("returned")
except KeyboardInterrupt:
    print("interrupted")
"""


def test_ctrl_c_while_a_set_is_flushed_stops_it_before_any_file_is_replaced(small_grid, tmp_path):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler for the fsync shim")
    shim = tmp_path / "sigint_at_fsync.so"
    source = tmp_path / "sigint_at_fsync.c"
    source.write_text(SIGINT_AT_FSYNC)
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", str(shim), str(source), "-ldl"], check=True)
    out = tmp_path / "out"
    out.mkdir()
    profiles = ["EQ", "SSH", "TP", "SV", "GL"]
    for profile in profiles:
        (out / f"{profile}.xml").write_text("old\n")
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(shim)]))
    done = run_child(WRITE_INTERRUPTED, str(out), *small_grid, env_extra={"LD_PRELOAD": preload})
    # The interrupt came before the renames: the call stops, and every old file is as it was,
    # with no temporary file left beside it.
    assert done.stdout.split() == ["interrupted"], done.stdout + done.stderr
    assert sorted(p.name for p in out.iterdir()) == sorted(f"{p}.xml" for p in profiles)
    for profile in profiles:
        assert (out / f"{profile}.xml").read_text() == "old\n", profile
