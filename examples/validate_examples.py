"""Decode the tiny example network, show a few of its objects, and validate the files.

Run from the repository with the module on the path, for example:

    PYTHONPATH=build/velkar python3 examples/validate_examples.py
"""

from pathlib import Path

import velkar

HERE = Path(__file__).resolve().parent
FILES = [str(HERE / f"TinyGrid_{profile}.xml") for profile in ("EQ", "SSH", "TP", "SV")]


def main() -> None:
    dataset = velkar.PyCimDataset.decode_files(FILES)
    print(f"decoded {len(dataset)} objects from {len(FILES)} files")

    for type_name, mrids in sorted(dataset.by_type().items()):
        print(f"  {type_name:<28} {len(mrids)}")

    line = dataset.get_type("ACLineSegment")[0]
    print(f"line {line['name']!r}: r={line['r']} x={line['x']} length={line['length']} km")
    load = dataset.get_type("EnergyConsumer")[0]
    print(f"load {load['name']!r}: p={load['p']} MW q={load['q']} Mvar")
    for voltage in dataset.get_type("SvVoltage"):
        node = dataset[voltage["topological_node"]]
        print(f"bus {node['name']!r}: {voltage['v']} kV at {voltage['angle']} deg")

    findings = velkar.validate_files(FILES)
    print(f"validate_files: {len(findings)} findings")
    for finding in findings[:10]:
        print(f"  {finding}")


if __name__ == "__main__":
    main()
