"""An object whose element renders exactly the block it was read from does not keep that block.
Nothing a user sees may change: the public model sets decoded with every block kept (the test
module's _keep_every_block(True)) and without give the same dicts, class lists, written
documents, query results and findings, byte for byte."""

import json
import subprocess
import sys

import pytest

import velkar
from conftest import child_env, document, lit, obj, real_model_files, ref

PROFILES = ["DL", "DY", "EQ", "EQBD", "GL", "OP", "SC", "SSH", "SV", "TP"]

# Everything the two runs show, as text: compared whole, so a difference names its item.
SHOW = r"""
import json, os, sys, tempfile, velkar

PROFILES = json.loads(sys.argv[2])
velkar._keep_every_block(sys.argv[3] == "keep")
QUERIES = [
    "SELECT ?s ?p ?o WHERE { ?s ?p ?o }",
    "SELECT ?s ?n WHERE { ?s cim:IdentifiedObject.name ?n }",
    "SELECT DISTINCT ?p WHERE { ?s ?p ?o }",
    "SELECT ?t ?c WHERE { ?t cim:Terminal.ConductingEquipment ?c } ORDER BY ?c DESC(?t) LIMIT 40",
    "SELECT (COUNT(*) AS ?n) WHERE { ?s ?p ?o }",
    "CONSTRUCT { ?s cim:IdentifiedObject.name ?n } WHERE { ?s cim:IdentifiedObject.name ?n }",
]


def written(ds):
    out = {}
    for profile in PROFILES:
        try:
            out[profile] = ds.to_xml_for_profile(profile)
        except Exception as e:  # a refusal is shown by its text
            out[profile] = f"{type(e).__name__}: {e}"
    # All the documents at once, as files: the same texts, or the same refusal.
    with tempfile.TemporaryDirectory() as folder:
        try:
            ds.write_xml_files(folder, PROFILES)
            out["files"] = {p: open(os.path.join(folder, p + ".xml"), encoding="utf-8").read() for p in PROFILES}
        except Exception as e:
            out["files"] = f"{type(e).__name__}: {e}"
    return out


def shown(ds):
    return {
        "dicts": sorted((m, json.dumps(ds[m], sort_keys=True)) for m in ds),
        "entries": json.dumps(ds.entries(), sort_keys=True),
        "by_type": ds.by_type(),
        "written": written(ds),
        # Rows come in the order of the store, which follows the table's hash order (seeded per
        # process): compared as sets of rows, but for ORDER BY.
        "queries": [repr(rows if "ORDER BY" in q else sorted(map(repr, rows)))
                    for q, rows in ((q, ds.query(q)) for q in QUERIES)],
    }


out = {}
for name, paths in json.loads(sys.argv[1]).items():
    ds = velkar.PyCimDataset.decode_files(paths)
    out[name] = shown(ds)
    # Every dict assigned back: what the dicts do not show stays as it was read.
    for mrid, element in ds.entries().items():
        ds[mrid] = element
    out[name + " dicts back"] = shown(ds)
    # One document read from text, as decode_str reads it.
    with open(paths[0], encoding="utf-8") as f:
        out[name + " one"] = shown(velkar.PyCimDataset.decode_str(f.read()))
    findings = velkar.validate_files(paths, common=True, quality=True)
    out[name + " findings"] = [
        [v.object_id, v.rule_id, v.name, v.class_, v.property, v.message, v.severity] for v in findings
    ]
print(json.dumps(out))
"""


def show(sets, keep):
    child = subprocess.run([sys.executable, "-c", SHOW, json.dumps(sets), json.dumps(PROFILES),
                            "keep" if keep else "drop"],
                           capture_output=True, text=True, timeout=600, env=child_env(hooks=True))
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout)


def expect_same_shown(sets):
    kept = show(sets, True)
    dropped = show(sets, False)
    assert kept.keys() == dropped.keys()
    for name in kept:
        if isinstance(kept[name], dict):
            for item in kept[name]:
                assert kept[name][item] == dropped[name][item], f"{name} {item}"
        assert kept[name] == dropped[name], name
    return dropped


def test_real_sets_show_the_same_with_and_without_every_block_kept():
    expect_same_shown({name: real_model_files(name) for name in ("MicroGrid", "SmallGrid")})


# Blocks that carry something their element does not, each of which must be kept whole so that
# the writer, the queries and the checks see it as read; and objects that render exactly, whose
# fields come back all the same, in the order they were read.
CASES = [
    ("a property the class does not hold", lit("Unknown.tag", "x")),
    ("a number written otherwise than the record renders it", lit("ACLineSegment.r", "1.50")),
    ("a number that does not read", lit("ACLineSegment.r", "abc")),
    ("a boolean written as a digit", lit("Equipment.inService", "1")),
    ("a property given twice", lit("IdentifiedObject.name", "a") + lit("IdentifiedObject.name", "b")),
    ("a reference where a literal is due", ref("IdentifiedObject.description", "x")),
    ("a literal where a reference is due", lit("ConductingEquipment.BaseVoltage", "bv")),
    ("another class's attribute", lit("BaseVoltage.nominalVoltage", "9")),
    ("nothing but what the record renders", ""),
]


def test_blocks_kept_or_not_show_the_same(tmp_path):
    sets = {}
    for i, (what, extra) in enumerate(CASES):
        # The fields in an order the record does not render them in, the extra one in between.
        body = (lit("ACLineSegment.x", "2.5") + ref("Equipment.EquipmentContainer", "c") + extra
                + lit("IdentifiedObject.name", "L") + lit("IdentifiedObject.description", "d"))
        other = obj("ACLineSegment", "m", lit("IdentifiedObject.name", "M") + lit("ACLineSegment.x", "1"))
        path = tmp_path / f"case{i}.xml"
        path.write_text(document(obj("ACLineSegment", "l", body) + other))
        sets[what] = [str(path)]
    expect_same_shown(sets)
