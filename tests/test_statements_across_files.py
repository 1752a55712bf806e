"""Within one decode_files (or validate_files) call, the statements a file gives an object in
descriptions that name no class join the object another file of the call types, exactly as they
would had the file typed it: in any file order, whole and when a file is decoded in parts. A
statement whose object no file types is dropped."""

import re
from collections import Counter
from pathlib import Path

import pytest

import velkar
from conftest import FOOTER, HEADER, REAL_DATA, document, lit, obj, ref


def untyped(mrid, *props):
    return f'<rdf:Description rdf:about="#{mrid}">' + "".join(props) + "</rdf:Description>\n"


def typed(cls, mrid, *props):
    return obj(cls, mrid, *props, about=True)


def write(folder, name, text):
    path = folder / name
    path.write_text(text, encoding="utf-8")
    return str(path)


def everything(ds):
    """Every object's dict, its keys in order, and the class lists as sets."""
    return ({mrid: list(ds[mrid].items()) for mrid in sorted(ds.mrids())},
            {cls: sorted(mrids) for cls, mrids in ds.by_type().items() if mrids})


def findings(paths):
    return Counter((v.rule_id, v.object_id, v.message) for v in velkar.validate_files(paths))


LINE_TYPED = typed("ACLineSegment", "_l", lit("IdentifiedObject.name", "L"), lit("ACLineSegment.r", "1"),
                   ref("ConductingEquipment.BaseVoltage", "_bv"))
BASE_VOLTAGE = obj("BaseVoltage", "_bv", lit("BaseVoltage.nominalVoltage", "400"))
ISLAND_TYPED = typed("TopologicalIsland", "_i", ref("TopologicalIsland.TopologicalNodes", "_n1"))

# (what, the typing file's objects, the other file's statements: each (class, mRID, properties),
# given typed in one variant and untyped in the other)
CASES = [
    ("a single-valued field and a new one", [LINE_TYPED, BASE_VOLTAGE],
     [("ACLineSegment", "_l", [lit("ACLineSegment.r", "5"), lit("ACLineSegment.x", "7")])]),
    ("a reference list joined in file order", [ISLAND_TYPED],
     [("TopologicalIsland", "_i", [ref("TopologicalIsland.TopologicalNodes", "_n2"),
                                   ref("TopologicalIsland.TopologicalNodes", "_n3")])]),
    ("a field stated twice in the other file", [LINE_TYPED, BASE_VOLTAGE],
     [("ACLineSegment", "_l", [lit("ACLineSegment.x", "1"), lit("ACLineSegment.x", "2")])]),
    ("the other file's description in several pieces", [LINE_TYPED, BASE_VOLTAGE],
     [("ACLineSegment", "_l", [lit("ACLineSegment.x", "7")]),
      ("ACLineSegment", "_l", [lit("ACLineSegment.b0ch", "3"), lit("IdentifiedObject.description", "d")])]),
]


def variants(tmp_path, statements):
    untyped_text = document(*(untyped(mrid, *props) for _, mrid, props in statements))
    typed_text = document(*(typed(cls, mrid, *props) for cls, mrid, props in statements))
    return write(tmp_path, "untyped.xml", untyped_text), write(tmp_path, "typed.xml", typed_text)


@pytest.mark.parametrize("reverse", [False, True], ids=["typing file first", "typing file last"])
@pytest.mark.parametrize("what,objects,statements", CASES, ids=[c[0] for c in CASES])
def test_statements_without_a_class_join_the_object_another_file_types(tmp_path, what, objects, statements,
                                                                        reverse):
    typing = write(tmp_path, "typing.xml", document(*objects))
    untyped_path, typed_path = variants(tmp_path, statements)
    order = (lambda a, b: [b, a]) if reverse else (lambda a, b: [a, b])
    joined = velkar.PyCimDataset.decode_files(order(typing, untyped_path))
    assert everything(joined) == everything(velkar.PyCimDataset.decode_files(order(typing, typed_path)))
    assert findings(order(typing, untyped_path)) == findings(order(typing, typed_path))
    # On its own, the file of untyped descriptions gives no object.
    assert len(velkar.PyCimDataset.decode_file(untyped_path)) == 0


def test_statements_of_several_files_join_in_file_order_and_those_of_no_typed_object_go(tmp_path):
    first = write(tmp_path, "1.xml", document(untyped("_l", lit("ACLineSegment.r", "5"), lit("ACLineSegment.x", "1")),
                                              untyped("_nothing", lit("IdentifiedObject.name", "n"))))
    second = write(tmp_path, "2.xml", document(untyped("_l", lit("ACLineSegment.x", "2"),
                                                       lit("IdentifiedObject.description", "d"))))
    typing = write(tmp_path, "3.xml", document(typed("ACLineSegment", "_l", lit("ACLineSegment.r", "9"))))
    ds = velkar.PyCimDataset.decode_files([first, second, typing])
    assert ds.mrids() == ["_l"]
    line = ds["_l"]
    assert (line["r"], line["x"], line["description"]) == (9.0, 2.0, "d")
    ds = velkar.PyCimDataset.decode_files([typing, first, second])
    assert (ds["_l"]["r"], ds["_l"]["x"]) == (5.0, 2.0)
    assert velkar.PyCimDataset.decode_files([first, second]).mrids() == []


TERMINALS = 24000


def terminals(form):
    """More than 4 MiB of terminal statements: a text decoded in parts."""
    if form == "typed":
        return "".join(f'<cim:Terminal rdf:ID="t{i}"><cim:IdentifiedObject.name>terminal {i} {"x" * 100}'
                       "</cim:IdentifiedObject.name></cim:Terminal>\n" for i in range(TERMINALS))
    return "".join(f'<rdf:Description rdf:about="#t{i}"><cim:ACDCTerminal.sequenceNumber>{i % 3}'
                   f'</cim:ACDCTerminal.sequenceNumber><cim:IdentifiedObject.description>{"y" * 100}'
                   "</cim:IdentifiedObject.description></rdf:Description>\n" for i in range(TERMINALS))


@pytest.mark.parametrize("large", ["the typing file", "the untyped file"])
def test_a_file_decoded_in_parts_joins_as_a_whole_one(tmp_path, large):
    big_typed = large == "the typing file"
    typing = HEADER + (terminals("typed") if big_typed else
                       "".join(f'<cim:Terminal rdf:ID="t{i}"/>\n' for i in range(TERMINALS))) + FOOTER
    statements = terminals("untyped") if not big_typed else "".join(
        untyped(f"t{i}", lit("ACDCTerminal.sequenceNumber", i % 3)) for i in range(0, TERMINALS, 7))
    untyped_text = HEADER + statements + untyped("elsewhere", lit("IdentifiedObject.name", "n")) + FOOTER
    assert len((typing if big_typed else untyped_text).encode()) > 4 << 20
    paths = [write(tmp_path, "typing.xml", typing), write(tmp_path, "untyped.xml", untyped_text)]
    typed_path = write(tmp_path, "typed.xml", HEADER + statements.replace("<rdf:Description ", "<cim:Terminal ")
                       .replace("</rdf:Description>", "</cim:Terminal>") + FOOTER)
    for order in (paths, paths[::-1]):
        expected = velkar.PyCimDataset.decode_files([typed_path if p == paths[1] else p for p in order])
        got = velkar.PyCimDataset.decode_files(order)
        assert len(got) == TERMINALS and "elsewhere" not in got
        assert everything(got) == everything(expected)
    assert velkar.PyCimDataset.decode_files(paths)["t7"]["sequence_number"] == 1


OBJECT = re.compile(r'<(cim|eu):(\w+) rdf:(ID|about)="#?([^"]+)">(.*?)</\1:\2>', re.S)


def moved_to_another_file(text):
    """The file with its objects typed and nothing more (the model header kept whole), and a file
    holding their statements in descriptions that name no class."""
    root = re.search(r"<rdf:RDF[^>]*>", text).group(0)
    moved = []

    def strip(m):
        moved.append(f'<rdf:Description rdf:about="#{m.group(4)}">{m.group(5)}</rdf:Description>\n')
        return f'<{m.group(1)}:{m.group(2)} rdf:{m.group(3)}="{"#" if m.group(3) == "about" else ""}{m.group(4)}"/>'

    kept = OBJECT.sub(strip, text)
    return kept, '<?xml version="1.0" encoding="utf-8"?>\n' + root + "\n" + "".join(moved) + "</rdf:RDF>\n"


SETS = ["MicroGrid", "SmallGrid"]


@pytest.mark.parametrize("name", SETS)
def test_every_official_file_with_its_statements_moved_to_another_file_decodes_to_the_same_set(tmp_path, name):
    folder = REAL_DATA / name
    files = sorted(folder.glob("*.xml"))
    if not files:
        pytest.skip(f"public CGMES set {name} not found")
    original = velkar.PyCimDataset.decode_files([str(f) for f in files])
    expected = everything(original)
    profiles = ["DL", "EQ", "EQBD", "GL", "OP", "SC", "SSH", "SV", "TP"]
    written = {p: original.to_xml_for_profile(p) for p in profiles}
    for i, moved in enumerate(files):
        kept, statements = moved_to_another_file(moved.read_text(encoding="utf-8-sig"))
        assert statements.count("<rdf:Description") > 0
        paths = [str(f) for f in files]
        paths[i:i + 1] = [write(tmp_path, f"{i}-kept.xml", kept), write(tmp_path, f"{i}-statements.xml", statements)]
        again = velkar.PyCimDataset.decode_files(paths)
        assert everything(again) == expected, moved.name
        assert {p: again.to_xml_for_profile(p) for p in profiles} == written, moved.name
        assert list(again.by_type().items()) == list(original.by_type().items()), moved.name


def header(profile):
    return (f'<md:FullModel rdf:about="urn:uuid:{profile}"><md:Model.profile>'
            f"http://iec.ch/TC57/ns/CIM/{profile}/3.0</md:Model.profile></md:FullModel>\n")


def test_a_reference_written_as_an_empty_nested_description_describes_nothing(tmp_path):
    """A reference to another file's object written as a nested description that states nothing
    leaves that object where its own file put it: the referring file's document does not take it."""
    boundary = write(tmp_path, "bd.xml", document(header("EquipmentBoundary-EU"), BASE_VOLTAGE))
    nested = ('<cim:VoltageLevel rdf:ID="_vl"><cim:VoltageLevel.BaseVoltage>'
              '<rdf:Description rdf:about="#_bv"/></cim:VoltageLevel.BaseVoltage></cim:VoltageLevel>\n')
    plain = '<cim:VoltageLevel rdf:ID="_vl"><cim:VoltageLevel.BaseVoltage rdf:resource="#_bv"/></cim:VoltageLevel>\n'
    texts = {form: write(tmp_path, f"{form}.xml", document(header("CoreEquipment-EU"), text))
             for form, text in (("nested", nested), ("plain", plain))}
    for order in (lambda a, b: [a, b], lambda a, b: [b, a]):
        got = velkar.PyCimDataset.decode_files(order(boundary, texts["nested"]))
        want = velkar.PyCimDataset.decode_files(order(boundary, texts["plain"]))
        assert everything(got) == everything(want)
        assert [got.to_xml_for_profile(p) for p in ("EQ", "EQBD")] == [want.to_xml_for_profile(p) for p in ("EQ", "EQBD")]
        assert 'rdf:ID="_bv"' not in got.to_xml_for_profile("EQ")
