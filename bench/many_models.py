#!/usr/bin/env python3
"""What an assignment costs in a set of many models.

For each size N (100 and 10,000 by default), N files are written into a temporary folder, each
one model: its own md:FullModel header (an equipment header) and one BaseVoltage. Each set is
decoded with PyCimDataset.decode_files, and all of them are held at once. Then objects are given
back as they read (`ds[key] = ds[key]`), in samples of --per-sample assignments (the set's objects
in turn, from where the last sample of the set stopped, round the set again when a sample is
longer than the set), a sample of each set in turn, --samples times; then the headers the same
way. Printed per N: the microseconds of the calling thread's CPU time per assignment of an object
and of a header, the least over the samples, and the ratio of the largest N's figures to the
smallest's: an assignment that costs the same however many models the set holds gives 1.00 (the
goal: within 1.5x). The sets take turns so that both meet the same load on a shared machine, and
thread CPU time leaves out the time the thread waited for a core. Before the timing, a set of a few
models is given back once, so that the tables a process's first assignment builds are built;
decoding and writing the files are not timed. Nothing is asserted.

usage: PYTHONPATH=build/velkar /usr/bin/python3 bench/many_models.py [N ...] [--samples 30]
           [--per-sample 1000]
"""
import argparse
import os
import tempfile
import time

import velkar

EQ_URI = "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0"
HEADER_PREFIX = "urn:uuid:"


def write_models(folder, n):
    """N files of one model each, as paths."""
    paths = []
    for i in range(n):
        path = os.path.join(folder, f"model_{i:06d}.xml")
        with open(path, "w", encoding="utf-8") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<rdf:RDF xmlns:cim="http://iec.ch/TC57/CIM100#" '
                    'xmlns:md="http://iec.ch/TC57/61970-552/ModelDescription/1#" '
                    'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
                    f'  <md:FullModel rdf:about="{HEADER_PREFIX}5b3e1c0a-0000-4000-8000-{i:012d}">\n'
                    "    <md:Model.created>2021-01-01T00:00:00Z</md:Model.created>\n"
                    f"    <md:Model.profile>{EQ_URI}</md:Model.profile>\n"
                    "  </md:FullModel>\n"
                    f'  <cim:BaseVoltage rdf:ID="_bv{i:06d}">\n'
                    f"    <cim:IdentifiedObject.name>{i} kV</cim:IdentifiedObject.name>\n"
                    f"    <cim:BaseVoltage.nominalVoltage>{i}</cim:BaseVoltage.nominalVoltage>\n"
                    "  </cim:BaseVoltage>\n"
                    "</rdf:RDF>\n")
        paths.append(path)
    return paths


class Keys:
    """A set's keys of one kind, given back a sample at a time."""

    def __init__(self, ds, keys):
        self.ds, self.keys, self.at, self.best = ds, keys, 0, float("inf")

    def sample(self, count):
        ds, keys, n = self.ds, self.keys, len(self.keys)
        chosen = [keys[(self.at + i) % n] for i in range(count)]
        self.at = (self.at + count) % n
        start = time.thread_time()
        for key in chosen:
            ds[key] = ds[key]
        self.best = min(self.best, (time.thread_time() - start) / count)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sizes", nargs="*", type=int, default=[100, 10000], help="models per set")
    parser.add_argument("--samples", type=int, default=30, help="samples of each set and kind")
    parser.add_argument("--per-sample", type=int, default=1000, help="assignments per sample")
    args = parser.parse_args()
    sizes = sorted(set(args.sizes))
    with tempfile.TemporaryDirectory() as folder:
        warm = os.path.join(folder, "warm")
        os.mkdir(warm)
        ds = velkar.PyCimDataset.decode_files(write_models(warm, 3))
        for key in ds:
            ds[key] = ds[key]
        sets = {}
        for n in sizes:
            sub = os.path.join(folder, str(n))
            os.mkdir(sub)
            ds = velkar.PyCimDataset.decode_files(write_models(sub, n))
            keys = ds.mrids()
            sets[n] = (Keys(ds, [k for k in keys if not k.startswith(HEADER_PREFIX)]),
                       Keys(ds, [k for k in keys if k.startswith(HEADER_PREFIX)]))
    for kind in (0, 1):
        for _ in range(args.samples):
            for n in sizes:
                sets[n][kind].sample(args.per_sample)
    print(f"{'models':>8} {'us per object':>14} {'us per header':>14}")
    for n in sizes:
        print(f"{n:>8} {sets[n][0].best * 1e6:>14.2f} {sets[n][1].best * 1e6:>14.2f}")
    if len(sizes) > 1:
        small, large = sizes[0], sizes[-1]
        for what, kind in (("an object", 0), ("a header", 1)):
            ratio = sets[large][kind].best / sets[small][kind].best
            verdict = "met" if ratio <= 1.5 else "MISSED"
            print(f"{what} in {large} models against {small}: {ratio:.2f}x (goal: within 1.5x, {verdict})")


if __name__ == "__main__":
    main()
