"""One identifier claimed by two models: two documents of one profile from different models that
each describe one identifier with values of their own are merged into one object, which no walk
over the merged dataset can tell from a right one. It is reported once, as an identifier that is
not unique, whenever the identifier checks run and in any file order; the same object described
alike twice (the boundary set given twice) is one object and no finding."""

import collections
import itertools
import re
from pathlib import Path

import pytest

import velkar
from conftest import lit, obj, real_model_files, ref

GENC1 = "all600:All-GENC1"
EQ_URI = "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0"
SSH_URI = "http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0"
NL_SUBSTATION = "c49942d6-8b01-4b01-b5e8-f1180f84906c"
BE_SUBSTATION = "87f7002b-056f-4a6a-a872-1744eea757e3"  # "Anvers"
BE_BUSBAR = "d6986ea6-fadc-4113-806a-a8f95f62c216"


def texts(f):
    return (f.object_id, f.rule_id, f.class_, f.property, f.message, f.severity, f.name, f.description)


def not_unique(paths, **kw):
    return sorted(texts(f) for f in velkar.validate_files([str(p) for p in paths], **kw) if f.rule_id == GENC1)


def keyed(paths, **kw):
    return collections.Counter((f.rule_id, f.object_id) for f in velkar.validate_files([str(p) for p in paths], **kw))


@pytest.fixture(scope="module")
def microgrid():
    return real_model_files("MicroGrid")


def with_nl_substation_as(microgrid, folder: Path, target: str):
    """MicroGrid with NL's substation (its element, its mRID and every reference to it) under
    another identifier."""
    folder.mkdir(parents=True, exist_ok=True)
    out = []
    for f in microgrid:
        text = Path(f).read_text(encoding="utf-8-sig")
        if "_NL_EQ_" in f:
            assert text.count(NL_SUBSTATION) > 1
            text = text.replace(NL_SUBSTATION, target)
        out.append(folder / Path(f).name)
        out[-1].write_text(text, encoding="utf-8")
    return out


@pytest.mark.parametrize("target, class_", [(BE_SUBSTATION, "Substation"), (BE_BUSBAR, "BusbarSection")])
def test_an_identifier_two_models_claim_is_reported_once_in_any_order(microgrid, tmp_path, target, class_):
    files = with_nl_substation_as(microgrid, tmp_path, target)
    expected = [("_" + target, GENC1, class_, "IdentifiedObject.mRID", "Not a unique identifier.", "sh:Violation",
                 "C:600:ALL:NA:GENC1", "")]
    original = not_unique(microgrid, common=True)
    for order in (files, files[::-1], files[3:] + files[:3]):
        for solved in (None, False):
            assert not_unique(order, common=True, solved=solved) == sorted(original + expected), solved
    # Only where the identifier checks run.
    assert not_unique(files) == not_unique(microgrid) == []
    # Beside it, what the original set reports is still reported.
    before, after = keyed(microgrid, common=True), keyed(files, common=True)
    assert not (before - after)


def test_a_model_given_twice_is_one_model(microgrid):
    boundary = [f for f in microgrid if "EQ_BD" in f]
    for files in (microgrid + boundary, boundary + microgrid[::-1]):
        assert keyed(files, common=True, quality=True) == keyed(microgrid, common=True, quality=True)
        twice = velkar.PyCimDataset.decode_files(files)
        once = velkar.PyCimDataset.decode_files(microgrid)
        assert sorted(twice.mrids()) == sorted(once.mrids())
        line = re.search(r'<cim:Line rdf:ID="([^"]+)"', Path(boundary[0]).read_text(encoding="utf-8-sig")).group(1)
        assert twice.get(line) == once.get(line)


def doc(uri, model, *objects):
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<rdf:RDF xmlns:cim="http://iec.ch/TC57/CIM100#" '
            'xmlns:md="http://iec.ch/TC57/61970-552/ModelDescription/1#" '
            'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
            f'  <md:FullModel rdf:about="urn:uuid:{model}">\n'
            f"    <md:Model.profile>{uri}</md:Model.profile>\n"
            "  </md:FullModel>\n" + "".join(objects) + "</rdf:RDF>\n")


MODEL_A = "0a000000-0000-4000-8000-000000000001"
MODEL_B = "0b000000-0000-4000-8000-000000000002"
SUB = "_5a000000-0000-4000-8000-000000000003"
REGION = "_5b000000-0000-4000-8000-000000000004"

# Each case: the second document (profile URI, model, the object's element) beside an equipment
# document of MODEL_A that declares SUB as a substation named "north" in REGION; whether SUB is
# claimed twice.
CASES = [
    ("another model names it otherwise", EQ_URI, MODEL_B,
     obj("Substation", SUB, lit("IdentifiedObject.name", "south"), ref("Substation.Region", REGION)), True),
    ("another model gives it another class", EQ_URI, MODEL_B,
     obj("BusbarSection", SUB, lit("IdentifiedObject.name", "north")), True),
    ("another model describes it alike", EQ_URI, MODEL_B,
     obj("Substation", SUB, lit("IdentifiedObject.name", "north"), ref("Substation.Region", REGION)), False),
    ("another model adds a field it lacks", EQ_URI, MODEL_B,
     obj("Substation", SUB, lit("IdentifiedObject.description", "the north one")), False),
    ("the same model again, otherwise", EQ_URI, MODEL_A,
     obj("Substation", SUB, lit("IdentifiedObject.name", "south")), False),
    ("another profile describes it", SSH_URI, MODEL_B,
     obj("Substation", SUB, lit("IdentifiedObject.name", "south"), about=True), False),
]


@pytest.mark.parametrize("case, uri, model, element, claimed", CASES, ids=[c[0] for c in CASES])
def test_which_descriptions_claim_an_identifier(tmp_path, case, uri, model, element, claimed):
    first = tmp_path / "a.xml"
    first.write_text(doc(EQ_URI, MODEL_A, obj("Substation", SUB, lit("IdentifiedObject.name", "north"),
                                                  ref("Substation.Region", REGION))))
    second = tmp_path / "b.xml"
    second.write_text(doc(uri, model, element))
    for order in ([first, second], [second, first]):
        found = [f[0] for f in not_unique(order, common=True)]
        assert found == ([SUB] if claimed else []), order


SV_URI = "http://iec.ch/TC57/ns/CIM/StateVariables-EU/3.0"
ISLAND = "_5c000000-0000-4000-8000-000000000005"


@pytest.mark.parametrize("nodes, claimed", [(["_n2", "_n1"], False), (["_n1", "_n2"], False), (["_n1", "_n3"], True)])
def test_a_list_two_models_give_is_compared_as_its_items(tmp_path, nodes, claimed):
    """Two models' state variables naming one island's nodes: the same nodes in another order
    describe the island alike; another node does not."""
    island = lambda members: obj("TopologicalIsland", ISLAND, lit("IdentifiedObject.name", "island"),
                                 *(ref("TopologicalIsland.TopologicalNodes", n) for n in members))
    first = tmp_path / "a.xml"
    first.write_text(doc(SV_URI, MODEL_A, island(["_n1", "_n2"])))
    second = tmp_path / "b.xml"
    second.write_text(doc(SV_URI, MODEL_B, island(nodes)))
    for order in ([first, second], [second, first]):
        assert [f[0] for f in not_unique(order, common=True)] == ([ISLAND] if claimed else []), order


MODEL_C = "0c000000-0000-4000-8000-000000000006"
OTHER = "_5d000000-0000-4000-8000-000000000007"


@pytest.mark.parametrize("third_model, claimed", [(MODEL_A, False), (MODEL_C, True)])
def test_three_files_claim_an_identifier_whatever_file_comes_between(tmp_path, third_model, claimed):
    """Of three equipment files, the first and the third describe one substation otherwise, and a
    second model's file lies between: the substation is claimed twice when the third is another
    model's, not when it is the first's model again, in every order of the three."""
    files = []
    for name, model, element in (
            ("a", MODEL_A, obj("Substation", SUB, lit("IdentifiedObject.name", "north"))),
            ("b", MODEL_B, obj("Substation", OTHER, lit("IdentifiedObject.name", "elsewhere"))),
            ("c", third_model, obj("Substation", SUB, lit("IdentifiedObject.name", "south")))):
        files.append(tmp_path / f"{name}.xml")
        files[-1].write_text(doc(EQ_URI, model, element))
    for order in itertools.permutations(files):
        assert [f[0] for f in not_unique(order, common=True)] == ([SUB] if claimed else []), order
