"""Values as the standard writes them, and dicts assigned back: a boolean written 1 or 0 reads as
true or false, INF / -INF / NaN read as numbers, and assigning an element dict back unchanged
changes nothing, also where the dict cannot show the value, while a dict that drops a field removes
it whatever text the file gave it. A refused dict value names its key."""

import pytest

import velkar
from conftest import document, lit, obj, ref

# (property, text in the file, dict key, dict value, or ... when the dict has no key for it)
VALUES = [
    ("Equipment.inService", "1", "in_service", True),
    ("Equipment.inService", "0", "in_service", False),
    ("Equipment.inService", "true", "in_service", True),
    ("Equipment.inService", "false", "in_service", False),
    ("Equipment.inService", "\n  1 ", "in_service", True),
    ("ACLineSegment.r", "INF", "r", None),
    ("ACLineSegment.r", "-INF", "r", None),
    ("ACLineSegment.r", "NaN", "r", None),
    ("ACLineSegment.r", "1E3", "r", 1000.0),
    ("ACLineSegment.r", "not a number", "r", ...),
]


def written(ds, prop):
    """The property elements of prop in the documents of every profile."""
    tag = f"<cim:{prop}>"
    return [line.strip() for p in ("EQ", "SSH") for line in ds.to_xml_for_profile(p).splitlines() if tag in line]


@pytest.mark.parametrize("prop,text,key,value", VALUES, ids=[f"{v[0]}={v[1].strip()}" for v in VALUES])
def test_lexical_forms_read_and_survive_assigning_the_dict_back(prop, text, key, value):
    ds = velkar.PyCimDataset.decode_str(document(obj("ACLineSegment", "x", lit(prop, text), lit("ACLineSegment.x", "2"))))
    d = ds["x"]
    if value is ...:
        assert key not in d
    else:
        assert d[key] == value
    before = written(ds, prop)
    assert before == [f"<cim:{prop}>{text.strip()}</cim:{prop}>"]
    query = f"SELECT ?v WHERE {{ ?s <http://iec.ch/TC57/CIM100#{prop}> ?v }}"
    queried = ds.query(query)

    ds["x"] = d  # a no-op edit
    assert ds["x"] == d
    assert written(ds, prop) == before
    assert ds.query(query) == queried

    # A real change still lands, and the values the dict could not show stay beside it.
    ds["x"] = {**d, "x": 3.5}
    assert ds["x"]["x"] == 3.5
    assert written(ds, "ACLineSegment.x") == ["<cim:ACLineSegment.x>3.5</cim:ACLineSegment.x>"]
    assert written(ds, prop) == before


def drop_key(d, key):
    del d[key]


def set_none(d, key):
    d[key] = None


# A field whose text the dict does not show as the file gave it, and an edit that removes it:
# (case, its property elements, dict key, the dict's value or ... for no key, the edit)
REMOVED = [
    ("NaN", [lit("ACLineSegment.r", "NaN")], "r", None, drop_key),
    ("INF", [lit("ACLineSegment.r", "INF")], "r", None, drop_key),
    ("-INF", [lit("ACLineSegment.r", "-INF")], "r", None, drop_key),
    ("number written otherwise", [lit("ACLineSegment.r", "1.50")], "r", 1.5, drop_key),
    ("number set to None", [lit("ACLineSegment.r", "1.50")], "r", 1.5, set_none),
    ("not a number", [lit("ACLineSegment.r", "not a number")], "r", ..., set_none),
    ("boolean written 1", [lit("Equipment.inService", "1")], "in_service", True, drop_key),
    ("no boolean", [lit("Equipment.inService", "yes")], "in_service", ..., set_none),
    ("reference given as a literal", [lit("ConductingEquipment.BaseVoltage", "_bv")], "base_voltage", ...,
     set_none),
    ("two references in a single-valued field",
     [ref("ConductingEquipment.BaseVoltage", "_bv"), ref("ConductingEquipment.BaseVoltage", "_bw")], "base_voltage",
     ..., set_none),
    ("reference given twice", [ref("ConductingEquipment.BaseVoltage", "_bv")] * 2, "base_voltage", "_bv", drop_key),
]
KEPT_PROPERTIES = [lit("IdentifiedObject.name", "L1"), lit("ACLineSegment.x", "2")]


def everything_written(ds, folder):
    """What the dataset gives of its one object: the dict, every document, the written files with
    the findings of their validation, and every triple a query sees."""
    profiles = ["EQ", "SSH"]
    ds.write_xml_files(str(folder), profiles)
    files = [str(folder / f"{p}.xml") for p in profiles]
    return {
        "dict": ds["x"],
        "documents": [ds.to_xml_for_profile(p) for p in profiles],
        "files": [open(f, encoding="utf-8").read() for f in files],
        "findings": sorted((v.rule_id, v.object_id) for v in velkar.validate_files(files)),
        "triples": sorted(tuple(sorted(row.items())) for row in ds.query("SELECT ?p ?o WHERE { ?s ?p ?o }")),
    }


@pytest.mark.parametrize("dropped", [False, True], ids=["blocks kept", "blocks dropped"])
@pytest.mark.parametrize("props,key,shown,edit", [c[1:] for c in REMOVED], ids=[c[0] for c in REMOVED])
def test_a_dict_that_removes_a_field_removes_it_from_everything_written_and_queried(tmp_path, props, key, shown,
                                                                                   edit, dropped):
    ds = velkar.PyCimDataset.decode_str(document(obj("ACLineSegment", "x", *props, *KEPT_PROPERTIES)))
    never_given = velkar.PyCimDataset.decode_str(document(obj("ACLineSegment", "x", *KEPT_PROPERTIES)))
    if dropped:  # the record alone holds what the file gave (an infinity, a NaN, true)
        ds.drop_blocks()
    d = ds["x"]
    assert d.get(key, ...) == shown
    edit(d, key)
    ds["x"] = d
    # As if the file had never given the field: no statement of it written, queried or validated.
    got = everything_written(ds, tmp_path / "edited")
    assert got == everything_written(never_given, tmp_path / "never given")
    assert all(p.split(">")[0] not in text for p in props for text in got["files"] + got["documents"])


def test_an_unchanged_dict_keeps_what_it_cannot_show(tmp_path):
    # Putting None where the dict already shows None (a NaN) is no change: the file's text stays,
    # as it does when the dict is assigned back as read.
    text = document(obj("ACLineSegment", "x", lit("ACLineSegment.r", "NaN"), *KEPT_PROPERTIES))
    ds = velkar.PyCimDataset.decode_str(text)
    as_read = everything_written(ds, tmp_path / "as read")
    d = ds["x"]
    d["r"] = None
    ds["x"] = d
    assert everything_written(ds, tmp_path / "edited") == as_read
    assert "<cim:ACLineSegment.r>NaN</cim:ACLineSegment.r>" in as_read["files"][0]


def test_values_the_dict_cannot_show_stay_in_the_record_without_blocks():
    ds = velkar.PyCimDataset.decode_str(
        document(obj("ACLineSegment", "x", lit("ACLineSegment.r", "-INF"), lit("Equipment.inService", "1"))))
    ds.drop_blocks()
    ds["x"] = ds["x"]
    # Rendered from the record alone now: still an infinity and still true.
    assert [w.lower() for w in written(ds, "ACLineSegment.r")] == ["<cim:aclinesegment.r>-inf</cim:aclinesegment.r>"]
    assert written(ds, "Equipment.inService") == ["<cim:Equipment.inService>true</cim:Equipment.inService>"]
    # Setting the value explicitly replaces it.
    ds["x"] = {**ds["x"], "r": 0.5}
    assert written(ds, "ACLineSegment.r") == ["<cim:ACLineSegment.r>0.5</cim:ACLineSegment.r>"]


# (the value put under the key, the converter's or the reader's own text)
BAD_VALUES = [
    ("r", "1.5", 'invalid type: string "1.5", expected f64'),
    ("in_service", 1, "invalid type: integer `1`, expected a boolean"),
    ("name", None, "invalid type: null, expected a string"),
    ("name", b"L1", "unsupported type bytes in an element value"),
    ("r", 2**70, "JSON number out of range"),
]


@pytest.mark.parametrize("key,bad,message", BAD_VALUES, ids=[f"{k}-{type(b).__name__}" for k, b, _ in BAD_VALUES])
def test_a_refused_dict_value_names_its_key(key, bad, message):
    ds = velkar.PyCimDataset.decode_str(document(obj("ACLineSegment", "x", lit("ACLineSegment.r", "1"))))
    d = ds["x"]
    with pytest.raises(RuntimeError) as err:
        ds["x"] = {**d, key: bad}
    assert str(err.value) == message
    assert len(err.value.__notes__) == 1
    assert err.value.__notes__[0].startswith(f'in the value of key "{key}"')
    assert ds["x"] == d


# A float field as the file gives it (its text, and what the dict shows), and a number no float
# field can hold: every pairing is refused.
FLOAT_TEXTS = [("2.50", 2.5), ("NaN", None), ("INF", None), ("-INF", None)]
NON_FINITE = [(float("inf"), "inf"), (float("-inf"), "-inf"), (float("nan"), "nan")]


def everything_of(ds):
    """The dict of x and the written EQ document: what an edit that changes nothing leaves."""
    return ds["x"], ds.to_xml_for_profile("EQ")


@pytest.mark.parametrize("prop,key", [("Conductor.length", "length"), ("ACLineSegment.r", "r")])
@pytest.mark.parametrize("given,shown", [(value, v) for value, v in NON_FINITE], ids=[t for _, t in NON_FINITE])
@pytest.mark.parametrize("text,read", FLOAT_TEXTS, ids=[t for t, _ in FLOAT_TEXTS])
def test_a_non_finite_number_is_refused_and_changes_nothing(prop, key, text, read, given, shown):
    other = "ACLineSegment.r" if prop == "Conductor.length" else "Conductor.length"
    ds = velkar.PyCimDataset.decode_str(
        document(obj("ACLineSegment", "x", lit(prop, text), lit(other, "NaN"), *KEPT_PROPERTIES)))
    before = everything_of(ds)
    assert f"<cim:{prop}>{text}</cim:{prop}>" in before[1]
    d = ds["x"]
    assert d[key] == read
    d[key] = given
    with pytest.raises(ValueError) as err:
        ds["x"] = d
    assert str(err.value) == (f'field "{key}" cannot hold {shown}: a number must be finite '
                              f'(del d["{key}"] removes the value)')
    assert err.value.__notes__ == [f'in the value of key "{key}" of the ACLineSegment dict']
    assert everything_of(ds) == before
    # The same under a new key: refused, and nothing is added.
    with pytest.raises(ValueError):
        ds["y"] = d
    assert "y" not in ds and len(ds) == 1


@pytest.mark.parametrize("text,read", FLOAT_TEXTS, ids=[t for t, _ in FLOAT_TEXTS])
def test_around_the_refusal_none_unchanged_and_finite_numbers_work_as_before(text, read):
    def decoded():
        return velkar.PyCimDataset.decode_str(
            document(obj("ACLineSegment", "x", lit("ACLineSegment.r", text), *KEPT_PROPERTIES)))

    ds = decoded()
    before = everything_of(ds)
    ds["x"] = ds["x"]  # assigned back unchanged: the file's text stays
    assert everything_of(ds) == before
    assert f"<cim:ACLineSegment.r>{text}</cim:ACLineSegment.r>" in before[1]

    # None where the dict shows None keeps the file's text; None over a number removes it.
    d = ds["x"]
    d["r"] = None
    ds["x"] = d
    if read is None:
        assert everything_of(ds) == before
    else:
        assert "r" not in ds["x"] and "ACLineSegment.r" not in ds.to_xml_for_profile("EQ")

    # del removes the value whatever the file gave.
    ds = decoded()
    d = ds["x"]
    del d["r"]
    ds["x"] = d
    assert "r" not in ds["x"] and "ACLineSegment.r" not in ds.to_xml_for_profile("EQ")

    # A finite number replaces it.
    ds = decoded()
    ds["x"] = {**ds["x"], "r": 0.125}
    assert ds["x"]["r"] == 0.125
    assert written(ds, "ACLineSegment.r") == ["<cim:ACLineSegment.r>0.125</cim:ACLineSegment.r>"]
