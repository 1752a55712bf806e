"""An object is its statements, however a file groups them: every official file rewritten with one
statement per description, with those descriptions shuffled, with each object's statements
regrouped at random into descriptions spread over the file, with its mRID given again in each of
them, and in the other markup RDF/XML gives the same statements, is the same graph (rdflib says
so), decodes to the same objects, writes the same documents, and its set validates to the same
findings. The order of a header's profiles means nothing either."""

import itertools
import random
import re
import shutil
from collections import Counter
from functools import lru_cache
from pathlib import Path
from xml.etree import ElementTree
from xml.sax.saxutils import escape, quoteattr

import pytest

import velkar
from conftest import real_model_files

rdflib = pytest.importorskip("rdflib")

RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
BASE = "http://example.org/file"
SETS = ("MicroGrid", "SmallGrid")


def set_files(name):
    return real_model_files(name)


def all_files():
    return [(s, Path(f).name) for s in SETS for f in set_files(s)]


@lru_cache(maxsize=None)
def graph_of(text: bytes):
    g = rdflib.Graph()
    g.parse(data=text, format="xml", publicID=BASE)
    return frozenset(g)


class Parsed:
    """A file of the exporters' form as its objects: per object its subject (as written in
    rdf:about, or '#' and its rdf:ID) and its statements in order, the class first as
    ("type", class IRI), then (property IRI, text or None, reference or None)."""

    def __init__(self, path):
        raw = Path(path).read_bytes()
        root_end = raw.index(b">", raw.index(b"RDF")) + 1
        self.head = raw[:root_end].decode("utf-8-sig")
        self.prefixes = {uri: prefix for prefix, uri in re.findall(r'xmlns:(\w+)="([^"]*)"', self.head)}
        self.objects = []
        for node in ElementTree.fromstring(raw):
            if f"{{{RDF}}}ID" in node.attrib:
                subject = "#" + node.attrib[f"{{{RDF}}}ID"]
            else:
                subject = node.attrib[f"{{{RDF}}}about"]
            statements = [("type", node.tag[1:].replace("}", ""), None)]
            for prop in node:
                target = prop.attrib.get(f"{{{RDF}}}resource")
                statements.append((prop.tag[1:].replace("}", ""), None if target is not None else prop.text or "", target))
            self.objects.append((subject, statements))

    def name(self, iri):
        for uri, prefix in self.prefixes.items():
            if iri.startswith(uri):
                return f"{prefix}:{iri[len(uri):]}"
        raise ValueError(iri)

    def statement(self, s):
        iri, text, target = s
        if iri == "type":
            return f'<rdf:type rdf:resource={quoteattr(text)}/>'
        tag = self.name(iri)
        if target is not None:
            return f"<{tag} rdf:resource={quoteattr(target)}/>"
        return f"<{tag}>{escape(text)}</{tag}>"

    def description(self, subject, statements):
        """One node element holding statements: the typed element when the class is among them."""
        types = [s for s in statements if s[0] == "type"]
        rest = "".join(self.statement(s) for s in statements if s[0] != "type")
        tag = self.name(types[0][1]) if types else "rdf:Description"
        return f"<{tag} rdf:about={quoteattr(subject)}>{rest}</{tag}>"

    def document(self, descriptions):
        return (self.head + "\n" + "\n".join(descriptions) + "\n</rdf:RDF>\n").encode("utf-8")


def one_statement_each(p):
    """Every statement in an rdf:Description of its own (the class as rdf:type), in file order."""
    return [f"<rdf:Description rdf:about={quoteattr(subject)}>{p.statement(s)}</rdf:Description>"
            for subject, statements in p.objects for s in statements]


def marked_up(p, rng):
    """The same statements in other markup RDF/XML gives them: the namespaces under other prefixes
    (CIM's as the default one at times), literals as property attributes, CDATA sections,
    character references or text around a comment, references as rdf:resource with an end tag or
    as a nested description, rdf:ID or rdf:about, the class as the element or as rdf:type, each
    object's statements over descriptions in any order, and white space of every kind."""
    prefixes, declarations = {}, []
    for uri, prefix in p.prefixes.items():
        choice = rng.random() if prefix != "rdf" else 1.0
        prefixes[prefix] = "" if prefix == "cim" and choice < 0.3 else prefix + "x" if choice < 0.6 else prefix
        declarations.append(f'xmlns{":" + prefixes[prefix] if prefixes[prefix] else ""}="{uri}"')
    rng.shuffle(declarations)

    def name(iri):
        prefix, local = p.name(iri).split(":", 1)
        return f"{prefixes[prefix]}:{local}" if prefixes[prefix] else local

    def literal(text):
        choice = rng.random()
        if choice < 0.15 and "]]>" not in text:
            return f"<![CDATA[{text}]]>"
        if choice < 0.3:
            return "".join(f"&#{ord(c)};" if rng.random() < 0.3 else escape(c) for c in text)
        if choice < 0.4:
            cut = rng.randrange(len(text) + 1)
            return escape(text[:cut]) + "<!-- a comment -->" + escape(text[cut:])
        return escape(text)

    def reference(tag, target):
        choice = rng.random()
        if choice < 0.1:
            return f"<{tag}><rdf:Description rdf:about={quoteattr(target)}/></{tag}>"
        if choice < 0.3:
            return f"<{tag} rdf:resource={quoteattr(target)}></{tag}>"
        return f"<{tag} rdf:resource={quoteattr(target)}/>"

    descriptions = []
    for subject, statements in p.objects:
        cls, rest = statements[0][1], list(statements[1:])
        rng.shuffle(rest)
        groups = [[]]
        for s in rest:
            if rng.random() < 0.2:
                groups.append([])
            groups[-1].append(s)
        typed = rng.randrange(len(groups))
        for i, group in enumerate(groups):
            by_id = i == 0 and subject.startswith("#") and rng.random() < 0.5
            identifier = f"rdf:ID={quoteattr(subject[1:])}" if by_id else f"rdf:about={quoteattr(subject)}"
            attributes, children = [], []
            tag = name(cls) if i == typed and rng.random() < 0.6 else "rdf:Description"
            if i == typed and tag == "rdf:Description":
                children.append(f"<rdf:type rdf:resource={quoteattr(cls)}/>")
            for iri, text, target in group:
                prop = name(iri)
                if target is not None:
                    children.append(reference(prop, target))
                elif ":" in prop and rng.random() < 0.3 and not any(a.startswith(prop + "=") for a in attributes):
                    attributes.append(f"{prop}={quoteattr(text)}")
                else:
                    children.append(f"<{prop}>{literal(text)}</{prop}>")
            space = rng.choice(["\n  ", " ", "\t", "\r\n    "])
            opened = " ".join([f"<{tag}", identifier, *attributes])
            descriptions.append(f"{opened}>{space}{space.join(children)}\n</{tag}>" if children else f"{opened}/>")
    rng.shuffle(descriptions)
    head = '<?xml version="1.0" encoding="utf-8"?>\n<!-- written by hand -->\n<rdf:RDF ' + " ".join(declarations) + ">"
    return (head + "\n" + "\n".join(descriptions) + "\n</rdf:RDF>\n").encode("utf-8")


def forms(p, rng):
    """Each form's document: the same statements grouped and written in other ways."""
    each = one_statement_each(p)
    shuffled = list(each)
    rng.shuffle(shuffled)
    groups = []
    for subject, statements in p.objects:
        statements = list(statements)
        rng.shuffle(statements)
        cuts = sorted(rng.sample(range(1, len(statements)), min(len(statements) - 1, rng.randint(0, 3))))
        for a, b in zip([0] + cuts, cuts + [len(statements)]):
            groups.append(p.description(subject, statements[a:b]))
    rng.shuffle(groups)
    return {"one statement each": p.document(each), "shuffled": p.document(shuffled), "regrouped": p.document(groups),
            "restated": p.document(restated(p, rng)), "markup varied": marked_up(p, rng)}


def restated(p, rng):
    """Each object's statements over up to four descriptions, spread over the file, each of which
    gives the object's IdentifiedObject.mRID again, as exporters write every description of it."""
    mrid = "http://iec.ch/TC57/CIM100#IdentifiedObject.mRID"
    out = []
    for subject, statements in p.objects:
        given = [s for s in statements if s[0] == mrid]
        rest = [s for s in statements if s[0] != mrid]
        rng.shuffle(rest)
        parts = rng.randint(1, min(4, max(1, len(rest))))
        for k in range(parts):
            out.append(p.description(subject, given + rest[k::parts]))
    rng.shuffle(out)
    return out


def comparable(d):
    return {k: sorted(v) if isinstance(v, list) else v for k, v in d.items()}


def decoded(path):
    ds = velkar.PyCimDataset.decode_file(str(path))
    classes = {c: ds.get_type(c) for c in ds.by_type()}
    return ds, classes


def findings(paths):
    vs = velkar.validate_files([str(p) for p in paths], common=True, quality=True)
    return [(v.rule_id, v.object_id, v.class_, v.property, v.message, v.severity, v.name, v.description) for v in vs]


@pytest.mark.parametrize("set_name,name", all_files(), ids=lambda v: str(v))
def test_every_grouping_of_a_files_statements_is_the_same_model(set_name, name, tmp_path):
    files = set_files(set_name)
    (original,) = [f for f in files if Path(f).name == name]
    p = Parsed(original)
    want_graph = graph_of(Path(original).read_bytes())
    ds, want = decoded(original)
    want_objects = {m: comparable(ds.get(m)) for m in ds.mrids()}
    want_findings = findings(files)
    for form, text in forms(p, random.Random(f"{set_name}/{name}")).items():
        folder = tmp_path / form.replace(" ", "-")
        folder.mkdir()
        for f in files:
            if f != original:
                shutil.copyfile(f, folder / Path(f).name)
        path = folder / name
        path.write_bytes(text)
        assert graph_of(text) == want_graph, form
        got_ds, got = decoded(path)
        assert {m: comparable(got_ds.get(m)) for m in got_ds.mrids()} == want_objects, form
        assert {c: Counter(d["id"] for d in ds_) for c, ds_ in got.items()} == \
            {c: Counter(d["id"] for d in ds_) for c, ds_ in want.items()}, form
        if form == "one statement each":
            # In file order, each object first named by its class: the same dicts in the same order.
            assert got == want
        got_findings = findings(sorted(folder.glob("*.xml")))
        assert Counter(got_findings) == Counter(want_findings), form


PROFILES = ("EQ", "EQBD", "SSH", "TP", "SV", "DL", "GL", "OP", "SC", "DY", "FH")


def written(paths):
    ds = velkar.PyCimDataset.decode_files([str(p) for p in paths])
    return {profile: ds.to_xml_for_profile(profile) for profile in PROFILES}


@pytest.mark.parametrize("set_name,name", all_files(), ids=lambda v: str(v))
def test_every_grouping_of_a_files_statements_writes_the_same_bytes(set_name, name, tmp_path):
    """The written documents follow from the statements alone: every form of the file, in its set
    given in file order or reversed, writes each profile's document byte for byte as the original
    set does (each statement once, a list's values in byte order)."""
    files = set_files(set_name)
    (original,) = [f for f in files if Path(f).name == name]
    want = written(files)
    for form, text in forms(Parsed(original), random.Random(f"{set_name}/{name}/written")).items():
        path = tmp_path / form.replace(" ", "-") / name
        path.parent.mkdir()
        path.write_bytes(text)
        paths = [path if f == original else f for f in files]
        for order in (paths, paths[::-1]):
            got = written(order)
            assert [p for p in PROFILES if got[p] != want[p]] == [], (form, order == paths)


def profile_orders(path):
    """The file's text with the values of its header's Model.profile elements in each of their
    orders, each order with the text made of it."""
    text = Path(path).read_text(encoding="utf-8-sig")
    element = re.compile(r"(<md:Model\.profile>)([^<]*)(</md:Model\.profile>)")
    values = [m.group(2) for m in element.finditer(text)]
    for order in itertools.permutations(values):
        given = iter(order)
        yield list(order), element.sub(lambda m: m.group(1) + next(given) + m.group(3), text)


@pytest.mark.parametrize("set_name", SETS)
def test_the_order_of_a_headers_profiles_means_nothing(set_name, tmp_path):
    files = set_files(set_name)
    want = Counter(findings(files))
    orders = 0
    for i, f in enumerate(files):
        for profiles, text in profile_orders(f):
            folder = tmp_path / f"{i}-{orders}"
            folder.mkdir()
            paths = []
            for g in files:
                paths.append(folder / Path(g).name)
                if g == f:
                    paths[-1].write_text(text, encoding="utf-8")
                else:
                    shutil.copyfile(g, paths[-1])
            (header,) = velkar.PyCimDataset.decode_file(str(folder / Path(f).name)).get_type("FullModel")
            assert header["profile"] == profiles
            assert Counter(findings(paths)) == want, (Path(f).name, profiles)
            orders += 1
    # The equipment headers declare three profiles each.
    assert orders >= len(files) + 5
