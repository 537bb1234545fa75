#!/usr/bin/env bash
# The batch journal after a production with the simulator: three orders of 3
# to 5 batches on the newer demo plant, aggregates dosed with a ±6 % spread
# (so some leave the ±3 % tolerance) and everything else with ±0.5 %. The
# journal must hold one dosed and one completed line per batch with verdicts
# that agree with an independent reckoning, dosed weights that agree with the
# simulator's own account, and `dunratool journal` must summarise exactly
# these lines; the CSV of the tool and of the web route must read back with a
# CSV reader.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/../tools/sim_plant.sh" journal_e2e
[[ -x $bin/dunratool ]] || { echo "FAIL: dunratool is not built in '$bin'"; exit 1; }

orders_from_demo "B101 1 6,0 2.0" "B103 2 4,0 1.0" "B104 3 7,5 1.5"
start_manager
grep -q "batch journal in $p/log, tolerances EN" "$log" || fail "start-up did not log the journal and its tolerances"

summary=$root/summary.json
"$bin/plantsim" --speed 120 --seed 11 --orders "$orders" --exit-when-done --duration 240 \
  --spread-aggregate 6 --spread-other 0.5 --duplicate 0.2 \
  --summary-json "$summary" >"$root/plantsim.out" 2>"$root/plantsim.err" &
sim_pid=$!

for _ in $(seq 600); do
  kill -0 "$sim_pid" 2>/dev/null || break
  confirm_dropped
  ((${#confirmed[@]} == 3)) && break
  sleep 0.2
done
((${#confirmed[@]} == 3)) || fail "confirmed ${#confirmed[@]} of 3 orders (${confirmed[*]})"

finish_simulator 240

# The route serves an order's lines even after the order has left the queue.
first=${confirmed[0]:-none}
curl -s --max-time 5 "http://127.0.0.1:7779/orders/$first/journal" >"$root/route.json" ||
  fail "journal route"
curl -s --max-time 5 -D "$root/route_csv.head" "http://127.0.0.1:7779/orders/$first/journal/csv" \
  >"$root/route.csv" || fail "journal csv route"
grep -qi "^content-disposition: attachment; filename=\"$first-journal.csv\"" "$root/route_csv.head" ||
  fail "csv route without its file name: $(cat "$root/route_csv.head")"

touch quit
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "manager still running"
wait "$pid"
pid=

"$bin/dunratool" journal --dir "$p/log" --json >"$root/tool.json" 2>"$root/tool.err" ||
  fail "dunratool journal --json: $(cat "$root/tool.err")"
"$bin/dunratool" journal --dir "$p/log" --csv >"$root/tool.csv" 2>"$root/tool.err" ||
  fail "dunratool journal --csv: $(cat "$root/tool.err")"
"$bin/dunratool" journal --dir "$p/log" --order "$first" >"$root/tool.txt" 2>"$root/tool.err" ||
  fail "dunratool journal --order: $(cat "$root/tool.err")"
grep -q "Summary per material" "$root/tool.txt" || fail "no summary in the text output"
"$bin/dunratool" journal --dir "$p/log" --from 16.12.2026 >/dev/null 2>&1
[[ $? == 2 ]] || fail "a date that is not YYYY-MM-DD is not a usage error"

python3 - "$p/log" "$summary" "$root" "$first" "${confirmed[@]}" <<'PY' || fail "journal checks"
import csv, glob, io, json, os, sys
logdir, summary_file, root, first = sys.argv[1:5]
confirmed = sys.argv[5:]
bad = []
tol = {"Cement": 3, "Addition": 3, "Water": 3, "Aggregate": 3, "Admixture": 5}

lines = []
for f in sorted(glob.glob(os.path.join(logdir, "journal-*.jsonl"))):
    for n, text in enumerate(open(f, encoding="utf-8"), 1):
        if not text.endswith("\n"):
            bad.append(f"{f}:{n} has no line end")
        lines.append(json.loads(text))
if not lines:
    bad.append("no journal lines")
# A first evidence delivered twice is recorded twice, the second time as a
# repeat; every reader counts the batch once.
dosed, seen, repeats = [], set(), 0
for l in lines:
    if l["kind"] != "dosed":
        continue
    key = (l["order_id"], l["sequence"])
    if key in seen:
        repeats += 1
        if l.get("repeat") is not True:
            bad.append(f"{key}: a second dosed line not marked as a repeat")
        continue
    seen.add(key)
    if l.get("repeat") is not False:
        bad.append(f"{key}: first dosed line marked {l.get('repeat')}")
    dosed.append(l)
completed = [l for l in lines if l["kind"] == "completed"]

s = json.load(open(summary_file))
by_id = {}
for l in dosed:
    by_id.setdefault(l["order_id"], []).append(l)
if sorted(by_id) != sorted(confirmed):
    bad.append(f"orders in the journal {sorted(by_id)}, confirmed {sorted(confirmed)}")
for oid, ls in by_id.items():
    number = ls[0]["order_number"]
    o = s["orders"].get(number)
    if o is None:
        bad.append(f"{oid}: order {number} unknown to the simulator"); continue
    seqs = sorted(l["sequence"] for l in ls)
    if seqs != list(range(1, o["total"] + 1)):
        bad.append(f"{oid}: dosed lines for batches {seqs}, total {o['total']}")
    done = sorted(set(l["sequence"] for l in completed if l["order_id"] == oid))
    if done != seqs:
        bad.append(f"{oid}: completed lines {done}")
    # Dosed weights as the simulator dosed them (aggregates there are dry).
    for m in o["materials"]:
        if m["type"] == "Aggregate":
            continue
        total = sum(x["dosed"] for l in ls for x in l["materials"] if x["key"] == m["key"])
        if abs(total - m["dosed"]) > 0.01 * len(ls):
            bad.append(f"{oid} {m['key']}: journal dosed {total:.3f}, simulator {m['dosed']:.3f}")

out_by_type = {}
fully_ok = 0
for l in dosed:
    if l["problems"]:
        bad.append(f"{l['order_id']}/{l['sequence']}: problems {l['problems']}")
    for k in ("order_number", "recipe_number", "recipe_name", "total", "volume", "water_correction"):
        if l.get(k) is None:
            bad.append(f"{l['order_id']}/{l['sequence']}: no {k}")
    n_out = 0
    for m in l["materials"]:
        rq, ds = m["requested"], m["dosed"]
        if rq == 0:
            bad.append(f"{l['order_id']}/{l['sequence']} {m['key']}: nothing requested, {ds} dosed")
            continue
        pct = (ds - rq) / rq * 100
        want = "out" if abs(ds - rq) > tol[m["type"]] / 100 * rq + 1e-6 else "ok"
        if m["verdict"] != want:
            bad.append(f"{l['order_id']}/{l['sequence']} {m['key']}: {rq} -> {ds} is {m['verdict']}, want {want}")
        if abs(m["deviation_pct"] - pct) > 0.001:
            bad.append(f"{l['order_id']}/{l['sequence']} {m['key']}: deviation {m['deviation_pct']} % want {pct:.3f}")
        if m["verdict"] == "out":
            n_out += 1
            out_by_type[m["type"]] = out_by_type.get(m["type"], 0) + 1
    if n_out != l["out_of_tolerance"]:
        bad.append(f"{l['order_id']}/{l['sequence']}: out_of_tolerance {l['out_of_tolerance']}, counted {n_out}")
    fully_ok += n_out == 0
if not out_by_type.get("Aggregate"):
    bad.append("no aggregate out of tolerance with a ±6 % spread")
if set(out_by_type) - {"Aggregate"}:
    bad.append(f"out of tolerance beyond the aggregates: {out_by_type}")
if fully_ok == 0:
    bad.append("no batch entirely within tolerance")

# The tool's summary: exactly these lines.
tool = json.load(open(os.path.join(root, "tool.json")))
if tool["batches_dosed"] != len(dosed) or tool["batches_completed"] != len(completed):
    bad.append(f"tool counts {tool['batches_dosed']}/{tool['batches_completed']}, journal {len(dosed)}/{len(completed)}")
if tool["batches_out_of_tolerance"] != len(dosed) - fully_ok:
    bad.append(f"tool: {tool['batches_out_of_tolerance']} batches out, journal {len(dosed) - fully_ok}")
for row in tool["summary"]:
    ms = [m for l in dosed for m in l["materials"] if (m["name"] or m["key"]) == row["material"] and m["type"] == row["type"]]
    want = {"batches": len(ms), "out_of_tolerance": sum(m["verdict"] == "out" for m in ms)}
    for k, v in want.items():
        if row[k] != v:
            bad.append(f"summary {row['material']}: {k} {row[k]}, want {v}")
    if abs(row["requested_kg"] - sum(m["requested"] for m in ms)) > 0.01:
        bad.append(f"summary {row['material']}: requested {row['requested_kg']}")
    worst = max((m["deviation_pct"] for m in ms), key=abs)
    if abs(row["worst_deviation_pct"] - worst) > 0.001:
        bad.append(f"summary {row['material']}: worst {row['worst_deviation_pct']}, want {worst}")
if sum(r["batches"] for r in tool["summary"]) != sum(len(l["materials"]) for l in dosed):
    bad.append("summary rows do not cover every material")

# The CSV, read back by a CSV reader.
rows = list(csv.DictReader(io.StringIO(open(os.path.join(root, "tool.csv"), encoding="utf-8", newline="").read())))
if len(rows) != sum(len(l["materials"]) for l in dosed):
    bad.append(f"tool CSV has {len(rows)} rows")
for r in rows:
    l = next(x for x in dosed if x["order_id"] == r["order_id"] and str(x["sequence"]) == r["sequence"])
    m = next(x for x in l["materials"] if x["key"] == r["key"])
    if r["verdict"] != m["verdict"] or abs(float(r["dosed_kg"]) - m["dosed"]) > 1e-6:
        bad.append(f"CSV row {r['order_id']}/{r['sequence']} {r['key']} differs from the journal")
    if r["recipe_name"] != l["recipe_name"]:
        bad.append(f"CSV recipe name {r['recipe_name']!r}, journal {l['recipe_name']!r}")
    if r["consistency"] == "":
        bad.append(f"CSV row {r['order_id']}/{r['sequence']} without the consistency of its batch")

route = json.load(open(os.path.join(root, "route.json")))
want = [l for l in lines if l["order_id"] == first]
if route != want:
    bad.append(f"route for {first}: {len(route)} lines, journal {len(want)}")
want = [l for l in dosed if l["order_id"] == first]
route_rows = list(csv.DictReader(io.StringIO(open(os.path.join(root, "route.csv"), encoding="utf-8", newline="").read())))
if len(route_rows) != sum(len(l["materials"]) for l in want) or \
        any(r["order_id"] != first for r in route_rows):
    bad.append(f"route CSV has {len(route_rows)} rows")

for b in bad:
    print("FAIL:", b)
print(f"{len(dosed)} batches, {repeats} repeated first evidence, {len(dosed) - fully_ok} out of tolerance, {out_by_type}")
sys.exit(1 if bad else 0)
PY

if ((failures > 0)); then
  echo "$failures check(s) failed; manager log tail:"
  tail -15 "$log"
  exit 1
fi
echo "ok"
