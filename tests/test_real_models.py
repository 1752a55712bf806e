"""The public CGMES 3.0 conformity models: decoded, edited, written and decoded again."""

import pytest

import velkar
from conftest import real_model_files

PROFILES = ["DL", "DY", "EQ", "EQBD", "GL", "OP", "SC", "SSH", "SV", "TP"]


@pytest.fixture(scope="module", params=["MicroGrid", "SmallGrid"])
def model(request):
    files = real_model_files(request.param)
    return request.param, files, velkar.PyCimDataset.decode_files(files)


def test_decoded_model_is_consistent(model):
    _, files, ds = model
    assert len(ds) > 100
    index = ds.by_type()
    assert ds.count_type("FullModel") == len(files)
    for name, mrids in index.items():
        assert ds.count_type(name) == len(mrids)
        for mrid in set(mrids):
            assert mrid in ds
    listed = {m for mrids in index.values() for m in mrids}
    assert listed == set(ds.mrids())
    for element in ds.get_type("ACLineSegment"):
        assert element["_type"] == "ACLineSegment"
        assert isinstance(element.get("r", 0.0), float)


def test_every_element_round_trips_through_its_dict(model):
    _, _, ds = model
    entries = ds.entries()
    for mrid, element in entries.items():
        ds[mrid] = element
    assert ds.entries() == entries


def test_edit_write_and_decode_again(model, tmp_path):
    name, files, _ = model
    ds = velkar.PyCimDataset.decode_files(files)
    lines = ds.get_type("ACLineSegment")
    assert lines
    edited = dict(lines[0])
    edited["r"] = 1234.5
    edited["name"] = "edited <line> & co"
    target = next(m for m in ds.by_type()["ACLineSegment"] if ds[m]["id"] == edited["id"])
    ds[target] = edited
    removed = ds.get_type("Terminal")[0]
    removed_id = next(m for m in ds.by_type()["Terminal"] if ds[m] == removed)
    del ds[removed_id]

    present = sorted({p for p in PROFILES})
    ds.write_xml_files(str(tmp_path), present)
    written = [str(tmp_path / f"{p}.xml") for p in present]
    back = velkar.PyCimDataset.decode_files(written)

    assert back[target]["r"] == 1234.5
    assert back[target]["name"] == "edited <line> & co"
    assert removed_id not in back
    headers = set(ds.by_type().get("FullModel", []))
    # A field's values are written in byte order, whatever order they were read in.
    statements = lambda d: {k: sorted(v) if isinstance(v, list) else v for k, v in d.items()}
    for mrid in ds.mrids():
        if mrid in headers:
            continue
        assert statements(back.get(mrid) or {}) == statements(ds[mrid]), (name, mrid)


def test_validation_of_the_real_model(model):
    _, files, _ = model
    # With the default flags SmallGrid is clean; the common and quality rules find something in both.
    findings = velkar.validate_files(files, common=True, quality=True)
    assert findings
    assert all(isinstance(f, velkar.PyViolation) for f in findings)
    ids = {f.rule_id for f in findings}
    assert all(ids)


# --- The same answers whatever the order of the paths, and on every run -----------------------

import collections
import json
import os
import subprocess
import sys
from pathlib import Path

EXAMPLE_FILES = sorted(str(p) for p in (Path(__file__).resolve().parent.parent / "examples").glob("TinyGrid_*.xml"))
RUN_FINDINGS = """
import json, sys, velkar
paths = json.loads(sys.argv[1])
for v in velkar.validate_files(paths, solved=False, common=True, quality=True):
    print(json.dumps([v.rule_id, v.object_id, v.class_, v.property, v.message, v.severity, v.name, v.description]))
"""


def set_files(name):
    return EXAMPLE_FILES if name == "example" else real_model_files(name)


def findings_of(paths):
    """The findings of one validation in a fresh interpreter (hash seeds differ per process)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", RUN_FINDINGS, json.dumps(paths)], capture_output=True, text=True,
                         env=env, check=True)
    return run.stdout.splitlines()


@pytest.mark.parametrize("name", ["MicroGrid", "SmallGrid", "example"])
def test_path_order_changes_no_object(name):
    files = set_files(name)
    forward = velkar.PyCimDataset.decode_files(files)
    backward = velkar.PyCimDataset.decode_files(files[::-1])
    assert sorted(forward.mrids()) == sorted(backward.mrids())
    for mrid in forward.mrids():
        assert forward[mrid] == backward[mrid], mrid
    # Every object listed once, under its final class, in both orders.
    for ds in (forward, backward):
        listed = [(t, m) for t, ms in ds.by_type().items() for m in ms]
        assert len(listed) == len(ds)
        assert all(ds[m]["_type"] == t for t, m in listed)
    classes = lambda ds: {t: sorted(ms) for t, ms in ds.by_type().items() if ms}
    assert classes(forward) == classes(backward)
    # Equipment that the EQ file describes keeps its EQ class and fields whichever file came first.
    if name != "example":
        assert forward.count_type("ACLineSegment") > 0
        assert forward.count_type("Equipment") == 0


@pytest.mark.parametrize("name", ["MicroGrid", "SmallGrid", "example"])
def test_findings_are_stable_across_runs_and_path_orders(name):
    files = set_files(name)
    runs = [findings_of(files) for _ in range(3)]
    assert runs[0], name
    assert runs[0] == runs[1] == runs[2]
    backward = findings_of(files[::-1])
    assert collections.Counter(backward) == collections.Counter(runs[0])
