#!/usr/bin/env python3
"""The production books after a simulated production, whatever happened on the
way (kills, restarts): run once the manager has stopped.

    check_books.py SUMMARY_JSON PLANTSIM_LOG STATE_FILE PLANT_ROOT [--deleted ID=KINDS]...

Checks, for every order the simulator dropped:
  - every batch request reached the plant exactly once;
  - the plant requested, dosed and completed batches 1..total;
  - dispatch received ".acc" once and ".be1" and ".be2" of every batch once
    (files still waiting in the to-dispatch directory count as received);
  - the journal has one first-evidence line that is not a repeat and one
    second-evidence line per batch;
  - the batch volumes of the requests add up to the order's volume;
and across the run: every measured consistency is in the recipe's history once,
no order is left in the state and nothing in its outbox, and no temporary
file is left in the exchange directories. `--deleted W1=ddm` names an order
dropped by hand and deleted: dispatch received ".acc" and each listed kind once.
Prints one line per fault and exits 1 when there is any.
"""
import argparse
import collections
import glob
import json
import os
import re
import sys


def sections(path):
    """An INI file of the plant as {section: {key: text}}."""
    out, cur = {}, None
    for raw in open(path, encoding="cp1250"):
        line = raw.strip()
        if line.startswith("[") and line.endswith("]"):
            cur = out.setdefault(line[1:-1], {})
        elif "=" in line and cur is not None:
            k, v = line.split("=", 1)
            cur[k.strip()] = v.strip()
    return out


def number(text):
    return float(text.replace(",", "."))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("summary")
    ap.add_argument("simlog")
    ap.add_argument("state")
    ap.add_argument("plant")
    ap.add_argument("--deleted", action="append", default=[])
    a = ap.parse_args()
    bad = []
    s = json.load(open(a.summary))

    taken = collections.Counter(re.findall(r"took batch request (\S+)", open(a.simlog).read()))
    bad += [f"batch request {n} taken {k} times" for n, k in sorted(taken.items()) if k != 1]

    # Delivered after the simulator's last look: still in the to-dispatch
    # directory. Moved to its archive, as the dispatch program would.
    received = collections.Counter((r["kind"], r["order"], r["batch"]) for r in s["received"])
    man_dis = os.path.join(a.plant, "comm", "man_dis")
    os.makedirs(os.path.join(man_dis, "archive"), exist_ok=True)
    for name in os.listdir(man_dis):
        f = os.path.join(man_dis, name)
        if not os.path.isfile(f) or name.endswith("_"):
            continue
        sec = sections(f)
        kind = os.path.splitext(name)[1][1:].lower()
        received[(kind, sec.get("Order", {}).get("Number", "?"),
                  sec.get("Batch_Request", {}).get("Sequence", "-"))] += 1
        os.replace(f, os.path.join(man_dis, "archive", name))

    def received_of(kind, order):
        return sum(v for (k, o, _), v in received.items() if k == kind and o == order)

    produced = s.get("dropped", [])
    for order in produced:
        o = s["orders"].get(order)
        if o is None:
            bad.append(f"{order}: never requested (order lost)")
            continue
        want = list(range(1, (o["total"] or 0) + 1))
        for k in ("requested", "dosed", "completed"):
            if o[k] != want:
                bad.append(f"{order}: {k} {o[k]}, want {want}")
        for kind in ("be1", "be2"):
            for b in want:
                n = received[(kind, order, str(b))]
                if n != 1:
                    bad.append(f"{order} batch {b}: dispatch received {n} {kind}")
    deleted = dict(d.split("=", 1) for d in a.deleted)
    for order in produced + list(deleted):
        if received_of("acc", order) != 1:
            bad.append(f"{order}: dispatch received {received_of('acc', order)} acc")
    for order, kinds in deleted.items():
        for kind in kinds.split(","):
            if received_of(kind, order) != 1:
                bad.append(f"{order}: dispatch received {received_of(kind, order)} {kind}")

    lines = []
    for f in sorted(glob.glob(os.path.join(a.plant, "log", "journal-*.jsonl"))):
        lines += [json.loads(text) for text in open(f, encoding="utf-8")]
    count = collections.Counter((l["kind"], l["order_number"], l["sequence"]) for l in lines
                                if not l.get("repeat"))
    for order in produced:
        for b in range(1, (s["orders"].get(order, {}).get("total") or 0) + 1):
            for kind in ("dosed", "completed"):
                if count[(kind, order, b)] != 1:
                    bad.append(f"{order} batch {b}: {count[(kind, order, b)]} {kind} journal lines")

    # What dispatch archived: the requests' volumes and the consistencies.
    volumes = collections.defaultdict(dict)
    consistencies = collections.Counter()
    for f in glob.glob(os.path.join(man_dis, "archive", "*.be[12]")):
        sec = sections(f)
        order = sec.get("Order", {}).get("Number")
        if order not in produced:
            continue
        rq = sec.get("Batch_Request", {})
        if f.endswith(".be1"):
            volumes[order][rq.get("Sequence")] = number(rq.get("Volume", "0"))
        else:
            ev = sec.get("Batch_Evidence2", {})
            volume = number(ev.get("Volume") or rq.get("Volume", "0"))
            c = number(ev.get("Consistency", "nan"))
            consistencies[(sec["Recipe"]["Number"], f"{volume:.2f}", c)] += 1
    for order in produced:
        total, want = sum(volumes[order].values()), s["orders"].get(order, {}).get("volume")
        if want is None or abs(total - want) > 1e-9:
            bad.append(f"{order}: batch volumes add up to {total}, want {want}")

    state = json.load(open(a.state))
    # The history keeps the last ten of a recipe and volume: each of those
    # once, as many as were measured up to ten.
    history = collections.Counter()
    for recipe, by_volume in state.get("consistency_history_by_recipe_and_volume", {}).items():
        for volume, pairs in by_volume.items():
            for c, _t in pairs:
                history[(recipe, volume, c)] += 1
    for key in set(k[:2] for k in list(history) + list(consistencies)):
        kept = {k: n for k, n in history.items() if k[:2] == key}
        measured = {k: n for k, n in consistencies.items() if k[:2] == key}
        if (any(n > measured.get(k, 0) for k, n in kept.items())
                or sum(kept.values()) != min(10, sum(measured.values()))):
            bad.append(f"consistency history of {key}: {kept}, measured {measured}")
    if state.get("order_params"):
        bad.append(f"orders left in the state: {sorted(state['order_params'])}")
    if state.get("outbox"):
        bad.append(f"steps left in the outbox: {state['outbox']}")
    left = [os.path.relpath(f, a.plant)
            for f in glob.glob(os.path.join(a.plant, "comm", "**", "*_"), recursive=True)]
    if left:
        bad.append(f"temporary files left: {left}")

    batches = sum(len(o["completed"]) for o in s["orders"].values())
    print(f"books: {len(produced)} orders, {batches} batches, {sum(taken.values())} requests, "
          f"{len(lines)} journal lines, {sum(history.values())} consistencies in the history")
    for line in bad:
        print("FAIL:", line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
