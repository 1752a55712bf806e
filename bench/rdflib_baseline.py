#!/usr/bin/python3
"""The baseline of sparql_bench: rdflib loading the same triples (an N-Triples file written by
sparql_bench --export-nt) and running the same queries of the same benchmark file, timed the
same way (best of N runs of parse + evaluation + drawing every row, after one untimed run that
keeps the rows for the digest).

usage: rdflib_baseline.py --ntriples FILE --prefixes JSON [--benchmark FILE] [--repeats N]
                          [--json OUT]

--prefixes is the JSON report of sparql_bench (its "prefixes" list is used), so that both sides
bind the same prefixes. Run it with /usr/bin/python3 (Debian's python3-rdflib).
"""
import argparse
import json
import logging
import os
import resource
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BENCHMARK = os.path.join(HERE, "sparql_queries.benchmark")


def read_bench_file(path):
    """The "load" folder and the (name, text) queries of a benchmark file."""
    load, queries, name, lines = None, [], None, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if name is not None:
                if line.strip() == "----":
                    queries.append((name, "".join(l + "\n" for l in lines)))
                    name, lines = None, []
                else:
                    lines.append(line)
                continue
            t = line.strip()
            if not t or t.startswith("#"):
                continue
            if t.startswith("load "):
                load = t[5:].strip()
            elif t.startswith("run "):
                name = t[4:].strip()
            else:
                raise SystemExit(f'{path}:{number}: expected "load" or "run"')
    if name is not None:
        raise SystemExit(f'{path}: query "{name}" has no closing "----"')
    return load, queries


def term_text(term):
    """A term as sparql_bench renders it: IRI text, "_:" + label, a literal's lexical form."""
    from rdflib import BNode

    if term is None:
        return "UNDEF"
    if isinstance(term, BNode):
        return "_:" + str(term)
    return str(term)


def rows_digest(rows):
    """FNV-1a (64 bit) of the sorted rows joined by newlines, as sparql_bench computes it."""
    h = 0xCBF29CE484222325
    mask = 0xFFFFFFFFFFFFFFFF
    data = b"\n".join(sorted(r.encode("utf-8") for r in rows))
    for c in data:
        h = ((h ^ c) * 0x100000001B3) & mask
    return f"{h:016x}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ntriples", required=True)
    ap.add_argument("--prefixes", required=True, help="sparql_bench's JSON report")
    ap.add_argument("--benchmark", default=DEFAULT_BENCHMARK)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--json")
    args = ap.parse_args()

    import rdflib

    # Literals whose lexical form does not fit their datatype are kept as they are; rdflib logs
    # a warning for each, which is noise here.
    logging.getLogger("rdflib").setLevel(logging.ERROR)

    with open(args.prefixes, encoding="utf-8") as f:
        prefixes = {p: rdflib.Namespace(ns) for p, ns in json.load(f)["prefixes"]}
    _, queries = read_bench_file(args.benchmark)

    start_wall, start_cpu = time.perf_counter(), time.process_time()
    graph = rdflib.Graph()
    graph.parse(args.ntriples, format="nt")
    load_wall, load_cpu = time.perf_counter() - start_wall, time.process_time() - start_cpu
    triples = len(graph)
    print(f"rdflib {rdflib.__version__}: loaded {triples} triples in {load_wall * 1e3:.1f} ms "
          f"({triples / load_wall / 1e6:.3f} M triples/s)")

    report = {"rdflib": rdflib.__version__, "load": {"seconds": load_wall, "cpu_seconds": load_cpu,
                                                     "triples": triples}, "queries": []}
    print(f"\n{'query':36} {'rows':>10} {'best ms':>12} {'CPU ms':>12}  digest")
    for name, text in queries:
        result = graph.query(text, initNs=prefixes)
        names = result.vars
        texts = ["\t".join(term_text(row[v]) for v in names) for row in result]
        best_wall = best_cpu = float("inf")
        for _ in range(max(1, args.repeats)):
            w, c = time.perf_counter(), time.process_time()
            drawn = len(list(graph.query(text, initNs=prefixes)))
            best_wall = min(best_wall, time.perf_counter() - w)
            best_cpu = min(best_cpu, time.process_time() - c)
            if drawn != len(texts):
                raise SystemExit(f"{name}: row count changed between runs")
        digest = rows_digest(texts)
        print(f"{name:36} {len(texts):10} {best_wall * 1e3:12.3f} {best_cpu * 1e3:12.3f}  {digest}")
        report["queries"].append({"name": name, "rows": len(texts), "digest": digest, "seconds": best_wall,
                                  "cpu_seconds": best_cpu})
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    report["peak_rss_mb"] = peak
    print(f"\npeak RSS: {peak:.1f} MB")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(report, f, indent=2)
            f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
