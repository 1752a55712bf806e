"""Every kind of call in a process whose memory runs out, and threads that start when none is
left: the outcome is the call's result or MemoryError, never the end of the process (a signal,
or the C library giving up on a thread's thread-local data). Each case runs in a child; what is
checked is the outcome, never how long anything takes (a generous timeout only turns a hang into
a failure)."""

import os
import shutil
import struct
import subprocess

import pytest

import velkar
from conftest import REAL_DATA, run_python

SANITIZED = "LD_PRELOAD" in os.environ


def small_grid():
    folder = REAL_DATA / "SmallGrid"
    if not folder.is_dir():
        pytest.skip("SmallGrid not available")
    return sorted(str(p) for p in folder.glob("*.xml"))


def run_child(code: str, *args: str, env_extra=None, timeout: float = 600):
    done = run_python(code, *args, timeout=timeout, env_extra=env_extra)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr[-3000:]}"
    for mark in ("terminate called", "Fatal Python error", "thread-local data"):
        assert mark not in done.stderr, done.stderr[-3000:]
    return done


# --- the module's thread-local block ---------------------------------------------------------------


def tls_segment_and_flags(path: str):
    """The size of the PT_TLS segment of an ELF64 shared object (0 without one) and whether its
    dynamic section sets DF_STATIC_TLS (its thread-local data lives in the static TLS block)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, "not a little-endian ELF64 file"
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    tls_size, static_tls = 0, False
    for i in range(phnum):
        p_type, _flags, p_offset, _vaddr, _paddr, _filesz, p_memsz, _align = struct.unpack_from(
            "<IIQQQQQQ", data, phoff + i * phentsize)
        if p_type == 7:  # PT_TLS
            tls_size = p_memsz
        elif p_type == 2:  # PT_DYNAMIC
            for at in range(p_offset, p_offset + _filesz, 16):
                tag, value = struct.unpack_from("<qQ", data, at)
                if tag == 0:
                    break
                if tag == 30:  # DT_FLAGS
                    static_tls = bool(value & 0x10)  # DF_STATIC_TLS
    return tls_size, static_tls


def test_the_modules_thread_local_block_is_a_few_words_in_the_static_block():
    # Thread-local data of a module loaded at run time is made by the C library on a thread's
    # first use, and when that fails the library ends the process. The module's own is placed in
    # the static block at load time instead (made with each thread), and kept small so that the
    # room the C library keeps there for modules is left to others too; larger per-thread state
    # is made on the heap, where running out is a MemoryError.
    size, static_tls = tls_segment_and_flags(velkar.__file__)
    assert static_tls, "the module's thread-local data would be made on first use"
    assert 0 < size <= 160, size
    # No thread-local object with a destructor: registering one allocates on the thread's first
    # use, and the C library has no way to report that it failed.
    with open(velkar.__file__, "rb") as f:
        assert b"__cxa_thread_atexit" not in f.read()


# --- threads that start when no memory is left -----------------------------------------------------

# Refuses every allocation of the threads other than the process's first while switched on: the
# state of a thread that starts, or first calls the module, when memory has run out.
REFUSING_MALLOC = r"""
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <unistd.h>

void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

static int refusing;

void refuse_other_threads(int on) { __atomic_store_n(&refusing, on, __ATOMIC_SEQ_CST); }

static int refused(void) {
    if (!__atomic_load_n(&refusing, __ATOMIC_SEQ_CST) || syscall(SYS_gettid) == getpid()) return 0;
    errno = ENOMEM;
    return 1;
}

void *malloc(size_t n) { return refused() ? NULL : __libc_malloc(n); }
void *calloc(size_t n, size_t m) { return refused() ? NULL : __libc_calloc(n, m); }
void *realloc(void *p, size_t n) { return refused() ? NULL : __libc_realloc(p, n); }
"""


@pytest.fixture(scope="module")
def refusing_malloc(tmp_path_factory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler for the allocation shim")
    folder = tmp_path_factory.mktemp("refusing_malloc")
    source = folder / "refusing_malloc.c"
    source.write_text(REFUSING_MALLOC)
    shim = folder / "refusing_malloc.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", str(shim), str(source)], check=True)
    return str(shim)


# The calls with every worker refused: the workers that cannot start give up before taking any
# work, and the calling thread does it all, with the results it gets with them. A Python thread
# whose first call comes when it can allocate nothing gets MemoryError, and its next call works.
WORKERS_REFUSED = """
import ctypes, hashlib, sys, threading, velkar
shim = ctypes.CDLL(sys.argv[1])
files = sys.argv[2:]

def outcome():
    ds = velkar.PyCimDataset.decode_files(files)
    findings = sorted((v.rule_id, v.object_id) for v in velkar.validate_files(files))
    rows = ds.query("SELECT (COUNT(*) AS ?n) WHERE { ?s ?p ?o }")
    return hashlib.sha256(repr((sorted(ds.mrids()), findings, rows)).encode()).hexdigest()

shim.refuse_other_threads(1)
refused = outcome()
shim.refuse_other_threads(0)
print("same" if outcome() == refused else "different", flush=True)

text = open(files[0], encoding="utf-8").read()
seen = []
def first_call():
    shim.refuse_other_threads(1)
    try:
        velkar.PyCimDataset.decode_str(text)
        seen.append("ok")
    except MemoryError:
        seen.append("MemoryError")
    shim.refuse_other_threads(0)
    seen.append(len(velkar.PyCimDataset.decode_str(text)) > 0)
thread = threading.Thread(target=first_call)
thread.start()
thread.join()
print(*seen)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator takes the place of the shim's")
def test_threads_that_start_when_no_memory_is_left_give_memory_error_or_leave_the_work_to_the_caller(
        refusing_malloc):
    done = run_child(WORKERS_REFUSED, refusing_malloc, *small_grid(),
                     env_extra={"LD_PRELOAD": refusing_malloc})
    assert done.stdout == "same\nMemoryError True\n", done.stdout + done.stderr[-3000:]


# --- every kind of call under a table of address-space limits --------------------------------------

# For each kind of call, a child forked from a process that has imported the module and called
# nothing runs the call (decoding its own input first) under an address-space limit, so that its
# workers start under the limit too; it reports ok (the result is the one made without a limit)
# or MemoryError. The limits step over the range where the workers' stacks and heaps no longer
# all fit (SmallGrid with 16 CPUs: about 0.3 to 1.3 GB), where threads start as memory runs out.
LIMIT_TABLE = """
import hashlib, os, resource, sys, tempfile, velkar
from forked import exit_code_within

limits = [int(x) << 20 for x in sys.argv[1].split(",")]
kinds = sys.argv[2].split(",")
files = sys.argv[3:]
equipment = [f for f in files if "_EQ_" in f and "_BD_" not in f]
rest = [f for f in files if f not in equipment]
text = open(equipment[0], encoding="utf-8").read()
out_root = tempfile.mkdtemp()

def digest(value):
    return hashlib.sha256(repr(value).encode()).hexdigest()

def whole(ds):
    return digest((len(ds), sorted(ds.mrids()), sorted(ds.entries().items())))

def written(folder):
    return digest(sorted((name, open(os.path.join(folder, name), "rb").read()) for name in os.listdir(folder)))

def run(kind, folder):
    if kind == "decode_str":
        return whole(velkar.PyCimDataset.decode_str(text))
    if kind == "decode_file":
        return whole(velkar.PyCimDataset.decode_file(equipment[0]))
    if kind == "validate_files":
        return digest(sorted((v.rule_id, v.object_id, v.message) for v in velkar.validate_files(files)))
    if kind == "merge":
        merged = velkar.PyCimDataset.decode_files(equipment)
        merged.merge(velkar.PyCimDataset.decode_files(rest))
        return whole(merged)
    ds = velkar.PyCimDataset.decode_files(files)
    if kind == "decode_files":
        return whole(ds)
    if kind == "query":
        return digest(ds.query("SELECT ?s ?p ?o WHERE { ?s ?p ?o } ORDER BY ?s ?p ?o LIMIT 3000"))
    if kind == "write_xml_files":
        ds.write_xml_files(folder, ["EQ", "SSH", "TP", "SV", "GL"])
        return written(folder)
    if kind == "edits":
        lines = ds.by_type()["ACLineSegment"]
        ds[lines[0]] = dict(ds[lines[0]], name="renamed")
        del ds[lines[1]]
        return whole(ds)
    raise SystemExit(f"unknown kind {kind}")

OK, MEMORY_ERROR, DIFFERENT, OTHER_ERROR = 0, 3, 4, 5

def trial(kind, limit, expected, number):
    folder = os.path.join(out_root, str(number))
    os.mkdir(folder)
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        code = OTHER_ERROR
        try:
            os.close(read)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if limit:
                resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
            got = run(kind, folder)
            os.write(write, got.encode())
            code = OK if expected is None or got == expected else DIFFERENT
        except MemoryError:
            code = MEMORY_ERROR
        except BaseException as e:
            os.write(2, f"{kind} under {limit >> 20} MB: {e!r}\\n".encode())
        os._exit(code)
    os.close(write)
    code = exit_code_within(pid, 300, f"{kind} under {limit >> 20} MB")
    with os.fdopen(read, "rb") as f:
        got = f.read().decode()
    outcome = {OK: "ok", MEMORY_ERROR: "MemoryError", DIFFERENT: "different", OTHER_ERROR: "error"}.get(
        code, f"exit{code}" if code >= 0 else f"signal{-code}")
    return outcome, got

# Besides the table: what the process holds now, where the first allocation beyond fails, and
# room for every worker's stack and heap (64 MB of address space each, and 8 MB of stack) on top
# of what SmallGrid needs, where every call finishes whatever the number of CPUs.
with open("/proc/self/statm") as f:
    now = int(f.read().split()[0]) * resource.getpagesize()
limits = sorted(set(limits) | {now, now + (len(os.sched_getaffinity(0)) * 80 + 400) << 20})

number = 0
for kind in kinds:
    number += 1
    outcome, expected = trial(kind, 0, None, number)
    assert outcome == "ok" and expected, (kind, outcome)
    outcomes = []
    for limit in limits:
        number += 1
        outcomes.append(f"{limit >> 20}:{trial(kind, limit, expected, number)[0]}")
    print(kind, *outcomes, flush=True)
"""

KINDS = ["decode_str", "decode_file", "decode_files", "query", "write_xml_files", "validate_files", "merge", "edits"]
# In MB: with 16 CPUs, from where little beyond the interpreter fits to where every worker does,
# more finely in the band where the workers' heaps stop fitting one by one.
LIMITS = list(range(300, 500, 40)) + list(range(500, 700, 20)) + list(range(700, 1450, 100))


# Where the workers start as memory runs out, whether a thread's first use of a library's
# thread-local data finds room depends on where the allocator's heaps fall: the outcome changes
# from one megabyte to the next. So one call that starts every worker is also run every 4 MB over
# that band.
FINE_KINDS = ["decode_files"]
FINE_LIMITS = list(range(560, 904, 4))


@pytest.mark.skipif(SANITIZED, reason="address-space limits and sanitizer shadow memory do not mix")
@pytest.mark.parametrize("kinds, limits", [(KINDS, LIMITS), (FINE_KINDS, FINE_LIMITS)], ids=["every-kind", "fine-band"])
def test_every_kind_of_call_under_an_address_space_limit_succeeds_or_raises_memory_error(kinds, limits):
    done = run_child(LIMIT_TABLE, ",".join(map(str, limits)), ",".join(kinds), *small_grid())
    lines = done.stdout.splitlines()
    assert [line.split()[0] for line in lines] == kinds, done.stdout + done.stderr[-3000:]
    bad = [f"{line.split()[0]} {o}" for line in lines for o in line.split()[1:]
           if o.split(":")[1] not in ("ok", "MemoryError")]
    assert not bad, "\n".join(bad) + "\n" + done.stderr[-3000:]
    # The table reaches both ends: every call runs out under the lowest limit and finishes under
    # the highest.
    for line in lines:
        outcomes = [o.split(":")[1] for o in line.split()[1:]]
        assert outcomes[-1] == "ok", line
    assert any(line.split()[1].endswith(":MemoryError") for line in lines), done.stdout
