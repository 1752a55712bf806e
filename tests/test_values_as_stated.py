"""What a value says, on the official MicroGrid files with one value changed each: a boolean is
read only in its XML Schema forms (any other text is no boolean: absent in the dict, kept as
written, and a required one is reported missing), a single-valued property given twice with
different values fails its required check, the same statement given twice is one value, and a
date-time must name a moment that exists."""

import collections
import re
from pathlib import Path

import pytest

import velkar
from conftest import real_model_files

BE_EQ = "20210209T1930Z_1D_BE_EQ_9.xml"
BE_SSH = "20210209T1930Z_1D_BE_SSH_9.xml"
SV = "20210209T1930Z_1D_ASSEMBLED_SV_9.xml"

MACHINE = "_550ebe0d-f2b2-48c1-991f-cebea43a21aa"  # SynchronousMachine BE-G2
LINE = "_b18cd1aa-7808-49b9-a7cf-605eaf07b006"  # ACLineSegment BE-Line_5
VOLTAGE = "_38d2414e-4ca8-4cb3-8fc3-ce89b4c2e690"  # SvVoltage of node _e44141af
NODE = "_e44141af-f1dc-44d3-bfa4-b674e5c953d7"
HEADER = "header"  # stands for the file's FullModel, whatever its identifier

EQ_CONTAINER = '<cim:Equipment.EquipmentContainer rdf:resource="#_929ba893-c9dc-44d7-b1fd-30834bd3ab85" />'
SV_NODE = f'<cim:SvVoltage.TopologicalNode rdf:resource="#{NODE}" />'


def twice(line):
    return line + "\n    " + line


# A machine without its in-service flag, as the simple check and the hand-written rule see it.
NO_IN_SERVICE = [("ssh:Equipment.inService-cardinality", MACHINE), ("sshn456:Equipment.inService-eqshhCardinality", MACHINE)]

# (case, file, object, text in the object's element, its replacement, dict key, dict value or ...
#  for no key, the findings (rule id, object) the change adds; it takes none away)
CASES = [
    ("in service True", BE_SSH, MACHINE, "<cim:Equipment.inService>true<", "<cim:Equipment.inService>True<",
     "in_service", ..., NO_IN_SERVICE),
    ("in service TRUE", BE_SSH, MACHINE, "<cim:Equipment.inService>true<", "<cim:Equipment.inService>TRUE<",
     "in_service", ..., NO_IN_SERVICE),
    ("in service yes", BE_SSH, MACHINE, "<cim:Equipment.inService>true<", "<cim:Equipment.inService>yes<",
     "in_service", ..., NO_IN_SERVICE),
    ("aggregate False", BE_EQ, MACHINE, "<cim:Equipment.aggregate>false<", "<cim:Equipment.aggregate>False<",
     "aggregate", ..., []),
    ("voltage given two values", SV, VOLTAGE, "<cim:SvVoltage.v>413.4605</cim:SvVoltage.v>",
     "<cim:SvVoltage.v>413.4605</cim:SvVoltage.v><cim:SvVoltage.v>1.0</cim:SvVoltage.v>",
     "v", 1.0, [("sv:SvVoltage.v-cardinality", VOLTAGE)]),
    ("node given twice", SV, VOLTAGE, SV_NODE, twice(SV_NODE), "topological_node", NODE, []),
    ("container given twice", BE_EQ, MACHINE, EQ_CONTAINER, twice(EQ_CONTAINER),
     "equipment_container", "_929ba893-c9dc-44d7-b1fd-30834bd3ab85", []),
    ("description given twice", BE_EQ, LINE,
     "<cim:IdentifiedObject.description>10T-AT-DE-00009W</cim:IdentifiedObject.description>",
     twice("<cim:IdentifiedObject.description>10T-AT-DE-00009W</cim:IdentifiedObject.description>"),
     "description", "10T-AT-DE-00009W", []),
    ("created in month 13", SV, HEADER, "<md:Model.created>2021-02-09T22:58:09Z<",
     "<md:Model.created>2021-13-45T99:00:00Z<", "created", "2021-13-45T99:00:00Z",
     [("fh:Model.created-datatype", HEADER)]),
    ("created on 29 February 2021", SV, HEADER, "<md:Model.created>2021-02-09T22:58:09Z<",
     "<md:Model.created>2021-02-29T22:58:09Z<", "created", "2021-02-29T22:58:09Z",
     [("fh:Model.created-datatype", HEADER)]),
    ("scenario at 24:30", SV, HEADER, "<md:Model.scenarioTime>2021-02-09T19:30:00Z<",
     "<md:Model.scenarioTime>2021-02-09T24:30:00Z<", "scenario_time", "2021-02-09T24:30:00Z",
     [("fh:Model.scenarioTime-datatype", HEADER)]),
    ("scenario 15 hours east", SV, HEADER, "<md:Model.scenarioTime>2021-02-09T19:30:00Z<",
     "<md:Model.scenarioTime>2021-02-09T19:30:00+15:00<", "scenario_time", "2021-02-09T19:30:00+15:00",
     [("fh:Model.scenarioTime-datatype", HEADER)]),
]


def element_span(text, mrid):
    """Where the element of the object mrid (rdf:ID or rdf:about) begins and ends in text."""
    if mrid == HEADER:
        start = text.index("<md:FullModel ")
        return start, text.index("</md:FullModel>", start)
    found = re.search(rf'<cim:(\w+) rdf:(?:ID="{re.escape(mrid)}"|about="#{re.escape(mrid)}")', text)
    assert found, mrid
    return found.start(), text.index(f"</cim:{found.group(1)}>", found.start())


def changed(text, mrid, old, new):
    start, end = element_span(text, mrid)
    element = text[start:end]
    assert element.count(old) == 1, (mrid, old)
    return text[:start] + element.replace(old, new) + text[end:]


def findings(path, header_id):
    """The findings of the file validated alone, as (rule id, object) with the header as HEADER."""
    found = velkar.validate_files([str(path)], solved=False)
    return collections.Counter((v.rule_id, HEADER if v.object_id == header_id else v.object_id) for v in found)


def header_of(ds):
    return next(m for m in ds.mrids() if ds[m]["_type"] == "FullModel")


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_one_value_changed_in_an_official_file(case, tmp_path):
    _, name, mrid, old, new, key, value, added = case
    source = Path(next(f for f in real_model_files("MicroGrid") if f.endswith(name)))
    original = source.read_text(encoding="utf-8")
    text = changed(original, mrid, old, new)

    ds = velkar.PyCimDataset.decode_str(text)
    header = header_of(ds)
    d = ds[header if mrid == HEADER else mrid]
    if value is ...:
        assert key not in d
    else:
        assert d[key] == value

    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    before, after = findings(source, header), findings(path, header)
    assert sorted((after - before).elements()) == sorted(added)
    assert not before - after


def test_a_text_that_is_no_boolean_is_written_back_as_it_was_read():
    source = Path(next(f for f in real_model_files("MicroGrid") if f.endswith(BE_SSH)))
    text = changed(source.read_text(encoding="utf-8"), MACHINE, "<cim:Equipment.inService>true<",
                   "<cim:Equipment.inService> True <")
    ds = velkar.PyCimDataset.decode_str(text)
    assert "in_service" not in ds[MACHINE]
    assert "<cim:Equipment.inService>True</cim:Equipment.inService>" in ds.to_xml_for_profile("SSH")
    # Assigning the dict back changes nothing it could not show.
    ds[MACHINE] = ds[MACHINE]
    assert "<cim:Equipment.inService>True</cim:Equipment.inService>" in ds.to_xml_for_profile("SSH")
