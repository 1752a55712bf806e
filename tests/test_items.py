"""Element dictionaries, item assignment and deletion, merge and drop_blocks."""

import math
from xml.sax.saxutils import quoteattr

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import velkar
from conftest import document, lit, obj, ref
from schema_file import all_attributes, load_classes

CLASSES = load_classes()
TEXT_KINDS = {"string", "dateTime", "gMonthDay", "anyURI"}


def test_schema_file_lists_every_class():
    assert len(CLASSES) == 446


def generated_object(name: str, counter):
    """One object of class name with every attribute it knows set to a distinct value, and
    the values expected back in its dict."""
    props, expected = [], []
    for attr in all_attributes(CLASSES, name):
        n = next(counter)
        tag = f"{attr.ns}:{attr.key}"
        if attr.kind in TEXT_KINDS:
            props.append(f"<{tag}>text {n} &amp; more</{tag}>")
            expected.append(f"text {n} & more")
        elif attr.kind == "double":
            props.append(f"<{tag}>{n}.25</{tag}>")
            expected.append(n + 0.25)
        elif attr.kind == "integer":
            props.append(f"<{tag}>{n}</{tag}>")
            expected.append(n)
        elif attr.kind == "boolean":
            props.append(f"<{tag}>{'true' if n % 2 else 'false'}</{tag}>")
            expected.append(bool(n % 2))
        elif attr.kind in ("enum", "ref"):
            props.append(f'<{tag} rdf:resource="#R{n}"/>')
            expected.append(f"R{n}")
        elif attr.kind == "ref[]":
            props.append(f'<{tag} rdf:resource="#R{n}a"/>')
            props.append(f'<{tag} rdf:resource="#R{n}b"/>')
            expected.extend([f"R{n}a", f"R{n}b"])
        elif attr.kind == "anyURI[]":
            props.append(f"<{tag}>u{n}a</{tag}>")
            props.append(f"<{tag}>u{n}b</{tag}>")
            expected.extend([f"u{n}a", f"u{n}b"])
        else:
            raise AssertionError(f"unknown kind {attr.kind}")
    ns = CLASSES[name].ns
    return f'<{ns}:{name} rdf:ID="id_{name}">' + "".join(props) + f"</{ns}:{name}>\n", expected


def leaves(element: dict):
    out = []
    for key, value in element.items():
        if key in ("_type", "id"):
            continue
        for item in value if isinstance(value, list) else [value]:
            if item != "":
                out.append(item)
    return out


def canonical(values):
    return sorted((type(v).__name__, repr(v)) for v in values)


@pytest.fixture(scope="module")
def every_class():
    import itertools

    counter = itertools.count(1)
    objects, expected = [], {}
    for name in sorted(CLASSES):
        text, values = generated_object(name, counter)
        objects.append(text)
        expected[name] = values
    return velkar.PyCimDataset.decode_str(document(*objects)), expected


def test_every_class_reads_every_attribute(every_class):
    ds, expected = every_class
    assert len(ds) == len(CLASSES)
    for name in CLASSES:
        element = ds[f"id_{name}"]
        assert element["_type"] == name
        assert element["id"] == f"id_{name}"
        keys = list(element)
        assert keys == sorted(keys, key=lambda k: k.encode()), name
        assert keys[0] == "_type"
        assert canonical(leaves(element)) == canonical(expected[name]), name


def test_every_class_round_trips_through_its_dict(every_class):
    ds, _ = every_class
    for name in CLASSES:
        mrid = f"id_{name}"
        before = ds[mrid]
        ds[mrid] = before
        assert ds[mrid] == before, name
        ds[f"copy_{name}"] = before
        # A copy under a new key is an object of its own: the key is its identifier.
        assert ds[f"copy_{name}"] == {**before, "id": f"copy_{name}"}, name
        assert ds[mrid] == before, name
    assert ds.count_type("Terminal") == 2


def test_int_and_float_stay_apart(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    t = ds["t1"]
    assert t["sequence_number"] == 1 and type(t["sequence_number"]) is int
    line = ds["line"]
    line["r"] = 5
    ds["line"] = line
    assert ds["line"]["r"] == 5.0 and type(ds["line"]["r"]) is float
    t["sequence_number"] = 2.5
    with pytest.raises(RuntimeError):
        ds["t1"] = t
    assert ds["t1"]["sequence_number"] == 1


def test_none_makes_a_value_absent_and_nan_or_an_infinity_is_refused(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    line = ds["line"]
    for value in (math.nan, math.inf, -math.inf):
        with pytest.raises(ValueError, match='^field "r" cannot hold '):
            ds["line"] = {**line, "r": value}
        assert ds["line"] == line
    line["r"] = None
    ds["line"] = line
    assert "r" not in ds["line"]
    assert ds["line"]["x"] == 1.5


def test_every_float_field_of_every_class_refuses_a_non_finite_number(every_class):
    ds, _ = every_class
    checked = 0
    for name in CLASSES:
        mrid = f"id_{name}"
        before = ds[mrid]
        for key, value in before.items():
            if type(value) is not float:
                continue
            for bad in (math.inf, -math.inf, math.nan):
                with pytest.raises(ValueError) as err:
                    ds[mrid] = {**before, key: bad}
                assert str(err.value).startswith(f'field "{key}" cannot hold {bad!r}: '), (name, key)
            checked += 1
        assert ds[mrid] == before, name
    # Every double attribute of every class (each generated object sets them all).
    assert checked == sum(a.kind == "double" for n in CLASSES for a in all_attributes(CLASSES, n))


# A NaN or an infinity given to a field that holds no float is the wrong type there, never removal.
@pytest.mark.parametrize("key,expected", [("sequence_number", "i64"), ("connected", "a boolean"),
                                          ("phases", "a string"), ("name", "a string")])
@pytest.mark.parametrize("bad,shown", [(math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")])
def test_a_non_finite_number_in_another_field_is_the_wrong_type(small_doc, key, expected, bad, shown):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    t = {**ds["t1"], "connected": True, "phases": "PhaseCode.ABC"}
    ds["t1"] = t
    with pytest.raises(RuntimeError) as err:
        ds["t1"] = {**t, key: bad}
    assert str(err.value) == f"invalid type: floating point `{shown}`, expected {expected}"
    assert ds["t1"] == t


BAD_DICTS = [
    ("no _type", {"id": "x"}, ValueError, 'element dict missing "_type" key'),
    ("_type a number", {"_type": 5, "id": "x"}, ValueError, 'element dict missing "_type" key'),
    ("a list", ["Terminal"], ValueError, 'element dict missing "_type" key'),
    ("a str", "Terminal", ValueError, 'element dict missing "_type" key'),
    ("unknown class", {"_type": "Nope"}, ValueError, 'unknown CIM type "Nope"'),
    ("wrong case", {"_type": "terminal"}, ValueError, 'unknown CIM type "terminal"'),
    ("missing required text", {"_type": "BaseVoltage", "id": "x"}, RuntimeError, "missing field `description`"),
    ("empty object (the key gives the id)", {"_type": "BaseVoltage"}, RuntimeError, "missing field `description`"),
    ("int too large", {"_type": "BaseVoltage", "x": 2**64}, RuntimeError, "JSON number out of range"),
    ("int too small", {"_type": "BaseVoltage", "x": [-(2**63) - 1]}, RuntimeError, "JSON number out of range"),
    ("bytes", {"_type": "BaseVoltage", "x": b"1"}, RuntimeError, None),
    ("bytearray", {"_type": "BaseVoltage", "x": bytearray(b"1")}, RuntimeError, None),
    ("object", {"_type": "BaseVoltage", "x": object()}, RuntimeError, None),
    ("non-str key", {"_type": "BaseVoltage", 1: "x"}, RuntimeError, None),
    ("lone surrogate", {"_type": "BaseVoltage", "x": "\ud800"}, RuntimeError, None),
    ("lone surrogate key", {"_type": "BaseVoltage", "\udfff": 1}, RuntimeError, None),
]


@pytest.mark.parametrize("case", BAD_DICTS, ids=[c[0] for c in BAD_DICTS])
def test_refused_assignments_change_nothing(small_doc, case):
    _, value, exc, message = case
    ds = velkar.PyCimDataset.decode_str(small_doc)
    before = ds.entries()
    index = ds.by_type()
    with pytest.raises(exc) as err:
        ds["bv"] = value
    if message is not None:
        assert str(err.value) == message
    assert ds.entries() == before
    assert ds.by_type() == index


def test_edge_integers_are_accepted(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    t = ds["t1"]
    for n in (-(2**63), 2**63 - 1):
        t["sequence_number"] = n
        ds["t1"] = t
        assert ds["t1"]["sequence_number"] == n
    # 2**64 - 1 converts; the integer attribute then refuses it as out of its range.
    t["sequence_number"] = 2**64 - 1
    with pytest.raises(RuntimeError) as err:
        ds["t1"] = t
    assert "JSON number out of range" not in str(err.value)


def test_deeply_nested_and_cyclic_values_fail_cleanly(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    deep = []
    for _ in range(100000):
        deep = [deep]
    cyclic = []
    cyclic.append(cyclic)
    for value in (deep, cyclic):
        with pytest.raises(RuntimeError):
            ds["x"] = {"_type": "Terminal", "v": value}
    assert "x" not in ds


def test_sequences_sets_and_mappings_convert(small_doc):
    from collections import OrderedDict
    from types import MappingProxyType

    ds = velkar.PyCimDataset.decode_str(small_doc)
    base = ds["bv"]
    for wrap in (dict, OrderedDict, MappingProxyType):
        ds["bv"] = wrap(base)
        assert ds["bv"] == base
    fm = {"_type": "FullModel", "id": "m", "created": "", "description": "", "modeling_authority_set": "",
          "scenario_time": "", "dependent_on": ("a", "b"), "supersedes": frozenset(), "profile": ["p"]}
    ds["m"] = fm
    got = ds["m"]
    assert got["dependent_on"] == ["a", "b"] and got["supersedes"] == [] and got["profile"] == ["p"]


def base_voltage(**fields):
    return {"_type": "BaseVoltage", "description": "", "energy_ident_code_eic": "", "name": "", "short_name": "",
            "nominal_voltage": 20, **fields}


# (case, dict assigned under "_k1", the id and m_rid it then reads back with). The key is the
# object's identity; an m_rid that was the replaced id's own (equal to it, or to it without the
# leading "_" of an exported rdf:ID) follows the key in the same form, any other stays.
IDENTITY_CASES = [
    ("m_rid is the id without its _", base_voltage(id="_a1", m_rid="a1"), "_k1", "k1"),
    ("m_rid is the id itself", base_voltage(id="_a1", m_rid="_a1"), "_k1", "_k1"),
    ("id without _", base_voltage(id="a1", m_rid="a1"), "_k1", "_k1"),
    ("m_rid of its own", base_voltage(id="_a1", m_rid="0447c6f1"), "_k1", "0447c6f1"),
    ("m_rid empty", base_voltage(id="_a1", m_rid=""), "_k1", ""),
    ("no id", base_voltage(m_rid="a1"), "_k1", "a1"),
    ("id already the key", base_voltage(id="_k1", m_rid="other"), "_k1", "other"),
    ("id not a str", base_voltage(id=7, m_rid="7"), "_k1", "7"),
]


@pytest.mark.parametrize("case", IDENTITY_CASES, ids=[c[0] for c in IDENTITY_CASES])
def test_the_key_is_the_identity_of_an_assigned_element(small_doc, case):
    _, value, want_id, want_m_rid = case
    ds = velkar.PyCimDataset.decode_str(small_doc)
    ds["_k1"] = dict(value)
    got = ds["_k1"]
    assert got["id"] == want_id
    assert got["m_rid"] == want_m_rid
    # Everything else is as given.
    rest = {k: v for k, v in value.items() if k not in ("id", "m_rid")}
    assert {k: got[k] for k in rest} == {**rest, "nominal_voltage": 20.0}


def test_a_copied_dict_assigned_under_a_new_key_is_a_new_object(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    ds["_a1"] = base_voltage(id="_a1", m_rid="a1", name="original")
    original = ds["_a1"]
    ds["_copy1"] = {**original, "name": "copy"}
    copy = ds["_copy1"]
    assert (copy["id"], copy["m_rid"], copy["name"]) == ("_copy1", "copy1", "copy")
    # Assigning the copy back under the id it reports changes the copy, not the original.
    copy["nominal_voltage"] = 30
    ds[copy["id"]] = copy
    assert ds["_a1"] == original
    assert ds["_copy1"]["nominal_voltage"] == 30.0
    assert ds.by_type()["BaseVoltage"] == ["bv", "_a1", "_copy1"]
    # Written and read back, each is the object it says it is.
    back = velkar.PyCimDataset.decode_str(ds.to_xml_for_profile("EQ"))
    for key in ("_a1", "_copy1"):
        assert back[key]["id"] == key
        assert back[key] == ds[key]
    # A dict whose id names another object overwrites only the key it is assigned under.
    ds["bv"] = copy
    assert ds["bv"]["id"] == "bv" and ds["_copy1"] == copy


def test_changing_the_class_moves_the_mrid(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    ds["line"] = {"_type": "BaseVoltage", "id": "line", "description": "", "energy_ident_code_eic": "",
                  "m_rid": "", "name": "now a voltage", "short_name": "", "nominal_voltage": 20}
    assert ds.by_type()["ACLineSegment"] == []
    assert ds.by_type()["BaseVoltage"] == ["bv", "line"]
    assert ds["line"]["nominal_voltage"] == 20.0


def test_reassigning_renders_changed_values_from_the_element(small_doc):
    """A changed value is written as the element holds it; a value the dict could not show (here
    a number that did not read) is kept as read when the dict comes back unchanged."""
    ds = velkar.PyCimDataset.decode_str(
        small_doc.replace("</cim:ACLineSegment>", "<cim:ACLineSegment.r>bogus</cim:ACLineSegment.r></cim:ACLineSegment>")
    )
    before = ds.to_xml_for_profile("EQ")
    assert "bogus" in before
    ds["line"] = ds["line"]
    assert ds.to_xml_for_profile("EQ") == before
    ds["line"] = {**ds["line"], "r": 0.25}
    after = ds.to_xml_for_profile("EQ")
    assert "bogus" not in after
    assert "<cim:ACLineSegment.r>0.25</cim:ACLineSegment.r>" in after


def test_delete(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    del ds["t1"]
    assert "t1" not in ds and len(ds) == 3
    with pytest.raises(KeyError) as err:
        del ds["t1"]
    assert err.value.args == ("t1",)
    assert ds.by_type()["Terminal"] == ["t2"]


def test_merge_moves_everything_and_empties_the_other():
    a = velkar.PyCimDataset.decode_str(
        document(obj("Terminal", "t1", lit("IdentifiedObject.name", "a")), obj("BaseVoltage", "bv"))
    )
    b = velkar.PyCimDataset.decode_str(
        document(
            obj("Terminal", "t1", lit("IdentifiedObject.name", "b"), ref("Terminal.ConnectivityNode", "cn")),
            obj("Terminal", "t2"),
        )
    )
    assert a.merge(b) is None
    assert len(b) == 0 and b.mrids() == [] and b.by_type() == {}
    assert len(a) == 3
    assert a["t1"]["name"] == "b" and a["t1"]["connectivity_node"] == "cn"
    assert sorted(a.by_type()["Terminal"]) == ["t1", "t1", "t2"] or sorted(a.by_type()["Terminal"]) == ["t1", "t2"]
    # b stays usable.
    b["x"] = a["bv"]
    assert len(b) == 1


def test_merge_joins_reference_lists():
    def model(ids):
        refs = "".join(f'<md:Model.DependentOn rdf:resource="#{i}"/>' for i in ids)
        return velkar.PyCimDataset.decode_str(document(f'<md:FullModel rdf:about="m">{refs}</md:FullModel>'))

    a = model(["x", "y"])
    a.merge(model(["y", "z"]))
    assert a["m"]["dependent_on"] == ["x", "y", "y", "z"]


def test_merge_with_itself_keeps_the_entries(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc.replace("</rdf:RDF>", obj("Terminal", "t1", about=True) + "</rdf:RDF>"))
    assert ds.count_type("Terminal") == 2
    entries = ds.entries()
    ds.merge(ds)
    assert ds.entries() == entries
    assert sorted(ds.by_type()["Terminal"]) == ["t1", "t2"]


def test_merge_refuses_other_types(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    for other in (None, {}, "x", ds.entries()):
        with pytest.raises(TypeError):
            ds.merge(other)
    assert len(ds) == 4


def test_drop_blocks_keeps_elements_and_documents(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    entries = ds.entries()
    assert "ACLineSegment.r" in ds.to_xml_for_profile("EQ")
    before = {p: ds.to_xml_for_profile(p) for p in ("EQ", "SSH", "TP")}
    assert ds.drop_blocks() is None
    assert ds.entries() == entries
    assert ds.by_type()["Terminal"] == ["t1", "t2"]
    # Documents are then written from the typed records: nothing is lost.
    for profile in ("EQ", "SSH", "TP"):
        after = velkar.PyCimDataset.decode_str(ds.to_xml_for_profile(profile))
        assert after.entries() == velkar.PyCimDataset.decode_str(before[profile]).entries(), profile
    # Later merges join the fields of both sides for shared mRIDs as they do without
    # drop_blocks: the incoming value replaces the stored one, every other stored field stays.
    line = ds["line"]
    ds.merge(velkar.PyCimDataset.decode_str(document(obj("ACLineSegment", "line", lit("ACLineSegment.r", "9")))))
    merged = ds["line"]
    assert line["r"] == 0.12 and merged["r"] == 9.0
    assert {k: v for k, v in merged.items() if k != "r"} == {k: v for k, v in line.items() if k != "r"}


def test_dicts_are_fresh_copies(small_doc):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    d = ds["line"]
    d["name"] = "changed"
    assert ds["line"]["name"] == "L1"
    assert ds["line"] is not ds["line"]


# --- random values ---

finite_or_special = st.floats(allow_nan=True, allow_infinity=True)
int64 = st.integers(min_value=-(2**63), max_value=2**63 - 1)
texts = st.text(st.characters(blacklist_categories=("Cs",)), max_size=40)
XML_SPACE = " \t\n\r"


def reads_back_as_reference(text: str) -> bool:
    """Whether a model header stating text in rdf:resource reads back with text as its reference,
    and text is not empty (which would be written as the document's own IRI): what an assignment
    holds in a reference is what the writer writes, and that reads back so."""
    if not text:
        return False
    attr = quoteattr(text, {"\t": "&#9;", "\n": "&#10;", "\r": "&#13;"})
    try:
        read = velkar.PyCimDataset.decode_str(document(
            f'  <md:FullModel rdf:about="urn:uuid:1"><md:Model.DependentOn rdf:resource={attr}/></md:FullModel>\n'))
    except RuntimeError:
        return False
    return read["urn:uuid:1"]["dependent_on"] == [text]


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(r=finite_or_special, x=st.one_of(st.none(), finite_or_special), seq=st.one_of(st.none(), int64),
       name=texts, connected=st.one_of(st.none(), st.booleans()), refs=st.lists(texts, max_size=4))
def test_random_values_round_trip(small_doc, r, x, seq, name, connected, refs):
    ds = velkar.PyCimDataset.decode_str(small_doc)
    line = ds["line"]
    line.update(r=r, x=x, name=name)
    if not all(v is None or math.isfinite(v) for v in (r, x)):
        before = ds["line"]
        with pytest.raises(ValueError):
            ds["line"] = line
        assert ds["line"] == before
        line.update(r=r if math.isfinite(r) else 1.0, x=x if x is None or math.isfinite(x) else None)
    ds["line"] = line
    got = ds["line"]
    for key, value in (("r", line["r"]), ("x", line["x"])):
        if value is None:
            assert key not in got
        else:
            assert got[key] == value and type(got[key]) is float
    # A text is held as a document stating it reads it: without XML white space at its ends.
    assert got["name"] == name.strip(XML_SPACE)

    t = ds["t1"]
    t.update(sequence_number=seq, connected=connected, name=name)
    ds["t1"] = t
    got = ds["t1"]
    if seq is None:
        assert "sequence_number" not in got
    else:
        assert got["sequence_number"] == seq and type(got["sequence_number"]) is int
    assert got.get("connected") == connected

    model = {"_type": "FullModel", "id": name, "created": name, "description": "", "modeling_authority_set": "",
             "scenario_time": "", "dependent_on": refs, "supersedes": [], "profile": refs}
    if any(not r.strip(XML_SPACE) or not reads_back_as_reference(r) for r in refs):
        # A reference that would not read back as it is (an empty one is written as the document's
        # own IRI) and a profile of XML white space alone, which reads back as no item: refused.
        with pytest.raises(ValueError):
            ds["m" + name] = model
        assert "m" + name not in ds
        model.update(dependent_on=[r for r in refs if reads_back_as_reference(r)],
                     profile=[r for r in refs if r.strip(XML_SPACE)])
    # Its key is its identifier: a key the writer cannot write as one is refused, whatever the
    # dict holds.
    key = "m" + name
    if not reads_back_as_reference(key):
        with pytest.raises(ValueError, match="^key .* cannot be an object's identifier: "):
            ds[key] = model
        assert key not in ds
        key = "m"
    ds[key] = model
    got = ds[key]
    assert got["dependent_on"] == model["dependent_on"] and got["id"] == key
    assert got["profile"] == [r.strip(XML_SPACE) for r in model["profile"]]


@settings(max_examples=100, deadline=None)
@given(st.one_of(st.integers(min_value=2**64), st.integers(max_value=-(2**63) - 1)))
def test_random_out_of_range_ints_are_refused(n):
    ds = velkar.PyCimDataset.decode_str(document(obj("Terminal", "t")))
    with pytest.raises(RuntimeError) as err:
        ds["t"] = {"_type": "Terminal", "values": {"deep": [n]}}
    assert str(err.value) == "JSON number out of range"
