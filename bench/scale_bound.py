#!/usr/bin/env python3
"""Decode and validate at scale beside the machine's single-pass bound, in one run.

On the N-times SmallGrid sets (make_model.py; N = 10 and 150 by default, generated once into the
cache folder that end_to_end.py uses), each round runs, each in a process of its own:

  bound     build/bench/single_pass_bound: expat over every byte of the set on THREADS threads
            (one pass of a SAX parser: what reading and tokenizing the bytes costs this machine)
  decode    PyCimDataset.decode_files on every file
  validate  validate_files on every file, common=True, quality=True

The rounds interleave the three, so that a load that comes and goes touches each alike; every
figure is the minimum over the rounds. Printed per N: wall and CPU seconds, CPU seconds per MB of
input, peak resident memory and its multiple of the input's bytes, and the wall time as a multiple
of the bound's in the same run; then CPU per MB at the largest N against N=10, and the scale
issue's targets beside the figures (reported, never asserted).

usage: PYTHONPATH=build/velkar /usr/bin/python3 bench/scale_bound.py [-n 10 150] [--rounds 3]
           [--threads 16] [--build build] [--cache DIR] [--json FILE]
"""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import end_to_end  # noqa: E402  (the set generator, the child steps and their measurement)

WORKS = ("bound", "decode", "validate")
# The targets at the largest N: wall over the bound's, peak over the input, CPU per MB growth.
TARGETS = {"decode": 1.3, "validate": 2.0}
VALIDATE_PEAK = 1.6
CPU_GROWTH = 1.1


def run_bound(program, files, threads):
    out = subprocess.run([program, "-t", str(threads), "-r", "1", *files], check=True, capture_output=True).stdout
    figures = json.loads(out.decode().strip().splitlines()[-1])
    return figures


def minima(rounds):
    """Per figure, the least over the rounds (the counts are the same in each)."""
    best = dict(rounds[0])
    for figures in rounds[1:]:
        for key, value in figures.items():
            if isinstance(value, (int, float)) and key in ("seconds", "cpu", "peak_mb"):
                best[key] = min(best[key], value)
    return best


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", type=int, nargs="+", default=[10, 150], help="model multiples (default 10 150)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of the three works (default 3)")
    parser.add_argument("--threads", type=int, default=os.cpu_count(), help="the bound's threads (default: all)")
    parser.add_argument("--works", nargs="+", choices=WORKS, default=list(WORKS))
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"), help="the build folder")
    parser.add_argument("--cache", default=os.path.join(end_to_end.tempfile.gettempdir(), "velkar-scale-models"),
                        help="where the generated file sets are kept between runs")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args(argv[1:])
    program = os.path.join(args.build, "bench", "single_pass_bound")
    if "bound" in args.works and not os.path.exists(program):
        raise SystemExit(f"{program} not built (it needs libexpat1-dev; scripts/setup installs it)")

    results, sizes = {}, {}
    for n in sorted(set(args.n)):
        files = end_to_end.generated_set(args.cache, n)
        sizes[n] = sum(os.path.getsize(f) for f in files) / 1e6
        rounds = {work: [] for work in args.works}
        for r in range(args.rounds):
            for work in args.works:
                if work == "bound":
                    figures = run_bound(program, files, args.threads)
                else:
                    figures = end_to_end.measure_step(work, files)
                rounds[work].append(figures)
                print(f"  N={n:<4} round {r + 1} {work:<9} {figures['seconds']:8.3f} s {figures['cpu']:8.2f} s CPU"
                      + (f" {figures['peak_mb']:8.0f} MB peak" if "peak_mb" in figures else ""), file=sys.stderr)
        for work in args.works:
            results[(work, n)] = minima(rounds[work])

    print_table(results, sizes)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"sizes_mb": sizes, "threads": args.threads, "rounds": args.rounds,
                       "figures": {f"{work} N={n}": figures for (work, n), figures in results.items()}}, f, indent=1)
    return 0


def print_table(results, sizes):
    header = (f"{'work':<9} {'N':>4} {'input MB':>9} {'wall s':>8} {'cpu s':>8} {'cpu ms/MB':>9}"
              f" {'peak MB':>8} {'peak/in':>7} {'x bound':>7}  detail")
    print(header)
    print("-" * len(header))
    for n in sorted(sizes):
        mb = sizes[n]
        bound = results.get(("bound", n))
        for work in WORKS:
            figures = results.get((work, n))
            if figures is None:
                continue
            line = (f"{work:<9} {n:>4} {mb:>9.1f} {figures['seconds']:>8.3f} {figures['cpu']:>8.2f}"
                    f" {figures['cpu'] / mb * 1000:>9.2f}")
            if "peak_mb" in figures:
                line += f" {figures['peak_mb']:>8.0f} {figures['peak_mb'] / mb:>7.2f}"
            else:
                line += f" {'':>8} {'':>7}"
            line += f" {figures['seconds'] / bound['seconds']:>7.2f}" if bound else f" {'':>7}"
            if work == "bound":
                detail = f"{figures['threads']} threads, {figures['parts']} parts, {figures['elements']} elements"
            elif work == "decode":
                detail = f"{figures['objects']} objects"
            else:
                detail = f"{figures['findings']} findings"
            print(line + "  " + detail)
    print()
    print("every figure the least of the rounds; x bound: wall time over the bound's in the same run")
    print()
    print("targets:")
    largest = max(sizes)
    for work, target in TARGETS.items():
        figures, bound = results.get((work, largest)), results.get(("bound", largest))
        if figures and bound:
            ratio = figures["seconds"] / bound["seconds"]
            print(f"  {work:<9} N={largest}: {ratio:.2f}x the bound (target: at most {target:g}x):"
                  f" {'met' if ratio <= target else 'MISSED'}")
    figures = results.get(("validate", largest))
    if figures:
        ratio = figures["peak_mb"] / sizes[largest]
        print(f"  validate  N={largest}: peak {ratio:.2f}x the input (target: at most {VALIDATE_PEAK:g}x):"
              f" {'met' if ratio <= VALIDATE_PEAK else 'MISSED'}")
    if 10 in sizes and largest > 10:
        for work in ("decode", "validate", "bound"):
            low, high = results.get((work, 10)), results.get((work, largest))
            if not low or not high:
                continue
            growth = (high["cpu"] / sizes[largest]) / (low["cpu"] / sizes[10])
            text = f"  {work:<9} CPU per MB at N={largest} against N=10: x{growth:.2f}"
            if work == "bound":
                print(text + " (the bound's own, for reference)")
            else:
                print(text + f" (target: at most x{CPU_GROWTH:g}): {'met' if growth <= CPU_GROWTH else 'MISSED'}")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
