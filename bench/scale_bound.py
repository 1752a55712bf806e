#!/usr/bin/env python3
"""Decode, validate and write at scale beside the machine's bounds, in one run.

On the N-times SmallGrid sets (make_model.py; N = 10, 50 and 150 by default, generated once into
the cache folder that end_to_end.py uses), each round runs, each in a process of its own:

  bound        build/bench/single_pass_bound: expat over every byte of the set on THREADS threads
               (one pass of a SAX parser: what reading and tokenizing the bytes costs this machine)
  write_bound  build/bench/write_bound: the documents write_xml_files writes (every profile; made
               once per N, untimed) put again into files of the folder the write step writes to,
               the way a durable writer must (a temporary file, write, fsync, then rename once all
               are on the disk), on THREADS threads, a file to a thread or each file cut into
               16 MiB pieces written at their offsets, through the page cache or past it
               (O_DIRECT), each shape in a process of its own, whichever is fastest
  decode       PyCimDataset.decode_files on every file
  validate     validate_files on every file, common=True, quality=True
  write        decode (untimed), then write_xml_files of every profile into a new folder

Each timed write (every shape of the write bound, and the write) starts after a settle: an idle
wait until the memory the processes before it freed has gone back to the virtual machine's host
(settle()), so that it meets the memory its pages take as a first write does.

The rounds interleave the works, so that a load that comes and goes touches each alike; every
figure is the minimum over the rounds. Printed per N: wall and CPU seconds, CPU milliseconds per
MB (of the input; for write and write_bound of the bytes written), peak resident memory (the
whole process: write's includes its decode) and its multiple of the input's bytes, and the wall
time as a multiple of the single-pass bound's in the same run (write also as a multiple of the
write bound's); then CPU per MB at the largest N against N=10, and the scale issues' targets
beside the figures (reported, never asserted).

usage: PYTHONPATH=build/velkar /usr/bin/python3 bench/scale_bound.py [-n 10 50 150] [--rounds 3]
           [--threads 16] [--works bound write_bound decode validate write] [--build build]
           [--cache DIR] [--json FILE]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import end_to_end  # noqa: E402  (the set generator, the child steps and their measurement)

WORKS = ("bound", "write_bound", "decode", "validate", "write")
# The targets at the largest N: wall over the bound's, peak over the input, CPU per MB growth.
TARGETS = {"decode": 1.3, "validate": 2.0, "write": 2.5}
WRITE_OVER_WRITE_BOUND = 1.5
VALIDATE_PEAK = 1.6
CPU_GROWTH = 1.1
# The works that run the module, and the suffix of their runs with another build's (--before).
VELKAR_WORKS = ("decode", "validate", "write")
BEFORE = " before"
# The write bound's shapes: a file to a thread (0), or pieces of 16 MiB; through the page cache
# (-s) or past it (-S). Each runs in a process of its own, after a settle (see settle()).
WRITE_BOUND_SHAPES = (("-s", 0), ("-s", 16 << 20), ("-S", 0), ("-S", 16 << 20))
# The timed writes: each starts after a settle, as a first write does.
SETTLED_WORKS = ("write_bound", "write")
# Where a virtual machine's kernel counts the free memory it has handed back to its host (free
# page reporting), and how long it lets freed memory lie before it reports it.
REPORTED_KIB = "/sys/module/page_reporting/parameters/reported_kib"
REPORTING_DELAY_MS = "/sys/module/page_reporting/parameters/page_reporting_delay_ms"
# The longest settle, and the pause where the kernel reports nothing.
SETTLE_AT_MOST = 30.0
SETTLE_WITHOUT_REPORTING = 5.0


def read_number(path):
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def settle():
    """Waits, idle, until the memory the works before freed has gone back to the host.

    On this virtual machine a page the kernel has not used for a while costs much to set up: the
    kernel hands free memory back to the host (after page_reporting_delay_ms), and a page given
    back is made again on its next use. A write just after another process freed its memory (a
    shape before, whose files were removed with their cached pages; the validate before the
    write) finds that memory still in the kernel's hands and looks several times faster than a
    first write: so every timed write starts once the count of memory handed back has stood still
    for longer than the reporting delay (at most SETTLE_AT_MOST seconds; a fixed pause where the
    kernel does not report)."""
    reported = read_number(REPORTED_KIB)
    if reported is None:
        time.sleep(SETTLE_WITHOUT_REPORTING)
        return
    still_for = (read_number(REPORTING_DELAY_MS) or 2000) / 1000 + 1.0
    start = last_change = time.monotonic()
    while time.monotonic() - start < SETTLE_AT_MOST:
        time.sleep(0.25)
        now = read_number(REPORTED_KIB)
        if now != reported:
            reported, last_change = now, time.monotonic()
        elif time.monotonic() - last_change >= still_for:
            return


def run_bound(program, files, threads):
    out = subprocess.run([program, "-t", str(threads), "-r", "1", *files], check=True, capture_output=True).stdout
    figures = json.loads(out.decode().strip().splitlines()[-1])
    return figures


def reference_documents(files, folder):
    """The documents the write step writes (every profile), made once into folder (untimed)."""
    os.makedirs(folder, exist_ok=True)
    code = ("import sys, velkar; ds = velkar.PyCimDataset.decode_files(sys.argv[2:]);"
            " ds.write_xml_files(sys.argv[1], %r)" % (list(end_to_end.PROFILES),))
    subprocess.run([sys.executable, "-c", code, folder, *files], check=True)
    return sorted(os.path.join(folder, f) for f in os.listdir(folder))


def run_write_bound(program, documents, threads):
    """The fastest of the shapes, each in a process of its own after a settle; every shape's figures
    beside."""
    best, shapes = None, []
    for flag, pieces in WRITE_BOUND_SHAPES:
        settle()
        # The folder the write step writes to is a new one in the same temporary directory.
        with tempfile.TemporaryDirectory(prefix="velkar-write-bound-") as scratch:
            out = subprocess.run([program, "-t", str(threads), "-r", "1", flag, str(pieces), "-d",
                                  os.path.join(scratch, "out"), *documents], check=True, capture_output=True).stdout
        figures = json.loads(out.decode().strip().splitlines()[-1])
        shapes.extend(figures["shapes"])
        if best is None or figures["seconds"] < best["seconds"]:
            best = figures
    best["shapes"] = shapes
    best["written_mb"] = best["bytes"] / 1e6
    return best


def measure_with(module_folder, work, files):
    """end_to_end's step, its child importing the velkar module of module_folder."""
    saved = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = module_folder
    try:
        return end_to_end.measure_step(work, files)
    finally:
        if saved is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = saved


def minima(rounds):
    """Per figure, the least over the rounds (the counts are the same in each); the write bound's
    shapes each their own least."""
    best = dict(rounds[0])
    for figures in rounds[1:]:
        for key, value in figures.items():
            if isinstance(value, (int, float)) and key in ("seconds", "cpu", "peak_mb"):
                best[key] = min(best[key], value)
    if "shapes" in best:
        best["shapes"] = [dict(shape, seconds=min(r["shapes"][i]["seconds"] for r in rounds),
                               cpu=min(r["shapes"][i]["cpu"] for r in rounds)) for i, shape in enumerate(best["shapes"])]
    return best


def shape_name(figures):
    name = "a file to a thread" if figures["piece_bytes"] == 0 else f"{figures['piece_bytes'] >> 20} MiB pieces"
    return name + (", direct" if figures.get("direct") else ", page cache")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", type=int, nargs="+", default=[10, 50, 150], help="model multiples (default 10 50 150)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of the works (default 3)")
    parser.add_argument("--threads", type=int, default=os.cpu_count(), help="the bounds' threads (default: all)")
    parser.add_argument("--works", nargs="+", choices=WORKS, default=list(WORKS))
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"), help="the build folder")
    parser.add_argument("--cache", default=os.path.join(end_to_end.tempfile.gettempdir(), "velkar-scale-models"),
                        help="where the generated file sets are kept between runs")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--before", metavar="DIR",
                        help="a folder holding another build's velkar module (/work/baseline, say): each of decode,"
                             " validate and write also runs with it, right after the same work of this build")
    args = parser.parse_args(argv[1:])
    program = os.path.join(args.build, "bench", "single_pass_bound")
    if "bound" in args.works and not os.path.exists(program):
        raise SystemExit(f"{program} not built (it needs libexpat1-dev; scripts/setup installs it)")
    writer = os.path.join(args.build, "bench", "write_bound")
    if "write_bound" in args.works and not os.path.exists(writer):
        raise SystemExit(f"{writer} not built")

    results, sizes = {}, {}
    for n in sorted(set(args.n)):
        files = end_to_end.generated_set(args.cache, n)
        sizes[n] = sum(os.path.getsize(f) for f in files) / 1e6
        rounds = {work: [] for work in args.works}
        documents_folder = tempfile.mkdtemp(prefix=f"velkar-write-bound-N{n}-")
        try:
            documents = reference_documents(files, documents_folder) if "write_bound" in args.works else []
            for r in range(args.rounds):
                for work in args.works:
                    if work == "bound":
                        figures = run_bound(program, files, args.threads)
                    elif work == "write_bound":
                        figures = run_write_bound(writer, documents, args.threads)
                    else:
                        if work in SETTLED_WORKS:
                            settle()
                        figures = end_to_end.measure_step(work, files)
                    runs = [(work, figures)]
                    if args.before and work in VELKAR_WORKS:
                        if work in SETTLED_WORKS:
                            settle()
                        runs.append((work + BEFORE, measure_with(args.before, work, files)))
                    for name, figures in runs:
                        rounds.setdefault(name, []).append(figures)
                        print(f"  N={n:<4} round {r + 1} {name:<15} {figures['seconds']:8.3f} s"
                              f" {figures['cpu']:8.2f} s CPU"
                              + (f" {figures['peak_mb']:8.0f} MB peak" if "peak_mb" in figures else ""), file=sys.stderr)
        finally:
            # About 1.26 GB at N=150.
            shutil.rmtree(documents_folder, ignore_errors=True)
        for work, figures in rounds.items():
            results[(work, n)] = minima(figures)

    print_table(results, sizes)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"sizes_mb": sizes, "threads": args.threads, "rounds": args.rounds,
                       "figures": {f"{work} N={n}": figures for (work, n), figures in results.items()}}, f, indent=1)
    return 0


def megabytes(work, figures, input_mb):
    """What a work's CPU per MB is counted in: the bytes written for the writes, else the input."""
    return figures.get("written_mb", input_mb) if work in ("write", "write_bound") else input_mb


def print_table(results, sizes):
    header = (f"{'work':<15} {'N':>4} {'input MB':>9} {'wall s':>8} {'cpu s':>8} {'cpu ms/MB':>9}"
              f" {'peak MB':>8} {'peak/in':>7} {'x bound':>7} {'x write':>7}  detail")
    print(header)
    print("-" * len(header))
    for n in sorted(sizes):
        mb = sizes[n]
        bound = results.get(("bound", n))
        write_bound = results.get(("write_bound", n))
        for work in [w for base in WORKS for w in (base, base + BEFORE)]:
            figures = results.get((work, n))
            if figures is None:
                continue
            kind = work.removesuffix(BEFORE)
            line = (f"{work:<15} {n:>4} {mb:>9.1f} {figures['seconds']:>8.3f} {figures['cpu']:>8.2f}"
                    f" {figures['cpu'] / megabytes(kind, figures, mb) * 1000:>9.2f}")
            if "peak_mb" in figures:
                line += f" {figures['peak_mb']:>8.0f} {figures['peak_mb'] / mb:>7.2f}"
            else:
                line += f" {'':>8} {'':>7}"
            line += f" {figures['seconds'] / bound['seconds']:>7.2f}" if bound else f" {'':>7}"
            if kind in ("write", "write_bound") and write_bound:
                line += f" {figures['seconds'] / write_bound['seconds']:>7.2f}"
            else:
                line += f" {'':>7}"
            if kind == "bound":
                detail = f"{figures['threads']} threads, {figures['parts']} parts, {figures['elements']} elements"
            elif kind == "write_bound":
                detail = (f"{figures['threads']} threads, {figures['files']} files, {figures['written_mb']:.1f} MB,"
                          f" {shape_name(figures)} (each shape: "
                          + "; ".join(f"{shape_name(shape)} {shape['seconds']:.3f} s" for shape in figures["shapes"]) + ")")
            elif kind == "decode":
                detail = f"{figures['objects']} objects"
            elif kind == "write":
                detail = f"{figures['written_mb']:.1f} MB written"
            else:
                detail = f"{figures['findings']} findings"
            print(line + "  " + detail)
    print()
    print("every figure the least of the rounds; x bound: wall time over the single-pass bound's in the same run;")
    print("x write: over the write bound's; cpu ms/MB of write and write_bound: per MB written")
    print()
    print("targets:")
    largest = max(sizes)
    for suffix in ("", BEFORE):
        for work, target in TARGETS.items():
            figures, bound = results.get((work + suffix, largest)), results.get(("bound", largest))
            if figures and bound:
                ratio = figures["seconds"] / bound["seconds"]
                print(f"  {work + suffix:<15} N={largest}: {ratio:.2f}x the bound (target: at most {target:g}x):"
                      f" {'met' if ratio <= target else 'MISSED'}")
        figures, write_bound = results.get(("write" + suffix, largest)), results.get(("write_bound", largest))
        if figures and write_bound:
            ratio = figures["seconds"] / write_bound["seconds"]
            print(f"  {'write' + suffix:<15} N={largest}: {ratio:.2f}x the write bound"
                  f" (target: at most {WRITE_OVER_WRITE_BOUND:g}x): {'met' if ratio <= WRITE_OVER_WRITE_BOUND else 'MISSED'}")
        figures = results.get(("validate" + suffix, largest))
        if figures:
            ratio = figures["peak_mb"] / sizes[largest]
            print(f"  {'validate' + suffix:<15} N={largest}: peak {ratio:.2f}x the input (target: at most"
                  f" {VALIDATE_PEAK:g}x): {'met' if ratio <= VALIDATE_PEAK else 'MISSED'}")
    if 10 in sizes and largest > 10:
        for work in ("decode", "validate", "write", "decode" + BEFORE, "validate" + BEFORE, "write" + BEFORE, "bound",
                     "write_bound"):
            low, high = results.get((work, 10)), results.get((work, largest))
            if not low or not high:
                continue
            kind = work.removesuffix(BEFORE)
            growth = ((high["cpu"] / megabytes(kind, high, sizes[largest]))
                      / (low["cpu"] / megabytes(kind, low, sizes[10])))
            text = f"  {work:<15} CPU per MB at N={largest} against N=10: x{growth:.2f}"
            if work in ("bound", "write_bound"):
                print(text + " (the bound's own, for reference)")
            else:
                print(text + f" (target: at most x{CPU_GROWTH:g}): {'met' if growth <= CPU_GROWTH else 'MISSED'}")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
