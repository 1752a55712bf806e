#!/usr/bin/env python3
"""What decoding the same objects costs in other RDF/XML forms than the exporters' one.

From a file of the exporters' form (a typed node element per object, its properties inside it),
the same objects are written into a temporary folder in two other forms:

  typed        one rdf:Description rdf:about per object, its class as rdf:type, its properties
               inside it
  statements   one statement per description: an rdf:Description rdf:about for the class
               (rdf:type) and one for each property, in file order

Each form's text is read beforehand and PyCimDataset.decode_str of it timed, the forms in turn
within each round; every figure is the least over the rounds. Printed per form: its size, wall and
CPU seconds, CPU milliseconds per MB, and its CPU as a multiple of the exporters' form's, per MB
and for the same objects. --before MODULE_DIR times another build (a folder holding
velkar.abi3.so) beside this one: each build then runs in child processes, in turns (--turns of
them each, the least figures over all its turns), so that both meet the same load on a shared
machine. The thread budget is the process's: run under
`taskset -c 0` for one thread. The forms differ in size, and a text from 4 MiB on decodes in parts
on several threads, a smaller one on one: compare on one thread, or on a file whose every form is
large (an EQ file of make_model.py's N=10 set).

usage: PYTHONPATH=build/velkar /usr/bin/python3 bench/decode_forms.py [FILE] [--rounds 5]
           [--before /work/baseline [--turns 3]]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from xml.etree import ElementTree
from xml.sax.saxutils import escape, quoteattr

RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
DEFAULT_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "cgmes3",
                            "SmallGrid", "20210112T1742Z_1D_GB_EQ_001.xml")
FORMS = ("exporters", "typed", "statements")


def write_forms(path, folder):
    """The file itself and its objects in the two other forms, as paths by form."""
    raw = open(path, "rb").read()
    root_end = raw.index(b">", raw.index(b"RDF")) + 1
    head = raw[:root_end].decode("utf-8-sig")
    prefixes = {uri: prefix for prefix, uri in re.findall(r'xmlns:(\w+)="([^"]*)"', head)}

    def name(iri):
        for uri, prefix in prefixes.items():
            if iri.startswith(uri):
                return f"{prefix}:{iri[len(uri):]}"
        raise ValueError(f"no prefix for {iri}")

    def statement(prop):
        tag = name(prop.tag[1:].replace("}", ""))
        target = prop.attrib.get(f"{{{RDF}}}resource")
        if target is not None:
            return f"<{tag} rdf:resource={quoteattr(target)}/>"
        return f"<{tag}>{escape(prop.text or '')}</{tag}>"

    typed, statements = [], []
    for node in ElementTree.fromstring(raw):
        about = node.attrib.get(f"{{{RDF}}}about")
        subject = about if about is not None else "#" + node.attrib[f"{{{RDF}}}ID"]
        kind = f"<rdf:type rdf:resource={quoteattr(node.tag[1:].replace('}', ''))}/>"
        props = [statement(prop) for prop in node]
        typed.append(f"\t<rdf:Description rdf:about={quoteattr(subject)}>\n\t\t" + "\n\t\t".join([kind] + props) +
                     "\n\t</rdf:Description>")
        statements += [f"\t<rdf:Description rdf:about={quoteattr(subject)}>{s}</rdf:Description>"
                       for s in [kind] + props]
    paths = {"exporters": path}
    for form, descriptions in (("typed", typed), ("statements", statements)):
        paths[form] = os.path.join(folder, form + ".xml")
        with open(paths[form], "wb") as out:
            out.write((head + "\n" + "\n".join(descriptions) + "\n</rdf:RDF>\n").encode("utf-8"))
    return paths


def time_forms(paths, rounds):
    """The least wall and CPU seconds of decode_str per form, with the object count."""
    import velkar

    texts = {form: open(p, encoding="utf-8").read() for form, p in paths.items()}
    best = {form: [float("inf"), float("inf"), 0] for form in texts}
    for _ in range(rounds):
        for form, text in texts.items():
            wall, cpu = time.perf_counter(), time.process_time()
            dataset = velkar.PyCimDataset.decode_str(text)
            wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
            figures = best[form]
            figures[0], figures[1], figures[2] = min(figures[0], wall), min(figures[1], cpu), len(dataset.mrids())
            del dataset
    return best


def report(label, paths, best):
    sizes = {form: os.path.getsize(p) / 1e6 for form, p in paths.items()}
    base_cpu, base_mb = best["exporters"][1], sizes["exporters"]
    print(f"{label}")
    print(f"  {'form':<11} {'MB':>7} {'objects':>8} {'wall s':>8} {'CPU s':>8} {'CPU ms/MB':>10} "
          f"{'x per MB':>9} {'x objects':>10}")
    for form in FORMS:
        wall, cpu, objects = best[form]
        per_mb = cpu / sizes[form]
        print(f"  {form:<11} {sizes[form]:7.1f} {objects:8d} {wall:8.3f} {cpu:8.3f} {per_mb * 1e3:10.1f} "
              f"{per_mb / (base_cpu / base_mb):9.2f} {cpu / base_cpu:10.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", nargs="?", default=DEFAULT_FILE)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--before", help="a module folder to time beside this one, in turns with it")
    parser.add_argument("--turns", type=int, default=3, help="with --before: the child processes of each build")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(time_forms(json.loads(args.child), args.rounds)))
        return
    with tempfile.TemporaryDirectory(prefix="velkar-forms-") as folder:
        paths = write_forms(os.path.abspath(args.file), folder)
        if not args.before:
            report("this build", paths, time_forms(paths, args.rounds))
            return
        builds = {"this build": dict(os.environ), f"before ({args.before})": dict(os.environ, PYTHONPATH=args.before)}
        best = {label: None for label in builds}
        for _ in range(args.turns):
            for label, env in builds.items():
                out = subprocess.run(
                    [sys.executable, __file__, "--rounds", str(args.rounds), "--child", json.dumps(paths)],
                    env=env, check=True, capture_output=True, text=True).stdout
                turn = json.loads(out.strip().splitlines()[-1])
                best[label] = turn if best[label] is None else {
                    form: [min(a, b) for a, b in zip(best[label][form][:2], figures[:2])] + [figures[2]]
                    for form, figures in turn.items()}
        for label in builds:
            report(label, paths, best[label])


if __name__ == "__main__":
    main()
