#!/usr/bin/env bash
# dunratool queue and fill on a state the manager saved: the real manager in
# a scratch DUNRA_ROOT (the newer demo plant) takes in the demo orders and is
# stopped; the queue display then lists them with their labels and volumes,
# the plant display shows the channel flags the ticks read from the demo's
# shared memory (running, no stop after batch), and the fill
# data of B103 per batch holds exactly the material records and water
# summary that dunratool batch computes for the same order file, batch
# volume and values. Exit codes: 1 for an unknown order, 2 for bad --input;
# an input value of the wrong kind is refused with a warning.
# Exit 77: skipped.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/scratch_plant.sh" display_test
if ! command -v python3 >/dev/null || [[ ! -x $bin/dunratool ]]; then
  echo "skipped: python3 and dunratool are needed"
  exit 77
fi
dis=$p/comm/dis_man
ans=$p/comm/man_dis
cd "$p/manager"

"$bin/manager" 2>"$root/stderr" &
pid=$!
for id in B101 B102 B103; do cp "$src/demo/orders/$id.ord" "$dis/"; done
for _ in $(seq 200); do
  [[ -e $ans/B101.acc && -e $ans/B102.acc && -e $ans/B103.acc ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
[[ -e $ans/B103.acc ]] || fail "orders not taken in: $(tail -3 "$root/stderr")"
kill -INT "$pid"
wait "$pid" || fail "manager exited $?"
pid=
[[ -s $state ]] || { echo "FAIL: no state file"; exit 1; }

plant=(--structure-hjson "$p/set/structure.hjson" --parameters-hjson "$p/set/parameters.hjson"
  --placement-ini "$p/comm/placemnt.ini")
out=$root/out
mkdir -p "$out"
"$bin/dunratool" queue "$state" "${plant[@]}" >"$out/queue.json" 2>"$out/err" ||
  fail "queue exited $?: $(cat "$out/err")"
"$bin/dunratool" fill "$state" B103 "${plant[@]}" --input '{"display_mode": "batch"}' \
  >"$out/fill.json" 2>"$out/err" || fail "fill exited $?: $(cat "$out/err")"

# The same batch through dunratool batch, with the values the dialog used.
args=$(python3 - "$out/fill.json" <<'PYEOF'
import json, sys
f = json.load(open(sys.argv[1], encoding="utf-8"))
a = ["--volume", repr(f["batch_volume"]), "--water-correction", repr(f["water_correction"]),
     "--legacy-water", "1" if f["legacy_water"] else "0"]
if f["water_temperature"] is not None:
    a += ["--water-temperature", repr(f["water_temperature"])]
if f["solids_correction"] is not None:
    a += ["--solids-correction", repr(f["solids_correction"])]
for w in f["banned_waters"] or []:
    a += ["--banned-water", w]
print("\n".join(a))
PYEOF
) || fail "fill output unreadable"
mapfile -t batch_args <<<"$args"
"$bin/dunratool" batch "$src/demo/orders/B103.ord" "${plant[@]}" "${batch_args[@]}" \
  >"$out/batch.json" 2>"$out/err" || fail "batch exited $?: $(cat "$out/err")"

python3 - "$out" <<'PYEOF' || fail "output differs (above)"
import json, sys
d = sys.argv[1]
q = json.load(open(d + "/queue.json", encoding="utf-8"))
f = json.load(open(d + "/fill.json", encoding="utf-8"))
b = json.load(open(d + "/batch.json", encoding="utf-8"))
faults = []
def want(what, got, expected):
    if got != expected:
        faults.append(f"{what}: {got!r}, want {expected!r}")

rows = {r["id"]: r for r in q["queue"]}
# Orders dropped in the same second are taken in in listing order.
want("queue ids", sorted(r["id"] for r in q["queue"]), ["B101", "B102", "B103"])
want("B101 label", rows["B101"]["text"], "2B4 1234 (+0)")
want("B101 volume", rows["B101"]["order_volume_str"], "6.00 m³")
want("B102 volume", rows["B102"]["order_volume_str"], "8.50 m³")
want("B103 label", rows["B103"]["text"], "1BA 9090 (+0)")
for r in q["queue"]:
    want(r["id"] + " movable", r["movable"], True)
    want(r["id"] + " state", r["state"], None)
want("plant", q["plant"], {"running": True, "stop_after_batch": False})

want("display unit", f["display_mode"], "batch")
want("water temperature from the recipe", f["water_temperature"], 30)
want("split text", f["batches_str"], f'{f["batch_count"]} x {f["batch_volume"]:.2f} -> 4.00')
want("br_mats count", len(f["br_mats"]), len(b["materials"]))
for i, (fm, bm) in enumerate(zip(f["br_mats"], b["materials"])):
    for k in sorted(set(fm) | set(bm)):
        want(f"br_mats[{i}] ({bm.get('Name')}) {k}", fm.get(k, "missing"), bm.get(k, "missing"))
for k in sorted(set(f["more_data"]) | set(b["more_data"])):
    want(f"more_data {k}", f["more_data"].get(k, "missing"), b["more_data"].get(k, "missing"))
mult = f["batch_volume"]
want("batch water in the unit", f["more_data_batch_water_mult"], b["more_data"]["batch_water"] * mult)
want("buttons", sorted(f["enabled_buttons"]), sorted(["produce", "delete"] if not f["problems"] else ["delete"]))
want("water total", f["table_rows_waters"][-1]["weight"],
     sum(m["Weight"] for m in b["materials"] if m["_type"] == "Water"))
for line in faults:
    print(line)
sys.exit(1 if faults else 0)
PYEOF

"$bin/dunratool" fill "$state" NOPE "${plant[@]}" >/dev/null 2>&1
[[ $? == 1 ]] || fail "unknown order: exit code not 1"
"$bin/dunratool" fill "$state" B103 "${plant[@]}" --input '{"display_mode":' >/dev/null 2>&1
[[ $? == 2 ]] || fail "broken --input: exit code not 2"
# A value of the wrong kind is refused with a warning, as the order dialog
# needs: the answer is the one without it.
"$bin/dunratool" fill "$state" B103 "${plant[@]}" --input '{"water_correction": "x"}' \
  >"$out/refused.json" 2>"$out/refused.err"
rc=$?
((rc == 0)) || fail "input of the wrong kind: exit code $rc, want 0"
grep -qF 'refusing input water_correction = "x" (not a number)' "$out/refused.err" ||
  fail "input of the wrong kind: no warning: $(head -3 "$out/refused.err")"
"$bin/dunratool" fill "$state" B103 "${plant[@]}" >"$out/plain.json" 2>/dev/null
cmp -s "$out/refused.json" "$out/plain.json" || fail "input of the wrong kind changed the answer"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok"
