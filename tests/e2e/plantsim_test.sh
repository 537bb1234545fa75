#!/usr/bin/env bash
# Manager and plant simulator together at high speed on the newer demo plant:
# the simulator drops 5 orders of 2 to 6 batches, each is confirmed through
# the manager's web route, and the simulator answers every batch request.
# All orders must complete; every request gets exactly one first and one
# second evidence, and the dispatch side receives each exactly once; with the
# "remaining" correction, the total dosed per material of each order lies
# within the weighing spread of one batch of the ordered total.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/../tools/sim_plant.sh" plantsim_e2e

# Five orders from the demo orders (B105 is left out: one of its materials is
# in no silo, so the manager never sends it), each with a volume and batch
# volume limit that give 2, 3, 4, 5 and 6 batches.
orders_from_demo "B101 1 4,0 2.0" "B102 2 6,0 2.0" "B103 3 4,0 1.0" "B104 4 7,5 1.5" "B102 5 9,0 1.5"
start_manager

summary=$root/summary.json
"$bin/plantsim" --speed 120 --seed 7 --orders "$orders" --exit-when-done --duration 240 \
  --summary-json "$summary" >"$root/plantsim.out" 2>"$root/plantsim.err" &
sim_pid=$!

# Confirm each dropped order once the manager has it in its queue.
for _ in $(seq 600); do
  kill -0 "$sim_pid" 2>/dev/null || break
  confirm_dropped
  [[ -n $refused ]] && { fail "POST /orders/${refused% *}/produce answered ${refused#* }"; break; }
  ((${#confirmed[@]} == 5)) && break
  sleep 0.2
done
if ((${#confirmed[@]} != 5)); then
  fail "confirmed ${#confirmed[@]} of 5 orders (${confirmed[*]})"
  kill -INT "$sim_pid" 2>/dev/null  # nothing more will be produced
fi

finish_simulator 240
touch quit
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "manager still running"
wait "$pid"
pid=

if [[ -s $summary ]]; then
  python3 - "$summary" <<'PY' || fail "summary checks"
import json, sys
s = json.load(open(sys.argv[1]))
spread = {"Aggregate": 0.015}
bad = []
orders = s["orders"]
if len(s.get("dropped", [])) != 5:
    bad.append(f"dropped {s.get('dropped')}")
for number in s.get("dropped", []):
    o = orders.get(number)
    if o is None:
        bad.append(f"{number}: never requested"); continue
    total = o["total"]
    if total is None or not 2 <= total <= 6:
        bad.append(f"{number}: {total} batches, want 2 to 6")
        continue
    want = list(range(1, total + 1))
    for k in ("requested", "dosed", "completed"):
        if o[k] != want:
            bad.append(f"{number}: {k} {o[k]}, want {want}")
    for b, w in o["evidence_written"].items():
        if w != {"be1": 1, "be2": 1}:
            bad.append(f"{number} batch {b}: evidence written {w}")
    for m in o["materials"]:
        if m["type"] == "Water" or m["ordered"] is None:
            continue
        limit = spread.get(m["type"], 0.005) * m["largest_request"] + 1e-6
        if abs(m["dosed"] - m["ordered"]) > limit:
            bad.append(f"{number} {m['key']}: dosed {m['dosed']:.3f} against {m['ordered']:.3f}, "
                       f"more than {limit:.3f} off")
    for kind in ("be1", "be2"):
        for b in want:
            n = sum(1 for r in s["received"]
                    if r["kind"] == kind and r["order"] == number and r["batch"] == str(b))
            if n != 1:
                bad.append(f"{number} batch {b}: dispatch received {n} {kind}")
for line in bad:
    print("FAIL:", line)
sys.exit(1 if bad else 0)
PY
else
  fail "no summary written"
fi
cat "$root/plantsim.out"

if ((failures > 0)); then
  echo "$failures check(s) failed; manager log tail:"
  tail -15 "$log"
  exit 1
fi
echo "ok"
