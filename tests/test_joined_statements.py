"""One object's statements, joined: within a text, the descriptions of one object are one set of
statements, each added as a repeated property of one element adds it; across files, a field the
schema holds as many-valued keeps the values of both sides, and a single-valued one the later
file's value."""

from collections import Counter

import pytest

import velkar
from conftest import document, lit, obj, ref

EQ = "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0"
OP = "http://iec.ch/TC57/ns/CIM/Operation-EU/3.0"
SC = "http://iec.ch/TC57/ns/CIM/ShortCircuit-EU/3.0"


def md(key, value):
    return f"<md:{key}>{value}</md:{key}>"


def header(*props, about="urn:uuid:h"):
    return f'<md:FullModel rdf:about="{about}">' + "".join(props) + "</md:FullModel>\n"


def described(cls, mrid, groups):
    """The object as several descriptions: the typed element with the first group, then an
    rdf:Description per later group."""
    first, *rest = groups
    text = obj(cls, mrid, *first)
    for group in rest:
        text += f'<rdf:Description rdf:about="#{mrid}">' + "".join(group) + "</rdf:Description>\n"
    return text


def findings(tmp_path, name, text, **options):
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    vs = velkar.validate_files([str(path)], **options)
    return Counter((v.rule_id, v.object_id, v.message) for v in vs)


LINE = [
    lit("IdentifiedObject.name", "a"),
    lit("ACLineSegment.r", "1"),
    lit("IdentifiedObject.name", "b"),
    lit("ACLineSegment.r", "2"),
    ref("ConductingEquipment.BaseVoltage", "bv"),
    lit("ACLineSegment.x", "3"),
]
ISLAND = [ref("TopologicalIsland.TopologicalNodes", n) for n in ("n1", "n2", "n3")] + [
    lit("IdentifiedObject.name", "island")
]

# (what, class, mRID, statements, groupings of their positions into descriptions)
GROUPINGS = [
    ("a line, one statement each", "ACLineSegment", "l", LINE, [[0], [1], [2], [3], [4], [5]]),
    ("a line, the repeats apart", "ACLineSegment", "l", LINE, [[0, 1], [2, 3, 4, 5]]),
    ("a line, its reference and reactance first", "ACLineSegment", "l", LINE, [[4, 5], [0, 1], [2, 3]]),
    ("an island's nodes one by one", "TopologicalIsland", "i", ISLAND, [[0], [1], [2], [3]]),
    ("an island's nodes two, then one", "TopologicalIsland", "i", ISLAND, [[0, 1], [2, 3]]),
    ("an island's name first", "TopologicalIsland", "i", ISLAND, [[3], [0], [1, 2]]),
]


@pytest.mark.parametrize("what,cls,mrid,statements,groups", GROUPINGS, ids=[g[0] for g in GROUPINGS])
def test_descriptions_of_one_object_join_as_one_element(what, cls, mrid, statements, groups, tmp_path):
    head = header(md("Model.profile", EQ), md("Model.created", "2021-01-01T00:00:00Z"))
    one = document(head, obj(cls, mrid, *statements))
    order = [i for g in groups for i in g]
    split = document(head, described(cls, mrid, [[statements[i] for i in g] for g in groups]))
    want = velkar.PyCimDataset.decode_str(one)[mrid]
    got = velkar.PyCimDataset.decode_str(split)[mrid]
    as_set = lambda d: {k: sorted(v) if isinstance(v, list) else v for k, v in d.items()}
    assert as_set(got) == as_set(want)
    if order == sorted(order):
        assert got == want
    # The checks see the same object: a single-valued field stated twice is reported however
    # the statements are grouped.
    want_found = findings(tmp_path, "one.xml", one)
    assert findings(tmp_path, "split.xml", split) == want_found
    if cls == "ACLineSegment":
        assert ("ido:IdentifiedObject.name-cardinality", "l") in {(r, o) for r, o, _ in want_found}
        assert want["name"] == "b" and want["r"] == 2.0


def test_a_headers_profiles_given_apart_are_all_its_profiles(tmp_path):
    created = md("Model.created", "2021-01-01T00:00:00Z")
    one = document(header(md("Model.profile", EQ), md("Model.profile", OP), md("Model.profile", SC), created))
    apart = document(header(md("Model.profile", EQ)), header(md("Model.profile", OP), created),
                     header(md("Model.profile", SC)))
    for text in (one, apart):
        (h,) = velkar.PyCimDataset.decode_str(text).get_type("FullModel")
        assert h["profile"] == [EQ, OP, SC]
    assert findings(tmp_path, "apart.xml", apart) == findings(tmp_path, "one.xml", one)


def test_an_object_described_many_times_keeps_every_statement():
    # 20,000 descriptions of one island, each with one node, then 20,000 of a line with a name
    # each: every node is kept, in order, and the name read is the last one.
    n = 20_000
    island = "".join(
        f'<rdf:Description rdf:about="#i">{ref("TopologicalIsland.TopologicalNodes", f"n{k}")}</rdf:Description>'
        for k in range(n))
    names = "".join(f'<cim:ACLineSegment rdf:about="#l">{lit("IdentifiedObject.name", k)}</cim:ACLineSegment>'
                    for k in range(n))
    ds = velkar.PyCimDataset.decode_str(document(obj("TopologicalIsland", "i"), island, names))
    assert ds["i"]["topological_nodes"] == [f"n{k}" for k in range(n)]
    assert ds["l"]["name"] == str(n - 1)
    assert ds.count_type("ACLineSegment") == 1


# Across files. (what, stored file's statements, incoming file's statements, the field, its value)
ACROSS = [
    ("two node lists", [ref("TopologicalIsland.TopologicalNodes", "n1"), ref("TopologicalIsland.TopologicalNodes", "n2")],
     [ref("TopologicalIsland.TopologicalNodes", "n3")], "topological_nodes", ["n1", "n2", "n3"]),
    ("a node, then a node", [ref("TopologicalIsland.TopologicalNodes", "n1")],
     [ref("TopologicalIsland.TopologicalNodes", "n2")], "topological_nodes", ["n1", "n2"]),
    ("a node, then two", [ref("TopologicalIsland.TopologicalNodes", "n1")],
     [ref("TopologicalIsland.TopologicalNodes", "n2"), ref("TopologicalIsland.TopologicalNodes", "n3")],
     "topological_nodes", ["n1", "n2", "n3"]),
    ("a node given in both is kept twice", [ref("TopologicalIsland.TopologicalNodes", "n1"),
                                            ref("TopologicalIsland.TopologicalNodes", "n2")],
     [ref("TopologicalIsland.TopologicalNodes", "n2")], "topological_nodes", ["n1", "n2", "n2"]),
    ("a name, then another", [lit("IdentifiedObject.name", "x")], [lit("IdentifiedObject.name", "y")], "name", "y"),
    ("an angle reference, then another", [ref("TopologicalIsland.AngleRefTopologicalNode", "n1")],
     [ref("TopologicalIsland.AngleRefTopologicalNode", "n2")], "angle_ref_topological_node", "n2"),
]


@pytest.mark.parametrize("what,stored,incoming,key,value", ACROSS, ids=[a[0] for a in ACROSS])
def test_files_keep_both_sides_of_a_many_valued_field(what, stored, incoming, key, value, tmp_path):
    first, second = tmp_path / "a.xml", tmp_path / "b.xml"
    first.write_text(document(obj("TopologicalIsland", "i", *stored)), encoding="utf-8")
    second.write_text(document(obj("TopologicalIsland", "i", *incoming, about=True)), encoding="utf-8")
    assert velkar.PyCimDataset.decode_files([str(first), str(second)])["i"][key] == value
    ds = velkar.PyCimDataset.decode_file(str(first))
    ds.merge(velkar.PyCimDataset.decode_file(str(second)))
    assert ds["i"][key] == value


def test_files_keep_the_profiles_of_both_headers_of_one_model(tmp_path):
    first, second = tmp_path / "a.xml", tmp_path / "b.xml"
    first.write_text(document(header(md("Model.profile", EQ), md("Model.profile", OP))), encoding="utf-8")
    second.write_text(document(header(md("Model.profile", SC))), encoding="utf-8")
    (h,) = velkar.PyCimDataset.decode_files([str(first), str(second)]).get_type("FullModel")
    assert h["profile"] == [EQ, OP, SC]
