#!/usr/bin/env python3
"""Corrupted-file storm against a running manager (driven by bench/file_storm.sh).

Drops COUNT files made from real orders and evidence (truncated, bit-flipped,
re-encoded, with huge lines, binary junk, renamed half-written, deleted while
the manager may be reading them) into the dispatch and return directories,
rewrites the plant files (placements, parameters) while it runs, and polls the
web side throughout. Afterwards every file the manager should have taken in
must be gone from its directory, archived byte for byte, passed on (evidence
to the dispatch side, an accepted order answered) or refused with a log line.
Prints one JSON summary line on stdout; exits 1 on any failed check.
"""
import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time
import urllib.request

MUTATIONS = ["intact", "truncate", "bitflip", "utf16", "utf8", "huge_line", "junk",
             "half_rename", "tmp_never_renamed", "deleted", "empty", "no_newline_nul"]


def evidence_from(order, kind, seq):
    """A first or second evidence file in the shape the control program writes:
    the order and recipe, the batch request and the evidence section."""
    weights = re.findall(rb"^(\w+?\d)_Weight=([\d,\.]+)", order, re.M)
    text = order.rstrip(b"\r\n") + b"\r\n\r\n[Batch_Request]\r\nSequence=%d\r\nVolume=2,0\r\n" % seq
    for key, w in weights:
        text += key + b"_Weight=" + w + b"\r\n"
    text += b"\r\n[Batch_Evidence1]\r\nVolume=2,0\r\n"
    for key, w in weights:
        text += key + b"_Weight=" + w + b"\r\n"
    if kind == "be2":
        text += b"\r\n[Batch_Evidence2]\r\nVolume=2,0\r\nConsistency=12\r\n"
    return text


def mutate(rng, data, how):
    if how == "truncate":
        return data[: rng.randrange(0, max(1, len(data)))]
    if how == "bitflip":
        b = bytearray(data)
        for _ in range(rng.randint(1, 12)):
            i = rng.randrange(len(b))
            b[i] ^= 1 << rng.randrange(8)
        return bytes(b)
    if how == "utf16":
        return data.decode("cp1250", "replace").encode("utf-16")
    if how == "utf8":
        return data.decode("cp1250", "replace").encode("utf-8")
    if how == "huge_line":
        lines = data.split(b"\n")
        i = rng.randrange(len(lines))
        size = rng.choice([70_000, 500_000, 2_000_000])
        lines[i] = lines[i].rstrip(b"\r") + b"X" * size + b"\r"
        return b"\n".join(lines)
    if how == "junk":
        return os.urandom(rng.choice([1, 64, 4096, 200_000]))
    if how == "empty":
        return b""
    if how == "no_newline_nul":
        return data.replace(b"\r\n", b"\0", rng.randint(1, 20))
    return data


def write_atomic(path, data):
    tmp = path + "_"
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, path)


class Poller(threading.Thread):
    """Asks /health and /orders every quarter second; counts what did not answer."""

    def __init__(self, base):
        super().__init__(daemon=True)
        self.base = base
        self.stop = threading.Event()
        self.requests = 0
        self.failures = []
        self.stopped_loop = []
        self.slowest = 0.0

    def run(self):
        while not self.stop.is_set():
            for route in ("/health", "/orders"):
                t0 = time.monotonic()
                try:
                    with urllib.request.urlopen(self.base + route, timeout=5) as r:
                        body = r.read()
                        if r.status != 200:
                            self.failures.append(f"{route}: {r.status}")
                    if route == "/health" and json.loads(body).get("loop") != "running":
                        self.stopped_loop.append(body.decode(errors="replace"))
                except Exception as e:  # any failure to answer is what we count
                    self.failures.append(f"{route}: {e}")
                self.requests += 1
                self.slowest = max(self.slowest, time.monotonic() - t0)
            self.stop.wait(0.25)


def snapshot_state(path, into, stop):
    """Copies the state file whenever it changed, as a power cut would find it."""
    last = None
    while not stop.wait(0.5):
        try:
            st = os.stat(path)
        except FileNotFoundError:
            continue
        if (st.st_mtime_ns, st.st_size) == last:
            continue
        last = (st.st_mtime_ns, st.st_size)
        shutil.copyfile(path, os.path.join(into, f"state_{len(os.listdir(into)):04d}.json"))


def rewrite_plant_files(rng, originals, stop, counter):
    """Rewrites the placements and parameters with a mutation now and then,
    always through a rename, and puts the originals back at the end."""
    while not stop.wait(rng.uniform(0.5, 2.0)):
        path, data = rng.choice(list(originals.items()))
        how = rng.choice(["intact", "truncate", "bitflip", "junk", "utf16", "huge_line"])
        write_atomic(path, mutate(rng, data, how))
        counter[0] += 1
    for path, data in originals.items():
        write_atomic(path, data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--rate", type=float, default=20.0, help="files per second")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--orders", required=True, help="directory of real order files")
    ap.add_argument("--dispatch", required=True)
    ap.add_argument("--answers", required=True, help="the manager's directory to the dispatch side")
    ap.add_argument("--returns", required=True, help="a control channel's return directory")
    ap.add_argument("--plant-file", action="append", default=[])
    ap.add_argument("--log", required=True)
    ap.add_argument("--settle", type=float, default=60.0)
    ap.add_argument("--url", default="http://127.0.0.1:7779")
    ap.add_argument("--state", help="the state file, copied while it changes")
    ap.add_argument("--dunratool", help="loads each copy of the state file")
    ap.add_argument("--snapshots", help="directory for the copies")
    a = ap.parse_args()

    rng = random.Random(a.seed)
    orders = {n: open(os.path.join(a.orders, n), "rb").read()
              for n in sorted(os.listdir(a.orders)) if n.endswith(".ord")}
    numbers = {n: re.search(rb"^Number=(.*?)\r?$", d, re.M).group(1) for n, d in orders.items()}

    poller = Poller(a.url)
    poller.start()
    plant_stop = threading.Event()
    plant_rewrites = [0]
    originals = {p: open(p, "rb").read() for p in a.plant_file}
    plant = threading.Thread(target=rewrite_plant_files,
                             args=(random.Random(a.seed + 1), originals, plant_stop, plant_rewrites))
    plant.start()
    snap_stop = threading.Event()
    if a.state:
        os.makedirs(a.snapshots, exist_ok=True)
        snap = threading.Thread(target=snapshot_state, args=(a.state, a.snapshots, snap_stop))
        snap.start()

    # Intact orders first, so that evidence has queued orders to match.
    for n, d in orders.items():
        write_atomic(os.path.join(a.dispatch, "base_" + n), d)

    dropped = []  # (path, final bytes or None when deleted, kind, mutation)
    timers = []
    t0 = time.monotonic()
    for i in range(a.count):
        src = rng.choice(list(orders))
        kind = rng.choice(["ord", "ord", "ddd", "be1", "be2"])
        if kind == "ord":
            data, directory = orders[src], a.dispatch
        elif kind == "ddd":
            data = b"[Order]\r\nNumber=" + numbers[src] + b"\r\n"
            directory = a.dispatch
        else:
            data, directory = evidence_from(orders[src], kind, rng.randint(1, 4)), a.returns
        how = rng.choice(MUTATIONS)
        path = os.path.join(directory, f"storm_{i:04d}.{kind}")
        final = mutate(rng, data, how)
        if how == "tmp_never_renamed":
            path += "_"
            with open(path, "wb") as f:
                f.write(final[: len(final) // 2])
            final = final[: len(final) // 2]
        elif how == "half_rename":
            # The writer renamed before it finished; the rest follows shortly.
            with open(path + "_", "wb") as f:
                f.write(final[: len(final) // 2])
            os.rename(path + "_", path)

            def finish(path=path, rest=final[len(final) // 2:]):
                with open(path, "ab") as f:
                    f.write(rest)
            timers.append(threading.Timer(rng.uniform(0.0, 0.4), finish))
            timers[-1].start()
        elif how == "deleted":
            write_atomic(path, final)
            final = None

            def delete(path=path):
                try:
                    os.remove(path)
                except FileNotFoundError:
                    pass
            # Around the moment the manager takes it in (listed for 1 s).
            timers.append(threading.Timer(rng.uniform(0.8, 2.5), delete))
            timers[-1].start()
        else:
            write_atomic(path, final)
        dropped.append((path, final, kind, how))
        delay = t0 + (i + 1) / a.rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    storm_seconds = time.monotonic() - t0
    for t in timers:
        t.join()
    plant_stop.set()
    plant.join()

    # Wait until the manager has taken in everything it should.
    pending = lambda: [p for p, f, k, h in dropped
                       if h not in ("tmp_never_renamed", "deleted") and os.path.exists(p)]
    deadline = time.monotonic() + a.settle
    while pending() and time.monotonic() < deadline:
        time.sleep(0.5)
    time.sleep(1.0)
    poller.stop.set()
    poller.join()
    snap_stop.set()
    if a.state:
        snap.join()

    log = open(a.log, "rb").read().decode("utf-8", "replace")
    # The log split at each "found file": what the manager said about one file.
    segments = {}
    # Keyed by name: the manager logs the path as its configuration spells it.
    for m in re.finditer(r"found file (\S+)\n(.*?)(?=found file |\Z)", log, re.S):
        segments[os.path.basename(m.group(1))] = m.group(2)

    bad = []
    outcome = {"accepted": 0, "refused": 0, "passed_on": 0, "answered": 0, "ignored_tmp": 0,
               "deleted": 0}
    for path, final, kind, how in dropped:
        name = os.path.basename(path)
        directory = os.path.dirname(path)
        if how == "tmp_never_renamed":
            if not os.path.exists(path):
                bad.append(f"{name}: a temporary file was taken away")
            outcome["ignored_tmp"] += 1
            continue
        if how == "deleted":
            outcome["deleted"] += 1
            continue
        if os.path.exists(path):
            bad.append(f"{name} ({how}): still in {directory}")
            continue
        archived = os.path.join(directory, "archive", name)
        if not os.path.exists(archived):
            bad.append(f"{name} ({how}): not archived")
        elif open(archived, "rb").read() != final:
            bad.append(f"{name} ({how}): archive differs from the file dropped")
        if name not in segments:
            bad.append(f"{name} ({how}): no log line names it")
            continue
        said = segments[name]
        if kind in ("be1", "be2"):
            if not os.path.exists(os.path.join(a.answers, name)):
                bad.append(f"{name} ({how}): not passed on to the dispatch side")
            outcome["passed_on"] += 1
        elif kind == "ord":
            stem = name[:-4]
            if os.path.exists(os.path.join(a.answers, stem + ".acc")):
                outcome["accepted"] += 1
            elif re.search(r": (error|warning|critical): ", said, re.I):
                outcome["refused"] += 1
            else:
                bad.append(f"{name} ({how}): neither accepted nor refused with a log line")
        elif kind == "ddd":
            if any(os.path.exists(os.path.join(a.answers, name[:-4] + e)) for e in (".dac", ".dnc")):
                outcome["answered"] += 1
            else:
                bad.append(f"{name} ({how}): delete request not answered")
    snapshots = sorted(os.listdir(a.snapshots)) if a.state else []
    for name in snapshots:
        r = subprocess.run([a.dunratool, "queue", os.path.join(a.snapshots, name)],
                           capture_output=True, text=True)
        if r.returncode != 0:
            bad.append(f"state file copy {name} does not load: {r.stderr.strip()[:200]}")
    if poller.failures:
        bad.append(f"web side did not answer {len(poller.failures)} of {poller.requests} requests, "
                   f"first: {poller.failures[0]}")
    if poller.stopped_loop:
        bad.append(f"/health reported the loop stopped: {poller.stopped_loop[0]}")
    summary = {
        "files": len(dropped), "storm_seconds": round(storm_seconds, 1),
        "mutations": {h: sum(1 for d in dropped if d[3] == h) for h in MUTATIONS},
        "outcome": outcome, "plant_rewrites": plant_rewrites[0],
        "state_copies_loaded": len(snapshots),
        "web_requests": poller.requests, "web_failures": len(poller.failures),
        "web_slowest_s": round(poller.slowest, 3), "faults": len(bad),
    }
    for line in bad[:40]:
        print("FAIL:", line, file=sys.stderr)
    print(json.dumps(summary))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
