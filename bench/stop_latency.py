#!/usr/bin/env python3
"""How soon Ctrl-C ends a long call: the time from SIGINT to the KeyboardInterrupt it raises.

For each N the N-times SmallGrid set (make_model.py, cached as end_to_end.py caches it) is
decoded once in a child interpreter per case, which then times the call once unstopped (its
throughput) and afterwards, trial after trial, starts it again and has a Python thread send
SIGINT to the process after a delay spread over the call's unstopped duration (from 5% to 90%
of it). The latency of a trial is from the signal to the moment the main thread catches
KeyboardInterrupt (raised by the call, or right after it when the call returned normally
meanwhile); a trial whose call ended before the signal is not counted. The cases:

  order     SELECT ... WHERE { ?s ?p ?o } ORDER BY ?o ?s LIMIT 1: every triple, sorted
  group     SELECT ?o (COUNT(?s) AS ?n) ... GROUP BY ?o ORDER BY DESC(?n) LIMIT 1: grouped
  distinct  COUNT of SELECT DISTINCT ?o ?p ... (a subquery): every pair kept once
  join      a hash join of two gathered operands (a UNION joined with a pattern)
  store     drop_sparql_store, then ASK: the store built anew (materialising, index sorts)
  validate  validate_files of every file (decoding per file, the merge, the rules)

It prints per case and N the triples (or MB), the unstopped time, the trials counted and the
median and largest latency in milliseconds. Nothing is asserted. On a shared machine take the
medians over several trials; the largest latency shows the longest stretch without a stop point.

usage: PYTHONPATH=build/velkar python3 bench/stop_latency.py [-n 5 10 20 40] [--cases ...]
           [--trials 9] [--cache DIR] [--json FILE]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from end_to_end import generated_set  # noqa: E402

QUERIES = {
    "order": "SELECT ?s ?o WHERE { ?s ?p ?o } ORDER BY ?o ?s LIMIT 1",
    "group": "SELECT ?o (COUNT(?s) AS ?n) WHERE { ?s ?p ?o } GROUP BY ?o ORDER BY DESC(?n) LIMIT 1",
    "distinct": "SELECT (COUNT(*) AS ?n) WHERE { SELECT DISTINCT ?o ?p WHERE { ?s ?p ?o } }",
    "join": (
        "SELECT (COUNT(*) AS ?n) WHERE { { ?s ?p ?o } UNION { ?o ?p ?s } "
        "{ ?s a ?t } }"
    ),
}
CASES = list(QUERIES) + ["store", "validate"]

CHILD = r"""
import json, os, signal, sys, threading, time
import velkar
signal.signal(signal.SIGINT, signal.default_int_handler)
case, trials, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
queries = json.loads(os.environ["STOP_LATENCY_QUERIES"])
size = sum(os.path.getsize(f) for f in files)
if case == "validate":
    call = lambda: velkar.validate_files(files)
    ds = None
else:
    ds = velkar.PyCimDataset.decode_files(files)
    triples = ds.query("SELECT (COUNT(*) AS ?n) WHERE { ?s ?p ?o }")
    if case == "store":
        call = lambda: (ds.drop_sparql_store(), ds.query("ASK { ?s ?p ?o }"))
    else:
        query = queries[case]
        call = lambda: ds.query(query)
started = time.perf_counter()
answer = call()
duration = time.perf_counter() - started
sent = [0.0]

def interrupt(delay):
    time.sleep(delay)
    sent[0] = time.perf_counter()
    os.kill(os.getpid(), signal.SIGINT)

latencies = []
completed = 0
for k in range(trials):
    delay = duration * (0.05 + 0.85 * k / max(1, trials - 1))
    sender = threading.Thread(target=interrupt, args=(delay,))
    sent[0] = 0.0
    ended = None
    sender.start()
    try:
        call()
        # Returned: Ctrl-C may still have come during the call's last stretch (then it is
        # raised here, at once), or come after the call; wait for it where no call runs.
        ended = time.perf_counter()
        sender.join()
        time.sleep(0.2)
    except KeyboardInterrupt:
        caught = time.perf_counter()
        sender.join()
        if ended is not None and sent[0] > ended:
            completed += 1  # the call had ended before the signal
        else:
            latencies.append(caught - sent[0])
# The calls after a stopped one still answer as before.
if case not in ("validate", "store"):
    assert ds.query(queries[case]) == answer, "a stopped query changed the answer"
print(json.dumps({"duration": duration, "latencies": latencies, "completed": completed, "bytes": size,
                  "triples": None if ds is None else int(triples[0]["n"])}))
"""


def run_case(case, files, trials):
    env = dict(os.environ)
    env["STOP_LATENCY_QUERIES"] = json.dumps(QUERIES)
    done = subprocess.run([sys.executable, "-c", CHILD, case, str(trials), *files], env=env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{case}: child failed\n{done.stdout}\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, nargs="+", default=[5, 10, 20, 40])
    parser.add_argument("--cases", nargs="+", choices=CASES, default=CASES)
    parser.add_argument("--trials", type=int, default=9)
    parser.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "velkar-scale-models"))
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    figures = []
    print(f"{'case':<9} {'N':>4} {'size':>10} {'unstopped s':>12} {'trials':>7} {'median ms':>10} {'max ms':>8}")
    for n in args.n:
        files = generated_set(args.cache, n)
        for case in args.cases:
            r = run_case(case, files, args.trials)
            lat = [x * 1000 for x in r["latencies"]]
            size = f"{r['bytes'] / 1e6:.0f} MB" if case == "validate" else f"{(r['triples'] or 0) / 1e6:.2f} Mt"
            median = f"{statistics.median(lat):.0f}" if lat else "-"
            largest = f"{max(lat):.0f}" if lat else "-"
            print(f"{case:<9} {n:>4} {size:>10} {r['duration']:>12.2f} {len(lat):>7} {median:>10} {largest:>8}",
                  flush=True)
            figures.append({"case": case, "n": n, **r})
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)


if __name__ == "__main__":
    main()
