"""What an item assignment accepts is what the written documents read back: after ds[key] = d,
ds[key] is the object the written set gives under key, and a write never fails on what the
assignment took. A value no document can state is refused at the assignment instead."""

import math
from pathlib import Path

import pytest

import velkar
from conftest import document, lit, obj, real_model_files, ref

CIM = "http://iec.ch/TC57/CIM100#"
MOTOR = "SynchronousMachineKind.motor"
PROFILES = ["EQ", "SSH", "SV", "TP"]


def enum(key: str, iri: str) -> str:
    return f'<cim:{key} rdf:resource="{iri}"/>'


def machine(*extra: str) -> str:
    return obj("SynchronousMachine", "sm", lit("IdentifiedObject.name", "G1"),
               enum("SynchronousMachine.type", f"{CIM}SynchronousMachineKind.generator"),
               ref("ConductingEquipment.BaseVoltage", "bv"), *extra)


def fixture_doc(r: str = "-0", x: str = "0") -> str:
    return document(
        obj("BaseVoltage", "bv", lit("IdentifiedObject.name", "110 kV"), lit("BaseVoltage.nominalVoltage", "110")),
        machine(),
        obj("ACLineSegment", "line", lit("IdentifiedObject.name", "L1"), lit("ACLineSegment.r", r),
            lit("ACLineSegment.x", x), ref("ConductingEquipment.BaseVoltage", "bv")),
        obj("Terminal", "t1", lit("IdentifiedObject.name", "T1"), lit("ACDCTerminal.sequenceNumber", "1"),
            ref("Terminal.ConductingEquipment", "line")),
        obj("TopologicalNode", "tn1", lit("IdentifiedObject.name", "N1")),
        obj("TopologicalIsland", "island", lit("IdentifiedObject.name", "I1"),
            ref("TopologicalIsland.TopologicalNodes", "tn1"), ref("TopologicalIsland.AngleRefTopologicalNode", "tn1")),
    )


def written_sets(ds, tmp_path: Path, profiles=PROFILES):
    """The set written by to_xml_for_profile and the one written by write_xml_files, each decoded."""
    texts = tmp_path / "texts"
    texts.mkdir()
    for profile in profiles:
        (texts / f"{profile}.xml").write_text(ds.to_xml_for_profile(profile), encoding="utf-8")
    files = tmp_path / "files"
    ds.write_xml_files(str(files), profiles)
    for folder in (texts, files):
        yield velkar.PyCimDataset.decode_files(sorted(str(p) for p in folder.glob("*.xml")))


def assign(ds, key: str, **fields):
    d = ds[key]
    d.update(fields)
    ds[key] = d
    return ds[key]


def assert_written_as_held(ds, tmp_path: Path, keys, profiles=PROFILES):
    for back in written_sets(ds, tmp_path, profiles):
        for key in keys:
            assert back[key] == ds[key]


# --- (a) enumeration values: held as a document giving them in rdf:resource reads them ---

@pytest.mark.parametrize("given,held", [
    (f"{CIM}{MOTOR}", MOTOR),                           # the form SPARQL gives
    (f"#{MOTOR}", MOTOR),
    (MOTOR, MOTOR),
    ("http://example.org/kinds#SynchronousMachineKind.motor",  # another namespace: kept whole
     "http://example.org/kinds#SynchronousMachineKind.motor"),
    ("other#SynchronousMachineKind.condenser", "SynchronousMachineKind.condenser"),
])
def test_an_enumeration_value_is_held_as_the_reader_reads_it(tmp_path, given, held):
    stated = velkar.PyCimDataset.decode_str(document(obj(
        "SynchronousMachine", "sm", enum("SynchronousMachine.type", given))))
    assert stated["sm"]["type_"] == held  # one rule for the reader and the assignment
    ds = velkar.PyCimDataset.decode_str(fixture_doc())
    assert assign(ds, "sm", type_=given)["type_"] == held
    assert_written_as_held(ds, tmp_path, ["sm"])
    # Given back as it now shows, nothing changes.
    before = ds.to_xml_for_profile("EQ")
    ds["sm"] = ds["sm"]
    assert ds.to_xml_for_profile("EQ") == before


FORMS = ("an enumeration value is a literal's name (\"Kind.literal\"), alone or in the IRI of its "
         "enumeration's namespace, or an absolute IRI of another namespace")
REFERENCE = "a reference is the key of the object it names"


@pytest.mark.parametrize("key,field,value,message", [
    ("sm", "type_", "", f'field "type_" cannot hold "": it is empty; {FORMS} (del d["type_"] removes the value)'),
    ("sm", "type_", "#", f'field "type_" cannot hold "#": it names no literal; {FORMS} '
                         '(del d["type_"] removes the value)'),
    ("sm", "type_", CIM, f'field "type_" cannot hold "{CIM}": it names no literal; {FORMS} '
                         '(del d["type_"] removes the value)'),
    ("sm", "type_", "motor kind", f'field "type_" cannot hold "motor kind": it holds a space, which no IRI holds; '
                                  f'{FORMS} (del d["type_"] removes the value)'),
    ("sm", "type_", f"http://iec.ch/TC57/CIM16#{MOTOR}",
     f'field "type_" cannot hold "http://iec.ch/TC57/CIM16#{MOTOR}": it is in "http://iec.ch/TC57/CIM16#", '
     f'the namespace of another CIM version; {FORMS} (del d["type_"] removes the value)'),
    # (d) an empty reference would be written as the document's own IRI
    ("line", "base_voltage", "", f'field "base_voltage" cannot hold "": {REFERENCE} '
                                 '(del d["base_voltage"] removes the value)'),
    ("island", "topological_nodes", ["tn1", ""], f'field "topological_nodes" cannot hold "" in its list: {REFERENCE}'),
])
def test_a_value_no_document_states_is_refused_and_changes_nothing(key, field, value, message):
    ds = velkar.PyCimDataset.decode_str(fixture_doc())
    before = {k: ds[k] for k in ds}
    written = {p: ds.to_xml_for_profile(p) for p in PROFILES}
    d = ds[key]
    d[field] = value
    with pytest.raises(ValueError) as err:
        ds[key] = d
    assert str(err.value) == message
    assert err.value.__notes__ == [f'in the value of key "{field}" of the {d["_type"]} dict']
    # Under a new key (no object to compare with) the same.
    with pytest.raises(ValueError) as err:
        ds["new"] = d
    assert str(err.value) == message
    assert {k: ds[k] for k in ds} == before
    assert {p: ds.to_xml_for_profile(p) for p in PROFILES} == written
    # Removing the value is the way to say none.
    if isinstance(value, str):
        del d[field]
        ds[key] = d
        assert field not in ds[key]


def test_values_a_file_gave_are_kept_when_the_dict_gives_them_back(tmp_path):
    # What the reader made of a file is the dataset's, even where an assignment would refuse it.
    ds = velkar.PyCimDataset.decode_str(document(
        obj("SynchronousMachine", "sm", lit("IdentifiedObject.name", "G1"), enum("SynchronousMachine.type", ""),
            '<cim:ConductingEquipment.BaseVoltage rdf:resource=""/>')))
    d = ds["sm"]
    assert (d["type_"], d["base_voltage"]) == ("", "")
    written = ds.to_xml_for_profile("EQ")
    ds["sm"] = d
    assert ds["sm"] == d
    assert ds.to_xml_for_profile("EQ") == written
    d["name"] = "G2"  # another field changed: these stay
    ds["sm"] = d
    assert (ds["sm"]["type_"], ds["sm"]["base_voltage"], ds["sm"]["name"]) == ("", "", "G2")


# --- (e) a reference is held only where the writer writes it ---

def references_doc() -> str:
    return document(
        '  <md:FullModel rdf:about="urn:uuid:1">\n'
        f"    <md:Model.profile>{EQ_URI}</md:Model.profile>\n"
        '    <md:Model.DependentOn rdf:resource="urn:uuid:9"/>\n'
        '    <md:Model.Supersedes rdf:resource="urn:uuid:8"/>\n'
        "  </md:FullModel>\n",
        obj("ConnectivityNode", "cn", lit("IdentifiedObject.name", "N1")),
        obj("Terminal", "t1", lit("IdentifiedObject.name", "T1"), ref("Terminal.ConnectivityNode", "cn")),
        obj("TopologicalNode", "tn1", lit("IdentifiedObject.name", "N1")),
        obj("TopologicalIsland", "island", lit("IdentifiedObject.name", "I1"),
            ref("TopologicalIsland.TopologicalNodes", "tn1")),
    )


REFERENCE_FIELDS = pytest.mark.parametrize("key,field,listed", [
    ("t1", "connectivity_node", False),     # an object's reference
    ("island", "topological_nodes", True),  # an item of an object's list
    ("urn:uuid:1", "dependent_on", True),   # items of a header's lists
    ("urn:uuid:1", "supersedes", True),
])
NO_IRI = "which an identifier or reference cannot carry: no IRI holds it"
HASH = 'it holds "#", which an identifier or reference cannot carry so that it reads back unchanged'


@REFERENCE_FIELDS
@pytest.mark.parametrize("value,shown,reason", [
    ("a b", '"a b"', f"it holds a space, {NO_IRI}"),
    (" x ", '" x "', f"it holds a space, {NO_IRI}"),
    (" ", '" "', f"it holds a space, {NO_IRI}"),
    ("\t", '"\\u{9}"', f"it holds the control character 0x09, {NO_IRI}"),
    ("x{y}", '"x{y}"', f"it holds `{{`, {NO_IRI}"),
    ("\x01", '"\\u{1}"', "it holds U+0001, a character XML 1.0 cannot carry"),
    # The reader keeps what follows a reference's last "#": a key holds none.
    ("#", '"#"', HASH),
    ("#_x", '"#_x"', HASH),
    ("x#y", '"x#y"', HASH),
    ("http://example.org/a#b", '"http://example.org/a#b"', HASH),
])
def test_a_reference_the_writer_refuses_is_refused_and_changes_nothing(key, field, listed, value, shown, reason):
    ds = velkar.PyCimDataset.decode_str(references_doc())
    before = {k: ds[k] for k in ds}
    written = {p: ds.to_xml_for_profile(p) for p in ("EQ", "SV")}
    d = ds[key]
    d[field] = d[field] + [value] if listed else value
    message = (f'field "{field}" cannot hold {shown} in its list: {reason}; {REFERENCE}' if listed else
               f'field "{field}" cannot hold {shown}: {reason}; {REFERENCE} (del d["{field}"] removes the value)')
    for under in (key, "new"):
        with pytest.raises(ValueError) as err:
            ds[under] = d
        assert str(err.value) == message
        assert err.value.__notes__ == [f'in the value of key "{field}" of the {d["_type"]} dict']
    assert {k: ds[k] for k in ds} == before
    # The set is written as before the refusal.
    assert {p: ds.to_xml_for_profile(p) for p in ("EQ", "SV")} == written


@REFERENCE_FIELDS
@pytest.mark.parametrize("value", ["_x", "cn", "urn:uuid:2", "http://example.org/a", "a%20b", "\u00e9", "a&b'c"])
def test_a_reference_the_writer_writes_is_held_and_reads_back(tmp_path, key, field, listed, value):
    ds = velkar.PyCimDataset.decode_str(references_doc())
    held = [value] if listed else value
    assert assign(ds, key, **{field: held})[field] == held
    assert_written_as_held(ds, tmp_path, [key], ["EQ", "SV"])


def test_a_reference_list_read_from_a_file_is_kept_when_the_dict_gives_it_back():
    # An item a file gave stays, as it is, when the dict gives its list back: an empty one here.
    ds = velkar.PyCimDataset.decode_str(references_doc().replace('"urn:uuid:9"', '""'))
    d = ds["urn:uuid:1"]
    assert d["dependent_on"] == [""]
    written = ds.to_xml_for_profile("EQ")
    ds["urn:uuid:1"] = d
    assert ds.to_xml_for_profile("EQ") == written
    d["description"] = "edited"  # another field changed: the list stays
    ds["urn:uuid:1"] = d
    assert (ds["urn:uuid:1"]["dependent_on"], ds["urn:uuid:1"]["description"]) == ([""], "edited")


# --- (f) a key is taken only where the writer writes it as an identifier ---

def key_dicts(ds):
    """Dicts an assignment under a new key may be given: copies of objects (one of a reference, one
    of a name alone) and of a model header."""
    return [ds["t1"], ds["cn"], ds["urn:uuid:1"]]


@pytest.mark.parametrize("key,shown,reason", [
    # The reader keeps what follows an identifier's last "#".
    ("#_x", '"#_x"', HASH),
    ("#", '"#"', HASH),
    ("x#y", '"x#y"', HASH),
    ("urn:uuid:1#", '"urn:uuid:1#"', HASH),
    ("a b", '"a b"', f"it holds a space, {NO_IRI}"),
    (" x", '" x"', f"it holds a space, {NO_IRI}"),
    ("x ", '"x "', f"it holds a space, {NO_IRI}"),
    ("\t", '"\\u{9}"', f"it holds the control character 0x09, {NO_IRI}"),
    ("a\nb", '"a\\u{a}b"', f"it holds the control character 0x0A, {NO_IRI}"),
    ("x{y}", '"x{y}"', f"it holds `{{`, {NO_IRI}"),
    ("50%", '"50%"', f"it holds a `%` that two hexadecimal digits do not follow, {NO_IRI}"),
    ("\x01", '"\\u{1}"', "it holds U+0001, a character XML 1.0 cannot carry"),
    ("\ufffe", '"\ufffe"', "it holds U+FFFE, a character XML 1.0 cannot carry"),
    ("", '""', "it is empty"),
])
def test_a_key_the_writer_refuses_is_refused_and_changes_nothing(tmp_path, key, shown, reason):
    ds = velkar.PyCimDataset.decode_str(references_doc())
    before = {k: ds[k] for k in ds}
    mrids = ds.mrids()
    written = {p: ds.to_xml_for_profile(p) for p in ("EQ", "SV")}
    for d in key_dicts(ds):
        with pytest.raises(ValueError) as err:
            ds[key] = d
        assert str(err.value) == f"key {shown} cannot be an object's identifier: {reason}"
        assert key not in ds and ds.get(key) is None
        with pytest.raises(KeyError):
            del ds[key]
    assert (len(ds), ds.mrids(), {k: ds[k] for k in ds}) == (len(before), mrids, before)
    # Every write of the set still writes, as before the refusal.
    assert {p: ds.to_xml_for_profile(p) for p in ("EQ", "SV")} == written
    ds.write_xml_files(str(tmp_path / "out"), ["EQ", "SSH", "SV", "TP"])
    assert ds.query("ASK { ?s cim:IdentifiedObject.name ?n }") is True


@pytest.mark.parametrize("key", ["_x", "x", "urn:uuid:2", "http://example.org/a", "a%20b", "0abc", "\u00e9",
                                 "a&b'c", "x\u00a0y", "_0447c6f1-c766-11e1-8775-005056c00008",
                                 "urn:uuid:0447c6f1-c766-11e1-8775-005056c00008"])
def test_a_key_the_writer_writes_is_taken_and_reads_back(tmp_path, key):
    ds = velkar.PyCimDataset.decode_str(references_doc())
    *objects, header = key_dicts(ds)
    for i, d in enumerate(objects):
        under = f"{key}{i}" if i else key
        ds[under] = d
        assert ds[under]["id"] == under
        (tmp_path / str(i)).mkdir()
        assert_written_as_held(ds, tmp_path / str(i), [under], ["EQ", "SV"])
    # A header is taken too, and the set is written (each document under a header of its own).
    ds[key + "h"] = header
    assert ds[key + "h"]["id"] == key + "h"
    ds.write_xml_files(str(tmp_path / "h"), ["EQ", "SV"])


@pytest.mark.parametrize("value", [
    lambda t: 5,
    lambda t: {k: v for k, v in t.items() if k != "_type"},
    lambda t: {**t, "_type": "NoSuchClass"},
    lambda t: {"_type": "Terminal"},                  # fields missing
    lambda t: {**t, "sequence_number": "one"},        # a field of the wrong type
    lambda t: {**t, "sequence_number": float("nan")},
    lambda t: {**t, "values": {"deep": [2**64]}},
])
def test_a_wrong_value_keeps_its_error_under_a_refused_key(value):
    ds = velkar.PyCimDataset.decode_str(references_doc())
    before = {k: ds[k] for k in ds}
    errors = []
    for key in ("t2", "a b"):
        with pytest.raises(Exception) as err:
            ds[key] = value(ds["t1"])
        errors.append((type(err.value), str(err.value), getattr(err.value, "__notes__", None)))
    assert errors[1] == errors[0]
    assert {k: ds[k] for k in ds} == before


def test_of_a_refused_key_and_a_refused_reference_the_key_is_named():
    # The key is the object's identity, checked before what the object holds.
    ds = velkar.PyCimDataset.decode_str(references_doc())
    with pytest.raises(ValueError) as err:
        ds["a b"] = {**ds["t1"], "connectivity_node": "a b"}
    assert str(err.value) == f'key "a b" cannot be an object\'s identifier: it holds a space, {NO_IRI}'
    assert "a b" not in ds


def test_a_key_a_file_gave_is_kept_when_assigned_back(tmp_path):
    # A file gives a key the writer refuses: its xml:base holds a "%" that no escape follows, and
    # the reader resolves rdf:about against it. Such a key stays the object's when its dict is
    # given back, edited or not, and is deleted as any other.
    ds = velkar.PyCimDataset.decode_str(document(
        '  <cim:BaseVoltage xml:base="http://example.org/a%zz/" rdf:about="bv">\n'
        "    <cim:IdentifiedObject.name>B</cim:IdentifiedObject.name>\n"
        "  </cim:BaseVoltage>\n",
        obj("BaseVoltage", "other", lit("IdentifiedObject.name", "O"))))
    key = "http://example.org/a%zz/bv"
    assert sorted(ds) == sorted([key, "other"])
    d = ds[key]
    ds[key] = d
    assert ds[key] == d
    d["name"] = "edited"
    ds[key] = d
    assert ds[key]["name"] == "edited"
    # A new key of the same text as the file's, once that one is gone, is refused.
    del ds[key]
    assert sorted(ds) == ["other"]
    with pytest.raises(ValueError, match="^key .* cannot be an object's identifier: it holds a `%`"):
        ds[key] = d
    assert sorted(ds) == ["other"]
    ds.write_xml_files(str(tmp_path), ["EQ"])


# --- (b) the sign of zero is part of a number ---

@pytest.mark.parametrize("stated,given,written", [
    ("-0", 0.0, "0"),
    ("0", -0.0, "-0"),
    ("-0.0", 0.0, "0"),
    ("+0", -0.0, "-0"),
    # the same value given back keeps the text the file gave it
    ("-0.0", -0.0, "-0.0"),
    ("0.0", 0.0, "0.0"),
])
def test_a_changed_sign_of_zero_is_a_changed_value(tmp_path, stated, given, written):
    ds = velkar.PyCimDataset.decode_str(fixture_doc(r=stated))
    held = assign(ds, "line", r=given)["r"]
    assert held == 0.0 and math.copysign(1.0, held) == math.copysign(1.0, given)
    assert f"<cim:ACLineSegment.r>{written}</cim:ACLineSegment.r>" in ds.to_xml_for_profile("EQ")
    (row,) = ds.query("SELECT ?r WHERE { ?s cim:ACLineSegment.r ?r }")
    assert row["r"] == written
    for back in written_sets(ds, tmp_path):
        assert back["line"] == ds["line"]
        assert math.copysign(1.0, back["line"]["r"]) == math.copysign(1.0, given)


# --- (c) a text is held as a document stating it reads it: without XML white space at its ends ---

@pytest.mark.parametrize("key,field,given,held", [
    ("line", "name", " b ", "b"),
    ("line", "name", "\t\r\n b \n", "b"),
    ("line", "name", "a \t b", "a \t b"),  # inside a text white space is text
    ("line", "name", " \n ", ""),
    ("line", "description", " 25 km ", "25 km"),
    ("t1", "m_rid", " 7f3c ", "7f3c"),
    ("sm", "short_name", "\tG\t", "G"),
])
def test_a_text_is_held_without_xml_white_space_at_its_ends(tmp_path, key, field, given, held):
    ds = velkar.PyCimDataset.decode_str(fixture_doc())
    assert assign(ds, key, **{field: given})[field] == held
    assert_written_as_held(ds, tmp_path, [key])


def test_white_space_xml_does_not_trim_is_text_and_a_list_of_texts_is_trimmed_item_by_item():
    ds = velkar.PyCimDataset.decode_str(fixture_doc())
    assert assign(ds, "line", name="\u00a0b\u2003")["name"] == "\u00a0b\u2003"
    header = {"_type": "FullModel", "id": "urn:uuid:1", "profile": [" http://x/EQ ", "\thttp://x/SSH\n"],
              "created": "", "dependent_on": [], "description": "", "modeling_authority_set": "",
              "scenario_time": "", "supersedes": []}
    ds["urn:uuid:1"] = header
    assert ds["urn:uuid:1"]["profile"] == ["http://x/EQ", "http://x/SSH"]


EQ_URI = "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0"


def header_doc(*profile_items: str) -> str:
    items = "".join(f"    <md:Model.profile>{item}</md:Model.profile>\n" for item in profile_items)
    return document('  <md:FullModel rdf:about="urn:uuid:1">\n' + items + "  </md:FullModel>\n",
                    obj("BaseVoltage", "bv", lit("IdentifiedObject.name", "110 kV")))


@pytest.mark.parametrize("item,shown,reason", [
    (" ", '" "', "it is XML white space alone"),
    ("\t\n", '"\\u{9}\\u{a}"', "it is XML white space alone"),
    (" \r\n ", '" \\u{d}\\u{a} "', "it is XML white space alone"),
    ("", '""', "it is empty"),
])
def test_a_list_item_of_xml_white_space_alone_is_refused_and_changes_nothing(tmp_path, item, shown, reason):
    # The reader reads such an item as no item and the writer refuses to write one.
    ds = velkar.PyCimDataset.decode_str(header_doc(EQ_URI))
    before = {k: ds[k] for k in ds}
    written = ds.to_xml_for_profile("EQ")
    d = ds["urn:uuid:1"]
    d["profile"] = [EQ_URI, item]
    with pytest.raises(ValueError) as err:
        ds["urn:uuid:1"] = d
    assert str(err.value) == f'field "profile" cannot hold {shown} in its list: {reason}, which reads back as no item'
    assert err.value.__notes__ == ['in the value of key "profile" of the FullModel dict']
    assert {k: ds[k] for k in ds} == before
    assert ds.to_xml_for_profile("EQ") == written
    # Such an item in a file is no item, so no dict the reader gives holds one.
    read = velkar.PyCimDataset.decode_str(header_doc(EQ_URI, item))
    assert read["urn:uuid:1"]["profile"] == [EQ_URI]
    # A no-break space is text: an item of it alone is held, and the dataset is written.
    d["profile"] = [EQ_URI, item + "\u00a0"]
    ds["urn:uuid:1"] = d
    assert ds["urn:uuid:1"]["profile"] == [EQ_URI, "\u00a0"]
    assert velkar.PyCimDataset.decode_str(ds.to_xml_for_profile("EQ"))["bv"] == ds["bv"]
    ds.write_xml_files(str(tmp_path), ["EQ"])


def test_a_text_given_back_with_white_space_keeps_the_text_the_file_gave():
    ds = velkar.PyCimDataset.decode_str(document(obj("BaseVoltage", "bv", lit("IdentifiedObject.name", "\n  B \n"))))
    written = ds.to_xml_for_profile("EQ")
    assert assign(ds, "bv", name=" B")["name"] == "B"
    assert ds.to_xml_for_profile("EQ") == written


# --- one real object ---

def test_each_kind_of_assignment_round_trips_on_a_real_object(tmp_path):
    files = real_model_files("SmallGrid")
    ds = velkar.PyCimDataset.decode_files(files)
    sm = next(d for d in ds.get_type("SynchronousMachine") if "type_" in d)
    line = next(d for d in ds.get_type("ACLineSegment") if "r" in d and "base_voltage" in d)
    key, line_key = sm["id"], line["id"]
    kind = "SynchronousMachineKind.motor" if sm["type_"] != "SynchronousMachineKind.motor" else \
        "SynchronousMachineKind.generator"
    assert assign(ds, key, type_=CIM + kind, name=f" {sm['name']}\t")["type_"] == kind
    assert ds[key]["name"] == sm["name"].strip(" \t\n\r")
    assert math.copysign(1.0, assign(ds, line_key, r=-0.0)["r"]) == -1.0
    d = ds[line_key]
    d["base_voltage"] = ""
    with pytest.raises(ValueError):
        ds[line_key] = d
    profiles = ["EQ", "SC", "SSH", "SV", "TP"]
    for back in written_sets(ds, tmp_path, profiles):
        assert back[key] == ds[key]
        assert back[line_key] == ds[line_key]
        assert math.copysign(1.0, back[line_key]["r"]) == -1.0
