#!/usr/bin/env python3
"""End to end at scale: decode, validate, write and query N-times SmallGrid, beside rapper.

For each N the file set is generated once with make_model.py into a cache folder. Each step
then runs in a fresh interpreter of its own, so the peak resident memory reported is that
step's alone (plus the interpreter and the module, about 15 MB):

  decode    PyCimDataset.decode_files on every file
  largest   PyCimDataset.decode_file on the largest file alone (what a set's decode is set against)
  validate  validate_files on every file, common=True, quality=True
  write     decode, then write_xml_files of every profile (only the writing is timed)
  sparql    decode, then the first query, which builds the SPARQL store (only the query is timed);
            then ASK { ?s ?p ?o } on the built store (best of five)
  edit      decode, then ds[id] = d for the last 5,000 Terminals of the class list, each given
            its own dict back, and del ds[id] of the same 5,000 (only the edits are timed)
  rapper    rapper -q -i rdfxml -c on each file in turn (the baseline; peak is the largest file's)

For every step the table shows the wall time, the CPU time of all threads, the cores busy on
average (CPU over wall), the wall time over rapper's on the same files in the same run, the
throughput in MB/s of input, the peak resident memory and its multiple of the input size, and,
against the previous N, the wall and CPU time ratios divided by the size ratio and the memory
ratio: 1.00 means the cost grew exactly in proportion to the input. On a busy machine the CPU
ratio is the steadier of the two. Then the goals of the scale issue beside the figures, each
marked met or missed (nothing is asserted).

usage: PYTHONPATH=build/velkar /usr/bin/python3 bench/end_to_end.py [-n 1 10 50] [--with-150]
           [--steps decode largest validate write sparql edit rapper] [--cache DIR] [--json FILE]
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_MODEL = os.path.join(HERE, "make_model.py")
STEPS = ("decode", "largest", "validate", "write", "sparql", "edit", "rapper")
EDITS = 5000
PROFILES = ("DL", "DY", "EQ", "EQBD", "FH", "GL", "OP", "SC", "SSH", "SV", "TP")
FIRST_QUERY = "SELECT (COUNT(*) AS ?n) WHERE { ?s ?p ?o }"
ASK_QUERY = "ASK { ?s ?p ?o }"


def model_files(folder):
    return sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".xml"))


def generated_set(cache, n):
    """The N-times file set, generated unless the cache holds one from the same generator."""
    with open(MAKE_MODEL, "rb") as f:
        stamp = hashlib.sha1(f.read()).hexdigest()
    folder = os.path.join(cache, f"N{n}")
    stamp_file = os.path.join(folder, ".complete")
    if os.path.exists(stamp_file):
        with open(stamp_file) as f:
            if f.read().strip() == stamp:
                return model_files(folder)
    shutil.rmtree(folder, ignore_errors=True)
    started = time.monotonic()
    subprocess.run([sys.executable, MAKE_MODEL, str(n), folder], check=True)
    with open(stamp_file, "w") as f:
        f.write(stamp + "\n")
    print(f"generated N={n} in {time.monotonic() - started:.1f} s: {folder}", file=sys.stderr)
    return model_files(folder)


# ---- the steps, each run in a child interpreter ------------------------------------------------


class Clock:
    """Puts the wall time and the CPU time of all the process's threads of a block into figures."""

    def __init__(self, figures):
        self.figures = figures

    def __enter__(self):
        self.wall, self.cpu = time.perf_counter(), time.process_time()

    def __exit__(self, *exc):
        self.figures["seconds"] = time.perf_counter() - self.wall
        self.figures["cpu"] = time.process_time() - self.cpu


def child(step, files, scratch):
    """Runs one step and prints its figures as one JSON line."""
    import velkar

    figures = {}
    if step == "decode":
        with Clock(figures):
            ds = velkar.PyCimDataset.decode_files(files)
        figures["objects"] = len(ds)
    elif step == "largest":
        largest = max(files, key=os.path.getsize)
        with Clock(figures):
            ds = velkar.PyCimDataset.decode_file(largest)
        figures["objects"] = len(ds)
        figures["file_mb"] = os.path.getsize(largest) / 1e6
    elif step == "validate":
        with Clock(figures):
            findings = velkar.validate_files(files, common=True, quality=True)
        figures["findings"] = len(findings)
    elif step == "write":
        ds = velkar.PyCimDataset.decode_files(files)
        with Clock(figures):
            ds.write_xml_files(scratch, list(PROFILES))
        figures["written_mb"] = sum(os.path.getsize(os.path.join(scratch, f)) for f in os.listdir(scratch)) / 1e6
    elif step == "sparql":
        ds = velkar.PyCimDataset.decode_files(files)
        with Clock(figures):
            rows = ds.query(FIRST_QUERY)
        figures["triples"] = int(next(iter(rows[0].values()))) if rows else 0
        # On the built store: an ASK that one triple answers, best of five.
        best = float("inf")
        for _ in range(5):
            started = time.perf_counter()
            ds.query(ASK_QUERY)
            best = min(best, time.perf_counter() - started)
        figures["ask_ms"] = best * 1000.0
    elif step == "edit":
        ds = velkar.PyCimDataset.decode_files(files)
        last = ds.by_type()["Terminal"][-EDITS:]
        dicts = [ds[m] for m in last]
        started = time.perf_counter()
        with Clock(figures):
            for mrid, element in zip(last, dicts):
                ds[mrid] = element
            replaced = time.perf_counter()
            for mrid in last:
                del ds[mrid]
        figures["replace_seconds"] = replaced - started
        figures["edits"] = len(last)
    else:
        raise SystemExit(f"unknown step {step}")
    print(json.dumps(figures))


def run_measured(argv, capture=True):
    """Runs argv to completion; returns (stdout, wall seconds, CPU seconds, peak RSS in MB)."""
    started = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE if capture else subprocess.DEVNULL)
    out = proc.stdout.read() if capture else b""
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - started
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[0]} exited with {proc.returncode}")
    # ru_maxrss is in KiB; sizes here are in MB of 10**6 bytes, as the input's.
    return out, wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024 / 1e6


def measure_step(step, files):
    if step == "rapper":
        total, cpu, peak = 0.0, 0.0, 0.0
        for path in files:
            _, wall, used, rss = run_measured(["rapper", "-q", "-i", "rdfxml", "-c", path], capture=False)
            total += wall
            cpu += used
            peak = max(peak, rss)
        return {"seconds": total, "cpu": cpu, "peak_mb": peak}
    with tempfile.TemporaryDirectory(prefix="velkar-e2e-") as scratch:
        out, _, _, rss = run_measured([sys.executable, os.path.abspath(__file__), "--child", step, scratch, *files])
    figures = json.loads(out.decode().strip().splitlines()[-1])
    figures["peak_mb"] = rss
    return figures


# ---- the report --------------------------------------------------------------------------------


def detail(step, figures):
    if step == "decode":
        return f"{figures['objects']} objects"
    if step == "largest":
        return f"{figures['objects']} objects in {figures['file_mb']:.1f} MB"
    if step == "validate":
        return f"{figures['findings']} findings"
    if step == "write":
        return f"{figures['written_mb']:.1f} MB written"
    if step == "sparql":
        text = f"{figures['triples']} triples, {figures['triples'] / figures['seconds'] / 1e6:.2f} M/s"
        if "ask_ms" in figures:
            text += f", then ASK {figures['ask_ms']:.3f} ms"
        return text
    if step == "edit":
        replace = figures["replace_seconds"]
        return (f"{figures['edits']} replaced in {replace:.3f} s,"
                f" deleted in {figures['seconds'] - replace:.3f} s")
    return ""


def print_table(results, sizes):
    header = (f"{'step':<9} {'N':>4} {'input MB':>9} {'time s':>8} {'cpu s':>8} {'cores':>5} {'x rap':>6} {'MB/s':>7}"
              f" {'peak MB':>8} {'peak/in':>7} {'t/size':>7} {'c/size':>7} {'rss x':>6}  detail")
    print(header)
    print("-" * len(header))
    for step in STEPS:
        previous = None
        for n in sorted(sizes):
            figures = results.get((step, n))
            if figures is None:
                continue
            mb = sizes[n]
            rapper = results.get(("rapper", n))
            versus = f"{figures['seconds'] / rapper['seconds']:>6.2f}" if rapper and rapper["seconds"] > 0 else f"{'':>6}"
            line = (f"{step:<9} {n:>4} {mb:>9.1f} {figures['seconds']:>8.2f} {figures['cpu']:>8.2f}"
                    f" {cores(figures):>5.1f} {versus} {mb / figures['seconds']:>7.1f} "
                    f"{figures['peak_mb']:>8.0f} {figures['peak_mb'] / mb:>7.2f}")
            if previous is not None:
                pn, pf = previous
                time_ratio = figures["seconds"] / pf["seconds"]
                size_ratio = mb / sizes[pn]
                cpu_ratio = figures["cpu"] / pf["cpu"] if pf["cpu"] > 0 else float("nan")
                line += (f" {time_ratio / size_ratio:>7.2f} {cpu_ratio / size_ratio:>7.2f}"
                         f" {figures['peak_mb'] / pf['peak_mb']:>6.2f}")
            else:
                line += f" {'':>7} {'':>7} {'':>6}"
            print(line + "  " + detail(step, figures))
            previous = (n, figures)
    print()
    print("cores: CPU time over wall time; x rap: wall time over rapper's on the same files;"
          " peak/in: peak memory over the input size;")
    print("t/size, c/size: wall and CPU time ratios over the size ratio against the previous N"
          " (1.00 = linear); rss x: peak memory ratio against the previous N.")
    print_goals(results, sizes)


def cores(figures):
    return figures["cpu"] / figures["seconds"] if figures["seconds"] > 0 else 0.0


def verdict(met):
    return "met" if met else "MISSED"


def print_goals(results, sizes):
    """The scale issue's goals beside the figures (reported, never asserted)."""
    largest = max(sizes)
    lines = []

    def goal(text, met):
        lines.append(f"  {text}: {verdict(met)}")

    for n in sorted(sizes):
        mb = sizes[n]
        figures = results.get(("validate", n))
        if figures is not None:
            text = f"validate  N={n}: {figures['seconds']:.2f} s wall, {cores(figures):.1f} cores busy"
            if n == 150:
                goal(text + " (goal: at most 20 s, at least 8 cores)", figures["seconds"] <= 20 and cores(figures) >= 8)
            else:
                lines.append("  " + text + " (goal at N=150: at most 20 s, at least 8 cores busy)")
        figures, one = results.get(("decode", n)), results.get(("largest", n))
        if figures is not None:
            text = f"decode    N={n}: {figures['seconds']:.2f} s wall"
            if n == 150:
                goal(text + " (goal: at most 10 s)", figures["seconds"] <= 10)
            if one is not None and one["seconds"] > 0:
                ratio = figures["seconds"] / one["seconds"]
                goal(f"decode    N={n}: the set in {ratio:.2f}x the time of its largest file alone"
                     f" ({one['seconds']:.2f} s on {cores(one):.1f} cores; goal: at most 1.5x)", ratio <= 1.5)
                if one.get("file_mb"):
                    # The largest file decodes on several cores too: a set that holds k times its
                    # bytes decodes within 1.5x its time only when it decodes faster per MB.
                    bytes_ratio = mb / one["file_mb"]
                    lines.append(f"  decode    N={n}: the set holds {bytes_ratio:.2f}x the bytes of its largest file:"
                                 f" per MB {ratio / bytes_ratio:.2f}x the largest file's time")
        for step, bound in (("decode", 2.0), ("validate", 3.0), ("sparql", 3.0)):
            figures = results.get((step, n))
            if figures is not None and n >= 10:
                goal(f"{step:<9} N={n}: peak {figures['peak_mb'] / mb:.2f}x the input (goal: at most {bound:g}x)",
                     figures["peak_mb"] / mb <= bound)
        figures = results.get(("sparql", n))
        if figures is not None and figures["seconds"] > 0:
            rate = figures["triples"] / figures["seconds"] / 1e6
            text = f"sparql    N={n}: store built at {rate:.2f} M triples/s (first query included)"
            if n == 50:
                goal(text + " (goal: at least 1 M/s)", rate >= 1.0)
            else:
                lines.append("  " + text + " (goal at N=50: at least 1 M/s)")
            if "ask_ms" in figures:
                goal(f"sparql    N={n}: ASK {{ ?s ?p ?o }} in {figures['ask_ms']:.3f} ms (goal: well under 1 ms)",
                     figures["ask_ms"] < 0.5)
    if 10 in sizes and largest > 10:
        size_ratio = sizes[largest] / sizes[10]
        for step in STEPS:
            low, high = results.get((step, 10)), results.get((step, largest))
            if low is None or high is None or low["cpu"] <= 0 or step == "rapper":
                continue
            per_mb = high["seconds"] / low["seconds"] / size_ratio
            goal(f"{step:<9} N={largest} against N=10: wall per MB x{per_mb:.2f},"
                 f" CPU per MB x{high['cpu'] / low['cpu'] / size_ratio:.2f} (goal: wall per MB at most x1.2)",
                 per_mb <= 1.2)
    if lines:
        print()
        print("goals:")
        print("\n".join(lines))


def main(argv):
    if len(argv) > 1 and argv[1] == "--child":
        child(argv[2], argv[4:], argv[3])
        return 0
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", type=int, nargs="+", default=[1, 10, 50], help="model multiples (default 1 10 50)")
    parser.add_argument("--with-150", action="store_true",
                        help="also N=150 (1.2 GB of input; generating it takes minutes, the run tens of minutes)")
    parser.add_argument("--steps", nargs="+", choices=STEPS, default=list(STEPS))
    parser.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "velkar-scale-models"),
                        help="where the generated file sets are kept between runs")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args(argv[1:])
    if "rapper" in args.steps and shutil.which("rapper") is None:
        print("rapper not found (Debian package raptor2-utils): baseline skipped", file=sys.stderr)
        args.steps.remove("rapper")

    if args.with_150:
        args.n.append(150)
    results, sizes = {}, {}
    for n in sorted(set(args.n)):
        files = generated_set(args.cache, n)
        sizes[n] = sum(os.path.getsize(f) for f in files) / 1e6
        for step in args.steps:
            figures = measure_step(step, files)
            results[(step, n)] = figures
            print(f"  N={n:<4} {step:<9} {figures['seconds']:8.2f} s {figures['cpu']:8.2f} s CPU"
                  f" {figures['peak_mb']:8.0f} MB peak"
                  f"  {detail(step, figures)}", file=sys.stderr, flush=True)
    print()
    print_table(results, sizes)
    if args.json:
        with open(args.json, "w") as f:
            json.dump([{"step": s, "n": n, "input_mb": sizes[n], **fig} for (s, n), fig in sorted(results.items())],
                      f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
