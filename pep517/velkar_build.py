"""A small PEP 517 build backend for velkar, written with the standard library alone.

It configures the CMake project without its tests, benchmarks and conformance harness
(VELKAR_TESTS=OFF: no test framework needs to be installed), builds the extension module target
and packs `velkar.abi3.so` into a wheel tagged for the stable ABI of Python 3.11 and later.

Config settings (`pip install --config-settings key=value`):
  build-dir   the CMake build directory (default: build/wheel inside the source tree,
              kept between builds so that rebuilding is incremental)
  build-type  the CMake build type of a fresh build directory (default: Release)
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tomllib
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MODULE_FILE = "velkar.abi3.so"
MODULE_TARGET = "velkar_module"
PYTHON_TAG = "cp311"
ABI_TAG = "abi3"
SDIST_EXCLUDE = {".git", "__pycache__", ".pytest_cache", ".hypothesis"}


def _project() -> dict:
    with open(ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _dist_name(project: dict) -> str:
    return project["name"].replace("-", "_")


def _platform_tag() -> str:
    return sysconfig.get_platform().replace("-", "_").replace(".", "_")


def _metadata_text(project: dict) -> str:
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
    ]
    if "description" in project:
        lines.append(f"Summary: {project['description']}")
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    for classifier in project.get("classifiers", []):
        lines.append(f"Classifier: {classifier}")
    body = ""
    readme = project.get("readme")
    if isinstance(readme, str) and (ROOT / readme).is_file():
        lines.append("Description-Content-Type: text/markdown")
        body = (ROOT / readme).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n\n" + body


def _wheel_text() -> str:
    return (
        "Wheel-Version: 1.0\n"
        "Generator: velkar_build\n"
        "Root-Is-Purelib: false\n"
        f"Tag: {PYTHON_TAG}-{ABI_TAG}-{_platform_tag()}\n"
    )


def _write_dist_info(directory: Path, project: dict) -> str:
    name = f"{_dist_name(project)}-{project['version']}.dist-info"
    info = directory / name
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata_text(project), encoding="utf-8")
    (info / "WHEEL").write_text(_wheel_text(), encoding="utf-8")
    return name


def _setting(config_settings: dict | None, key: str, default: str) -> str:
    if config_settings and config_settings.get(key):
        return str(config_settings[key])
    return default


def configure_command(build_dir: Path, config_settings: dict | None = None) -> list[str]:
    """The CMake command that configures a fresh build directory for this interpreter: the
    module and its libraries alone (scripts/check-module-build runs it too)."""
    command = [
        "cmake", "-S", str(ROOT), "-B", str(build_dir),
        f"-DCMAKE_BUILD_TYPE={_setting(config_settings, 'build-type', 'Release')}",
        f"-DPython3_EXECUTABLE={sys.executable}",
        "-DVELKAR_TESTS=OFF",
        # Warnings fail the project's own builds; an installing user's newer compiler must not.
        "-DVELKAR_WERROR=OFF",
    ]
    if shutil.which("ninja"):
        command += ["-G", "Ninja"]
    return command


def _build_module(config_settings: dict | None) -> Path:
    build_dir = Path(_setting(config_settings, "build-dir", str(ROOT / "build" / "wheel"))).resolve()
    if not (build_dir / "CMakeCache.txt").exists():
        # A fresh build directory: configure it for this interpreter. An existing one keeps
        # its configuration, so that reusing a development build stays incremental.
        subprocess.run(configure_command(build_dir, config_settings), check=True, stdout=sys.stderr)
    jobs = str(max(1, min(os.cpu_count() or 1, 6)))
    subprocess.run(["cmake", "--build", str(build_dir), "--target", MODULE_TARGET, "-j", jobs],
                   check=True, stdout=sys.stderr)
    module = build_dir / "velkar" / MODULE_FILE
    if not module.is_file():
        raise RuntimeError(f"the build did not produce {module}")
    return module


def _record_line(arcname: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{arcname},sha256={digest},{len(data)}"


# --- PEP 517 hooks ---

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_dist_info(Path(metadata_directory), _project())


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    module = _build_module(config_settings)
    dist_info = f"{_dist_name(project)}-{project['version']}.dist-info"
    wheel_name = f"{_dist_name(project)}-{project['version']}-{PYTHON_TAG}-{ABI_TAG}-{_platform_tag()}.whl"
    files = {
        MODULE_FILE: module.read_bytes(),
        f"{dist_info}/METADATA": _metadata_text(project).encode("utf-8"),
        f"{dist_info}/WHEEL": _wheel_text().encode("utf-8"),
    }
    record = [_record_line(name, data) for name, data in files.items()]
    record.append(f"{dist_info}/RECORD,,")
    files[f"{dist_info}/RECORD"] = ("\n".join(record) + "\n").encode("utf-8")
    target = Path(wheel_directory) / wheel_name
    with zipfile.ZipFile(target, "w", compression=zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if name == MODULE_FILE else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = f"{_dist_name(project)}-{project['version']}"
    target = Path(sdist_directory) / f"{base}.tar.gz"

    def keep(path: Path) -> bool:
        rel = path.relative_to(ROOT)
        top = rel.parts[0] if rel.parts else ""
        if top.startswith("build"):
            return False
        return not any(part in SDIST_EXCLUDE for part in rel.parts)

    with tarfile.open(target, "w:gz") as archive:
        for path in sorted(ROOT.rglob("*")):
            if path.is_file() and keep(path):
                archive.add(path, arcname=f"{base}/{path.relative_to(ROOT)}")
        pkg_info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata_text(project).encode("utf-8")
        pkg_info.size = len(data)
        archive.addfile(pkg_info, io.BytesIO(data))
    return target.name
