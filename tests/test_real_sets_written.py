"""The official sets (and files made from them) written back into a temporary folder and validated
again: the written set reports nothing its source does not, answers as the original does at the
boundary (the points no model reaches, the net interchange of the control areas), its headers
depend on documents that it holds and hold every field their profile requires, a header keeps its
identifier exactly when it is unchanged, and a file that holds several profiles is written as
documents that each define their objects once."""

import collections
import itertools
import re
from pathlib import Path

import pytest

import velkar
from conftest import real_model_files

PROFILES = ["EQ", "SSH", "TP", "SV", "DL", "GL", "OP", "SC", "DY"]
BOUNDARY_RULES = (
    "eqbdn301:BoundaryPoint.isExcludedFromAreaInterchange-requiredTieFlow",
    "eqn600:BoundaryPoint-bppl1Bppl2",
    "eqn600:BoundaryPoint-bppl3",
    "sshn301:ControlArea-netInterchangeCalculation",
)
HEADER = re.compile(r'<md:FullModel rdf:about="([^"]+)">(.*?)</md:FullModel>', re.S)
DEPENDENCY = re.compile(r'<md:Model\.DependentOn\s+rdf:resource="([^"]+)"\s*/>')


def written_set(name, folder):
    files = real_model_files(name)
    ds = velkar.PyCimDataset.decode_files(files)
    present = [p for p in PROFILES if ds.to_xml_for_profile(p).count(" rdf:") > 1]
    ds.write_xml_files(str(folder), present)
    boundary = [f for f in files if "EQ_BD" in f]
    return files, [str(folder / f"{p}.xml") for p in present], boundary


def headers(paths):
    """Each document's header: its identifier and what it depends on, in order."""
    out = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            about, body = HEADER.search(f.read()).groups()
        out[about] = DEPENDENCY.findall(body)
    return out


def boundary_findings(paths, solved):
    return sorted((f.rule_id, f.object_id, f.message)
                  for f in velkar.validate_files(paths, solved=solved, common=True, quality=True)
                  if f.rule_id in BOUNDARY_RULES)


@pytest.mark.parametrize("name", ["MicroGrid", "SmallGrid"])
def test_the_written_set_answers_at_the_boundary_as_the_original(name, tmp_path):
    files, written, boundary = written_set(name, tmp_path)
    for solved in (None, False):
        assert boundary_findings(written + boundary, solved) == boundary_findings(files, solved), solved
    if name == "MicroGrid":
        # The HVDC boundary point is reached by no model of the set: whatever solved says, no
        # finding, neither for its tie flow nor for what is connected there; and both areas'
        # interchange matches their equivalents within the stated tolerance.
        assert boundary_findings(files, False) == []
    else:
        assert [f[0] for f in boundary_findings(files, False)] == ["sshn301:ControlArea-netInterchangeCalculation"]


@pytest.mark.parametrize("name", ["MicroGrid", "SmallGrid"])
def test_written_headers_depend_on_written_documents(name, tmp_path):
    files, written, boundary = written_set(name, tmp_path)
    original = headers(files)
    held = headers(written)
    # What a written document may depend on: a written document, the boundary file validated beside
    # them, or a model the original set never held.
    allowed = set(held) | set(headers(boundary)) | ({d for deps in original.values() for d in deps} - set(original))
    for about, deps in held.items():
        assert len(deps) == len(set(deps)), about
        assert about not in deps, about
        # Never a model merged into another document.
        for d in deps:
            assert d in allowed, (about, d)
    if name == "MicroGrid":
        # The two SSH models are written as one document with a header of its own: the TP depends
        # on that document alone. No written document claims the identifier of a model joined into
        # it; the joined EQ document depends on the boundary model, as both EQ models did, and
        # the SSH and GL documents on it.
        ids = {Path(p).stem: HEADER.search(Path(p).read_text(encoding="utf-8")).group(1) for p in written}
        assert held[ids["TP"]] == [ids["SSH"]]
        for joined in ("urn:uuid:3a2a0416-c6a8-49a9-9f23-b8ec7cb29bae", "urn:uuid:1e239780-b5f9-4ed1-ad73-041bc406bcfc",
                       "urn:uuid:9e7050a8-960b-4e1a-8e34-7f56bc2b2a7b", "urn:uuid:4f4a3f29-6892-49ea-bfc1-92051973c799"):
            assert joined not in held
        assert held[ids["EQ"]] == ["urn:uuid:2399cbd0-9a39-11e0-aa80-0800200c9a66"]
        assert held[ids["SSH"]] == held[ids["GL"]] == [ids["EQ"]]
        # The documents split from the two equipment models depend on the boundary model as those
        # did, and on the equipment document they were split from.
        assert held[ids["OP"]] == held[ids["SC"]] == ["urn:uuid:2399cbd0-9a39-11e0-aa80-0800200c9a66", ids["EQ"]]
    # The write leaves no reference to a model dangling that the original resolves. (A header that
    # heads several documents is written once per document, each with its dependencies: the same
    # dangling model may be named more often.)
    dangling = lambda paths: {f.message for f in velkar.validate_files(paths, common=True)
                              if f.message.startswith("Dangling reference to 'urn:uuid:")}
    assert dangling(written + boundary) == dangling(files)


# ---------------------------------------------------------------------------------------------
# What every written set is held to.

URIS = {
    "EQ": "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0",
    "EQBD": "http://iec.ch/TC57/ns/CIM/EquipmentBoundary-EU/3.0",
    "OP": "http://iec.ch/TC57/ns/CIM/Operation-EU/3.0",
    "SC": "http://iec.ch/TC57/ns/CIM/ShortCircuit-EU/3.0",
    "SSH": "http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0",
}
FIELD = re.compile(r'<md:(Model\.\w+)(?:>([^<]*)</md:Model\.\w+>|\s+rdf:resource="([^"]*)"\s*/>)')


def keyed(paths, **kw):
    """The findings as real_sets.py compares them: a header's by its rule alone."""
    return collections.Counter((v.rule_id, "header" if v.object_id.startswith("urn:uuid:") else v.object_id)
                               for v in velkar.validate_files([str(p) for p in paths], **kw))


# A header that joins several models names one modelling authority set: an equipment document that
# joins the models of several authorities (MicroGrid's BE and NL) holds their regions under one, and
# the region count judges it so.
MERGED_REGIONS = ("eq600:GeographicalRegion-EQ__4", "")


def assert_no_new_findings(source, written, merged_regions=False):
    """The written set reports nothing the source does not (with merged_regions, the region count
    of an equipment document that joins several authorities' regions, and nothing else). A model
    that no file holds may be named by more written headers than source headers (a header split
    into documents, each with its dependencies): that it dangles is compared, not how often."""
    dangling = "sm600:All-DanglingReferences"
    for kw in (dict(solved=False), dict(solved=False, common=True, quality=True)):
        new = keyed(written, **kw) - keyed(source, **kw)
        assert not [k for k in new if k != (dangling, "header") and k != MERGED_REGIONS], (kw, new)
        assert (new[MERGED_REGIONS] == 1) == merged_regions, (kw, new)
        named = lambda paths: {v.message for v in velkar.validate_files([str(p) for p in paths], **kw)
                               if v.rule_id == dangling and v.object_id.startswith("urn:uuid:")}
        assert named(written) <= named(source), kw


def header_fields(path):
    """A document's header: its identifier and its fields as sorted (key, value) pairs."""
    about, body = HEADER.search(Path(path).read_text(encoding="utf-8-sig")).groups()
    return about, sorted((k, lit if ref is None or ref == "" and lit else ref) for k, lit, ref in FIELD.findall(body))


def field(fields, key):
    return [v for k, v in fields if k == key]


def copy_with(files, folder: Path, edits):
    """The files copied into folder, edits: {part of a file name: [(old, new)...]} applied to the
    file's header."""
    folder.mkdir(parents=True, exist_ok=True)
    out = []
    for f in files:
        text = Path(f).read_text(encoding="utf-8-sig")
        for part, changes in edits.items():
            if part in Path(f).name:
                header = HEADER.search(text).group(0)
                edited = header
                for old, new in changes:
                    assert old in edited, (f, old)
                    edited = edited.replace(old, new)
                text = text.replace(header, edited)
        out.append(folder / Path(f).name)
        out[-1].write_text(text, encoding="utf-8")
    return [str(p) for p in out]


@pytest.mark.parametrize("name", ["MicroGrid", "SmallGrid"])
def test_an_official_set_written_reports_nothing_its_source_does_not(name, tmp_path):
    files, written, boundary = written_set(name, tmp_path)
    assert_no_new_findings(files, written + boundary, merged_regions=name == "MicroGrid")
    # Its headers hold every field their profile requires.
    assert not [v for v in velkar.validate_files(written + boundary) if v.rule_id.startswith("fh:")]


# ---------------------------------------------------------------------------------------------
# A document that joins several models holds every field the header profile requires: where the
# joined headers disagree, one value made of theirs.

NL_EQ = "_NL_EQ_"
JOINED_CASES = [
    # Another created and version in NL's equipment header: the latest and the highest.
    ("created and version", {NL_EQ: [("2021-02-09T19:28:14Z</md:Model.created>", "2021-02-09T20:05:00Z</md:Model.created>"),
                                     (">5</md:Model.version>", ">12</md:Model.version>")]},
     {"Model.created": ["2021-02-09T20:05:00Z"], "Model.version": ["12"]}),
    # A created one hour later written with a zone is still the later one; version 10 is above 9.
    ("created with a zone", {NL_EQ: [("2021-02-09T19:28:14Z</md:Model.created>", "2021-02-09T20:00:00+01:00</md:Model.created>"),
                                     (">5</md:Model.version>", ">009</md:Model.version>")]},
     {"Model.created": ["2021-02-09T19:28:14Z"], "Model.version": ["009"]}),
    # Another scenario time in one of two: of equally many the earliest.
    ("scenario time", {NL_EQ: [("2021-02-09T19:30:00Z</md:Model.scenarioTime>", "2021-02-09T18:30:00Z</md:Model.scenarioTime>")]},
     {"Model.scenarioTime": ["2021-02-09T18:30:00Z"]}),
    # Another description: both, in the order of the headers' identifiers (NL's before BE's).
    ("description", {NL_EQ: [("<md:Model.description>CGMES", "<md:Model.description>NL: CGMES")]}, None),
]


@pytest.mark.parametrize("case, edits, expected", JOINED_CASES, ids=[c[0] for c in JOINED_CASES])
def test_a_joined_header_holds_every_field_its_profile_requires(tmp_path, case, edits, expected):
    files = copy_with(real_model_files("MicroGrid"), tmp_path / "in", edits)
    boundary = [f for f in files if "EQ_BD" in f]
    ds = velkar.PyCimDataset.decode_files(files)
    out = tmp_path / "out"
    ds.write_xml_files(str(out), ["EQ", "SSH", "TP", "SV"])
    written = [str(out / f"{p}.xml") for p in ("EQ", "SSH", "TP", "SV")]
    assert not [v for v in velkar.validate_files(written + boundary) if v.rule_id.startswith("fh:")]
    assert_no_new_findings(files, written + boundary, merged_regions=True)
    _, fields = header_fields(out / "EQ.xml")
    for key in ("Model.created", "Model.description", "Model.modelingAuthoritySet", "Model.scenarioTime",
                "Model.version"):
        assert field(fields, key), key
    if expected is None:
        be, nl = (field(header_fields(f)[1], "Model.description")[0] for f in files if "_BE_EQ_" in f or NL_EQ in f)
        assert field(fields, "Model.description") == [f"{nl}; {be}"]
    else:
        for key, values in expected.items():
            assert field(fields, key) == values, key


# ---------------------------------------------------------------------------------------------
# A header keeps its identifier exactly when the written header is the source header (but for
# its profiles, which name the document's own); any other takes an identifier of its own, the same
# on every write.

@pytest.mark.parametrize("name", ["MicroGrid", "SmallGrid"])
def test_a_header_keeps_its_identifier_exactly_when_unchanged(name, tmp_path):
    files, written, boundary = written_set(name, tmp_path / "a")
    sources = {header_fields(f)[0]: header_fields(f)[1] for f in files}
    kept = set()
    for path in written:
        about, fields = header_fields(path)
        if about in sources:
            kept.add(Path(path).stem)
            without_profiles = lambda fs: [(k, v) for k, v in fs if k != "Model.profile"]
            assert without_profiles(fields) == without_profiles(sources[about]), path
    again = written_set(name, tmp_path / "b")[1]
    for a, b in zip(written, again):
        assert Path(a).read_bytes() == Path(b).read_bytes()
    # SmallGrid's headers are written as they are (its equipment's profiles aside); of MicroGrid's,
    # the topology depends on the joined steady state, the state variables on that topology and
    # the diagram on the joined equipment: they change, as the joined ones do.
    assert kept == ({"EQ", "SSH", "TP", "SV", "GL"} if name == "SmallGrid" else set())


# ---------------------------------------------------------------------------------------------
# One file whose header declares the boundary, equipment, operation, short-circuit and
# steady-state profiles (BE's equipment, steady state and the boundary set joined, as public
# variants of MicroGrid ship them), written one document per profile.

def joined_model(folder: Path):
    micro = real_model_files("MicroGrid")
    read = lambda part: Path(next(f for f in micro if part in f)).read_text(encoding="utf-8-sig")
    eq, ssh, boundary = read("_BE_EQ_"), read("_BE_SSH_"), read("EQ_BD")
    body = lambda text: text[HEADER.search(text).end():text.rindex("</rdf:RDF>")]
    header = HEADER.search(eq).group(0)
    joined = re.sub(r"\s*<md:Model\.(?:profile>[^<]*</md:Model\.profile>|DependentOn[^>]*/>)", "", header)
    lines = "".join(f"\n    <md:Model.profile>{URIS[p]}</md:Model.profile>" for p in ("EQBD", "EQ", "OP", "SC", "SSH"))
    lines += "\n    <md:Model.modelingAuthoritySet>http://entsoe.eu/boundary</md:Model.modelingAuthoritySet>"
    joined = joined.replace("\n  </md:FullModel>", lines + "\n  </md:FullModel>")
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "BE_joined.xml"
    path.write_text(eq.replace(header, joined).replace("</rdf:RDF>", body(ssh) + body(boundary) + "</rdf:RDF>"),
                    encoding="utf-8")
    return str(path), HEADER.search(eq).group(1)


def test_a_file_of_several_profiles_is_written_as_documents_that_validate_as_it_does(tmp_path):
    source, source_id = joined_model(tmp_path / "in")
    profiles = ["EQBD", "EQ", "OP", "SC", "SSH"]
    ds = velkar.PyCimDataset.decode_files([source])
    ds.write_xml_files(str(tmp_path / "out"), profiles)
    written = [str(tmp_path / "out" / f"{p}.xml") for p in profiles]
    # The source header names two authorities (a cardinality fault): the equipment document, the
    # header's own, states both as it does, and the written set reports as the file does.
    assert_no_new_findings([source], written)
    assert not [v for v in velkar.validate_files(written, common=True) if v.rule_id.startswith("prof10:")]
    # Each object is defined in one document (the model's equipment, which holds what the
    # boundary profile shares with it), and read back the documents hold the file's objects.
    defined = collections.Counter(m for p in written for m in re.findall(r'rdf:ID="([^"]+)"', Path(p).read_text()))
    assert defined and max(defined.values()) == 1
    objects = lambda d: sorted(m for m in d.mrids() if not m.startswith("urn:uuid:"))
    assert objects(velkar.PyCimDataset.decode_files(written)) == objects(ds)
    # Each header: the source header's fields, its own identifier (none the whole model's), and a
    # dependency on the document its profile is made on.
    heads = {p: header_fields(path) for p, path in zip(profiles, written)}
    ids = {p: about for p, (about, _) in heads.items()}
    assert len(set(ids.values())) == len(profiles) and source_id not in ids.values()
    _, source_fields = header_fields(source)
    # The boundary set's authority, stated last, is the one the reader keeps; the documents split
    # from the header name it alone, and each document's header reads back as the file's does.
    kept = "http://entsoe.eu/boundary"
    [head] = ds.get_type("FullModel")
    assert head["modeling_authority_set"] == kept
    for p, (_, fields) in heads.items():
        for key in ("Model.created", "Model.description", "Model.scenarioTime", "Model.version"):
            assert field(fields, key) == field(source_fields, key), (p, key)
        authorities = field(source_fields, "Model.modelingAuthoritySet")
        assert len(authorities) == 2
        assert field(fields, "Model.modelingAuthoritySet") == (authorities if p == "EQ" else [kept]), p
        assert field(fields, "Model.profile") == [URIS[p]]
        [back] = velkar.PyCimDataset.decode_file(written[profiles.index(p)]).get_type("FullModel")
        assert back["modeling_authority_set"] == kept, p
    needs = {"EQBD": [], "EQ": [ids["EQBD"]], "OP": [ids["EQ"]], "SC": [ids["EQ"]], "SSH": [ids["EQ"]]}
    for p, (_, fields) in heads.items():
        assert field(fields, "Model.DependentOn") == needs[p], p
    # Written together with another model's files, the joined documents still hold every field.
    nl = [f for f in real_model_files("MicroGrid") if "_NL_EQ_" in f or "_NL_SSH_" in f]
    both = velkar.PyCimDataset.decode_files([source] + nl)
    both.write_xml_files(str(tmp_path / "both"), profiles)
    together = [str(tmp_path / "both" / f"{p}.xml") for p in profiles]
    assert not [v for v in velkar.validate_files(together) if v.rule_id.startswith("fh:")]
    assert_no_new_findings([source] + nl, together, merged_regions=True)


# ---------------------------------------------------------------------------------------------
# A header is its statements: in whatever order it states its profiles and dependencies, and in
# whatever order the files come, the same documents are written, byte for byte, with the same
# identifiers and dependencies, and the set reports the same.

ORDERED = re.compile(r"\s*<md:Model\.(?:profile>[^<]*</md:Model\.profile>|DependentOn\s+rdf:resource=\"[^\"]*\"\s*/>)")
ALL_PROFILES = ["EQBD", *PROFILES, "FH"]


def reordered(files, folder: Path, turn):
    """The files copied into folder, each header's Model.profile and Model.DependentOn statements
    put in the turn-th order of theirs (every order once over as many turns as a header has
    orders), the files themselves rotated by turn."""
    folder.mkdir(parents=True, exist_ok=True)
    out = []
    for f in files:
        text = Path(f).read_text(encoding="utf-8-sig")
        header = HEADER.search(text).group(0)
        lines = ORDERED.findall(header)
        orders = list(itertools.permutations(lines))
        order = orders[turn % len(orders)]
        first = ORDERED.search(header)
        rest = ORDERED.sub("", header[first.start():])
        edited = header[:first.start()] + "".join(order) + rest
        assert sorted(ORDERED.findall(edited)) == sorted(lines)
        out.append(folder / Path(f).name)
        out[-1].write_text(text.replace(header, edited), encoding="utf-8")
    out = [str(p) for p in out]
    return out[turn % len(out):] + out[:turn % len(out)]


def documents(files):
    ds = velkar.PyCimDataset.decode_files(files)
    return {p: ds.to_xml_for_profile(p) for p in ALL_PROFILES}


@pytest.mark.parametrize("name", ["MicroGrid", "SmallGrid", "joined"])
def test_every_order_of_the_headers_statements_and_files_writes_the_same(name, tmp_path):
    if name == "joined":
        files = [joined_model(tmp_path / "in")[0]]
        turns = range(0, 120, 7)  # of 120 orders of its five profiles, each profile first at least once
    else:
        files = real_model_files(name)
        turns = range(6)  # every order of an equipment header's three profiles
    expected = documents(files)
    findings = keyed(files, common=True, quality=True)
    firsts = set()
    for turn in turns:
        variant = reordered(files, tmp_path / str(turn), turn)
        firsts |= {ORDERED.search(HEADER.search(Path(f).read_text()).group(0)).group(0).strip() for f in variant}
        assert documents(variant) == expected, turn
        assert keyed(variant, common=True, quality=True) == findings, turn
    if name == "joined":
        assert len([f for f in firsts if "Model.profile" in f]) == 5


# ---------------------------------------------------------------------------------------------
# Every written header, synthesised or not, depends on the written documents its profile is made
# on: a set written in any profiles validates as its source does, whether a document's header is
# the source's, joined from several or synthesised (SmallGrid has no dynamics or diagram model,
# MicroGrid no dynamics one).

TEN = ["EQBD", *PROFILES]
SUBSETS = [TEN, ["DY"], ["EQ", "DY"], ["DL", "GL"], ["SSH", "TP", "SV"], ["OP", "SC"], ["EQ", "SSH", "TP", "SV", "DL"]]


@pytest.mark.parametrize("name", ["MicroGrid", "SmallGrid"])
@pytest.mark.parametrize("profiles", SUBSETS, ids="-".join)
def test_a_set_written_in_any_profiles_validates_as_its_source(name, profiles, tmp_path):
    files = real_model_files(name)
    ds = velkar.PyCimDataset.decode_files(files)
    ds.write_xml_files(str(tmp_path), profiles)
    written = [str(tmp_path / f"{p}.xml") for p in profiles]
    headers = lambda paths: sorted((v.rule_id, v.message) for v in velkar.validate_files(paths, common=True)
                                   if v.rule_id.startswith(("prof10:", "fh:")))
    assert headers(files) == []
    assert headers(written) == []
    # Written alone or beside the rest of the source set, each document's dependencies resolve
    # as the source's do.
    if name == "SmallGrid":
        replaced = lambda f: "EQBD" in profiles if "EQ_BD" in f else any(f"_{p}_" in Path(f).name for p in profiles)
        rest = [f for f in files if not replaced(f)]
        assert headers(written + rest) == []
    if profiles == TEN:
        assert_no_new_findings(files, written, merged_regions=name == "MicroGrid")
        synthesised = {p for p in profiles if "header synthesized by velkar" in Path(tmp_path / f"{p}.xml").read_text()}
        assert synthesised == ({"DY"} if name == "MicroGrid" else {"DL", "DY"})
