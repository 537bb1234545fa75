#!/usr/bin/env python3
"""Writes a batch journal of many days for the production report's benchmarks:
journal-YYYY-MM-DD.jsonl files in the manager's line format, one "dosed" line
per batch (recipes and materials like the demo plant's, dosed with a seeded
weighing error, judged against the EN tolerances) and one "completed" line
with a consistency near the batch's target; now and then a first evidence
delivered twice. Batches fall between 06:00 and 22:00 Prague time.

    report_journal.py DIR [--days 31] [--batches 10000] [--last 2026-12-31] [--seed 1]

Prints the first and last date written."""
import argparse
import datetime
import json
import os
import random
import zoneinfo

PRAGUE = zoneinfo.ZoneInfo("Europe/Prague")
TOLERANCE = {"Aggregate": 3.0, "Addition": 3.0, "Admixture": 5.0, "Cement": 3.0, "Water": 3.0}
SPREAD = {"Aggregate": 3.5, "Addition": 1.0, "Admixture": 1.0, "Cement": 1.0, "Water": 1.0}

# (number, name, batch volume limit, consistency target, [(key, name, type, silo, kg per m3)])
RECIPES = [
    ("C16-S3", "C 16/20 X0 S3 Dmax 22", 2.0, 120.0, [
        ("Aggregate1", "Písek 0/4", "Aggregate", 1, 820), ("Aggregate2", "Štěrk 4/8", "Aggregate", 2, 330),
        ("Aggregate3", "Štěrk 11/22", "Aggregate", 4, 760), ("Cement1", "CEM II/B-S 32,5 R", "Cement", 2, 260),
        ("Water1", "Voda čistá", "Water", 1, 175)]),
    ("C25-S4", "C 25/30 XC2 S4 Dmax 16", 2.5, 135.0, [
        ("Aggregate1", "Písek 0/4", "Aggregate", 1, 860), ("Aggregate2", "Štěrk 8/16", "Aggregate", 3, 910),
        ("Cement1", "CEM I 42,5 R", "Cement", 1, 330), ("Addition1", "Popílek", "Addition", 3, 40),
        ("Admixture1", "Plastifikátor", "Admixture", 1, 2.6), ("Water1", "Voda čistá", "Water", 1, 120),
        ("Water2", "Voda recyklovaná", "Water", 2, 60)]),
    ("C30-S4-Z", "C 30/37 XF1 S4 Dmax 16 zimní", 1.0, 140.0, [
        ("Aggregate1", "Písek 0/4", "Aggregate", 1, 840), ("Aggregate2", "Štěrk 8/16", "Aggregate", 3, 960),
        ("Cement1", "CEM I 42,5 R", "Cement", 1, 360), ("Admixture1", "Plastifikátor", "Admixture", 1, 3.1),
        ("Admixture2", "Provzdušňovač", "Admixture", 2, 0.7), ("Water1", "Voda teplá", "Water", 3, 165)]),
    ("C20-S3-R", "C 20/25 XC1 S3 Dmax 22 recyklát", 1.5, 125.0, [
        ("Aggregate1", "Písek 0/4", "Aggregate", 1, 890), ("Aggregate3", "Štěrk 11/22", "Aggregate", 4, 980),
        ("Cement1", "CEM II/B-S 32,5 R", "Cement", 2, 290), ("Water1", "Voda čistá", "Water", 1, 95),
        ("Water2", "Voda recyklovaná", "Water", 2, 85)]),
]


def r3(x):
    return round(x * 1000.0) / 1000.0


def prague(t):
    return datetime.datetime.fromtimestamp(t, PRAGUE)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--days", type=int, default=31)
    ap.add_argument("--batches", type=int, default=10000)
    ap.add_argument("--last", default="2026-12-31")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rnd = random.Random(a.seed)
    os.makedirs(a.dir, exist_ok=True)
    last = datetime.date.fromisoformat(a.last)
    days = [last - datetime.timedelta(days=a.days - 1 - i) for i in range(a.days)]
    files = {}

    def write(line):
        name = os.path.join(a.dir, f"journal-{line['date']}.jsonl")
        if name not in files:
            files[name] = open(name, "w", encoding="utf-8")
        files[name].write(json.dumps(line, ensure_ascii=False, separators=(",", ":")) + "\n")

    order_no = 0
    for d_index, day in enumerate(days):
        n = a.batches // a.days + (1 if d_index < a.batches % a.days else 0)
        start = datetime.datetime(day.year, day.month, day.day, 6, 0, tzinfo=PRAGUE).timestamp()
        step = 16 * 3600 / max(n, 1)
        made = 0
        while made < n:
            order_no += 1
            number, name, limit, target, materials = rnd.choice(RECIPES)
            total = min(rnd.randint(2, 8), n - made)
            oid = f"S{order_no:06d}"
            correction = float(rnd.choice([0, 0, 0, -2, 3]))
            for seq in range(1, total + 1):
                t = start + (made + rnd.random() * 0.8) * step
                made += 1
                volume = limit if seq < total or rnd.random() < 0.6 else round(limit / 2, 2)
                ms, out = [], 0
                for key, mname, mtype, silo, per_m3 in materials:
                    rq = per_m3 * volume * (1 + rnd.uniform(-0.01, 0.01))
                    ds = rq * (1 + rnd.uniform(-SPREAD[mtype], SPREAD[mtype]) / 100)
                    tol = TOLERANCE[mtype]
                    verdict = "ok" if abs(ds - rq) <= tol / 100 * rq * (1 + 1e-12) else "out"
                    out += verdict == "out"
                    ms.append({"key": key, "name": mname, "type": mtype, "silo": silo, "requested": rq,
                               "dosed": ds, "correction": None if mtype == "Water" else 0.0,
                               "deviation_kg": r3(ds - rq), "deviation_pct": r3((ds - rq) / rq * 100),
                               "tolerance_pct": tol, "verdict": verdict})
                p = prague(t)
                dosed = {"kind": "dosed", "date": p.strftime("%Y-%m-%d"), "time": p.strftime("%H:%M:%S"),
                         "t": t, "file": f"{oid}_{seq:02d}.be1", "order_id": oid, "order_number": oid,
                         "recipe_number": number, "recipe_name": name, "sequence": seq, "total": total,
                         "volume": volume, "water_correction": correction, "consistency_target": target,
                         "tolerance_set": "EN", "materials": ms, "out_of_tolerance": out, "problems": [],
                         "repeat": False}
                write(dosed)
                if rnd.random() < 0.005:
                    write(dict(dosed, repeat=True))
                tc = t + rnd.uniform(40, 90)
                pc = prague(tc)
                write({"kind": "completed", "date": pc.strftime("%Y-%m-%d"), "time": pc.strftime("%H:%M:%S"),
                       "t": tc, "file": f"{oid}_{seq:02d}.be2", "order_id": oid, "order_number": oid,
                       "recipe_number": number, "recipe_name": name, "sequence": seq, "total": total,
                       "volume": volume, "consistency": round(target + rnd.gauss(0, 6), 1),
                       "mixing_duration": 25.0, "problems": []})
    for f in files.values():
        f.close()
    print(days[0].isoformat(), days[-1].isoformat())


if __name__ == "__main__":
    main()
