"""Memory of many small datasets: resident memory and mappings (lines of /proc/self/maps) while
a process holds N TinyGrid datasets, after it drops them, and while it holds M whole TinyGrid
sets (four files each) at once.

    PYTHONPATH=build/velkar python3 bench/small_datasets.py [N=20000] [M=100000]
"""

import gc
import sys
import time
from pathlib import Path

import velkar

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def resident_mb() -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return -1


def mappings() -> int:
    with open("/proc/self/maps") as f:
        return sum(1 for _ in f)


def report(what: str) -> None:
    print(f"{what:<36} {resident_mb():>6} MB resident {mappings():>6} mappings", flush=True)


def main() -> None:
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    m = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    files = sorted(str(p) for p in EXAMPLES.glob("TinyGrid_*.xml"))
    texts = [Path(f).read_text(encoding="utf-8") for f in files]
    warm = [velkar.PyCimDataset.decode_str(t) for t in texts]
    report("start")
    held = [velkar.PyCimDataset.decode_str(texts[i % len(texts)]) for i in range(n)]
    report(f"holding {n} TinyGrid files")
    del held
    gc.collect()
    time.sleep(1)
    report(f"{n} dropped")
    start = time.perf_counter()
    held = [velkar.PyCimDataset.decode_files(files) for _ in range(m)]
    report(f"holding {m} TinyGrid sets")
    print(f"  ({time.perf_counter() - start:.1f} s to decode them)")
    del held, warm
    gc.collect()
    time.sleep(1)
    report(f"{m} dropped")


if __name__ == "__main__":
    main()
