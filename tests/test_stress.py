"""Thread stress: many Python threads on shared datasets for a bounded time. Nothing may hang or
crash, every call gives a correct answer, and the datasets end in the state a serial order of
the same calls gives."""

import threading
import time

import pytest

import velkar
from conftest import EXAMPLE_FILES, document, lit, obj, real_model_files

THREADS = 16
SECONDS = 3.0
JOIN_TIMEOUT = 300


def run_threads(targets):
    """Starts one thread per target, joins them all, and fails on a hang or on any error."""
    errors = []

    def guarded(target):
        try:
            target()
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=JOIN_TIMEOUT)
        assert not t.is_alive(), "a thread hung"
    if errors:
        raise errors[0]


def terminal(mrid, name):
    return {"_type": "Terminal", "id": mrid, "description": "", "energy_ident_code_eic": "", "m_rid": "",
            "name": name, "short_name": ""}


def test_sixteen_threads_edit_query_merge_and_write_shared_datasets(tmp_path):
    """Each thread owns its keys and does get/set/delete/query/merge/write on one shared dataset
    until the time is up, each kind of call at least once. Keys of different threads are
    disjoint, so every serial order of the calls ends in the same state: the untouched base
    objects, each thread's own last values, and every merged object."""
    shared = velkar.PyCimDataset.decode_files(EXAMPLE_FILES)
    base = {m: shared.get(m) for m in shared.mrids()}
    base_terminals = shared.count_type("Terminal")
    deadline = time.monotonic() + SECONDS
    finals = [dict() for _ in range(THREADS)]
    merged = [set() for _ in range(THREADS)]
    steps = [0] * THREADS

    def worker(n):
        mine = finals[n]
        rng = (n * 7919) % 101
        step = 0
        # Until the time is up, and at least once through every kind of call: on a busy machine a
        # thread may get few turns before the deadline.
        while step < 6 or time.monotonic() < deadline:
            step += 1
            key = f"s{n}_{step % 5}"
            op = (step + rng) % 6
            if op == 0:
                shared[key] = terminal(key, f"{n}.{step}")
                mine[key] = f"{n}.{step}"
            elif op == 1:
                if key in mine:
                    del shared[key]
                    del mine[key]
                else:
                    with pytest.raises(KeyError):
                        del shared[key]
            elif op == 2:
                got = shared.get(key)
                assert (got["name"] if got else None) == mine.get(key)
                some = list(base)[step % len(base)]
                assert shared.get(some) == base[some]
            elif op == 3:
                rows = shared.query("SELECT (COUNT(?t) AS ?n) WHERE { ?t a cim:Terminal }")
                # Others add and remove their own terminals meanwhile; this thread's stay put.
                assert int(rows[0]["n"]) >= base_terminals + len(mine) + len(merged[n])
            elif op == 4:
                extra = f"m{n}_{step}"
                other = velkar.PyCimDataset.decode_str(
                    document(obj("Terminal", extra, lit("IdentifiedObject.name", extra))))
                shared.merge(other)
                merged[n].add(extra)
                assert shared.get(extra)["name"] == extra
            else:
                text = shared.to_xml_for_profile("EQ")
                back = velkar.PyCimDataset.decode_str(text)
                assert set(base) & set(back.mrids()), "the base objects are written"
                if step % 4 == 1:
                    shared.write_xml_files(str(tmp_path / f"t{n}"), ["EQ", "SSH"])
        steps[n] = step

    run_threads([lambda n=n: worker(n) for n in range(THREADS)])

    # Every thread got through each kind of call at least once.
    assert min(steps) >= 6, steps
    expected = set(base)
    for n in range(THREADS):
        expected |= set(finals[n]) | merged[n]
    assert set(shared.mrids()) == expected
    assert len(shared) == len(expected)
    for m, value in base.items():
        assert shared.get(m) == value
    for n in range(THREADS):
        for key, name in finals[n].items():
            assert shared.get(key)["name"] == name
    assert shared.count_type("Terminal") == base_terminals + sum(len(f) + len(m) for f, m in zip(finals, merged))
    for written in tmp_path.glob("t*/EQ.xml"):
        assert set(base) & set(velkar.PyCimDataset.decode_file(str(written)).mrids())


def test_opposite_merges_between_many_threads_lose_nothing():
    """Threads merge datasets into each other in a ring and back; every object ends in exactly
    one dataset, whatever the order."""
    count = 8
    datasets = [
        velkar.PyCimDataset.decode_str(document(*(obj("Terminal", f"d{i}_{k}") for k in range(50))))
        for i in range(count)
    ]

    def merger(i):
        for round_ in range(20):
            j = (i + 1 + round_) % count
            if j != i:
                if round_ % 2:
                    datasets[i].merge(datasets[j])
                else:
                    datasets[j].merge(datasets[i])

    run_threads([lambda i=i: merger(i) for i in range(count)])
    seen = [m for ds in datasets for m in ds.mrids()]
    assert sorted(seen) == sorted(f"d{i}_{k}" for i in range(count) for k in range(50))


def test_validate_files_and_decoding_from_many_threads():
    """validate_files starts worker threads of its own; many callers at once, mixed with
    decoding, each get exactly the answer of a call made alone."""
    micro = real_model_files("MicroGrid")
    expected_findings = {
        "tiny": [repr(v) for v in velkar.validate_files(EXAMPLE_FILES)],
        "micro": [repr(v) for v in velkar.validate_files(micro)],
    }
    expected_sizes = {"tiny": len(velkar.PyCimDataset.decode_files(EXAMPLE_FILES)),
                      "micro": len(velkar.PyCimDataset.decode_files(micro))}
    files = {"tiny": EXAMPLE_FILES, "micro": micro}

    def worker(n):
        which = "micro" if n % 4 == 0 else "tiny"
        for _ in range(3):
            if n % 2:
                assert len(velkar.PyCimDataset.decode_files(files[which])) == expected_sizes[which]
            else:
                assert [repr(v) for v in velkar.validate_files(files[which])] == expected_findings[which]

    run_threads([lambda n=n: worker(n) for n in range(THREADS)])
