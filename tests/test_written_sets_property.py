"""Small sets written in any list of profiles say what the dict holds: a field read aside on an
object whose only typed description states its identifier alone is written where it reads back,
a field taken out of the dict leaves no element behind, an object named by its identifier alone
under two classes keeps the findings its own class's element gives; and, over random small sets,
edits and merges, every value a written list takes reads back, a longer list keeps what a
shorter one keeps, no document names an object it holds nothing of, and each value is written
in one document."""

import re
import tempfile
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import velkar
from conftest import real_model_files
from schema_file import all_attributes, load_classes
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


# ---------------------------------------------------------------------------------------------
# Random small sets: one to three files under random headers (one or two profiles, or none)
# describing up to three objects, typed, untyped or by identifier alone (with or without its
# mRID), in fields of several profiles; edits and merges; written in random lists of profiles.

POOL = {
    # class: the fields a description of it may state besides its identified object's texts
    "EnergyConsumer": ["EnergyConsumer.p", "EnergyConsumer.pfixed", "Equipment.inService"],
    "Breaker": ["Switch.open", "Switch.normalOpen", "Switch.locked"],
    "Terminal": ["ACDCTerminal.connected", "ACDCTerminal.sequenceNumber"],
    "RegulatingControl": ["RegulatingControl.targetDeadband", "RegulatingControl.enabled"],
    "ACLineSegment": ["ACLineSegment.r", "ACLineSegment.r0", "Equipment.inService"],
    "ConnectivityNode": [],
    "BaseVoltage": ["BaseVoltage.nominalVoltage"],
}
TEXTS = ["IdentifiedObject.name", "IdentifiedObject.shortName", "IdentifiedObject.description",
         "IdentifiedObject.energyIdentCodeEic"]
MRID = "IdentifiedObject.mRID"
ATTRIBUTES = {c: {a.key: a for a in all_attributes(CLASSES, c) if a.key in POOL[c] + TEXTS + [MRID]} for c in POOL}
ALL_KEYS = sorted({k for attributes in ATTRIBUTES.values() for k in attributes})
FORMS = ["typed", "untyped", "alone", "alone with mRID", "alone as an ancestor"]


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


def value(a, key, edits=0):
    """The value of a field of an object: the same in every file stating it, another after each
    change."""
    if a.key == MRID and not edits:
        return key[1:]
    n = 1 + sorted(ALL_KEYS).index(a.key) + 50 * int(key[2:]) + 1000 * edits
    return {"string": f"{a.name}{key}" + "-edited" * edits, "double": n + 0.5, "integer": n,
            "boolean": edits % 2 == 0}[a.kind]


def statement(a, key):
    v = value(a, key)
    text = ("true" if v else "false") if isinstance(v, bool) else str(v)
    return f"<{a.ns}:{a.key}>{text}</{a.ns}:{a.key}>"


@st.composite
def small_sets(draw):
    headers = draw(st.lists(st.one_of(st.none(), st.lists(st.sampled_from(PROFILES), min_size=1, max_size=2,
                                                            unique=True)), min_size=1, max_size=3))
    classes = draw(st.lists(st.sampled_from(sorted(POOL)), min_size=1, max_size=3))
    files = [[] for _ in headers]
    for i, c in enumerate(classes):
        key = f"_o{i}"
        home = draw(st.integers(0, len(headers) - 1))
        for n in range(len(headers)):
            if n != home and not draw(st.booleans()):
                continue
            # The home description types the object with its own class.
            form = draw(st.sampled_from(FORMS if n != home else ["typed", "alone", "alone with mRID"]))
            stated = []
            if form in ("typed", "untyped"):
                stated = draw(st.lists(st.sampled_from(sorted(ATTRIBUTES[c])), min_size=1, max_size=3, unique=True))
            elif form == "alone with mRID":
                stated = [MRID]
            defines = n == home and draw(st.booleans())
            files[n].append((key, form, stated, defines))
    edits = draw(st.lists(st.one_of(
        st.tuples(st.just("assign back"), st.integers(0, len(classes) - 1)),
        st.tuples(st.just("drop"), st.integers(0, len(classes) - 1), st.sampled_from(["pop", "del", "None"]),
                  st.integers(0, 20)),
        st.tuples(st.just("give"), st.integers(0, len(classes) - 1), st.integers(0, 20)),
        st.tuples(st.just("drop blocks"))), max_size=3))
    merge = None
    if len(headers) > 1 and draw(st.booleans()):
        merge = draw(st.lists(st.integers(0, len(headers) - 1), min_size=1, max_size=len(headers) - 1, unique=True))
    first = draw(st.lists(st.sampled_from(PROFILES), min_size=1, max_size=4, unique=True))
    more = draw(st.lists(st.sampled_from([p for p in PROFILES if p not in first]), min_size=1, max_size=3,
                         unique=True))
    return {"headers": headers, "classes": classes, "files": files, "edits": edits, "merge": merge,
            "written": [first, first + more, PROFILES]}


def body_of(descriptions, classes):
    out = []
    for key, form, stated, defines in descriptions:
        c = classes[int(key[2:])]
        tag = {"untyped": "rdf:Description", "alone as an ancestor": f"cim:{CLASSES[c].parent}"}.get(form, f"cim:{c}")
        naming = f'rdf:ID="{key}"' if defines else f'rdf:about="#{key}"'
        inner = "".join(statement(ATTRIBUTES[c][k], key) for k in stated)
        out.append(f"<{tag} {naming}>{inner}</{tag}>" if inner else f"<{tag} {naming}/>")
    return "".join(out)


def decoded(case, folder):
    """The case's files written and decoded (in two datasets merged, when it says so), and for each
    file the descriptions the dataset holds: an untyped one joins an object only a file decoded
    with it types."""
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
    return ds, sorted(kept, key=lambda x: x[0])


class Expected:
    """What the dict holds and, for each value, where the files read it; kept in step with the
    edits."""

    def __init__(self, case, ds, kept):
        self.case, self.ds = case, ds
        self.cls = {f"_o{i}": c for i, c in enumerate(case["classes"])}
        self.fields = {}  # (class, field) -> attribute
        for (c, k), field in DICT_KEYS.items():
            self.fields[c, field] = ATTRIBUTES[c][k]
        self.aside = {}  # (key, field) -> the profiles of the headers it was read aside under
        self.described = {key: set() for key in self.cls}  # the profiles of headers describing it
        self.times = {}  # (key, statement key) -> in how many files it is stated
        self.edits = {}
        self.mrid_in = {key: set() for key in self.cls}  # the documents keeping an identifier alone with its mRID
        self.mrid_with = {key: [] for key in self.cls}  # (header, the other fields) of each other file stating it
        self.alone_in = {key: set() for key in self.cls}  # the documents naming it by identifier alone
        self.declared = set().union(*(h or [] for h in case["headers"]))  # every header's profiles
        listed = set()
        for n, (key, kind, stated, _) in kept:
            header = self.case["headers"][n] or []
            self.described[key] |= set(header)
            kept_in = set()
            # An element of the class stating the mRID alone is an identifier alone too.
            alone = kind.startswith("alone") or (kind == "typed" and set(stated) == {MRID})
            if alone and header:
                # An identifier alone is named in the document of the first of its class's profiles
                # the header declares, else of its class's primary one.
                own = CLASSES[self.cls[key]].profiles
                kept_in = {next((p for p in own if p in header), own[0])}
                self.alone_in[key] |= kept_in
            for k in stated:
                self.times[key, k] = self.times.get((key, k), 0) + 1
                if k == MRID:
                    # An identifier alone is kept in one document, the one it is named in.
                    if alone:
                        self.mrid_in[key] |= kept_in
                    else:
                        self.mrid_with[key].append((header, [o for o in stated if o != MRID], kind == "typed"))
                if header and not lists_for(self.cls[key], k) & set(header):
                    self.aside.setdefault((key, DICT_KEYS[self.cls[key], k]), set()).update(header)
                elif header:
                    listed.add((key, DICT_KEYS[self.cls[key], k]))
        # A field a file of a profile listing it states too is that profile's, not read aside.
        for known in listed:
            self.aside.pop(known, None)

    def held(self, key):
        """The pooled fields the dict holds a value of."""
        d = self.ds[key]
        return sorted(f for f in d if (self.cls[key], f) in self.fields and d[f] not in ("", None))

    def apply(self, edit):
        if edit[0] == "drop blocks":
            self.ds.drop_blocks()
            return
        key = f"_o{edit[1]}"
        d = self.ds[key]
        if edit[0] == "drop":
            held = self.held(key)
            if not held:
                return
            field = held[edit[3] % len(held)]
            if isinstance(d[field], str):
                d[field] = ""  # the identified object's texts are always in the dict, empty when unstated
            else:
                {"pop": lambda: d.pop(field), "del": lambda: d.__delitem__(field),
                 "None": lambda: d.__setitem__(field, None)}[edit[2]]()
            self.aside.pop((key, field), None)
            self.times.pop((key, self.fields[self.cls[key], field].key), None)
        elif edit[0] == "give":
            names = sorted(ATTRIBUTES[self.cls[key]])
            a = ATTRIBUTES[self.cls[key]][names[edit[2] % len(names)]]
            field = DICT_KEYS[self.cls[key], a.key]
            if field in self.held(key):
                # A changed value stays where its field was read.
                self.edits[key, field] = self.edits.get((key, field), 0) + 1
            else:
                # A value given anew is placed by its field and class alone.
                self.edits[key, field] = 0
                self.aside.pop((key, field), None)
            d[field] = value(a, key, self.edits[key, field])
            self.times[key, a.key] = 1
        self.ds[key] = d

    def takes(self, written, key, field, back):
        """Whether a written list holds a document taking the value: one of a profile listing the
        field for the class, or one of a header the value was read aside under."""
        c = self.cls[key]
        a = self.fields[c, field]
        if a.key == MRID:
            # Where a file stated it, with the object, its document of that profile names it so.
            # (Of a file whose document is not written, the mRID is not looked for elsewhere.)
            stated_in = self.mrid_in[key] & set(CLASSES[c].profiles)
            # Of a file that states it with the object (of its class, or of its class's primary
            # profile), the document of the first of the class's profiles its header declares
            # names it so, and the others where the object is written for a field they list: the
            # identifier alone puts it in no document.
            held = self.held(key)
            for header, others, typed in self.mrid_with[key]:
                own = [p for p in CLASSES[c].profiles if p in header]
                if typed or own[:1] == CLASSES[c].profiles[:1]:
                    stated_in |= set(own[:1])
                stated_in |= {p for p in own for o in others
                              if DICT_KEYS[c, o] in held and self.takes([p], key, DICT_KEYS[c, o], back)}
            # As for the other fields, the mRID of a boundary object that the equipment files
            # describe too is looked for only where the two documents are written together.
            if {"EQ", "EQBD"} <= self.described[key] and "EQBD" in CLASSES[c].profiles:
                if not {"EQ", "EQBD"} <= set(written):
                    stated_in -= {"EQ", "EQBD"}
            return key in back.mrids() and bool(stated_in & set(written))
        # Of the profiles listing the field for the class, those of the documents the object came
        # from (the headers of the files describing it), else its class's primary one: an object
        # read from other documents is not written again into a document of its class's primary
        # profile for a field those documents hold. (Another profile listing it holds it where
        # the object is placed there for some other field.)
        listing = lists_for(c, a.key) & self.described[key] or lists_for(c, a.key) & {CLASSES[c].profiles[0]}
        # A field whose own profile a header of the set declares is that profile's document's (or
        # one that declares the class); the others list it only for a set without it.
        if a.profiles[0] in self.declared:
            listing &= {a.profiles[0], CLASSES[c].profiles[0], "EQBD"}
        # The boundary document holds the objects the boundary set gives, the equipment document
        # the others: an object a boundary file alone describes is taken by the first, one that both
        # describe by them written together.
        boundary = "EQBD" in self.described[key] and "EQBD" in CLASSES[c].profiles
        if boundary and "EQ" in self.described[key]:
            if not {"EQ", "EQBD"} <= set(written):
                listing -= {"EQ", "EQBD"}
        else:
            listing.discard("EQ" if boundary else "EQBD")
        # A document the value was read aside in gives it back on an untyped description: only
        # where another written document types the object, one of its class's profiles (a
        # document that states a field of a superclass under that class, as the steady state does
        # for Equipment.inService, types it as that class, which has no such field).
        typed = key in back.mrids() and set(CLASSES[c].profiles) & set(written)
        aside = self.aside.get((key, field), set()) if typed else set()
        return bool((listing | aside) & set(written))


DICT_KEYS = _dict_keys()


def faults(case, folder):
    """What the documents of each written list say against what the dict holds."""
    ds, kept = decoded(case, folder / "source")
    expected = Expected(case, ds, kept)
    for key, c in expected.cls.items():
        assert ds[key]["_type"] == c
    for edit in case["edits"]:
        expected.apply(edit)
    out, kept_by = [], []
    for written in case["written"]:
        name = "+".join(written)
        back, documents = write_all(ds, folder / f"w{len(kept_by)}", written)
        kept_by.append(set())
        for key in expected.cls:
            d, b = ds[key], back[key] if key in back.mrids() else {}
            kept_by[-1] |= {(key, f) for f in d if f != "_type" and f in b and b[f] == d[f]}
            for field in expected.held(key):
                # (a) a value reads back from every list holding a document that takes it
                if expected.takes(written, key, field, back) and b.get(field) != d[field]:
                    out.append(("lost", name, key, field, d[field], b.get(field)))
            for field, v in b.items():
                # nor does a document say what the dict does not hold
                if field not in ("_type", "id") and v not in ("", None) and v != d.get(field):
                    out.append(("read back other", name, key, field, d.get(field), v))
            # The mRID names the object in every document it is in, so it puts the object nowhere;
            # but one read aside is a field of its own: the first written document listing it for
            # the class holds it, on the object's element.
            named_by = set() if (key, DICT_KEYS[expected.cls[key], MRID]) in expected.aside else {MRID}
            holds = {expected.fields[expected.cls[key], f].key for f in expected.held(key)} - named_by
            defined, stated = 0, {}
            # The elements of the object's own class: the one such element types the object.
            own = [p for p, text in documents.items() for cls, _, _ in elements(text, key) if cls == expected.cls[key]]
            for p, text in documents.items():
                for cls, defines, keys in elements(text, key):
                    defined += defines
                    for k in keys:
                        stated[k] = stated.get(k, 0) + 1
                    # (c) an element names the object for a field it holds, where its file did, or as
                    # the only one that gives it its class
                    if (not defines and not set(keys) & holds and own != [p]
                            and p not in expected.described[key] | expected.alone_in[key]):
                        out.append(("named for nothing", name, p, key, cls, keys))
            # (d) each value in one document, the object defined once
            if defined > 1:
                out.append(("defined twice", name, key, named_in(documents, key)))
            for k, times in stated.items():
                if k != MRID and times > max(1, expected.times.get((key, k), 1)):
                    out.append(("written twice", name, key, k, [p for p, t in documents.items()
                                                                 if any(k in ks for _, _, ks in elements(t, key))]))
    # (b) a longer list keeps what a shorter one keeps
    for shorter, longer, (a, b) in zip(case["written"], case["written"][1:], zip(kept_by, kept_by[1:])):
        out += [("kept by fewer", "+".join(shorter), "+".join(longer), key, field) for key, field in sorted(a - b)]
    return out


def shown(case):
    """The case as its files' texts, edits and written lists, for a failure's message."""
    lines = []
    for n, (h, f) in enumerate(zip(case["headers"], case["files"]), 1):
        lines.append(f"file {n} {h}: {body_of(f, case['classes'])}")
    lines.append(f"edits {case['edits']} merge {case['merge']} written {case['written'][:2]}")
    return "\n".join(lines)


@settings(max_examples=300, deadline=None, derandomize=True, database=None)
@given(small_sets())
def test_small_sets_written_in_any_profiles_say_what_the_dict_holds(case):
    with tempfile.TemporaryDirectory() as tmp:
        found = faults(case, Path(tmp))
    assert not found, shown(case) + "\n" + "\n".join(map(str, found[:6]))


def a_case(files, classes, written, edits=(), merge=None):
    """A case of the random sets' shape: files as (header, [(key, form, stated fields, defines)])."""
    return {"headers": [h for h, _ in files], "classes": classes, "files": [f for _, f in files],
            "edits": list(edits), "merge": merge, "written": written}


NAME, SHORT, SEQUENCE = "IdentifiedObject.name", "IdentifiedObject.shortName", "ACDCTerminal.sequenceNumber"
FOUND = {
    # What the random sets found, each kept as its smallest case.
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
}


@pytest.mark.parametrize("name", FOUND)
def test_a_small_set_found_at_random_says_what_the_dict_holds(name, tmp_path):
    case = FOUND[name]
    found = faults(case, tmp_path)
    assert not found, shown(case) + "\n" + "\n".join(map(str, found[:6]))
