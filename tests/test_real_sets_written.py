"""The official sets written back and validated beside their boundary file: the written set
answers as the original does at the boundary (the points no model reaches, the net interchange of
the control areas) and its headers depend on documents that it holds."""

import re
from pathlib import Path

import pytest

import velkar
from conftest import real_model_files

PROFILES = ["EQ", "SSH", "TP", "SV", "DL", "GL", "OP", "SC", "DY"]
BOUNDARY_RULES = (
    "eqbdn301:BoundaryPoint.isExcludedFromAreaInterchange-requiredTieFlow",
    "eqn600:BoundaryPoint-bppl1Bppl2",
    "eqn600:BoundaryPoint-bppl3",
    "sshn301:ControlArea-netInterchangeCalculation",
)
HEADER = re.compile(r'<md:FullModel rdf:about="([^"]+)">(.*?)</md:FullModel>', re.S)
DEPENDENCY = re.compile(r'<md:Model\.DependentOn\s+rdf:resource="([^"]+)"\s*/>')


def written_set(name, folder):
    files = real_model_files(name)
    ds = velkar.PyCimDataset.decode_files(files)
    present = [p for p in PROFILES if ds.to_xml_for_profile(p).count(" rdf:") > 1]
    ds.write_xml_files(str(folder), present)
    boundary = [f for f in files if "EQ_BD" in f]
    return files, [str(folder / f"{p}.xml") for p in present], boundary


def headers(paths):
    """Each document's header: its identifier and what it depends on, in order."""
    out = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            about, body = HEADER.search(f.read()).groups()
        out[about] = DEPENDENCY.findall(body)
    return out


def boundary_findings(paths, solved):
    return sorted((f.rule_id, f.object_id, f.message)
                  for f in velkar.validate_files(paths, solved=solved, common=True, quality=True)
                  if f.rule_id in BOUNDARY_RULES)


@pytest.mark.parametrize("name", ["MicroGrid", "SmallGrid"])
def test_the_written_set_answers_at_the_boundary_as_the_original(name, tmp_path):
    files, written, boundary = written_set(name, tmp_path)
    for solved in (None, False):
        assert boundary_findings(written + boundary, solved) == boundary_findings(files, solved), solved
    if name == "MicroGrid":
        # The HVDC boundary point is reached by no model of the set: whatever solved says, no
        # finding, neither for its tie flow nor for what is connected there; and both areas'
        # interchange matches their equivalents within the stated tolerance.
        assert boundary_findings(files, False) == []
    else:
        assert [f[0] for f in boundary_findings(files, False)] == ["sshn301:ControlArea-netInterchangeCalculation"]


@pytest.mark.parametrize("name", ["MicroGrid", "SmallGrid"])
def test_written_headers_depend_on_written_documents(name, tmp_path):
    files, written, boundary = written_set(name, tmp_path)
    original = headers(files)
    held = headers(written)
    # What a written document may depend on: a written document, the boundary file validated beside
    # them, or a model the original set never held.
    allowed = set(held) | set(headers(boundary)) | ({d for deps in original.values() for d in deps} - set(original))
    for about, deps in held.items():
        assert len(deps) == len(set(deps)), about
        assert about not in deps, about
        # Never a model merged into another document.
        for d in deps:
            assert d in allowed, (about, d)
    if name == "MicroGrid":
        # The two SSH models are written as one document with a header of its own: the TP depends
        # on that document alone. No written document claims the identifier of a model joined into
        # it; the joined EQ document depends on the boundary model, as both EQ models did, and
        # the SSH and GL documents on it.
        ids = {Path(p).stem: HEADER.search(Path(p).read_text(encoding="utf-8")).group(1) for p in written}
        tp = "urn:uuid:0ab8469f-4776-43fe-b1cb-2ceaf35c34f3"
        assert held[tp] == [ids["SSH"]]
        for joined in ("urn:uuid:3a2a0416-c6a8-49a9-9f23-b8ec7cb29bae", "urn:uuid:1e239780-b5f9-4ed1-ad73-041bc406bcfc",
                       "urn:uuid:9e7050a8-960b-4e1a-8e34-7f56bc2b2a7b", "urn:uuid:4f4a3f29-6892-49ea-bfc1-92051973c799"):
            assert joined not in held
        assert held[ids["EQ"]] == ["urn:uuid:2399cbd0-9a39-11e0-aa80-0800200c9a66"]
        assert held[ids["SSH"]] == held[ids["GL"]] == [ids["EQ"]]
    # The write leaves no reference to a model dangling that the original resolves. (A header that
    # heads several documents is written once per document, each with its dependencies: the same
    # dangling model may be named more often.)
    dangling = lambda paths: {f.message for f in velkar.validate_files(paths, common=True)
                              if f.message.startswith("Dangling reference to 'urn:uuid:")}
    assert dangling(written + boundary) == dangling(files)
