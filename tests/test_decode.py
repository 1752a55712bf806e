"""Decoding, lookups, listings, counts and iteration."""

from xml.etree import ElementTree

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import velkar
from conftest import EXAMPLE_FILES, document, lit, obj, ref

LINE = "_a1000000-0000-4000-8000-000000000021"


def test_decode_str_lookups(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    assert isinstance(ds, velkar.PyCimDataset)
    assert len(ds) == 4
    assert sorted(ds.mrids()) == ["bv", "line", "t1", "t2"]
    assert "line" in ds and "nothing" not in ds
    assert ds.get("nothing") is None
    with pytest.raises(KeyError) as err:
        ds["nothing"]
    assert err.value.args == ("nothing",)
    line = ds["line"]
    assert line == ds.get("line")
    assert line["_type"] == "ACLineSegment"
    assert line["r"] == 0.12 and line["x"] == 1.5
    assert line["base_voltage"] == "bv"
    assert ds.count_type("Terminal") == 2
    assert [t["id"] for t in ds.get_type("Terminal")] == ["t1", "t2"]
    assert ds.by_type() == {"BaseVoltage": ["bv"], "ACLineSegment": ["line"], "Terminal": ["t1", "t2"]}
    entries = ds.entries()
    assert set(entries) == {"bv", "line", "t1", "t2"}
    assert entries["t2"] == ds["t2"]


def test_listings_agree_on_entries_order(tiny):
    order = tiny.mrids()
    assert list(tiny) == order
    assert list(tiny.entries()) == order
    assert len(set(order)) == len(order) == len(tiny)


def test_class_names_are_matched_exactly(tiny):
    for name in ("terminal", "TERMINAL", "Terminal ", "NoSuchClass", ""):
        assert tiny.get_type(name) == []
        assert tiny.count_type(name) == 0
    assert tiny.count_type("Terminal") == 4


def test_repeated_identifier_within_a_class():
    # One object described twice is one object with the statements of both; a field stated in
    # both takes the later value, as when the two descriptions come from two files.
    doc = document(
        obj("Terminal", "t", lit("IdentifiedObject.name", "first"), lit("ACDCTerminal.sequenceNumber", "2")),
        obj("Terminal", "t", lit("IdentifiedObject.name", "second"), about=True),
    )
    ds = velkar.PyCimDataset.decode_str(doc)
    assert len(ds) == 1
    assert ds.count_type("Terminal") == 1
    got = ds.get_type("Terminal")
    assert [(t["name"], t["sequence_number"]) for t in got] == [("second", 2)]
    assert ds.by_type() == {"Terminal": ["t"]}


def test_deleted_last_object_leaves_an_empty_class_list(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    del ds["line"]
    assert ds.by_type()["ACLineSegment"] == []
    assert ds.count_type("ACLineSegment") == 0
    assert ds.get_type("ACLineSegment") == []


def test_iterator_is_a_snapshot(tiny):
    it = iter(tiny)
    assert isinstance(it, velkar.PyCimDatasetIter)
    assert iter(it) is it
    snapshot = tiny.mrids()
    seen = []
    for mrid in it:
        seen.append(mrid)
        if mrid in tiny:
            del tiny[mrid]
    assert seen == snapshot
    assert len(tiny) == 0
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)


def test_iterator_outlives_its_dataset(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    it = iter(ds)
    expected = ds.mrids()
    del ds
    assert list(it) == expected


def test_decode_files_of_nothing_is_empty():
    ds = velkar.PyCimDataset.decode_files([])
    assert len(ds) == 0
    assert ds.mrids() == []
    assert ds.by_type() == {}
    assert velkar.PyCimDataset.decode_files(()).mrids() == []


def test_decode_files_merges_the_same_mrid(tmp_path):
    a = tmp_path / "a.xml"
    b = tmp_path / "b.xml"
    a.write_text(document(obj("ACLineSegment", "L", lit("IdentifiedObject.name", "old"), lit("ACLineSegment.r", "1"))))
    b.write_text(
        document(obj("ACLineSegment", "L", lit("ACLineSegment.x", "2"), lit("IdentifiedObject.name", "new"), about=True))
    )
    ds = velkar.PyCimDataset.decode_files((str(a), str(b)))
    assert len(ds) == 1
    assert ds.count_type("ACLineSegment") == 1
    line = ds["L"]
    assert (line["name"], line["r"], line["x"]) == ("new", 1.0, 2.0)


def test_decode_files_keeps_path_order_in_the_index(tmp_path):
    paths = []
    for i in range(3):
        p = tmp_path / f"{i}.xml"
        p.write_text(document(obj("Terminal", f"t{i}")))
        paths.append(str(p))
    ds = velkar.PyCimDataset.decode_files(paths)
    assert ds.by_type()["Terminal"] == ["t0", "t1", "t2"]
    ds = velkar.PyCimDataset.decode_files(list(reversed(paths)))
    assert ds.by_type()["Terminal"] == ["t2", "t1", "t0"]


DECODE_FAILURES = [
    ("missing file", None, "No such file or directory (os error 2)"),
    ("not utf-8", b"<rdf:RDF>\xff\xfe</rdf:RDF>", "stream did not contain valid UTF-8"),
    ("a directory", "dir", "Is a directory (os error 21)"),
]


@pytest.mark.parametrize("case", DECODE_FAILURES, ids=[c[0] for c in DECODE_FAILURES])
def test_decode_file_failures(tmp_path, case):
    _, content, message = case
    path = tmp_path / "f.xml"
    if content == "dir":
        path.mkdir()
    elif content is not None:
        path.write_bytes(content)
    with pytest.raises(RuntimeError) as err:
        velkar.PyCimDataset.decode_file(str(path))
    assert str(err.value) == message
    with pytest.raises(RuntimeError) as err:
        velkar.PyCimDataset.decode_files([EXAMPLE_FILES[0], str(path)])
    assert str(err.value) == message


@pytest.mark.parametrize(
    "text",
    [
        document(obj("Terminal", "t")).replace("</cim:Terminal>", "</cim:Other>"),
        document(obj("Terminal", "t", lit("IdentifiedObject.name", "a &bogus; b"))),
    ],
)
def test_malformed_text_raises_runtime_error(text):
    with pytest.raises(RuntimeError) as err:
        velkar.PyCimDataset.decode_str(text)
    assert str(err.value)


def test_unknown_classes_are_skipped_and_objects_without_identifier_refused():
    doc = document(
        obj("NoSuchThing", "x"),
        "  <cim:NoSuchThing>\n  </cim:NoSuchThing>\n",
        obj("Terminal", "t"),
    )
    ds = velkar.PyCimDataset.decode_str(doc)
    assert ds.mrids() == ["t"]
    with pytest.raises(RuntimeError, match="object `<cim:Terminal>` has no identifier"):
        velkar.PyCimDataset.decode_str(document("  <cim:Terminal>\n  </cim:Terminal>\n", obj("Terminal", "t")))


@pytest.mark.parametrize("written,value", [
    ("<![CDATA[A & B]]>", "A & B"),
    ("Bus<!-- note -->one", "Busone"),
    ("Bus<?note?> <![CDATA[<one>]]>", "Bus <one>"),
    ("line\r\nbreak\rs", "line\nbreak\ns"),
    ("a&#13;\r\nb", "a\r\nb"),
], ids=["CDATA", "comment", "PI and CDATA", "line ends", "CR by reference"])
def test_property_text_reads_as_xml_reads_it(written, value):
    ds = velkar.PyCimDataset.decode_str(document(obj("BaseVoltage", "bv", lit("IdentifiedObject.name", written))))
    assert ds["bv"]["name"] == value


def written_piece(kind, text):
    """One piece of a property element's content, in the form kind names."""
    if kind == "text":
        return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    if kind == "reference":
        return "".join(f"&#{ord(c)};" for c in text)
    if kind == "cdata":
        return "<![CDATA[" + text.replace("]]>", "]]]]><![CDATA[>") + "]]>"
    if kind == "comment":
        return "<!--" + text.replace("-", "") + "-->"
    return "<?note " + text.replace("?", "") + "?>"


PIECES = st.lists(st.tuples(st.sampled_from(["text", "reference", "cdata", "comment", "pi"]),
                            st.text(alphabet=" \t\r\nab&<>]\u00e9\u00a0", max_size=8)), max_size=6)


@settings(max_examples=300, deadline=None)
@given(pieces=PIECES)
def test_property_text_is_what_an_xml_parser_reads_trimmed(pieces):
    # (A property holding an element besides its text is refused: see test_rdf_forms.py.)
    content = "".join(written_piece(kind, text) for kind, text in pieces)
    doc = document(obj("BaseVoltage", "bv", lit("IdentifiedObject.name", content)))
    name = ElementTree.fromstring(doc.encode()).find(".//{http://iec.ch/TC57/CIM100#}IdentifiedObject.name")
    expected = (name.text or "").strip(" \t\r\n")  # XML's white space: a no-break space is text
    assert velkar.PyCimDataset.decode_str(doc)["bv"]["name"] == expected


def test_example_network(tiny):
    assert tiny.count_type("FullModel") == 4
    assert tiny.count_type("Terminal") == 4
    line = tiny[LINE]
    assert line["name"] == "Line 1-2"
    assert line["length"] == 25.0
    assert line["in_service"] is True
    load = tiny.get_type("EnergyConsumer")[0]
    assert (load["p"], load["q"]) == (40.0, 10.5)
    grid = tiny.get_type("ExternalNetworkInjection")[0]
    assert grid["reference_priority"] == 1 and isinstance(grid["reference_priority"], int)
    assert grid["control_enabled"] is False
    voltage = tiny["_a1000000-0000-4000-8000-000000000072"]
    assert tiny[voltage["topological_node"]]["name"] == "Bus 2"


def test_large_texts_decode_in_parts_as_small_ones(tmp_path):
    # Several megabytes: decoded in parts on several threads, with the class lists in document
    # order, a repeated identifier combined as in a small text, and the same errors.
    objects = []
    expected_terminals = []
    for i in range(24000):
        objects.append(obj("Terminal", f"t{i}", lit("IdentifiedObject.name", f"terminal {i} " + "x" * 100)))
        expected_terminals.append(f"t{i}")
        if i % 1000 == 0:
            objects.append(f"<!-- block {i} -->")
            objects.append(obj("BaseVoltage", f"bv{i}", lit("BaseVoltage.nominalVoltage", "400")))
    objects.append(obj("Terminal", "t5", lit("IdentifiedObject.name", "again"), about=True))
    text = document(*objects)
    assert len(text.encode()) > 4 << 20
    path = tmp_path / "big.xml"
    path.write_text(text)
    for ds in (velkar.PyCimDataset.decode_str(text), velkar.PyCimDataset.decode_file(str(path))):
        assert len(ds) == 24024
        assert ds.by_type() == {
            "Terminal": expected_terminals,
            "BaseVoltage": [f"bv{i}" for i in range(0, 24000, 1000)],
        }
        assert ds["t5"]["name"] == "again"
        assert ds["t23999"]["name"] == "terminal 23999 " + "x" * 100
    for fault in (lit("IdentifiedObject.name", "a &bogus; b"), "<cim:Other></cim:Wrong>"):
        small = document(obj("Terminal", "bad", fault))
        with pytest.raises(RuntimeError) as expected:
            velkar.PyCimDataset.decode_str(small)
        for bad in (document(*objects, obj("Terminal", "bad", fault)), document(obj("Terminal", "bad", fault), *objects)):
            with pytest.raises(RuntimeError) as err:
                velkar.PyCimDataset.decode_str(bad)
            assert str(err.value) == str(expected.value)
