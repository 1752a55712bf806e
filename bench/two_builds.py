#!/usr/bin/env python3
"""The same decode and validation timed with two builds of the module, runs interleaved.

Each run is a fresh interpreter that imports one build's module and times one work, wall and
CPU (every thread of the process, from getrusage) around the call alone:

  largest   PyCimDataset.decode_file of the largest file of the set
  decode    PyCimDataset.decode_files of every file
  validate  validate_files of every file, common=True, quality=True
  write     decode_files of every file, then write_xml_files of every profile into a scratch
            folder (only the writing is timed; the peak includes the decode)

The rounds run A then B, then B then A, and so on, so that a load that comes and goes touches
both alike; every figure is the minimum over the rounds, and B's is also given as a multiple of
A's. Beside them, the process's peak resident memory (ru_maxrss, least over the rounds) and
the median wall time of the rounds. The set is N-times SmallGrid (make_model.py, generated once into the cache folder that
end_to_end.py uses), or any folder given with --set. Nothing is asserted.

usage: /usr/bin/python3 bench/two_builds.py A_MODULE_DIR [B_MODULE_DIR] [-n 150] [--set DIR]
           [--rounds 5] [--works largest decode validate [write]]
  (B defaults to build/velkar; a module dir holds velkar.abi3.so)
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

CHILD = r"""
import json, os, resource, shutil, sys, tempfile, time
import velkar
files = json.loads(sys.argv[2])
work = sys.argv[1]
def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime
if work == "write":
    ds = velkar.PyCimDataset.decode_files(files)
    scratch = tempfile.mkdtemp(prefix="two-builds-")
    profiles = ["DL", "DY", "EQ", "EQBD", "FH", "GL", "OP", "SC", "SSH", "SV", "TP"]
w0, c0 = time.perf_counter(), cpu()
if work == "write":
    ds.write_xml_files(scratch, profiles)
    result = os.listdir(scratch)
elif work == "largest":
    result = velkar.PyCimDataset.decode_file(max(files, key=os.path.getsize))
elif work == "decode":
    result = velkar.PyCimDataset.decode_files(files)
else:
    result = velkar.validate_files(files, common=True, quality=True)
wall, used = time.perf_counter() - w0, cpu() - c0
if work == "write":
    shutil.rmtree(scratch)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
print(json.dumps({"wall": wall, "cpu": used, "peak": peak, "size": len(result)}))
"""


def model_files(args):
    import end_to_end  # its cache of N-times sets, and its model_files

    if args.set:
        return end_to_end.model_files(args.set)
    return end_to_end.generated_set(args.cache or os.path.join(tempfile.gettempdir(), "velkar-scale-models"), args.n)


def run(module_dir, work, files):
    env = dict(os.environ, PYTHONPATH=module_dir)
    out = subprocess.run([sys.executable, "-c", CHILD, work, json.dumps(files)], env=env, check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("a")
    parser.add_argument("b", nargs="?", default=os.path.join(ROOT, "build", "velkar"))
    parser.add_argument("-n", type=int, default=150)
    parser.add_argument("--set")
    parser.add_argument("--cache")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--works", nargs="+", default=["largest", "decode", "validate"])
    args = parser.parse_args()
    files = model_files(args)
    size = sum(os.path.getsize(f) for f in files)
    print(f"set: {len(files)} files, {size / 1e6:.0f} MB; A = {args.a}; B = {args.b}; best of {args.rounds}")
    best = {}
    walls = {}
    for r in range(args.rounds):
        for work in args.works:
            order = ("a", "b") if r % 2 == 0 else ("b", "a")
            for side in order:
                got = run(getattr(args, side), work, files)
                key = (work, side)
                prev = best.get(key)
                walls.setdefault(key, []).append(got["wall"])
                best[key] = got if prev is None else {
                    "wall": min(prev["wall"], got["wall"]), "cpu": min(prev["cpu"], got["cpu"]),
                    "peak": min(prev["peak"], got["peak"]), "size": got["size"]}
                if prev is not None and prev["size"] != got["size"]:
                    sys.exit(f"{work}: the runs of one build differ ({prev['size']} != {got['size']})")
    print(f"{'work':<10}{'A wall':>9}{'B wall':>9}{'B/A':>7}{'A cpu':>9}{'B cpu':>9}{'B/A':>7}"
          f"{'A peak':>10}{'B peak':>10}{'B/A':>7}{'A med':>9}{'B med':>9}{'B/A':>7}  results")
    for work in args.works:
        a, b = best[(work, "a")], best[(work, "b")]
        med_a, med_b = statistics.median(walls[(work, "a")]), statistics.median(walls[(work, "b")])
        same = "same" if a["size"] == b["size"] else f"DIFFER {a['size']} {b['size']}"
        print(f"{work:<10}{a['wall']:>8.3f}s{b['wall']:>8.3f}s{b['wall'] / a['wall']:>7.3f}"
              f"{a['cpu']:>8.2f}s{b['cpu']:>8.2f}s{b['cpu'] / a['cpu']:>7.3f}"
              f"{a['peak']:>7.0f} MB{b['peak']:>7.0f} MB{b['peak'] / a['peak']:>7.3f}"
              f"{med_a:>8.3f}s{med_b:>8.3f}s{med_b / med_a:>7.3f}  {same}")


if __name__ == "__main__":
    main()
