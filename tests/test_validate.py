"""validate_files and PyViolation."""

import threading

import pytest

import velkar
from conftest import EXAMPLE_FILES, document, obj, real_model_files

ATTRIBUTES = ["object_id", "rule_id", "name", "class_", "property", "message", "severity", "description"]


@pytest.fixture(scope="module")
def micro_findings():
    files = real_model_files("MicroGrid")
    return files, velkar.validate_files(files)


def test_findings_are_violations(micro_findings):
    _, findings = micro_findings
    assert isinstance(findings, list)
    assert findings, "the real model is expected to raise some findings"
    for f in findings:
        assert type(f) is velkar.PyViolation
        for name in ATTRIBUTES:
            assert type(getattr(f, name)) is str
        assert f.severity in ("sh:Violation", "sh:Warning", "sh:Info")
        assert repr(f) == f"[{f.severity}] {f.rule_id} \u2014 {f.message} ({f.object_id})"
        assert str(f) == repr(f)


def test_violation_attributes_are_read_only(micro_findings):
    f = micro_findings[1][0]
    for name in ATTRIBUTES:
        with pytest.raises(AttributeError):
            setattr(f, name, "x")
    with pytest.raises(AttributeError):
        f.other = 1
    assert velkar.PyViolation.class_.__doc__ == (
        "The CIM class of the offending element. Named ``class_`` to avoid the Python keyword."
    )
    for name in ATTRIBUTES:
        if name != "class_":
            assert getattr(velkar.PyViolation, name).__doc__ == ""
    listed = [n for n in velkar.PyViolation.__dict__ if not n.startswith("__")]
    assert listed == ATTRIBUTES


def test_example_files_validate(tmp_path):
    findings = velkar.validate_files(EXAMPLE_FILES)
    assert isinstance(findings, list)
    again = velkar.validate_files(tuple(EXAMPLE_FILES))
    assert [repr(f) for f in again] == [repr(f) for f in findings]


def test_silence_removes_exactly_the_listed_rule(micro_findings):
    files, findings = micro_findings
    rule = findings[0].rule_id
    quiet = velkar.validate_files(files, silence=[rule])
    assert [repr(f) for f in quiet] == [repr(f) for f in findings if f.rule_id != rule]
    prefix = velkar.validate_files(files, silence=[rule[:-1], rule + "x", "*"])
    assert len(prefix) == len(findings)
    assert len(velkar.validate_files(files, silence=None)) == len(findings)


def test_profile_and_flag_arguments(micro_findings):
    files, findings = micro_findings
    assert len(velkar.validate_files(files, profiles=None, solved=None, common=False, quality=False)) == len(findings)
    for kwargs in ({"profiles": []}, {"profiles": ("EQ",)}, {"solved": True}, {"solved": False},
                   {"common": True}, {"quality": True}):
        assert isinstance(velkar.validate_files(files, **kwargs), list)


ARGUMENT_ERRORS = [
    ({"paths": "a.xml"}, "paths"),
    ({"paths": [1]}, "paths"),
    ({"paths": [], "profiles": "EQ"}, "profiles"),
    ({"paths": [], "solved": 1}, "solved"),
    ({"paths": [], "common": None}, "common"),
    ({"paths": [], "quality": None}, "quality"),
    ({"paths": [], "common": 1}, "common"),
    ({"paths": [], "silence": "rule"}, "silence"),
]


@pytest.mark.parametrize("case", ARGUMENT_ERRORS, ids=[c[1] + str(i) for i, c in enumerate(ARGUMENT_ERRORS)])
def test_argument_errors_name_the_argument(case):
    kwargs, name = case
    with pytest.raises(TypeError) as err:
        velkar.validate_files(**kwargs)
    assert str(err.value).startswith(f"argument '{name}': ")


def test_first_bad_argument_wins():
    with pytest.raises(TypeError) as err:
        velkar.validate_files("a", profiles="b", common=None)
    assert str(err.value).startswith("argument 'paths': ")


def test_no_paths_runs_on_nothing():
    assert isinstance(velkar.validate_files([]), list)
    assert isinstance(velkar.validate_files([], solved=True), list)


def test_a_missing_file_among_good_ones(tmp_path):
    paths = [EXAMPLE_FILES[0], str(tmp_path / "missing.xml"), EXAMPLE_FILES[1]]
    with pytest.raises(RuntimeError) as err:
        velkar.validate_files(paths)
    assert str(err.value) == "No such file or directory (os error 2)"


def test_first_failing_file_in_path_order(tmp_path):
    bad = tmp_path / "bad.xml"
    bad.write_bytes(b"\xff\xff")
    for paths, message in (
        ([str(bad), str(tmp_path / "missing.xml")], "stream did not contain valid UTF-8"),
        ([str(tmp_path / "missing.xml"), str(bad)], "No such file or directory (os error 2)"),
    ):
        with pytest.raises(RuntimeError) as err:
            velkar.validate_files(paths)
        assert str(err.value) == message


def test_malformed_document_fails(tmp_path):
    bad = tmp_path / "bad.xml"
    bad.write_text(document(obj("Terminal", "t")).replace("</cim:Terminal>", "</cim:X>"))
    with pytest.raises(RuntimeError):
        velkar.validate_files([EXAMPLE_FILES[0], str(bad)])


def test_concurrent_calls_agree(micro_findings):
    files, findings = micro_findings
    expected = [repr(f) for f in findings]
    results = [None] * 4
    errors = []

    def run(i):
        try:
            results[i] = [repr(f) for f in velkar.validate_files(files)]
        except Exception as e:  # pragma: no cover
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
        assert not t.is_alive()
    assert errors == []
    assert all(r == expected for r in results)
