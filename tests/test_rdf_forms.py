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


# Identifiers holding what an IRI holds and XML escapes. (One holding what no IRI holds, "a<b>",
# 'q"id', a tab or a line end, is neither read nor written.)
@pytest.mark.parametrize("mrid", ["a&b", "it's", "&amp;", "a&lt;b&gt;"])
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


RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
CIM = "http://iec.ch/TC57/CIM100#"
XSD = "http://www.w3.org/2001/XMLSchema#"
NAME = "<cim:IdentifiedObject.name>B</cim:IdentifiedObject.name>"
VOLTAGE = "<cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage>"
LINE = ('<cim:ACLineSegment rdf:ID="_l"><cim:ConductingEquipment.BaseVoltage rdf:resource="#_bv"/>'
        '<cim:ACLineSegment.r>0.5</cim:ACLineSegment.r></cim:ACLineSegment>\n')
STANDARD = f'rdf:RDF xmlns:rdf="{RDF}" xmlns:cim="{CIM}"'


def rdf_document(root, body):
    return f'<?xml version="1.0"?>\n<{root}>\n{body}\n</{root.split()[0]}>\n'


EXPORTER = rdf_document(STANDARD, f'<cim:BaseVoltage rdf:ID="_bv">{NAME}{VOLTAGE}</cim:BaseVoltage>\n{LINE}')

# The same graph written otherwise (as rdflib reads it: the test checks that it does).
SAME_GRAPH = {
    "one object in two typed elements": (STANDARD,
        f'<cim:BaseVoltage rdf:about="#_bv">{NAME}</cim:BaseVoltage>\n{LINE}'
        f'<cim:BaseVoltage rdf:about="#_bv">{VOLTAGE}</cim:BaseVoltage>'),
    "rdf:ID and rdf:about naming one node, a statement repeated": (STANDARD,
        f'<cim:BaseVoltage rdf:ID="_bv">{NAME}{VOLTAGE}</cim:BaseVoltage>\n{LINE}'
        f'<cim:BaseVoltage rdf:about="#_bv">{NAME}</cim:BaseVoltage>'),
    "untyped descriptions before and after the typed element": (STANDARD,
        f'<rdf:Description rdf:about="#_bv">{NAME}</rdf:Description>\n<cim:BaseVoltage rdf:ID="_bv"/>\n{LINE}'
        f'<rdf:Description rdf:about="#_bv">{VOLTAGE}</rdf:Description>'),
    "a nested node and a top-level one": (STANDARD,
        '<cim:ACLineSegment rdf:ID="_l"><cim:ConductingEquipment.BaseVoltage>'
        f'<cim:BaseVoltage rdf:about="#_bv">{NAME}</cim:BaseVoltage></cim:ConductingEquipment.BaseVoltage>'
        '<cim:ACLineSegment.r>0.5</cim:ACLineSegment.r></cim:ACLineSegment>\n'
        f'<rdf:Description rdf:about="#_bv">{VOLTAGE}</rdf:Description>'),
    "RDF's namespace under another prefix": (f'r:RDF xmlns:r="{RDF}" xmlns:cim="{CIM}"',
        f'<r:Description r:ID="_bv"><r:type r:resource="{CIM}BaseVoltage"/>{NAME}{VOLTAGE}</r:Description>\n'
        + LINE.replace("rdf:", "r:")),
    "RDF's namespace the default one": (f'RDF xmlns="{RDF}" xmlns:rdf="{RDF}" xmlns:cim="{CIM}"',
        f'<Description rdf:about="#_bv"><type rdf:resource="{CIM}BaseVoltage"/>{NAME}{VOLTAGE}</Description>\n'
        + LINE),
    "the prefix rdf bound elsewhere": (f'r:RDF xmlns:r="{RDF}" xmlns:rdf="http://example.org/other#" xmlns:cim="{CIM}"',
        f'<cim:BaseVoltage r:ID="_bv">{NAME}{VOLTAGE}</cim:BaseVoltage>\n' + LINE.replace("rdf:", "r:")),
    "the schema's namespace under another prefix, the default one, declared on an element": (
        f'rdf:RDF xmlns:rdf="{RDF}" xmlns="{CIM}"',
        f'<c:BaseVoltage xmlns:c="{CIM}" rdf:ID="_bv"><c:IdentifiedObject.name>B</c:IdentifiedObject.name>'
        '<BaseVoltage.nominalVoltage>400</BaseVoltage.nominalVoltage></c:BaseVoltage>\n' + LINE.replace("cim:", "")),
    "RDF's syntax attributes without a prefix": (STANDARD,
        f'<cim:BaseVoltage ID="_bv">{NAME}{VOLTAGE}</cim:BaseVoltage>\n' + LINE.replace('rdf:resource', 'resource')),
    "typed literals and language tags": (STANDARD + ' xml:lang="en"',
        f'<cim:BaseVoltage rdf:ID="_bv" xml:lang="de"><cim:IdentifiedObject.name xml:lang="fr">B'
        f'</cim:IdentifiedObject.name><cim:BaseVoltage.nominalVoltage rdf:datatype="{XSD}float">400'
        f'</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>\n'
        + LINE.replace("<cim:ACLineSegment.r>", f'<cim:ACLineSegment.r rdf:datatype="{XSD}float">')),
    "a named statement, RDF's container and value properties": (STANDARD,
        f'<cim:BaseVoltage rdf:ID="_bv"><cim:IdentifiedObject.name rdf:ID="_st">B</cim:IdentifiedObject.name>'
        f'<rdf:li>one</rdf:li><rdf:_2 rdf:resource="#x"/><rdf:value>v</rdf:value>{VOLTAGE}</cim:BaseVoltage>\n'
        + LINE),
}


def schema_triples(text):
    """rdflib's graph of a text, in the schema's terms: its statements with a property of the
    schema's namespace, and the schema classes of its nodes (literals by their text)."""
    graph = rdflib.Graph()
    normalize, rdflib.NORMALIZE_LITERALS = rdflib.NORMALIZE_LITERALS, False  # the text as written
    try:
        graph.parse(data=text, format="xml", publicID="http://example.org/file")
    finally:
        rdflib.NORMALIZE_LITERALS = normalize
    return {(s, p, str(o) if isinstance(o, rdflib.Literal) else o) for s, p, o in graph
            if str(p).startswith(CIM) or (p == rdflib.RDF.type and str(o).startswith(CIM))}


@pytest.mark.parametrize("form", SAME_GRAPH, ids=list(SAME_GRAPH))
def test_the_same_graph_in_other_names_and_splits_decodes_to_the_same_objects(form):
    root, body = SAME_GRAPH[form]
    text = rdf_document(root, body)
    assert schema_triples(text) == schema_triples(EXPORTER)
    expected = velkar.PyCimDataset.decode_str(EXPORTER)
    decoded = velkar.PyCimDataset.decode_str(text)
    assert objects(decoded) == objects(expected)
    assert decoded.by_type() == expected.by_type()


def test_a_field_stated_twice_takes_the_later_value_as_two_files_do(tmp_path):
    first = f'<cim:BaseVoltage rdf:ID="_bv">{NAME}{VOLTAGE}</cim:BaseVoltage>\n'
    second = '<rdf:Description rdf:about="#_bv"><cim:IdentifiedObject.name>C</cim:IdentifiedObject.name></rdf:Description>\n'
    one_file = velkar.PyCimDataset.decode_str(rdf_document(STANDARD, first + second))
    (tmp_path / "a.xml").write_text(rdf_document(STANDARD, first))
    (tmp_path / "b.xml").write_text(rdf_document(STANDARD, second.replace("rdf:Description", "cim:BaseVoltage")))
    two_files = velkar.PyCimDataset.decode_files([str(tmp_path / "a.xml"), str(tmp_path / "b.xml")])
    assert one_file["_bv"]["name"] == "C" and one_file["_bv"]["nominal_voltage"] == 400.0
    assert objects(one_file) == objects(two_files)


def test_a_datatype_other_than_the_schemas_reads_the_text_as_the_schema_types_the_field():
    # rdflib keeps the literal's text whatever rdf:datatype says; the value is that text read as
    # the schema's type, and one that does not read so is judged as any such text is.
    def voltage(datatype, text):
        body = (f'<cim:BaseVoltage rdf:ID="_bv"><cim:BaseVoltage.nominalVoltage rdf:datatype="{XSD}{datatype}">'
                f'{text}</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>')
        return velkar.PyCimDataset.decode_str(rdf_document(STANDARD, body))["_bv"].get("nominal_voltage")
    assert voltage("string", " 400 ") == voltage("float", "400") == voltage("integer", "400") == 400.0
    assert voltage("boolean", "true") == velkar.PyCimDataset.decode_str(
        rdf_document(STANDARD, '<cim:BaseVoltage rdf:ID="_bv"><cim:BaseVoltage.nominalVoltage>true'
                               '</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>'))["_bv"].get("nominal_voltage")


def test_a_large_file_joins_a_description_given_far_from_its_object(tmp_path):
    # Large enough to be decoded in parts: a part cannot see the object another part names, so
    # such a text is decoded whole, from memory and from a file alike.
    terminals = [f'<cim:Terminal rdf:ID="t{i}"><cim:IdentifiedObject.name>terminal {i} {"x" * 100}'
                 '</cim:IdentifiedObject.name></cim:Terminal>\n' for i in range(24000)]
    late = ('<rdf:Description rdf:about="#t5"><cim:ACDCTerminal.sequenceNumber>7</cim:ACDCTerminal.sequenceNumber>'
            '</rdf:Description>\n<rdf:Description rdf:about="#nothing"><cim:IdentifiedObject.name>n'
            '</cim:IdentifiedObject.name></rdf:Description>\n')
    text = rdf_document(STANDARD, "".join(terminals) + late)
    assert len(text.encode()) > 4 << 20
    path = tmp_path / "big.xml"
    path.write_text(text)
    for ds in (velkar.PyCimDataset.decode_str(text), velkar.PyCimDataset.decode_file(str(path)),
               velkar.PyCimDataset.decode_files([str(path)])):
        assert len(ds) == 24000
        assert ds["t5"]["sequence_number"] == 7 and ds["t5"]["name"].startswith("terminal 5 ")
        assert sorted(ds.by_type()["Terminal"]) == sorted(f"t{i}" for i in range(24000))


OTHER = "http://example.org/other#"


def test_a_name_is_the_schemas_only_in_the_schemas_namespaces():
    """Classes, properties and rdf:type values of another namespace are none of the schema's,
    whatever their local names: they are skipped or kept under their own IRIs, never read as CIM."""
    def decode(body):
        text = HEADER.replace("<rdf:RDF ", f'<rdf:RDF xmlns:ex="{OTHER}" ') + body + FOOTER
        return velkar.PyCimDataset.decode_str(text)

    # A class of another namespace: no BaseVoltage, and nothing to refuse for its missing name.
    assert decode('<ex:BaseVoltage rdf:ID="_bv"/><ex:BaseVoltage/>').count_type("BaseVoltage") == 0
    typed = decode(f'<rdf:Description rdf:about="#_bv"><rdf:type rdf:resource="{OTHER}BaseVoltage"/>'
                   '</rdf:Description>')
    assert len(typed) == 0
    # A property of another namespace sets no field, and SPARQL names it by its own IRI.
    ds = decode('<cim:BaseVoltage rdf:ID="_bv"><ex:IdentifiedObject.name>other</ex:IdentifiedObject.name>'
                '<cim:IdentifiedObject.name>own</cim:IdentifiedObject.name><rdf:li>item</rdf:li>'
                '</cim:BaseVoltage>')
    assert ds["_bv"]["name"] == "own"
    rows = ds.query("SELECT ?p ?o WHERE { ?s ?p ?o FILTER(isLiteral(?o)) }")
    assert {(r["p"], r["o"]) for r in rows} == {
        (f"{OTHER}IdentifiedObject.name", "other"),
        ("http://iec.ch/TC57/CIM100#IdentifiedObject.name", "own"),
        ("http://www.w3.org/1999/02/22-rdf-syntax-ns#li", "item"),
    }


def test_a_file_of_another_versions_cim_namespace_is_refused_naming_it(tmp_path):
    name = "MicroGrid/20210209T1930Z_1D_BE_EQ_9.xml"
    if not (DATA / name).is_file():
        pytest.skip(f"public CGMES model {name} not found")
    old = "http://iec.ch/TC57/2013/CIM-schema-cim16#"
    text = (DATA / name).read_text(encoding="utf-8").replace("http://iec.ch/TC57/CIM100#", old)
    written = tmp_path / "EQ.xml"
    written.write_text(text, encoding="utf-8")
    with pytest.raises(RuntimeError) as caught:
        velkar.validate_files([str(written)])
    assert f"is in the namespace `{old}`, which is not the CIM namespace `http://iec.ch/TC57/CIM100#`" in str(
        caught.value)
    assert caught.value.__notes__[0].startswith(f'in file "{written}", line ')


EU = "http://iec.ch/TC57/CIM100-European#"
MD = "http://iec.ch/TC57/61970-552/ModelDescription/1#"
DM = "http://iec.ch/TC57/61970-552/DifferenceModel/1#"
CIM16 = "http://iec.ch/TC57/2013/CIM-schema-cim16#"

# (what, objects, the object looked at, its dict's fields expected (None: no such object), the
# properties kept under their whole IRIs, which SPARQL names so)
IN_THEIR_NAMESPACES = [
    ("the model header's Statements, in RDF's namespace",
     '<rdf:Statements rdf:ID="_s"><rdf:Statements.subject>a</rdf:Statements.subject>'
     '<rdf:Statements.predicate>p</rdf:Statements.predicate></rdf:Statements>',
     "_s", {"_type": "Statements", "subject": "a", "predicate": "p", "object": ""}, set()),
    ("Statements typed by rdf:type, a property given as an attribute",
     f'<rdf:Description rdf:about="#_s" rdf:Statements.object="o"><rdf:type rdf:resource="{RDF}Statements"/>'
     '</rdf:Description>',
     "_s", {"_type": "Statements", "subject": "", "predicate": "", "object": "o"}, set()),
    ("a cim property under eu",
     '<cim:ACLineSegment rdf:ID="_l"><eu:ACLineSegment.r>0.42</eu:ACLineSegment.r></cim:ACLineSegment>',
     "_l", {"_type": "ACLineSegment", "r": None}, {f"{EU}ACLineSegment.r"}),
    ("cim and eu side by side",
     '<cim:ACLineSegment rdf:ID="_l"><cim:ACLineSegment.r>1</cim:ACLineSegment.r>'
     '<eu:ACLineSegment.r>0.42</eu:ACLineSegment.r></cim:ACLineSegment>',
     "_l", {"_type": "ACLineSegment", "r": 1.0}, {f"{EU}ACLineSegment.r"}),
    ("a cim class under md", '<md:ACLineSegment rdf:ID="_l"/>', "_l", None, set()),
    ("a cim class typed by rdf:type in md",
     f'<rdf:Description rdf:about="#_l"><rdf:type rdf:resource="{MD}ACLineSegment"/></rdf:Description>',
     "_l", None, set()),
    ("a class given as a node of rdf:type, in another namespace",
     '<rdf:Description rdf:about="#_l"><rdf:type><rdf:Description rdf:about="http://example.org/x#ACLineSegment"/>'
     '</rdf:type></rdf:Description>', "_l", None, set()),
    ("a class given as a node of rdf:type, in its namespace",
     f'<rdf:Description rdf:about="#_l"><rdf:type><rdf:Description rdf:about="{CIM}ACLineSegment"/>'
     '</rdf:type><cim:ACLineSegment.r>2</cim:ACLineSegment.r></rdf:Description>',
     "_l", {"_type": "ACLineSegment", "r": 2.0}, set()),
    ("a cim property under dm",
     '<cim:ACLineSegment rdf:ID="_l"><dm:ACLineSegment.r>1</dm:ACLineSegment.r></cim:ACLineSegment>',
     "_l", {"_type": "ACLineSegment", "r": None}, {f"{DM}ACLineSegment.r"}),
    ("eu's own properties and classes under eu, and under cim",
     '<eu:BoundaryPoint rdf:ID="_b"><eu:BoundaryPoint.fromEndName>f</eu:BoundaryPoint.fromEndName>'
     '<cim:BoundaryPoint.toEndName>t</cim:BoundaryPoint.toEndName></eu:BoundaryPoint>',
     "_b", {"_type": "BoundaryPoint", "from_end_name": "f", "to_end_name": ""}, {f"{CIM}BoundaryPoint.toEndName"}),
    ("an eu class under cim", '<cim:BoundaryPoint rdf:ID="_b"/>', "_b", None, set()),
    ("the scheduling type as the public boundary sets write it, in eu",
     '<eu:EnergySchedulingType rdf:ID="_s"/><cim:EnergySchedulingType rdf:ID="_c"/>', "_s",
     {"_type": "EnergySchedulingType"}, set()),
    ("the model header under its own namespace",
     f'<md:FullModel rdf:about="urn:uuid:h"><md:Model.version>3</md:Model.version>'
     f'<cim:Model.description>d</cim:Model.description></md:FullModel>',
     "urn:uuid:h", {"_type": "FullModel", "version": 3, "description": ""}, {f"{CIM}Model.description"}),
    ("an unknown property under eu is not the unknown cim one",
     '<cim:ACLineSegment rdf:ID="_l"><eu:ACLineSegment.extra>1</eu:ACLineSegment.extra></cim:ACLineSegment>',
     "_l", {"_type": "ACLineSegment"}, {f"{EU}ACLineSegment.extra"}),
    ("an enumeration literal of another namespace",
     '<cim:PowerTransformerEnd rdf:ID="_e"><cim:PowerTransformerEnd.connectionKind '
     'rdf:resource="http://example.org/x#WindingConnection.D"/></cim:PowerTransformerEnd>',
     "_e", {"_type": "PowerTransformerEnd", "connection_kind": "http://example.org/x#WindingConnection.D"}, set()),
    ("an enumeration literal of its own namespace",
     f'<cim:PowerTransformerEnd rdf:ID="_e"><cim:PowerTransformerEnd.connectionKind '
     f'rdf:resource="{CIM}WindingConnection.D"/></cim:PowerTransformerEnd>',
     "_e", {"_type": "PowerTransformerEnd", "connection_kind": "WindingConnection.D"}, set()),
    ("a member of an eu enumeration class, in eu and in cim",
     f'<cim:OperationalLimitType rdf:ID="_t"><eu:OperationalLimitType.kind rdf:resource="{EU}LimitKind.patl"/>'
     f'</cim:OperationalLimitType><cim:OperationalLimitType rdf:ID="_u"><eu:OperationalLimitType.kind '
     f'rdf:resource="{CIM}LimitKind.patl"/></cim:OperationalLimitType>',
     "_t", {"_type": "OperationalLimitType", "kind": "LimitKind.patl"}, set()),
    ("a reference to an object keeps its key, whatever its IRI",
     '<cim:ACLineSegment rdf:ID="_l"><cim:ConductingEquipment.BaseVoltage '
     'rdf:resource="http://example.org/m#_bv"/></cim:ACLineSegment>',
     "_l", {"_type": "ACLineSegment", "base_voltage": "_bv"}, set()),
]


@pytest.mark.parametrize("what,body,mrid,fields,others", IN_THEIR_NAMESPACES,
                         ids=[c[0] for c in IN_THEIR_NAMESPACES])
def test_a_name_is_the_schemas_only_in_the_namespace_the_schema_gives_it(tmp_path, what, body, mrid, fields, others):
    text = HEADER.replace("<rdf:RDF ", f'<rdf:RDF xmlns:dm="{DM}" ') + body + FOOTER
    ds = velkar.PyCimDataset.decode_str(text)
    if fields is None:
        assert mrid not in ds
        return
    got = ds[mrid]
    assert {key: got.get(key) for key in fields} == fields
    predicates = {row["p"] for row in ds.query("SELECT DISTINCT ?p WHERE { ?s ?p ?o }")}
    assert others <= predicates
    # A field stated once in the schema's namespace is stated once: no finding says otherwise.
    path = tmp_path / "one.xml"
    path.write_text(text, encoding="utf-8")
    stated = [v.rule_id for v in velkar.validate_files([str(path)]) if v.rule_id.endswith("ACLineSegment.r-cardinality")]
    assert stated == []


def test_an_enumeration_literal_of_another_versions_cim_namespace_is_refused_naming_it():
    body = (f'<cim:PowerTransformerEnd rdf:ID="_e"><cim:PowerTransformerEnd.connectionKind '
            f'rdf:resource="{CIM16}WindingConnection.D"/></cim:PowerTransformerEnd>')
    with pytest.raises(RuntimeError) as caught:
        velkar.PyCimDataset.decode_str(HEADER + body + FOOTER)
    assert str(caught.value).startswith(
        f"RDF/XML not read: `{CIM16}WindingConnection.D` is in the namespace `{CIM16}`, which is not the CIM "
        "namespace `http://iec.ch/TC57/CIM100#`")


def test_names_of_other_namespaces_are_queried_as_their_own_and_never_written_under_a_prefix():
    """A literal of another namespace is queried as its own IRI; a property of another namespace
    on a model header is left out of the written header, which stays well-formed."""
    body = ('<md:FullModel rdf:about="urn:uuid:h"><md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0'
            f'</md:Model.profile><md:Model.extra>x</md:Model.extra><ex:Model.other xmlns:ex="{OTHER}">y</ex:Model.other>'
            '</md:FullModel><cim:PowerTransformerEnd rdf:ID="_e"><cim:PowerTransformerEnd.connectionKind '
            'rdf:resource="http://example.org/x#WindingConnection.D"/></cim:PowerTransformerEnd>'
            '<cim:BaseVoltage rdf:ID="_bv"><cim:BaseVoltage.nominalVoltage>4</cim:BaseVoltage.nominalVoltage>'
            '</cim:BaseVoltage>')
    ds = velkar.PyCimDataset.decode_str(HEADER + body + FOOTER)
    rows = ds.query(f"SELECT ?o WHERE {{ ?s <{CIM}PowerTransformerEnd.connectionKind> ?o }}")
    assert [r["o"] for r in rows] == ["http://example.org/x#WindingConnection.D"]
    rows = ds.query("SELECT ?p ?o WHERE { <urn:uuid:h> ?p ?o FILTER(isLiteral(?o)) }")
    assert {(r["p"], r["o"]) for r in rows} >= {(f"{MD}Model.extra", "x"), (f"{OTHER}Model.other", "y")}
    del ds["_e"]
    written = ds.to_xml_for_profile("EQ")
    assert "Model.extra" not in written and "Model.other" not in written
    rdflib.Graph().parse(data=written, format="xml")
    assert velkar.PyCimDataset.decode_str(written)["_bv"]["nominal_voltage"] == 4.0
