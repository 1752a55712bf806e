"""Errors a user can act on: files that hold no model or were cut short are refused, every
decoding error says where (file, line, column) beside the reader's own unchanged text, unknown
profile names are refused, and many files decode on a bounded number of threads."""

import os
import threading
import xml.parsers.expat
from pathlib import Path

import pytest

import velkar
from conftest import EXAMPLE_FILES, FOOTER, HEADER, document, lit, obj

GOOD = document(obj("BaseVoltage", "bv", lit("BaseVoltage.nominalVoltage", "110")))
NO_ROOT = "ill-formed document: root element not found: `<rdf:RDF>` not found before end of input"


def cut_short(open_name):
    return f"ill-formed document: start tag not closed: `</{open_name}>` not found before end of input"


# (file content, the reader's text, line and column of the note)
NOT_MODELS = [
    ("", NO_ROOT, 1, 1),
    ("Substation A\nfeeds 2 lines\n", "ill-formed document: text is not allowed before the root element", 1, 1),
    ('<?xml version="1.0"?>\n<html><body/></html>\n',
     "ill-formed document: expected root element `<rdf:RDF>`, but `<html>` was found", 2, 1),
    # Cut after a complete object: the objects that followed are missing.
    (HEADER + '  <cim:BaseVoltage rdf:ID="a"/>\n', cut_short("rdf:RDF"), 2, 1),
    # Cut inside an object, after a complete property.
    (HEADER + '  <cim:BaseVoltage rdf:ID="a">\n    <cim:IdentifiedObject.name>x</cim:IdentifiedObject.name>\n',
     cut_short("cim:BaseVoltage"), 3, 3),
]


def decode_calls(good, bad):
    return {
        "decode_file": lambda: velkar.PyCimDataset.decode_file(bad),
        "decode_files": lambda: velkar.PyCimDataset.decode_files([good, bad, good]),
        "validate_files": lambda: velkar.validate_files([good, bad]),
        "validate_files one": lambda: velkar.validate_files([bad]),
    }


@pytest.mark.parametrize("content,message,line,column", NOT_MODELS, ids=["empty", "text", "html", "cut", "cut-object"])
def test_files_without_a_whole_model_are_refused_saying_where(tmp_path, content, message, line, column):
    good = tmp_path / "good.xml"
    good.write_text(GOOD)
    bad = tmp_path / "bad.xml"
    bad.write_text(content)
    for name, call in decode_calls(str(good), str(bad)).items():
        with pytest.raises(RuntimeError) as err:
            call()
        # The text is the reader's alone, so callers comparing it keep working; where is a note.
        assert str(err.value) == message, name
        assert err.value.__notes__ == [f'in file "{bad}", line {line}, column {column}'], name


def test_decoding_a_text_cut_short_is_an_error_with_its_place():
    text = HEADER + '<cim:BaseVoltage rdf:ID="a">\n  <cim:IdentifiedObject.name>x</cim:IdentifiedObject.name>'
    with pytest.raises(RuntimeError) as err:
        velkar.PyCimDataset.decode_str(text)
    assert str(err.value) == cut_short("cim:BaseVoltage")
    assert err.value.__notes__ == ["at line 3, column 1"]
    # The whole document decodes; a text without elements stays an empty model.
    assert velkar.PyCimDataset.decode_str(text + "</cim:BaseVoltage>" + FOOTER).mrids() == ["a"]
    assert len(velkar.PyCimDataset.decode_str("")) == 0


def test_errors_in_one_of_many_files_name_the_file_line_and_column(tmp_path):
    paths = []
    for i in range(10):
        path = tmp_path / f"f{i}.xml"
        path.write_text(document(obj("BaseVoltage", f"bv{i}")))
        paths.append(str(path))
    # Line 5 of file 6: a mismatched end tag, 3 characters in (after two blanks and an é); the
    # element it leaves open was opened on line 3.
    (tmp_path / "f6.xml").write_text(HEADER + '<cim:BaseVoltage rdf:ID="x">\n\n  é</cim:Terminal>\n' + FOOTER)
    missing = str(tmp_path / "missing.xml")
    cases = [
        (paths, "ill-formed document: expected `</cim:BaseVoltage>`, but `</cim:Terminal>` was found",
         f'in file "{paths[6]}", line 5, column 4; `<cim:BaseVoltage>` opened at line 3, column 1'),
        (paths[:3] + [missing] + paths, "No such file or directory (os error 2)", f'in file "{missing}"'),
        # An entity error is placed at its '&'.
        ([paths[0], str(tmp_path / "entity.xml")], UNKNOWN_ENTITY.format("nbsp"),
         f'in file "{tmp_path / "entity.xml"}", line 4, column 31'),
    ]
    (tmp_path / "entity.xml").write_text(
        HEADER + '<cim:BaseVoltage rdf:ID="x">\n  <cim:IdentifiedObject.name>a&nbsp;b</cim:IdentifiedObject.name>'
        "</cim:BaseVoltage>\n" + FOOTER)
    for files, message, note in cases:
        for call in (velkar.PyCimDataset.decode_files, velkar.validate_files):
            with pytest.raises(RuntimeError) as err:
                call(files)
            assert str(err.value) == message
            assert err.value.__notes__ == [note]
    with pytest.raises(RuntimeError) as err:
        velkar.PyCimDataset.decode_file(missing)
    assert (str(err.value), err.value.__notes__) == ("No such file or directory (os error 2)", [f'in file "{missing}"'])


UNKNOWN_ENTITY = ("entity `&{};` is not known: only `&lt;`, `&gt;`, `&amp;`, `&apos;`, `&quot;` and character "
                  "references such as `&#160;` are read (entities that a document type declaration defines are not)")
NOT_AN_IRI = "ill-formed RDF/XML: `{}` of `<{}>` is not an IRI: {} cannot stand in an IRI (write `{}` in its place)"
NAME = "<cim:IdentifiedObject.name>{}</cim:IdentifiedObject.name>"
UNBOUND = "ill-formed document: prefix `{}` of `{}` is not bound to a namespace"
NOT_QNAME = ("ill-formed document: `<{}>` is not a qualified name: a name, or a prefix and a name joined by one `:`, "
             "each starting with a letter or `_`")
RESERVED_PREFIX = ("ill-formed document: `{}` is not allowed: the prefix `xml` is bound to "
                   "`http://www.w3.org/XML/1998/namespace` only, and the prefix `xmlns` is never declared")
RESERVED_NAMESPACE = "ill-formed document: `{}` is not allowed: the namespace `{}` is reserved for the prefix `{}`"
RESERVED_TARGET = ("ill-formed document: `<?{}` is not allowed: names starting with `xml` are reserved, and `<?xml` "
                   "opens the XML declaration only")
ID_TWICE = "ill-formed RDF/XML: `rdf:ID=\"{}\"` of `<{}>` names an object a second time in the document"
NOT_A_NAME = ("ill-formed RDF/XML: `rdf:ID=\"{}\"` of `<{}>` is not an XML name: it starts with a letter or `_` and "
              "holds letters, digits, `_`, `-` and `.`")

# Markup that XML does not allow, as the third line of a model: (the line, the reader's text, its
# column). An unquoted identifier used to drop its object without a word; characters XML does not
# have, a document type declaration inside the root and identifiers that are no IRI were read.
ILL_FORMED = [
    ('  <cim:BaseVoltage rdf:ID="a" rdf:ID="b"/>\n',
     "ill-formed document: attribute `rdf:ID` appears more than once in `<cim:BaseVoltage>`", 31),
    ("  <cim:BaseVoltage rdf:ID=a/>\n",
     "syntax error: value of attribute `rdf:ID` in `<cim:BaseVoltage>` is not enclosed in `\"` or `'`", 27),
    ('  <cim:BaseVoltage rdf:ID="a<b"/>\n',
     "syntax error: `<` is not allowed in the value of attribute `rdf:ID` in `<cim:BaseVoltage>`", 29),
    (FOOTER + HEADER.split("\n", 1)[1],
     "ill-formed document: only one root element is allowed, but a second one `<rdf:RDF>` was found", 1),
    ("  <cim:BaseVoltage rdf:ID=\"a\"><cim:IdentifiedObject.name>x\0</cim:IdentifiedObject.name></cim:BaseVoltage>\n",
     "syntax error: 0x0 character is not permitted in XML", 59),
    ('  <cim:BaseVoltage rdf:ID="a">' + NAME.format("x\x01y") + "</cim:BaseVoltage>\n",
     "syntax error: 0x1 character is not permitted in XML", 59),
    ('  <cim:BaseVoltage rdf:ID="a">' + NAME.format("x\ufffe") + "</cim:BaseVoltage>\n",
     "syntax error: 0xfffe character is not permitted in XML", 59),
    ('  <cim:BaseVoltage rdf:ID="a">' + NAME.format("x&#1;") + "</cim:BaseVoltage>\n",
     "invalid character reference: 0x1 character is not permitted in XML", 59),
    ('  <cim:BaseVoltage rdf:ID="a">' + NAME.format("x&#xFFFF;") + "</cim:BaseVoltage>\n",
     "invalid character reference: 0xffff character is not permitted in XML", 59),
    ('  <cim:BaseVoltage rdf:ID="a">' + NAME.format("x&cim;") + "</cim:BaseVoltage>\n", UNKNOWN_ENTITY.format("cim"), 59),
    ("  <!DOCTYPE rdf:RDF>\n",
     "ill-formed document: a document type declaration (`<!DOCTYPE`) is not allowed inside the root element, only "
     "before it", 3),
    ('  <cim:BaseVoltage rdf:about="#_b c"/>\n', NOT_AN_IRI.format("rdf:about", "cim:BaseVoltage", "a space", "%20"), 34),
    ('  <cim:Terminal rdf:ID="t"><cim:Terminal.ConductingEquipment rdf:resource="#x{1}"/></cim:Terminal>\n',
     NOT_AN_IRI.format("rdf:resource", "cim:Terminal.ConductingEquipment", "`{`", "%7B"), 78),
    # A prefix no declaration binds, one letter off `cim:`, used to drop the property it names.
    ('  <cim:VoltageLevel rdf:ID="vl"><cmi:VoltageLevel.BaseVoltage rdf:resource="#_bv"/></cim:VoltageLevel>\n',
     UNBOUND.format("cmi", "cmi:VoltageLevel.BaseVoltage"), 33),
    ('  <cim:BaseVoltage rdf:ID="a" ex:x="1"/>\n', UNBOUND.format("ex", "ex:x"), 31),
    ('  <ex:BaseVoltage rdf:ID="a"/>\n', UNBOUND.format("ex", "ex:BaseVoltage"), 3),
    # Element names that are no qualified names used to drop the element.
    ("  <1x/>\n", NOT_QNAME.format("1x"), 4),
    ('  <:a rdf:ID="a"/>\n', NOT_QNAME.format(":a"), 4),
    ('  <cim:Base:Voltage rdf:ID="a"/>\n', NOT_QNAME.format("cim:Base:Voltage"), 12),
    ('  <cim:BaseVoltage rdf:ID="a">' + NAME.format("a]]>b") + "</cim:BaseVoltage>\n",
     "ill-formed document: `]]>` is not allowed in text outside a CDATA section", 59),
    ('  <cim:BaseVoltage rdf:ID="a" xmlns:p=""/>\n',
     "ill-formed document: `xmlns:p=\"\"` is not allowed: a prefix cannot be undeclared", 31),
    ('  <cim:BaseVoltage rdf:ID="a" xmlns:xml="http://example.org/"/>\n', RESERVED_PREFIX.format("xmlns:xml"), 31),
    ('  <cim:BaseVoltage rdf:ID="a" xmlns:xmlns="http://www.w3.org/2000/xmlns/"/>\n',
     RESERVED_PREFIX.format("xmlns:xmlns"), 31),
    ('  <cim:BaseVoltage rdf:ID="a" xmlns:x="http://www.w3.org/XML/1998/namespace"/>\n',
     RESERVED_NAMESPACE.format("xmlns:x", "http://www.w3.org/XML/1998/namespace", "xml"), 31),
    ("  <?XML x?>\n", RESERVED_TARGET.format("XML"), 3),
    ('  <cim:BaseVoltage rdf:ID="1abc"/>\n', NOT_A_NAME.format("1abc", "cim:BaseVoltage"), 28),
    ('  <cim:BaseVoltage rdf:ID="#_b"/>\n', NOT_A_NAME.format("#_b", "cim:BaseVoltage"), 28),
    ('  <cim:BaseVoltage rdf:ID="a"/><cim:BaseVoltage rdf:ID="a"/>\n', ID_TWICE.format("a", "cim:BaseVoltage"), 57),
    # Directly inside a node element, as inside a value: refused for the character.
    ('  <cim:BaseVoltage rdf:ID="a">&#1;</cim:BaseVoltage>\n',
     "invalid character reference: 0x1 character is not permitted in XML", 31),
]


@pytest.mark.parametrize("fault,message,column", ILL_FORMED,
                         ids=["repeated", "unquoted", "lt", "root", "nul", "control", "fffe", "control-ref", "ffff-ref",
                              "entity", "doctype", "about-iri", "resource-iri", "unbound-property", "unbound-attribute",
                              "unbound-class", "digit-name", "colon-name", "two-colons", "cdata-end", "undeclared-prefix",
                              "xml-prefix", "xmlns-prefix", "xml-namespace", "xml-target", "id-digit", "id-hash",
                              "id-twice", "node-control-ref"])
def test_ill_formed_markup_is_an_error_saying_where(tmp_path, fault, message, column):
    line = 3 if not fault.startswith(FOOTER) else 4
    with pytest.raises(RuntimeError) as err:
        velkar.PyCimDataset.decode_str(HEADER + fault + FOOTER)
    assert (str(err.value), err.value.__notes__) == (message, [f"at line {line}, column {column}"])
    # XML itself refuses what the reader refuses as markup (RDF/XML refuses the rest).
    if not message.startswith(("ill-formed RDF/XML", "RDF/XML not read")):
        with pytest.raises(xml.parsers.expat.ExpatError):
            xml.parsers.expat.ParserCreate(namespace_separator=" ").Parse(HEADER + fault + FOOTER, True)
    # In the middle of a file large enough to be decoded in parts: the same text and place.
    objects = "".join(obj("BaseVoltage", f"bv{i}", lit("IdentifiedObject.name", "n")) for i in range(40000))
    path = tmp_path / "large.xml"
    path.write_text(HEADER + objects + fault + objects + FOOTER)
    line += objects.count("\n")
    with pytest.raises(RuntimeError) as err:
        velkar.PyCimDataset.decode_files([str(path)])
    assert (str(err.value), err.value.__notes__) == (message, [f'in file "{path}", line {line}, column {column}'])


# Faults before the model or around its objects, whole and in the middle of a file decoded in
# parts (objects after a fault in the head, before one among the objects): the head, the objects around the fault, the fault, the text,
# the place (counted from the fault's first line), and what the place says beside it.
HEAD = HEADER.split("\n", 1)[1]
AROUND = [
    ('<?xml version="1.0" standalone="maybe"?>\n' + HEAD, "",
     "ill-formed document: `standalone=\"maybe\"` in the XML declaration: its value is `yes` or `no`", 1, 33, ""),
    ('<?XML version="1.0"?>\n' + HEAD, "", RESERVED_TARGET.format("XML"), 1, 1, ""),
    # An element left open is reported where the enclosing end tag turns up and where it was opened.
    (HEADER, '  <cim:Terminal rdf:ID="t">\n    <cim:IdentifiedObject.name>n</cim:IdentifiedObject.name>\n',
     "ill-formed document: expected `</cim:Terminal>`, but `</rdf:RDF>` was found", 3, 1,
     "; `<cim:Terminal>` opened at line 1, column 3"),
]


@pytest.mark.parametrize("head,fault,message,line,column,opened", AROUND, ids=["standalone", "xml-target", "unclosed"])
def test_faults_around_the_objects_are_placed_whole_and_in_parts(tmp_path, head, fault, message, line, column, opened):
    objects = "".join(obj("BaseVoltage", f"bv{i}", lit("IdentifiedObject.name", "n")) for i in range(40000))
    # The fault's lines are counted from its first one: in the head, or after the objects before it.
    for before in ("", objects):
        first = head.count("\n") + before.count("\n") if fault else 0
        opened_here = opened.replace("line 1,", f"line {first + 1},")
        where = f"line {first + line}, column {column}{opened_here}"
        text = head + before + fault + ("" if fault else objects) + FOOTER
        with pytest.raises(RuntimeError) as err:
            velkar.PyCimDataset.decode_str(text)
        assert (str(err.value), err.value.__notes__) == (message, [f"at {where}"])
        path = tmp_path / "large.xml"
        path.write_text(text)
        with pytest.raises(RuntimeError) as err:
            velkar.PyCimDataset.decode_files([str(path)])
        assert (str(err.value), err.value.__notes__) == (message, [f'in file "{path}", {where}'])


# An object named by rdf:ID twice in one document (RDF/XML forbids it), and what stays allowed:
# rdf:ID beside rdf:about, rdf:about twice, one rdf:ID under two bases. The first and second
# descriptions, the text and the column of the second (on the line after the first).
NAMED_TWICE = [
    ('  <cim:BaseVoltage rdf:ID="a"/>\n', '  <cim:BaseVoltage rdf:ID="a"/>\n', ID_TWICE.format("a", "cim:BaseVoltage"), 28),
    ('  <cim:BaseVoltage rdf:ID="a"/>\n', '  <rdf:Description rdf:ID="a"><cim:IdentifiedObject.name>x</cim:IdentifiedObject.name>'
     "</rdf:Description>\n", ID_TWICE.format("a", "rdf:Description"), 28),
    ('  <rdf:Description rdf:ID="a"><cim:IdentifiedObject.name>x</cim:IdentifiedObject.name></rdf:Description>\n',
     '  <rdf:Description rdf:ID="a"><cim:IdentifiedObject.name>y</cim:IdentifiedObject.name></rdf:Description>\n',
     ID_TWICE.format("a", "rdf:Description"), 28),
    ('  <rdf:Description rdf:ID="a"><cim:IdentifiedObject.name>x</cim:IdentifiedObject.name></rdf:Description>\n',
     '  <cim:BaseVoltage rdf:ID="a"/>\n', ID_TWICE.format("a", "cim:BaseVoltage"), 28),
    # An object of no known class that states nothing is kept nowhere, and still named.
    ('  <cim:NoSuchClass rdf:ID="a"/>\n', '  <cim:BaseVoltage rdf:ID="a"/>\n', ID_TWICE.format("a", "cim:BaseVoltage"), 28),
    ('  <cim:BaseVoltage rdf:ID="a"/>\n', '  <cim:NoSuchClass rdf:ID="a"/>\n', ID_TWICE.format("a", "cim:NoSuchClass"), 28),
    # Refused before what a later part of the second says, and before the description it holds.
    ('  <cim:BaseVoltage rdf:ID="a"/>\n', '  <cim:BaseVoltage rdf:ID="a"><cim:IdentifiedObject.name rdf:parseType='
     '"Literal">x</cim:IdentifiedObject.name></cim:BaseVoltage>\n', ID_TWICE.format("a", "cim:BaseVoltage"), 28),
    ('  <cim:BaseVoltage rdf:ID="z"/>\n', '  <cim:BaseVoltage rdf:ID="v"><cim:IdentifiedObject.name><cim:BaseVoltage '
     'rdf:ID="v"/></cim:IdentifiedObject.name></cim:BaseVoltage>\n', ID_TWICE.format("v", "cim:BaseVoltage"), 83),
    ('  <cim:BaseVoltage rdf:ID="a"/>\n', '  <cim:BaseVoltage rdf:about="#a"/>\n', None, 0),
    ('  <cim:BaseVoltage rdf:about="#a"/>\n', '  <cim:BaseVoltage rdf:about="#a"/>\n', None, 0),
    ('  <cim:BaseVoltage rdf:ID="a" xml:base="http://example.org/1"/>\n',
     '  <cim:BaseVoltage rdf:ID="a" xml:base="http://example.org/2"/>\n', None, 0),
]


@pytest.mark.parametrize("first,second,message,column", NAMED_TWICE,
                         ids=["id-twice", "id-twice-untyped", "untyped-twice", "untyped-then-typed", "unkept-then-typed",
                              "typed-then-unkept", "before-a-refusal", "around-its-own", "id-and-about", "about-twice", "two-bases"])
def test_an_rdf_id_given_twice_is_refused_whole_and_across_parts(tmp_path, first, second, message, column):
    objects = "".join(obj("BaseVoltage", f"bv{i}", lit("IdentifiedObject.name", "n")) for i in range(40000))
    # Side by side, and far apart in a file decoded in parts (the two in different parts).
    for between in ("", objects):
        text = HEADER + first + between + second + FOOTER
        path = tmp_path / "twice.xml"
        path.write_text(text)
        line = HEADER.count("\n") + 2 + between.count("\n")
        for call, arg, where in ((velkar.PyCimDataset.decode_str, text, "at"),
                                 (velkar.PyCimDataset.decode_file, str(path), f'in file "{path}",')):
            if message is None:
                assert call(arg).get("a") is not None
                continue
            with pytest.raises(RuntimeError) as err:
                call(arg)
            assert (str(err.value), err.value.__notes__) == (message, [f"{where} line {line}, column {column}"])


ONLY_UTF8 = "only UTF-8 files are read"
TEXT = document(obj("BaseVoltage", "a", lit("IdentifiedObject.name", "Zürich")))
# (the file's bytes, the reader's text, line and column of the note): only UTF-8 is read, and a
# file in another encoding says which and where.
ENCODINGS = [
    (TEXT.encode("utf-16"), f"stream is UTF-16 (little-endian) text, not UTF-8: {ONLY_UTF8}", 1, 1),
    (TEXT.encode("utf-16-be"), f"stream is UTF-16 (big-endian) text, not UTF-8: {ONLY_UTF8}", 1, 1),
    (TEXT.encode("utf-32"), f"stream is UTF-32 (little-endian) text, not UTF-8: {ONLY_UTF8}", 1, 1),
    (TEXT.replace("utf-8", "ISO-8859-1").encode("latin-1"),
     f"stream is declared as `ISO-8859-1` and holds a character that is not ASCII: {ONLY_UTF8}", 4, 33),
    (TEXT.replace('encoding="utf-8"', "encoding='UTF-16'").encode(),
     f"stream is declared as `UTF-16`, but its bytes are not UTF-16: {ONLY_UTF8}", 1, 31),
    (TEXT.encode().replace("ü".encode(), b"\xfc"), "stream did not contain valid UTF-8", 4, 33),
]


@pytest.mark.parametrize("content,message,line,column", ENCODINGS,
                         ids=["utf-16", "utf-16-be", "utf-32", "latin-1", "utf-16-declared", "not-utf-8"])
def test_files_in_other_encodings_say_which_and_where(tmp_path, content, message, line, column):
    good = tmp_path / "good.xml"
    good.write_text(GOOD)
    bad = tmp_path / "bad.xml"
    bad.write_bytes(content)
    for name, call in decode_calls(str(good), str(bad)).items():
        with pytest.raises(RuntimeError) as err:
            call()
        assert str(err.value) == message, name
        assert err.value.__notes__ == [f'in file "{bad}", line {line}, column {column}'], name
    # A file of ASCII alone reads the same in any such encoding: it is read.
    bad.write_text(document(obj("BaseVoltage", "a")).replace("utf-8", "ISO-8859-1"))
    assert velkar.PyCimDataset.decode_file(str(bad)).mrids() == ["a"]


KNOWN = "DL, DY, EQ, EQBD, FH, GL, OP, SC, SSH, SV, TP"


def test_unknown_profile_names_are_refused_before_any_work(tiny, tmp_path):
    out = tmp_path / "out"
    missing = str(tmp_path / "missing.xml")
    cases = [
        (lambda: tiny.write_xml_files(str(out), ["eq"]), "profiles", "eq"),
        (lambda: tiny.write_xml_files(str(out), ["EQ", "SSH", "XX"]), "profiles", "XX"),
        (lambda: tiny.to_xml_for_profile("XX"), "profile", "XX"),
        (lambda: tiny.to_xml_for_profile(""), "profile", ""),
        (lambda: velkar.validate_files(EXAMPLE_FILES, profiles=["EQX"]), "profiles", "EQX"),
        # Refused while the arguments are read: the missing file is never opened.
        (lambda: velkar.validate_files([missing], profiles=["EQ", "ssh"]), "profiles", "ssh"),
    ]
    for call, argument, name in cases:
        with pytest.raises(ValueError) as err:
            call()
        assert str(err.value) == f"argument '{argument}': unknown profile \"{name}\"; known profiles: {KNOWN}"
    assert not out.exists()
    # Every known name is accepted by all three.
    names = KNOWN.split(", ")
    tiny.write_xml_files(str(out), names)
    assert sorted(os.listdir(out)) == sorted(n + ".xml" for n in names)
    assert all(tiny.to_xml_for_profile(n).startswith("<?xml") for n in names)
    assert isinstance(velkar.validate_files(EXAMPLE_FILES, profiles=names), list)


def test_many_files_decode_on_a_bounded_pool_in_order(tmp_path):
    count = 40 * (os.cpu_count() or 1)
    paths = []
    for i in range(count):
        path = tmp_path / f"f{i}.xml"
        # Each file names "shared" (the last file's name wins) and an object of its own.
        # Padded so that the set is large enough in all to be decoded on threads.
        path.write_text(document(obj("BaseVoltage", "shared", lit("IdentifiedObject.name", f"n{i}")),
                                 obj("BaseVoltage", f"own{i}", lit("IdentifiedObject.description", "x" * 4096))))
        paths.append(str(path))
    peak = 0
    done = threading.Event()

    def watch():
        nonlocal peak
        while not done.is_set():
            peak = max(peak, len(os.listdir("/proc/self/task")))

    before = len(os.listdir("/proc/self/task"))
    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        merged = velkar.PyCimDataset.decode_files(paths)
    finally:
        done.set()
        watcher.join()
    assert len(merged) == count + 1
    assert merged["shared"]["name"] == f"n{count - 1}"
    assert merged.count_type("BaseVoltage") == count + 1
    # The watcher itself is one of the threads counted, and so is the thread the decode runs on
    # while the calling (main) thread waits for it, ready for Ctrl-C.
    assert peak - before - 2 <= (os.cpu_count() or 1), peak


@pytest.mark.skipif("LD_PRELOAD" in os.environ, reason="sanitizers reserve more address space than the limit leaves")
def test_no_room_for_threads_leaves_the_work_to_the_calling_thread(tmp_path):
    import subprocess
    import sys
    import textwrap

    good = tmp_path / "good.xml"
    # Large enough that several copies are decoded on threads when there are any.
    good.write_text(document(obj("BaseVoltage", "bv", lit("IdentifiedObject.description", "x" * (600 << 10)))))
    paths = [str(good)] * 4
    expected = [len(velkar.PyCimDataset.decode_files(paths)), len(velkar.validate_files(paths))]
    code = textwrap.dedent(f"""
        import resource, velkar
        paths = {paths!r}
        size = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
        # Less room than one thread stack above what the interpreter uses now.
        resource.setrlimit(resource.RLIMIT_AS, (size + (7 << 20), size + (7 << 20)))
        print(len(velkar.PyCimDataset.decode_files(paths)))
        print(len(velkar.validate_files(paths)))
        print(len([name for name in __import__("os").listdir("/proc/self/task")]))
    """)
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                           env=dict(os.environ, MALLOC_ARENA_MAX="1"))
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == [str(n) for n in expected] + ["1"]
