"""A write_xml_files that fails: every old file stays as it was, no temporary file is left, no
directory the call made is left, and the error carries the system's text with the file or directory
it concerns in a note."""

import json
import os
import subprocess
import sys

import pytest

import velkar
from conftest import EXAMPLE_FILES, child_env, generated_set

OLD = "old text of {}"

# Runs in a child process: sets up the limit or the file system the case asks for, writes the
# old files, calls write_xml_files (stopped by Ctrl-C as soon as it runs, when the case asks) and
# prints what it raised and what the directory then holds, every file below it with its text and
# every directory as None (a file system mounted in the child's namespace is gone once it ends).
CHILD = r"""
import json, os, resource, signal, subprocess, sys, threading, time, velkar

case = json.loads(sys.argv[1])
out = case["out"]
if case.get("mount"):
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", case["mount"], "tmpfs", out], capture_output=True)
    if mounted.returncode != 0:
        sys.exit(77)
for name, text in case["old"].items():
    with open(os.path.join(out, name), "w") as f:
        f.write(text)
if case.get("read_only"):
    subprocess.run(["mount", "-o", "remount,ro", out], check=True)
ds = velkar.PyCimDataset.decode_files(case["files"])
if case.get("fsize"):
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (case["fsize"], case["fsize"]))
if case.get("stop"):
    # As an interactive session has it (a shell that starts the run in the background ignores
    # SIGINT); the signal goes once the call is seen running, that is once it gave up the lock.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    def interrupt():
        while velkar._call_counts()[0] == 0:
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt, daemon=True).start()
try:
    ds.write_xml_files(case["dir"], case["profiles"])
    raised = None
except RuntimeError as e:
    raised = [str(e), getattr(e, "__notes__", [])]
except KeyboardInterrupt:
    raised = ["KeyboardInterrupt", []]
held = {}
for folder, dirs, files in os.walk(out):
    for name in dirs:
        held[os.path.relpath(os.path.join(folder, name), out)] = None
    for name in files:
        with open(os.path.join(folder, name)) as f:
            held[os.path.relpath(os.path.join(folder, name), out)] = f.read()
print(json.dumps({"raised": raised, "held": dict(sorted(held.items()))}))
"""


def run_child(case: dict, prefix=()):
    env = child_env(hooks=bool(case.get("stop")))
    child = subprocess.run([*prefix, sys.executable, "-c", CHILD, json.dumps(case)], capture_output=True, text=True,
                           env=env, timeout=240)
    if child.returncode == 77:
        return None
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout)


def run_on_own_file_system(case: dict):
    """The child in a mount namespace of its own, where it may mount a small file system; the test is
    skipped where no namespace can be had."""
    for prefix in (("unshare", "--mount"), ("unshare", "--mount", "--map-root-user")):
        try:
            probe = subprocess.run([*prefix, "true"], capture_output=True)
        except FileNotFoundError:
            pytest.skip("no unshare command")
        if probe.returncode == 0:
            result = run_child(case, prefix)
            if result is not None:
                return result
    pytest.skip("cannot mount a file system of our own here")


def old_files(*profiles):
    return {f"{p}.xml": OLD.format(p) for p in profiles}


def in_file(out, profile):
    return f'in file "{out}/{profile}.xml"; no file was replaced'


@pytest.mark.parametrize("profiles", [["SV", "EQ"], ["EQ", "SV"], ["SV", "TP", "EQ"], ["SV", "EQ", "TP", "SSH"]])
def test_a_document_that_cannot_be_written_leaves_every_old_file(tmp_path, profiles):
    # EQ's document is the only one larger than the files this process may write.
    ds = velkar.PyCimDataset.decode_files(EXAMPLE_FILES)
    sizes = {p: len(ds.to_xml_for_profile(p).encode()) for p in profiles}
    limit = max(size for p, size in sizes.items() if p != "EQ") + 100
    assert sizes["EQ"] > limit
    out = tmp_path / "out"
    out.mkdir()
    case = {"out": str(out), "dir": str(out), "profiles": profiles, "files": EXAMPLE_FILES, "fsize": limit,
            "old": old_files(*profiles)}
    result = run_child(case)
    assert result["raised"] == ["File too large (os error 27)", [in_file(out, "EQ")]]
    # Nothing replaced, no temporary file left.
    assert result["held"] == old_files(*profiles)


def test_a_successful_write_replaces_every_file_keeping_its_permission_bits(tiny, tmp_path):
    for name, text in old_files("SV", "EQ").items():
        (tmp_path / name).write_text(text)
    os.chmod(tmp_path / "EQ.xml", 0o640)
    tiny.write_xml_files(str(tmp_path), ["SV", "EQ"])
    assert sorted(os.listdir(tmp_path)) == ["EQ.xml", "SV.xml"]
    for profile in ("SV", "EQ"):
        assert (tmp_path / f"{profile}.xml").read_text(encoding="utf-8") == tiny.to_xml_for_profile(profile)
    assert (tmp_path / "EQ.xml").stat().st_mode & 0o777 == 0o640


def test_a_full_or_read_only_disk_leaves_every_old_file(tmp_path):
    out = tmp_path / "disk"
    out.mkdir()
    base = {"out": str(out), "dir": str(out), "files": EXAMPLE_FILES, "old": old_files("SV", "EQ")}
    # Four pages: the two old files and SV's new text fit, EQ's (three pages) does not.
    full = run_on_own_file_system({**base, "profiles": ["SV", "EQ"], "mount": "size=16k"})
    assert full == {"raised": ["No space left on device (os error 28)", [in_file(out, "EQ")]],
                    "held": old_files("SV", "EQ")}
    read_only = run_on_own_file_system({**base, "profiles": ["SV", "EQ"], "mount": "size=1m", "read_only": True})
    assert read_only == {"raised": ["Read-only file system (os error 30)", [in_file(out, "SV")]],
                         "held": old_files("SV", "EQ")}
    new_dir = run_on_own_file_system({**base, "dir": str(out / "new"), "profiles": ["SV"], "mount": "size=1m",
                                      "read_only": True})
    assert new_dir == {"raised": ["Read-only file system (os error 30)", [f'in directory "{out}/new"']],
                       "held": old_files("SV", "EQ")}


def test_paths_that_cannot_be_written_give_the_system_text_and_name_the_path(tiny, tmp_path):
    plain = tmp_path / "plain"
    plain.write_text("x")
    dangling = tmp_path / "dangling"
    dangling.symlink_to(tmp_path / "nowhere")
    out = tmp_path / "out"
    out.mkdir()
    (out / "EQ.xml").write_text(OLD.format("EQ"))
    (out / "SSH.xml").mkdir()
    cases = [
        # (dir, profiles, message, note)
        (plain, ["EQ"], "File exists (os error 17)", f'in directory "{plain}"'),
        (dangling, ["EQ"], "File exists (os error 17)", f'in directory "{dangling}"'),
        (dangling / "below", ["EQ"], "File exists (os error 17)", f'in directory "{dangling}"'),
        (plain / "below", ["EQ"], "Not a directory (os error 20)", f'in directory "{plain}/below"'),
        (out, ["EQ", "SSH", "TP"], "Is a directory (os error 21)", in_file(out, "SSH")),
    ]
    for folder, profiles, message, note in cases:
        with pytest.raises(RuntimeError) as err:
            tiny.write_xml_files(str(folder), profiles)
        assert (str(err.value), err.value.__notes__) == (message, [note]), folder
    assert sorted(os.listdir(tmp_path)) == ["dangling", "out", "plain"]
    assert plain.read_text() == "x"
    assert sorted(os.listdir(out)) == ["EQ.xml", "SSH.xml"]
    assert (out / "EQ.xml").read_text() == OLD.format("EQ")
    assert os.listdir(out / "SSH.xml") == []


@pytest.fixture(scope="module")
def large_set(tmp_path_factory):
    """Thirty times SmallGrid: its write works long enough for Ctrl-C, sent as soon as the call is
    seen running, to reach one of its first stop points."""
    return generated_set(tmp_path_factory, 30)


# How a write into a new nested folder fails: (case, what the child sets up, the text raised, the
# note naming where, below the output folder, or None for none)
FAILURES_IN_A_NEW_FOLDER = [
    ("file-size limit", {"fsize": "limit"}, "File too large (os error 27)", "new/deeper/EQ.xml"),
    ("disk full", {"mount": "size=16k"}, "No space left on device (os error 28)", "new/deeper/EQ.xml"),
    # The folder itself and the old files take all but one of the file system's inodes: the
    # first new folder is made, the one below it is not.
    ("no inode for the second folder", {"mount": "size=1m,nr_inodes=4"}, "No space left on device (os error 28)",
     "new/deeper"),
    ("no inode for a file", {"mount": "size=1m,nr_inodes=5"}, "No space left on device (os error 28)",
     "new/deeper/SV.xml"),
    ("Ctrl-C", {"stop": True}, "KeyboardInterrupt", None),
]


@pytest.mark.parametrize("kind,setup,message,where", FAILURES_IN_A_NEW_FOLDER,
                         ids=[c[0] for c in FAILURES_IN_A_NEW_FOLDER])
def test_a_write_into_a_new_folder_that_fails_leaves_no_folder_behind(tmp_path, request, kind, setup, message,
                                                                      where):
    out = tmp_path / "disk"
    out.mkdir()
    files = request.getfixturevalue("large_set") if setup.get("stop") else EXAMPLE_FILES
    case = {"out": str(out), "dir": str(out / "new" / "deeper"), "profiles": ["SV", "EQ"], "files": files,
            "old": old_files("SV", "EQ"), **setup}
    if setup.get("fsize"):
        # EQ's document is the only one larger than the files the child may write.
        ds = velkar.PyCimDataset.decode_files(EXAMPLE_FILES)
        sizes = {p: len(ds.to_xml_for_profile(p).encode()) for p in ("SV", "EQ")}
        case["fsize"] = sizes["SV"] + 100
        assert sizes["EQ"] > case["fsize"]
    result = run_on_own_file_system(case) if setup.get("mount") else run_child(case)
    if where is None:
        notes = []
    elif where.endswith(".xml"):
        notes = [f'in file "{out}/{where}"; no file was replaced']
    else:
        notes = [f'in directory "{out}/{where}"']
    assert result["raised"] == [message, notes]
    # No folder, no temporary file: the old files alone, as they were.
    assert result["held"] == old_files("SV", "EQ")
