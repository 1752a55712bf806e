"""Reads the project's CIM schema file (morvane/schema/cim.schema) for tests that walk every
class: class names, parents, namespace prefixes, profiles and the attributes each class declares."""

from dataclasses import dataclass, field
from pathlib import Path

SCHEMA = Path(__file__).resolve().parents[1] / "morvane" / "schema" / "cim.schema"


@dataclass
class Attribute:
    owner: str
    name: str
    kind: str
    ns: str = "cim"  # the prefix of its namespace
    profiles: list = field(default_factory=list)  # primary first

    @property
    def key(self) -> str:
        return f"{self.owner}.{self.name}"


@dataclass
class SchemaClass:
    name: str
    parent: str | None
    attributes: list = field(default_factory=list)
    ns: str = "cim"
    profiles: list = field(default_factory=list)  # primary first


def load_classes() -> dict:
    classes = {}
    current = None
    for raw in SCHEMA.read_text(encoding="utf-8").splitlines():
        line = raw.split("#", 1)[0].rstrip() if not raw.lstrip().startswith("@") else ""
        if not line.strip():
            continue
        if not raw.startswith(" "):
            head, _, tail = line.partition("@")
            name, _, parent = (part.strip() for part in head.strip().partition(":"))
            words = tail.split()
            current = SchemaClass(name, parent or None, ns=words[0] if words else "cim", profiles=words[1:])
            classes[name] = current
            continue
        words = line.split()
        if words[0].startswith("~"):
            continue
        ns = next((w[1:] for w in words[2:] if w.startswith("@")), current.ns)
        current.attributes.append(Attribute(current.name, words[0], words[1], ns, words[2].split(",")))
    return classes


def all_attributes(classes: dict, name: str) -> list:
    """The attributes of a class and of all its ancestors."""
    out = []
    while name is not None:
        cls = classes[name]
        out.extend(cls.attributes)
        name = cls.parent
    return out


def profile_uris() -> dict:
    """Each profile's short name and the URI its model headers give in Model.profile."""
    out = {}
    for raw in SCHEMA.read_text(encoding="utf-8").splitlines():
        if raw.startswith("@profile "):
            _, short, uri = raw.split()
            out[short] = uri
    return out
