#!/usr/bin/env python3
"""The simple-check generator refuses a row whose names the CIM schema does not hold: it exits
non-zero and names the data file and the line of the row. Run by ctest (dravelin_simple_gen).

Each case is a small module table of a good row and one row under test; a good table compiles.
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "gen_simple_checks.py")
SCHEMA = os.path.join(HERE, "..", "..", "..", "morvane", "schema", "cim.schema")

GOOD = "ACLineSegment\tIdentifiedObject.name\t\tmax_count_attribute\t\tido:IdentifiedObject.name-cardinality"

# (what is wrong, the row, a text the error must hold)
BAD_ROWS = [
    ("a misspelt attribute", "ACLineSegment\tIdentifiedObject.nmae\t\tmax_count_attribute\t\t"
     "ido:IdentifiedObject.nmae-cardinality", "no attribute 'nmae'"),
    ("an unknown target class", "ACLineSegmnt\tIdentifiedObject.name\t\tmax_count_attribute\t\t"
     "ido:IdentifiedObject.name-cardinality", "unknown target class 'ACLineSegmnt'"),
    ("an unknown declaring class", "ACLineSegment\tIdentifedObject.name\t\tmax_count_attribute\t\t"
     "eq:IdentifedObject.name-cardinality", "unknown class 'IdentifedObject'"),
    ("an attribute the target does not inherit", "ACLineSegment\tBaseVoltage.nominalVoltage\t\t"
     "required_attribute\t\teq:BaseVoltage.nominalVoltage-cardinality", "is not an attribute of 'ACLineSegment'"),
    ("a path step that names no attribute", "Location\tLocation.mainAddress\tStreetAddress.twnDetail\t"
     "compound\tcim:TownDetail\teq:StreetAddress.twnDetail-datatype", "no attribute 'twnDetail'"),
    ("a path step after a literal", "ACLineSegment\tIdentifiedObject.name\tStreetAddress.townDetail\t"
     "compound\tcim:TownDetail\teq:StreetAddress.townDetail-datatype", "not a reference"),
    ("an unknown expected class", "ACLineSegment\tConductingEquipment.BaseVoltage\t\tvalue_type_class\t"
     "cim:BaseVoltag\teq:ConductingEquipment.BaseVoltage-valueType", "unknown class 'BaseVoltag'"),
    ("an unknown accepted class", "Terminal\tTerminal.ConductingEquipment\t\tvalue_type_classes\t"
     "ACLineSegment,Breakr\teq:Terminal.ConductingEquipment-valueType", "unknown class 'Breakr'"),
]


def generate(rows):
    """Runs the generator on a module table holding rows; (exit code, stderr, table path)."""
    folder = tempfile.mkdtemp()
    table = os.path.join(folder, "equipment.tsv")
    with open(os.path.join(folder, "modules.tsv"), "w", encoding="utf-8") as f:
        f.write(f"equipment\tgenerated_test_equipment\tEQ\teq\t{len(rows)}\n")
    with open(os.path.join(folder, "lists.tsv"), "w", encoding="utf-8") as f:
        f.write("# no shared lists\n")
    with open(table, "w", encoding="utf-8") as f:
        f.write("# a comment line, counted as a line\n" + "".join(r + "\n" for r in rows))
    done = subprocess.run([sys.executable, GENERATOR, SCHEMA, folder, os.path.join(folder, "out.cpp")],
                          capture_output=True, text=True, timeout=60)
    return done.returncode, done.stderr, table


class GeneratorRefusesUnknownNames(unittest.TestCase):
    def test_a_good_table_compiles(self):
        code, err, _ = generate([GOOD])
        self.assertEqual(code, 0, err)

    def test_each_bad_row_stops_the_generator_at_its_file_and_line(self):
        for what, row, text in BAD_ROWS:
            with self.subTest(what):
                code, err, table = generate([GOOD, row])
                self.assertNotEqual(code, 0, err)
                self.assertIn(f"{table}:3:", err)  # the comment, the good row, then this one
                self.assertIn(text, err)


if __name__ == "__main__":
    unittest.main()
