#!/usr/bin/env python3
"""How velkar behaves as a guest in its host process, in figures: each measurement runs in a fresh
interpreter of its own, on the N-times SmallGrid sets of end_to_end.py (make_model.py).

usage: PYTHONPATH=build/velkar /usr/bin/python3 bench/guest.py [--small N] [--large N]

- host loop: 2,000 allocations and frees of a 1 MiB buffer (every page used) by the program,
  fresh and after a decode of the small set (seconds and page faults);
- host threads: 16 threads of the program that each allocate and free about 60 MB in small
  blocks after a decode of the small set, and the memory resident afterwards;
- drop: resident memory before a decode of the large set, with it, and after dropping it (once
  the executor has freed it), and after three rounds of decode and drop of the small set;
- exit, fork: the time from the last line of a script that dropped the large set to the
  process's end, the time of os.fork() right after the drop, and of a second drop;
- threads: the most threads of the process while 16 threads decode, validate and query at once;
- stop: validate_files on a thread while the main thread's query is interrupted by Ctrl-C,
  against the same validation alone;
- latency: ASK { ?s ?p ?o } on SmallGrid after a 20 ms pause (median of 100).
Nothing here asserts a figure.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from end_to_end import generated_set  # noqa: E402

COMMON = """
import gc, os, resource, signal, sys, threading, time, velkar
files = sys.argv[1:]
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1e6
def faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt
def host_loop():
    t, f = time.perf_counter(), faults()
    for _ in range(2000):
        b = bytearray(1 << 20)
        b[::4096] = b"x" * 256
        del b
    return time.perf_counter() - t, faults() - f
"""

SCRIPTS = {
    "host loop, fresh": "t, f = host_loop(); print(f'{t:.3f} s, {f} page faults')",
    "host loop, after a decode": """
ds = velkar.PyCimDataset.decode_files(files); del ds
t, f = host_loop(); print(f'{t:.3f} s, {f} page faults')""",
    "host threads, after a decode": """
ds = velkar.PyCimDataset.decode_files(files); del ds
time.sleep(1)
before = rss()
def work():
    held = [bytearray(4000) for _ in range(15000)]
    del held
threads = [threading.Thread(target=work) for _ in range(16)]
[t.start() for t in threads]; [t.join() for t in threads]
print(f'{rss() - before:.0f} MB more resident after the threads ended')""",
    "drop": """
start = rss()
ds = velkar.PyCimDataset.decode_files(files)
n, held = len(ds), rss()
del ds
time.sleep(3)
print(f'{n} objects: {start:.0f} MB at the start, {held:.0f} MB with the set, {rss():.0f} MB 3 s after the drop')""",
    "three rounds": """
start = rss()
for _ in range(3):
    ds = velkar.PyCimDataset.decode_files(files); del ds
time.sleep(3)
print(f'{rss() - start:.0f} MB more resident than at the start')""",
    "fork after a drop": """
ds = velkar.PyCimDataset.decode_files(files); other = velkar.PyCimDataset.decode_files(files)
t = time.perf_counter(); del ds; t_del = time.perf_counter() - t
t = time.perf_counter(); del other; t_del2 = time.perf_counter() - t
t = time.perf_counter(); pid = os.fork()
if pid == 0: os._exit(0)
t_fork = time.perf_counter() - t
os.waitpid(pid, 0)
print(f'del {t_del*1e3:.1f} ms, second del {t_del2*1e3:.1f} ms, fork {t_fork*1e3:.1f} ms')""",
    "threads": """
ds = velkar.PyCimDataset.decode_files(files)
peak = 0; done = threading.Event()
def watch():
    global peak
    while not done.is_set():
        with open('/proc/self/status') as f:
            peak = max(peak, int(f.read().split('Threads:')[1].split()[0]))
calls = [lambda: velkar.PyCimDataset.decode_files(files), lambda: velkar.validate_files(files),
         lambda: ds.query('SELECT (COUNT(*) AS ?n) WHERE { ?s ?p ?o }')]
w = threading.Thread(target=watch); w.start()
ts = [threading.Thread(target=calls[i % 3]) for i in range(16)]
[t.start() for t in ts]; [t.join() for t in ts]; done.set(); w.join()
print(f'{peak} threads at the most, {os.cpu_count()} cores')""",
    "stop": """
signal.signal(signal.SIGINT, signal.default_int_handler)
t = time.perf_counter(); velkar.validate_files(files); alone = time.perf_counter() - t
ds = velkar.PyCimDataset.decode_files(files[:2]); ds.query('ASK { ?s ?p ?o }')
took = {}
def validate():
    t = time.perf_counter(); velkar.validate_files(files); took['v'] = time.perf_counter() - t
th = threading.Thread(target=validate); th.start()
threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
try:
    ds.query('ASK { ?a ?p ?o . ?b ?q ?o2 . FILTER(STR(?o2) = CONCAT(STR(?o), "#")) }')
except KeyboardInterrupt:
    pass
th.join()
print(f'validate alone {alone:.2f} s, beside an interrupted query {took["v"]:.2f} s')""",
    "latency": """
import glob
ds = velkar.PyCimDataset.decode_files(files)
ds.query('ASK { ?s ?p ?o }')
ts = []
for _ in range(100):
    time.sleep(0.02); t = time.perf_counter(); ds.query('ASK { ?s ?p ?o }'); ts.append(time.perf_counter() - t)
ts.sort(); print(f'median {ts[50]*1e3:.3f} ms, 90th {ts[90]*1e3:.3f} ms')""",
    "exit after a drop": """
ds = velkar.PyCimDataset.decode_files(files); del ds
print(time.time(), end='')""",
}

SETS = {"host loop, fresh": "small", "host loop, after a decode": "small", "host threads, after a decode": "small",
        "drop": "large", "three rounds": "small", "fork after a drop": "large", "threads": "small", "stop": "small",
        "latency": "one", "exit after a drop": "large"}


def main(argv):
    import time
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--small", type=int, default=10)
    parser.add_argument("--large", type=int, default=30)
    parser.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "velkar-scale-models"))
    args = parser.parse_args(argv[1:])
    sets = {"small": generated_set(args.cache, args.small), "large": generated_set(args.cache, args.large),
            "one": generated_set(args.cache, 1)}
    for name, script in SCRIPTS.items():
        code = textwrap.dedent(COMMON) + textwrap.dedent(script)
        done = subprocess.run([sys.executable, "-c", code, *sets[SETS[name]]], capture_output=True, text=True)
        out = done.stdout.strip() or done.stderr.strip()[-300:]
        if name == "exit after a drop" and done.returncode == 0:
            out = f"{(time.time() - float(out)) * 1e3:.0f} ms from the last line to the end"
        print(f"{name:30} {out}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
