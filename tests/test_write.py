"""Writing RDF/XML from Python: one document as text, or one file per profile."""

import os

import pytest

import velkar
from conftest import EXAMPLE_FILES, document, lit, obj


def test_to_xml_for_profile_reads_back(tiny):
    for profile in ("EQ", "SSH", "TP", "SV"):
        text = tiny.to_xml_for_profile(profile)
        assert isinstance(text, str) and text.startswith("<?xml")
        back = velkar.PyCimDataset.decode_str(text)
        assert back.count_type("FullModel") == 1
    eq = velkar.PyCimDataset.decode_str(tiny.to_xml_for_profile("EQ"))
    line = eq["_a1000000-0000-4000-8000-000000000021"]
    assert (line["r"], line["x"], line["length"]) == (2.5, 12.0, 25.0)
    assert "in_service" not in line  # a steady-state value, not written with the equipment
    ssh = velkar.PyCimDataset.decode_str(tiny.to_xml_for_profile("SSH"))
    assert ssh["_a1000000-0000-4000-8000-000000000032"]["p"] == 40.0


def test_unknown_profile_text_is_refused(tiny):
    # An unknown name would give a document without objects, reported as success.
    with pytest.raises(ValueError) as err:
        tiny.to_xml_for_profile("NOPE")
    assert str(err.value).startswith("argument 'profile': unknown profile \"NOPE\"; known profiles: DL, ")


def test_writes_one_file_per_profile_in_order(tiny, tmp_path):
    out = tmp_path / "a" / "b"
    assert tiny.write_xml_files(str(out), ["EQ", "SSH"]) is None
    assert sorted(os.listdir(out)) == ["EQ.xml", "SSH.xml"]
    assert (out / "EQ.xml").read_text(encoding="utf-8") == tiny.to_xml_for_profile("EQ")
    assert (out / "SSH.xml").read_text(encoding="utf-8") == tiny.to_xml_for_profile("SSH")
    assert (out / "EQ.xml").stat().st_mtime_ns <= (out / "SSH.xml").stat().st_mtime_ns


def test_empty_profile_list_only_creates_the_directory(tiny, tmp_path):
    out = tmp_path / "x" / "y" / "z"
    tiny.write_xml_files(str(out), [])
    assert out.is_dir() and os.listdir(out) == []


def test_existing_files_are_replaced_and_repeats_write_twice(tiny, tmp_path):
    (tmp_path / "EQ.xml").write_text("old content that is longer than nothing" * 1000)
    tiny.write_xml_files(str(tmp_path), ("EQ", "EQ"))
    assert (tmp_path / "EQ.xml").read_text(encoding="utf-8") == tiny.to_xml_for_profile("EQ")


def test_a_regular_file_as_dir_fails_before_writing(tiny, tmp_path):
    target = tmp_path / "file"
    target.write_text("x")
    with pytest.raises(RuntimeError) as err:
        tiny.write_xml_files(str(target), ["EQ"])
    assert str(err.value) == "File exists (os error 17)"
    assert target.read_text() == "x"
    with pytest.raises(RuntimeError) as err:
        tiny.write_xml_files(str(target / "below"), ["EQ"])
    assert str(err.value).endswith(" (os error 20)")


def test_a_failing_file_stops_the_sequence(tiny, tmp_path):
    (tmp_path / "SSH.xml").mkdir()
    with pytest.raises(RuntimeError) as err:
        tiny.write_xml_files(str(tmp_path), ["EQ", "SSH", "TP"])
    assert str(err.value) == "Is a directory (os error 21)"
    assert (tmp_path / "EQ.xml").is_file()
    assert not (tmp_path / "TP.xml").exists()


@pytest.mark.parametrize("profile", ["../EQ", "/tmp/EQ", "sub/EQ", "..", ".", "EQ\0", "\0"])
def test_profiles_that_would_leave_dir_are_refused_before_anything(tiny, tmp_path, profile):
    out = tmp_path / "new"
    with pytest.raises(ValueError):
        tiny.write_xml_files(str(out), ["EQ", profile])
    assert not out.exists()
    assert os.listdir(tmp_path) == []


def test_nul_in_dir_is_refused(tiny, tmp_path):
    with pytest.raises(ValueError):
        tiny.write_xml_files(str(tmp_path / "a") + "\0b", ["EQ"])
    assert os.listdir(tmp_path) == []


def test_empty_dir_means_the_working_directory(tiny, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    tiny.write_xml_files("", ["TP"])
    assert os.listdir(tmp_path) == ["TP.xml"]


def test_writing_changes_nothing(tiny, tmp_path):
    entries = tiny.entries()
    index = tiny.by_type()
    tiny.to_xml_for_profile("EQ")
    tiny.write_xml_files(str(tmp_path), ["EQ", "SV"])
    assert tiny.entries() == entries
    assert tiny.by_type() == index


def test_edit_write_decode_round_trip(tmp_path):
    ds = velkar.PyCimDataset.decode_files(EXAMPLE_FILES)
    line_id = "_a1000000-0000-4000-8000-000000000021"
    line = ds[line_id]
    line["r"] = 3.75
    line["name"] = "Line <1&2>"
    ds[line_id] = line
    del ds["_a1000000-0000-4000-8000-000000000091"]
    ds.write_xml_files(str(tmp_path), ["EQ", "SSH", "TP", "SV"])
    back = velkar.PyCimDataset.decode_files([str(tmp_path / f"{p}.xml") for p in ("EQ", "SSH", "TP", "SV")])
    got = back[line_id]
    assert got["r"] == 3.75 and got["name"] == "Line <1&2>"
    assert "_a1000000-0000-4000-8000-000000000091" not in back
    for mrid in ds.mrids():
        if ds[mrid]["_type"] == "FullModel":
            continue
        assert back[mrid] == ds[mrid], mrid
