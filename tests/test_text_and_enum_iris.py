"""Two IRIs are never one value, and XML's white space alone is trimmed.

An enumeration value in its enumeration's own namespace is held as its local name only where that
name cannot be read back as another IRI: `<CIM namespace>urn:x` is held whole, since `urn:x` is
what `rdf:resource="urn:x"` gives; the same for the members of LimitKind and SVCControlMode held by
a reference. A property's text is trimmed of space, tab, line feed and carriage return only: a
no-break space (raw or by reference) or another character Unicode counts as white space is text.
A number or a boolean reads with such white space around it ignored, and is written without it.
Each case goes through decode, the dict, both writers and a decode of what they wrote."""

import pytest

import velkar
from conftest import document, lit, obj

CIM = "http://iec.ch/TC57/CIM100#"
EU = "http://iec.ch/TC57/CIM100-European#"
RDF_TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"

# (class, element, dict key, rdf:resource read, dict value, rdf:resource written)
ENUMERATION_VALUES = [
    # An enumeration property: a fragment that reads as an IRI keeps the whole IRI.
    ("SynchronousMachine", "cim:SynchronousMachine.type", "type_", CIM + "urn:x", CIM + "urn:x", CIM + "urn:x"),
    ("SynchronousMachine", "cim:SynchronousMachine.type", "type_", "urn:x", "urn:x", "urn:x"),
    ("SynchronousMachine", "cim:SynchronousMachine.type", "type_", CIM + "SynchronousMachineKind.generator",
     "SynchronousMachineKind.generator", CIM + "SynchronousMachineKind.generator"),
    ("SynchronousMachine", "cim:SynchronousMachine.type", "type_", CIM + "_x:y", "_x:y", CIM + "_x:y"),
    ("ACDCConverterDCTerminal", "cim:ACDCConverterDCTerminal.polarity", "polarity",
     CIM + "DCPolarityKind.positive:x", CIM + "DCPolarityKind.positive:x", CIM + "DCPolarityKind.positive:x"),
    ("ACDCConverterDCTerminal", "cim:ACDCConverterDCTerminal.polarity", "polarity",
     "DCPolarityKind.positive:x", "DCPolarityKind.positive:x", "DCPolarityKind.positive:x"),
    ("ACDCConverterDCTerminal", "cim:ACDCConverterDCTerminal.polarity", "polarity",
     CIM + "DCPolarityKind.positive", "DCPolarityKind.positive", CIM + "DCPolarityKind.positive"),
    # Members of a class that holds only its members, held by a reference, in their own namespace.
    ("OperationalLimitType", "eu:OperationalLimitType.kind", "kind", EU + "LimitKind.patl:x",
     EU + "LimitKind.patl:x", EU + "LimitKind.patl:x"),
    ("OperationalLimitType", "eu:OperationalLimitType.kind", "kind", "LimitKind.patl:x", "LimitKind.patl:x",
     "LimitKind.patl:x"),
    ("OperationalLimitType", "eu:OperationalLimitType.kind", "kind", EU + "LimitKind.patl", "LimitKind.patl",
     EU + "LimitKind.patl"),
    ("StaticVarCompensator", "cim:StaticVarCompensator.sVCControlMode", "s_vc_control_mode",
     CIM + "SVCControlMode.reactivePower:x", CIM + "SVCControlMode.reactivePower:x",
     CIM + "SVCControlMode.reactivePower:x"),
    ("StaticVarCompensator", "cim:StaticVarCompensator.sVCControlMode", "s_vc_control_mode",
     "SVCControlMode.reactivePower:x", "SVCControlMode.reactivePower:x", "SVCControlMode.reactivePower:x"),
    ("StaticVarCompensator", "cim:StaticVarCompensator.sVCControlMode", "s_vc_control_mode",
     CIM + "SVCControlMode.reactivePower", "SVCControlMode.reactivePower", CIM + "SVCControlMode.reactivePower"),
]


def written_lines(text, element):
    return [line.strip() for line in text.splitlines() if f"<{element} " in line]


@pytest.mark.parametrize("cls,element,field,read,value,written", ENUMERATION_VALUES,
                         ids=[f"{c[1]}={c[3]}" for c in ENUMERATION_VALUES])
def test_an_enumeration_value_is_written_as_the_iri_it_was_read_as(cls, element, field, read, value, written,
                                                                   tmp_path):
    source = document(obj(cls, "x", lit("IdentifiedObject.name", "n"), f'<{element} rdf:resource="{read}"/>'))
    ds = velkar.PyCimDataset.decode_str(source)
    assert ds["x"][field] == value
    # SPARQL gives the IRI as read.
    rows = ds.query(f"SELECT ?o WHERE {{ ?s ?p ?o FILTER(isIRI(?o) && ?p != <{RDF_TYPE}>) }}")
    assert [r["o"] for r in rows] == [read]
    line = f'<{element} rdf:resource="{written}"/>'
    text = ds.to_xml_for_profile("EQ")
    assert written_lines(text, element) == [line]
    assert velkar.PyCimDataset.decode_str(text)["x"] == ds["x"]
    ds.write_xml_files(str(tmp_path), ["EQ", "SSH"])
    eq = (tmp_path / "EQ.xml").read_text(encoding="utf-8")
    assert written_lines(eq, element) == [line]
    assert velkar.PyCimDataset.decode_file(str(tmp_path / "EQ.xml"))["x"] == ds["x"]
    # Given by an edit, the value is written the same.
    edited = velkar.PyCimDataset.decode_str(document(obj(cls, "x", lit("IdentifiedObject.name", "n"))))
    edited["x"] = {**edited["x"], field: value}
    again = edited.to_xml_for_profile("EQ")
    assert written_lines(again, element) == [line]
    assert velkar.PyCimDataset.decode_str(again)["x"] == ds["x"]


def test_two_iris_are_two_values_however_they_are_written():
    """The IRIs of each group are different RDF terms: each gives its own dict value, on the
    exporters' path and on the general one (a description with the property's rdf:ID), and
    decoding what was written gives the same values again."""
    groups = [
        ("ACDCConverterDCTerminal", "ACDCConverterDCTerminal.polarity", "polarity",
         [CIM + "urn:x", "urn:x", CIM + "DCPolarityKind.positive:x", "DCPolarityKind.positive:x"]),
        ("OperationalLimitType", "OperationalLimitType.kind", "kind",
         [EU + "LimitKind.patl:x", "LimitKind.patl:x", CIM + "LimitKind.patl:x"]),
    ]
    for cls, prop, field, iris in groups:
        prefix = "eu" if prop.startswith("OperationalLimitType") else "cim"
        exporters = [obj(cls, f"e{i}", f'<{prefix}:{prop} rdf:resource="{iri}"/>') for i, iri in enumerate(iris)]
        general = [f'<rdf:Description rdf:about="#g{i}"><rdf:type rdf:resource="{CIM}{cls}"/>'
                   f'<{prefix}:{prop} rdf:ID="s{i}" rdf:resource="{iri}"/></rdf:Description>'
                   for i, iri in enumerate(iris)]
        ds = velkar.PyCimDataset.decode_str(document(*exporters, *general))
        for i, _ in enumerate(iris):
            assert ds[f"e{i}"][field] == ds[f"g{i}"][field]
        values = [ds[f"e{i}"][field] for i in range(len(iris))]
        assert len(set(values)) == len(iris), values
        back = velkar.PyCimDataset.decode_str(ds.to_xml_for_profile("EQ"))
        assert {key: back[key] for key in ds.mrids()} == {key: ds[key] for key in ds.mrids()}


def test_the_value_checks_judge_a_whole_iri_as_any_other_text(tmp_path):
    header = ('<md:FullModel rdf:about="urn:uuid:h"><md:Model.profile>'
              'http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile></md:FullModel>')
    found = {}
    for read in (CIM + "urn:x", "urn:x", CIM + "DCPolarityKind.positive:x", CIM + "DCPolarityKind.positive"):
        path = tmp_path / "EQ.xml"
        path.write_text(document(header, obj("ACDCConverterDCTerminal", "t", lit("IdentifiedObject.name", "n"),
                                             f'<cim:ACDCConverterDCTerminal.polarity rdf:resource="{read}"/>')),
                        encoding="utf-8")
        found[read] = sorted(v.rule_id for v in velkar.validate_files([str(path)]) if "polarity" in v.rule_id)
    datatype = ["eq:ACDCConverterDCTerminal.polarity-datatype"]
    assert found == {CIM + "urn:x": datatype, "urn:x": datatype, CIM + "DCPolarityKind.positive:x": datatype,
                     CIM + "DCPolarityKind.positive": []}


# (property content as written, text read): XML's white space is space, tab, line feed and
# carriage return; every other character is text, raw or by reference.
TEXTS = [
    ("x\u00a0", "x\u00a0"),
    ("x&#xA0;", "x\u00a0"),
    ("&#160;x", "\u00a0x"),
    (" \t x\u00a0 \r\n", "x\u00a0"),
    ("\u2007x\u1680", "\u2007x\u1680"),
    ("\u3000 x \u202f", "\u3000 x \u202f"),
    ("\u0085x\u2028", "\u0085x\u2028"),
    ("<![CDATA[ x\u00a0 ]]>", "x\u00a0"),
    ("\u00a0", "\u00a0"),
    ("&#xA0;&#x2007;", "\u00a0\u2007"),
    ("  x  ", "x"),
    ("\t\r\n", ""),
]


@pytest.mark.parametrize("content,value", TEXTS, ids=[repr(t[0]) for t in TEXTS])
def test_a_text_is_trimmed_of_xml_white_space_alone(content, value, tmp_path):
    source = document(obj("BaseVoltage", "bv", lit("IdentifiedObject.name", content),
                          lit("BaseVoltage.nominalVoltage", "400")))
    ds = velkar.PyCimDataset.decode_str(source)
    assert ds["bv"]["name"] == value
    element = f"<cim:IdentifiedObject.name>{value}</cim:IdentifiedObject.name>"
    for text in (ds.to_xml_for_profile("EQ"), None):
        if text is None:
            ds.write_xml_files(str(tmp_path), ["EQ", "SSH"])
            text = (tmp_path / "EQ.xml").read_text(encoding="utf-8")
            back = velkar.PyCimDataset.decode_file(str(tmp_path / "EQ.xml"))
        else:
            back = velkar.PyCimDataset.decode_str(text)
        assert (element in text) == (value != "")
        assert back["bv"] == ds["bv"]


def test_a_property_attribute_is_trimmed_as_element_text_is():
    source = document('<cim:BaseVoltage rdf:ID="bv" cim:IdentifiedObject.name=" n&#xA0; " '
                      'cim:IdentifiedObject.description="&#9;\u2007d\u00a0\t"/>')
    got = velkar.PyCimDataset.decode_str(source)["bv"]
    assert (got["name"], got["description"]) == ("n\u00a0", "\u2007d\u00a0")


@pytest.mark.parametrize("value", ["BV\u00a0", "\u00a0BV", "\u2007B V\u3000", "\u00a0", " BV\u00a0 "])
def test_a_text_our_writer_writes_with_a_no_break_space_reads_back_as_the_same_dict(value, tmp_path):
    ds = velkar.PyCimDataset.decode_str(document(obj("BaseVoltage", "bv", lit("IdentifiedObject.name", "x"))))
    ds["bv"] = {**ds["bv"], "name": value}
    # XML's white space alone is trimmed, by the assignment as by the reader: what else the text
    # holds at its ends is kept.
    held = value.strip(" \t\r\n")
    assert ds["bv"]["name"] == held
    text = ds.to_xml_for_profile("EQ")
    assert f"<cim:IdentifiedObject.name>{held}</cim:IdentifiedObject.name>" in text
    expected = ds["bv"]
    assert velkar.PyCimDataset.decode_str(text)["bv"] == expected
    ds.write_xml_files(str(tmp_path), ["EQ"])
    assert velkar.PyCimDataset.decode_file(str(tmp_path / "EQ.xml"))["bv"] == expected


def test_numbers_and_truth_values_are_read_as_before(tmp_path):
    """parse_float, parse_integer and parse_boolean keep trimming Unicode's white space: a number
    or a truth value beside a no-break space reads as before, and as the same after writing."""
    source = document(obj("ACLineSegment", "l", lit("ACLineSegment.r", "0.5\u00a0"),
                          lit("Equipment.inService", "\u2007true\u00a0")),
                      obj("ExternalNetworkInjection", "g", lit("ExternalNetworkInjection.referencePriority",
                                                               "&#xA0;2")))
    ds = velkar.PyCimDataset.decode_str(source)
    assert (ds["l"]["r"], ds["l"]["in_service"], ds["g"]["reference_priority"]) == (0.5, True, 2)
    ds.write_xml_files(str(tmp_path), ["EQ", "SSH"])
    back = velkar.PyCimDataset.decode_files([str(tmp_path / "EQ.xml"), str(tmp_path / "SSH.xml")])
    assert (back["l"], back["g"]) == (ds["l"], ds["g"])


NO_VALUE = object()

# (class, property, content as written, dict key, dict value, text written): a number or a boolean
# is written without the white space the reader ignores around it, as the text it reads from (not
# reformatted); a text, and a number or boolean that does not read as one, as it stands.
VALUES_BESIDE_UNICODE_SPACE = [
    ("Terminal", "ACDCTerminal.connected", "true&#xA0;", "connected", True, "true"),
    ("Terminal", "ACDCTerminal.sequenceNumber", "&#x2028;1", "sequence_number", 1, "1"),
    ("ACLineSegment", "ACLineSegment.r", "0.5&#xA0;", "r", 0.5, "0.5"),
    ("ACLineSegment", "ACLineSegment.r", "\u2007-0\u3000", "r", -0.0, "-0"),
    ("ACLineSegment", "ACLineSegment.r", "&#xA0;1E3 ", "r", 1000.0, "1E3"),
    ("ACLineSegment", "ACLineSegment.r", "&#xA0;NaN", "r", None, "NaN"),
    ("ACLineSegment", "Equipment.inService", "\u2007 1\u00a0", "in_service", True, "1"),
    ("ACLineSegment", "ACLineSegment.x", "&#x2003;not a number", "x", NO_VALUE, "\u2003not a number"),
    ("Terminal", "ACDCTerminal.connected", "yes&#xA0;", "connected", NO_VALUE, "yes\u00a0"),
    ("ACLineSegment", "IdentifiedObject.name", "&#xA0;0.5&#xA0;", "name", "\u00a00.5\u00a0", "\u00a00.5\u00a0"),
]


@pytest.mark.parametrize("cls,prop,content,key,value,written", VALUES_BESIDE_UNICODE_SPACE,
                         ids=[f"{t[1]}={t[2]!r}" for t in VALUES_BESIDE_UNICODE_SPACE])
def test_a_number_or_boolean_is_written_without_the_white_space_it_was_read_with(cls, prop, content, key, value,
                                                                                   written, tmp_path):
    ds = velkar.PyCimDataset.decode_str(document(obj(cls, "o", lit(prop, content))))
    assert ds["o"].get(key, NO_VALUE) == value
    profiles = ["EQ", "SSH"]
    texts = {p: ds.to_xml_for_profile(p) for p in profiles}
    # One statement, in the document of the property's profile.
    assert sum(t.count(f"<cim:{prop}>") for t in texts.values()) == 1
    assert sum(t.count(f"<cim:{prop}>{written}</cim:{prop}>") for t in texts.values()) == 1
    back = velkar.PyCimDataset.decode_str(texts["EQ"])
    back.merge(velkar.PyCimDataset.decode_str(texts["SSH"]))
    assert back["o"] == ds["o"]
    ds.write_xml_files(str(tmp_path), profiles)
    assert [(tmp_path / f"{p}.xml").read_text(encoding="utf-8") for p in profiles] == list(texts.values())
    # The dict given back unchanged keeps the text the file gave it, and is written the same.
    ds["o"] = ds["o"]
    assert {p: ds.to_xml_for_profile(p) for p in profiles} == texts


def test_a_value_stated_beside_a_no_break_space_and_without_one_is_written_once():
    source = document(obj("Terminal", "t", lit("ACDCTerminal.sequenceNumber", "1"),
                          lit("ACDCTerminal.connected", "true&#xA0;")),
                      obj("Terminal", "t", lit("ACDCTerminal.sequenceNumber", "1&#xA0;"),
                          lit("ACDCTerminal.connected", "true"), about=True))
    ds = velkar.PyCimDataset.decode_str(source)
    assert (ds["t"]["sequence_number"], ds["t"]["connected"]) == (1, True)
    eq, ssh = ds.to_xml_for_profile("EQ"), ds.to_xml_for_profile("SSH")
    assert eq.count("<cim:ACDCTerminal.sequenceNumber>") == 1
    assert "<cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber>" in eq
    assert ssh.count("<cim:ACDCTerminal.connected>") == 1
    assert "<cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected>" in ssh


def test_a_header_number_is_written_without_the_white_space_it_was_read_with():
    # The header's fields go through their own writer: the same rule.
    source = document('  <md:FullModel rdf:about="urn:uuid:1">\n'
                      '    <md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>\n'
                      '    <md:Model.version>&#xA0;2</md:Model.version>\n'
                      '    <md:Model.description>&#xA0;2</md:Model.description>\n'
                      '  </md:FullModel>\n',
                      obj("BaseVoltage", "bv", lit("IdentifiedObject.name", "x")))
    ds = velkar.PyCimDataset.decode_str(source)
    assert (ds["urn:uuid:1"]["version"], ds["urn:uuid:1"]["description"]) == (2, "\u00a02")
    text = ds.to_xml_for_profile("EQ")
    assert "<md:Model.version>2</md:Model.version>" in text
    assert "<md:Model.description>\u00a02</md:Model.description>" in text
    assert velkar.PyCimDataset.decode_str(text)["urn:uuid:1"] == ds["urn:uuid:1"]
