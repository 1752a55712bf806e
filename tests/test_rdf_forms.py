"""The reader takes the graph, not one way of writing it: an official file read by a general RDF
library and written back in its RDF/XML forms decodes to the very objects the file gives, and what
cannot become an object is refused with its place."""
from collections import Counter
from pathlib import Path

import pytest

import velkar
from conftest import FOOTER, HEADER, document, lit, obj, ref

rdflib = pytest.importorskip("rdflib")

DATA = Path(__file__).resolve().parents[1] / ".." / "shared" / "data" / "cgmes3"
FILES = [
    "SmallGrid/20210112T1742Z_1D_GB_EQ_001.xml",
    "SmallGrid/20210112T1742Z_1D_GB_SSH_001.xml",
    "SmallGrid/SmallGridTestConfiguration_EQ_BD_v3.0.0.xml",
    "MicroGrid/20210209T1930Z_1D_BE_EQ_9.xml",
    "MicroGrid/20171002T0930Z_ENTSO-E_EQ_BD_2.xml",
]


def comparable(obj):
    """An object's dict with its lists as multisets: a graph holds no order."""
    return {key: Counter(value) if isinstance(value, list) else value for key, value in obj.items()}


def objects(ds):
    return {mrid: comparable(ds[mrid]) for mrid in ds.mrids()}


@pytest.fixture(scope="module")
def graphs():
    """Each official file parsed once by rdflib, as it is needed."""
    parsed = {}

    def graph(name):
        if name not in parsed:
            g = rdflib.Graph()
            g.parse(str(DATA / name), format="xml")
            parsed[name] = g
        return parsed[name]

    return graph


@pytest.mark.parametrize("form", ["xml", "pretty-xml"])
@pytest.mark.parametrize("name", FILES, ids=[Path(f).stem for f in FILES])
def test_an_official_file_written_by_a_general_rdf_library_decodes_to_the_same_objects(graphs, tmp_path, name, form):
    if not (DATA / name).is_file():
        pytest.skip(f"public CGMES model {name} not found")
    original = objects(velkar.PyCimDataset.decode_file(str(DATA / name)))
    written = tmp_path / Path(name).name
    graphs(name).serialize(destination=str(written), format=form)
    text = written.read_text(encoding="utf-8")
    # The forms this test is about: untyped descriptions, or objects nested in properties.
    assert ("<rdf:Description" in text) if form == "xml" else ("<rdf:Description" not in text)
    decoded = objects(velkar.PyCimDataset.decode_file(str(written)))
    assert len(decoded) == len(original)
    for mrid, obj in original.items():
        assert decoded.get(mrid) == obj, mrid


def test_an_xml_base_and_relative_identifiers_read_against_it(tmp_path):
    # rdflib writes the document's base and identifiers relative to it; they name the same objects.
    name = "MicroGrid/20171002T0930Z_ENTSO-E_EQ_BD_2.xml"
    if not (DATA / name).is_file():
        pytest.skip(f"public CGMES model {name} not found")
    g = rdflib.Graph()
    base = "http://example.org/models/boundary"
    g.parse(str(DATA / name), format="xml", publicID=base)
    written = tmp_path / "based.xml"
    g.serialize(destination=str(written), format="pretty-xml", base=base)
    assert 'xml:base="http://example.org/models/boundary"' in written.read_text(encoding="utf-8")
    original = objects(velkar.PyCimDataset.decode_file(str(DATA / name)))
    assert objects(velkar.PyCimDataset.decode_file(str(written))) == original


REFUSED = [
    # (body of the document, the reader's text, line and column of the note; the body starts on line 3)
    ('<cim:BaseVoltage><cim:BaseVoltage.nominalVoltage>1</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>',
     "RDF/XML not read: object `<cim:BaseVoltage>` has no identifier: an object needs `rdf:ID` or `rdf:about`",
     3, 1),
    ('<cim:ACLineSegment rdf:ID="l">\n  <cim:Equipment.EquipmentContainer rdf:parseType="Resource">\n'
     '  </cim:Equipment.EquipmentContainer>\n</cim:ACLineSegment>',
     'RDF/XML not read: `rdf:parseType="Resource"` of property `<cim:Equipment.EquipmentContainer>`', 4, 3),
    ('<rdf:Description rdf:nodeID="b1"><rdf:type rdf:resource="http://iec.ch/TC57/CIM100#Line"/></rdf:Description>',
     "RDF/XML not read: object `<rdf:Description>` is a blank node (`rdf:nodeID`): an object needs `rdf:ID` or "
     "`rdf:about`", 3, 1),
]


@pytest.mark.parametrize("body,message,line,column", REFUSED, ids=["no identifier", "parseType", "nodeID"])
def test_what_cannot_become_an_object_is_refused_with_file_and_place(tmp_path, body, message, line, column):
    bad = tmp_path / "bad.xml"
    bad.write_text(HEADER + body + "\n" + FOOTER)
    with pytest.raises(RuntimeError) as err:
        velkar.PyCimDataset.decode_file(str(bad))
    assert str(err.value) == message
    assert err.value.__notes__ == [f'in file "{bad}", line {line}, column {column}']


@pytest.mark.parametrize("mrid", ["a&b", "a<b>", 'q"id', "tab\there", "line\nend", "cr\r\nlf", "&amp;"])
def test_identifiers_with_markup_characters_are_written_and_read_back_unchanged(mrid):
    # The writer escapes attribute values in full and the reader decodes them, as XML has it.
    ds = velkar.PyCimDataset.decode_str(document(
        obj("BaseVoltage", "bv", lit("BaseVoltage.nominalVoltage", "110")),
        obj("ACLineSegment", "line", ref("ConductingEquipment.BaseVoltage", "bv"))))
    voltage = ds["bv"]
    voltage["id"] = mrid
    ds[mrid] = voltage
    segment = ds["line"]
    segment["base_voltage"] = mrid
    ds["line"] = segment
    back = velkar.PyCimDataset.decode_str(ds.to_xml_for_profile("EQ"))
    assert back[mrid]["nominal_voltage"] == 110.0
    assert back["line"]["base_voltage"] == mrid
