"""Small sets written in any list of profiles say what the dict holds: a field read aside on an
object whose only typed description states its identifier alone is written where it reads back,
a field taken out of the dict leaves no element behind, an object named by its identifier alone
under two classes keeps the findings its own class's element gives; and, over random small sets,
edits and merges, every value a written list takes reads back, a longer list keeps what a
shorter one keeps, no document names an object it holds nothing of, and each value is written
in one document."""

import itertools
import re
import tempfile
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import velkar
from conftest import real_model_files
from schema_file import all_attributes, load_classes, profile_uris
from test_write_every_object import PROFILES
from test_written_as_read import document, every_finding, write_all

CLASSES = load_classes()
BODY = re.compile(r'<(\w+):(\w+) rdf:(?:ID="([^"]+)"|about="#([^"]+)")(?:/>|>(.*?)</\1:\2>)', re.S)
STATEMENT = re.compile(r"<\w+:(\w+\.\w+)[ >/]")


def elements(text, key):
    """The elements of a written document that name the object: (class, defines it, the keys of
    the statements it holds), in document order."""
    return [(m.group(2), m.group(3) is not None, STATEMENT.findall(m.group(5) or ""))
            for m in BODY.finditer(text) if key in (m.group(3), m.group(4))]


def named_in(documents, key):
    return sorted(p for p, text in documents.items() if elements(text, key))


def write_files(folder: Path, files):
    """The files (a header's profiles, or None for no header, and a body each) under folder."""
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for n, (profiles, body) in enumerate(files, 1):
        paths.append(str(folder / f"{n}.xml"))
        Path(paths[-1]).write_text(document(body, profiles, n), encoding="utf-8")
    return paths


def findings_of(paths, key):
    return [f for f in every_finding(paths) if f[1] == key]


# ---------------------------------------------------------------------------------------------
# A field read aside where the object's only typed description states its identifier alone, in
# a file whose profiles do not take the class: the document of a written profile that lists the
# field for the class holds it, before and after an edit of it.

ALONE_IN = [
    # (class, the profile of the file holding the identifier-alone element, the field)
    *(("EnergyConsumer", p, "IdentifiedObject.name") for p in ("DL", "DY", "EQBD", "GL", "OP", "SC", "SV", "TP")),
    *(("EnergyConsumer", "TP", f) for f in ("IdentifiedObject.shortName", "IdentifiedObject.description",
                                             "IdentifiedObject.energyIdentCodeEic")),
    ("Breaker", "TP", "IdentifiedObject.name"), ("Breaker", "GL", "IdentifiedObject.shortName"),
    ("Breaker", "EQBD", "IdentifiedObject.description"),
    ("Terminal", "DL", "IdentifiedObject.name"), ("Terminal", "GL", "IdentifiedObject.energyIdentCodeEic"),
]
TEXT_FIELDS = {"IdentifiedObject.name": ("name", "cim"), "IdentifiedObject.shortName": ("short_name", "eu"),
               "IdentifiedObject.description": ("description", "cim"),
               "IdentifiedObject.energyIdentCodeEic": ("energy_ident_code_eic", "eu")}
ALONE_WRITTEN = [["SSH", "TP"], ["EQ"], ["EQ", "SSH", "TP"], ["SSH"], PROFILES]


def lists_for(cls, attribute_key):
    """The profiles that list the field for the class."""
    [a] = [a for a in all_attributes(CLASSES, cls) if a.key == attribute_key]
    return set(a.profiles) & set(CLASSES[cls].profiles)


@pytest.mark.parametrize("typed", [False, True], ids=["untyped", "typed"])
@pytest.mark.parametrize("cls, alone, statement", ALONE_IN, ids=[f"{c}-{p}-{s[17:]}" for c, p, s in ALONE_IN])
def test_a_field_read_aside_beside_an_identifier_alone_element_reads_back(cls, alone, statement, typed, tmp_path):
    field, ns = TEXT_FIELDS[statement]
    line = f"<{ns}:{statement}>n</{ns}:{statement}>"
    described = (f'<cim:{cls} rdf:about="#_b">{line}</cim:{cls}>' if typed
                 else f'<rdf:Description rdf:about="#_b">{line}</rdf:Description>')
    paths = write_files(tmp_path / "source", [([alone], f'<cim:{cls} rdf:about="#_b"/>'), (["SSH"], described)])
    ds = velkar.PyCimDataset.decode_files(paths)
    assert ds["_b"][field] == "n"
    wrong = []
    for edit, value in (("decoded", "n"), ("edited", "edited")):
        if edit == "edited":
            d = ds["_b"]
            d[field] = "edited"
            ds["_b"] = d
        for written in ALONE_WRITTEN:
            # Read under SSH: written where a profile lists it for the class, else in SSH's document;
            # every list here holds one of them.
            assert lists_for(cls, statement) & set(written) or "SSH" in written
            back, documents = write_all(ds, tmp_path / edit / "+".join(written), written)
            holding = [p for p, t in documents.items() for _, _, keys in elements(t, "_b") if statement in keys]
            if back["_b"][field] != value or len(holding) != 1:
                wrong.append((edit, "+".join(written), back["_b"][field], holding))
    assert not wrong


# ---------------------------------------------------------------------------------------------
# A field read aside taken out of the dict: no document names the object for it, and the written
# set's findings on it are the source's.

CONTROL = ('<cim:RegulatingControl rdf:ID="_rc"><cim:IdentifiedObject.mRID>rc</cim:IdentifiedObject.mRID>'
           "<cim:IdentifiedObject.name>c</cim:IdentifiedObject.name>"
           "<cim:RegulatingControl.targetDeadband>2</cim:RegulatingControl.targetDeadband></cim:RegulatingControl>")
BREAKER = ('<cim:Breaker rdf:ID="_rc"><cim:IdentifiedObject.mRID>rc</cim:IdentifiedObject.mRID>'
           "<cim:IdentifiedObject.name>b</cim:IdentifiedObject.name>"
           "<cim:Switch.normalOpen>false</cim:Switch.normalOpen><cim:Switch.open>true</cim:Switch.open></cim:Breaker>")
TAKEN_OUT = {
    # (the equipment file's body, the field read aside, its statement)
    "deadband": (CONTROL, "target_deadband", "RegulatingControl.targetDeadband"),
    "switch open": (BREAKER, "open", "Switch.open"),
}


def take_out(ds, key, field, how):
    d = ds[key]
    if how == "pop":
        d.pop(field)
    elif how == "del":
        del d[field]
    else:
        d[field] = None
    ds[key] = d


@pytest.mark.parametrize("how", ["pop", "del", "None"])
@pytest.mark.parametrize("case", TAKEN_OUT)
def test_a_field_read_aside_taken_out_leaves_no_element_behind(case, how, tmp_path):
    body, field, statement = TAKEN_OUT[case]
    paths = write_files(tmp_path / "source", [(["EQ"], body)])
    # The source beside an empty document of each other profile written: what the written set is
    # once the field is gone (an empty steady-state document brings set-wide checks of its own).
    empty = {p: write_files(tmp_path / "empty" / p, [([p], "")])[0] for p in PROFILES if p != "EQ"}
    wrong = []
    for dropped in ("blocks kept", "blocks dropped first", "blocks dropped after"):
        ds = velkar.PyCimDataset.decode_files(paths)
        assert field in ds["_rc"]
        if dropped == "blocks dropped first":
            ds.drop_blocks()
        take_out(ds, "_rc", field, how)
        if dropped == "blocks dropped after":
            ds.drop_blocks()
        assert ds["_rc"].get(field) is None
        for written in (["SSH"], ["EQ", "SSH"], PROFILES):
            folder = tmp_path / dropped / "+".join(written)
            back, documents = write_all(ds, folder, written)
            out = [str(folder / f"{p}.xml") for p in written]
            # Beside the equipment document the findings are the source's; without it the written
            # set holds nothing of the object.
            others = [empty[p] for p in written if p != "EQ"]
            expected = findings_of(paths + others, "_rc") if "EQ" in written else []
            if ("_rc" in documents["SSH"] or any(statement in t for t in documents.values())
                    or findings_of(out, "_rc") != expected or ("EQ" in written and back["_rc"] != ds["_rc"])):
                wrong.append((dropped, "+".join(written), elements(documents["SSH"], "_rc"),
                              sorted({f[0] for f in findings_of(out, "_rc")} ^ {f[0] for f in expected})))
    assert not wrong


def test_the_official_equipment_files_field_read_aside_taken_out_leaves_no_element_behind(tmp_path):
    equipment = [f for f in real_model_files("SmallGrid") if "_EQ_0" in f]
    control = "_5f711f63-f631-45d3-b26c-33821ab2ee56"
    ds = velkar.PyCimDataset.decode_files(equipment)
    take_out(ds, control, "target_deadband", "pop")
    for written in (["SSH"], ["EQ", "OP", "SC", "SSH"]):
        back, documents = write_all(ds, tmp_path / "+".join(written), written)
        assert control not in documents["SSH"]
        assert back[control] == ds[control] if "EQ" in written else control not in back


@pytest.mark.parametrize("written", [["EQ", "EQBD", "SSH"], PROFILES], ids=["EQ+EQBD+SSH", "every"])
def test_a_name_given_to_an_object_a_steady_state_file_alone_describes_is_written_once(written, tmp_path):
    paths = write_files(tmp_path / "source", [(["SSH"], '<cim:Terminal rdf:ID="_t"><cim:ACDCTerminal.connected>true'
                                                        "</cim:ACDCTerminal.connected></cim:Terminal>")])
    ds = velkar.PyCimDataset.decode_files(paths)
    d = ds["_t"]
    d["name"] = "T"
    ds["_t"] = d
    back, documents = write_all(ds, tmp_path / "out", written)
    assert back["_t"] == ds["_t"]
    assert sum(t.count("<cim:IdentifiedObject.name>T<") for t in documents.values()) == 1
    assert sum(t.count('rdf:ID="_t"') for t in documents.values()) == 1


# ---------------------------------------------------------------------------------------------
# An object the equipment file defines, two files of one profile naming it by identifier alone
# under its class and an ancestor: the written set gives the source's findings.

@pytest.mark.parametrize("written", [["EQ", "SSH"], PROFILES], ids=["declared", "every"])
@pytest.mark.parametrize("order", ["ancestor first", "own class first"])
def test_an_object_named_by_identifier_alone_under_two_classes_keeps_its_findings(order, written, tmp_path):
    terminal = ('<cim:Terminal rdf:ID="_t"><cim:IdentifiedObject.name>t</cim:IdentifiedObject.name>'
                "<cim:IdentifiedObject.mRID>t</cim:IdentifiedObject.mRID></cim:Terminal>")
    alone = [(["SSH"], '<cim:ACDCTerminal rdf:about="#_t"/>'), (["SSH"], '<cim:Terminal rdf:about="#_t"/>')]
    if order == "own class first":
        alone.reverse()
    paths = write_files(tmp_path / "source", [(["EQ"], terminal)] + alone)
    source = findings_of(paths, "_t")
    assert "ssh:ACDCTerminal.connected-cardinality" in [f[0] for f in source]
    ds = velkar.PyCimDataset.decode_files(paths)
    back, documents = write_all(ds, tmp_path / "out", written)
    assert back["_t"] == ds["_t"]
    assert findings_of([str(tmp_path / "out" / f"{p}.xml") for p in written], "_t") == source
    assert [c for c, _, _ in elements(documents["SSH"], "_t")] == ["Terminal"], documents["SSH"]


DESCRIPTIONS_OF_NO_CLASS = [
    # a description of no class under a header whose profile does not list the control, files
    # naming the control alone as an identified object and as a control
    ("description", ["EQBD"], ["EQBD"],
     [(["EQBD"], '<rdf:Description rdf:about="#_x"><cim:IdentifiedObject.description>d'
                 '</cim:IdentifiedObject.description></rdf:Description>'),
      (None, '<cim:IdentifiedObject rdf:about="#_x"/>'), (None, '<cim:RegulatingControl rdf:about="#_x"/>')]),
    # one whose profile lists the breaker's state, read aside of an identified object
    ("in_service", ["SSH"], ["SSH"],
     [(["SSH"], '<rdf:Description rdf:about="#_x"><cim:Equipment.inService>true'
                '</cim:Equipment.inService></rdf:Description>'),
      (None, '<cim:IdentifiedObject rdf:about="#_x"/>'), (None, '<cim:Breaker rdf:about="#_x"/>')]),
    # a node's short name in a text without a header, the boundary file naming the node alone
    ("short_name", ["TP", "EQ"], ["EQ"],
     [(["TP"], '<rdf:Description rdf:about="#_x"><cim:ConnectivityNode.TopologicalNode rdf:resource="#_n"/>'
               '</rdf:Description>'),
      (["EQBD"], '<cim:IdentifiedObject rdf:about="#_x"/>'),
      (None, '<cim:ConnectivityNode rdf:about="#_x"><eu:IdentifiedObject.shortName>s'
             '</eu:IdentifiedObject.shortName></cim:ConnectivityNode>')]),
    # a line's resistance untyped under the equipment header, another equipment file naming the
    # line alone, and a steady-state file stating it again: it is the equipment document's, which
    # is not written
    ("r", ["SSH"], [],
     [(["EQ"], '<rdf:Description rdf:about="#_x"><cim:ACLineSegment.r>5</cim:ACLineSegment.r></rdf:Description>'),
      (["EQ"], '<cim:ACLineSegment rdf:about="#_x"/>'),
      (["SSH"], '<cim:ACLineSegment rdf:about="#_x"><cim:ACLineSegment.r>5</cim:ACLineSegment.r></cim:ACLineSegment>')]),
]


@pytest.mark.parametrize("field, written, holding, files", DESCRIPTIONS_OF_NO_CLASS,
                         ids=[c[0] for c in DESCRIPTIONS_OF_NO_CLASS])
def test_a_description_of_no_class_is_judged_under_the_class_the_object_ends_with(field, written, holding, files,
                                                                                    tmp_path):
    """Whichever order the files come in, decoded together, or the description and the file
    naming the object alone decoded together and merged with the third (either way round), the
    fields a description of no class states are placed as for the object's final class and the
    documents its files gave: the same documents, and the value in those that hold it, read
    alone."""
    outputs = {}
    groupings = [[order] for order in itertools.permutations(range(len(files)))]
    groupings += [[(0, 1), (2,)], [(2,), (1, 0)]]
    for n, groups in enumerate(groupings):
        folder = tmp_path / str(n)
        paths = write_files(folder / "source", files)
        ds = velkar.PyCimDataset.decode_files([paths[i] for i in groups[0]])
        for group in groups[1:]:
            ds.merge(velkar.PyCimDataset.decode_files([paths[i] for i in group]))
        back, documents = write_all(ds, folder / "out", written)
        assert ds["_x"][field] not in ("", None), groups
        if holding:
            assert back["_x"][field] == ds["_x"][field], groups
        # (the headers name the source files' models, which the order changes)
        bodies = tuple(documents[p].split("</md:FullModel>")[-1] for p in written)
        outputs.setdefault(bodies, []).append(groups)
        alone = {p: velkar.PyCimDataset.decode_str(text) for p, text in documents.items()}
        assert sorted(p for p, d in alone.items()
                      if "_x" in d.mrids() and d["_x"].get(field) not in ("", None)) == holding, groups
    assert len(outputs) == 1, list(outputs.values())


# ---------------------------------------------------------------------------------------------
# ---------------------------------------------------------------------------------------------
# Random small sets: one to five files under random headers (one or two profiles, several of one
# profile, or none) describing up to three objects, typed, untyped or by identifier alone (with or
# without its mRID, under its own class or an ancestor), in fields of several profiles; objects
# made by dict; edits of fields and of headers; merges; written in random lists of profiles.
#
# The oracle is the placement rule and the reader, not the writer: an object's home is the written
# document of its class's primary profile (of the boundary profile for an object a boundary file
# declares); the home holds every field its profile lists for the class, whatever the headers say
# now; a field the home does not list is in one written document of a profile listing field and
# class, else in the written document of a file that read it; no other document repeats it; a
# document names the object only for a field it holds or where a file named it; each document
# read alone gives the fields it holds; and the written set gives the source's findings.

POOL = {
    # class: the fields a description of it may state besides its identified object's texts
    "EnergyConsumer": ["EnergyConsumer.p", "EnergyConsumer.pfixed", "Equipment.inService"],
    "Breaker": ["Switch.open", "Switch.normalOpen", "Switch.locked"],
    "Terminal": ["ACDCTerminal.connected", "ACDCTerminal.sequenceNumber", "Terminal.TopologicalNode"],
    "RegulatingControl": ["RegulatingControl.targetDeadband", "RegulatingControl.enabled"],
    "ACLineSegment": ["ACLineSegment.r", "ACLineSegment.r0", "Equipment.inService"],
    "ConnectivityNode": ["ConnectivityNode.TopologicalNode"],
    "BaseVoltage": ["BaseVoltage.nominalVoltage"],
}
TEXTS = ["IdentifiedObject.name", "IdentifiedObject.shortName", "IdentifiedObject.description",
         "IdentifiedObject.energyIdentCodeEic"]
MRID = "IdentifiedObject.mRID"
ATTRIBUTES = {c: {a.key: a for a in all_attributes(CLASSES, c) if a.key in POOL[c] + TEXTS + [MRID]} for c in POOL}
ALL_KEYS = sorted({k for attributes in ATTRIBUTES.values() for k in attributes})
FORMS = ["typed", "untyped", "alone", "alone with mRID", "alone as an ancestor", "alone as a further ancestor"]
HOME_FORMS = ["typed", "alone", "alone with mRID"]
# The first two ancestors of each class, the classes an identifier alone may name it under.
# The parent and the grandparent of each class (its parent again where that is a root class).
ANCESTORS = {c: [CLASSES[c].parent, CLASSES[CLASSES[c].parent].parent or CLASSES[c].parent] for c in POOL}


def header_key(n):
    """The identifier of the header of the n-th file (from 0) that write_files gives."""
    return f"urn:uuid:7a1f0c2e-0000-4000-8000-{n + 1:012d}"


def value(a, key, edits=0):
    """The value of a field of an object: the same in every file stating it, another after each
    change."""
    if a.key == MRID and not edits:
        return key[1:]
    n = 1 + ALL_KEYS.index(a.key) + 50 * int(key[2:]) + 1000 * edits + (500 if key[1] == "m" else 0)
    return {"string": f"{a.name}{key}" + "-edited" * edits, "double": n + 0.5, "integer": n,
            "boolean": edits % 2 == 0, "ref": f"_z{n}"}[a.kind]


def statement(a, key):
    v = value(a, key)
    if a.kind == "ref":
        return f'<{a.ns}:{a.key} rdf:resource="#{v}"/>'
    text = ("true" if v else "false") if isinstance(v, bool) else str(v)
    return f"<{a.ns}:{a.key}>{text}</{a.ns}:{a.key}>"


def _dict_keys():
    """The dict key of each pooled field, as a decode names it."""
    out = {}
    for c, attributes in ATTRIBUTES.items():
        blank = velkar.PyCimDataset.decode_str(document(f'<cim:{c} rdf:ID="_x"/>'))["_x"]
        for key, a in attributes.items():
            d = velkar.PyCimDataset.decode_str(document(f'<cim:{c} rdf:ID="_x">{statement(a, "_o0")}</cim:{c}>'))["_x"]
            [field] = [k for k in d if d[k] != blank.get(k)]
            out[c, key] = field
    return out


DICT_KEYS = _dict_keys()
BLANK = {c: velkar.PyCimDataset.decode_str(document(f'<cim:{c} rdf:ID="_x"/>'))["_x"] for c in POOL}
STATEMENT_OF = {(c, f): k for (c, k), f in DICT_KEYS.items()}

HEADERS = st.one_of(
    st.none(),
    st.lists(st.sampled_from(PROFILES), min_size=1, max_size=2, unique=True),
    # several files of one profile
    st.sampled_from([["EQ"], ["SSH"], ["TP"], ["EQBD"]]))


@st.composite
def small_sets(draw):
    headers = draw(st.lists(HEADERS, min_size=1, max_size=5))
    classes = draw(st.lists(st.sampled_from(sorted(POOL)), min_size=1, max_size=3))
    files = [[] for _ in headers]
    for i, c in enumerate(classes):
        key = f"_o{i}"
        home = draw(st.integers(0, len(headers) - 1))
        for n in range(len(headers)):
            if n != home and not draw(st.booleans()):
                continue
            # The home description types the object with its own class.
            form = draw(st.sampled_from(FORMS if n != home else HOME_FORMS))
            stated = []
            if form in ("typed", "untyped"):
                stated = draw(st.lists(st.sampled_from(sorted(ATTRIBUTES[c])), min_size=1, max_size=3, unique=True))
            elif form == "alone with mRID":
                stated = [MRID]
            defines = n == home and draw(st.booleans())
            files[n].append((key, form, stated, defines))
    made = draw(st.lists(st.tuples(
        st.sampled_from(sorted(POOL)), st.lists(st.sampled_from(ALL_KEYS), max_size=3, unique=True),
        st.sampled_from(["assigned", "merged"])), max_size=2))
    made = [(c, [k for k in stated if k in ATTRIBUTES[c]], how) for c, stated, how in made]
    count = len(classes) + len(made)
    edits = draw(st.lists(st.one_of(
        st.tuples(st.just("assign back"), st.integers(0, count - 1)),
        st.tuples(st.just("drop"), st.integers(0, count - 1), st.sampled_from(["pop", "del", "None"]),
                  st.integers(0, 20)),
        st.tuples(st.just("give"), st.integers(0, count - 1), st.integers(0, 20)),
        st.tuples(st.just("drop blocks")),
        st.tuples(st.just("del header"), st.integers(0, len(headers) - 1)),
        st.tuples(st.just("header profiles"), st.integers(0, len(headers) - 1),
                  st.lists(st.sampled_from(PROFILES), max_size=2, unique=True))), max_size=3))
    merge = None
    if len(headers) > 1 and draw(st.booleans()):
        merge = draw(st.lists(st.integers(0, len(headers) - 1), min_size=1, max_size=len(headers) - 1, unique=True))
    first = draw(st.lists(st.sampled_from(PROFILES), min_size=1, max_size=4, unique=True))
    more = draw(st.lists(st.sampled_from([p for p in PROFILES if p not in first]), min_size=1, max_size=3,
                         unique=True))
    undo = draw(st.tuples(st.sampled_from(UNDOS), st.integers(0, count - 1), st.integers(0, 20)))
    return {"headers": headers, "classes": classes, "files": files, "edits": edits, "merge": merge,
            "written": [first, first + more, PROFILES], "made": made, "undo": undo}


def body_of(descriptions, classes):
    out = []
    for key, form, stated, defines in descriptions:
        c = classes[int(key[2:])]
        tag = {"untyped": "rdf:Description", "alone as an ancestor": f"cim:{ANCESTORS[c][0]}",
               "alone as a further ancestor": f"cim:{ANCESTORS[c][1]}"}.get(form, f"cim:{c}")
        naming = f'rdf:ID="{key}"' if defines else f'rdf:about="#{key}"'
        inner = "".join(statement(ATTRIBUTES[c][k], key) for k in stated)
        out.append(f"<{tag} {naming}>{inner}</{tag}>" if inner else f"<{tag} {naming}/>")
    return "".join(out)


def decoded(case, folder):
    """The case's files written and decoded (in two datasets merged, when it says so), the objects
    made by dict added, and for each file the descriptions the dataset holds: an untyped one joins
    an object only a file decoded with it types."""
    paths = write_files(folder, [(h, body_of(f, case["classes"])) for h, f in zip(case["headers"], case["files"])])
    groups = [list(range(len(paths)))]
    if case["merge"] is not None:
        groups = [sorted(case["merge"]), [n for n in range(len(paths)) if n not in case["merge"]]]
    ds = velkar.PyCimDataset.decode_files([paths[n] for n in groups[0]])
    for group in groups[1:]:
        ds.merge(velkar.PyCimDataset.decode_files([paths[n] for n in group]))
    kept = []
    for group in groups:
        typed = {key for n in group for key, form, _, _ in case["files"][n] if form != "untyped"}
        kept += [(n, d) for n in group for d in case["files"][n] if d[1] != "untyped" or d[0] in typed]
    for j, (c, stated, how) in enumerate(case.get("made", [])):
        key = f"_m{j}"
        # A dict holds the identified object's texts, empty where not given.
        d = {f: v for f, v in BLANK[c].items() if f != "id"}
        d.update({DICT_KEYS[c, k]: value(ATTRIBUTES[c][k], key) for k in stated})
        if how == "merged":
            new = velkar.PyCimDataset.decode_str(document(""))
            new[key] = d
            ds.merge(new)
        else:
            ds[key] = d
    return ds, sorted(kept, key=lambda x: x[0]), paths


def listing_for(cls, k):
    """The profiles that list the field for the class, or carry it: the one profile of a field of
    one profile, which lists the field's own class."""
    a = ATTRIBUTES[cls][k]
    carried = set(a.profiles) if len(a.profiles) == 1 and a.profiles[0] in CLASSES[a.owner].profiles else set()
    return lists_for(cls, k) | carried


class Facts:
    """What the files said of each object, kept in step with the edits: the headers of the files
    that declared it (rdf:ID), described it, stated each of its fields or named it by identifier
    alone."""

    def __init__(self, case, kept):
        self.cls = {f"_o{i}": c for i, c in enumerate(case["classes"])}
        self.cls.update({f"_m{j}": c for j, (c, _, _) in enumerate(case.get("made", []))})
        self.keys = list(self.cls)
        self.declared_in = {key: [] for key in self.keys}  # headers (a list of profiles, or []) of defining files
        self.described = {key: set() for key in self.keys}  # profiles of the headers of files describing it
        self.read = {}  # (key, statement) -> the headers of the files stating it
        self.alone = {key: [] for key in self.keys}  # headers of the files naming it by identifier alone
        self.headers = {n: set(h) for n, h in enumerate(case["headers"]) if h}
        self.declared = set().union(*self.headers.values())
        self.headers_edited = False
        self.by_file = {key: [] for key in self.keys}  # the headers of the files describing it, one per file
        self.typed_under = {}  # the headers of the files giving it its class
        self.untyped = set()  # the objects a file describes on a description of no class
        self.gave = {}  # the headers of the files giving it more than its identifier
        for n, (key, form, stated, defines) in kept:
            header = case["headers"][n] or []
            self.described[key] |= set(header)
            self.by_file[key].append(header)
            if form != "untyped" and "ancestor" not in form:
                self.typed_under.setdefault(key, []).append(header)
            if form == "untyped":
                self.untyped.add(key)
            if not form.startswith("alone"):
                self.gave.setdefault(key, []).append(header)
            if defines:
                self.declared_in[key].append(header)
            if form.startswith("alone") and not stated:
                self.alone[key].append(header)
            for k in stated:
                self.read.setdefault((key, k), []).append(header)

    def times(self, key, k):
        return len(self.read.get((key, k), [])) or 1

    def held(self, ds, key):
        """The pooled fields the dict holds a value of, as statement keys."""
        c, d = self.cls[key], ds[key]
        return sorted(STATEMENT_OF[c, f] for f in d if (c, f) in STATEMENT_OF and d[f] not in ("", None))

    def from_boundary(self, key):
        """Whether the object is the boundary set's: of a class the boundary profile lists, read
        from a file whose header declares that profile and from none declaring its class's primary
        one (which defines an object a file joins the model and the boundary set in, and one a
        model's file declares by its identifier alone)."""
        c = self.cls[key]
        primary = CLASSES[c].profiles[0]
        headers = [set(h) for h in self.by_file[key]]
        return ("EQBD" in CLASSES[c].profiles and "EQBD" in self.described[key]
                and not any(primary in h for h in headers))

    def homes(self, key, written):
        """The document that is the object's home: the boundary one for the boundary set's objects
        (none where it is not written: a model's documents do not repeat the boundary set), else
        its class's primary one."""
        c = self.cls[key]
        if self.from_boundary(key):
            return {"EQBD"} & set(written)
        return {CLASSES[c].profiles[0]} & set(written)

    def left_to_boundary(self, key, k, written):
        """Whether the field is one the unwritten boundary document would hold: no other document
        need hold it, and at most one that lists it or of a file that read it may."""
        return (self.from_boundary(key) and "EQBD" not in written
                and "EQBD" in listing_for(self.cls[key], k))

    def read_aside(self, key, k):
        """Whether the files stated the field under headers none of whose profiles writes it for
        the class: one that lists both and declares the class (its primary profile, the boundary
        one) or is the field's own."""
        c = self.cls[key]
        takers = {ATTRIBUTES[c][k].profiles[0], CLASSES[c].profiles[0]} | ({"EQBD"} & set(CLASSES[c].profiles))
        headers = [set(h) for h in self.read.get((key, k), []) if h]
        # (a file that states it under a header that writes it makes it no field read aside)
        return bool(headers) and all(not lists_for(c, k) & h & takers for h in headers)

    def of_model(self, key):
        """Whether a file whose header declares its class's primary profile describes it: it is a
        model's object, which the boundary document does not take whatever the call writes."""
        primary = CLASSES[self.cls[key]].profiles[0]
        return any(primary in h for h in self.by_file[key])

    def allowed(self, key, k, written):
        """The written documents one of which holds the field. A field whose own profile a header
        of the set declares is that profile's document's, or the home's where that lists it: a
        document of another profile does not repeat it (none where neither is written)."""
        listing = listing_for(self.cls[key], k) & set(written)
        # The boundary document does not take a model's object: a field of it read aside goes there
        # on a description of no class, or to a document of a file that read it.
        left = set()
        if self.of_model(key):
            left = listing & {"EQBD"} if self.read_aside(key, k) else set()
            listing -= {"EQBD"}
        own = ATTRIBUTES[self.cls[key]][k].profiles[0]
        if k != MRID and own in getattr(self, "declared_now", self.declared) and not self.read_aside(key, k):
            boundary = set() if self.of_model(key) else {"EQBD"}
            return (self.homes(key, written) | {own} | boundary) & listing
        home = self.homes(key, written) & listing
        if home:
            return home
        if listing:
            return listing
        if not self.read_aside(key, k):
            return set()
        return left | {p for h in self.read.get((key, k), []) for p in h if p in written}

    def apply(self, ds, edit):
        if edit[0] == "drop blocks":
            ds.drop_blocks()
            return
        if edit[0] in ("del header", "header profiles"):
            hk = header_key(edit[1])
            if hk not in ds.mrids():
                return
            self.headers_edited = True
            if edit[0] == "del header":
                del ds[hk]
                self.headers.pop(edit[1], None)
            else:
                d = ds[hk]
                d["profile"] = [profile_uris()[p] for p in edit[2]]
                ds[hk] = d
                self.headers[edit[1]] = set(edit[2])
            self.declared_now = set().union(*self.headers.values())
            return
        key = self.keys[edit[1] % len(self.keys)]
        c = self.cls[key]
        d = ds[key]
        if edit[0] == "drop":
            held = self.held(ds, key)
            if not held:
                return
            k = held[edit[3] % len(held)]
            field = DICT_KEYS[c, k]
            if isinstance(d[field], str) and k in TEXTS + [MRID]:
                d[field] = ""  # the identified object's texts are always in the dict, empty when unstated
            else:
                {"pop": lambda: d.pop(field), "del": lambda: d.__delitem__(field),
                 "None": lambda: d.__setitem__(field, None)}[edit[2]]()
            # A field read aside, taken out and given back, is read aside again where it was.
            if self.read_aside(key, k):
                self.taken_out = getattr(self, "taken_out", {})
                self.taken_out[key, k] = self.read[key, k]
            self.read.pop((key, k), None)
        elif edit[0] == "give":
            names = sorted(ATTRIBUTES[c])
            a = ATTRIBUTES[c][names[edit[2] % len(names)]]
            field = DICT_KEYS[c, a.key]
            changes = getattr(self, "changes", {})
            self.changes = changes
            if a.key in self.held(ds, key):
                # A changed value is still the one the files read: where they read it, it stays.
                changes[key, a.key] = changes.get((key, a.key), 0) + 1
                self.read[key, a.key] = self.read.get((key, a.key), [])
            elif (key, a.key) in getattr(self, "taken_out", {}):
                changes[key, a.key] = 0
                self.read[key, a.key] = self.taken_out.pop((key, a.key))
            else:
                # A value given anew no file read.
                changes[key, a.key] = 0
                self.read.pop((key, a.key), None)
            d[field] = value(a, key, changes[key, a.key])
        ds[key] = d


UNDOS = ["pop back", "change back", "delete back"]


def undo_edit(ds, key, kind, pick):
    """An edit of the object and its undo: a field taken out and given back, a value changed and
    changed back, the object deleted and given back."""
    keep = ds[key]
    if kind == "delete back":
        del ds[key]
        ds[key] = keep
        return None
    # The identified object's texts are always in the dict: they can be changed, not taken out.
    texts = {"name", "short_name", "description", "energy_ident_code_eic", "m_rid"} if kind == "pop back" else set()
    fields = sorted(f for f, v in keep.items() if f not in {"_type", "id"} | texts and v not in (None, []))
    if not fields:
        return None
    field = pick if isinstance(pick, str) else fields[pick % len(fields)]
    d = dict(keep)
    if kind == "pop back":
        d.pop(field)
    else:
        v = d[field]
        d[field] = (not v) if isinstance(v, bool) else v + 1 if isinstance(v, (int, float)) else f"{v}-other"
    ds[key] = d
    ds[key] = keep
    return field


def read_as_ancestor(facts, key, got, written):
    """Whether the written set reads the object back as an ancestor of its class only because no
    written document of its class's profiles types it (the boundary one does not take a model's
    object): a steady-state document alone carries a line's state under cim:Equipment, as the
    official steady-state files do."""
    c = facts.cls[key]
    typing = set(CLASSES[c].profiles) - ({"EQBD"} if facts.of_model(key) else set())
    ancestors, at = set(), CLASSES[c].parent
    while at:
        ancestors.add(at)
        at = CLASSES[at].parent
    return got in ancestors and not typing & set(written)


def findings_on(paths, keys):
    return [f for f in every_finding(paths) if f[1] in keys]


def faults(case, folder):
    """What the documents of each written list say against the rule and the dict."""
    ds, kept, paths = decoded(case, folder / "source")
    facts = Facts(case, kept)
    out = []
    for key, c in facts.cls.items():
        if ds[key]["_type"] != c:
            out.append(("decoded as another class", key, ds[key]["_type"]))
    for edit in case["edits"]:
        facts.apply(ds, edit)
    kept_by, documents, every_written = [], {}, []
    for written in case["written"]:
        name = "+".join(written)
        back, documents = write_all(ds, folder / f"w{len(kept_by)}", written)
        every_written.append(documents)
        alone = {p: velkar.PyCimDataset.decode_str(text) for p, text in documents.items()}
        kept_by.append(set())
        for key in facts.keys:
            c = facts.cls[key]
            d, b = ds[key], back[key] if key in back.mrids() else {}
            kept_by[-1] |= {(key, f) for f in d if f != "_type" and f in b and b[f] == d[f]}
            if b and b["_type"] != c and not read_as_ancestor(facts, key, b["_type"], written):
                out.append(("read back as another class", name, key, b["_type"]))
            for field, v in b.items():
                # no document says what the dict does not hold
                if field not in ("_type", "id") and v not in ("", None) and v != d.get(field):
                    out.append(("read back other", name, key, field, d.get(field), v))
            held = facts.held(ds, key)
            holding = {}  # statement -> the documents holding it on the object's elements
            defined = 0
            # The documents naming the object under its own class.
            own = [p for p, text in documents.items() for cls, _, _ in elements(text, key) if cls == c]
            for p, text in documents.items():
                for cls, defines, keys in elements(text, key):
                    defined += defines
                    for k in keys:
                        holding.setdefault(k, []).append(p)
                    # a document names the object for a field it holds, or where a file named it, or
                    # in its home to give it its class
                    typing = cls == c and (p in facts.homes(key, written) or own == [p])
                    if not set(keys) & set(held) and p not in facts.described[key] and not typing:
                        out.append(("named for nothing", name, p, key, cls, keys))
            if defined > 1:
                out.append(("defined twice", name, key, named_in(documents, key)))
            for k, where in holding.items():
                if k in ATTRIBUTES[c] and k not in held:
                    out.append(("written though the dict holds none", name, key, k, where))
            homes = facts.homes(key, written)
            # Where the call writes no document of the object's class's profiles that takes it (the
            # boundary one does not take a model's object) and none types it (a field read aside
            # under a model's header, written in that file's other profile's document on a
            # description of no class), the written set does not read it back.
            typing = set(CLASSES[c].profiles) - ({"EQBD"} if facts.of_model(key) else set())
            untyped = not b and not set(written) & typing
            for k in held:
                field, where = DICT_KEYS[c, k], holding.get(k, [])
                allowed = facts.allowed(key, k, written)
                if facts.left_to_boundary(key, k, written):
                    may = {p for h in facts.read.get((key, k), []) for p in h if p in written}
                    may |= listing_for(c, k) & set(written)
                    if set(where) - may or (k != MRID and len(where) > facts.times(key, k)):
                        out.append(("written though the boundary document is not", name, key, k, where))
                    continue
                if k == MRID:
                    # The mRID names the object wherever it is written: the home holds it where it
                    # names the object, another document may, and it puts the object in no other
                    # document.
                    allowed = homes & set(named_in(documents, key))
                    if allowed and b.get(field) != d[field] and not untyped:
                        out.append(("lost", name, key, field, d[field], b.get(field)))
                    elif allowed and not set(where) & allowed:
                        out.append(("misplaced", name, key, k, where, sorted(allowed)))
                else:
                    # (a) the written set gives every field a written document may hold
                    if allowed and b.get(field) != d[field] and not untyped:
                        out.append(("lost", name, key, field, d[field], b.get(field)))
                    # one document holds it, one the rule allows; a document of a profile whose file
                    # described the object may say it again beside it where it lists it (a topology
                    # file's names of terminals stay in the topology document: the dataset keeps
                    # which documents described an object, not which stated each field)
                    stated = facts.described[key] & lists_for(c, k) & set(written)
                    if not allowed and set(where) - stated:
                        out.append(("written where nothing places it", name, key, k, where))
                    elif allowed and not set(where) & allowed or set(where) - allowed - stated:
                        out.append(("misplaced", name, key, k, where, sorted(allowed)))
                    elif len(where) > max(facts.times(key, k), len(set(where) & stated) + 1):
                        out.append(("written twice", name, key, k, where))
                # (e) the home, read alone, gives every field its profile lists for the class
                for home in homes & lists_for(c, k) & set(where):
                    got = alone[home][key] if key in alone[home].mrids() else {}
                    if got.get(field) != d[field] or got.get("_type") != c:
                        out.append(("home alone lacks", name, home, key, field, d[field], got.get(field),
                                    got.get("_type")))
                if (len(homes & lists_for(c, k)) == 1 and not homes & lists_for(c, k) & set(where)
                        and (k != MRID or homes & set(named_in(documents, key)))):
                    out.append(("not in its home", name, sorted(homes), key, k, where))
                # each document of a profile of the class, read alone, gives a field it holds where it
                # gives the object its class
                for p in set(where) & set(CLASSES[c].profiles):
                    got = alone[p][key] if key in alone[p].mrids() else {}
                    if got.get("_type") == c and got.get(field) != d[field]:
                        out.append(("document alone lacks", name, p, key, field))
    # (b) a longer list keeps what a shorter one keeps
    for shorter, longer, (a, b) in zip(case["written"], case["written"][1:], zip(kept_by, kept_by[1:])):
        out += [("kept by fewer", "+".join(shorter), "+".join(longer), key, field) for key, field in sorted(a - b)]
    # (f) written in the profiles the source's headers declare, the findings on each object are the
    # source's (a document of another profile brings checks of its own)
    # (a set merged from files decoded one by one drops what no file of its own types: the files
    # validated together say more than the dataset holds)
    plain = all(e[0] == "assign back" for e in case["edits"]) and not case.get("made") and not case["merge"]
    if plain and facts.declared:
        declared = [p for p in PROFILES if p in facts.declared]
        out += findings_differ(ds, facts, paths, folder / "declared", declared)
    # (g) an edit and its undo write the unedited bytes
    if case.get("undo"):
        kind, which, pick = case["undo"]
        key = facts.keys[which % len(facts.keys)]
        field = undo_edit(ds, key, kind, pick)
        for n, (written, before) in enumerate(zip(case["written"], every_written)):
            after = write_files_of(ds, folder / f"undo{n}", written)
            changed = [p for p, x in zip(written, after) if Path(x).read_text(encoding="utf-8") != before[p]]
            if changed:
                out.append(("undo changed bytes", "+".join(written), kind, key, field, changed))
    return out


def findings_differ(ds, facts, paths, folder, written):
    """The written set's findings on each object against the source's (a check of identifiers'
    syntax aside: it judges the test's own keys), for each object whose fields the rule keeps in
    documents of the profiles that read them: a field the rule moves meets other documents'
    checks, and one it writes nowhere none."""
    def read_in(key, k):
        return {p for h in facts.read.get((key, k), []) for p in h}
    def allowed(key, k):
        return facts.homes(key, written) if k == MRID else facts.allowed(key, k, written)
    # (a field the rule places in documents other than those of the files that stated it, or in
    # none, or takes out of a document that stated it)
    moved = {key for key in facts.keys for k in facts.held(ds, key)
             if not allowed(key, k) or allowed(key, k) ^ (read_in(key, k) & set(written))}
    # So is an object that no file of a profile of its class gives its class, or one a file
    # describes without a class (no such profile's checks read it as of its class there, where its
    # written document types it), one that several files of a profile describe (the one document of
    # the profile holds what they say joined, and its checks see the join), and one a file declaring
    # two profiles of its class describes (the written set defines it in one document of them, and
    # the other's checks do not see it).
    for key in facts.keys:
        files = [h for h in facts.by_file[key] if h]
        profiles = set(CLASSES[facts.cls[key]].profiles)
        typed = [set(h) for h in facts.typed_under.get(key, [])]
        primary = CLASSES[facts.cls[key]].profiles[0]
        if (not any(h & profiles for h in typed) or key in facts.untyped
                or any(len([h for h in files if p in h]) > 1 for p in facts.described[key])
                or any(len(set(h) & profiles) > 1 for h in files)
                # typed by a model's file and by the boundary set's: defined once, in the model's
                # document, the boundary document's checks do not see it
                or (any(primary in h for h in typed) and any("EQBD" in h for h in typed))):
            moved.add(key)
    def findings(paths):
        return {f for f in findings_on(paths, facts.keys) if f[3] != "rdf:ID"}
    source, out = findings(paths), write_files_of(ds, folder, written)
    got = findings(out)
    gained = sorted(f for f in got - source if f[1] not in moved)
    lost = sorted(f for f in source - got if f[1] not in moved)
    faults = [("findings", "+".join(written), "gained", gained[:3], "lost", lost[:3])] if gained or lost else []
    back = velkar.PyCimDataset.decode_files(out)
    for key in facts.keys:
        if key in back.mrids() and back[key]["_type"] != facts.cls[key]:
            faults.append(("read back as another class", "+".join(written), key, back[key]["_type"]))
    return faults


def write_files_of(ds, folder, written):
    folder.mkdir(parents=True, exist_ok=True)
    ds.write_xml_files(str(folder), written)
    return [str(folder / f"{p}.xml") for p in written]


def shown(case):
    """The case as its files' texts, edits and written lists, for a failure's message."""
    lines = []
    for n, (h, f) in enumerate(zip(case["headers"], case["files"]), 1):
        lines.append(f"file {n} {h}: {body_of(f, case['classes'])}")
    lines.append(f"made {case.get('made')} edits {case['edits']} merge {case['merge']} undo {case.get('undo')}")
    lines.append(f"written {case['written'][:2]}")
    return "\n".join(lines)


@settings(max_examples=300, deadline=None, derandomize=True, database=None)
@given(small_sets())
def test_small_sets_written_in_any_profiles_say_what_the_dict_holds(case):
    with tempfile.TemporaryDirectory() as tmp:
        found = faults(case, Path(tmp))
    assert not found, shown(case) + "\n" + "\n".join(map(str, found[:6]))


def a_case(files, classes, written, edits=(), merge=None, made=(), undo=None):
    """A case of the random sets' shape: files as (header, [(key, form, stated fields, defines)])."""
    return {"headers": [h for h, _ in files], "classes": classes, "files": [f for _, f in files],
            "edits": list(edits), "merge": merge, "written": written, "made": list(made), "undo": undo}


NAME, SHORT, SEQUENCE = "IdentifiedObject.name", "IdentifiedObject.shortName", "ACDCTerminal.sequenceNumber"
DESCRIPTION, NODE, DEADBAND = "IdentifiedObject.description", "Terminal.TopologicalNode", "RegulatingControl.targetDeadband"
GIVE_NAME = ("give", 0, sorted(ATTRIBUTES["BaseVoltage"]).index(NAME))
CONTROL_FIELDS = [MRID, NAME, DEADBAND]
FOUND = {
    # What the random sets found, each kept as its smallest case.
    "a terminal's name, the equipment header deleted, a topology file giving its node": a_case(
        [(["EQ"], [("_o0", "typed", [NAME, SEQUENCE], True)]), (["TP"], [("_o0", "typed", [NODE], False)])],
        ["Terminal"], [["EQ", "TP"], ["EQ", "TP", "SSH"], PROFILES], edits=[("del header", 0)]),
    "a control's deadband read aside, taken out and given back": a_case(
        [(["EQ"], [("_o0", "typed", CONTROL_FIELDS, True)])], ["RegulatingControl"], [["EQ"], ["EQ", "SSH"]],
        undo=("pop back", 0, "target_deadband")),
    "a control with a deadband read aside, deleted and given back": a_case(
        [(["EQ"], [("_o0", "typed", CONTROL_FIELDS, True)])], ["RegulatingControl"], [["EQ"], ["EQ", "SSH"]],
        undo=("delete back", 0, 0)),
    "a name given to a base voltage a topology and state file names by identifier alone, beside the equipment": a_case(
        [(["TP", "SV"], [("_o0", "alone", [], False)]), (["EQ"], [])], ["BaseVoltage"],
        [["EQ", "TP", "SV"], PROFILES], edits=[GIVE_NAME]),
    "a name given to a base voltage a topology file describes untyped, beside the equipment": a_case(
        [(["TP"], [("_o0", "untyped", [DESCRIPTION], False), ("_o0", "alone", [], False)]), (["EQ"], [])],
        ["BaseVoltage"], [["EQ", "TP"], PROFILES], edits=[GIVE_NAME]),
    "a line a steady-state file names by identifier alone": a_case(
        [(["SSH"], [("_o0", "alone", [], False)])], ["ACLineSegment"], [["EQ"], ["EQ", "EQBD"]]),
    "a line's resistance read aside in a short-circuit file, taken out and given back": a_case(
        [(["SC"], [("_o0", "typed", ["ACLineSegment.r"], False)])], ["ACLineSegment"], [["EQ"], PROFILES],
        undo=("pop back", 0, "r")),
    "a base voltage's name, the equipment header deleted, written beside the topology but not the equipment": a_case(
        [(["EQ"], [("_o0", "typed", [MRID, NAME], True)])], ["BaseVoltage"], [["SV", "TP"], ["SV", "TP", "OP"]],
        edits=[("del header", 0)]),
    "a node's name read aside in a steady-state file, the boundary document defining the node beside the topology": a_case(
        [(["SSH"], [("_o0", "typed", [NAME, "ConnectivityNode.TopologicalNode"], False)]), (["EQBD"], []), (["TP"], [])],
        ["ConnectivityNode"], [["EQBD", "TP"], ["OP", "EQBD", "DY", "SV", "TP"]]),
    "a breaker only boundary files give, one naming it by identifier alone, written beside the steady state": a_case(
        [(["EQBD"], [("_o0", "typed", [DESCRIPTION], False)]), (["EQBD"], [("_o0", "alone", [], False)])],
        ["Breaker"], [["EQBD", "SSH"], ["SSH", "SV", "DY", "GL", "EQBD", "TP"]]),
    "a consumer named by identifier alone under two ancestors in two steady-state files": a_case(
        [(["EQ"], [("_o0", "typed", [MRID, NAME], True)]), (["SSH"], [("_o0", "alone as an ancestor", [], False)]),
         (["SSH"], [("_o0", "alone as a further ancestor", [], False)])], ["EnergyConsumer"], [["EQ", "SSH"], PROFILES]),
    "a name read aside beside an identifier-alone element": a_case(
        [(["TP"], [("_o0", "alone", [], False)]), (["SSH"], [("_o0", "untyped", [NAME], False)])],
        ["EnergyConsumer"], [["SSH", "TP"], ["SSH", "TP", "EQ"], PROFILES]),
    "a short name read aside beside an identifier-alone element, both in files of no profile of the class": a_case(
        [(["GL"], [("_o0", "typed", [SHORT, "Equipment.inService"], False)]), (["EQBD"], [("_o0", "alone", [], False)])],
        ["EnergyConsumer"], [["EQ"], ["EQ", "SSH"], PROFILES]),
    "the same, of two datasets merged": a_case(
        [(["GL"], [("_o0", "typed", [SHORT, "Equipment.inService"], False)]), (["EQBD"], [("_o0", "alone", [], False)])],
        ["EnergyConsumer"], [["TP"], ["TP", "EQ"], PROFILES], merge=[0]),
    "a deadband read aside taken out": a_case(
        [(["EQ"], [("_o0", "typed", [MRID, NAME, "RegulatingControl.targetDeadband"], True)])],
        ["RegulatingControl"], [["SSH"], ["SSH", "EQ"], PROFILES], edits=[("drop", 0, "pop", 2)]),
    "a switch's state read aside taken out, blocks dropped": a_case(
        [(["EQ"], [("_o0", "typed", [MRID, "Switch.open"], True)])],
        ["Breaker"], [["SSH"], ["SSH", "EQ"], PROFILES], edits=[("drop blocks",), ("drop", 0, "del", 1)]),
    "an identifier alone with its mRID in a file of no profile of the class": a_case(
        [(["GL"], [("_o0", "alone with mRID", [MRID], False)])], ["Breaker"], [["SSH"], ["SSH", "DL"], PROFILES]),
    "an identifier with its mRID in a file of no profile of the class, a boundary class": a_case(
        [(["SSH"], [("_o0", "alone with mRID", [MRID], False)])], ["BaseVoltage"], [["EQBD"], ["EQBD", "EQ"], PROFILES]),
    "a boundary field read aside in a file of no profile of the class": a_case(
        [(["SSH"], [("_o0", "typed", ["BaseVoltage.nominalVoltage"], False)])], ["BaseVoltage"],
        [["EQ"], ["EQ", "EQBD"], PROFILES]),
    "a name given to an object the steady state alone describes": a_case(
        [(["SSH"], [("_o0", "typed", ["ACDCTerminal.connected"], True)])], ["Terminal"],
        [["EQ", "SSH"], ["EQ", "SSH", "EQBD"], PROFILES], edits=[("give", 0, 5)]),
    "a name given to an object of a state and boundary file": a_case(
        [(["SV", "EQBD"], [("_o0", "alone with mRID", [MRID], False)])], ["Terminal"],
        [["SV"], ["SV", "EQBD"], PROFILES], edits=[("give", 0, 5)]),
    "a boundary terminal's equipment field read aside, written with the equipment": a_case(
        [(["EQBD"], [("_o0", "typed", [SEQUENCE, SHORT], False)])], ["Terminal"],
        [["EQ"], ["EQ", "EQBD"], PROFILES]),
    "a field of no declared profile read under two that list it": a_case(
        [(None, []), (["TP", "DY"], [("_o0", "typed", ["IdentifiedObject.description"], False)])], ["Terminal"],
        [["EQ"], ["EQ", "EQBD"], PROFILES]),
    "a field of no declared profile of an object no header describes": a_case(
        [(None, [("_o0", "typed", ["IdentifiedObject.description"], False)]), (["TP"], [])], ["BaseVoltage"],
        [["EQ"], ["EQ", "EQBD"], PROFILES]),
    "a field of no declared profile beside the boundary document": a_case(
        [(None, []), (["TP"], []), (["SSH"], [("_o0", "typed", ["IdentifiedObject.description"], False)])],
        ["ConnectivityNode"], [["TP"], ["TP", "EQBD"], PROFILES]),
    "a line only a steady-state file gives, with a short-circuit field": a_case(
        [(["SSH"], [("_o0", "typed", ["ACLineSegment.r0", "Equipment.inService"], False)])], ["ACLineSegment"],
        [["EQ"], ["EQ", "SSH"], PROFILES]),
    "a field of a header's other profile, its own one not written": a_case(
        [(["EQ", "DY"], [("_o0", "typed", ["IdentifiedObject.description"], False)])], ["Terminal"],
        [["EQBD"], ["EQBD", "SSH", "DY"], PROFILES]),
    "an identifier alone in a file of no profile of the class, the boundary set typing it": a_case(
        [(["SSH"], [("_o0", "alone", [], False)]), (["EQBD"], [("_o0", "typed", ["BaseVoltage.nominalVoltage"], False)])],
        ["BaseVoltage"], [["EQ"], ["EQ", "EQBD"], PROFILES]),
    "a name in the state document an edit keeps the terminal in, the boundary document defining it": a_case(
        [(["SV"], [("_o0", "typed", ["IdentifiedObject.description", NAME], False)])], ["Terminal"],
        [["EQBD"], ["EQBD", "SV"], PROFILES], edits=[("assign back", 0)]),
    "a field of no declared profile read aside where no file of a profile listing it gave the object": a_case(
        [(["DY"], []), (None, [("_o0", "alone", [], False)]),
         (["SSH"], [("_o0", "typed", ["IdentifiedObject.description"], False)])],
        ["EnergyConsumer"], [["EQ"], ["EQ", "EQBD"], PROFILES]),
    "a name of no declared profile, another document naming the object by its identifier alone": a_case(
        [(["TP"], [("_o0", "typed", ["ACDCTerminal.connected", SHORT, NAME], False)]), (["SV"], [("_o0", "alone", [], False)])],
        ["Terminal"], [["EQ"], ["EQ", "EQBD"], PROFILES]),
    "a field read aside in one dataset merged into one holding it from a text without a header": a_case(
        [(["EQ"], [("_o0", "alone", [], False)]), (["EQ"], [("_o0", "typed", ["ACLineSegment.r0"], False)]),
         (None, [("_o0", "typed", ["ACLineSegment.r0"], False)])], ["ACLineSegment"], [["EQ"], ["EQ", "EQBD"], PROFILES],
        merge=[1]),
    "a name of no declared profile in a file of two profiles, one holding the object for another field": a_case(
        [(["TP", "DY"], [("_o0", "typed", ["ACDCTerminal.connected", SHORT, NAME], False)])], ["Terminal"],
        [["EQ"], ["EQ", "EQBD"], PROFILES]),
    "a name read aside in a state file, of no declared profile, the topology declared": a_case(
        [(None, []), (["SV"], [("_o0", "typed", ["IdentifiedObject.description", NAME], False)]), (["TP"], [])],
        ["ConnectivityNode"], [["TP", "SV"], ["TP", "SV", "EQ"], PROFILES]),
    "a field read aside on an untyped description, the object holding it from a text without a header": a_case(
        [(["EQ"], [("_o0", "alone", [], False)]), (None, [("_o0", "typed", ["ACLineSegment.r0"], False)]),
         (["EQ"], [("_o0", "untyped", ["ACLineSegment.r0"], False)])], ["ACLineSegment"], [["EQ"], ["EQ", "EQBD"], PROFILES]),
    "a boundary field read aside in a steady-state file and stated in the boundary file": a_case(
        [(None, [("_o0", "alone", [], False)]),
         (["SSH"], [("_o0", "typed", ["BaseVoltage.nominalVoltage", SHORT], False)]),
         (["EQBD"], [("_o0", "typed", ["BaseVoltage.nominalVoltage"], False)])], ["BaseVoltage"],
        [["SSH"], ["SSH", "EQ"], PROFILES]),
    "an mRID read aside in a steady-state file, the boundary set naming the object by identifier alone": a_case(
        [(["SSH"], [("_o0", "untyped", [MRID], False)]), (["EQBD"], [("_o0", "alone", [], False)])], ["BaseVoltage"],
        [["EQ"], ["EQ", "EQBD"], PROFILES]),
    "a line a boundary file gave, written beside the steady state and short circuit but not the equipment": a_case(
        [(["EQBD"], [("_o0", "typed", ["ACLineSegment.r", "Equipment.inService"], False)])], ["ACLineSegment"],
        [["EQBD", "SC"], ["EQBD", "SC", "SSH"], PROFILES]),
    "a field of no declared profile beside the boundary document, the object from elsewhere there": a_case(
        [(None, [("_o0", "typed", ["IdentifiedObject.description"], False)]), (None, []),
         (["TP"], [("_o0", "typed", ["ACDCTerminal.connected"], False)])], ["Terminal"],
        [["TP"], ["TP", "EQBD"], PROFILES]),
    "an identifier alone with its mRID under a boundary and topology header": a_case(
        [(["EQBD", "TP"], [("_o0", "alone with mRID", [MRID], False)]), (["SSH"], [("_o0", "alone", [], False)])],
        ["BaseVoltage"], [["EQ"], ["EQ", "TP"], PROFILES]),
    "a boundary field read aside, written beside the topology and the boundary document": a_case(
        [(["SSH"], [("_o0", "typed", ["BaseVoltage.nominalVoltage"], False)]), (["EQ"], [("_o0", "alone", [], False)])],
        ["BaseVoltage"], [["SSH", "TP"], ["SSH", "TP", "EQBD"], PROFILES]),
    "an equipment field given to an object of the boundary set": a_case(
        [(["EQBD"], [("_o0", "alone", [], False)])], ["Terminal"], [["EQBD"], ["EQBD", "EQ"], PROFILES],
        edits=[("give", 0, 1)]),
    "a description joined by a merge, the equipment naming the object by identifier alone": a_case(
        [(["SSH"], [("_o0", "typed", ["IdentifiedObject.description"], False)]),
         (None, [("_o0", "typed", ["IdentifiedObject.description", "Switch.open"], False)]),
         (["EQ"], [("_o0", "alone", [], False)])], ["Breaker"], [["SSH"], ["SSH", "EQ"], PROFILES], merge=[0]),
    "an equipment field read aside in a steady-state file, the line assigned back": a_case(
        [(["SSH"], [("_o0", "typed", ["ACLineSegment.r", "Equipment.inService"], False)])], ["ACLineSegment"],
        [["SC"], ["SC", "SSH"], PROFILES], edits=[("assign back", 0)]),
    "an mRID under an equipment and boundary header, the boundary set naming the node by identifier alone": a_case(
        [(["EQBD"], [("_o0", "alone", [], False)]), (["EQ", "EQBD"], [("_o0", "typed", [MRID], False)])],
        ["ConnectivityNode"], [["EQBD"], ["EQBD", "EQ"], PROFILES]),
    "an mRID the equipment file states with the identifier alone, a steady-state file too": a_case(
        [(["EQ"], [("_o0", "alone with mRID", [MRID], False)]), (["SSH"], [("_o0", "alone with mRID", [MRID], False)])],
        ["BaseVoltage"], [["EQBD"], ["EQBD", "EQ"], PROFILES]),
    "a description from a text without a header, the terminal's other field read aside, the equipment not written": a_case(
        [(None, [("_o0", "typed", ["IdentifiedObject.description"], False)]),
         (["GL"], [("_o0", "typed", ["ACDCTerminal.connected"], False)])], ["Terminal"],
        [["TP", "GL"], ["TP", "GL", "SSH"], PROFILES]),
    "a description from a text without a header, the boundary set declared but leaving the object": a_case(
        [(None, [("_o0", "typed", ["IdentifiedObject.description"], False)]), (["EQBD"], [])], ["BaseVoltage"],
        [["TP"], ["TP", "EQBD"], PROFILES]),
    "a description from a text without a header, the boundary set naming the terminal by identifier alone": a_case(
        [(["GL"], [("_o0", "typed", ["IdentifiedObject.energyIdentCodeEic"], False)]),
         (None, [("_o0", "typed", ["IdentifiedObject.description"], False)]), (["EQBD"], [("_o0", "alone", [], False)])],
        ["Terminal"], [["OP", "GL"], ["OP", "GL", "EQ"], PROFILES]),
    "a field from a text without a header and one a dynamics file gave, neither document written": a_case(
        [(None, [("_o0", "typed", ["IdentifiedObject.energyIdentCodeEic"], False)]),
         (["DY"], [("_o0", "typed", ["IdentifiedObject.description"], False)])], ["Terminal"],
        [["OP"], ["OP", "TP"], PROFILES]),
    "a consumer named in a dynamics document to type it, its equipment description not repeated there": a_case(
        [(["TP"], [("_o0", "typed", ["EnergyConsumer.p"], False)]),
         (["EQ"], [("_o0", "typed", ["IdentifiedObject.description"], False)])], ["EnergyConsumer"],
        [["TP", "DY"], ["TP", "DY", "SSH"], PROFILES]),
    "a name of no declared profile on a terminal a state file gave, the boundary document defining it": a_case(
        [(["SV"], [("_o0", "typed", [NAME], False)]), (["DY"], [])], ["Terminal"],
        [["EQBD"], ["EQBD", "OP", "DY"], PROFILES], edits=[("give", 0, 2)]),
    "a node's texts read aside in a topology file, the equipment naming it alone, written beside the boundary document": a_case(
        [(["EQ"], [("_o0", "alone", [], False)]), (["TP"], [("_o0", "typed", [SHORT, NAME, DESCRIPTION], False)])],
        ["ConnectivityNode"], [["TP", "EQBD"], ["TP", "EQBD", "DL"], PROFILES]),
    "a line an equipment file names as a conductor alone, a short-circuit file giving its state": a_case(
        [(["SC"], [("_o0", "typed", ["Equipment.inService"], False)]), (["EQ"], [("_o0", "alone as an ancestor", [], False)])],
        ["ACLineSegment"], [["EQ", "EQBD"], ["EQ", "EQBD", "SSH"], PROFILES]),
    "a node's short name read aside in a short-circuit file giving its topology, another file declaring EQ": a_case(
        [(["EQ"], [("_o0", "alone with mRID", [], False)]),
         (["SC"], [("_o1", "typed", [SHORT, "ConnectivityNode.TopologicalNode"], False)])],
        ["Breaker", "ConnectivityNode"], [["TP"], ["TP", "SC"], PROFILES]),
    "a node's description read under an operation and an equipment header, changed by dict": a_case(
        [(["OP"], [("_o0", "untyped", [DESCRIPTION], False)]), (["EQ"], [("_o0", "untyped", [DESCRIPTION], False)]),
         (None, [("_o0", "alone with mRID", [], False)])], ["ConnectivityNode"], [["TP"], ["TP", "SSH"], PROFILES],
        edits=[("give", 0, sorted(ATTRIBUTES["ConnectivityNode"]).index(DESCRIPTION))]),
    "a control's description stated untyped under the boundary header and on the control under the equipment one": a_case(
        [(["EQBD"], [("_o0", "untyped", [DESCRIPTION], False)]), (None, [("_o0", "alone", [], False)]),
         (["EQ"], [("_o0", "typed", [DESCRIPTION], False)])], ["RegulatingControl"], [["EQBD"], ["EQBD", "SSH"], PROFILES]),
    "a control's deadband stated untyped under the topology header and on the control under the steady state": a_case(
        [(None, [("_o0", "alone with mRID", [], False)]), (["TP"], [("_o0", "untyped", [DEADBAND], False)]),
         (["SSH"], [("_o0", "typed", [DEADBAND], False)])], ["RegulatingControl"], [["TP"], ["TP", "DL"], PROFILES]),
    "a consumer's mRID from a text without a header, the boundary file naming it alone, its load untyped": a_case(
        [(["EQBD"], [("_o0", "alone", [], False)]), (None, [("_o0", "typed", [MRID], False)]),
         (["OP"], [("_o0", "untyped", ["EnergyConsumer.p"], False)])], ["EnergyConsumer"],
        [["OP", "DY"], ["OP", "DY", "EQBD"], PROFILES]),
    "a control's short name untyped in a text without a header and read aside in a topology file": a_case(
        [(None, [("_o0", "untyped", [SHORT], False)]), (["EQ"], [("_o0", "typed", [NAME], False)]),
         (["TP"], [("_o0", "typed", [SHORT], False)])], ["RegulatingControl"], [["TP"], ["TP", "SV"]]),
    "a boundary voltage's nominal voltage untyped in a text without a header and read aside in a steady-state file": a_case(
        [(None, [("_o0", "untyped", ["BaseVoltage.nominalVoltage"], False)]),
         (["EQBD"], [("_o0", "typed", [NAME], False)]), (["EQ"], [("_o0", "alone", [], False)]),
         (["SSH"], [("_o0", "typed", ["BaseVoltage.nominalVoltage"], False)])],
        ["BaseVoltage"], [["TP", "SSH"], ["TP", "SSH", "SV"]]),
    "a line a steady-state file names by its class alone, its state from a text without a header": a_case(
        [(None, [("_o0", "typed", ["Equipment.inService"], False)]), (["SSH"], [("_o0", "alone", [], False)])],
        ["ACLineSegment"], [["SSH", "SC"], ["SSH", "SC", "TP"], PROFILES]),
    "a terminal's short name, the equipment header deleted, the boundary file naming the terminal alone": a_case(
        [(["EQ"], [("_o0", "untyped", [SHORT], False)]), (["EQBD"], [("_o0", "alone", [], False)])], ["Terminal"],
        [["TP"], ["TP", "SV"], PROFILES], edits=[("del header", 0)]),
    "a node's short name, the equipment header deleted, the boundary file naming it an identified object": a_case(
        [(["EQBD"], [("_o0", "alone as a further ancestor", [], False)]), (["EQ"], [("_o0", "typed", [SHORT], False)])],
        ["ConnectivityNode"], [["TP"], ["TP", "SV"], PROFILES], edits=[("del header", 1)]),
    "a base voltage's mRID in the equipment file and its voltage in a topology file, written beside the boundary document": a_case(
        [(["EQ"], [("_o0", "typed", [MRID], False)]), (["TP"], [("_o0", "typed", ["BaseVoltage.nominalVoltage"], False)])],
        ["BaseVoltage"], [["TP"], ["TP", "EQBD"], PROFILES]),
    "a terminal's state read aside under a location and equipment header, written as operation, boundary and location": a_case(
        [(["GL", "EQ"], [("_o0", "typed", ["ACDCTerminal.connected"], False)])], ["Terminal"],
        [["OP", "EQBD", "GL"], ["OP", "EQBD", "GL", "SV"], PROFILES]),
    "a boundary node's short name in a text without a header, a topology file giving its node, beside an equipment header": a_case(
        [(["TP"], [("_o1", "untyped", ["ConnectivityNode.TopologicalNode"], False)]),
         (["EQBD"], [("_o1", "alone as a further ancestor", [], False)]), (["EQ"], [("_o0", "typed", [], False)]),
         (None, [("_o1", "typed", [SHORT], False)])],
        ["RegulatingControl", "ConnectivityNode"], [["TP", "EQ"], ["TP", "EQ", "SV"]]),
}


# The cases the writer still gets wrong, and how.
# (The writer knows which profiles' documents described an object, not which of them stated each
# field: a document of a profile whose file described the object may write a field a text without
# a header stated, where it lists it.)
OPEN = {
    "a boundary node's short name in a text without a header, a topology file giving its node, beside an equipment header":
        "written in the equipment document and again in the topology one, as if the topology file had stated it",
}


@pytest.mark.parametrize("name", [pytest.param(n, marks=pytest.mark.xfail(strict=True, reason=OPEN[n]))
                                  if n in OPEN else n for n in FOUND])
def test_a_small_set_found_at_random_says_what_the_dict_holds(name, tmp_path):
    case = FOUND[name]
    found = faults(case, tmp_path)
    assert not found, shown(case) + "\n" + "\n".join(map(str, found[:6]))


@pytest.mark.parametrize("kind, field", [("pop back", "target_deadband"), ("change back", "target_deadband"),
                                         ("delete back", None)])
def test_an_edit_of_an_official_control_and_its_undo_write_the_unedited_bytes(kind, field, tmp_path):
    [equipment] = [f for f in real_model_files("SmallGrid") if "_EQ_0" in f]
    ds = velkar.PyCimDataset.decode_files([equipment])
    [control] = [k for k in ds.mrids() if k.startswith("_5f711f63")]
    for written in (["EQ"], ["EQ", "SSH"]):
        before = {p: Path(x).read_text(encoding="utf-8")
                  for p, x in zip(written, write_files_of(ds, tmp_path / "before" / "+".join(written), written))}
        assert "targetDeadband" in "".join(before.values())
        undo_edit(ds, control, kind, field or 0)
        after = {p: Path(x).read_text(encoding="utf-8")
                 for p, x in zip(written, write_files_of(ds, tmp_path / "after" / "+".join(written), written))}
        assert [p for p in written if after[p] != before[p]] == [], kind
