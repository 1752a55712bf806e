"""What is decoded or assigned is written so that it reads back the same: a single-valued field
stated twice reads back as the value kept, each statement is written once and adds no class, an
identifier two files give two classes keeps the class decoded, every field read under any header
is in a written document (one read under a header of no profile listing it for its object's class
in the written document of its file when no written document holds it), writing more profiles
keeps every value writing fewer keeps, a new object is defined once, an object emptied by
an edit or described by its identifier alone stays in the documents it was read from, a header
stating a field twice is one header, an object's own dict assigned back writes the same bytes, and
an edit places an object by the headers as they are."""

import re
import tempfile
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import velkar
from conftest import real_model_files
from schema_file import all_attributes, load_classes, profile_uris
from test_write_every_object import NS, OBJECT_CLASSES, PROFILES, VALUES, objects, prop

CLASSES = load_classes()
HEAD = "".join(f' xmlns:{p}="{u}"' for p, u in NS.items())


def header(profiles, n=1):
    stated = "".join(f"<md:Model.profile>{profile_uris()[p]}</md:Model.profile>" for p in profiles)
    return (f'<md:FullModel rdf:about="urn:uuid:7a1f0c2e-0000-4000-8000-{n:012d}">'
            f"<md:Model.created>2021-01-01T00:00:00Z</md:Model.created>{stated}</md:FullModel>\n")


def document(body, profiles=None, n=1):
    head = header(profiles, n) if profiles else ""
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<rdf:RDF{HEAD}>\n{head}{body}\n</rdf:RDF>\n'


def write_all(ds, folder: Path, profiles=PROFILES):
    folder.mkdir(parents=True, exist_ok=True)
    ds.write_xml_files(str(folder), profiles)
    paths = [str(folder / f"{p}.xml") for p in profiles]
    return velkar.PyCimDataset.decode_files(paths), {p: Path(x).read_text(encoding="utf-8") for p, x in
                                                     zip(profiles, paths)}


def objects_of(ds):
    """Every object's dict but the model headers', a many-valued field's items as a set."""
    out = {}
    for key in ds.mrids():
        d = ds[key]
        if d["_type"] in ("FullModel", "DifferenceModel"):
            continue
        out[key] = {k: sorted(v) if isinstance(v, list) else v for k, v in d.items()}
    return out


def cardinality_findings(paths):
    return sorted((f.rule_id, f.object_id) for f in velkar.validate_files(paths) if "cardinality" in f.rule_id)


TWICE = [
    # (body, key, dict key, value kept, the element's lines in the written document)
    ('<cim:ACLineSegment rdf:ID="_l"><cim:ACLineSegment.r>10.5</cim:ACLineSegment.r>'
     '<cim:ACLineSegment.r>9.5</cim:ACLineSegment.r></cim:ACLineSegment>', "_l", "r", 9.5,
     ["<cim:ACLineSegment.r>10.5</cim:ACLineSegment.r>", "<cim:ACLineSegment.r>9.5</cim:ACLineSegment.r>"]),
    ('<cim:ACLineSegment rdf:ID="_l"><cim:ACLineSegment.r>9.5</cim:ACLineSegment.r>'
     '<cim:ACLineSegment.r>10.5</cim:ACLineSegment.r></cim:ACLineSegment>', "_l", "r", 10.5,
     ["<cim:ACLineSegment.r>9.5</cim:ACLineSegment.r>", "<cim:ACLineSegment.r>10.5</cim:ACLineSegment.r>"]),
    # The same value stated again is one value; the kept one still comes last.
    ('<cim:ACLineSegment rdf:ID="_l"><cim:IdentifiedObject.name>zeta</cim:IdentifiedObject.name>'
     '<cim:IdentifiedObject.name>alpha</cim:IdentifiedObject.name>'
     '<cim:IdentifiedObject.name>zeta</cim:IdentifiedObject.name></cim:ACLineSegment>', "_l", "name", "zeta",
     ["<cim:IdentifiedObject.name>alpha</cim:IdentifiedObject.name>",
      "<cim:IdentifiedObject.name>zeta</cim:IdentifiedObject.name>"]),
    # Two descriptions of one object.
    ('<cim:BaseVoltage rdf:ID="_b"><cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage>'
     '</cim:BaseVoltage><rdf:Description rdf:about="#_b">'
     '<cim:BaseVoltage.nominalVoltage>220</cim:BaseVoltage.nominalVoltage></rdf:Description>', "_b",
     "nominal_voltage", 220.0,
     ["<cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage>",
      "<cim:BaseVoltage.nominalVoltage>220</cim:BaseVoltage.nominalVoltage>"]),
    # A reference stated twice names no object in the dict; it is written as both statements.
    ('<cim:Terminal rdf:ID="_t"><cim:Terminal.ConductingEquipment rdf:resource="#_z"/>'
     '<cim:Terminal.ConductingEquipment rdf:resource="#_a"/></cim:Terminal>', "_t", "conducting_equipment", None,
     ['<cim:Terminal.ConductingEquipment rdf:resource="#_z"/>']),
    ('<cim:Terminal rdf:ID="_t"><cim:Terminal.ConductingEquipment rdf:resource="#_z"/>'
     '<cim:Terminal.ConductingEquipment rdf:resource="#_a"/></cim:Terminal>', "_t", "conducting_equipment", None,
     ['<cim:Terminal.ConductingEquipment rdf:resource="#_a"/>']),
]


@pytest.mark.parametrize("body, key, field, kept, lines", TWICE, ids=[f"{c[2]}-{c[3]}" for c in TWICE])
def test_a_single_valued_field_stated_twice_reads_back_as_the_value_kept(body, key, field, kept, lines, tmp_path):
    source = tmp_path / "EQ.xml"
    source.write_text(document(body, ["EQ"]), encoding="utf-8")
    ds = velkar.PyCimDataset.decode_files([str(source)])
    assert ds[key].get(field) == kept
    for how in ("files", "text", "dropped"):
        if how == "dropped":
            ds.drop_blocks()
        if how == "files":
            back, documents = write_all(ds, tmp_path / how, ["EQ"])
            written = documents["EQ"]
        else:
            written = ds.to_xml_for_profile("EQ")
            back = velkar.PyCimDataset.decode_str(written)
        assert back[key] == ds[key], how
        if how == "dropped":
            continue  # the record alone is written: the value kept
        # Both values are stated, the kept one last: a reader keeps it, the checks see both.
        at = [written.index(line) for line in lines]
        assert at == sorted(at), (how, written)
    assert cardinality_findings([str(tmp_path / "files" / "EQ.xml")]) == cardinality_findings([str(source)])
    assert cardinality_findings([str(source)])


def test_a_header_stating_its_authority_twice_is_written_whole_as_it_reads():
    for first, second in (("http://z.example", "http://a.example"), ("http://a.example", "http://z.example")):
        stated = (f"<md:Model.modelingAuthoritySet>{first}</md:Model.modelingAuthoritySet>"
                  f"<md:Model.modelingAuthoritySet>{second}</md:Model.modelingAuthoritySet>")
        source = document('<cim:BaseVoltage rdf:ID="_b"><cim:BaseVoltage.nominalVoltage>400'
                          "</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>", ["EQ"])
        source = source.replace("<md:Model.created>", stated + "<md:Model.created>")
        ds = velkar.PyCimDataset.decode_str(source)
        [head] = ds.get_type("FullModel")
        assert head["modeling_authority_set"] == second
        # The header document writes the headers as they are, under their own identifiers.
        [back] = velkar.PyCimDataset.decode_str(ds.to_xml_for_profile("FH")).get_type("FullModel")
        assert back == head


HEADER_TWICE = [
    # (field, dict key, value stated first, value stated second: the one kept, another model's value,
    #  the value a header joining both models names)
    ("created", "created", "2021-05-01T00:00:00Z", "2021-01-01T00:00:00Z", "2021-03-01T00:00:00Z",
     "2021-03-01T00:00:00Z"),  # the latest of the kept ones
    ("description", "description", "zz", "aa", "mm", "aa; mm"),
    ("scenarioTime", "scenario_time", "2021-05-01T00:00:00Z", "2021-01-01T00:00:00Z", "2021-05-01T00:00:00Z",
     "2021-01-01T00:00:00Z"),  # one each: the earliest
    ("modelingAuthoritySet", "modeling_authority_set", "http://z.example", "http://a.example", "http://z.example",
     "http://a.example"),  # one each: the least
    ("version", "version", "10", "2", "3", "3"),  # the highest
]


def file_stating(path: Path, n, profiles, field, values):
    """A file of one base voltage under header n, which states field with each of values."""
    stated = "".join(f"<md:Model.profile>{profile_uris()[p]}</md:Model.profile>" for p in profiles)
    stated += "".join(f"<md:Model.{field}>{v}</md:Model.{field}>" for v in values)
    head = f'<md:FullModel rdf:about="urn:uuid:7a1f0c2e-0000-4000-8000-{n:012d}">{stated}</md:FullModel>\n'
    body = (f'<cim:BaseVoltage rdf:ID="_b{n}"><cim:BaseVoltage.nominalVoltage>400'
            "</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>")
    path.write_text(f'<?xml version="1.0" encoding="UTF-8"?>\n<rdf:RDF{HEAD}>\n{head}{body}\n</rdf:RDF>\n',
                    encoding="utf-8")
    return str(path)


def written_header(text):
    """A written document's header: its identifier and its field lines, in order."""
    about, body = re.search(r'<md:FullModel rdf:about="([^"]+)">(.*?)</md:FullModel>', text, re.S).groups()
    return about, re.findall(r"<md:Model\.(\w+)(?: rdf:resource=\"([^\"]*)\"/>|>([^<]*)<)", body)


def stated(lines, field):
    return [literal for name, _, literal in lines if name == field]


@pytest.mark.parametrize("how", ["EQ", "EQ and OP", "joined"])
@pytest.mark.parametrize("field, key, first, kept, other, joined", HEADER_TWICE, ids=[c[0] for c in HEADER_TWICE])
def test_a_header_stating_a_field_twice_is_written_as_it_reads(field, key, first, kept, other, joined, how,
                                                                tmp_path):
    profiles = ["EQ", "OP"] if how == "EQ and OP" else ["EQ"]
    files = [file_stating(tmp_path / "a.xml", 1, profiles, field, [first, kept])]
    if how == "joined":
        files.append(file_stating(tmp_path / "b.xml", 2, ["EQ"], field, [other]))
    ds = velkar.PyCimDataset.decode_files(files)
    source = ds["urn:uuid:7a1f0c2e-0000-4000-8000-000000000001"]
    assert str(source[key]) == kept  # a version reads as a number
    _, documents = write_all(ds, tmp_path / "out", profiles)
    about, lines = written_header(documents["EQ"])
    [eq] = velkar.PyCimDataset.decode_str(documents["EQ"]).get_type("FullModel")
    if how == "joined":
        # A header of its own, naming one value made of what each model's header keeps.
        assert about not in ds.mrids()
        assert stated(lines, field) == [joined] and str(eq[key]) == joined
        return
    # The header's own document keeps its identifier and states both values, the kept one last
    # (after the other, whatever their byte order), so it reads back as the dict shows.
    assert about == source["id"]
    assert stated(lines, field) == [first, kept]
    assert eq == {**source, "profile": [profile_uris()["EQ"]]}
    assert cardinality_findings([str(tmp_path / "out" / "EQ.xml")]) == cardinality_findings(files[:1])
    if how == "EQ and OP":
        # The document split from it: an identifier of its own, the kept value alone.
        about, lines = written_header(documents["OP"])
        [op] = velkar.PyCimDataset.decode_str(documents["OP"]).get_type("FullModel")
        assert about != source["id"] and stated(lines, field) == [kept]
        assert op == {**source, "id": about, "profile": [profile_uris()["OP"]], "dependent_on": [source["id"]]}


STRAYS = [
    # (class, a field that no profile of the class lists, its line)
    ("Accumulator", "<eu:IdentifiedObject.shortName>s</eu:IdentifiedObject.shortName>"),
    ("DiagramObject", "<eu:IdentifiedObject.energyIdentCodeEic>10X</eu:IdentifiedObject.energyIdentCodeEic>"),
    ("TopologicalIsland", "<cim:IdentifiedObject.description>d</cim:IdentifiedObject.description>"),
]


def typed_elements(documents, key):
    """The classes the documents' elements give the object, over all of them."""
    pattern = re.compile(rf'<(\w+):(\w+) rdf:(?:ID="{re.escape(key)}"|about="#{re.escape(key)}")')
    return {f"{m.group(1)}:{m.group(2)}" for d in documents.values() for m in pattern.finditer(d)}


@pytest.mark.parametrize("cls, line", STRAYS, ids=[f"{c}-{l[1:l.index('>')]}" for c, l in STRAYS])
def test_a_field_no_profile_of_its_class_lists_is_written_once_on_an_untyped_description(cls, line, tmp_path):
    c = CLASSES[cls]
    body = (f'<{c.ns}:{cls} rdf:ID="_a"><cim:IdentifiedObject.name>n</cim:IdentifiedObject.name>{line}'
            f"</{c.ns}:{cls}>")
    ds = velkar.PyCimDataset.decode_str(document(body))
    back, documents = write_all(ds, tmp_path)
    assert back["_a"] == ds["_a"]
    assert sum(d.count(line) for d in documents.values()) == 1
    # The documents give the object its own class alone; the field is on an rdf:Description.
    assert typed_elements(documents, "_a") == {f"{c.ns}:{cls}", "rdf:Description"}
    assert sum(d.count("<cim:IdentifiedObject.name>n<") for d in documents.values()) == 1


@pytest.mark.parametrize("order", ["state first", "equipment first"])
def test_an_identifier_two_files_give_two_classes_reads_back_of_the_class_decoded(order, tmp_path):
    sv = document('<cim:SvPowerFlow rdf:ID="_k"><cim:SvPowerFlow.p>1.5</cim:SvPowerFlow.p></cim:SvPowerFlow>',
                  ["SV"], 1)
    eq = document('<cim:BaseVoltage rdf:ID="_k"><cim:IdentifiedObject.name>bv</cim:IdentifiedObject.name>'
                  "<cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>", ["EQ"], 2)
    (tmp_path / "sv.xml").write_text(sv, encoding="utf-8")
    (tmp_path / "eq.xml").write_text(eq, encoding="utf-8")
    files = [str(tmp_path / "sv.xml"), str(tmp_path / "eq.xml")]
    if order == "equipment first":
        files.reverse()
    ds = velkar.PyCimDataset.decode_files(files)
    back, documents = write_all(ds, tmp_path / "out")
    assert back["_k"] == ds["_k"]
    assert len(typed_elements(documents, "_k") - {"rdf:Description"}) == 1


def test_a_model_decoded_with_another_models_boundary_set_reads_back_of_the_classes_decoded(tmp_path):
    boundary = next(f for f in real_model_files("MicroGrid") if "_EQ_BD_" in f)
    ds = velkar.PyCimDataset.decode_files(real_model_files("SmallGrid") + [boundary])
    back, _ = write_all(ds, tmp_path)
    before, after = objects_of(ds), objects_of(back)
    assert before.keys() == after.keys()
    changed = [k for k in before if before[k] != after[k]]
    assert not changed, [(k, before[k]["_type"], after[k]["_type"]) for k in changed[:8]]


HEADERS = [[p] for p in PROFILES] + [["SSH", "TP"], ["EQ", "OP", "SC"], ["TP", "SV"]]


@pytest.mark.parametrize("profiles", HEADERS, ids=["+".join(h) for h in HEADERS])
def test_every_field_of_every_class_read_under_any_header_is_written(profiles, tmp_path):
    objs = objects(OBJECT_CLASSES)
    body = "".join(f'<{c.ns}:{c.name} rdf:ID="{key}">{p}</{c.ns}:{c.name}>\n' for key, (c, p) in objs.items())
    ds = velkar.PyCimDataset.decode_str(document(body, profiles))
    back, _ = write_all(ds, tmp_path)
    lost = [key for key in objs if back.get(key) != ds[key]]
    assert not lost, [(k, ds[k], back.get(k)) for k in lost[:5]]


def test_a_field_given_under_one_header_of_an_object_typed_under_another_is_written(tmp_path):
    eq = document('<cim:TopologicalNode rdf:ID="_n"><eu:IdentifiedObject.shortName>sn</eu:IdentifiedObject.shortName>'
                  "</cim:TopologicalNode>", ["EQ"], 1)
    sv = document('<cim:TopologicalNode rdf:about="#_n"/>', ["SV"], 2)
    (tmp_path / "eq.xml").write_text(eq, encoding="utf-8")
    (tmp_path / "sv.xml").write_text(sv, encoding="utf-8")
    ds = velkar.PyCimDataset.decode_files([str(tmp_path / "eq.xml"), str(tmp_path / "sv.xml")])
    assert ds["_n"]["short_name"] == "sn"
    back, documents = write_all(ds, tmp_path / "out")
    assert back["_n"] == ds["_n"]
    assert "<eu:IdentifiedObject.shortName>sn<" in documents["TP"]


NEW_OBJECTS = [
    ("Substation", {"name": "new substation"}),
    ("VoltageLevel", {"name": "new level", "high_voltage_limit": 420.0}),
    ("Bay", {"name": "bay"}),
    ("Line", {"name": "line"}),
    ("ConnectivityNode", {"name": "node"}),
    ("Terminal", {"name": "terminal", "sequence_number": 1}),
    ("BoundaryPoint", {"name": "point"}),
]


@pytest.mark.parametrize("cls, fields", NEW_OBJECTS, ids=[c for c, _ in NEW_OBJECTS])
def test_a_new_object_of_a_class_the_boundary_profile_shares_is_defined_once(cls, fields, tmp_path):
    ds = velkar.PyCimDataset.decode_files(real_model_files("SmallGrid"))
    c = CLASSES[cls]
    blank = velkar.PyCimDataset.decode_str(document(f'<{c.ns}:{cls} rdf:ID="_new"/>'))["_new"]
    ds["_new"] = {**blank, **fields}
    copied = ds.get_type("VoltageLevel")[0]
    ds["_copy"] = {**copied, "name": "copy"}
    back, documents = write_all(ds, tmp_path)
    for key, c in (("_new", cls), ("_copy", "VoltageLevel")):
        assert back[key] == ds[key]
        where = [p for p, d in documents.items() if f'rdf:ID="{key}"' in d or f'rdf:about="#{key}"' in d]
        assert where == ["EQ"], (key, where)


# Objects of one class in SmallGrid, each emptied by an edit of every field of one profile (the
# identifier aside): the written set must be judged as the same edit made in the files is.
EMPTIED = [
    ("Terminal", "SSH"),
    ("ACLineSegment", "SSH"),  # Equipment.inService, on an Equipment element of the SSH file
    ("ACLineSegment", "SC"),  # from the equipment file, whose header declares EQ, OP and SC
    ("SynchronousMachine", "SSH"),
    ("SynchronousMachine", "SC"),
    ("ConformLoad", "SSH"),
    ("PowerTransformerEnd", "SC"),
    ("ConnectivityNode", "TP"),
]
ELEMENT = re.compile(r'(<(\w+):(\w+) rdf:(?:ID="([^"]+)"|about="#([^"]+)")>)(.*?)(</\2:\3>)', re.S)


def field_names():
    """The dict key of each attribute key (the check catalog's schema holds both)."""
    import json
    from conftest import REAL_DATA
    schema = json.loads((REAL_DATA.parents[1] / "catalog" / "schema.json").read_text(encoding="utf-8"))
    return {a["key"]: a["field"] for c in schema["classes"] for a in c["attrs"]}


@pytest.mark.parametrize("cls, profile", EMPTIED, ids=[f"{c}-{p}" for c, p in EMPTIED])
def test_an_object_an_edit_empties_in_a_document_stays_in_it(cls, profile, tmp_path):
    files = real_model_files("SmallGrid")
    ds = velkar.PyCimDataset.decode_files(files)
    short = {uri: p for p, uri in profile_uris().items()}
    held = sorted({short[uri] for h in ds.get_type("FullModel") for uri in h["profile"]})
    keys = {a.key for a in all_attributes(CLASSES, cls)
            if a.profiles and a.profiles[0] == profile and a.key != "IdentifiedObject.mRID"}
    assert keys
    ids = {d["id"] for d in ds.get_type(cls)}
    # The edit made in the files: the properties go from every element describing those objects.
    line = re.compile(r"\n\s*<\w+:(%s)[ >][^\n]*" % "|".join(re.escape(k) for k in keys))
    (tmp_path / "source").mkdir()
    for f in files:
        def edit(m):
            if (m.group(4) or m.group(5)) not in ids:
                return m.group(0)
            return m.group(1) + line.sub("", m.group(6)) + m.group(7)
        text = Path(f).read_text(encoding="utf-8-sig")
        (tmp_path / "source" / Path(f).name).write_text(ELEMENT.sub(edit, text), encoding="utf-8")
    # The same edit by dict.
    names = field_names()
    for d in ds.get_type(cls):
        for k in keys:
            d.pop(names[k], None)
        ds[d["id"]] = d
    back, _ = write_all(ds, tmp_path / "written", held)
    assert all(back[key] == ds[key] for key in ids)

    def findings(paths):
        return sorted((f.rule_id, f.object_id, f.message) for f in velkar.validate_files(paths))

    source = findings(sorted(str(p) for p in (tmp_path / "source").glob("*.xml")))
    assert source != findings(files)  # the edit is one the checks see
    assert findings([str(tmp_path / "written" / f"{p}.xml") for p in held]) == source


KEPT = [
    # (header, the element read, the dict key removed, the profile, the element written there)
    (["SSH"], '<cim:Terminal rdf:about="#_t"><cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected>'
     "<cim:IdentifiedObject.mRID>t</cim:IdentifiedObject.mRID></cim:Terminal>", "connected", "SSH",
     '  <cim:Terminal rdf:about="#_t">\n    <cim:IdentifiedObject.mRID>t</cim:IdentifiedObject.mRID>\n'
     "  </cim:Terminal>\n"),
    (["SSH"], '<cim:Terminal rdf:about="#_t"><cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected>'
     "</cim:Terminal>", "connected", "SSH", '  <cim:Terminal rdf:about="#_t"/>\n'),
    (["SSH"], '<cim:Equipment rdf:about="#_t"><cim:Equipment.inService>true</cim:Equipment.inService>'
     "<cim:IdentifiedObject.mRID>t</cim:IdentifiedObject.mRID></cim:Equipment>", "in_service", "SSH",
     '  <cim:Equipment rdf:about="#_t">\n    <cim:IdentifiedObject.mRID>t</cim:IdentifiedObject.mRID>\n'
     "  </cim:Equipment>\n"),
    # No header: the documents were the writer's, not the object's; it leaves them.
    (None, '<cim:Terminal rdf:ID="_t"><cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected>'
     "<cim:IdentifiedObject.name>n</cim:IdentifiedObject.name></cim:Terminal>", "connected", "SSH", None),
]


@pytest.mark.parametrize("profiles, element, removed, profile, written", KEPT,
                         ids=["identifier left", "nothing left", "carried", "no header"])
def test_an_edit_keeps_an_object_in_the_documents_it_was_read_from(profiles, element, removed, profile, written,
                                                                   tmp_path):
    source = tmp_path / "in.xml"
    source.write_text(document(element, profiles), encoding="utf-8")
    # An equipment file types the object, as a set's would.
    eq = tmp_path / "eq.xml"
    eq.write_text(document('<cim:ACLineSegment rdf:ID="_t"><cim:IdentifiedObject.name>l</cim:IdentifiedObject.name>'
                           "</cim:ACLineSegment>" if "Equipment" in element else
                           '<cim:Terminal rdf:ID="_t"><cim:IdentifiedObject.name>l</cim:IdentifiedObject.name>'
                           "</cim:Terminal>", ["EQ"], 2), encoding="utf-8")
    ds = velkar.PyCimDataset.decode_files([str(eq), str(source)] if profiles else [str(source)])
    d = ds["_t"]
    del d[removed]
    ds["_t"] = d
    text = ds.to_xml_for_profile(profile)
    if written is None:
        assert '"#_t"' not in text and '"_t"' not in text
    else:
        assert written in text, text
    back, _ = write_all(ds, tmp_path / "out")
    assert back["_t"] == ds["_t"]


# An object's own dict assigned back: every document of every profile is written as before.
OWN_DICT = [
    # A field no profile of the class lists, under a header of its own profile: written on an
    # untyped description, which must not become an element of another class after the edit.
    ("stray under EQ", [(["EQ"], '<cim:Accumulator rdf:ID="_x"><cim:IdentifiedObject.name>a</cim:IdentifiedObject.name>'
                         "<eu:IdentifiedObject.shortName>s</eu:IdentifiedObject.shortName></cim:Accumulator>")]),
    ("stray under EQ and OP",
     [(["EQ", "OP"], '<cim:Accumulator rdf:ID="_x"><cim:IdentifiedObject.name>a</cim:IdentifiedObject.name>'
                     "<eu:IdentifiedObject.shortName>s</eu:IdentifiedObject.shortName></cim:Accumulator>")]),
    ("carried in SSH", [(["EQ"], '<cim:ACLineSegment rdf:ID="_l"><cim:IdentifiedObject.name>l</cim:IdentifiedObject.name>'
                         "</cim:ACLineSegment>"),
                        (["SSH"], '<cim:Equipment rdf:about="#_l"><cim:Equipment.inService>true</cim:Equipment.inService>'
                         "</cim:Equipment>")]),
    ("identifier alone in SSH", [(["EQ"], '<cim:Terminal rdf:ID="_t"><cim:IdentifiedObject.name>t</cim:IdentifiedObject.name>'
                                  "</cim:Terminal>"), (["SSH"], '<cim:Terminal rdf:about="#_t"/>')]),
]


@pytest.mark.parametrize("case", ["MicroGrid", "SmallGrid", "SmallGrid equipment alone"] + [c[0] for c in OWN_DICT])
def test_an_object_assigned_its_own_dict_writes_every_document_as_before(case, tmp_path):
    if case in ("MicroGrid", "SmallGrid"):
        files = real_model_files(case)
    elif case == "SmallGrid equipment alone":
        files = [f for f in real_model_files("SmallGrid") if "_EQ_0" in f]
    else:
        files = []
        for n, (profiles, body) in enumerate(dict(OWN_DICT)[case], 1):
            files.append(str(tmp_path / f"{n}.xml"))
            Path(files[-1]).write_text(document(body, profiles, n), encoding="utf-8")
    ds = velkar.PyCimDataset.decode_files(files)
    every = PROFILES + ["EQBD", "FH"]
    before = {p: ds.to_xml_for_profile(p) for p in every}
    for key in ds.mrids():
        ds[key] = ds[key]
    assert {p: ds.to_xml_for_profile(p) for p in every} == before


# A description that states nothing of the object but its identifier still names it in its
# file: the object stays in that file's document of its class's profile, defined once.
IDENTIFIER_ALONE = [
    # (the header of the file, its element, the documents written that name the object there)
    (["SSH"], '<cim:Terminal rdf:about="#_t"/>', ["SSH"]),
    (["SSH"], '<cim:Terminal rdf:about="#_t"><cim:IdentifiedObject.mRID>t</cim:IdentifiedObject.mRID></cim:Terminal>',
     ["SSH"]),
    # A file joining two profiles of the class: the first of them in the class's order.
    (["SSH", "TP"], '<cim:Terminal rdf:about="#_t"/>', ["SSH"]),
    # Its description holds a field: placed by its fields, as ever.
    (["SSH"], '<cim:Terminal rdf:about="#_t"><cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected>'
     "</cim:Terminal>", ["SSH"]),
]


@pytest.mark.parametrize("profiles, element, where", IDENTIFIER_ALONE,
                         ids=["class alone", "mRID alone", "joined header", "a field"])
def test_an_object_described_by_its_identifier_alone_stays_in_its_document(profiles, element, where, tmp_path):
    eq = tmp_path / "eq.xml"
    eq.write_text(document('<cim:Terminal rdf:ID="_t"><cim:IdentifiedObject.name>t</cim:IdentifiedObject.name>'
                           "<cim:IdentifiedObject.mRID>t</cim:IdentifiedObject.mRID></cim:Terminal>", ["EQ"], 1),
                  encoding="utf-8")
    other = tmp_path / "other.xml"
    other.write_text(document(element, profiles, 2), encoding="utf-8")
    files = [str(eq), str(other)]
    written = ["EQ"] + profiles
    decoded = velkar.PyCimDataset.decode_files(files)
    edited = velkar.PyCimDataset.decode_files(files)
    edited["_t"] = edited["_t"]
    documents = {}
    for name, ds in (("decoded", decoded), ("edited", edited)):
        back, documents[name] = write_all(ds, tmp_path / name, written)
        assert back["_t"] == ds["_t"]
        assert [p for p in profiles if '"#_t"' in documents[name][p]] == where, name
        paths = [str(tmp_path / name / f"{p}.xml") for p in written]
        # The headers of a split document are the writer's own: the object's findings are compared.
        assert ([f for f in cardinality_findings(paths) if f[1] == "_t"] ==
                [f for f in cardinality_findings(files) if f[1] == "_t"]), name
    assert documents["decoded"] == documents["edited"]


# A file describing an object by its identifier alone, of an object another file defines, is
# written as it read: under the class it gave, with the mRID only if it stated one, so that the
# checks each file's document gets on its own find what they found in the source.
TERMINAL = ('<cim:Terminal rdf:ID="_t"><cim:IdentifiedObject.name>t</cim:IdentifiedObject.name>'
            "<cim:IdentifiedObject.mRID>t</cim:IdentifiedObject.mRID></cim:Terminal>")
BASE_VOLTAGE = ('<cim:BaseVoltage rdf:ID="_k"><cim:IdentifiedObject.name>k</cim:IdentifiedObject.name>'
                "<cim:IdentifiedObject.mRID>k</cim:IdentifiedObject.mRID>"
                "<cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>")
LINE = ('<cim:ACLineSegment rdf:ID="_l"><cim:IdentifiedObject.name>l</cim:IdentifiedObject.name>'
        "<cim:IdentifiedObject.mRID>l</cim:IdentifiedObject.mRID></cim:ACLineSegment>")


def with_mrid(cls, key):
    return (f'<cim:{cls} rdf:about="#{key}">\n    <cim:IdentifiedObject.mRID>{key[1:]}</cim:IdentifiedObject.mRID>\n'
            f"  </cim:{cls}>")


DESCRIBED_ALONE = [
    # (case, the defining file's header and body, the other files', {profile: its written element})
    # A class the object's descends from: no Terminal, whose connected the steady state requires.
    ("ancestor class", (["EQ"], TERMINAL), [(["SSH"], '<cim:ACDCTerminal rdf:about="#_t"/>')],
     {"SSH": '<cim:ACDCTerminal rdf:about="#_t"/>'}),
    ("ancestor class with its mRID", (["EQ"], TERMINAL),
     [(["SSH"], '<cim:ACDCTerminal rdf:about="#_t"><cim:IdentifiedObject.mRID>t</cim:IdentifiedObject.mRID>'
                "</cim:ACDCTerminal>")], {"SSH": with_mrid("ACDCTerminal", "_t")}),
    ("two files, two classes", (["EQ"], TERMINAL),
     [(["SSH"], '<cim:ACDCTerminal rdf:about="#_t"/>'), (["TP"], '<cim:Terminal rdf:about="#_t"/>')],
     {"SSH": '<cim:ACDCTerminal rdf:about="#_t"/>', "TP": '<cim:Terminal rdf:about="#_t"/>'}),
    # A boundary file's, of an object the equipment file defines: named there without the values
    # the boundary set must give it.
    ("boundary", (["EQ"], BASE_VOLTAGE), [(["EQBD"], '<cim:BaseVoltage rdf:about="#_k"/>')],
     {"EQBD": '<cim:BaseVoltage rdf:about="#_k"/>'}),
    ("boundary with its mRID", (["EQ"], BASE_VOLTAGE),
     [(["EQBD"], '<cim:BaseVoltage rdf:about="#_k"><cim:IdentifiedObject.mRID>k</cim:IdentifiedObject.mRID>'
                 "</cim:BaseVoltage>")], {"EQBD": with_mrid("BaseVoltage", "_k")}),
    # A class the profile lists where it lists not the object's.
    ("equipment", (["EQ"], LINE), [(["SSH"], '<cim:Equipment rdf:about="#_l"/>')],
     {"SSH": '<cim:Equipment rdf:about="#_l"/>'}),
    ("identified object", (["EQ"], LINE), [(["SSH"], '<cim:IdentifiedObject rdf:about="#_l"/>')],
     {"SSH": '<cim:IdentifiedObject rdf:about="#_l"/>'}),
    # As before: its own class, and its mRID.
    ("own class with its mRID", (["EQ"], TERMINAL),
     [(["SSH"], '<cim:Terminal rdf:about="#_t"><cim:IdentifiedObject.mRID>t</cim:IdentifiedObject.mRID>'
                "</cim:Terminal>")], {"SSH": with_mrid("Terminal", "_t")}),
]


def every_finding(paths):
    return sorted((v.rule_id, v.object_id, v.class_, v.property, v.message, v.severity, v.name, v.description)
                  for v in velkar.validate_files(paths, common=True, quality=True))


@pytest.mark.parametrize("order", ["defining file first", "defining file last"])
@pytest.mark.parametrize("case, defining, others, named", DESCRIBED_ALONE, ids=[c[0] for c in DESCRIBED_ALONE])
def test_an_object_described_by_its_identifier_alone_is_written_as_its_file_described_it(case, defining, others,
                                                                                          named, order, tmp_path):
    given = [defining] + others if order == "defining file first" else others + [defining]
    files = []
    for n, (profiles, body) in enumerate(given, 1):
        files.append(str(tmp_path / f"{n}.xml"))
        Path(files[-1]).write_text(document(body, profiles, n), encoding="utf-8")
    written = [p for profiles, _ in given for p in profiles]
    key = re.search(r'rdf:ID="(_\w+)"', defining[1]).group(1)
    decoded = velkar.PyCimDataset.decode_files(files)
    edited = velkar.PyCimDataset.decode_files(files)
    edited[key] = edited[key]
    documents = {}
    for name, ds in (("decoded", decoded), ("edited", edited)):
        back, documents[name] = write_all(ds, tmp_path / name, written)
        assert back[key] == ds[key]
        for profile, element in named.items():
            text = documents[name][profile]
            assert element in text and text.count(f'"#{key}"') == 1, text
        assert every_finding([str(tmp_path / name / f"{p}.xml") for p in written]) == every_finding(files), name
    assert documents["decoded"] == documents["edited"]


# A field read under a header that declares none of its profiles: its own profile's document takes
# it when written, else the written document of the file it was read from, so that it reads back.
CONTROL = ('<cim:RegulatingControl rdf:ID="_c"><cim:IdentifiedObject.name>c</cim:IdentifiedObject.name>'
           "<cim:RegulatingControl.targetDeadband>2</cim:RegulatingControl.targetDeadband></cim:RegulatingControl>")
DEADBAND = "<cim:RegulatingControl.targetDeadband>2</cim:RegulatingControl.targetDeadband>"
READ_ASIDE = [
    # (files: header and body each, the profiles written, {profile: the element holding the field there})
    ("own document written", [(["EQ", "OP", "SC"], CONTROL)], ["EQ", "OP", "SC", "SSH"],
     {"SSH": '<cim:RegulatingControl rdf:about="#_c">'}),
    ("on the element it was read on", [(["EQ", "OP", "SC"], CONTROL)], ["EQ", "OP", "SC"],
     {"EQ": '<cim:RegulatingControl rdf:ID="_c">'}),
    # Read in a file of a profile its class is not of: no element of its class is written there.
    ("on an untyped description", [(["EQ"], '<cim:RegulatingControl rdf:ID="_c"/>'), (["OP"], CONTROL)],
     ["EQ", "OP"], {"OP": '<rdf:Description rdf:about="#_c">'}),
    # Stated in its own profile's document too: it goes nowhere else, whichever file comes first.
    ("stated in its own profile", [(["EQ"], CONTROL), (["SSH"], '<cim:RegulatingControl rdf:about="#_c">'
                                                      f"{DEADBAND}</cim:RegulatingControl>")], ["EQ"], {}),
    ("stated in its own profile first", [(["SSH"], '<cim:RegulatingControl rdf:about="#_c">'
                                                   f"{DEADBAND}</cim:RegulatingControl>"), (["EQ"], CONTROL)],
     ["EQ"], {}),
]


@pytest.mark.parametrize("case, files, written, where", READ_ASIDE, ids=[c[0] for c in READ_ASIDE])
def test_a_field_read_under_a_header_of_other_profiles_is_written_where_it_reads_back(case, files, written, where,
                                                                                    tmp_path):
    paths = []
    for n, (profiles, body) in enumerate(files, 1):
        paths.append(tmp_path / f"{n}.xml")
        paths[-1].write_text(document(body, profiles, n), encoding="utf-8")
    ds = velkar.PyCimDataset.decode_files([str(p) for p in paths])
    back, documents = write_all(ds, tmp_path / "out", written)
    holding = {p: d for p, d in documents.items() if DEADBAND in d}
    assert sorted(holding) == sorted(where)
    for p, element in where.items():
        assert element + "\n" in holding[p] and holding[p].count(DEADBAND) == 1, holding[p]
    if where:
        assert back["_c"]["target_deadband"] == ds["_c"]["target_deadband"] == 2.0
    # An edit of the object writes it alike.
    ds["_c"] = ds["_c"]
    assert write_all(ds, tmp_path / "edited", written)[1] == documents


@pytest.mark.parametrize("written", [["SSH"], ["EQ", "SSH"]])
def test_a_field_read_aside_is_refused_where_it_would_be_written_as_no_xml(written, tmp_path):
    # A description read under a steady-state header, edited to hold what XML cannot carry: the
    # steady-state document would carry it when no equipment document is written.
    source = tmp_path / "ssh.xml"
    source.write_text(document('<cim:Terminal rdf:ID="_t"><cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected>'
                               "<cim:IdentifiedObject.description>x</cim:IdentifiedObject.description></cim:Terminal>",
                               ["SSH"]), encoding="utf-8")
    ds = velkar.PyCimDataset.decode_files([str(source)])
    assert 'IdentifiedObject.description>x<' in write_all(ds, tmp_path / "before", ["SSH"])[1]["SSH"]
    d = ds["_t"]
    d["description"] = "bad\x01"
    ds["_t"] = d
    out = tmp_path / "out"
    with pytest.raises(RuntimeError, match='object "_t", field "IdentifiedObject.description": it holds U\\+0001'):
        ds.write_xml_files(str(out), written)
    assert not out.exists()


def test_the_official_equipment_files_field_of_another_profile_reads_back(tmp_path):
    files = real_model_files("SmallGrid")
    equipment = [f for f in files if "_EQ_0" in f]
    control = "_5f711f63-f631-45d3-b26c-33821ab2ee56"
    ds = velkar.PyCimDataset.decode_files(equipment)
    assert ds[control]["target_deadband"] == 2.0
    # Written as the profiles its header declares, it reads back; each document alone is the one
    # written beside every profile's, which leaves the field to SSH.
    back, documents = write_all(ds, tmp_path / "declared", ["EQ", "OP", "SC"])
    assert back[control]["target_deadband"] == 2.0
    assert documents["EQ"].count("RegulatingControl.targetDeadband>") == 2  # one statement
    assert "targetDeadband" not in ds.to_xml_for_profile("EQ")
    assert "targetDeadband" in ds.to_xml_for_profile("SSH")
    # The whole set: EQ.xml gains that field alone of those its profiles do not list.
    whole = velkar.PyCimDataset.decode_files(files)
    lines = re.findall(r"<cim:(\w+\.\w+)[ >]", write_all(whole, tmp_path / "whole", ["EQ"])[1]["EQ"])
    schema = {a.key: a.profiles for c in CLASSES for a in all_attributes(CLASSES, c)}
    assert sorted({k for k in lines if "EQ" not in schema.get(k, ["EQ"])}) == ["RegulatingControl.targetDeadband"]
    assert lines.count("RegulatingControl.targetDeadband") == 1


# A field read where its file's header declares no profile listing both the field and the
# object's class (or none whose document writes the object for that field) is read aside, whichever
# form its statement has: a written document that lists the field but takes no object of the class
# (TP's and SV's names, OP's descriptions) does not hold it.
CONSUMER = ('<cim:EnergyConsumer rdf:ID="_e"><cim:IdentifiedObject.name>load 1</cim:IdentifiedObject.name>'
            "</cim:EnergyConsumer>")
LINE = ('<cim:ACLineSegment rdf:ID="_l"><cim:ACLineSegment.r0>1</cim:ACLineSegment.r0>'
        "<cim:IdentifiedObject.description>d</cim:IdentifiedObject.description></cim:ACLineSegment>")
BREAKER = '<cim:Breaker rdf:ID="_b"><cim:Switch.open>true</cim:Switch.open></cim:Breaker>'
BREAKER_NAME = "<cim:IdentifiedObject.name>b</cim:IdentifiedObject.name>"
UNTYPED_DEADBAND = f'<rdf:Description rdf:about="#_c">{DEADBAND}</rdf:Description>'
NAMED_CONTROL = ('<cim:RegulatingControl rdf:ID="_c"><cim:IdentifiedObject.name>c</cim:IdentifiedObject.name>'
                 "</cim:RegulatingControl>")
ASIDE_SETS = {
    # name: (files: header and body each, the object, its dict key, the value, the statement)
    "a consumer's name in SSH": ([(["SSH"], CONSUMER)], "_e", "name", "load 1",
                                 "<cim:IdentifiedObject.name>load 1</cim:IdentifiedObject.name>"),
    "a line's description in SC": ([(["SC"], LINE)], "_l", "description", "d",
                                   "<cim:IdentifiedObject.description>d</cim:IdentifiedObject.description>"),
    "a breaker's name in TP": ([(["SSH"], BREAKER),
                                (["TP"], f'<cim:Breaker rdf:about="#_b">{BREAKER_NAME}</cim:Breaker>')],
                               "_b", "name", "b", BREAKER_NAME),
    "a breaker's name in TP, untyped": ([(["SSH"], BREAKER),
                                         (["TP"], f'<rdf:Description rdf:about="#_b">{BREAKER_NAME}'
                                                  "</rdf:Description>")],
                                        "_b", "name", "b", BREAKER_NAME),
    "a breaker's name in SSH and TP": ([(["SSH", "TP"], BREAKER.replace("</cim:Breaker>",
                                                                        BREAKER_NAME + "</cim:Breaker>"))],
                                       "_b", "name", "b", BREAKER_NAME),
    "a deadband in EQ, OP and SC, untyped": ([(["EQ"], NAMED_CONTROL), (["EQ", "OP", "SC"], UNTYPED_DEADBAND)], "_c",
                                             "target_deadband", 2.0, DEADBAND),
    "a deadband in EQ, OP and SC, untyped, first": ([(["EQ", "OP", "SC"], UNTYPED_DEADBAND), (["EQ"], NAMED_CONTROL)],
                                                    "_c", "target_deadband", 2.0, DEADBAND),
    # SV lists names and nodes, but writes a node for its name only when no file declares EQ.
    "a node's name in SV beside EQ": ([(["EQ"], '<cim:BaseVoltage rdf:ID="_bv"><cim:BaseVoltage.nominalVoltage>400'
                                               "</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>"),
                                       (["TP"], '<cim:TopologicalNode rdf:ID="_n"><cim:TopologicalNode.BaseVoltage '
                                               'rdf:resource="#_bv"/></cim:TopologicalNode>'),
                                       (["SV"], '<cim:TopologicalNode rdf:about="#_n"><cim:IdentifiedObject.name>n'
                                               "</cim:IdentifiedObject.name></cim:TopologicalNode>")],
                                      "_n", "name", "n", "<cim:IdentifiedObject.name>n</cim:IdentifiedObject.name>"),
    # Read in a boundary file, whose type-only document leaves the object to the equipment one.
    "a junction's state in EQBD": ([(["EQ"], '<cim:Junction rdf:ID="_j"/>'),
                                    (["EQBD"], '<cim:Junction rdf:about="#_j"><cim:Equipment.inService>true'
                                               "</cim:Equipment.inService></cim:Junction>")],
                                   "_j", "in_service", True, "<cim:Equipment.inService>true</cim:Equipment.inService>"),
}
SSH_CONSUMER = '<cim:EnergyConsumer rdf:about="#_e">'
SC_LINE = '<cim:ACLineSegment rdf:about="#_l">'
EQ_CONTROL = '<cim:RegulatingControl rdf:ID="_c">'
READ_ASIDE_OF_CLASS = [
    # (set, the profiles written, {profile: the element holding the field there})
    ("a consumer's name in SSH", ["SSH"], {"SSH": SSH_CONSUMER}),
    ("a consumer's name in SSH", ["SSH", "TP"], {"SSH": SSH_CONSUMER}),
    ("a consumer's name in SSH", ["SSH", "SV"], {"SSH": SSH_CONSUMER}),
    # A written document that lists the field for the class takes it, on the object's element.
    ("a consumer's name in SSH", ["SSH", "EQ"], {"EQ": '<cim:EnergyConsumer rdf:ID="_e">'}),
    ("a consumer's name in SSH", ["SSH", "DY"], {"DY": SSH_CONSUMER}),
    ("a line's description in SC", ["SC"], {"SC": SC_LINE}),
    ("a line's description in SC", ["SC", "TP"], {"SC": SC_LINE}),
    ("a line's description in SC", ["SC", "OP"], {"SC": SC_LINE}),
    ("a breaker's name in TP", ["SSH", "TP"], {"TP": '<rdf:Description rdf:about="#_b">'}),
    ("a breaker's name in TP, untyped", ["SSH", "TP"], {"TP": '<rdf:Description rdf:about="#_b">'}),
    ("a breaker's name in SSH and TP", ["SSH", "TP"], {"SSH": '<cim:Breaker rdf:about="#_b">'}),
    ("a deadband in EQ, OP and SC, untyped", ["EQ", "OP", "SC"], {"EQ": EQ_CONTROL}),
    ("a deadband in EQ, OP and SC, untyped", ["EQ", "OP", "SC", "SSH"],
     {"SSH": '<cim:RegulatingControl rdf:about="#_c">'}),
    ("a deadband in EQ, OP and SC, untyped, first", ["EQ", "OP", "SC"], {"EQ": EQ_CONTROL}),
    ("a node's name in SV beside EQ", ["SV"], {"SV": '<cim:TopologicalNode rdf:about="#_n">'}),
    ("a node's name in SV beside EQ", ["EQ", "SV"], {"SV": '<cim:TopologicalNode rdf:about="#_n">'}),
    ("a node's name in SV beside EQ", ["TP", "SV"], {"TP": '<cim:TopologicalNode rdf:ID="_n">'}),
    ("a junction's state in EQBD", ["EQ", "EQBD"], {"EQBD": '<rdf:Description rdf:about="#_j">'}),
]


@pytest.mark.parametrize("name, written, where", READ_ASIDE_OF_CLASS,
                         ids=[f"{c[0]}: {'+'.join(c[1])}" for c in READ_ASIDE_OF_CLASS])
def test_a_field_no_declared_profile_lists_for_its_class_is_written_where_it_reads_back(name, written, where,
                                                                                       tmp_path):
    files, key, dict_key, value, statement = ASIDE_SETS[name]
    paths = []
    for n, (profiles, body) in enumerate(files, 1):
        paths.append(tmp_path / f"{n}.xml")
        paths[-1].write_text(document(body, profiles, n), encoding="utf-8")
    ds = velkar.PyCimDataset.decode_files([str(p) for p in paths])
    assert ds[key][dict_key] == value
    back, documents = write_all(ds, tmp_path / "out", written)
    holding = {p: d for p, d in documents.items() if statement in d}
    assert sorted(holding) == sorted(where)
    for p, element in where.items():
        assert element + "\n" in holding[p] and holding[p].count(statement) == 1, holding[p]
    assert back[key][dict_key] == value
    # An edit of the object writes it alike.
    ds[key] = ds[key]
    assert write_all(ds, tmp_path / "edited", written)[1] == documents


# The classes of objects, each with the attributes a generated description may state (a value of
# every kind but the few prop cannot make).
STATED = {c.name: attributes for c in OBJECT_CLASSES
          if (attributes := [a for a in all_attributes(CLASSES, c.name)
                             if a.kind in VALUES or a.kind == "enum" or a.kind.startswith("ref")])}


@st.composite
def typed_sets(draw):
    """One to three files, each under a header of one or two profiles, describing up to three
    objects: each is defined in a file whose header declares a profile of its class and may be
    described in the others too (of its class or of none), by one to three of its fields."""
    headers = draw(st.lists(st.lists(st.sampled_from(PROFILES), min_size=1, max_size=2, unique=True),
                            min_size=1, max_size=3))
    bodies = [""] * len(headers)
    for i in range(draw(st.integers(1, 3))):
        home = draw(st.integers(0, len(headers) - 1))
        c = draw(st.sampled_from([c for c in OBJECT_CLASSES
                                  if c.name in STATED and set(c.profiles) & set(headers[home])]))
        attributes = STATED[c.name]
        for n in range(len(headers)):
            if n != home and not draw(st.booleans()):
                continue
            stated = draw(st.lists(st.sampled_from(attributes), min_size=1, max_size=3, unique_by=lambda a: a.key))
            tag = "rdf:Description" if n != home and draw(st.booleans()) else f"{c.ns}:{c.name}"
            naming = f'rdf:ID="_o{i}"' if n == home else f'rdf:about="#_o{i}"'
            bodies[n] += f"<{tag} {naming}>{''.join(prop(a) for a in stated)}</{tag}>"
    written = draw(st.lists(st.sampled_from(PROFILES), min_size=1, max_size=4, unique=True))
    more = draw(st.sampled_from([p for p in PROFILES if p not in written]))
    return list(zip(headers, bodies)), written, more


def _values_read_back(ds, folder, written):
    """The (object, dict key) pairs whose values the documents of the written profiles give back.
    The class is not one of them: an object that only a carried element names (a line's
    Equipment.inService on cim:Equipment) reads back of the class that element gives."""
    back = write_all(ds, folder, written)[0]
    kept = set()
    for key in ds.mrids():
        d = ds[key]
        if d["_type"] == "FullModel" or key not in back.mrids():
            continue
        kept |= {(key, k) for k, v in d.items()
                 if k != "_type" and k in back[key] and _statements(back[key][k]) == _statements(v)}
    return kept


def _statements(value):
    """What a value states: a list item stated alike in two files is one statement, written once."""
    return sorted(set(value)) if isinstance(value, list) else value


@settings(max_examples=120, deadline=None, derandomize=True, database=None)
@given(typed_sets())
def test_writing_more_profiles_keeps_every_value_writing_fewer_keeps(case):
    files, written, more = case
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        paths = []
        for n, (profiles, body) in enumerate(files, 1):
            paths.append(folder / f"{n}.xml")
            paths[-1].write_text(document(body, profiles, n), encoding="utf-8")
        ds = velkar.PyCimDataset.decode_files([str(p) for p in paths])
        fewer = _values_read_back(ds, folder / "fewer", written)
        assert fewer <= _values_read_back(ds, folder / "more", written + [more])
        # Written in the profiles the headers declare, every value reads back.
        declared = sorted({p for profiles, _ in files for p in profiles}, key=PROFILES.index)
        every = {(key, k) for key in ds.mrids() if ds[key]["_type"] != "FullModel"
                 for k in ds[key] if k != "_type"}
        assert _values_read_back(ds, folder / "declared", declared) == every


EQ_HEADER = "urn:uuid:7a1f0c2e-0000-4000-8000-000000000001"
TP_HEADER = "urn:uuid:7a1f0c2e-0000-4000-8000-000000000002"


def declaring(d, *profiles):
    d = dict(d)
    d["profile"] = [profile_uris()[p] for p in profiles]
    return d


def refused(ds, key, d):
    with pytest.raises(ValueError):
        ds[key] = d


def removed(ds):
    """The equipment header removed, and an object placed by the headers left."""
    del ds[EQ_HEADER]
    ds["_bv"] = ds["_bv"]


# What changes the headers (given the dataset and the equipment header's dict).
HEADER_CHANGES = {
    "none": lambda ds, eq: None,
    "header given back": lambda ds, eq: ds.__setitem__(EQ_HEADER, eq),
    "header refused": lambda ds, eq: refused(ds, EQ_HEADER, dict(declaring(eq, "SV"), dependent_on=[""])),
    "header removed": lambda ds, eq: ds.__delitem__(EQ_HEADER),
    "profile replaced": lambda ds, eq: ds.__setitem__(EQ_HEADER, declaring(eq, "SV")),
    "header made another class": lambda ds, eq: ds.__setitem__(EQ_HEADER, ds["_bv"]),
    "removed, given back": lambda ds, eq: (removed(ds), ds.__setitem__(EQ_HEADER, eq)),
    "removed, a new header": lambda ds, eq: (removed(ds), ds.__setitem__("urn:uuid:new", eq)),
    "removed, declared by another header":
        lambda ds, eq: (removed(ds), ds.__setitem__(TP_HEADER, declaring(ds[TP_HEADER], "TP", "EQ"))),
    "removed, an object made a header": lambda ds, eq: (removed(ds), ds.__setitem__("_bv", eq)),
    "removed, merged": lambda ds, eq: (removed(ds), ds.merge(velkar.PyCimDataset.decode_str(document("", ["EQ"], 3)))),
}


@pytest.mark.parametrize("edited_before", [False, True], ids=["first edit after", "edits before"])
@pytest.mark.parametrize("change", HEADER_CHANGES)
def test_a_name_read_under_another_header_is_the_equipment_documents_whatever_the_headers_say(change, edited_before,
                                                                                               tmp_path):
    # A name read under the topology header of a terminal the equipment file defines is the
    # equipment document's, whatever the headers declare after an edit of them: an edit that
    # empties it or names it anew leaves nothing of the terminal in the topology document, and
    # the equipment document holds the name it was given.
    eq, tp = tmp_path / "eq.xml", tmp_path / "tp.xml"
    eq.write_text(document('<cim:Terminal rdf:ID="_t"><cim:ACDCTerminal.sequenceNumber>1'
                           "</cim:ACDCTerminal.sequenceNumber></cim:Terminal>"
                           '<cim:BaseVoltage rdf:ID="_bv"><cim:BaseVoltage.nominalVoltage>110'
                           "</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>", ["EQ"], 1), encoding="utf-8")
    tp.write_text(document('<cim:Terminal rdf:about="#_t"><cim:IdentifiedObject.name>T</cim:IdentifiedObject.name>'
                           "</cim:Terminal>", ["TP"], 2), encoding="utf-8")
    ds = velkar.PyCimDataset.decode_files([str(eq), str(tp)])
    if edited_before:
        ds["_bv"] = ds["_bv"]  # placed by the headers as they were
    step = HEADER_CHANGES[change]
    step(ds, ds[EQ_HEADER])
    if edited_before:
        ds["_bv"] = ds["_bv"]
    for name in ("", "T2"):
        d = ds["_t"]
        d["name"] = name
        ds["_t"] = d
        text = ds.to_xml_for_profile("TP")
        assert '"#_t"' not in text, text
    equipment = ds.to_xml_for_profile("EQ")
    assert re.search(r'<cim:Terminal rdf:ID="_t">.*?<cim:IdentifiedObject.name>T2</cim:IdentifiedObject.name>.*?'
                     r'</cim:Terminal>', equipment, re.S), equipment
