#!/usr/bin/env bash
# The two demo plants through dunratool: `structure` loads each into a map
# whose every sink names a node and where every silo reaches Mixer1; the
# files are also found from a manager folder through the search lists;
# `silo-to-bin`, `placements` and `parameters` show the wiring, the placed
# materials and the parameters; bad command lines exit with 2. Exit 77: skipped.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/tool_env.sh"

# check_flow NAME JSON EXPECTED: every sink names a node and each silo's way to
# the mixer is the expected one (one "silo: a -> b -> ..." line per silo).
check_flow() {
  python3 - "$2" "$3" <<'PYEOF' || fail "$1: structure differs (above)"
import json, sys
s = json.load(open(sys.argv[1], encoding="utf-8"))
want = dict(line.split(": ", 1) for line in sys.argv[2].strip().splitlines())
ok = True
for k, v in s.items():
    if "sink" in v and v["sink"] not in s:
        print(f"{k}: sink {v['sink']!r} is not a node"); ok = False
got = {}
for k, v in s.items():
    if v.get("_type") not in ("Silo", "FlowSilo"):
        continue
    way, cur = [], v.get("sink")
    while cur in s and len(way) < 20:
        way.append(cur)
        if s[cur]["_type"] in ("Mixer", "LiftedMixer"):
            break
        cur = s[cur].get("sink")
    got[k] = " -> ".join(way)
if got != want:
    for k in sorted(set(got) | set(want)):
        if got.get(k) != want.get(k):
            print(f"{k}: got {got.get(k)!r}, want {want.get(k)!r}")
    ok = False
sys.exit(0 if ok else 1)
PYEOF
}

plant400_flow='
AggregateSilo1: AggregateBin1 -> Conveyer1 -> Mixer1
AggregateSilo2: AggregateBin1 -> Conveyer1 -> Mixer1
AggregateSilo3: AggregateBin2 -> Conveyer1 -> Mixer1
AggregateSilo4: AggregateBin2 -> Conveyer1 -> Mixer1
CementSilo1: CementBin1 -> Mixer1
CementSilo2: CementBin1 -> Mixer1
CementSilo3: CementBin1 -> Mixer1
WaterSilo1: WaterBin1 -> Mixer1
WaterSilo2: WaterBin1 -> Mixer1
WaterSilo3: WaterFlowmeter1 -> Mixer1
AdmixtureSilo1: AdmixtureBin1 -> WaterBin1 -> Mixer1
AdmixtureSilo2: AdmixtureBin2 -> Mixer1'

plant300_flow='
AggregateSilo1: AggregateBin1 -> Conveyer1 -> Lift1 -> Mixer1
AggregateSilo2: AggregateBin1 -> Conveyer1 -> Lift1 -> Mixer1
AggregateSilo3: AggregateBin2 -> Conveyer1 -> Lift1 -> Mixer1
AggregateSilo4: AggregateBin2 -> Conveyer1 -> Lift1 -> Mixer1
AdmixtureSilo1: AdmixtureBin1 -> WaterBin1 -> Mixer1
AdmixtureSilo2: AdmixtureBin2 -> WaterFlowmeter2 -> Mixer1
CementSilo1: CementBin1 -> Mixer1
CementSilo2: CementBin1 -> Mixer1
CementSilo3: CementBin1 -> Mixer1
WaterSilo1: WaterBin1 -> Mixer1
WaterSilo2: WaterBin1 -> Mixer1
WaterSilo3: WaterFlowmeter2 -> Mixer1
WaterAdditionalSilo: WaterAdditionalFlowmeter -> Mixer1'

p4="$demo/plant400"
p3="$demo/plant300"
opts400=(--structure-hjson "$p4/structure.hjson" --parameters-hjson "$p4/parameters.hjson")
opts300=(--base-ini "$p3/base.ini" --settings-ini "$p3/settings.ini" --parameters-ini "$p3/parameters.ini")

# Both demo plants, named on the command line.
if "$tool" structure "${opts400[@]}" >"$scratch/s400.json" 2>"$scratch/err"; then
  check_flow plant400 "$scratch/s400.json" "$plant400_flow"
else
  fail "plant400 rejected: $(cat "$scratch/err")"
fi
if "$tool" structure "${opts300[@]}" >"$scratch/s300.json" 2>"$scratch/err"; then
  check_flow plant300 "$scratch/s300.json" "$plant300_flow"
  python3 - "$scratch/s300.json" <<'PYEOF' || fail "plant300 node fields differ (above)"
import json, sys
s = json.load(open(sys.argv[1], encoding="utf-8"))
checks = [
    ("mixer volume", s["Mixer1"]["volume"], 2.0),
    ("lubrication in seconds", s["Mixer1"]["lubrication_interval"], 14400),
    ("chute after the mixer", (s["Mixer1"]["sink"], s["Chute1"]["sink"]), ("Chute1", "Final")),
    ("stale older section ignored", s["AggregateSilo3"]["humidity_theoretical"], 0.8),
    ("probe reference", s["AggregateSilo2"]["moisture_probe"], "MoistureProbe2"),
    ("recycled water density", s["WaterSilo2"]["density_average"], 1.05),
    ("meter parameters from its scale", s["WaterFlowmeter2"]["range"], 600),
    ("water bin 2 and its scale gone", ("WaterBin2" in s, "WaterScale2" in s), (False, False)),
    ("annotation", (s["AggregateSilo3"]["_material_type"], s["AggregateSilo3"]["_index"]),
     ("Aggregate", 3)),
    ("probes", [k for k in s if k.startswith("MoistureProbe")], ["MoistureProbe1", "MoistureProbe2"]),
    ("thermometers", [k for k in s if k.startswith("Thermometer")],
     ["Thermometer1", "Thermometer2", "Thermometer3"]),
]
bad = [(n, g, w) for n, g, w in checks if g != w]
for b in bad:
    print("%s: got %r, want %r" % b)
sys.exit(1 if bad else 0)
PYEOF
else
  fail "plant300 rejected: $(cat "$scratch/err")"
fi

# The same plants found from a manager folder (../set, ../comm) without options.
for kind in 400 300; do
  root="$scratch/plant$kind"
  mkdir -p "$root/set" "$root/comm" "$root/manager"
  cp "$demo/plant$kind/"*.* "$root/set/"
  mv "$root/set/placemnt.ini" "$root/comm/placemnt.ini"
  if (cd "$root/manager" && "$tool" structure >"$scratch/auto$kind.json" 2>"$scratch/err"); then
    cmp -s "$scratch/auto$kind.json" "$scratch/s$kind.json" ||
      fail "plant$kind: autodetected structure differs from the named one"
  else
    fail "plant$kind autodetection: $(cat "$scratch/err")"
  fi
  # Placements with the plant's own wiring: every silo holds what the demo says.
  if (cd "$root/manager" && "$tool" placements ../comm/placemnt.ini >"$scratch/pl$kind.json" 2>"$scratch/err"); then
    python3 - "$scratch/pl$kind.json" <<'PYEOF' || fail "plant$kind placements differ (above)"
import json, sys
p = json.load(open(sys.argv[1], encoding="utf-8"))
want = {"AggregateSilo1": "Písek 0/4", "AggregateSilo2": "Štěrk 4/8", "AggregateSilo3": "Štěrk 8/16",
        "AggregateSilo4": "Štěrk 11/22", "CementSilo1": "CEM I 42,5 R",
        "CementSilo2": "CEM II/B-S 32,5 R", "CementSilo3": "Popílek", "WaterSilo1": "Voda čistá",
        "WaterSilo2": "Voda recyklovaná", "WaterSilo3": "Voda teplá",
        "AdmixtureSilo1": "Plastifikátor", "AdmixtureSilo2": "Provzdušňovač"}
got = {k: v["name"] for k, v in p.items()}
subtypes = (p["CementSilo3"]["subtype"], p["WaterSilo2"]["subtype"])
if got != want or subtypes != ("Addition", "RecycledWater"):
    print(got, subtypes)
    sys.exit(1)
PYEOF
  else
    fail "plant$kind placements: $(cat "$scratch/err")"
  fi
done

# The wiring, from the structure and from base.ini's outputs alone.
want_wiring='[["Admixture",1,1],["Admixture",2,2],["Aggregate",1,1],["Aggregate",2,1],["Aggregate",3,2],["Aggregate",4,2],["Cement",1,1],["Cement",2,1],["Cement",3,1],["Water",1,1],["Water",2,1],["Water",3,2]]'
for args in "${opts300[*]}" "--base-ini $p3/base.ini"; do
  # shellcheck disable=SC2086
  got=$("$tool" silo-to-bin $args 2>"$scratch/err" | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin), separators=(",", ":")))')
  [[ "$got" == "$want_wiring" ]] || fail "silo-to-bin $args: $got $(cat "$scratch/err")"
done

# Parameters with and without base.ini's wiring: the stale Aggregate_Bin1_Silo3
# counts only without it (the last older section of a silo wins there).
h3=$("$tool" parameters "$p3/parameters.ini" --base-ini "$p3/base.ini" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["AggregateSilo3"]["Humidity_Theoretical"])')
[[ "$h3" == "0.8" ]] || fail "parameters with base.ini: AggregateSilo3 humidity $h3"

# Failures: neither plant kind, and bad command lines.
empty="$scratch/empty/manager"
mkdir -p "$empty"
(cd "$empty" && "$tool" structure >/dev/null 2>"$scratch/err")
rc=$?
[[ $rc == 1 ]] && grep -q "neither dunra400 nor dunra300" "$scratch/err" ||
  fail "no plant files: exit $rc, $(cat "$scratch/err")"
for bad in "structure --bogus" "structure extra" "placements" "parameters" \
  "parameters $p3/parameters.ini --structure-hjson x" "structure --base-ini"; do
  # shellcheck disable=SC2086
  "$tool" $bad >/dev/null 2>&1
  rc=$?
  [[ $rc == 2 ]] || fail "'$bad' exited with $rc, want 2"
done

finish plant_test
