"""Rules on the public sets and on small changes of them made here: a file that joins the boundary
and a model's equipment, an area whose tie flows reach no equivalent, broken references without a
solved state, equipment that no steady-state file describes, regions per modelling authority."""

import collections
import re
import shutil
from pathlib import Path

import pytest

import velkar
from conftest import real_model_files


def findings(paths, **kw):
    return velkar.validate_files([str(p) for p in paths], common=True, quality=True, **kw)


def of_rule(vs, rule):
    return sorted((v.object_id, v.message) for v in vs if v.rule_id == rule)


def copy_set(files, folder: Path):
    folder.mkdir(parents=True, exist_ok=True)
    out = []
    for f in files:
        out.append(folder / Path(f).name)
        shutil.copyfile(f, out[-1])
    return out


def named(files, part):
    (path,) = [f for f in files if part in Path(f).name]
    return path


def rewrite(path: Path, pattern: bytes, replace, count: int = 0, flags=0):
    """Applies re.sub to the file's bytes; returns how many places changed."""
    text, n = re.subn(pattern, replace, path.read_bytes(), count=count, flags=flags)
    path.write_bytes(text)
    return n


@pytest.fixture(scope="module")
def microgrid():
    return real_model_files("MicroGrid")


@pytest.fixture(scope="module")
def smallgrid():
    return real_model_files("SmallGrid")


# ---------------------------------------------------------------------------------------------
# An interchange area none of whose tie flows reaches an equivalent at a boundary point has no sum
# to compare: it is not judged. One whose tie flows do reach them is judged as before.

INTERCHANGE = "sshn301:ControlArea-netInterchangeCalculation"


def test_an_area_with_no_tie_flow_to_add_is_not_judged(smallgrid, tmp_path):
    area = "_1f9ecd81-e069-4040-bd64-f34b0fac3a60"
    # The whole set: the equivalents at the boundary take 210, the area states +210 (an import).
    assert [o for o, _ in of_rule(findings(smallgrid, solved=False), INTERCHANGE)] == [area]
    # Without the boundary file no tie flow reaches a boundary point.
    without_boundary = [f for f in smallgrid if "EQ_BD" not in f]
    assert of_rule(findings(without_boundary, solved=False), INTERCHANGE) == []
    # With it, but the tie flows moved onto the inner ends of their lines (the terminals of the
    # lines' other ends, at nodes of the model): nothing to add either.
    files = copy_set(smallgrid, tmp_path / "inner")
    eq = named(files, "_EQ_0")
    text = eq.read_text(encoding="utf-8")
    flows = re.findall(r'<cim:TieFlow.Terminal rdf:resource="#?([^"]+)"', text)
    assert len(flows) == 3
    ends = {}
    for terminal in flows:
        block = re.search(r'<cim:Terminal rdf:ID="#?' + re.escape(terminal) + r'">(.*?)</cim:Terminal>', text, re.S)
        equipment = re.search(r'Terminal.ConductingEquipment rdf:resource="#?([^"]+)"', block.group(1)).group(1)
        (other,) = [m for m in re.finditer(r'<cim:Terminal rdf:ID="#?([^"]+)">(.*?)</cim:Terminal>', text, re.S)
                    if equipment in m.group(2) and m.group(1) != terminal]
        ends[terminal] = other.group(1)
    for terminal, other in ends.items():
        text = text.replace(f'<cim:TieFlow.Terminal rdf:resource="#{terminal}"', f'<cim:TieFlow.Terminal rdf:resource="#{other}"')
    eq.write_text(text, encoding="utf-8")
    assert of_rule(findings(files, solved=False), INTERCHANGE) == []
    # One tie flow left at the boundary: the area is judged on what it reaches.
    first, other = next(iter(ends.items()))
    text = text.replace(f'<cim:TieFlow.Terminal rdf:resource="#{other}"', f'<cim:TieFlow.Terminal rdf:resource="#{first}"', 1)
    eq.write_text(text, encoding="utf-8")
    assert [o for o, _ in of_rule(findings(files, solved=False), INTERCHANGE)] == [area]


# ---------------------------------------------------------------------------------------------
# A reference to an id no file holds is reported whether the call is checked as solved or not.

DANGLING = "sm600:All-DanglingReferences"


def test_dangling_references_are_reported_without_a_solved_state(microgrid, tmp_path):
    be = [f for f in microgrid if "_BE_EQ_" in f or "_BE_SSH_" in f or "EQ_BD" in f]
    files = copy_set(be, tmp_path / "be")
    eq = named(files, "_BE_EQ_")
    before = {solved: of_rule(findings(files, solved=solved), DANGLING) for solved in (True, False)}
    # Both answer the same on the untouched files (the headers' dependency on an older boundary).
    assert before[True] == before[False]
    assert rewrite(eq, rb'(Terminal\.ConnectivityNode) rdf:resource="#([^"]*)"', rb'\1 rdf:resource="#_ghost"', 1) == 1
    terminal = re.search(rb'<cim:Terminal rdf:ID="#?([^"]+)">(?:(?!</cim:Terminal>).)*?rdf:resource="#_ghost"',
                         eq.read_bytes(), re.S).group(1).decode()
    for solved in (True, False, None):
        got = of_rule(findings(files, solved=solved), DANGLING)
        assert sorted(set(got) - set(before[True])) == [(terminal, "Dangling reference to '_ghost'.")], solved
    # Without the common rules, no dangling-reference rule runs.
    plain = velkar.validate_files([str(f) for f in files], solved=False)
    assert of_rule(plain, DANGLING) == []


def test_the_official_sets_before_a_load_flow_report_their_headers_dependencies(microgrid):
    # Every model of MicroGrid depends on a boundary model that the set does not hold (an older
    # version than its boundary file): reported in both modes.
    for solved in (True, False):
        got = of_rule(findings(microgrid, solved=solved), DANGLING)
        assert [m for _, m in got] == ["Dangling reference to 'urn:uuid:2399cbd0-9a39-11e0-aa80-0800200c9a66'."] * 2


# ---------------------------------------------------------------------------------------------
# A file that joins MicroGrid's BE equipment and the boundary set under one header declaring both
# profiles (and, as such files do, both modelling authorities).

HEADER = re.compile(r"<md:FullModel.*?</md:FullModel>", re.S)
VALUE_TYPE = "eqbd:Terminal.ConductingEquipment-valueType"
EQ_VALUE_TYPE = "eq:Terminal.ConductingEquipment-valueType"
REGIONS = "eq600:GeographicalRegion-EQ__4"


def joined_file(microgrid, path: Path, authorities=True, extra=""):
    """BE's EQ file with the boundary file's objects and header lines (its profile and, when
    `authorities`, its modelling authority) added; `extra` objects appended."""
    be = Path(named(microgrid, "_BE_EQ_")).read_text(encoding="utf-8-sig")
    boundary = Path(named(microgrid, "EQ_BD")).read_text(encoding="utf-8-sig")
    boundary_header = HEADER.search(boundary)
    body = boundary[boundary_header.end():boundary.rindex("</rdf:RDF>")]
    wanted = "profile|modelingAuthoritySet" if authorities else "profile"
    lines = "".join(re.findall(r"\s*<md:Model\.(?:" + wanted + r")>[^<]*</md:Model\.\w+>", boundary_header.group(0)))
    header = HEADER.search(be).group(0)
    text = be.replace(header, header.replace("</md:FullModel>", lines + "\n  </md:FullModel>"))
    text = text.replace("</rdf:RDF>", body + extra + "</rdf:RDF>")
    path.write_text(text, encoding="utf-8")
    return path


def terminal(mrid, equipment):
    return (f'  <cim:Terminal rdf:ID="{mrid}">\n'
            f'    <cim:IdentifiedObject.mRID>{mrid[1:]}</cim:IdentifiedObject.mRID>\n'
            f'    <cim:Terminal.ConductingEquipment rdf:resource="#{equipment}"/>\n'
            "  </cim:Terminal>\n")


def test_a_file_that_joins_the_boundary_and_equipment_is_judged_as_both(microgrid, tmp_path):
    be = Path(named(microgrid, "_BE_EQ_")).read_text(encoding="utf-8-sig")
    line = re.search(r'<cim:ACLineSegment rdf:ID="#?([^"]+)"', be).group(1)
    boundary_line = re.search(r'<cim:Line rdf:ID="#?([^"]+)"',
                              Path(named(microgrid, "EQ_BD")).read_text(encoding="utf-8-sig")).group(1)
    joined = joined_file(microgrid, tmp_path / "joined.xml")
    for solved in (True, False):
        found = findings([joined], solved=solved)
        # Before: every terminal of BE's lines and machines (77) was refused by the boundary check.
        assert of_rule(found, VALUE_TYPE) == [], solved
        assert of_rule(found, EQ_VALUE_TYPE) == [], solved
    # A terminal on an object that neither profile allows is still refused by both; one on a line
    # segment, allowed by the equipment profile, by neither.
    bad = joined_file(microgrid, tmp_path / "bad.xml",
                      extra=terminal("_t-on-line", line) + terminal("_t-on-boundary-line", boundary_line))
    found = findings([bad], solved=False)
    assert [o for o, _ in of_rule(found, VALUE_TYPE)] == ["_t-on-boundary-line"]
    assert [o for o, _ in of_rule(found, EQ_VALUE_TYPE)] == ["_t-on-boundary-line"]
    # The boundary file alone, a single profile: a terminal on a line segment is refused as today.
    boundary = tmp_path / "boundary.xml"
    text = Path(named(microgrid, "EQ_BD")).read_text(encoding="utf-8-sig")
    segment = '  <cim:ACLineSegment rdf:ID="_seg"><cim:IdentifiedObject.mRID>seg</cim:IdentifiedObject.mRID></cim:ACLineSegment>\n'
    boundary.write_text(text.replace("</rdf:RDF>", segment + terminal("_t-on-segment", "_seg") + "</rdf:RDF>"),
                        encoding="utf-8")
    assert [o for o, _ in of_rule(findings([boundary], solved=False), VALUE_TYPE)] == ["_t-on-segment"]


def test_regions_are_counted_per_modelling_authority(microgrid, tmp_path):
    region = ('  <cim:GeographicalRegion rdf:ID="_third-region">\n'
              "    <cim:IdentifiedObject.mRID>third-region</cim:IdentifiedObject.mRID>\n"
              "    <cim:IdentifiedObject.name>third</cim:IdentifiedObject.name>\n"
              "  </cim:GeographicalRegion>\n")
    cases = [
        # Two authorities named, one region of each: no alarm.
        (dict(authorities=True), []),
        # The header names only BE's authority and the file holds two regions.
        (dict(authorities=False), ["Muliple GeographicalRegion-s are present."]),
        # Two authorities, three regions.
        (dict(authorities=True, extra=region), ["Muliple GeographicalRegion-s are present."]),
    ]
    for i, (kw, expected) in enumerate(cases):
        path = joined_file(microgrid, tmp_path / f"case{i}.xml", **kw)
        for solved in (True, False):
            assert [m for _, m in of_rule(findings([path], solved=solved), REGIONS)] == expected, (kw, solved)
    # A header that names two authorities states a single-valued field twice: a cardinality fault
    # of its modelling authority set, as two different creation times in one header are.
    joined = joined_file(microgrid, tmp_path / "authorities.xml")
    header_id = FULL_MODEL.search(joined.read_text(encoding="utf-8")).group(1)
    assert of_rule(findings([joined], solved=False), "fh:Model.modelingAuthoritySet-cardinality") == [
        (header_id, "Missing required property (attribute).")]
    text = joined.read_text(encoding="utf-8")
    joined.write_text(text.replace("</md:Model.created>", "</md:Model.created>\n    <md:Model.created>2021-02-10T00:00:00Z"
                                   "</md:Model.created>", 1), encoding="utf-8")
    assert len(of_rule(findings([joined], solved=False), "fh:Model.created-cardinality")) == 1
    # Each official file holds one region: no alarm on the sets.
    assert of_rule(findings(microgrid, solved=False), REGIONS) == []


# ---------------------------------------------------------------------------------------------
# Equipment that the equipment files hold and whose in-service flag no steady-state file states.

IN_SERVICE = "sshn456:Equipment.inService-eqshhCardinality"
MACHINE = "_550ebe0d-f2b2-48c1-991f-cebea43a21aa"
IN_SERVICE_MESSAGE = ("Missing required property (attribute). The equipment is instantiated in EQ instance but "
                      "Equipment.inService is not instantiated in SSH.")


def without_ssh_element(files, mrid):
    ssh = named(files, "_BE_SSH_")
    n = rewrite(ssh, rb'\s*<cim:(\w+) rdf:about="#' + re.escape(mrid.encode()) + rb'">.*?</cim:\1>', b"", 1, re.S)
    assert n == 1


def test_equipment_with_no_steady_state_data_is_reported_once(microgrid, tmp_path):
    files = copy_set(microgrid, tmp_path / "set")
    without_ssh_element(files, MACHINE)
    # Not solved: the machine is reported once, whatever the order of the files.
    for order in (files, files[::-1]):
        found = findings(order, solved=False)
        assert of_rule(found, IN_SERVICE) == [(MACHINE, IN_SERVICE_MESSAGE)]
        (v,) = [v for v in found if v.rule_id == IN_SERVICE]
        assert (v.class_, v.property) == ("SynchronousMachine", "Equipment.inService")
    # The pair of BE's EQ and SSH sees it too; the rule of a not-solved model does not run on a
    # solved one.
    be = [f for f in files if "_BE_EQ_" in f.name or "_BE_SSH_" in f.name]
    assert of_rule(findings(be, solved=False), IN_SERVICE) == [(MACHINE, IN_SERVICE_MESSAGE)]
    assert of_rule(findings(files, solved=True), IN_SERVICE) == []
    # EQ files validated alone, with no steady-state file in the call: no such finding.
    eqs = [f for f in files if "_EQ_" in f.name]
    assert of_rule(findings(eqs, solved=False), IN_SERVICE) == []
    # The official sets state every flag.
    for name in ("MicroGrid", "SmallGrid"):
        assert of_rule(findings(real_model_files(name), solved=False), IN_SERVICE) == []
    # A flag left out of a steady-state element is reported as before, also of that file alone.
    files = copy_set(microgrid, tmp_path / "flag")
    ssh = named(files, "_BE_SSH_")
    pattern = (rb'(<cim:SynchronousMachine rdf:about="#' + MACHINE.encode() +
               rb'">(?:(?!</cim:SynchronousMachine>).)*?)\s*<cim:Equipment\.inService>[^<]*</cim:Equipment\.inService>')
    assert rewrite(ssh, pattern, rb"\1", 1, re.S) == 1
    assert of_rule(findings(files, solved=False), IN_SERVICE) == [(MACHINE, IN_SERVICE_MESSAGE)]
    assert of_rule(findings([ssh], solved=False), IN_SERVICE) == [(MACHINE, IN_SERVICE_MESSAGE)]


# ---------------------------------------------------------------------------------------------
# A written document that joins the models of its profile heads them with a header of its own.

FULL_MODEL = re.compile(r'<md:FullModel rdf:about="([^"]+)">(.*?)</md:FullModel>', re.S)


def test_a_written_document_that_joins_models_has_a_header_of_its_own(microgrid, tmp_path):
    ds = velkar.PyCimDataset.decode_files(microgrid)
    ds.write_xml_files(str(tmp_path), ["EQ", "SSH", "TP"])
    originals = {FULL_MODEL.search(Path(f).read_text(encoding="utf-8-sig")).group(1) for f in microgrid}
    eq_id, eq_body = FULL_MODEL.search((tmp_path / "EQ.xml").read_text(encoding="utf-8")).groups()
    # BE's and NL's equipment in one document: neither model's identifier, one authority (of
    # equally many, the least in byte order).
    assert eq_id.startswith("urn:uuid:") and eq_id not in originals
    assert re.findall(r"<md:Model.modelingAuthoritySet>([^<]*)<", eq_body) == ["http://elia.be/CGMES"]
    assert re.findall(r"<md:Model.profile>([^<]*)<", eq_body) == ["http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0"]
    # What both headers agree on is kept.
    for field in ("created", "scenarioTime", "version"):
        assert re.search(rf"<md:Model.{field}>[^<]+<", eq_body), field
    # The same set written again gives the same identifier.
    again = tmp_path / "again"
    again.mkdir()
    ds.write_xml_files(str(again), ["EQ"])
    assert FULL_MODEL.search((again / "EQ.xml").read_text(encoding="utf-8")).group(1) == eq_id
    # The TP document holds one model, but its header names the joined SSH document: it is not the
    # original's, and takes an identifier of its own.
    tp_id, _ = FULL_MODEL.search((tmp_path / "TP.xml").read_text(encoding="utf-8")).groups()
    assert tp_id.startswith("urn:uuid:") and tp_id not in originals
    # Read back, the joined EQ document holds both regions under one authority: the region count
    # judges the document as it is.
    found = findings([tmp_path / "EQ.xml"], solved=False)
    assert of_rule(found, REGIONS) == [("", "Muliple GeographicalRegion-s are present.")]
