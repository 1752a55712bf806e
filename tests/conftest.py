"""Shared fixtures of the Python tests: the example files, the real models, a small
document generator, and the environment of a child process that runs the test module."""

import os
import sys
from pathlib import Path

import pytest

import velkar

REPO = Path(__file__).resolve().parents[1]
EXAMPLES = REPO / "examples"
REAL_DATA = Path(__file__).resolve().parents[2] / "shared" / "data" / "cgmes3"

TESTS = Path(__file__).resolve().parent


def hooks_module_folder() -> str:
    """The folder of the test module: the module built with the hooks its tests read
    (_call_counts, _declared_profiles, _keep_every_block), beside the module in testing/, never installed."""
    folder = Path(velkar.__file__).resolve().parent / "testing"
    if not (folder / "velkar.abi3.so").is_file():
        pytest.fail(f"no test module in {folder}: build with the tests (VELKAR_TESTS=ON)")
    return str(folder)


def child_env(hooks: bool = False) -> dict:
    """The environment of a child interpreter that imports velkar (the test module when hooks)
    and the test helpers."""
    env = dict(os.environ)
    first = [str(TESTS)] + ([hooks_module_folder()] if hooks else [])
    env["PYTHONPATH"] = os.pathsep.join(first + sys.path)
    return env


def run_python(code: str, *args: str, timeout: float = 180, env=None, env_extra=None):
    """Runs `code` (dedented) in a child interpreter with `args` as its argv, in `env` (by default
    child_env()) updated by `env_extra`; a child that does not end within `timeout` fails the test."""
    import subprocess
    import textwrap

    env = dict(child_env() if env is None else env)
    env.update(env_extra or {})
    try:
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code), *args], env=env, capture_output=True, text=True,
            timeout=timeout,
        )
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"child did not end within {timeout} s: {e.stdout!r} {e.stderr!r}")


def assert_clean(done, expected_out: str):
    """The child exited 0, printed exactly `expected_out`, and reported no fault on stderr."""
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr[-3000:]}"
    assert done.stdout == expected_out, done.stdout + done.stderr[-3000:]
    for mark in ("Sanitizer", "Fatal", "terminate", "Traceback", "Exception ignored"):
        assert mark not in done.stderr, done.stderr[-3000:]


def generated_set(tmp_path_factory, times: int) -> list:
    """The files of `times` times SmallGrid (bench/make_model.py), made once per test module in
    a temporary folder; skips without the public models."""
    if not (REAL_DATA / "SmallGrid").is_dir():
        pytest.skip("SmallGrid not available")
    import subprocess

    folder = tmp_path_factory.mktemp(f"times{times}")
    maker = REPO / "bench" / "make_model.py"
    subprocess.run([sys.executable, str(maker), str(times), str(folder)], check=True, capture_output=True)
    return sorted(str(p) for p in folder.glob("*.xml"))


EXAMPLE_FILES = [str(EXAMPLES / f"TinyGrid_{p}.xml") for p in ("EQ", "SSH", "TP", "SV")]

HEADER = (
    '<?xml version="1.0" encoding="utf-8"?>\n'
    '<rdf:RDF xmlns:cim="http://iec.ch/TC57/CIM100#" '
    'xmlns:eu="http://iec.ch/TC57/CIM100-European#" '
    'xmlns:md="http://iec.ch/TC57/61970-552/ModelDescription/1#" '
    'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
)
FOOTER = "</rdf:RDF>\n"


def document(*objects: str) -> str:
    """An RDF/XML text holding the given object elements."""
    return HEADER + "".join(objects) + FOOTER


def obj(cls: str, mrid: str, *props: str, about: bool = False) -> str:
    """One object element; props are (already formatted) property elements."""
    ident = f'rdf:about="#{mrid}"' if about else f'rdf:ID="{mrid}"'
    return f"  <cim:{cls} {ident}>\n" + "".join(f"    {p}\n" for p in props) + f"  </cim:{cls}>\n"


def lit(key: str, value) -> str:
    return f"<cim:{key}>{value}</cim:{key}>"


def ref(key: str, target: str) -> str:
    return f'<cim:{key} rdf:resource="#{target}"/>'


@pytest.fixture
def tiny():
    """The example network, decoded and merged."""
    return velkar.PyCimDataset.decode_files(EXAMPLE_FILES)


@pytest.fixture
def small_doc():
    """A line between two terminals and a base voltage."""
    return document(
        obj("BaseVoltage", "bv", lit("IdentifiedObject.name", "110 kV"), lit("BaseVoltage.nominalVoltage", "110")),
        obj(
            "ACLineSegment",
            "line",
            lit("IdentifiedObject.name", "L1"),
            lit("ACLineSegment.r", "0.12"),
            lit("ACLineSegment.x", "1.5"),
            ref("ConductingEquipment.BaseVoltage", "bv"),
        ),
        obj("Terminal", "t1", lit("ACDCTerminal.sequenceNumber", "1"), ref("Terminal.ConductingEquipment", "line")),
        obj("Terminal", "t2", lit("ACDCTerminal.sequenceNumber", "2"), ref("Terminal.ConductingEquipment", "line")),
    )


def real_model_files(model: str):
    """The files of a public model set. Without them the test is skipped, with a warning at the
    end of the run; in CI (environment variable CI set) it fails."""
    folder = REAL_DATA / model
    if not folder.is_dir():
        if os.environ.get("CI"):
            pytest.fail(f"real model {model} not available at {folder} (required in CI)", pytrace=False)
        pytest.skip(f"real model {model} not available at {folder}")
    return sorted(str(p) for p in folder.glob("*.xml"))


def pytest_sessionfinish(session, exitstatus):
    # In CI a run without the model sets fails, whichever way its tests noticed their absence.
    if os.environ.get("CI") and not REAL_DATA.is_dir() and exitstatus == 0:
        session.exitstatus = 1


def pytest_terminal_summary(terminalreporter):
    if REAL_DATA.is_dir():
        return
    if os.environ.get("CI"):
        terminalreporter.write_line(f"ERROR: no real model sets at {REAL_DATA} (required in CI)", red=True, bold=True)
    else:
        terminalreporter.write_line(
            f"WARNING: no real model sets at {REAL_DATA}: the tests on them were skipped", yellow=True, bold=True)
