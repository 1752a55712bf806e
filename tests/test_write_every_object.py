"""Every decoded object is in a written document: whatever fields it holds (one field of any
attribute, its identifier alone, none at all), whether its file had a header or an edit made it,
writing every profile and decoding the documents gives it back, of its class, with the same dict."""

import re
from pathlib import Path

import pytest

import velkar
from conftest import real_model_files
from schema_file import all_attributes, load_classes, profile_uris

PROFILES = ["EQ", "EQBD", "SSH", "TP", "SV", "OP", "SC", "GL", "DL", "DY"]
NS = {
    "cim": "http://iec.ch/TC57/CIM100#",
    "eu": "http://iec.ch/TC57/CIM100-European#",
    "md": "http://iec.ch/TC57/61970-552/ModelDescription/1#",
    "rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
}
VALUES = {
    "string": "x",
    "double": "2.5",
    "integer": "3",
    "boolean": "true",
    "dateTime": "2020-01-01T00:00:00Z",
    "gMonthDay": "--01-01",
    "anyURI": "http://example.org/a",
    "anyURI[]": "http://example.org/a",
}
CLASSES = load_classes()
# The model header classes are written as headers, not as objects.
OBJECT_CLASSES = [c for c in CLASSES.values() if c.profiles and c.profiles[0] != "FH"]


def prop(attribute) -> str:
    tag = f"{attribute.ns}:{attribute.key}"
    if attribute.kind == "enum":
        return f'<{tag} rdf:resource="{NS["cim"]}Kind.one"/>'
    if attribute.kind.startswith("ref"):
        return f'<{tag} rdf:resource="#_elsewhere"/>'
    return f"<{tag}>{VALUES[attribute.kind]}</{tag}>"


def objects(classes):
    """For each class: an object of no field, one holding its identifier alone, and one for each
    attribute it has (its own and inherited) holding that attribute alone; the name aside, which
    places an object as any other field does. Keys and the class of each."""
    out = {}
    for c in classes:
        out[f"_{c.name}-none"] = (c, "")
        for a in all_attributes(CLASSES, c.name):
            if a.key != "IdentifiedObject.name":
                out[f"_{c.name}-{a.key}"] = (c, prop(a))
    return out


def text(objs, profile=None) -> str:
    head = "".join(f' xmlns:{p}="{u}"' for p, u in NS.items())
    header = ""
    if profile is not None:
        header = (f'<md:FullModel rdf:about="urn:uuid:5e4c4f3c-0000-4000-8000-{PROFILES.index(profile):012d}">'
                  f"<md:Model.profile>{profile_uris()[profile]}</md:Model.profile></md:FullModel>\n")
    body = "".join(f'<{c.ns}:{c.name} rdf:ID="{key}">{p}</{c.ns}:{c.name}>\n' for key, (c, p) in objs.items())
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<rdf:RDF{head}>\n{header}{body}</rdf:RDF>\n'


def written_back(ds, folder: Path, how="files"):
    """The documents of every profile (written as files, or each as a text on its own), and what
    they decode to together."""
    if how == "texts":
        documents = {p: ds.to_xml_for_profile(p) for p in PROFILES}
        for p, doc in documents.items():
            (folder / f"{p}.xml").write_text(doc, encoding="utf-8")
    else:
        ds.write_xml_files(str(folder), PROFILES)
        documents = {p: (folder / f"{p}.xml").read_text(encoding="utf-8") for p in PROFILES}
    return velkar.PyCimDataset.decode_files([str(folder / f"{p}.xml") for p in PROFILES]), documents


def typed_in(documents, c, key):
    """The profiles whose documents hold the object as an element of its class."""
    element = re.compile(rf'<{c.ns}:{c.name} rdf:(ID="{re.escape(key)}"|about="#{re.escape(key)}")')
    return {p for p, doc in documents.items() if element.search(doc)}


def assert_every_object_written(ds, objs, folder, placed=None, how="files"):
    before = {key: ds[key] for key in objs}
    if how == "dropped":
        ds.drop_blocks()
    back, documents = written_back(ds, folder, how)
    lost = [key for key in objs if key not in back]
    assert not lost, lost[:20]
    changed = [key for key in objs if back[key] != before[key]]
    assert not changed, [(k, before[k], back[k]) for k in changed[:5]]
    for key, (c, _) in objs.items():
        where = typed_in(documents, c, key)
        # Of its class, in a document of a profile its class lists.
        assert where and where <= set(c.profiles), (key, where)
        if placed is not None:
            assert placed(c, key, where), (key, where)


@pytest.mark.parametrize("how", ["files", "texts", "dropped"])
def test_every_object_of_every_class_decoded_without_a_header_is_written(how, tmp_path):
    objs = objects(OBJECT_CLASSES)
    ds = velkar.PyCimDataset.decode_str(text(objs))
    assert len(ds) == len(objs)
    assert_every_object_written(ds, objs, tmp_path, how=how)


@pytest.mark.parametrize("profile", PROFILES)
def test_every_object_of_a_file_with_a_header_is_written_where_its_profile_takes_it(profile, tmp_path):
    objs = objects([c for c in OBJECT_CLASSES if profile in c.profiles])
    ds = velkar.PyCimDataset.decode_str(text(objs, profile))

    def placed(c, key, where):
        # An object that holds nothing of another profile is in the document of the one it was read
        # from.
        return profile in where if key.endswith(("-none", "-IdentifiedObject.mRID")) else True

    assert_every_object_written(ds, objs, tmp_path, placed)


def test_every_object_made_by_an_edit_is_written(tmp_path):
    objs = objects(OBJECT_CLASSES)
    decoded = velkar.PyCimDataset.decode_str(text(objs))
    ds = velkar.PyCimDataset.decode_str(text({}))
    copies = {}
    for key, (c, p) in objs.items():
        ds[key + "-copy"] = {**decoded[key], "id": key + "-copy"}
        copies[key + "-copy"] = (c, p)
    assert len(ds) == len(objs)
    assert_every_object_written(ds, copies, tmp_path)


VL = '<cim:VoltageLevel rdf:ID="_vl"><cim:VoltageLevel.highVoltageLimit>2</cim:VoltageLevel.highVoltageLimit>' \
     '<cim:VoltageLevel.BaseVoltage rdf:resource="#_b"/></cim:VoltageLevel>'
NAMED_VL = VL.replace("<cim:VoltageLevel.high", "<cim:IdentifiedObject.name>v</cim:IdentifiedObject.name><cim:VoltageLevel.high")
PLACES = [
    # A class of the equipment and the boundary profile: where the same object with a name goes,
    # defined once, in its class's primary profile, when no header says where it came from.
    ("no header", VL, None, "_vl", {"EQ"}, "cim:VoltageLevel"),
    ("named, no header", NAMED_VL, None, "_vl", {"EQ"}, "cim:VoltageLevel"),
    ("read from equipment", VL, "EQ", "_vl", {"EQ"}, "cim:VoltageLevel"),
    ("read from the boundary set", VL, "EQBD", "_vl", {"EQBD"}, "cim:VoltageLevel"),
    # Nothing but an identifier: the document it was read from names it as the file did, and its
    # class's primary profile's, its home, holds the mRID it lists.
    ("identifier alone", '<cim:Terminal rdf:ID="_t"><cim:IdentifiedObject.mRID>t</cim:IdentifiedObject.mRID>'
     '</cim:Terminal>', "SSH", "_t", {"EQ", "SSH"}, "cim:Terminal"),
    ("no field", '<cim:Terminal rdf:ID="_t"/>', None, "_t", {"EQ"}, "cim:Terminal"),
    # A field that documents of its class do not list: its own document carries it under the class
    # that declares it, the object's class is written in its home document.
    ("a field its class's profiles do not list",
     '<cim:Accumulator rdf:ID="_a"><eu:IdentifiedObject.shortName>s</eu:IdentifiedObject.shortName></cim:Accumulator>',
     None, "_a", {"OP"}, "cim:Accumulator"),
    ("a field of another profile alone",
     '<cim:DCSeriesDevice rdf:ID="_d"><cim:Equipment.inService>true</cim:Equipment.inService></cim:DCSeriesDevice>',
     None, "_d", {"EQ"}, "cim:DCSeriesDevice"),
]


@pytest.mark.parametrize("case, body, profile, key, expected, element", PLACES, ids=[c[0] for c in PLACES])
def test_an_object_is_written_where_the_same_object_with_a_name_goes(case, body, profile, key, expected, element,
                                                                     tmp_path):
    objs = {}
    source = text(objs, profile).replace("</rdf:RDF>", body + "\n</rdf:RDF>")
    ds = velkar.PyCimDataset.decode_str(source)
    back, documents = written_back(ds, tmp_path)
    assert back[key] == ds[key]
    prefix, cls = element.split(":")
    where = typed_in(documents, CLASSES[cls], key)
    assert where == expected
    # The written element is the one the document of that profile takes.
    for p in where:
        assert velkar.PyCimDataset.decode_str(documents[p])[key]["_type"] == cls


def test_an_official_voltage_level_without_a_name_is_written_and_reported(tmp_path):
    files = real_model_files("SmallGrid")
    eq = next(f for f in files if "_EQ_0" in f)
    source = Path(eq).read_text(encoding="utf-8-sig")
    found = re.search(r'<cim:VoltageLevel rdf:ID="([^"]+)">\s*<cim:IdentifiedObject\.name>[^<]*</cim:IdentifiedObject\.name>',
                      source)
    assert found
    key = found.group(1)
    unnamed = source.replace(found.group(0), re.sub(r"<cim:IdentifiedObject\.name>[^<]*</cim:IdentifiedObject\.name>",
                                                    "", found.group(0)))
    edited = tmp_path / "source"
    edited.mkdir()
    paths = []
    for f in files:
        path = edited / Path(f).name
        path.write_text(unnamed if f == eq else Path(f).read_text(encoding="utf-8-sig"), encoding="utf-8")
        paths.append(str(path))
    ds = velkar.PyCimDataset.decode_files(paths)
    assert ds[key]["name"] == ""
    short = {uri: p for p, uri in profile_uris().items()}
    held = sorted({short[uri] for header in ds.get_type("FullModel") for uri in header["profile"]})
    out = tmp_path / "written"
    ds.write_xml_files(str(out), held)
    written = [str(out / f"{p}.xml") for p in held]
    back = velkar.PyCimDataset.decode_files(written)
    assert back[key] == ds[key]
    # The written set reports the missing name as its source does, and every reference to the voltage
    # level finds it.
    def about(paths):
        return sorted((f.rule_id, f.message) for f in velkar.validate_files(paths) if f.object_id == key)

    assert about(written) == about(paths) != []
    refs = [o for o in back if any(v == key for v in back[o].values() if isinstance(v, str)) and o != key]
    assert refs and all(back[o] == ds[o] for o in refs)
