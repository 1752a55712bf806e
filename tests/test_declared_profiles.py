"""What the model headers of a dataset declare is kept beside it as a count, per profile, of the
headers declaring it, and follows every edit that changes a header: an assignment of a header, of
another class over a header's key or of a header over an object's, a deletion, a refused
assignment, a merge either way (headers met again in both, a class refined, classes that do not
agree), a merge of a dataset with itself, dropped blocks, and running out of memory. After each
step of each sequence, the counts kept are those counted over every object of the dataset, and the
profiles they give are those a writer reads from the headers. The test module's hook
_declared_profiles shows the three; each sequence runs in a child that imports this file with the
test module."""

import json
import tempfile
from pathlib import Path

import pytest

from conftest import child_env, run_python
from schema_file import profile_uris
from test_faults_memory import LIMITS, run_child
from test_runtime_faults import SANITIZED

NS = ('xmlns:cim="http://iec.ch/TC57/CIM100#" xmlns:md="http://iec.ch/TC57/61970-552/ModelDescription/1#" '
      'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"')

A = "urn:uuid:3c9d5e10-0000-4000-8000-00000000000a"  # equipment
B = "urn:uuid:3c9d5e10-0000-4000-8000-00000000000b"  # equipment and steady state hypothesis
C = "urn:uuid:3c9d5e10-0000-4000-8000-00000000000c"  # topology and state variables, described twice
M = "urn:uuid:3c9d5e10-0000-4000-8000-00000000000d"  # a Model, of no subclass: no header
NEW = "urn:uuid:3c9d5e10-0000-4000-8000-0000000000ff"


def described(cls, about, *profiles, extra=""):
    stated = "".join(f"<md:Model.profile>{profile_uris()[p]}</md:Model.profile>" for p in profiles)
    return f'<md:{cls} rdf:about="{about}">{stated}{extra}</md:{cls}>\n'


def header(about, *profiles):
    return described("FullModel", about, *profiles, extra="<md:Model.created>2021-01-01T00:00:00Z</md:Model.created>")


def text(*parts):
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<rdf:RDF {NS}>\n' + "".join(parts) + "</rdf:RDF>\n"


def base_voltage(mrid, kv, about=False):
    ident = f'rdf:about="#{mrid}"' if about else f'rdf:ID="{mrid}"'
    return (f"<cim:BaseVoltage {ident}><cim:BaseVoltage.nominalVoltage>{kv}</cim:BaseVoltage.nominalVoltage>"
            "</cim:BaseVoltage>\n")


FILES = {
    "eq.xml": text(header(A, "EQ"), base_voltage("_bv", 110),
                   '<cim:Terminal rdf:ID="_t"><cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber>'
                   "</cim:Terminal>\n"),
    "ssh.xml": text(header(B, "EQ", "SSH"),
                    '<cim:Terminal rdf:about="#_t"><cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected>'
                    "</cim:Terminal>\n"),
    "tp.xml": text(header(C, "TP"), described("FullModel", C, "SV"), described("Model", M, "SC"),
                   base_voltage("_kv", 20)),
}


def decoded(velkar, folder):
    for name, content in FILES.items():
        (folder / name).write_text(content, encoding="utf-8")
    return velkar.PyCimDataset.decode_files([str(folder / name) for name in FILES])


def declaring(d, *profiles):
    return dict(d, profile=[profile_uris()[p] for p in profiles])


def refused(ds, key, d):
    try:
        ds[key] = d
    except ValueError:
        return
    raise AssertionError(f"{key} taken")


def given_back_one_by_one(ds):
    for key in sorted(ds.mrids()):
        ds[key] = ds[key]


def every_header_edited(ds):
    # A loop of edits that each take a profile away: the counts follow each one.
    for key in sorted(k for k in ds.mrids() if ds[k]["_type"] == "FullModel"):
        d = ds[key]
        ds[key] = declaring(d, "DL")
        ds["_bv"] = ds["_bv"]
        del ds[key]
        ds["_bv"] = ds["_bv"]
        ds[key] = d


# Datasets to merge, from text: a header of the set met again declaring another profile, a new
# header, a header over an object of the set and an object over a header, a Model refined to a
# header, and a header merged over the Model's key.
def other(velkar, which):
    texts = {
        "new header": text(header(NEW, "SV")),
        "header met again": text(header(A, "SC"), header(NEW, "SV", "EQ")),
        "classes that do not agree": text(
            header("#_kv", "DY"),
            '<cim:BaseVoltage rdf:about="' + B + '"><cim:BaseVoltage.nominalVoltage>5</cim:BaseVoltage.nominalVoltage>'
            "<md:Model.profile>" + profile_uris()["GL"] + "</md:Model.profile></cim:BaseVoltage>\n"),
        "model refined": text(header(M, "OP")),
        "model over a header": text(described("Model", C, "DL"), described("Model", NEW, "EQ")),
        "headers only": text(header(A, "EQ"), header(B, "EQ", "SSH"), header(NEW, "TP")),
    }
    return velkar.PyCimDataset.decode_str(texts[which])


def merged_into_another(velkar, c):
    into = other(velkar, "header met again")
    into.merge(c["ds"])
    c["checked"].append(into)


def keep_every_block(velkar, keep):
    velkar._keep_every_block(keep)


# Each sequence: (step name, step(velkar, context)) in order; the context holds the dataset
# ("ds"), the dicts of its headers and objects as decoded ("read"), and other datasets to check
# after each step ("checked").
SEQUENCES = {
    "profile taken away": [
        ("B declares EQ only", lambda v, c: c["ds"].__setitem__(B, declaring(c["read"][B], "EQ"))),
        ("an object given back", lambda v, c: c["ds"].__setitem__("_bv", c["ds"]["_bv"])),
        ("A declares nothing", lambda v, c: c["ds"].__setitem__(A, declaring(c["read"][A]))),
        ("B declares SSH again", lambda v, c: c["ds"].__setitem__(B, c["read"][B])),
    ],
    "profile added": [
        ("A declares EQ and SV", lambda v, c: c["ds"].__setitem__(A, declaring(c["read"][A], "EQ", "SV"))),
        ("A declares EQ", lambda v, c: c["ds"].__setitem__(A, c["read"][A])),
        ("A declares an unknown profile", lambda v, c: c["ds"].__setitem__(
            A, dict(c["read"][A], profile=["http://example.org/profile/1.0"]))),
    ],
    "deleted": [
        ("A deleted", lambda v, c: c["ds"].__delitem__(A)),
        ("an object given back", lambda v, c: c["ds"].__setitem__("_bv", c["ds"]["_bv"])),
        ("C deleted", lambda v, c: c["ds"].__delitem__(C)),
        ("A given back", lambda v, c: c["ds"].__setitem__(A, c["read"][A])),
        ("B deleted", lambda v, c: c["ds"].__delitem__(B)),
        ("an object deleted", lambda v, c: c["ds"].__delitem__("_t")),
        ("the Model deleted", lambda v, c: c["ds"].__delitem__(M)),
    ],
    "refused": [
        ("B refused", lambda v, c: refused(c["ds"], B, dict(declaring(c["read"][B], "SV"), dependent_on=[""]))),
        ("B given another class, refused", lambda v, c: refused(c["ds"], B, dict(c["read"]["_t"], connectivity_node=""))),
    ],
    "another type": [
        ("B made a Model", lambda v, c: c["ds"].__setitem__(B, dict(c["read"][B], _type="Model"))),
        ("B made a header again", lambda v, c: c["ds"].__setitem__(B, c["read"][B])),
        ("A made a DifferenceModel", lambda v, c: c["ds"].__setitem__(A, dict(
            declaring(c["read"][A], "SV"), _type="DifferenceModel", forward_differences=[], reverse_differences=[],
            preconditions=[]))),
        ("the Model made a header", lambda v, c: c["ds"].__setitem__(M, dict(c["ds"][M], _type="FullModel"))),
        ("C made a base voltage", lambda v, c: c["ds"].__setitem__(C, c["read"]["_bv"])),
        ("an object made a header", lambda v, c: c["ds"].__setitem__("_kv", declaring(c["read"][A], "TP", "GL"))),
        ("a new header", lambda v, c: c["ds"].__setitem__(NEW, declaring(c["read"][A], "SC", "SV"))),
        ("a new header made a Model", lambda v, c: c["ds"].__setitem__(NEW, dict(c["ds"][NEW], _type="Model"))),
    ],
    "merged": [
        ("a new header merged", lambda v, c: c["ds"].merge(other(v, "new header"))),
        ("a header met again", lambda v, c: c["ds"].merge(other(v, "header met again"))),
        ("classes that do not agree", lambda v, c: c["ds"].merge(other(v, "classes that do not agree"))),
        ("a Model refined to a header", lambda v, c: c["ds"].merge(other(v, "model refined"))),
        ("Models over headers", lambda v, c: c["ds"].merge(other(v, "model over a header"))),
        ("the same headers", lambda v, c: c["ds"].merge(other(v, "headers only"))),
        ("an empty dataset", lambda v, c: c["ds"].merge(v.PyCimDataset.decode_str(text()))),
        ("merged with itself", lambda v, c: c["ds"].merge(c["ds"])),
        ("then edited", lambda v, c: every_header_edited(c["ds"])),
    ],
    "merged into another": [
        ("A deleted", lambda v, c: c["ds"].__delitem__(A)),
        ("merged into another", merged_into_another),
        ("an empty set merged into another", merged_into_another),
        ("headers given to the emptied set", lambda v, c: (c["ds"].__setitem__(A, c["read"][A]),
                                                           c["ds"].__setitem__(C, c["read"][C]))),
    ],
    "blocks dropped": [
        ("dropped", lambda v, c: c["ds"].drop_blocks()),
        ("B declares SSH only", lambda v, c: c["ds"].__setitem__(B, declaring(c["read"][B], "SSH"))),
        ("C deleted", lambda v, c: c["ds"].__delitem__(C)),
        ("a header met again", lambda v, c: c["ds"].merge(other(v, "header met again"))),
        ("dropped again", lambda v, c: c["ds"].drop_blocks()),
    ],
    "every object given back": [
        ("given back", lambda v, c: given_back_one_by_one(c["ds"])),
        ("every header edited", lambda v, c: every_header_edited(c["ds"])),
    ],
}


def run(case, keep):
    """The child's part: runs the sequence on a set decoded with every block kept or not, and
    prints, after the decode and after each step, [step, checked, kept, counted, declared] for the
    dataset and each other one the step gives to check."""
    import velkar

    keep_every_block(velkar, keep == "kept")
    with tempfile.TemporaryDirectory() as folder:
        ds = decoded(velkar, Path(folder))
    c = {"ds": ds, "read": {key: ds[key] for key in ds.mrids()}, "checked": []}
    steps = [("decoded", lambda v, c: None)] + SEQUENCES[case]
    for name, step in steps:
        step(velkar, c)
        for i, seen in enumerate([c["ds"]] + c["checked"]):
            kept, counted, declared = velkar._declared_profiles(seen)
            print(json.dumps([name, i, kept, counted, declared]))


@pytest.mark.parametrize("keep", ["kept", "rendered"], ids=["blocks kept", "blocks rendered"])
@pytest.mark.parametrize("case", SEQUENCES)
def test_the_headers_declaring_each_profile_follow_every_edit(case, keep):
    done = run_python("import sys, test_declared_profiles as t; t.run(sys.argv[1], sys.argv[2])", case, keep,
                      env=child_env(hooks=True))
    assert done.returncode == 0, done.stdout + done.stderr[-3000:]
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(lines) >= len(SEQUENCES[case]) + 1, done.stdout
    for step, which, kept, counted, declared in lines:
        where = f"after {step!r}, dataset {which}"
        assert kept == counted, where
        assert sorted(counted) == sorted(declared), where
    # The decoded set: A and B declare the equipment profile, B the steady state hypothesis, C
    # (described twice) topology and state variables, the Model nothing.
    assert lines[0][2] == {"EQ": 2, "SSH": 1, "TP": 1, "SV": 1}, lines[0]


# Each edit runs under address-space limits stepped from tight to loose: whether it fails part-way
# (MemoryError) or completes, the counts kept are the ones counted, or unknown; the next edit
# without a limit counts them again if they are.
MEMORY_CHILD = LIMITS + """
import sys, tempfile, velkar
from pathlib import Path
import test_declared_profiles as t

def checked(ds, where, known=False):
    kept, counted, declared = velkar._declared_profiles(ds)
    assert kept is None or kept == counted, (where, kept, counted)
    assert not known or kept is not None, where
    assert sorted(counted) == sorted(declared), where

with tempfile.TemporaryDirectory() as folder:
    fresh = lambda: t.decoded(velkar, Path(folder))
    read = fresh()
    read = {key: read[key] for key in read.mrids()}
    # Each edit of the dataset, given what is made for it before the limit; a long description
    # makes the edits allocate enough for the limits to cut them at different points.
    long = "x" * (1 << 21)
    def merged(which):
        other = t.other(velkar, which)
        for key in other.mrids():
            if other[key]["_type"] == "FullModel":
                other[key] = dict(other[key], description=long)
        return other
    edits = {
        "profile taken away": (lambda: dict(t.declaring(read[t.B], "SV"), description=long),
                               lambda ds, d: ds.__setitem__(t.B, d)),
        "header deleted": (lambda: None, lambda ds, _: ds.__delitem__(t.A)),
        "object made a header": (lambda: dict(t.declaring(read[t.A], "TP", "GL"), description=long),
                                 lambda ds, d: ds.__setitem__("_kv", d)),
        "header met again merged": (lambda: merged("header met again"), lambda ds, o: ds.merge(o)),
        "classes that do not agree merged": (lambda: merged("classes that do not agree"), lambda ds, o: ds.merge(o)),
        "blocks dropped": (lambda: None, lambda ds, _: ds.drop_blocks()),
    }
    outcomes = []
    for margin in margins():
        for name, (made, edit) in edits.items():
            ds, given = fresh(), made()
            outcome = limited(margin, lambda: edit(ds, given))
            outcomes.append(outcome)
            checked(ds, (name, margin, outcome))
            ds["_bv"] = ds["_bv"]
            checked(ds, (name, margin, "after"), known=True)
print(" ".join(outcomes))
"""


@pytest.mark.skipif(SANITIZED, reason="address-space limits and sanitizer shadow memory do not mix")
def test_running_out_of_memory_in_a_header_edit_leaves_the_counts_right_or_unknown():
    done = run_child(MEMORY_CHILD)
    outcomes = done.stdout.split()
    assert "MemoryError" in outcomes and "ok" in outcomes, done.stdout
