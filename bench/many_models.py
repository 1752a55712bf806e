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
decoding and writing the files are not timed.

Then three edits that take a profile away from the headers, each followed by one object given
back, in samples of --edits-per-sample pairs, each set in turn: a header's `profile` changed (from the equipment
profile to steady state hypothesis, or back), a header deleted (put back untimed before the next
pair), and, in sets decoded afresh as two halves of N/2 models merged into one (decoding and the
merge not timed), the first object given back after the merge (--merge-samples merges per N; the
merge's own time is printed beside it). That assignment is timed twice over: right after the
merge, where it meets the caches as a merge of N models left them (a larger merge leaves less of
what an assignment reads in them), and after 64 MiB written over, so that it meets empty caches
at every N and the figures compare the work it does. Printed as for the assignments: microseconds
per pair (per first assignment), the least over the samples, and the largest N's over the
smallest's. Nothing is asserted.

usage: PYTHONPATH=build/velkar /usr/bin/python3 bench/many_models.py [N ...] [--samples 30]
           [--per-sample 1000] [--edits-per-sample 200] [--merge-samples 10]
"""
import argparse
import os
import tempfile
import time

import velkar

EQ_URI = "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0"
SSH_URI = "http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0"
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


class ProfileEdits:
    """A set's headers, each in turn given the other profile, then one object given back."""

    def __init__(self, ds, headers, objects):
        self.ds, self.objects, self.at, self.best = ds, objects, 0, float("inf")
        # Both forms of every header, made before the timing: each edit takes its profile away.
        self.forms = []
        for key in headers:
            read = ds[key]
            other = dict(read, profile=[SSH_URI if read["profile"] == [EQ_URI] else EQ_URI])
            self.forms.append([key, read, other])

    def sample(self, count):
        ds, objects, forms, n = self.ds, self.objects, self.forms, len(self.forms)
        chosen = [((self.at + i) % n) for i in range(count)]
        self.at = (self.at + count) % n
        pairs = [(forms[i], objects[i % len(objects)]) for i in chosen]
        start = time.thread_time()
        for form, key in pairs:
            ds[form[0]] = form[2]
            ds[key] = ds[key]
            form[1], form[2] = form[2], form[1]
        self.best = min(self.best, (time.thread_time() - start) / count)


class Deletions:
    """A set's headers, each in turn deleted, then one object given back; the header is put back
    (untimed) before the next pair."""

    def __init__(self, ds, headers, objects):
        self.ds, self.objects, self.at, self.best = ds, objects, 0, float("inf")
        self.headers = [(key, ds[key]) for key in headers]

    def sample(self, count):
        ds, objects, headers, n = self.ds, self.objects, self.headers, len(self.headers)
        clock = time.thread_time
        spent = 0.0
        for i in range(count):
            key, value = headers[(self.at + i) % n]
            other = objects[(self.at + i) % len(objects)]
            start = clock()
            del ds[key]
            ds[other] = ds[other]
            spent += clock() - start
            ds[key] = value
        self.at = (self.at + count) % n
        self.best = min(self.best, spent / count)


# Written over before a timed assignment to empty the processor's caches (larger than them).
SWEPT = bytearray(64 << 20)
ZEROS = bytes(len(SWEPT))


def first_after_merge(paths, swept):
    """(seconds of the merge of the two halves of paths, seconds of the first object given back
    after it), each in the thread's CPU time; with swept, the caches are emptied between them."""
    half = len(paths) // 2
    ds = velkar.PyCimDataset.decode_files(paths[:half])
    other = velkar.PyCimDataset.decode_files(paths[half:])
    key = next(k for k in other.mrids() if not k.startswith(HEADER_PREFIX))
    value = other[key]
    start = time.thread_time()
    ds.merge(other)
    merged = time.thread_time()
    if swept:
        SWEPT[:] = ZEROS
    start_assignment = time.thread_time()
    ds[key] = value
    return merged - start, time.thread_time() - start_assignment


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sizes", nargs="*", type=int, default=[100, 10000], help="models per set")
    parser.add_argument("--samples", type=int, default=30, help="samples of each set and kind")
    parser.add_argument("--per-sample", type=int, default=1000, help="assignments per sample")
    parser.add_argument("--edits-per-sample", type=int, default=200, help="header edits per sample")
    parser.add_argument("--merge-samples", type=int, default=10, help="merges of each set")
    args = parser.parse_args()
    sizes = sorted(set(args.sizes))
    with tempfile.TemporaryDirectory() as folder:
        warm = os.path.join(folder, "warm")
        os.mkdir(warm)
        ds = velkar.PyCimDataset.decode_files(write_models(warm, 3))
        for key in ds:
            ds[key] = ds[key]
        sets, paths = {}, {}
        for n in sizes:
            sub = os.path.join(folder, str(n))
            os.mkdir(sub)
            paths[n] = write_models(sub, n)
            ds = velkar.PyCimDataset.decode_files(paths[n])
            keys = ds.mrids()
            objects = [k for k in keys if not k.startswith(HEADER_PREFIX)]
            headers = [k for k in keys if k.startswith(HEADER_PREFIX)]
            sets[n] = (Keys(ds, objects), Keys(ds, headers), ProfileEdits(ds, headers, objects),
                       Deletions(ds, headers, objects))
        for kind in range(4):
            for _ in range(args.samples):
                for n in sizes:
                    sets[n][kind].sample(args.per_sample if kind < 2 else args.edits_per_sample)
        # The merged sets, decoded afresh for each merge while the files are there.
        merges = {n: [float("inf")] * 3 for n in sizes}
        for _ in range(args.merge_samples):
            for swept in (False, True):
                for n in sizes:
                    merge, first = first_after_merge(paths[n], swept)
                    merges[n][0] = min(merges[n][0], merge)
                    merges[n][1 + swept] = min(merges[n][1 + swept], first)
    print(f"{'models':>8} {'us per object':>14} {'us per header':>14} {'profile+object':>15} "
          f"{'deletion+object':>16} {'first after merge':>18} {'caches emptied':>15} {'merge ms':>9}")
    for n in sizes:
        print(f"{n:>8} {sets[n][0].best * 1e6:>14.2f} {sets[n][1].best * 1e6:>14.2f} "
              f"{sets[n][2].best * 1e6:>15.2f} {sets[n][3].best * 1e6:>16.2f} {merges[n][1] * 1e6:>18.2f} "
              f"{merges[n][2] * 1e6:>15.2f} {merges[n][0] * 1e3:>9.2f}")
    if len(sizes) > 1:
        small, large = sizes[0], sizes[-1]
        figures = {n: [sets[n][kind].best for kind in range(4)] + merges[n][1:] for n in sizes}
        for what, kind in (("an object", 0), ("a header", 1), ("a header's profile changed, then an object", 2),
                           ("a header deleted, then an object", 3), ("the first object after a merge", 4),
                           ("the first object after a merge, the caches emptied", 5)):
            ratio = figures[large][kind] / figures[small][kind]
            verdict = "met" if ratio <= 1.5 else "MISSED"
            print(f"{what} in {large} models against {small}: {ratio:.2f}x (goal: within 1.5x, {verdict})")


if __name__ == "__main__":
    main()
