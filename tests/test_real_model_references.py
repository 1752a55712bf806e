"""Two rules on copies of the public MicroGrid set, changed where the rule looks: every reference
that names no object of the call is reported, and a stated grounding impedance of 0 is stated."""

import collections
import re
import shutil
from pathlib import Path

import pytest

import velkar
from conftest import real_model_files

DANGLING = "sm600:All-DanglingReferences"
GROUNDING = "sc452:TransformerEnd-grounding"
EARTHING = "sc452:SynchronousMachine-attributes"


def findings(files, **kw):
    return velkar.validate_files([str(f) for f in files], common=True, quality=True, **kw)


def keyed(vs, rule):
    return collections.Counter((v.object_id, v.class_, v.property, v.message) for v in vs if v.rule_id == rule)


def copy_set(files, folder: Path):
    folder.mkdir()
    out = []
    for f in files:
        out.append(folder / Path(f).name)
        shutil.copyfile(f, out[-1])
    return out


def rewrite(path: Path, pattern: bytes, replace, count: int = 0):
    """Applies re.sub to the file's bytes; returns how many places changed."""
    text, n = re.subn(pattern, replace, path.read_bytes(), count=count)
    path.write_bytes(text)
    return n


@pytest.fixture(scope="module")
def microgrid():
    return real_model_files("MicroGrid")


def holder_of(path: Path, predicate: bytes, ghost: bytes):
    """(class, mRID) of the object whose `predicate` reference names `ghost`."""
    text = path.read_bytes()
    at = text.index(b"<cim:" + predicate + b' rdf:resource="#' + ghost + b'"')
    start = text.rindex(b"<cim:", 0, text.rindex(b"rdf:ID=", 0, at))
    m = re.match(rb'<cim:(\w+) rdf:ID="#?([^"]+)"', text[start:])
    return m.group(1).decode(), m.group(2).decode()


def test_references_to_unknown_ids_are_each_reported(microgrid, tmp_path):
    files = copy_set(microgrid, tmp_path / "set")
    nl_eq = next(f for f in files if "_NL_EQ_" in f.name)
    ghosts = iter(f"_ghost-{i}".encode() for i in range(100))
    changed = []

    def point_at_ghost(m):
        ghost = next(ghosts)
        changed.append((m.group(1), ghost))
        return m.group(1) + b' rdf:resource="#' + ghost + b'"'

    assert rewrite(nl_eq, rb'(ConductingEquipment\.BaseVoltage) rdf:resource="[^"]*"', point_at_ghost, 10) == 10
    assert rewrite(nl_eq, rb'(Terminal\.ConnectivityNode) rdf:resource="[^"]*"', point_at_ghost, 1) == 1

    expected = collections.Counter()
    for predicate, ghost in changed:
        cls, mrid = holder_of(nl_eq, predicate, ghost)
        expected[(mrid, cls, predicate.decode(), f"Dangling reference to '{ghost.decode()}'.")] += 1
    assert len(expected) == 11

    original = findings(microgrid)
    for kw in ({}, {"solved": True}):
        got = findings(files, **kw)
        assert keyed(got, DANGLING) - keyed(original, DANGLING) == expected, kw
        assert keyed(original, DANGLING) - keyed(got, DANGLING) == collections.Counter(), kw
        # Nothing but the dangling rule sees the changed references as missing objects.
        others = collections.Counter(v.rule_id for v in got if v.rule_id != DANGLING)
        assert others == collections.Counter(v.rule_id for v in original if v.rule_id != DANGLING), kw


def test_the_official_set_is_reported_only_for_the_boundary_model_its_equipment_names(microgrid):
    # Both equipment models depend on a boundary model that is not the one shipped with the set.
    assert sorted(keyed(findings(microgrid), DANGLING)) == [
        (f"urn:uuid:{model}", "FullModel", "Model.DependentOn",
         "Dangling reference to 'urn:uuid:2399cbd0-9a39-11e0-aa80-0800200c9a66'.")
        for model in ("4f4a3f29-6892-49ea-bfc1-92051973c799", "9e7050a8-960b-4e1a-8e34-7f56bc2b2a7b")
    ]
    assert keyed(findings(real_model_files("SmallGrid")), DANGLING) == collections.Counter()


def test_references_to_a_model_left_out_of_the_call_are_dangling(microgrid):
    boundary = [f for f in microgrid if "_EQ_BD_" in f]
    assert len(boundary) == 1
    boundary_ids = set(velkar.PyCimDataset.decode_files(boundary).mrids())
    without = [f for f in microgrid if f not in boundary]
    got = [v for v in findings(without, solved=True) if v.rule_id == DANGLING]
    named = {re.fullmatch(r"Dangling reference to '(.*)'\.", v.message).group(1) for v in got}
    # Only the boundary's objects are missing (and the boundary model the headers name).
    assert named - boundary_ids == {"urn:uuid:2399cbd0-9a39-11e0-aa80-0800200c9a66"}
    assert "ConductingEquipment.BaseVoltage" in {v.property for v in got}


def test_stated_zero_grounding_impedance_is_stated_and_absent_one_is_reported(microgrid, tmp_path):
    original = collections.Counter(v.rule_id for v in findings(microgrid))
    assert original[GROUNDING] == 0 and original[EARTHING] == 0
    assert collections.Counter(v.rule_id for v in findings(real_model_files("SmallGrid")))[GROUNDING] == 0

    files = copy_set(microgrid, tmp_path / "set")
    removed = collections.Counter()
    for f in files:
        for name in (b"TransformerEnd.rground", b"TransformerEnd.xground", b"SynchronousMachine.earthingStarPointR",
                     b"SynchronousMachine.earthingStarPointX"):
            removed[name] += rewrite(f, rb"\s*<cim:" + re.escape(name) + rb">[^<]*</cim:" + re.escape(name) + rb">",
                                     b"")
    assert min(removed.values()) > 0
    got = collections.Counter(v.rule_id for v in findings(files))
    # The grounded ends and the earthed machines of the set, now without their impedances.
    assert (got[GROUNDING], got[EARTHING]) == (6, 5)
    assert got - collections.Counter({GROUNDING: 6, EARTHING: 5}) == original
