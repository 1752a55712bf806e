#!/usr/bin/python3
"""Runs the SPARQL benchmark and its baseline in one go and prints them side by side.

1. sparql_bench decodes the model, builds the store (best of N), runs the queries of the
   benchmark file, writes its triples as N-Triples and its figures as JSON;
2. rdflib_baseline.py loads those N-Triples into rdflib and runs the same query texts;
3. one table: per query the row counts of both sides (and whether the rows themselves agree,
   by digest), both best times and the ratio rdflib / ours, by wall time and by CPU time.

usage: run_sparql_bench.py [--build DIR] [--repeats N] [--rdflib-repeats N]
                           [--benchmark FILE] [MODEL_DIR]

The build folder defaults to $VELKAR_BUILD_DIR or build/ at the top of the tree. Exits non-zero
when a query's rows differ between the two sides. Goals (reported, never asserted here): the
store built at >= 1M triples/s and every query >= 20x faster than rdflib.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"
BUILD_GOAL_TRIPLES_PER_S = 1e6
QUERY_GOAL_RATIO = 20.0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.environ.get("VELKAR_BUILD_DIR", os.path.join(ROOT, "build")))
    ap.add_argument("--repeats", type=int, default=10, help="runs per measurement of ours (best is kept)")
    ap.add_argument("--rdflib-repeats", type=int, default=3, help="runs per query of rdflib (best is kept)")
    ap.add_argument("--benchmark", default=os.path.join(HERE, "sparql_queries.benchmark"))
    ap.add_argument("model", nargs="?", help="model folder (default: the benchmark file's load line)")
    args = ap.parse_args()

    exe = os.path.join(args.build, "bench", "sparql_bench")
    if not os.path.exists(exe):
        raise SystemExit(f"{exe} not found: build the tree first (scripts/build), or pass --build")

    with tempfile.TemporaryDirectory(prefix="sparql_bench_") as tmp:
        nt = os.path.join(tmp, "store.nt")
        ours_json = os.path.join(tmp, "ours.json")
        base_json = os.path.join(tmp, "rdflib.json")
        cmd = [exe, "--benchmark", args.benchmark, "--repeats", str(args.repeats), "--export-nt", nt,
               "--json", ours_json]
        if args.model:
            cmd.append(args.model)
        print("== ours: sparql_bench", flush=True)
        subprocess.run(cmd, check=True)
        print("\n== baseline: rdflib", flush=True)
        subprocess.run([PYTHON, os.path.join(HERE, "rdflib_baseline.py"), "--ntriples", nt, "--prefixes", ours_json,
                        "--benchmark", args.benchmark, "--repeats", str(args.rdflib_repeats), "--json", base_json],
                       check=True)
        with open(ours_json, encoding="utf-8") as f:
            ours = json.load(f)
        with open(base_json, encoding="utf-8") as f:
            base = json.load(f)

    m = ours["materialise"]
    load = base["load"]
    print(f"\n== {ours['model']}: {ours['objects']} objects, {m['triples']} triples")
    print(f"{'store build':36} {'':>17} {'ours ms':>10} {'rdflib ms':>10} {'ratio':>8} {'CPU ratio':>10}")
    print(f"{'materialise / rdflib N-Triples load':36} {'':>17} {m['seconds'] * 1e3:10.1f} "
          f"{load['seconds'] * 1e3:10.1f} {load['seconds'] / m['seconds']:7.1f}x "
          f"{load['cpu_seconds'] / m['cpu_seconds']:9.1f}x")
    rate = m["triples"] / m["seconds"]
    print(f"store built at {rate / 1e6:.2f} M triples/s (CPU: {m['triples'] / m['cpu_seconds'] / 1e6:.2f} M/s); "
          f"goal >= {BUILD_GOAL_TRIPLES_PER_S / 1e6:.0f} M/s: {'met' if rate >= BUILD_GOAL_TRIPLES_PER_S else 'NOT met'}")

    print(f"\n{'query':36} {'rows ours/rdflib':>17} {'ours ms':>10} {'rdflib ms':>10} {'ratio':>8} {'CPU ratio':>10}")
    mismatches = 0
    slow = []
    by_name = {q["name"]: q for q in base["queries"]}
    for q in ours["queries"]:
        b = by_name[q["name"]]
        agree = q["rows"] == b["rows"] and q["digest"] == b["digest"]
        mismatches += not agree
        ratio = b["seconds"] / q["seconds"]
        cpu_ratio = b["cpu_seconds"] / q["cpu_seconds"] if q["cpu_seconds"] > 0 else float("inf")
        if ratio < QUERY_GOAL_RATIO:
            slow.append(q["name"])
        rows = f"{q['rows']}/{b['rows']}" + ("" if agree else " DIFFER")
        print(f"{q['name']:36} {rows:>17} {q['seconds'] * 1e3:10.3f} {b['seconds'] * 1e3:10.1f} {ratio:7.0f}x "
              f"{cpu_ratio:9.0f}x")
    print(f"\npeak RSS: ours {ours['peak_rss_mb']['end']:.1f} MB (store built: "
          f"{ours['peak_rss_mb']['after_store']:.1f} MB), rdflib {base['peak_rss_mb']:.1f} MB")
    print(f"query goal >= {QUERY_GOAL_RATIO:.0f}x rdflib: "
          + ("met by every query" if not slow else "NOT met by " + ", ".join(slow)))
    if mismatches:
        print(f"{mismatches} queries gave different rows on the two sides", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
