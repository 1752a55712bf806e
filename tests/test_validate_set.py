"""validate_files on a set of profile files: per-file rules read what the other files of the call
hold, a value no file holds feeds no test, a finding is reported once, and many files run on a
bounded pool of workers."""

import os
import re
import subprocess
import sys
import textwrap

import pytest

import velkar
from conftest import EXAMPLE_FILES, lit, obj, real_model_files, ref

PROFILE_URIS = {
    "EQ": "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0",
    "SSH": "http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0",
    "EQBD": "http://iec.ch/TC57/ns/CIM/EquipmentBoundary-EU/3.0",
    "TP": "http://iec.ch/TC57/ns/CIM/Topology-EU/3.0",
    "SV": "http://iec.ch/TC57/ns/CIM/StateVariables-EU/3.0",
}


def profile_doc(profile: str, n: int, *objects: str) -> str:
    header = (
        f'  <md:FullModel rdf:about="urn:uuid:00000000-0000-4000-8000-00000000000{n}">\n'
        f"    <md:Model.profile>{PROFILE_URIS[profile]}</md:Model.profile>\n"
        "  </md:FullModel>\n"
    )
    return (
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<rdf:RDF xmlns:cim="http://iec.ch/TC57/CIM100#" '
        'xmlns:md="http://iec.ch/TC57/61970-552/ModelDescription/1#" '
        'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n' + header + "".join(objects) + "</rdf:RDF>\n"
    )


def write_files(tmp_path, docs):
    """docs: profile -> (objects...); returns profile -> path."""
    tmp_path.mkdir(parents=True, exist_ok=True)
    paths = {}
    for n, (profile, objects) in enumerate(docs.items()):
        path = tmp_path / f"{profile}.xml"
        path.write_text(profile_doc(profile, n, *objects))
        paths[profile] = str(path)
    return paths


def messages(paths, rule_id, solved=False):
    found = velkar.validate_files(paths, solved=solved)
    return [(f.object_id, f.message) for f in found if f.rule_id == rule_id]


# Each case: the rule, the object's EQ attributes, its SSH attributes (the SSH file always holds
# the object), and the findings expected of the pair (EQ + SSH) and of the SSH file alone.
INJECTION = "ExternalNetworkInjection"
SHUNT = "LinearShuntCompensator"
MACHINE = "SynchronousMachine"
CASES = [
    # The limits live in the EQ file: satisfied there, no finding.
    ("sshn456:ExternalNetworkInjection.p-limits", INJECTION,
     [lit("ExternalNetworkInjection.minP", "-1000"), lit("ExternalNetworkInjection.maxP", "1000")],
     [lit("Equipment.inService", "true"), lit("ExternalNetworkInjection.p", "-40.3")],
     [], []),
    # Violated by the EQ file's limits: reported with them.
    ("sshn456:ExternalNetworkInjection.p-limits", INJECTION,
     [lit("ExternalNetworkInjection.minP", "0"), lit("ExternalNetworkInjection.maxP", "10")],
     [lit("Equipment.inService", "true"), lit("ExternalNetworkInjection.p", "-40.3")],
     ["Negated active power (40.3) is outside of the range [Min:0, Max:10]."], []),
    # No file gives a limit: nothing to test.
    ("sshn456:ExternalNetworkInjection.p-limits", INJECTION,
     [lit("IdentifiedObject.name", "grid")],
     [lit("Equipment.inService", "true"), lit("ExternalNetworkInjection.p", "-40.3")],
     [], []),
    ("sshn456:ExternalNetworkInjection.q-limits", INJECTION,
     [lit("ExternalNetworkInjection.minQ", "-5"), lit("ExternalNetworkInjection.maxQ", "5")],
     [lit("Equipment.inService", "true"), lit("ExternalNetworkInjection.q", "11.2")],
     ["Negated reactive power (-11.2) is outside of the range [Min:-5, Max:5]."], []),
    ("sshn301:ShuntCompensator.sections-valueLinear", SHUNT,
     [lit("ShuntCompensator.maximumSections", "10")],
     [lit("ShuntCompensator.sections", "5")],
     [], []),
    ("sshn301:ShuntCompensator.sections-valueLinear", SHUNT,
     [lit("ShuntCompensator.maximumSections", "2")],
     [lit("ShuntCompensator.sections", "5")],
     ["The value (5) is not between zero and ShuntCompensator.maximumSections (2)."], []),
    ("sshn456:RotatingMachine.q-limits", MACHINE,
     [lit("SynchronousMachine.minQ", "-30"), lit("SynchronousMachine.maxQ", "50")],
     [lit("Equipment.inService", "true"), lit("RotatingMachine.q", "40")],
     ["Negated reactive power (-40) is outside of the range [Min:-30, Max:50] (no ReactiveCapabilityCurve)."], []),
    ("sshn456:RotatingMachine.q-limits", MACHINE,
     [lit("SynchronousMachine.minQ", "-50"), lit("SynchronousMachine.maxQ", "50")],
     [lit("Equipment.inService", "true"), lit("RotatingMachine.q", "40")],
     [], []),
    # A type of the EQ file against an operating mode of the SSH file.
    ("sshn456:SynchronousMachine.operatingMode-matchType", MACHINE,
     [ref("SynchronousMachine.type", "SynchronousMachineKind.motor")],
     [ref("SynchronousMachine.operatingMode", "SynchronousMachineOperatingMode.generator")],
     ["SynchronousMachine.operatingMode (SynchronousMachineOperatingMode.generator) is not consistent with "
      "SynchronousMachine.type (SynchronousMachineKind.motor)."], []),
]


@pytest.mark.parametrize("case", CASES, ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_per_file_rules_read_the_other_files(tmp_path, case):
    rule, cls, eq_props, ssh_props, with_eq, alone = case
    paths = write_files(tmp_path, {
        "EQ": [obj(cls, "_x", *eq_props)],
        "SSH": [obj(cls, "_x", *ssh_props, about=True)],
    })
    assert messages([paths["EQ"], paths["SSH"]], rule) == [("_x", m) for m in with_eq]
    # Either path order gives the same answer.
    assert messages([paths["SSH"], paths["EQ"]], rule) == [("_x", m) for m in with_eq]
    # The SSH file validated alone reports nothing that rests on the EQ values it does not hold.
    assert messages([paths["SSH"]], rule) == [("_x", m) for m in alone]


def boundary_point(mrid, node):
    """A boundary point, of the eu namespace as its class and properties are."""
    return f'<eu:BoundaryPoint rdf:ID="{mrid}"><eu:BoundaryPoint.ConnectivityNode rdf:resource="#{node}"/></eu:BoundaryPoint>'


def test_boundary_points_see_the_tie_flows_of_the_equipment_files(tmp_path):
    rule = "eqbdn301:BoundaryPoint.isExcludedFromAreaInterchange-requiredTieFlow"
    missing = "TieFlow is required but not modelled for this BoundaryPoint."
    boundary = [
        obj("ConnectivityNode", "_cn1"),
        obj("ConnectivityNode", "_cn2"),
        boundary_point("_bp1", "_cn1"),
        boundary_point("_bp2", "_cn2"),
        obj("ConnectivityNode", "_cn3"),
        boundary_point("_bp3", "_cn3"),
    ]
    equipment = [
        obj("Terminal", "_t1", ref("Terminal.ConnectivityNode", "_cn1")),
        obj("Terminal", "_t2", ref("Terminal.ConnectivityNode", "_cn2")),
        obj("TieFlow", "_tf1", ref("TieFlow.Terminal", "_t1")),
    ]
    paths = write_files(tmp_path, {"EQBD": boundary, "EQ": equipment})
    # Only the point that the model reaches and whose node has no tie flow anywhere in the set
    # (no terminal of the model reaches _bp3).
    assert messages([paths["EQBD"], paths["EQ"]], rule) == [("_bp2", missing)]
    assert messages([paths["EQ"], paths["EQBD"]], rule) == [("_bp2", missing)]
    # Alone, the boundary file cannot know the tie flows: no finding either way.
    assert messages([paths["EQBD"]], rule) == []


# Rules whose objects live in another profile's file: (rule, solved, the EQ objects, the objects
# of the other file in the set that satisfies the rule, the same file without them, its profile,
# the finding expected without them).
OTHER_FILE_OBJECTS = [
    # A regulated terminal needs a topological node; the terminal is an equipment object.
    ("tpn600:Terminal-EXCH8TopologicalNode", False,
     [obj("Terminal", "_t1"), obj("RegulatingControl", "_rc", ref("RegulatingControl.Terminal", "_t1"))],
     [obj("TopologicalNode", "_tn"), obj("Terminal", "_t1", ref("Terminal.TopologicalNode", "_tn"), about=True)],
     [obj("TopologicalNode", "_tn")], "TP",
     ("_t1", "The Terminal is referenced by a RegulatingControl but is not associated with a TopologicalNode.")),
    # Every switch of the equipment needs a solved state.
    ("svs456:SvSwitch-instance", True,
     [obj("Breaker", "_br")],
     [obj("SvSwitch", "_sv", ref("SvSwitch.Switch", "_br"), lit("SvSwitch.open", "false"))],
     [obj("SvVoltage", "_v")], "SV",
     ("_br", "SvSwitch not instantiated.")),
]


@pytest.mark.parametrize("case", OTHER_FILE_OBJECTS, ids=[c[0] for c in OTHER_FILE_OBJECTS])
def test_per_file_rules_see_objects_of_other_profiles(tmp_path, case):
    rule, solved, equipment, satisfied, unsatisfied, profile, finding = case
    good = write_files(tmp_path / "good", {"EQ": equipment, profile: satisfied})
    bad = write_files(tmp_path / "bad", {"EQ": equipment, profile: unsatisfied})
    assert messages([good["EQ"], good[profile]], rule, solved) == []
    assert messages([bad[profile], bad["EQ"]], rule, solved) == [finding]
    # Alone, the file cannot see the equipment the rule is about.
    assert messages([bad[profile]], rule, solved) == []


# Limits that no file of the call gives. The known limit alone decides, and the message shows the
# unknown one as it shows any absent number, 0: no message prints an infinite or undefined bound.
# Each case: the rule, whether the call is solved, the files (profile -> objects) and the rule's
# findings on the whole call, in either path order.
INFINITE_OR_UNDEFINED = re.compile(r"\b(inf|nan)\b", re.IGNORECASE)
IN_SERVICE = lit("Equipment.inService", "true")
ENI = INJECTION
EI = "EquivalentInjection"


def ssh_object(cls, *props):
    return obj(cls, "_x", *props, about=True)


def machine_flow(*machine_props, points=()):
    """An equipment file with machine _x (terminal _t) and curve points, a state file with its flow."""
    return {
        "EQ": [obj(MACHINE, "_x", *machine_props), obj("Terminal", "_t", ref("Terminal.ConductingEquipment", "_x")),
               *(obj("CurveData", f"_p{i}", ref("CurveData.Curve", "_c"), *p) for i, p in enumerate(points))],
        "SV": [obj("SvPowerFlow", "_pf", ref("SvPowerFlow.Terminal", "_t"), lit("SvPowerFlow.q", "0"))],
    }


UNKNOWN_BOUNDS = [
    # Below zero whatever the maximum: reported, the maximum no file gives shown as 0.
    ("sshn301:ShuntCompensator.sections-valueLinear", False,
     {"SSH": [ssh_object(SHUNT, lit("ShuntCompensator.sections", "-1"))]},
     [("_x", "The value (-1) is not between zero and ShuntCompensator.maximumSections (0).")]),
    # Only the unknown maximum could say: nothing.
    ("sshn301:ShuntCompensator.sections-valueLinear", False,
     {"SSH": [ssh_object(SHUNT, lit("ShuntCompensator.sections", "3"))]}, []),
    ("sshn456:ExternalNetworkInjection.p-limits", False,
     {"EQ": [obj(ENI, "_x", lit("ExternalNetworkInjection.minP", "10"))],
      "SSH": [ssh_object(ENI, IN_SERVICE, lit("ExternalNetworkInjection.p", "-5"))]},
     [("_x", "Negated active power (5) is outside of the range [Min:10, Max:0].")]),
    ("sshn456:ExternalNetworkInjection.p-limits", False,
     {"EQ": [obj(ENI, "_x", lit("ExternalNetworkInjection.minP", "10"))],
      "SSH": [ssh_object(ENI, IN_SERVICE, lit("ExternalNetworkInjection.p", "-5000"))]}, []),
    ("sshn456:ExternalNetworkInjection.p-limits", False,
     {"SSH": [ssh_object(ENI, IN_SERVICE, lit("ExternalNetworkInjection.p", "-5"))]}, []),
    ("sshn456:ExternalNetworkInjection.q-limits", False,
     {"EQ": [obj(ENI, "_x", lit("ExternalNetworkInjection.maxQ", "5"))],
      "SSH": [ssh_object(ENI, IN_SERVICE, lit("ExternalNetworkInjection.q", "-11"))]},
     [("_x", "Negated reactive power (11) is outside of the range [Min:0, Max:5].")]),
    ("sshn456:EquivalentInjection.p-limits", False,
     {"EQ": [obj(EI, "_x", lit("EquivalentInjection.maxP", "-20"))],
      "SSH": [ssh_object(EI, IN_SERVICE, lit("EquivalentInjection.p", "5"))]},
     [("_x", "Negated active power (-5) is outside of the range [Min:0, Max:-20].")]),
    ("sshn456:EquivalentInjection.q-limits", False,
     {"EQ": [obj(EI, "_x", lit("EquivalentInjection.minQ", "1"))],
      "SSH": [ssh_object(EI, IN_SERVICE, lit("EquivalentInjection.q", "-0.5"))]},
     [("_x", "Negated reactive power (0.5) is outside of the range [Min:1, Max:0].")]),
    ("sshn456:RotatingMachine.p-limits", False,
     {"EQ": [obj("GeneratingUnit", "_gu", lit("GeneratingUnit.minOperatingP", "10")),
             obj(MACHINE, "_x", ref("RotatingMachine.GeneratingUnit", "_gu"))],
      "SSH": [ssh_object(MACHINE, lit("RotatingMachine.p", "-5"))]},
     [("_x", "Negated active power (5) is outside of the range [Min:10, Max:0] of associated GeneratingUnit.")]),
    ("sshn456:RotatingMachine.p-limits", False,
     {"EQ": [obj("GeneratingUnit", "_gu", lit("GeneratingUnit.minOperatingP", "10")),
             obj(MACHINE, "_x", ref("RotatingMachine.GeneratingUnit", "_gu"))],
      "SSH": [ssh_object(MACHINE, lit("RotatingMachine.p", "-500"))]}, []),
    ("sshn456:RotatingMachine.q-limits", False,
     {"EQ": [obj(MACHINE, "_x", lit("SynchronousMachine.maxQ", "50"))],
      "SSH": [ssh_object(MACHINE, IN_SERVICE, lit("RotatingMachine.q", "-100"))]},
     [("_x", "Negated reactive power (100) is outside of the range [Min:0, Max:50] (no ReactiveCapabilityCurve).")]),
    ("sshn456:RotatingMachine.q-limits", False,
     {"SSH": [ssh_object(MACHINE, IN_SERVICE, lit("RotatingMachine.q", "-100"))]}, []),
    # The solved flow against the machine's limits, and against a curve whose points give only y1.
    ("svs456:SvPowerFlow.q-synchronousMachine", True,
     machine_flow(lit("SynchronousMachine.minQ", "10")),
     [("_pf", "Reactive power (0) is outside of the capability range [Min:10, Max:0] for SynchronousMachine _x.")]),
    ("svs456:SvPowerFlow.q-synchronousMachine", True,
     machine_flow(lit("SynchronousMachine.minQ", "-100"), lit("SynchronousMachine.maxQ", "100"),
                  ref("SynchronousMachine.InitialReactiveCapabilityCurve", "_c"),
                  points=[[lit("CurveData.y1value", "-10")], [lit("CurveData.y1value", "-5")]]), []),
    ("svs456:SvPowerFlow.q-synchronousMachine", True,
     machine_flow(ref("SynchronousMachine.InitialReactiveCapabilityCurve", "_c"),
                  points=[[lit("CurveData.y1value", "10")]]),
     [("_pf", "Reactive power (0) is outside of the capability range [Min:10, Max:0] for SynchronousMachine _x.")]),
    ("svs456:SvPowerFlow.q-synchronousMachine", True,
     {"SV": machine_flow()["SV"]}, []),
]


@pytest.mark.parametrize("case", UNKNOWN_BOUNDS, ids=[f"{c[0]}-{i}" for i, c in enumerate(UNKNOWN_BOUNDS)])
def test_an_unknown_limit_decides_nothing_and_shows_no_infinity(tmp_path, case):
    rule, solved, docs, expected = case
    paths = list(write_files(tmp_path, docs).values())
    runs = [paths, paths[::-1]] + [[p] for p in paths] if len(paths) > 1 else [paths]
    for run in runs:
        found = velkar.validate_files(run, solved=solved, common=True, quality=True)
        if len(run) == len(paths):
            assert [(f.object_id, f.message) for f in found if f.rule_id == rule] == expected
        # Each file alone as well: no finding of any rule prints an infinite or undefined number.
        assert [f.message for f in found if INFINITE_OR_UNDEFINED.search(f.message)] == []


def test_example_set_reports_only_what_its_files_deserve():
    found = velkar.validate_files(EXAMPLE_FILES)
    # The injection's EQ limits (-1000..1000) hold its set point.
    assert not [f for f in found if "-limits" in f.rule_id]
    assert [f.rule_id for f in found if f.rule_id.startswith("prof10:")] == ["prof10:PROF10-EQ"]


@pytest.mark.parametrize("model", ["MicroGrid", "SmallGrid"])
def test_a_finding_is_reported_once(model):
    files = real_model_files(model)
    found = velkar.validate_files(files, solved=False, common=True, quality=True)
    texts = [(f.object_id, f.rule_id, f.class_, f.property, f.message, f.severity, f.name, f.description)
             for f in found]
    assert len(texts) == len(set(texts))
    # The checks that both steady-state rule sets run still report once each.
    if model == "MicroGrid":
        assert found, "the set is expected to raise some findings"
        # None of the findings that rest on EQ values the set holds remain; the one boundary point
        # without a tie flow (the HVDC point) is reached by no model of the set and is not judged.
        cross = [f for f in found if any(c in f.rule_id for c in ("-limits", "sections-value", "requiredTieFlow"))]
        assert [(f.rule_id, f.object_id) for f in cross] == []


# --- Machine power against the machine's limits: one sign for every rule -------------------------

# The SSH set point and the solved flow at a machine's terminal count what the machine takes (a
# generating machine's are negative); the unit's operating range, minQ/maxQ and the capability
# curve count what it produces. Each rule that compares them compares, and shows, the power
# produced. _sm1 has reactive limits only, _sm2 a capability curve of the same extent.
MACHINE_RULES = [
    # (rule, the power it compares, the objects it reports, the message with that power as {})
    ("sshn456:RotatingMachine.p-limits", "p", ["_sm1", "_sm2"],
     "Negated active power ({}) is outside of the range [Min:50, Max:200] of associated GeneratingUnit."),
    ("sshn456:RotatingMachine.q-limits", "q", ["_sm1"],
     "Negated reactive power ({}) is outside of the range [Min:-40, Max:60] (no ReactiveCapabilityCurve)."),
    ("sshn456:RotatingMachine-pAndQcapabilityCurveP", "p", ["_sm2"],
     "Negated active power ({}) is outside of curve x-range [50, 200]."),
    ("sshn456:RotatingMachine-pAndQcapabilityCurveQ", "q", ["_sm2"],
     "Negated reactive power ({}) is outside of curve y-range [-40, 60]."),
    ("svs456:SvPowerFlow.p-synchronousMachine", "p", ["_pf1", "_pf2"],
     "Active power ({}) is outside of the range [Min:50, Max:200] for SynchronousMachine _sm{}."),
    ("svs456:SvPowerFlow.q-synchronousMachine", "q", ["_pf1", "_pf2"],
     "Reactive power ({}) is outside of the capability range [Min:-40, Max:60] for SynchronousMachine _sm{}."),
]


def machine_set(tmp_path, p, q):
    """Two machines of one unit, both at p and q (as stored: negative produces)."""
    equipment = [
        obj("GeneratingUnit", "_gu", lit("GeneratingUnit.minOperatingP", "50"),
            lit("GeneratingUnit.maxOperatingP", "200")),
        obj("ReactiveCapabilityCurve", "_rcc"),
        obj("CurveData", "_cd1", ref("CurveData.Curve", "_rcc"), lit("CurveData.xvalue", "50"),
            lit("CurveData.y1value", "-40"), lit("CurveData.y2value", "55")),
        obj("CurveData", "_cd2", ref("CurveData.Curve", "_rcc"), lit("CurveData.xvalue", "200"),
            lit("CurveData.y1value", "-30"), lit("CurveData.y2value", "60")),
    ]
    hypothesis, state = [], []
    for n in ("1", "2"):
        curve = [ref("SynchronousMachine.InitialReactiveCapabilityCurve", "_rcc")] if n == "2" else []
        equipment += [
            obj("SynchronousMachine", "_sm" + n, ref("RotatingMachine.GeneratingUnit", "_gu"),
                lit("SynchronousMachine.minQ", "-40"), lit("SynchronousMachine.maxQ", "60"), *curve),
            obj("Terminal", "_t" + n, ref("Terminal.ConductingEquipment", "_sm" + n)),
        ]
        hypothesis.append(obj("SynchronousMachine", "_sm" + n, lit("Equipment.inService", "true"),
                              lit("RotatingMachine.p", p), lit("RotatingMachine.q", q), about=True))
        state.append(obj("SvPowerFlow", "_pf" + n, ref("SvPowerFlow.Terminal", "_t" + n), lit("SvPowerFlow.p", p),
                         lit("SvPowerFlow.q", q)))
    return write_files(tmp_path, {"EQ": equipment, "SSH": hypothesis, "SV": state})


def machine_findings(paths):
    """The SSH rules of the model not solved and the SV rules of the solved one."""
    rules = {rule for rule, _, _, _ in MACHINE_RULES}
    found = [f for f in velkar.validate_files(paths, solved=False) if f.rule_id.startswith("sshn456:")]
    found += [f for f in velkar.validate_files(paths, solved=True) if f.rule_id.startswith("svs456:")]
    return sorted((f.rule_id, f.object_id, f.message) for f in found if f.rule_id in rules)


def expected_machine_findings(shown_p, shown_q):
    """The findings of the rules that the shown (produced) p and q break; None: within."""
    shown = {"p": shown_p, "q": shown_q}
    return sorted((rule, object_id, text.format(shown[power], object_id[-1]))
                  for rule, power, objects, text in MACHINE_RULES if shown[power] is not None
                  for object_id in objects)


# Stored p and q, and the produced p and q each rule reports (None: within the limits).
MACHINE_POWER_CASES = [
    ("-120", "-30", None, None),       # producing within every limit
    ("-200", "-60", None, None),       # producing at the upper limits
    ("-50", "40", None, None),         # at the lower limits: the least power, absorbing 40 Mvar
    ("-201", "-61", "201", "61"),      # producing beyond the upper limits
    ("-49.5", "40.5", "49.5", "-40.5"),  # below the lower limits
    ("120", "50", "-120", "-50"),      # taken, not produced
    ("0", "-0", "0", None),            # at standstill: below the least power, shown without a sign
]


@pytest.mark.parametrize("case", MACHINE_POWER_CASES, ids=[f"p{c[0]}-q{c[1]}" for c in MACHINE_POWER_CASES])
def test_machine_power_rules_compare_the_power_produced(tmp_path, case):
    p, q, shown_p, shown_q = case
    paths = list(machine_set(tmp_path, p, q).values())
    assert machine_findings(paths) == expected_machine_findings(shown_p, shown_q)


# One solved flow of each official set edited past its machine's limits: (set, the flow's text as
# stored, the same text edited, the finding it then gives).
MICRO_FLOW = '<cim:SvPowerFlow rdf:ID="_fa29e085-3baf-4b70-acfa-cf79ad954ef1">\n    <cim:SvPowerFlow.p>{}<'
SMALL_FLOW = ('<cim:SvPowerFlow rdf:ID="_3f9e87df-fc64-4e8f-9ab0-7c9c2f8fdc78">\n'
              "    <cim:SvPowerFlow.p>-7</cim:SvPowerFlow.p>\n    <cim:SvPowerFlow.q>{}<")
REAL_SET_FLOW_EDITS = [
    ("MicroGrid", MICRO_FLOW.format("-118"), MICRO_FLOW.format("-250"),
     ("svs456:SvPowerFlow.p-synchronousMachine", "_fa29e085-3baf-4b70-acfa-cf79ad954ef1",
      "Active power (250) is outside of the range [Min:50, Max:200] for SynchronousMachine "
      "_550ebe0d-f2b2-48c1-991f-cebea43a21aa.")),
    # The same magnitude absorbed instead of produced: below the machine's minimum of -15.
    ("SmallGrid", SMALL_FLOW.format("-28.21581"), SMALL_FLOW.format("28.21581"),
     ("svs456:SvPowerFlow.q-synchronousMachine", "_3f9e87df-fc64-4e8f-9ab0-7c9c2f8fdc78",
      "Reactive power (-28.21581) is outside of the capability range [Min:-15, Max:45] for SynchronousMachine "
      "_04856c34-c766-11e1-8775-005056c00008.")),
]


@pytest.mark.parametrize("case", REAL_SET_FLOW_EDITS, ids=[c[0] for c in REAL_SET_FLOW_EDITS])
def test_generating_machines_of_the_real_sets_are_within_their_limits(tmp_path, case):
    name, stored, edited_text, finding = case
    files = real_model_files(name)
    rules = ("svs456:SvPowerFlow.p-synchronousMachine", "svs456:SvPowerFlow.q-synchronousMachine")
    # Every machine produces within its unit's range and its reactive limits or curve.
    assert [(f.rule_id, f.object_id) for f in velkar.validate_files(files) if f.rule_id in rules] == []
    # The rules do reach the machines: one flow past its machine's limits is reported.
    (sv,) = [f for f in files if "_SV_" in os.path.basename(f)]
    with open(sv, encoding="utf-8") as source:
        text = source.read()
    assert text.count(stored) == 1
    edited = tmp_path / os.path.basename(sv)
    edited.write_text(text.replace(stored, edited_text), encoding="utf-8")
    paths = [str(edited) if f == sv else f for f in files]
    found = [(f.rule_id, f.object_id, f.message) for f in velkar.validate_files(paths) if f.rule_id in rules]
    assert found == [finding]


def test_net_interchange_of_the_real_sets():
    # A net interchange counts import positive; a tie flow with positiveFlowIn true counts the flow
    # into its line end as flow into the area, and that line takes from the boundary node what the
    # equivalents there give. MicroGrid's BE imports 237.33126 (its equivalents take -237.33126),
    # states +237.3313 and allows 10 (pTolerance): both areas pass. SmallGrid's equivalents take
    # 210: the area exports 210 (its own solved flows at the tie-flow terminals say so too), which
    # it states as +210, the sign of an import: reported.
    rule = "sshn301:ControlArea-netInterchangeCalculation"
    text = ("The sum of the EquivalentInjections which are connected to the BoundaryPoint-s differs from the "
            "ControlArea.netInterchange. ControlArea.netInterchange= {}. Sum of the EquivalentInjections= {}.")
    assert messages(real_model_files("MicroGrid"), rule) == []
    assert messages(real_model_files("SmallGrid"), rule) == [
        ("_1f9ecd81-e069-4040-bd64-f34b0fac3a60", text.format("210", "-210")),
    ]


CHILD = textwrap.dedent(
    """
    import os, resource, sys
    import velkar
    folder, margin = sys.argv[1], int(sys.argv[2])
    paths = sorted(os.path.join(folder, f) for f in os.listdir(folder))
    expected = velkar.validate_files(paths)
    size = int(open('/proc/self/statm').read().split()[0]) * os.sysconf('SC_PAGE_SIZE')
    resource.setrlimit(resource.RLIMIT_AS, (size + margin, size + margin))
    try:
        found = velkar.validate_files(paths)
    except (RuntimeError, MemoryError) as e:
        print('refused', type(e).__name__, e)
    else:
        print('same' if [repr(f) for f in found] == [repr(f) for f in expected] else 'different', len(found))
    """
)


def test_many_files_on_a_bounded_pool_under_a_memory_limit(tmp_path):
    # 64 small files: one worker per file would need 64 thread stacks; the pool needs at most
    # one per core. Below that, the call fails with an error, never an abort.
    cores = os.cpu_count() or 1
    if cores > 24:
        pytest.skip("too many cores for the margin below to tell a bounded pool from one thread per file")
    folder = tmp_path / "set"
    folder.mkdir()
    for i in range(64):
        (folder / f"f{i:02}.xml").write_text(profile_doc("SSH", 0, obj(
            "EnergyConsumer", f"_ec{i}", lit("EnergyConsumer.p", "-1"), about=True)).replace(
            "00000000-0000-4000-8000-000000000000", f"00000000-0000-4000-8000-0000000000{i:02}"))
    env = dict(os.environ, MALLOC_ARENA_MAX="1")
    stack = 8 << 20
    for margin, wanted in ((cores * stack + (96 << 20), ("same",)), (8 << 20, ("same", "refused"))):
        run = subprocess.run([sys.executable, "-c", CHILD, str(folder), str(margin)], env=env,
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, (margin, run.returncode, run.stderr[-2000:])
        assert run.stdout.split()[0] in wanted, (margin, run.stdout, run.stderr[-2000:])


# Rules that read what another profile's file holds: the steady-state step and sections of
# equipment, the connection of the machine of highest priority, the units and tie flows of a
# control area. A call that lacks the file holding them knows nothing of them, so leaving any
# file of a real set out (or every file of one profile) adds no finding of these rules.
SOLVED_AGAINST_HYPOTHESIS = ("sm600:SvTapStep.position-SV__4", "sm600:SvShuntCompensatorSections.sections-SV__4")
READ_FROM_ANOTHER_FILE = SOLVED_AGAINST_HYPOTHESIS + ("sm456:Model-angleReference", "quality:ControlArea.noChildren")
PROFILE_OF_FILE = re.compile(r"_(EQ_BD|EQ|SSH|TP|SV|GL|DL)_")


def findings_of(paths, rules):
    return {(f.rule_id, f.object_id, f.message) for f in velkar.validate_files(paths, common=True, quality=True)
            if f.rule_id in rules}


@pytest.mark.parametrize("name", ["MicroGrid", "SmallGrid"])
def test_leaving_a_file_out_adds_no_finding_about_what_it_holds(name):
    files = real_model_files(name)
    full = findings_of(files, READ_FROM_ANOTHER_FILE)
    by_profile = {}
    for f in files:
        by_profile.setdefault(PROFILE_OF_FILE.search(os.path.basename(f)).group(1), []).append(f)
    left_outs = [[f] for f in files] + [group for group in by_profile.values() if len(group) > 1]
    for left_out in left_outs:
        added = findings_of([f for f in files if f not in left_out], READ_FROM_ANOTHER_FILE) - full
        assert added == set(), [os.path.basename(f) for f in left_out]


# A steady-state file that describes a tap changer without its step gives 0 (edited here out of
# one tap changer of each set): the solved position is reported against it.
STEP = '<cim:RatioTapChanger rdf:about="#_{}">\n    <cim:TapChanger.controlEnabled>false</cim:TapChanger.controlEnabled>\n'
REAL_SET_STEPS = [
    ("MicroGrid", "_BE_SSH_", STEP.format("83cc66dd-8d93-4a2c-8103-f1f5a9cf7e2e"),
     "<cim:TapChanger.step>14</cim:TapChanger.step>\n",
     ("sm600:SvTapStep.position-SV__4", "_83cc66dd-8d93-4a2c-8103-f1f5a9cf7e2e",
      "SvTapStep.position (14) is not the same as TapChanger.step (0) for non-regulating TapChanger.")),
    ("SmallGrid", "_SSH_", STEP.format("0488797a-c766-11e1-8775-005056c00008"),
     "<cim:TapChanger.step>1</cim:TapChanger.step>\n",
     ("sm600:SvTapStep.position-SV__4", "_0488797a-c766-11e1-8775-005056c00008",
      "SvTapStep.position (1) is not the same as TapChanger.step (0) for non-regulating TapChanger.")),
]


@pytest.mark.parametrize("case", REAL_SET_STEPS, ids=[c[0] for c in REAL_SET_STEPS])
def test_a_steady_state_file_without_the_step_gives_0(tmp_path, case):
    name, edited_file, owner, step, finding = case
    files = real_model_files(name)
    assert findings_of(files, SOLVED_AGAINST_HYPOTHESIS) == set()
    (source,) = [f for f in files if edited_file in os.path.basename(f)]
    with open(source, encoding="utf-8") as text_file:
        text = text_file.read()
    assert text.count(owner + "    " + step) == 1
    edited = tmp_path / os.path.basename(source)
    edited.write_text(text.replace(owner + "    " + step, owner), encoding="utf-8")
    assert findings_of([str(edited) if f == source else f for f in files], SOLVED_AGAINST_HYPOTHESIS) == {finding}
