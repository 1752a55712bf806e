"""velkar as a guest in its host process: each hazard of sharing a process runs in a child
interpreter, and each check is about what happens, never about how long it takes (a generous
timeout only turns a hang into a failure)."""

import os

import pytest

from conftest import EXAMPLE_FILES, assert_clean, generated_set, run_python

SANITIZED = "LD_PRELOAD" in os.environ


def run_child(code: str, *args: str, timeout: float = 180, env_extra=None):
    return run_python(code, *args, timeout=timeout, env_extra=env_extra)


@pytest.fixture(scope="module")
def large_set(tmp_path_factory):
    """Ten times SmallGrid (about 80 MB): large enough that every call works on the executor."""
    return generated_set(tmp_path_factory, 10)


# --- the interpreter's end ---------------------------------------------------------------------


def test_a_call_from_an_atexit_handler_works_whenever_the_handler_was_registered():
    # Handlers run last registered first: one registered before the import runs after the
    # module's own exit hook, one registered after it runs before.
    done = run_child(
        """
        import atexit, sys
        files = sys.argv[1:]

        def use(when):
            import velkar
            print(when, len(velkar.PyCimDataset.decode_files(files)), len(velkar.validate_files(files)) >= 0,
                  flush=True)

        atexit.register(use, "before import")
        import velkar
        atexit.register(use, "after import")
        """,
        *EXAMPLE_FILES,
    )
    count = None
    for line in done.stdout.splitlines():
        count = line.split()[-2]
    assert_clean(done, f"after import {count} True\nbefore import {count} True\n")


def test_a_subinterpreter_that_imports_the_module_and_ends_leaves_the_main_one_working():
    done = run_child(
        """
        import sys
        import _xxsubinterpreters as interpreters
        files = sys.argv[1:]
        sub = interpreters.create()
        interpreters.run_string(sub, "import velkar; ds = velkar.PyCimDataset.decode_files(%r); "
                                     "assert ds.query('ASK { ?s ?p ?o }') is True; "
                                     "assert isinstance(velkar.validate_files(%r), list)" % (files, files))
        interpreters.destroy(sub)
        import velkar
        ds = velkar.PyCimDataset.decode_files(files)
        print(len(ds) > 0, ds.query("ASK { ?s ?p ?o }"), isinstance(velkar.validate_files(files), list))
        """,
        *EXAMPLE_FILES,
    )
    assert_clean(done, "True True True\n")


def test_daemon_threads_starting_calls_while_the_interpreter_ends_get_an_error_or_park():
    # Daemon threads that keep calling: the exit stops their running calls, and a call started
    # after the exit hook raises RuntimeError rather than running into the finalisation.
    done = run_child(
        """
        import sys, threading, velkar
        files = sys.argv[1:]
        started = threading.Barrier(5)

        def forever(call):
            started.wait()
            try:
                while True:
                    call()
            except RuntimeError as e:  # a call begun after the interpreter's exit hook, or one that
                # would wait for the dataset another of these threads holds, parked
                assert str(e) in ("the interpreter is shutting down",
                                  "the interpreter is shutting down and another thread holds this dataset"), e

        ds = velkar.PyCimDataset.decode_files(files)
        for call in (lambda: velkar.PyCimDataset.decode_files(files), lambda: velkar.validate_files(files),
                     lambda: ds.query("SELECT (COUNT(*) AS ?n) WHERE { ?s ?p ?o }"),
                     lambda: ds.to_xml_for_profile("EQ")):
            threading.Thread(target=forever, args=(call,), daemon=True).start()
        started.wait()
        print("leaving")
        """,
        *EXAMPLE_FILES,
    )
    assert_clean(done, "leaving\n")


# --- fork and drops ----------------------------------------------------------------------------


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator may be locked by a parent thread at fork time")
def test_fork_and_exit_right_after_dropping_a_large_dataset(large_set):
    done = run_child(
        """
        import os, sys, velkar
        from forked import exit_code_within
        files = sys.argv[1:]
        ds = velkar.PyCimDataset.decode_files(files)
        size = len(ds)
        del ds  # freed on the executor, off this thread
        pid = os.fork()
        if pid == 0:
            # The child has no worker of the parent: its calls start workers of its own.
            child = velkar.PyCimDataset.decode_files(files)
            os._exit(0 if len(child) == size else 1)
        print(exit_code_within(pid, 120, "the child"))
        again = velkar.PyCimDataset.decode_files(files)
        print(len(again) == size)
        del again  # and the process ends with the freeing under way
        """,
        *large_set,
    )
    assert_clean(done, "0\nTrue\n")


# --- memory ------------------------------------------------------------------------------------


@pytest.mark.skipif(SANITIZED, reason="the sanitizers replace the allocator")
def test_the_hosts_allocations_behave_as_before_a_large_decode(large_set):
    # Every 1 MiB buffer freed and made again: with the allocator's own settings it reuses the
    # heap after the first few; a process-wide setting would make each one fresh pages.
    done = run_child(
        """
        import resource, sys, velkar

        def faults_of_loop():
            before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
            for _ in range(2000):
                b = bytearray(1 << 20)
                b[::4096] = b"x" * 256  # every page used
                del b
            return resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before

        # The loop runs only after the decode: the allocator adapts to such buffers the first time
        # it frees one, unless a process-wide setting stops it from adapting.
        ds = velkar.PyCimDataset.decode_files(sys.argv[1:])
        del ds
        after = faults_of_loop()
        # 2,000 fresh mebibytes would be 512,000 page faults.
        print(after < 50_000, after)
        """,
        *large_set,
    )
    assert done.stdout.startswith("True"), done.stdout + done.stderr[-2000:]


@pytest.mark.skipif(SANITIZED, reason="the sanitizers replace the allocator")
def test_dropped_datasets_give_their_memory_back(large_set):
    # A dataset lives in memory of its own, unmapped when it goes: after rounds of decoding and
    # dropping a set, the process holds about what it held before, not the memory of the sets.
    done = run_child(
        """
        import os, sys, time, velkar

        def rss_mb():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1e6

        files = sys.argv[1:]
        warm = velkar.PyCimDataset.decode_files(files[-1:])  # the workers and the module's tables
        del warm
        base = rss_mb()
        for _ in range(4):
            ds = velkar.PyCimDataset.decode_files(files)
            held = rss_mb() - base
            del ds
        # A large dataset is freed on a worker: wait for it (a guard against a hang, not a bound).
        deadline = time.monotonic() + 60
        while rss_mb() - base > 60 and time.monotonic() < deadline:
            time.sleep(0.05)
        print(held > 60, rss_mb() - base < 60, round(held), round(rss_mb() - base))
        """,
        *large_set,
    )
    assert done.stdout.startswith("True True"), done.stdout + done.stderr[-2000:]


@pytest.mark.skipif(SANITIZED, reason="address-space limits and sanitizer shadow memory do not mix")
@pytest.mark.parametrize("call", ["decode_files", "validate_files"])
def test_running_out_of_address_space_on_the_workers_is_memory_error(call, large_set):
    done = run_child(
        """
        import resource, sys, velkar
        call, files = sys.argv[1], sys.argv[2:]
        velkar.PyCimDataset.decode_files(files[:1])  # the workers start while there is room
        size = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
        # Far less room than the set needs: every worker runs out.
        resource.setrlimit(resource.RLIMIT_AS, (size + (48 << 20), resource.RLIM_INFINITY))
        fn = velkar.PyCimDataset.decode_files if call == "decode_files" else velkar.validate_files
        outcomes = set()
        for _ in range(4):
            try:
                fn(files)
                outcomes.add("done")
            except MemoryError:
                outcomes.add("MemoryError")
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(sorted(outcomes), len(velkar.PyCimDataset.decode_files(files)) > 0)
        """,
        call,
        *large_set,
        # One arena, the program's main heap: what the workers allocate needs new address space,
        # so the limit bites (separate arenas reserve room of their own ahead of use).
        env_extra={"MALLOC_ARENA_MAX": "1"},
    )
    assert_clean(done, "['MemoryError'] True\n")


# --- threads and stops -------------------------------------------------------------------------


def test_sixteen_callers_share_one_set_of_workers(large_set):
    done = run_child(
        """
        import os, sys, threading, velkar
        files = sys.argv[1:]
        ds = velkar.PyCimDataset.decode_files(files)
        peak = 0
        done = threading.Event()

        def threads_now():
            with open("/proc/self/status") as f:
                return int(f.read().split("Threads:")[1].split()[0])

        def watch():
            global peak
            while not done.is_set():
                peak = max(peak, threads_now())

        calls = [lambda: velkar.PyCimDataset.decode_files(files), lambda: velkar.validate_files(files),
                 lambda: ds.query("SELECT (COUNT(*) AS ?n) WHERE { ?s ?p ?o }")]
        callers = [threading.Thread(target=calls[i % 3]) for i in range(16)]
        watcher = threading.Thread(target=watch)
        watcher.start()
        for t in callers:
            t.start()
        for t in callers:
            t.join()
        done.set()
        watcher.join()
        cores = os.cpu_count() or 1
        # The main thread, the watcher, the 16 callers, and one worker per core at the most.
        print(peak <= 18 + cores, peak, cores)
        """,
        *large_set,
    )
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.startswith("True"), done.stdout


# A query that compares every triple with every other through computed strings: hours of work,
# which only a stop ends.
ENDLESS_QUERY = 'ASK { ?a ?p ?o . ?b ?q ?o2 . FILTER(STR(?o2) = CONCAT(STR(?o), "#")) }'


def test_ctrl_c_stops_the_interrupted_call_and_no_other(large_set):
    # The main thread runs a query that never ends by itself; a worker thread validates. Ctrl-C
    # (sent once the validation has begun) ends the query only: the validation's findings are
    # those of an undisturbed run.
    done = run_child(
        """
        import os, signal, sys, threading, velkar
        signal.signal(signal.SIGINT, signal.default_int_handler)
        files = sys.argv[1:]
        expected = [str(v) for v in velkar.validate_files(files)]
        ds = velkar.PyCimDataset.decode_files(files[:2])
        ds.query("ASK { ?s ?p ?o }")
        results = {}

        def validate():
            results["findings"] = [str(v) for v in velkar.validate_files(files)]
            os.kill(os.getpid(), signal.SIGINT)  # the query goes on until the validation is done

        worker = threading.Thread(target=validate)
        worker.start()
        try:
            ds.query(QUERY)
            print("the query ended by itself")
        except KeyboardInterrupt:
            print("interrupted")
        worker.join()
        print(results["findings"] == expected, len(expected) > 0)
        print(ds.query("ASK { ?s ?p ?o }"))
        """.replace("QUERY", repr(ENDLESS_QUERY)),
        *large_set,
    )
    assert_clean(done, "interrupted\nTrue True\nTrue\n")
