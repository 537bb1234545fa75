#!/usr/bin/env bash
# dunratool batch and split on the demo plants with a small order and live
# values of our own: aggregates made wet with the silo's moisture (from the
# display items on plant400, from the probe on plant300), the water reduced by
# what aggregates, admixtures and bin flushes bring, the options reaching the
# calculation, the batch split, and exit codes (0 done, 1 unreadable order,
# 2 bad usage). Exit 77: skipped.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/tool_env.sh"
fixtures="$(cd "$(dirname "${BASH_SOURCE[0]}")/../fixtures/tool" && pwd)"

p4="$demo/plant400"
p3="$demo/plant300"
plant400=(--structure-hjson "$p4/structure.hjson" --parameters-hjson "$p4/parameters.hjson"
  --placement-ini "$p4/placemnt.ini")
plant300=(--base-ini "$p3/base.ini" --settings-ini "$p3/settings.ini"
  --parameters-ini "$p3/parameters.ini" --placement-ini "$p3/placemnt.ini")

# Live values: the probe over silo 1 reads 9 %, the display items say 4 % and
# 2.5 %; thermometers 12.5 C (clean) and 45 C (warm).
cp "$fixtures/shm.json" "$scratch/shm.json"
# Sand in silo 1, gravel 8/16 in silo 3 (0.5 % of its moisture is internal),
# cement, a plasticiser that brings 70 % of its weight as water and goes
# through AdmixtureBin1 (flush 4 kg per batch), clean water.
cp "$fixtures/T1.ord" "$scratch/T1.ord"

# run NAME ARGS...: dunratool batch into $scratch/NAME.json, exit 0 wanted.
run() {
  local name=$1
  shift
  "$tool" batch "$@" >"$scratch/$name.json" 2>"$scratch/err" ||
    fail "$name: batch exited $?: $(cat "$scratch/err")"
}

# check NAME PYTHON: the JSON of run NAME as `b`, with helpers rec(name) and
# near(got, want); the Python code adds one line per fault to `faults`. The
# checks run all at once in run_checks: a python3 start each cost most of
# the test.
checks=()
check() {
  checks+=("$1")
  printf '%s' "$2" >"$scratch/$1.check.py"
}
run_checks() {
  python3 - "$scratch" "${checks[@]}" <<'PYEOF' || fail "outputs differ (above)"
import json, sys
folder, names = sys.argv[1], sys.argv[2:]
bad = 0
for name in names:
    code = open(f"{folder}/{name}.check.py", encoding="utf-8").read()
    try:
        b = json.load(open(f"{folder}/{name}.json", encoding="utf-8"))
    except ValueError as e:
        print(f"{name}: not JSON: {e}")
        bad += 1
        continue
    faults = []
    def rec(n):
        for m in b["materials"]:
            if m["Name"] == n:
                return m
        faults.append(f"no record {n!r}")
        return {}
    def near(what, got, want):
        if not isinstance(got, (int, float)) or abs(got - want) > 1e-9 * max(1.0, abs(want)):
            faults.append(f"{what}: got {got!r}, want {want!r}")
    def same(what, got, want):
        if got != want:
            faults.append(f"{what}: got {got!r}, want {want!r}")
    exec(code)
    for f in faults:
        print(f"{name}: {f}")
    bad += bool(faults)
# The batch splits: one line of [count, volume, last] per case.
with open(f"{folder}/splits.txt", encoding="utf-8") as cases:
    for case in cases:
        want, out, args = case.rstrip("\n").split(" ", 2)
        try:
            d = json.load(open(out, encoding="utf-8"))
            got = json.dumps([d["batch_count"], d["batch_volume"], d["batch_volume_last"]],
                             separators=(",", ":"))
        except (ValueError, KeyError) as e:
            got = f"no split ({e})"
        if got != want:
            print(f"split {args}: got {got}, want {want}")
            bad += 1
sys.exit(1 if bad else 0)
PYEOF
}

# Plant400: moistures from the display items (the probe's 9 % is not used).
# V = 1.5, correction +5, warm water banned: the water of the batch is the
# corrected recipe water less the water of aggregates, admixture and flush.
run p400 "$scratch/T1.ord" "${plant400[@]}" --shm-json "$scratch/shm.json" --volume 1.5 \
  --water-correction +5 --solids-correction 2 --banned-water "Voda teplá"
check p400 '
V = 1.5
sand, gravel = rec("Písek 0/4"), rec("Štěrk 8/16")
near("sand _weight_dry", sand.get("_weight_dry"), 1000 * V)
near("sand Weight", sand.get("Weight"), 1000 * V * ((100 + 4.0) / 100))
same("sand Humidity, Silo_Major, Bin", [sand.get(k) for k in ("Humidity", "Silo_Major", "Bin")], [4.0, 1, 1])
near("gravel Weight", gravel.get("Weight"), 900 * V * ((100 + 2.5) / 100))
same("gravel Humidity, Internal_Humidity", [gravel.get("Humidity"), gravel.get("Internal_Humidity")], [2.5, 0.5])
near("cement Weight", rec("CEM I 42,5 R").get("Weight"), 300 * V)
same("cement has no Humidity", "Humidity" in rec("CEM I 42,5 R"), False)
near("admixture Weight", rec("Plastifikátor").get("Weight"), 2.0 * V)
md = b["more_data"]
in_agg = 1000 * 4.0 / 100 + 900 * 2.5 / 100
in_adm = 2.0 * (100 - 30) / 100
reduced = 160 + 5 - (4.0 / V + in_agg + in_adm)
near("batch_water", md["batch_water"], 160)
near("batch_water_corr", md["batch_water_corr"], 165)
near("water_in_aggregates", md["water_in_aggregates"], in_agg)
near("water_in_admixtures", md["water_in_admixtures"], in_adm)
near("batch_water_reduced", md["batch_water_reduced"], reduced)
near("solids_corrected", md["solids_corrected"], 2.0)
in_agg_wc = 1000 * 4.0 / 100 + 900 * (2.5 - 0.5) / 100
near("water_to_cement_ratio", md["water_to_cement_ratio"], (165 - (4.0 / V + in_agg_wc + in_adm)) / 300)
clean, warm = rec("Voda čistá"), rec("Voda teplá")
near("clean water Weight", clean.get("Weight"), reduced * V)
near("clean water _weight_orig", clean.get("_weight_orig"), 160 * V)
same("clean water keys", [clean.get(k) for k in ("_type", "_k_orig", "_silo", "Temperature")],
     ["Water", "Water1", "WaterSilo1", 12.5])
same("banned warm water", [warm.get("Weight"), warm.get("_k_orig")], [0.0, "Water2"])
near("water_final_liquids", md["water_final_liquids"], reduced * V)
near("water_final_temperature", md["water_final_temperature"], 12.5)
# Recipe order is the class order of the keys (Aggregate, Addition,
# Admixture, Cement), then the waters.
same("records", [m["Name"] for m in b["materials"]],
     ["Písek 0/4", "Štěrk 8/16", "Plastifikátor", "CEM I 42,5 R", "Voda čistá", "Voda teplá"])
same("underscored fields kept", all("_k_orig" in m and "_type" in m for m in b["materials"]), True)
'

# The internal moisture quirk takes 0.5 % off the gravel's moisture for its
# wet weight and for the water it brings; the shown humidity stays.
run quirk "$scratch/T1.ord" "${plant400[@]}" --shm-json "$scratch/shm.json" --volume 1.5 \
  --water-correction 5 --banned-water "Voda teplá" --quirk-internal-moisture
check quirk '
V = 1.5
gravel = rec("Štěrk 8/16")
near("gravel Weight", gravel.get("Weight"), 900 * V * ((100 + (2.5 - 0.5)) / 100))
same("gravel Humidity", gravel.get("Humidity"), 2.5)
in_agg = 1000 * 4.0 / 100 + 900 * (2.5 - 0.5) / 100
near("water_in_aggregates", b["more_data"]["water_in_aggregates"], in_agg)
near("clean water Weight", rec("Voda čistá").get("Weight"), (165 - (4.0 / V + in_agg + 1.4)) * V)
'

# Plant300 has no structure.hjson: the probe's 9 % over silo 1 counts.
run p300 "$scratch/T1.ord" "${plant300[@]}" --shm-json "$scratch/shm.json" --volume 1.5
check p300 '
sand = rec("Písek 0/4")
same("sand Humidity", sand.get("Humidity"), 9.0)
near("sand Weight", sand.get("Weight"), 1500 * ((100 + 9.0) / 100))
'

# The water options: which waters get a record, and a target temperature
# that keeps the clean 12.5 C water mixed with the warm 45 C water.
run legacy0 "$scratch/T1.ord" "${plant400[@]}" --shm-json "$scratch/shm.json" --volume 1 --legacy-water=0
check legacy0 '
same("waters", [m["Name"] for m in b["materials"] if m["_type"] == "Water"],
     ["Voda čistá", "Voda recyklovaná", "Voda teplá"])
'
run norecycled "$scratch/T1.ord" "${plant400[@]}" --shm-json "$scratch/shm.json" --volume 1 \
  --legacy-water 0 --recycled-water-disabled
check norecycled '
same("waters", [m["Name"] for m in b["materials"] if m["_type"] == "Water"], ["Voda čistá", "Voda teplá"])
'
run warm "$scratch/T1.ord" "${plant400[@]}" --shm-json "$scratch/shm.json" --volume 2 --water-temperature 30
check warm '
md = b["more_data"]
t = md["water_final_temperature"]
if not 30 <= t < 31:
    faults.append(f"water_final_temperature {t!r} not just above the target 30")
near("liquid kept", md["water_final_liquids"], md["batch_water_reduced"] * 2)
if not rec("Voda teplá").get("Weight", 0) > 0:
    faults.append("warm water unused")
'

# split: the record of the batch split, as a table of cases (compared in
# run_checks).
n=0
: >"$scratch/splits.txt"
while read -r want args; do
  n=$((n + 1))
  # shellcheck disable=SC2086
  "$tool" split $args >"$scratch/split$n.json" 2>"$scratch/err" ||
    fail "split $args exited $?: $(cat "$scratch/err")"
  echo "$want $scratch/split$n.json $args" >>"$scratch/splits.txt"
done <<'EOF'
[3,0.6,null] --volume 1.8 --limit 0.6 --uneven
[3,0.1,null] --volume 0.3 --limit=0.1 --uneven
[3,3.0,2.0] --volume 8 --limit 3 --uneven
[3,2.6666666666666665,null] --volume 8 --limit 3
[1,2.0,null] --volume 2 --limit 3 --uneven
[1,12.0,null] --volume 12 --limit 3 --continuous
[null,null,null] --volume 8
[null,8.0,null] --volume 8 --uneven
[0,null,null] --volume 0 --limit 3
EOF

# Exit codes: an order that cannot be computed is 1, a bad command line 2.
printf '[Order]\nNumber=T2\n' >"$scratch/norecipe.ord"
while read -r want args; do
  # shellcheck disable=SC2086
  "$tool" $args "${plant400[@]}" --shm-json "$scratch/shm.json" >"$scratch/out" 2>"$scratch/err"
  rc=$?
  [[ $rc == "$want" ]] || fail "batch $args exited $rc, want $want: $(cat "$scratch/err")"
  [[ $rc != 0 && -s "$scratch/out" ]] && fail "batch $args printed output"
done <<EOF
1 batch $scratch/missing.ord --volume 1
1 batch $scratch/norecipe.ord --volume 1
2 batch $scratch/T1.ord
2 batch $scratch/T1.ord --volume
2 batch $scratch/T1.ord --volume abc
2 batch $scratch/T1.ord --volume 0
2 batch $scratch/T1.ord --volume -1
2 batch $scratch/T1.ord --volume 1.5x
2 batch $scratch/T1.ord --volume nan
2 batch $scratch/T1.ord --volume 1 --water-correction
2 batch $scratch/T1.ord --volume 1 --water-temperature warm
2 batch $scratch/T1.ord --volume 1 --legacy-water 2
2 batch $scratch/T1.ord --volume 1 --banned-water
2 batch $scratch/T1.ord --volume 1 --bogus 1
2 batch --volume 1
2 batch $scratch/T1.ord $scratch/T1.ord --volume 1
EOF
for args in "" "--limit 3" "--volume" "--volume -1" "--volume 1 --limit x" "--volume 1 --limit -3" \
  "--volume 1 extra" "--volume 1 --bogus"; do
  # shellcheck disable=SC2086
  "$tool" split $args >/dev/null 2>&1
  rc=$?
  [[ $rc == 2 ]] || fail "split $args exited $rc, want 2"
done

run_checks
finish batch_test
