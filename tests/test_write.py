"""Writing RDF/XML from Python: one document as text, or one file per profile."""

import collections
import json
import os
import re
import shutil
import subprocess
import threading
from xml.etree import ElementTree

import pytest

import velkar
from conftest import EXAMPLE_FILES, document, lit, obj, real_model_files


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


# --- documents that other RDF tools accept and that validate like the originals -------------

PROFILES = ["EQ", "SSH", "TP", "SV", "DL", "GL", "OP", "SC", "DY"]


def rapper_triples(path):
    """The N-Triples rapper reads from an RDF/XML file, or None when rapper is not installed."""
    if shutil.which("rapper") is None:
        return None
    run = subprocess.run(["rapper", "-q", "-i", "rdfxml", "-o", "ntriples", str(path), "http://example.org/m"],
                         capture_output=True, text=True)
    assert run.returncode == 0, f"rapper refused {path}: {run.stderr}"
    return collections.Counter(run.stdout.splitlines())


def finding_keys(findings):
    return collections.Counter((v.rule_id, "header" if v.object_id.startswith("urn:uuid:") else v.object_id)
                               for v in findings)


def non_header_entries(ds):
    """The objects but the headers, each list as its values in byte order: a field's values are
    written in byte order, whatever order they were read in."""
    return {m: {k: sorted(v) if isinstance(v, list) else v for k, v in e.items()}
            for m, e in ds.entries().items() if e["_type"] != "FullModel"}


# Differences that writing one document per profile cannot avoid, each with its reason:
# MicroGrid's two equipment files (two modelling authorities) become one EQ document, so the
# per-file count of substations changes, and its header names one authority (the field is
# single-valued), so its two regions, one of each model, are an alarm; SmallGrid's equipment file
# carries a steady-state value (RegulatingControl.targetDeadband) that the writer puts in the
# SSH document, where it belongs, so the finding about its misplacement goes away.
KNOWN = {
    "MicroGrid": ({("eq600:GeographicalRegion-EQ__4", ""): 1}, {("eq600:Substation-count", "global"): 1}),
    # SmallGrid's EQ file carries the target deadband of a control its SSH file lacks; the
    # per-file rules read the whole set, so neither the original nor the written set reports it.
    "SmallGrid": ({}, {}),
    "example": ({}, {}),
}


@pytest.mark.parametrize("with_boundary", [False, True], ids=["model", "model+boundary"])
@pytest.mark.parametrize("name", ["MicroGrid", "SmallGrid", "example"])
def test_written_sets_parse_read_back_and_validate_like_the_originals(name, with_boundary, tmp_path):
    files = EXAMPLE_FILES if name == "example" else real_model_files(name)
    boundary = [f for f in files if "EQ_BD" in f]
    model = [f for f in files if f not in boundary]
    # Decoded with its boundary file or without it, a set writes the same documents: the
    # boundary's objects stay in the boundary file.
    ds = velkar.PyCimDataset.decode_files(files if with_boundary else model)
    present = [p for p in PROFILES if ds.to_xml_for_profile(p).count(" rdf:") > 1]
    ds.write_xml_files(str(tmp_path), present)
    docs = [str(tmp_path / f"{p}.xml") for p in present]
    for doc in docs:
        rapper_triples(doc)
    # Every object, class and field comes back.
    back = velkar.PyCimDataset.decode_files(docs + boundary if with_boundary else docs)
    assert non_header_entries(back) == non_header_entries(ds)
    # One header per document, each declaring the profile the document holds.
    for profile, doc in zip(present, docs):
        one = velkar.PyCimDataset.decode_file(doc)
        (header,) = one.get_type("FullModel")
        assert len(header["profile"]) == 1 and header["profile"][0].split("/")[-2].endswith(
            {"EQ": "CoreEquipment-EU", "SSH": "SteadyStateHypothesis-EU", "TP": "Topology-EU", "SV": "StateVariables-EU",
             "DL": "DiagramLayout-EU", "GL": "GeographicalLocation-EU", "OP": "Operation-EU",
             "SC": "ShortCircuit-EU", "DY": "Dynamics-EU"}[profile]), (profile, header["profile"])
    extra, lost = KNOWN[name]
    for options in ({"solved": False}, {}):
        original = finding_keys(velkar.validate_files(files, **options))
        written = finding_keys(velkar.validate_files(docs + boundary, **options))
        assert dict(written - original) == extra, options
        assert dict(original - written) == lost, options


def profile_header(mrid, profile_uri):
    return (f'  <md:FullModel rdf:about="urn:uuid:{mrid}">\n'
            f"    <md:Model.profile>{profile_uri}</md:Model.profile>\n  </md:FullModel>\n")


def test_objects_are_written_only_into_documents_of_the_profiles_they_came_from(tmp_path):
    eq_uri = "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0"
    bd_uri = "http://iec.ch/TC57/ns/CIM/EquipmentBoundary-EU/3.0"
    ssh_uri = "http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0"
    files = {
        "bd.xml": document(profile_header("00000000-0000-4000-8000-0000000000b0", bd_uri),
                           obj("GeographicalRegion", "_gr_bd", lit("IdentifiedObject.name", "Boundary region"))),
        "eq.xml": document(profile_header("00000000-0000-4000-8000-0000000000e0", eq_uri),
                           obj("GeographicalRegion", "_gr_eq", lit("IdentifiedObject.name", "Region")),
                           obj("EnergyConsumer", "_load", lit("IdentifiedObject.name", "Load"))),
        "ssh.xml": document(profile_header("00000000-0000-4000-8000-0000000000c0", ssh_uri),
                            obj("EnergyConsumer", "_load", lit("EnergyConsumer.p", "10"), about=True)),
        # No header: nothing says where these objects belong.
        "plain.xml": document(obj("GeographicalRegion", "_gr_plain", lit("IdentifiedObject.name", "Plain"))),
    }
    for name, text in files.items():
        (tmp_path / name).write_text(text, encoding="utf-8")
    ds = velkar.PyCimDataset.decode_files([str(tmp_path / name) for name in files])
    # Replaced objects still come from where they were read; a new one comes from nowhere.
    region = ds["_gr_bd"]
    region["name"] = "Boundary region, renamed"
    ds["_gr_bd"] = region
    made = dict(ds["_gr_eq"], id="_gr_new", name="New")
    ds["_gr_new"] = made

    def ids(profile):
        text = ds.to_xml_for_profile(profile)
        return {m for m in ("_gr_bd", "_gr_eq", "_gr_plain", "_gr_new", "_load") if f'"{m}"' in text or f'"#{m}"' in text}

    assert ids("EQ") == {"_gr_eq", "_gr_plain", "_gr_new", "_load"}
    # An object no header placed is defined once, in its class's primary profile's document.
    assert ids("EQBD") == {"_gr_bd"}
    assert ids("SSH") == {"_load"}
    # A field set in code that no source document's profile lists still reaches a document.
    load = ds["_load"]
    load["p"] = 12.5
    ds["_load"] = load
    assert "12.5" in ds.to_xml_for_profile("SSH")
    # The same holds for a boundary file decoded alone.
    alone = velkar.PyCimDataset.decode_file(str(tmp_path / "bd.xml"))
    assert '"_gr_bd"' not in alone.to_xml_for_profile("EQ") and '"_gr_bd"' in alone.to_xml_for_profile("EQBD")


FIXTURE = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<rdf:RDF xmlns:cim="http://iec.ch/TC57/CIM100#" xmlns:md="http://iec.ch/TC57/61970-552/ModelDescription/1#" '
    'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
    '  <md:FullModel rdf:about="urn:uuid:11111111-2222-4333-8444-555555555555">\n'
    "    <md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>\n"
    "  </md:FullModel>\n"
    '  <cim:BaseVoltage rdf:about="urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d">\n'
    "    <cim:BaseVoltage.nominalVoltage>110</cim:BaseVoltage.nominalVoltage>\n"
    "  </cim:BaseVoltage>\n"
    '  <cim:ACLineSegment rdf:about="#0a1b2c3d-4e5f-4a6b-8c7d-000000000001">\n'
    "    <cim:ACLineSegment.r>1.5</cim:ACLineSegment.r>\n"
    '    <cim:ConductingEquipment.BaseVoltage rdf:resource="urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d"/>\n'
    "  </cim:ACLineSegment>\n"
    '  <cim:Terminal rdf:ID="_t1">\n'
    "    <cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber>\n"
    '    <cim:Terminal.ConductingEquipment rdf:resource="#0a1b2c3d-4e5f-4a6b-8c7d-000000000001"/>\n'
    "  </cim:Terminal>\n"
    '  <cim:Terminal rdf:about="#9t2">\n'
    "    <cim:ACDCTerminal.sequenceNumber>2</cim:ACDCTerminal.sequenceNumber>\n"
    '    <cim:Terminal.ConductingEquipment rdf:resource="#0a1b2c3d-4e5f-4a6b-8c7d-000000000001"/>\n'
    "  </cim:Terminal>\n"
    "</rdf:RDF>\n"
)


def test_identifiers_that_are_not_xml_names_keep_their_iris(tmp_path):
    original = tmp_path / "original.xml"
    original.write_text(FIXTURE, encoding="utf-8")
    ds = velkar.PyCimDataset.decode_file(str(original))
    assert sorted(ds.mrids()) == ["0a1b2c3d-4e5f-4a6b-8c7d-000000000001", "9t2", "_t1",
                                  "urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d",
                                  "urn:uuid:11111111-2222-4333-8444-555555555555"]
    ds.write_xml_files(str(tmp_path / "out"), ["EQ"])
    written = tmp_path / "out" / "EQ.xml"
    text = written.read_text(encoding="utf-8")
    assert 'rdf:about="urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d"' in text
    assert 'rdf:resource="urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d"' in text
    assert 'rdf:about="#0a1b2c3d-4e5f-4a6b-8c7d-000000000001"' in text
    assert 'rdf:about="#9t2"' in text and 'rdf:ID="_t1"' in text
    assert velkar.PyCimDataset.decode_file(str(written)).entries() == ds.entries()
    triples = rapper_triples(original)
    if triples is None:
        pytest.skip("rapper is not installed")
    assert rapper_triples(written) == triples


def test_header_document_keeps_the_number_of_headers(tiny, tmp_path):
    headers = tiny.count_type("FullModel")
    assert headers == 4
    ds = tiny
    for round_trip in range(3):
        out = tmp_path / str(round_trip)
        ds.write_xml_files(str(out), ["FH"])
        text = (out / "FH.xml").read_text(encoding="utf-8")
        assert "rdf:ID" not in text
        rapper_triples(out / "FH.xml")
        back = velkar.PyCimDataset.decode_file(str(out / "FH.xml"))
        assert back.count_type("FullModel") == headers
        by_id = lambda d: sorted(d.get_type("FullModel"), key=lambda h: h["id"])  # noqa: E731
        assert by_id(back) == by_id(ds)
        ds = back


def test_a_header_of_several_profiles_heads_each_document_with_its_own_profile(tmp_path):
    eq, op, sc = (f"http://iec.ch/TC57/ns/CIM/{p}/3.0" for p in ("CoreEquipment-EU", "Operation-EU", "ShortCircuit-EU"))
    ds = velkar.PyCimDataset.decode_str(
        FIXTURE.replace("<md:Model.profile>" + eq + "</md:Model.profile>",
                        f"<md:Model.profile>{eq}</md:Model.profile><md:Model.profile>{op}</md:Model.profile>"
                        f"<md:Model.profile>{sc}</md:Model.profile><md:Model.created>2021-01-01T00:00:00Z"
                        "</md:Model.created><md:Model.DependentOn rdf:resource=\"urn:uuid:boundary\"/>"))
    ds.write_xml_files(str(tmp_path), ["EQ", "OP", "SC"])
    seen = {}
    for profile, uri in (("EQ", eq), ("OP", op), ("SC", sc)):
        (header,) = velkar.PyCimDataset.decode_file(str(tmp_path / f"{profile}.xml")).get_type("FullModel")
        assert header["profile"] == [uri]
        assert header["created"] == "2021-01-01T00:00:00Z"
        seen[profile] = header
    # The document of the profile the others are made on (equipment) keeps the identifier; the
    # others have their own, and depend on the equipment document they were split from as well
    # (a header's dependencies in byte order).
    assert len({h["id"] for h in seen.values()}) == 3
    assert seen["EQ"]["id"] == "urn:uuid:11111111-2222-4333-8444-555555555555"
    assert seen["EQ"]["dependent_on"] == ["urn:uuid:boundary"]
    for profile in ("OP", "SC"):
        assert seen[profile]["dependent_on"] == sorted(["urn:uuid:boundary", seen["EQ"]["id"]])


@pytest.mark.parametrize("key,field,value,message", [
    ("bv", "name", "a\x01b", 'cannot write object "bv", field "IdentifiedObject.name": it holds U+0001, '
                              "a character XML 1.0 cannot carry"),
    ("bv", "name", "nul\x00", 'cannot write object "bv", field "IdentifiedObject.name": it holds U+0000, '
                              "a character XML 1.0 cannot carry"),
    ("bv", "name", "\ufffe", 'cannot write object "bv", field "IdentifiedObject.name": it holds U+FFFE, '
                             "a character XML 1.0 cannot carry"),
])
def test_text_a_document_cannot_carry_is_refused_and_nothing_is_left(small_doc, tmp_path, key, field, value, message):
    # (A reference or a key the writer would refuse, "x#y" or "a b", is refused when assigned:
    # test_assignment_writes.py; the writer's refusal of such an identifier, which a file can
    # give, is the next test.)
    ds = velkar.PyCimDataset.decode_str(small_doc)
    element = ds[key]
    element[field] = value
    ds[key] = element
    with pytest.raises(RuntimeError) as err:
        ds.to_xml_for_profile("EQ")
    assert str(err.value) == message
    out = tmp_path / "out"
    with pytest.raises(RuntimeError) as err:
        ds.write_xml_files(str(out), ["SSH", "EQ"])
    assert str(err.value) == message
    assert not out.exists()


@pytest.mark.parametrize("cls,fields,profile", [
    ("BaseVoltage", [lit("BaseVoltage.nominalVoltage", "110")], "EQ"),
    ("SvVoltage", [lit("SvVoltage.v", "1.5"), lit("SvVoltage.angle", "0.5")], "SV"),
    # No field, or the identifier alone: the object is still written, in its class's document.
    ("Terminal", [], "EQ"),
    ("Terminal", [lit("IdentifiedObject.mRID", "x")], "EQ"),
])
def test_an_identifier_that_cannot_be_written_is_refused_whatever_the_fields_hold(tmp_path, cls, fields, profile):
    # Fields that are numbers alone, or none: the identifier is what no document can carry. A file
    # gives such a key when its rdf:about is read against an xml:base that is no IRI: every write
    # of the set refuses it, and leaves no file.
    text = obj(cls, "x", *fields).replace('rdf:ID="x"', 'xml:base="http://example.org/a b/" rdf:about="x"')
    ds = velkar.PyCimDataset.decode_str(document(text))
    assert list(ds) == ["http://example.org/a b/x"]
    message = ('cannot write object "http://example.org/a b/x", its identifier: it holds a space, which an '
               "identifier or reference cannot carry: no IRI holds it")
    for dropped in (False, True):
        if dropped:
            ds.drop_blocks()  # written from the records
        with pytest.raises(RuntimeError) as err:
            ds.to_xml_for_profile(profile)
        assert str(err.value) == message
        for profiles in ([profile], ["TP", profile]):
            with pytest.raises(RuntimeError) as err:
                ds.write_xml_files(str(tmp_path / "out"), profiles)
            assert str(err.value) == message
            assert os.listdir(tmp_path) == []
    # Such keys given to an assignment are refused, and every write of the set writes.
    ds = velkar.PyCimDataset.decode_str(document(obj(cls, "x", *fields)))
    written = ds.to_xml_for_profile(profile)
    element = ds["x"]
    for dropped in (False, True):
        if dropped:
            ds.drop_blocks()
        for key in ("", "a#b", "a&#38;b", "a b", "http://example.org/a b/x"):
            with pytest.raises(ValueError) as err:
                ds[key] = element
            assert str(err.value).startswith(f"key {json.dumps(key)} cannot be an object's identifier: ")
            assert list(ds) == ["x"]
        assert ds.to_xml_for_profile(profile) == written
        for profiles in ([profile], ["TP", profile]):
            ds.write_xml_files(str(tmp_path / str(dropped) / profiles[0]), profiles)
    assert velkar.PyCimDataset.decode_str(written)["x"] == ds["x"]


def test_a_refusal_found_while_files_are_written_leaves_every_directory_and_file_as_it_was(tmp_path):
    # Enough objects for the files to be written in several pieces before the refusal, late in
    # mRID order, is found; of two refusals the first in mRID order is named.
    ds = velkar.PyCimDataset.decode_str(document("".join(
        obj("BaseVoltage", f"bv{i:05d}", lit("IdentifiedObject.name", "v" * 200),
            lit("BaseVoltage.nominalVoltage", "110")) for i in range(20000))))
    for mrid in ("bv19000", "bv15000"):
        element = ds[mrid]
        element["name"] = "bad\x01"
        ds[mrid] = element
    message = ('cannot write object "bv15000", field "IdentifiedObject.name": it holds U+0001, '
               "a character XML 1.0 cannot carry")
    old = tmp_path / "old"
    old.mkdir()
    (old / "EQ.xml").write_text("old equipment")
    for out in (tmp_path / "new" / "deeper", old):
        with pytest.raises(RuntimeError) as err:
            ds.write_xml_files(str(out), ["SSH", "EQ", "TP"])
        assert str(err.value) == message
    assert sorted(os.listdir(tmp_path)) == ["old"]
    assert os.listdir(old) == ["EQ.xml"]
    assert (old / "EQ.xml").read_text() == "old equipment"


def test_text_a_document_can_carry_reads_back_unchanged(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    line = ds["line"]
    line["name"] = 'a & b < c > "d" \'e\' \r\n\rcr\ttab \u00e9 \U0001f600 &amp; &#0; ]]> <![CDATA[x]]> <!--y-->'
    ds["line"] = line
    # Identifiers as the reader keeps them, references included, are written as they are.
    kept = ds["bv"]
    kept["id"] = "b&amp;v&lt;&quot;"
    ds["b&amp;v&lt;&quot;"] = kept
    text = ds.to_xml_for_profile("EQ")
    back = velkar.PyCimDataset.decode_str(text)
    assert back["line"]["name"] == line["name"]
    assert back["b&amp;v&lt;&quot;"] == kept


EU = "http://iec.ch/TC57/CIM100-European#"
CIM = "http://iec.ch/TC57/CIM100#"
# Values the reader keeps as the whole IRI they are: an enumeration literal (of an enumeration
# property, or a member of LimitKind held by a reference) named in a namespace other than its
# enumeration's; and an enumeration value that is an IRI of no namespace of the schema.
WHOLE_IRIS = [
    ("OperationalLimitType", "eu:OperationalLimitType.kind", "kind", CIM + "LimitKind.patl"),
    ("OperationalLimitType", "eu:OperationalLimitType.kind", "kind", "http://example.org/x#LimitKind.tatl"),
    ("OperationalLimitType", "cim:OperationalLimitType.direction", "direction",
     EU + "OperationalLimitDirectionKind.high"),
    ("PowerTransformerEnd", "cim:PowerTransformerEnd.connectionKind", "connection_kind",
     "http://example.org/x#WindingConnection.D"),
    ("PowerTransformerEnd", "cim:PowerTransformerEnd.connectionKind", "connection_kind", "urn:example:D"),
]


@pytest.mark.parametrize("cls, element, field, value", WHOLE_IRIS, ids=[r[3] for r in WHOLE_IRIS])
def test_a_value_held_as_its_whole_iri_is_written_as_that_iri(cls, element, field, value, tmp_path):
    source = document(obj(cls, "x", lit("IdentifiedObject.name", "n"), f'<{element} rdf:resource="{value}"/>'))
    ds = velkar.PyCimDataset.decode_str(source)
    assert ds["x"][field] == value
    text = ds.to_xml_for_profile("EQ")
    assert f'<{element} rdf:resource="{value}"/>' in text
    assert velkar.PyCimDataset.decode_str(text)["x"] == ds["x"]
    ds.write_xml_files(str(tmp_path), ["EQ", "SSH"])
    assert velkar.PyCimDataset.decode_file(str(tmp_path / "EQ.xml"))["x"] == ds["x"]
    # Given by an edit, the same; the other values the reader would not give back as they are
    # stay refused, by the assignment: what follows the last "#" of an object's IRI is its key (a
    # reference, LimitKind's, holds no "#" but in such a whole IRI), and another version's CIM
    # namespace is refused (for an enumeration value as the reader does).
    for assigned, refused in ((value, False), ("http://example.org/m#other", field in ("kind",)),
                              ("http://iec.ch/TC57/2013/CIM-schema-cim16#LimitKind.patl", True)):
        d = ds["x"]
        d[field] = assigned
        edited = velkar.PyCimDataset.decode_str(source)
        if refused:
            reason = 'it holds "#"' if field == "kind" else 'it is in ".*", the namespace of another CIM version'
            with pytest.raises(ValueError, match=re.escape(f'field "{field}" cannot hold "{assigned}": ') + reason):
                edited["x"] = d
            assert edited["x"] == ds["x"]
            assert velkar.PyCimDataset.decode_str(edited.to_xml_for_profile("EQ"))["x"] == ds["x"]
            continue
        edited["x"] = d
        assert velkar.PyCimDataset.decode_str(edited.to_xml_for_profile("EQ"))["x"] == d


@pytest.mark.parametrize("value", ["BV ", "  BV", "\tB V\r\n", " "])
def test_text_with_blanks_at_either_end_is_held_and_written_as_the_reader_gives_it(small_doc, tmp_path, value):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    bv = ds["bv"]
    bv["name"] = value
    ds["bv"] = bv
    # This module's reader trims property text at both ends (a blank text is no value: ""), and
    # the assignment holds the text as it would: the document states the trimmed text.
    held = value.strip(" \t\r\n")
    assert ds["bv"]["name"] == held
    ds.write_xml_files(str(tmp_path), ["EQ"])
    path = tmp_path / "EQ.xml"
    # An XML reader and an RDF reader give that text back exactly.
    rdf, cim = "{http://www.w3.org/1999/02/22-rdf-syntax-ns#}", "{http://iec.ch/TC57/CIM100#}"
    (element,) = [e for e in ElementTree.parse(path).getroot() if e.get(rdf + "ID") == "bv"]
    name = element.find(cim + "IdentifiedObject.name")
    assert (name.text if name is not None else "") == held
    triples = rapper_triples(path)
    if triples is not None and held:
        escaped = held.replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")
        assert f'<http://example.org/m#bv> <http://iec.ch/TC57/CIM100#IdentifiedObject.name> "{escaped}" .' in triples
    assert velkar.PyCimDataset.decode_file(str(path))["bv"]["name"] == held


def test_write_replaces_what_stands_at_the_target_without_following_it(tiny, tmp_path):
    outside = tmp_path / "outside.xml"
    outside.write_text("keep me")
    out = tmp_path / "out"
    out.mkdir()
    (out / "EQ.xml").symlink_to(outside)
    os.mkfifo(out / "SSH.xml")
    done = threading.Event()
    worker = threading.Thread(target=lambda: (tiny.write_xml_files(str(out), ["EQ", "SSH"]), done.set()), daemon=True)
    worker.start()
    worker.join(30)
    assert done.is_set(), "write_xml_files blocked on a FIFO"
    assert outside.read_text() == "keep me"
    for profile in ("EQ", "SSH"):
        path = out / f"{profile}.xml"
        assert not path.is_symlink() and path.is_file()
        assert path.read_text(encoding="utf-8") == tiny.to_xml_for_profile(profile)
    assert sorted(os.listdir(out)) == ["EQ.xml", "SSH.xml"]


def test_documents_after_drop_blocks_are_written_from_the_records(tmp_path):
    ds = velkar.PyCimDataset.decode_files(EXAMPLE_FILES)
    entries = non_header_entries(ds)
    ds.drop_blocks()
    ds.write_xml_files(str(tmp_path), ["EQ", "SSH", "TP", "SV"])
    back = velkar.PyCimDataset.decode_files([str(tmp_path / f"{p}.xml") for p in ("EQ", "SSH", "TP", "SV")])
    assert non_header_entries(back) == entries
    assert back.count_type("FullModel") == ds.count_type("FullModel")


@pytest.mark.parametrize("name", ["MicroGrid", "SmallGrid"])
def test_written_files_are_the_documents_each_profile_gives_alone(name, tmp_path):
    # Several documents written at once share the work of one writer (object order, headers,
    # which objects hold fields of which profile, the texts checked once); each file must still
    # be, byte for byte, the document of its profile written alone. Shown on the set as read,
    # with its dicts assigned back, and after drop_blocks.
    every = ["DL", "DY", "EQ", "EQBD", "FH", "GL", "OP", "SC", "SSH", "SV", "TP"]
    ds = velkar.PyCimDataset.decode_files(real_model_files(name))
    for stage in ("read", "assigned", "dropped"):
        if stage == "assigned":
            for mrid, element in ds.entries().items():
                ds[mrid] = element
        elif stage == "dropped":
            ds.drop_blocks()
        out = tmp_path / stage
        ds.write_xml_files(str(out), every)
        for profile in every:
            alone = ds.to_xml_for_profile(profile)
            assert (out / f"{profile}.xml").read_text(encoding="utf-8") == alone, (stage, profile)


@pytest.mark.parametrize("first, second", [("short_name", "description"), ("description", "short_name"),
                                           ("name", "description")])
def test_the_refusal_names_the_first_field_that_cannot_be_written(first, second, tmp_path):
    # Two fields that no document can carry (no file holds them either: the reader refuses such
    # characters, so an edit makes them), assigned in either order: one document or several at
    # once, the refusal names the one the object renders first, its description.
    path = tmp_path / "in.xml"
    path.write_text(document(obj("ACLineSegment", "line", lit("IdentifiedObject.mRID", "line"))))
    ds = velkar.PyCimDataset.decode_files([str(path)])
    line = ds["line"]
    line[first] = f"{first} \x01"
    line[second] = f"{second} \x02"
    ds["line"] = line
    code = 1 if first == "description" else 2
    message = (f'cannot write object "line", field "IdentifiedObject.description": it holds U+000{code}, '
               "a character XML 1.0 cannot carry")
    with pytest.raises(RuntimeError) as err:
        ds.to_xml_for_profile("EQ")
    assert str(err.value) == message
    with pytest.raises(RuntimeError) as err:
        ds.write_xml_files(str(tmp_path / "out"), ["SSH", "EQ", "TP"])
    assert str(err.value) == message
    assert not (tmp_path / "out").exists()
