"""The query method: result shapes, the cached store and its release."""

import threading

import pytest

import velkar
from conftest import document, lit, obj, real_model_files, ref


NAMES = "SELECT ?s ?n WHERE { ?s cim:IdentifiedObject.name ?n } ORDER BY ?n"
R_VALUES = "SELECT ?r WHERE { ?s cim:ACLineSegment.r ?r }"


def test_drop_sparql_store_without_a_query_is_a_no_op(tiny):
    entries = tiny.entries()
    assert tiny.drop_sparql_store() is None
    assert tiny.drop_sparql_store() is None
    assert tiny.entries() == entries


@pytest.mark.parametrize("value", [None, 1, b"ASK {}", ["ASK {}"]])
def test_query_takes_only_a_str(tiny, value):
    with pytest.raises(TypeError) as err:
        tiny.query(value)
    assert str(err.value).startswith("argument 'sparql': ")


def test_query_failures_are_runtime_errors_and_leave_the_dataset_usable(tiny):
    with pytest.raises(RuntimeError) as err:
        tiny.query("this is not SPARQL")
    assert str(err.value)
    assert tiny.count_type("Terminal") == 4


def test_result_shapes(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    assert ds.query("ASK { ?s cim:IdentifiedObject.name \"L1\" }") is True
    assert ds.query("ASK { ?s cim:IdentifiedObject.name \"nothing\" }") is False
    rows = ds.query(NAMES)
    assert [r["n"] for r in rows] == ["110 kV", "L1"]
    assert all(list(r) == ["s", "n"] for r in rows)
    assert ds.query("SELECT ?s WHERE { ?s cim:IdentifiedObject.name \"nothing\" }") == []
    optional = ds.query(
        "SELECT ?s ?n WHERE { ?s cim:ACDCTerminal.sequenceNumber ?q OPTIONAL { ?s cim:IdentifiedObject.name ?n } }"
    )
    assert len(optional) == 2 and all(list(r) == ["s"] for r in optional)
    triples = ds.query("CONSTRUCT { ?s cim:IdentifiedObject.name ?n } WHERE { ?s cim:IdentifiedObject.name ?n }")
    assert all(isinstance(t, tuple) and len(t) == 3 and all(isinstance(x, str) for x in t) for t in triples)
    assert sorted(t[2] for t in triples) == ["110 kV", "L1"]
    blank = ds.query("CONSTRUCT { _:b <http://example.org/p> ?n } WHERE { ?s cim:IdentifiedObject.name ?n }")
    assert blank and all(t[0].startswith("_:") for t in blank)
    assert all(t[1] == "http://example.org/p" for t in blank)


def test_literal_texts_are_lexical_forms(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    rows = ds.query('SELECT ?a ?b ?c WHERE { BIND(1 AS ?a) BIND("1" AS ?b) BIND("1"@en AS ?c) }')
    assert rows == [{"a": "1", "b": "1", "c": "1"}]


def test_syntax_errors_keep_the_store():
    doc = document(obj("ACLineSegment", "line", lit("ACLineSegment.r", "bogus")))
    ds = velkar.PyCimDataset.decode_str(doc)
    assert [r["r"] for r in ds.query(R_VALUES)] == ["bogus"]
    ds.drop_blocks()
    with pytest.raises(RuntimeError) as err:
        ds.query("SELECT WHERE {")
    assert str(err.value).startswith("invalid SPARQL: ")
    # Still the store built from the blocks, which kept the text the element could not read.
    assert [r["r"] for r in ds.query(R_VALUES)] == ["bogus"]
    # Writing neither drops nor builds the store.
    assert "bogus" not in ds.to_xml_for_profile("EQ")
    assert [r["r"] for r in ds.query(R_VALUES)] == ["bogus"]
    assert ds.drop_sparql_store() is None
    assert ds.query(R_VALUES) == []


def test_edits_drop_the_store(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    assert len(ds.query(NAMES)) == 2
    line = ds["line"]
    line["name"] = "renamed"
    ds["line"] = line
    assert [r["n"] for r in ds.query(NAMES)] == ["110 kV", "renamed"]
    with pytest.raises(KeyError):
        del ds["missing"]
    del ds["bv"]
    assert [r["n"] for r in ds.query(NAMES)] == ["renamed"]
    other = velkar.PyCimDataset.decode_str(document(obj("Terminal", "t9", lit("IdentifiedObject.name", "T9"))))
    assert len(other.query(NAMES)) == 1
    ds.merge(other)
    assert [r["n"] for r in ds.query(NAMES)] == ["T9", "renamed"]
    assert other.query(NAMES) == []


def test_get_waits_while_another_thread_builds_the_store():
    files = real_model_files("MicroGrid")
    ds = velkar.PyCimDataset.decode_files(files)
    some = ds.mrids()[:20]
    expected = {m: ds[m] for m in some}
    results, errors = {}, []

    def query():
        try:
            results["count"] = ds.query("SELECT (COUNT(*) AS ?n) WHERE { ?s ?p ?o }")
        except Exception as e:  # pragma: no cover
            errors.append(e)

    def read():
        try:
            for m in some:
                assert ds.get(m) == expected[m]
        except Exception as e:  # pragma: no cover
            errors.append(e)

    threads = [threading.Thread(target=query)] + [threading.Thread(target=read) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
        assert not t.is_alive()
    assert errors == []
    assert int(results["count"][0]["n"]) > 1000


@pytest.mark.parametrize(
    "failing_edit",
    [
        lambda ds: ds.__delitem__("missing"),
        lambda ds: ds.__setitem__("line", {"_type": "NoSuchClass"}),
        lambda ds: ds.__setitem__("line", {"id": "line"}),
        lambda ds: ds.__setitem__("line", {"_type": "ACLineSegment"}),
        lambda ds: ds.__setitem__("a b", ds["line"]),  # a key the writer cannot write
        lambda ds: ds.merge(None),
    ],
)
def test_failed_edits_keep_the_store(failing_edit):
    """The store built from the blocks keeps a text the element could not read; it survives
    drop_blocks, so seeing that text again proves the store was not rebuilt."""
    ds = velkar.PyCimDataset.decode_str(document(obj("ACLineSegment", "line", lit("ACLineSegment.r", "bogus"))))
    assert [r["r"] for r in ds.query(R_VALUES)] == ["bogus"]
    ds.drop_blocks()
    with pytest.raises((KeyError, ValueError, RuntimeError, TypeError)):
        failing_edit(ds)
    assert [r["r"] for r in ds.query(R_VALUES)] == ["bogus"]


def key_of(ds, iri):
    """The README's way back from a query's IRI to the dataset key, as it stands there."""
    from urllib.parse import unquote

    if iri.startswith("urn:uuid:"):
        candidates = ("_" + iri[9:], iri[9:], iri)
    elif iri.startswith("http://velkar.example/id/"):
        rest = iri[len("http://velkar.example/id/"):]
        candidates = (rest, unquote(rest))
    else:
        candidates = (iri,)
    return next((k for k in candidates if k in ds), None)


# Keys that an assignment refuses, as the reader refuses such an rdf:ID or rdf:about: what an IRI
# may not hold.
REFUSED_KEYS = ["_b c", "x{y}|z", 'a<b>"c\\d^e`f', "50% off", "tab\there", "Zürich Süd", "urn:x y", "q?x#y#z"]
# Keys that are IRI text as they stand, escapes included, and the IRI each object gets.
EDITED_KEYS = [
    ("a%20b", "http://velkar.example/id/a%20b"),
    ("Zürich", "http://velkar.example/id/Zürich"),
    ("_0447c6f1-c766-11e1-8775-005056c00008", "urn:uuid:0447c6f1-c766-11e1-8775-005056c00008"),
]


def test_objects_under_edited_keys_are_queryable_and_keys_that_are_no_iri_are_refused(small_doc):
    """An object whose key came from an edit is never dropped from a query: it has an IRI, which
    a query names and key_of turns back into its key; references to it name the same IRI. A key
    that is no IRI is refused, and so is a reference to it, leaving the store as it was."""
    ds = velkar.PyCimDataset.decode_str(small_doc)
    base_voltage = ds["bv"]
    line = ds["line"]
    before = ds.query(NAMES)
    for key in REFUSED_KEYS:
        with pytest.raises(ValueError, match="^key .* cannot be an object's identifier: "):
            ds[key] = {**base_voltage, "name": "refused"}
        assert key not in ds
        with pytest.raises(ValueError, match='field "base_voltage" cannot hold'):
            ds["line"] = {**line, "base_voltage": key}
    assert ds.query(NAMES) == before
    for i, (key, _) in enumerate(EDITED_KEYS):
        ds[key] = {**base_voltage, "name": f"bv{i}"}
        ds[f"line{i}"] = {**line, "name": f"line{i}", "base_voltage": key}
    rows = ds.query("SELECT ?s ?n WHERE { ?s a cim:BaseVoltage ; cim:IdentifiedObject.name ?n }")
    assert len(rows) == len(EDITED_KEYS) + 1
    by_name = {r["n"]: r["s"] for r in rows}
    for i, (key, iri) in enumerate(EDITED_KEYS):
        assert by_name[f"bv{i}"] == iri, key
        assert key_of(ds, iri) == key
        # The IRI names the object in a query, and each line's reference names the same IRI.
        named = ds.query(f"SELECT ?n WHERE {{ <{iri}> cim:IdentifiedObject.name ?n }}")
        assert named == [{"n": f"bv{i}"}], key
        refs = ds.query(f'SELECT ?v WHERE {{ ?l cim:IdentifiedObject.name "line{i}" ; '
                        f"cim:ConductingEquipment.BaseVoltage ?v }}")
        assert refs == [{"v": iri}], key


# The bases, each no IRI, that a file's rdf:about is read against, and the IRI of the object so
# keyed: what an IRI may not hold, and then every '%' too, percent-encoded.
BASES_THAT_ARE_NO_IRI = [
    ("http://example.org/_b c/", "http://velkar.example/id/http://example.org/_b%20c/"),
    ("http://example.org/x{y}|z/", "http://velkar.example/id/http://example.org/x%7By%7D%7Cz/"),
    ('http://example.org/a<b>"c\\d^e`f/', "http://velkar.example/id/http://example.org/a%3Cb%3E%22c%5Cd%5Ee%60f/"),
    ("http://example.org/50% off/", "http://velkar.example/id/http://example.org/50%25%20off/"),
    ("http://example.org/tab\there/", "http://velkar.example/id/http://example.org/tab%09here/"),
    ("http://example.org/Zürich Süd/", "http://velkar.example/id/http://example.org/Z%C3%BCrich%20S%C3%BCd/"),
]


def test_objects_under_keys_a_file_gave_that_are_no_iri_are_queryable():
    """A file whose xml:base is no IRI gives keys that are none either (an assignment refuses
    such a key): each object is still in a query, under an IRI a query names and key_of turns back
    into its key, and a reference to it names the same IRI, also once its dict is given back."""
    from xml.sax.saxutils import quoteattr

    def based(base):
        return "xml:base=" + quoteattr(base, {"\t": "&#9;"})

    body = "".join(
        f"  <cim:BaseVoltage {based(base)} rdf:about=\"bv\">"
        f"{lit('IdentifiedObject.name', f'bv{i}')}</cim:BaseVoltage>\n"
        f"  <cim:ACLineSegment {based(base)} rdf:about=\"line\">"
        f"{lit('IdentifiedObject.name', f'line{i}')}<cim:ConductingEquipment.BaseVoltage rdf:resource=\"bv\"/>"
        "</cim:ACLineSegment>\n"
        for i, (base, _) in enumerate(BASES_THAT_ARE_NO_IRI))
    ds = velkar.PyCimDataset.decode_str(document(body))
    assert sorted(ds) == sorted(base + name for base, _ in BASES_THAT_ARE_NO_IRI for name in ("bv", "line"))
    for given_back in (False, True):
        if given_back:
            for key in list(ds):
                ds[key] = ds[key]
        for i, (base, prefix) in enumerate(BASES_THAT_ARE_NO_IRI):
            iri = prefix + "bv"
            assert key_of(ds, iri) == base + "bv"
            assert ds.query(f"SELECT ?n WHERE {{ <{iri}> cim:IdentifiedObject.name ?n }}") == [{"n": f"bv{i}"}], base
            refs = ds.query(f'SELECT ?l ?v WHERE {{ ?l cim:IdentifiedObject.name "line{i}" ; '
                            f"cim:ConductingEquipment.BaseVoltage ?v }}")
            assert refs == [{"l": prefix + "line", "v": iri}], base
            assert key_of(ds, refs[0]["l"]) == base + "line"
