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
    for mrid in ds.mrids():
        if mrid in headers:
            continue
        assert back.get(mrid) == ds[mrid], (name, mrid)


def test_validation_of_the_real_model(model):
    _, files, _ = model
    findings = velkar.validate_files(files)
    assert findings
    assert all(isinstance(f, velkar.PyViolation) for f in findings)
    ids = {f.rule_id for f in findings}
    assert all(ids)
