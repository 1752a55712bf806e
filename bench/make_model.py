#!/usr/bin/env python3
"""Writes a CGMES 3.0 file set N times the size of SmallGrid (or of any model folder).

Every object of the model files (all but the boundary) is written N times: copy 0 keeps its
identifiers, copy k > 0 gets fresh ones derived deterministically from the original and k, and
every reference to a replicated object is rewritten to the same copy. References to objects
outside the model (the boundary set) stay as they are; each file keeps its one model header.

usage: make_model.py N OUT_DIR [MODEL_DIR]
"""
import hashlib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_MODEL = os.path.join(HERE, "..", "..", "shared", "data", "cgmes3", "SmallGrid")

OBJECT_START = re.compile(rb"\n[ \t]*<(?!/)(?!md:FullModel)(?!dm:DifferenceModel)[A-Za-z]+:[A-Za-z0-9_]+[ >]")
HEADER_END = re.compile(rb"</md:FullModel>[ \t]*\r?\n|</dm:DifferenceModel>[ \t]*\r?\n")
ID_ATTR = re.compile(rb'rdf:(ID|about|resource)="(#?)([^"]*)"')
MRID_TEXT = re.compile(rb"(<cim:IdentifiedObject\.mRID>)([^<]*)(<)")


def is_boundary(name):
    return "_BD" in name or "EQBD" in name or name.startswith("SmallGridTestConfiguration_EQ_BD")


def split(text):
    """Header (through the model header), body (the objects), footer (the closing tag)."""
    m = HEADER_END.search(text)
    head_end = m.end() if m else text.index(b">", text.index(b"<rdf:RDF")) + 1
    foot_start = text.rindex(b"</rdf:RDF>")
    return text[:head_end], text[head_end:foot_start], text[foot_start:]


def defined_ids(body):
    ids = set()
    for kind, hash_, value in ID_ATTR.findall(body):
        if kind in (b"ID", b"about"):
            ids.add(value)
    return ids


def fresh_id(original, k):
    digest = hashlib.sha1(original + b"/" + str(k).encode()).hexdigest()
    u = f"{digest[:8]}-{digest[8:12]}-{digest[12:16]}-{digest[16:20]}-{digest[20:32]}"
    return ("_" + u).encode() if original.startswith(b"_") else u.encode()


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    n = int(argv[1])
    out_dir = argv[2]
    model_dir = argv[3] if len(argv) == 4 else DEFAULT_MODEL
    os.makedirs(out_dir, exist_ok=True)
    files = sorted(f for f in os.listdir(model_dir) if f.endswith(".xml"))
    parts, ids = {}, set()
    for name in files:
        with open(os.path.join(model_dir, name), "rb") as f:
            text = f.read()
        if is_boundary(name):
            with open(os.path.join(out_dir, name), "wb") as out:
                out.write(text)
            continue
        parts[name] = split(text)
        ids |= defined_ids(parts[name][1])
    for name, (head, body, foot) in parts.items():
        with open(os.path.join(out_dir, name), "wb") as out:
            out.write(head)
            out.write(body)
            for k in range(1, n):
                mapping = {}

                def new_id(value):
                    if value not in mapping:
                        mapping[value] = fresh_id(value, k)
                    return mapping[value]

                def attr(m):
                    value = m.group(3)
                    if value not in ids:
                        return m.group(0)
                    return b'rdf:' + m.group(1) + b'="' + m.group(2) + new_id(value) + b'"'

                def mrid(m):
                    value = m.group(2)
                    key = value if value in ids else b"_" + value
                    if key not in ids:
                        return m.group(0)
                    replaced = new_id(key)
                    if not value.startswith(b"_") and replaced.startswith(b"_"):
                        replaced = replaced[1:]
                    return m.group(1) + replaced + m.group(3)

                out.write(MRID_TEXT.sub(mrid, ID_ATTR.sub(attr, body)))
            out.write(foot)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
