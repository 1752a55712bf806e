#!/usr/bin/env python3
"""Compiles the complex-check tables (complex/data/*.tsv) into C++.

usage: gen_complex.py SCHEMA DATA_DIR OUT_CPP

Each data file holds the checks of one generated module in call order. The generator checks
every row against the CIM schema (classes, attribute keys, attribute kinds), refuses unknown
shapes and parameters, and writes the same bytes for the same input.
"""

import os
import sys

HEADER = ["position", "name", "shape", "target_class", "property", "params", "rule_id",
          "constraint_name", "message", "severity", "description"]
SEVERITIES = {"sh:Violation", "sh:Warning", "sh:Info"}
EXPECTED_ROWS = 1933
EXPECTED_MODULES = 26
EXPECTED_SEVERITIES = {"sh:Warning": 8, "sh:Info": 1}
CLASS_LISTS = {  # list macros of the data files: (root class, expected size)
    "@power_system_resource_classes(105)": ("PowerSystemResource", 105),
    "@identified_object_classes(416)": ("IdentifiedObject", 416),
}
# A module of one check has no driver of its own (the dispatch calls the check), except these.
SINGLE_CHECK_DRIVERS = {"p61968_13_geographicallocation_ap_con_complex_shacl"}
NUMBER_KINDS = {"double", "integer"}
REF_KINDS = {"ref"}
TEXT_KINDS = {"string", "dateTime", "gMonthDay", "anyURI"}


class DataError(Exception):
    pass


def parse_schema(path):
    parents, attrs = {}, {}
    cur = None
    with open(path, encoding="ascii") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#") or line.startswith("@"):
                continue
            toks = line.split()
            if not line[0].isspace():
                cur = toks[0]
                parents[cur] = toks[2] if len(toks) > 2 and toks[1] == ":" else None
                attrs[cur] = {}
            elif not toks[0].startswith("~"):
                attrs[cur][toks[0]] = toks[1]
    return parents, attrs


class Schema:
    def __init__(self, path):
        self.parents, self.attrs = parse_schema(path)

    def has_class(self, name):
        return name in self.parents

    def chain(self, name):
        while name is not None:
            yield name
            name = self.parents[name]

    def descendants(self, root):
        return sorted(c for c in self.parents if root in self.chain(c))

    def kind(self, cls, key, where):
        """The kind of attribute key ("Declaring.attr") as seen on class cls."""
        if not self.has_class(cls):
            raise DataError(f"{where}: unknown class {cls!r}")
        owner, _, attr = key.partition(".")
        if owner not in self.chain(cls):
            raise DataError(f"{where}: {key!r} is not an attribute of {cls!r}")
        kind = self.attrs[owner].get(attr)
        if kind is None:
            raise DataError(f"{where}: unknown attribute {key!r}")
        return kind


def unescape(text, where):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        nxt = text[i + 1:i + 2]
        if nxt in ("\\", "t", "n", "r"):
            out.append({"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}[nxt])
            i += 2
        elif nxt == "u":
            out.append(chr(int(text[i + 2:i + 6], 16)))
            i += 6
        else:
            raise DataError(f"{where}: bad escape in {text!r}")
    return "".join(out)


def parse_params(text):
    items = {}
    for part in text.split(";"):
        key, sep, value = part.partition("=")
        items[key] = value if sep else True
    return items


def take(params, key, where):
    if key not in params:
        raise DataError(f"{where}: parameter {key!r} missing")
    return params.pop(key)


def split_bound(params, where):
    for key, cmp in (("min_incl", "MinIncl"), ("min_excl", "MinExcl"),
                     ("max_incl", "MaxIncl"), ("max_excl", "MaxExcl")):
        if key in params:
            return cmp, params.pop(key)
    raise DataError(f"{where}: no bound")


def class_list(value, schema, where):
    if value in CLASS_LISTS:
        root, size = CLASS_LISTS[value]
        names = schema.descendants(root)
        if len(names) != size:
            raise DataError(f"{where}: {value} has {len(names)} classes")
        return names
    return value.split("|")


def check_classes(names, schema, where):
    for n in names:
        if not schema.has_class(n):
            raise DataError(f"{where}: unknown class {n!r}")


def strip_flag(value, where):
    if value not in ("hash_stripped", "as_stored"):
        raise DataError(f"{where}: unknown key form {value!r}")
    return value == "hash_stripped"


class RowParams:
    """One data row being read: its parameters (each taken once), the schema and the row's place."""

    def __init__(self, text, schema, target, where):
        self.params, self.schema, self.target, self.where = parse_params(text), schema, target, where

    def take(self, key):
        return take(self.params, key, self.where)

    def pop(self, key, default=None):
        return self.params.pop(key, default)

    def has(self, key):
        return key in self.params

    def attr_of(self, key, kinds, cls=None):
        """The kind of attribute `key` of `cls` (the target class by default), one of `kinds`."""
        kind = self.schema.kind(cls or self.target, key, self.where)
        if kinds is not None and kind not in kinds:
            raise DataError(f"{self.where}: {key!r} is {kind}, expected one of {sorted(kinds)}")
        return kind

    def classes(self, names):
        check_classes(names, self.schema, self.where)

    def class_list(self, value):
        return class_list(value, self.schema, self.where)

    def strip_flag(self, value):
        return strip_flag(value, self.where)


def shape_bound(p, row, shape):
    """A and B: a float or integer attribute against a fixed bound."""
    row["attr"] = p.take("attr")
    row["cmp"], bound = split_bound(p.params, p.where)
    p.take("finding")
    if shape == "B":
        p.take("int")
        p.attr_of(row["attr"], {"integer"})
        row["test"], row["int_bound"] = "IntBound", int(bound)
    else:
        p.attr_of(row["attr"], {"double"})
        row["test"], row["bound"] = "Bound", float(bound)


def shape_pair(p, row, shape):
    """C: one number attribute below (or not above) another."""
    row["test"] = "Pair"
    row["attr"], row["other"] = p.take("attr"), p.take("other")
    p.attr_of(row["attr"], NUMBER_KINDS)
    p.attr_of(row["other"], NUMBER_KINDS)
    rel = p.take("require")
    if rel not in ("attr<other", "attr<=other"):
        raise DataError(f"{p.where}: unknown relation {rel!r}")
    row["relation"] = "Less" if rel == "attr<other" else "LessEq"
    p.pop("int_as_double")
    p.pop("other_int_as_double")


def shape_required(p, row, shape):
    """D: an attribute that must be present."""
    row["test"] = "Required"
    row["attr"] = p.take("attr")
    p.attr_of(row["attr"], None)
    p.take("finding")
    p.pop("bool")


def shape_pair_presence(p, row, shape):
    """E: two attributes never given together, or both required when a curve of a class is linked."""
    if p.has("forbid"):
        row["test"] = "Forbidden"
        row["attr"], row["other"] = p.take("forbid").split("|")
        p.attr_of(row["attr"], None)
        p.attr_of(row["other"], None)
        p.take("finding")
        return
    row["test"] = "RequiredIfCurve"
    row["attr"], row["other"] = p.take("require").split("&")
    p.attr_of(row["attr"], None)
    p.attr_of(row["other"], None)
    link, _, rest = p.take("when").partition("(")
    form, _, cls = rest.partition(")->type_name==")
    row["link"], row["strip_hash"], row["via"] = link, p.strip_flag(form), cls.strip('"')
    p.attr_of(link, REF_KINDS)
    p.classes([row["via"]])


def shape_allowed(p, row, shape):
    """F: a text or enumeration attribute among allowed values."""
    row["test"] = "Allowed"
    row["attr"] = p.take("attr")
    row["names"] = p.take("allowed").split("|")
    is_enum = p.pop("enum", False) is True
    kind = p.attr_of(row["attr"], {"enum"} if is_enum else TEXT_KINDS)
    row["absent_fails"] = p.pop("absent") == "finding"
    if p.pop("present_empty", "finding") != "finding" or (row["absent_fails"] and kind != "enum"):
        raise DataError(f"{p.where}: unsupported allowed-values variant")


def shape_length(p, row, shape):
    """G: a text attribute's length in characters against a bound."""
    row["test"] = "Length"
    row["attr"] = p.take("attr")
    p.attr_of(row["attr"], TEXT_KINDS)
    if p.take("unit") != "chars":
        raise DataError(f"{p.where}: lengths are counted in characters")
    if p.has("max_len"):
        row["cmp"], row["int_bound"] = "MaxIncl", int(p.pop("max_len"))
    else:
        row["cmp"], row["int_bound"] = "MinIncl", int(p.take("min_len"))


def shape_ref_class(p, row, shape):
    """H and H': a reference (or each of a list) to one of some classes, or never to one class."""
    ref = p.take("ref")
    each = ref.endswith("[each]")
    row["attr"] = ref[:-len("[each]")] if each else ref
    p.attr_of(row["attr"], {"ref[]"} if each else REF_KINDS)
    row["strip_hash"] = p.strip_flag(p.take("resolve"))
    if shape == "H":
        row["test"] = "RefClass"
        row["names"] = p.class_list(p.take("allowed"))
        p.classes(row["names"])
    else:
        row["test"] = "RefNotClass"
        row["via"] = p.take("forbidden")
        p.classes([row["via"]])


def shape_exactly_one(p, row, shape):
    """I: exactly one of two references present."""
    row["test"] = "ExactlyOne"
    row["attr"], row["other"] = p.take("refs").split("|")
    p.attr_of(row["attr"], REF_KINDS)
    p.attr_of(row["other"], REF_KINDS)
    p.take("exactly_one")
    p.take("presence_only")


def shape_two_hop(p, row, shape):
    """K: a reference through an object of an exact class to one of some classes."""
    first, _, via = p.take("ref").partition("->")
    row["test"], row["strip_hash"] = "TwoHop", True
    row["attr"] = first.removesuffix("(hash_stripped)")
    if not via.endswith("(exact)"):
        raise DataError(f"{p.where}: the middle hop must name an exact class")
    row["via"] = via.removesuffix("(exact)")
    row["other"] = p.take("ref2")
    p.attr_of(row["attr"], REF_KINDS)
    p.attr_of(row["other"], REF_KINDS, cls=row["via"])
    row["names"] = p.class_list(p.take("allowed"))
    p.classes(row["names"])


def shape_count(p, row, shape):
    """J: how many objects refer to the target: either of two counts, a connected count, or a bound."""
    counts = p.take("count").split("|")
    row["strip_hash"] = p.strip_flag(p.take("key"))
    row["attr"] = counts[0]
    owner = row["attr"].split(".")[0]
    if p.pop("pass") == "either count":
        row["test"], row["other"] = "CountEither", counts[1]
        row["int_bound"] = int(p.take("exactly"))
        p.attr_of(row["other"], REF_KINDS, cls=row["other"].split(".")[0])
    elif p.has("connected_exactly"):
        row["test"], row["int_bound"] = "CountConnected", int(p.pop("connected_exactly"))
        if int(p.take("exactly")) != row["int_bound"]:
            raise DataError(f"{p.where}: the two counts of a connected count share one number")
        row["link"] = p.take("connected").removesuffix(" present")
        p.attr_of(row["link"], REF_KINDS, cls=owner)
    else:
        row["test"] = "Count"
        if p.has("min"):
            row["cmp"], row["int_bound"] = "MinIncl", int(p.pop("min"))
        else:
            row["cmp"], row["int_bound"] = "MaxIncl", int(p.take("max"))
        if p.has("where"):
            key, _, value = p.pop("where").partition("==")
            row["link"], row["match"] = key, value.strip('"')
        row["sources"] = p.pop("from").split("|") if p.has("from") else [owner]
        p.classes(row["sources"])
    if len(counts) > (2 if row["test"] == "CountEither" else 1):
        raise DataError(f"{p.where}: too many count sources")
    for cls in row.get("sources", [owner]):
        p.attr_of(row["attr"], REF_KINDS, cls=cls)
    if row.get("link") and row["test"] == "Count":
        p.attr_of(row["link"], None, cls=owner)


def shape_listings(p, row, shape):
    """X: how many times the target is listed."""
    if p.take("count") != "listings":
        raise DataError(f"{p.where}: unknown bespoke row")
    row["test"], row["int_bound"] = "Listings", int(p.take("max"))


# The reader of each shape of the data files.
SHAPES = {"A": shape_bound, "B": shape_bound, "C": shape_pair, "D": shape_required, "E": shape_pair_presence,
          "F": shape_allowed, "G": shape_length, "H": shape_ref_class, "H'": shape_ref_class,
          "I": shape_exactly_one, "K": shape_two_hop, "J": shape_count, "X": shape_listings}


def build_row(r, schema, where):
    """Turns one data row into the fields of a CheckRow."""
    shape, target = r["shape"], r["target_class"]
    p = RowParams(r["params"], schema, target, where)
    row = {"test": None, "target": target}
    if not schema.has_class(target):
        raise DataError(f"{where}: unknown target class {target!r}")
    if shape not in SHAPES:
        raise DataError(f"{where}: unknown shape {shape!r}")
    try:
        SHAPES[shape](p, row, shape)
    except ValueError as e:  # a number that does not read, a pair without its separator
        raise DataError(f"{where}: {e}") from None
    if p.params:
        raise DataError(f"{where}: unknown parameters {sorted(p.params)}")
    return row


def cpp_str(s):
    # A string_view literal: its length is known, so the constant table of rows needs no
    # character-by-character length evaluation (which exceeds clang's constexpr step limit).
    out = ['"']
    for b in s.encode("utf-8"):
        c = chr(b)
        if c == '"' or c == "\\":
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F and c != "?":
            out.append(c)
        else:
            out.append("\\%03o" % b)
    out.append('"sv')
    return "".join(out)


def read_module(path, schema):
    module = os.path.basename(path)[:-len(".tsv")]
    with open(path, encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    if lines[0].split("\t") != HEADER:
        raise DataError(f"{path}: bad header")
    if lines[-1] != "":
        raise DataError(f"{path}: the last line must end with a line feed")
    rows, names = [], set()
    for n, line in enumerate(lines[1:-1], 2):
        where = f"{path}:{n}"
        fields = line.split("\t")
        if len(fields) != len(HEADER):
            raise DataError(f"{where}: {len(fields)} fields, expected {len(HEADER)}")
        r = {k: unescape(v, where) for k, v in zip(HEADER, fields)}
        if int(r["position"]) != len(rows) + 1:
            raise DataError(f"{where}: positions must run 1, 2, 3, ...")
        if r["name"] in names or not r["name"].startswith("check_" + module):
            raise DataError(f"{where}: duplicate or foreign check name {r['name']!r}")
        names.add(r["name"])
        if r["severity"] not in SEVERITIES:
            raise DataError(f"{where}: unknown severity {r['severity']!r}")
        for key in ("rule_id", "property", "message", "constraint_name"):
            if not r[key]:
                raise DataError(f"{where}: empty {key}")
        row = build_row(r, schema, where)
        row.update({k: r[k] for k in ("name", "rule_id", "property", "message", "severity",
                                      "description")})
        row["constraint_name"] = r["constraint_name"]
        rows.append(row)
    if not rows:
        raise DataError(f"{path}: no checks")
    return module, rows


def entry_name(module, rows):
    if len(rows) == 1 and module not in SINGLE_CHECK_DRIVERS:
        return rows[0]["name"]
    return "validate_" + module


def emit(modules):
    lists = {}

    def list_ref(values):
        key = tuple(values)
        if key not in lists:
            lists[key] = f"kList{len(lists)}"
        return lists[key]

    body = []
    total = 0
    for module, rows in modules:
        for row in rows:
            fields = [f".name = {cpp_str(row['name'])}", f".test = Test::{row['test']}"]
            if "cmp" in row:
                fields.append(f".cmp = Cmp::{row['cmp']}")
            if "relation" in row:
                fields.append(f".relation = Relation::{row['relation']}")
            if row.get("strip_hash"):
                fields.append(".strip_hash = true")
            if row.get("absent_fails"):
                fields.append(".absent_fails = true")
            fields.append(f".target = {cpp_str(row['target'])}")
            for key in ("attr", "other", "link", "via", "match"):
                if row.get(key):
                    fields.append(f".{key} = {cpp_str(row[key])}")
            if "bound" in row:
                fields.append(f".bound = {row['bound']!r}")
            if "int_bound" in row:
                fields.append(f".int_bound = {row['int_bound']}")
            for key in ("names", "sources"):
                if row.get(key):
                    fields.append(f".{key} = {list_ref(row[key])}")
            for key in ("rule_id", "property", "message", "severity", "constraint_name",
                        "description"):
                fields.append(f".{key} = {cpp_str(row[key])}")
            body.append("    {" + ",\n     ".join(fields) + "},")
        total += len(rows)

    out = ["// Generated by dravelin/complex/gen/gen_complex.py from dravelin/complex/data/*.tsv.",
           "// DO NOT EDIT.", "",
           "#include \"complex/check_row.hpp\"",
           "#include \"complex/engine.hpp\"",
           "#include \"dravelin/modules.hpp\"", "",
           "namespace dravelin::complex {", "namespace {", "",
           "using std::string_view_literals::operator\"\"sv;", ""]
    for values, ident in lists.items():
        out.append(f"constexpr std::string_view {ident}[] = {{")
        out.extend(f"    {cpp_str(v)}," for v in values)
        out.append("};")
    out.append("")
    out.append(f"constexpr CheckRow kRows[{total}] = {{")
    out.extend(body)
    out.append("};")
    out.append("")
    out.append(f"constexpr ModuleTable kModules[{len(modules)}] = {{")
    first = 0
    for module, rows in modules:
        entry = entry_name(module, rows)
        out.append(f"    {{{cpp_str(module)}, {cpp_str(entry)}, "
                   f"std::span<const CheckRow>(kRows + {first}, {len(rows)})}},")
        first += len(rows)
    out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("std::span<const ModuleTable> all_modules() { return kModules; }")
    out.append("")
    out.append("}  // namespace dravelin::complex")
    out.append("")
    out.append("// The entry points the dispatch calls, as declared in dravelin/modules.hpp (a qualified")
    out.append("// definition does not compile without its declaration).")
    for i, (module, rows) in enumerate(modules):
        entry = entry_name(module, rows)
        out.append(f"dravelin::Violations dravelin::{entry}(const pelmost::CimDataset& ds) {{")
        out.append(f"    return complex::run_checks(complex::kModules[{i}].rows, ds);")
        out.append("}")
        out.append("")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    schema_path, data_dir, out_path = argv[1:]
    try:
        schema = Schema(schema_path)
        files = sorted(f for f in os.listdir(data_dir) if f.endswith(".tsv"))
        modules = [read_module(os.path.join(data_dir, f), schema) for f in files]
        total = sum(len(rows) for _, rows in modules)
        if len(modules) != EXPECTED_MODULES or total != EXPECTED_ROWS:
            raise DataError(f"{len(modules)} modules with {total} checks, expected "
                            f"{EXPECTED_MODULES} with {EXPECTED_ROWS}")
        for sev, count in EXPECTED_SEVERITIES.items():
            got = sum(1 for _, rows in modules for r in rows if r["severity"] == sev)
            if got != count:
                raise DataError(f"{got} checks of severity {sev}, expected {count}")
    except DataError as e:
        print(f"gen_complex.py: {e}", file=sys.stderr)
        return 1
    text = emit(modules)
    os.makedirs(os.path.dirname(out_path) or ".", exist_ok=True)
    try:
        with open(out_path, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except FileNotFoundError:
        pass
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
