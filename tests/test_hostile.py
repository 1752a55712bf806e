"""Hostile inputs: each gives a clear error or a bounded, correct result. The time and memory
bounds are generous guards against hangs and explosions, not speed tests; the heavy cases run
in a child process so that a hang or a blow-up fails the test instead of the test run."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import velkar
from conftest import EXAMPLE_FILES, FOOTER, HEADER, document, lit, obj, real_model_files

TESTS = Path(__file__).resolve().parent


def run_bounded(code: str, seconds: float, memory_mb: int) -> str:
    """Runs code in a child interpreter (with velkar and the test helpers importable) and returns
    what it printed. Fails when the child does not finish within seconds, fails, or its peak
    resident memory exceeds memory_mb (a sanitizer build gets four times as much)."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(TESTS)] + sys.path)
    child = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        out, err = child.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail(f"no result within {seconds} s")
    assert child.returncode == 0, err
    peak_mb = int(out.rsplit("peak_kb=", 1)[1]) // 1024
    limit = memory_mb * (4 if "LD_PRELOAD" in os.environ else 1)
    assert peak_mb <= limit, f"peak memory {peak_mb} MB over the bound of {limit} MB"
    return out.rsplit("peak_kb=", 1)[0]


PEAK = "import resource; print('peak_kb=%d' % resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)"


def outcome(call):
    """The result of call, or the type and text of the error it raised."""
    try:
        return call()
    except Exception as e:  # noqa: BLE001 - the error is the result here
        return (type(e).__name__, str(e))


# --- markup built to explode or to recurse ---------------------------------------------------

BOMB_DTD = (
    '<!DOCTYPE rdf:RDF [<!ENTITY lol "lol">'
    + "".join(f'<!ENTITY lol{i} "{("&lol%s;" % (i - 1 if i > 1 else "")) * 10}">' for i in range(1, 10))
    + "]>\n"
)


def test_entity_bomb_is_never_expanded():
    """Entities are not declared by a DTD here: a reference to one is an error, text without one
    is kept as written, and nothing grows."""
    # (The XML declaration, when there is one, comes before the DTD.)
    used = BOMB_DTD + document(obj("Terminal", "t", lit("IdentifiedObject.name", "&lol9;"))).split("\n", 1)[1]
    with pytest.raises(RuntimeError) as err:
        velkar.PyCimDataset.decode_str(used)
    assert str(err.value).startswith("entity `&lol9;` is not known: ")

    unused = BOMB_DTD + document(obj("Terminal", "t", lit("IdentifiedObject.name", "lol"))).split("\n", 1)[1]
    assert velkar.PyCimDataset.decode_str(unused).get("t")["name"] == "lol"

    # Predefined entities stay predefined; their text is never re-read as markup.
    escaped = document(obj("Terminal", "t", lit("IdentifiedObject.name", "&amp;lol9;&lt;x/&gt;")))
    assert velkar.PyCimDataset.decode_str(escaped).get("t")["name"] == "&lol9;<x/>"


def test_million_deep_nesting_is_read_without_recursion():
    out = run_bounded(
        f"""
        import velkar
        from conftest import HEADER, FOOTER
        depth = 1_000_000
        # Nodes nested in properties, half a million of each, alternately.
        nested = '<cim:a.p><cim:a rdf:about="#n">' * (depth // 2)
        inside = HEADER + '<cim:Terminal rdf:ID="t">' + nested + '<cim:a.q>x</cim:a.q>' \\
            + '</cim:a></cim:a.p>' * (depth // 2) \\
            + '<cim:IdentifiedObject.name>n</cim:IdentifiedObject.name></cim:Terminal>' + FOOTER
        ds = velkar.PyCimDataset.decode_str(inside)
        print(ds.mrids(), ds.get("t")["name"])
        try:
            velkar.PyCimDataset.decode_str(HEADER + '<cim:a rdf:about="#n">' + nested + FOOTER)
        except RuntimeError as e:
            print("error:", e)
        try:
            velkar.PyCimDataset.decode_str('<rdf:RDF>' + '<a x="1">' * depth)
            print("tolerated")
        except RuntimeError as e:
            print("error:", e)
        {PEAK}
        """,
        seconds=120,
        memory_mb=1500,
    )
    lines = out.splitlines()
    assert lines[0] == "['t'] n"
    assert lines[1] == "error: ill-formed document: expected `</cim:a>`, but `</rdf:RDF>` was found"
    assert lines[2] in ("tolerated",) or lines[2].startswith("error: ")


def test_huge_text_node_and_attribute_values():
    """32 MB in one text node, one attribute value and one identifier: read whole, in bounded
    memory."""
    out = run_bounded(
        f"""
        import velkar
        from conftest import document, obj, lit
        big = "x" * (32 << 20)
        ds = velkar.PyCimDataset.decode_str(document(obj("Terminal", "t", lit("IdentifiedObject.name", big))))
        print(ds.get("t")["name"] == big)
        attr = document('<cim:Terminal rdf:ID="t" other="' + big + '">'
                        '<cim:IdentifiedObject.name>n</cim:IdentifiedObject.name></cim:Terminal>')
        print(velkar.PyCimDataset.decode_str(attr).get("t")["name"])
        print(velkar.PyCimDataset.decode_str(document(obj("Terminal", big))).mrids() == [big])
        try:
            velkar.PyCimDataset.decode_str(document('<cim:Terminal rdf:ID="' + big))
        except RuntimeError as e:
            print("error:", e)
        {PEAK}
        """,
        seconds=180,
        memory_mb=2500,
    )
    assert out.splitlines() == [
        "True",
        "n",
        "True",
        "error: syntax error: tag not closed: `>` not found before end of input",
    ]


# --- bytes that are not the text they claim to be --------------------------------------------

INVALID_SEQUENCES = [
    b"\xff",  # never valid
    b"\xc3",  # a lead byte without its continuation
    b"\x80",  # a continuation without a lead byte
    b"\xc0\xaf",  # overlong '/'
    b"\xed\xa0\x80",  # a surrogate
    b"\xf4\x90\x80\x80",  # past U+10FFFF
]


@pytest.mark.parametrize("bad", INVALID_SEQUENCES, ids=lambda b: b.hex())
def test_invalid_utf8_anywhere_is_refused(tmp_path, bad):
    content = Path(EXAMPLE_FILES[0]).read_bytes()
    path = tmp_path / "bad.xml"
    for position in range(0, len(content) + 1, max(1, len(content) // 40)):
        path.write_bytes(content[:position] + bad + content[position:])
        with pytest.raises(RuntimeError) as err:
            velkar.PyCimDataset.decode_file(str(path))
        assert str(err.value) == "stream did not contain valid UTF-8", position
        # The note says where: the line and column of the first byte that is not UTF-8.
        before = content[:position]
        line = before.count(b"\n") + 1
        column = len(before[before.rfind(b"\n") + 1:].decode("utf-8", "replace")) + 1
        assert err.value.__notes__ == [f'in file "{path}", line {line}, column {column}'], position
    with pytest.raises(RuntimeError) as err:
        velkar.validate_files([EXAMPLE_FILES[1], str(path)])
    assert str(err.value) == "stream did not contain valid UTF-8"


def test_lone_surrogate_in_text_is_an_encoding_error():
    with pytest.raises(RuntimeError) as err:
        velkar.PyCimDataset.decode_str(document(obj("Terminal", "t\ud800")))
    assert "surrogates not allowed" in str(err.value)
    assert isinstance(err.value.__cause__, UnicodeEncodeError)


def test_file_cut_at_every_kilobyte(tmp_path):
    """Every prefix fails with a message that names the file (a cut-short model is an error, never
    a model with objects silently missing); the whole file decodes; nothing crashes."""
    source = Path(real_model_files("MicroGrid")[0]).read_bytes()
    full = set(velkar.PyCimDataset.decode_str(source.decode()).mrids())
    path = tmp_path / "cut.xml"
    for size in range(0, len(source), 1024):
        path.write_bytes(source[:size])
        with pytest.raises(RuntimeError) as err:
            velkar.PyCimDataset.decode_file(str(path))
        assert str(err.value), size
        assert f'in file "{path}"' in err.value.__notes__[0], size
    path.write_bytes(source)
    assert set(velkar.PyCimDataset.decode_file(str(path)).mrids()) == full


def test_binary_and_sparse_files_are_refused_cleanly(tmp_path):
    """A sparse file of 64 MB (nothing on disk) that starts with binary bytes, and one of zeros."""
    binary = tmp_path / "binary.xml"
    with open(binary, "wb") as f:
        f.write(bytes(range(256)) * 4)
        f.truncate(64 << 20)
    zeros = tmp_path / "zeros.xml"
    with open(zeros, "wb") as f:
        f.truncate(64 << 20)
    out = run_bounded(
        f"""
        import velkar
        for path in ({str(binary)!r}, {str(zeros)!r}):
            try:
                print(len(velkar.PyCimDataset.decode_file(path)))
            except RuntimeError as e:
                print("error:", e)
        {PEAK}
        """,
        seconds=120,
        memory_mb=1000,
    )
    first, second = out.splitlines()
    assert first == "error: stream did not contain valid UTF-8"
    assert second == "0" or second.startswith("error: ")


# --- paths that are not regular files --------------------------------------------------------


def test_fifo_and_devices_are_refused_without_blocking(tmp_path):
    fifo = tmp_path / "model.xml"
    os.mkfifo(fifo)
    out = run_bounded(
        f"""
        import velkar
        from conftest import EXAMPLE_FILES
        for path in ({str(fifo)!r}, "/dev/zero", "/dev/null"):
            for call in (lambda: velkar.PyCimDataset.decode_file(path),
                         lambda: velkar.PyCimDataset.decode_files([EXAMPLE_FILES[0], path]),
                         lambda: velkar.validate_files([EXAMPLE_FILES[0], path])):
                try:
                    call()
                    print("accepted")
                except RuntimeError as e:
                    print(e)
        {PEAK}
        """,
        seconds=60,
        memory_mb=1000,
    )
    assert out.splitlines() == ["not a regular file"] * 9


def test_directory_as_a_path(tmp_path):
    for call in (
        lambda: velkar.PyCimDataset.decode_file(str(tmp_path)),
        lambda: velkar.PyCimDataset.decode_files([EXAMPLE_FILES[0], str(tmp_path)]),
        lambda: velkar.validate_files([str(tmp_path), EXAMPLE_FILES[0]]),
    ):
        assert outcome(call) == ("RuntimeError", "Is a directory (os error 21)")


BAD_PROFILES = [
    ("../EQ", "path separator"),
    ("..", "cannot name a file"),
    ("a/b", "path separator"),
    ("EQ\0", "NUL"),
    ("EQ\0/../../x", "NUL"),
]


@pytest.mark.parametrize("profile,reason", BAD_PROFILES, ids=[p[0].replace("\0", "NUL") for p in BAD_PROFILES])
def test_profile_names_cannot_escape_the_output_directory(tmp_path, profile, reason):
    ds = velkar.PyCimDataset.decode_files(EXAMPLE_FILES)
    out = tmp_path / "out" / "deeper"
    with pytest.raises(ValueError) as err:
        ds.write_xml_files(str(out), ["EQ", profile])
    assert reason in str(err.value)
    # Nothing was written anywhere, not even the good profile before the bad one.
    assert [p for p in tmp_path.rglob("*") if p.is_file()] == []
    # Not a profile name either: refused as such.
    with pytest.raises(ValueError) as err:
        ds.to_xml_for_profile(profile)
    assert "unknown profile" in str(err.value)


# --- identifiers built to collide ------------------------------------------------------------


def colliding_ids(count: int):
    """Distinct identifiers with equal hashes under h = 31 * h + c: "Aa" and "BB" hash alike,
    so every string of n such pairs has the same hash."""
    ids = []
    width = max(1, (count - 1).bit_length())
    for n in range(count):
        ids.append("_" + "".join("BB" if n >> bit & 1 else "Aa" for bit in range(width)))
    return ids


def test_hundred_thousand_colliding_identifiers():
    """Identifiers that share one hash under a simple string hash are decoded, found, deleted and
    counted like any others. That the table stays linear is checked by a count, not a clock: the
    C++ test IdentifiersThatCollideUnderASimpleHashKeepTheTableShort (pelmost) bounds its
    chains for these very identifiers."""
    ids = colliding_ids(100_000)

    def h(s):
        v = 0
        for c in s:
            v = (31 * v + ord(c)) & 0xFFFFFFFF
        return v

    assert len(set(ids)) == len(ids) and len({h(i) for i in ids[:1000]}) == 1
    text = HEADER + "".join(f'<cim:Terminal rdf:ID="{i}"><cim:IdentifiedObject.name>{n}</cim:IdentifiedObject.name>'
                            f"</cim:Terminal>\n" for n, i in enumerate(ids)) + FOOTER
    ds = velkar.PyCimDataset.decode_str(text)
    assert len(ds) == len(ids)
    for n in (0, 1, 4096, 99_999):
        assert ds.get(ids[n])["name"] == str(n)
    for i in ids[:100]:
        del ds[i]
    assert len(ds) == len(ids) - 100
    assert ds.count_type("Terminal") == len(ids) - 100
