#!/usr/bin/env bash
# dunratool check on the demo plants and sample orders: the ordinary recipes
# pass, the recipe with an unplaced material has "{not_placed}", a plant whose
# mixer takes more than a bin holds reports the overload, and the plant kind
# decides the cement and delay checks as the manager's start-up does. The
# operator's options (uneven, continuous, override, water correction, banned
# waters, checks off) reach the check. Live values come from an empty
# shared-memory table, so moistures are the silos' theoretical ones.
# Exit 77: skipped.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/tool_env.sh"

echo '{}' >"$scratch/shm.json"
p4="$demo/plant400"
p3="$demo/plant300"
plant400=(--structure-hjson "$p4/structure.hjson" --parameters-hjson "$p4/parameters.hjson"
  --placement-ini "$p4/placemnt.ini" --shm-json "$scratch/shm.json")
plant300=(--base-ini "$p3/base.ini" --settings-ini "$p3/settings.ini"
  --parameters-ini "$p3/parameters.ini" --placement-ini "$p3/placemnt.ini"
  --shm-json "$scratch/shm.json")

# The newer plant with a mixer of 4 m3: more than its aggregate bins hold.
sed 's/Mixer1: {volume: 3.0/Mixer1: {volume: 4.0/' "$p4/parameters.hjson" >"$scratch/big_mixer.hjson"
grep -q 'volume: 4.0' "$scratch/big_mixer.hjson" || fail "demo parameters.hjson changed; fix the sed"
big400=(--structure-hjson "$p4/structure.hjson" --parameters-hjson "$scratch/big_mixer.hjson"
  --placement-ini "$p4/placemnt.ini" --shm-json "$scratch/shm.json")

# A sample order with a second cement.
python3 - "$demo/orders/B101.ord" "$scratch/B201.ord" <<'PYEOF'
import sys
text = open(sys.argv[1], "rb").read()
extra = b"Cement2_Name=CEM I 42,5 R\r\nCement2_Weight=50\r\nCement2_Silo_Major=1\r\n"
open(sys.argv[2], "wb").write(text.replace(b"Water1_Name", extra + b"Water1_Name"))
PYEOF

# expect NAME WANT_JSON ARGS...: the tool succeeds and prints WANT_JSON's
# problems, warnings and batch volume limit exactly. The outputs are compared
# all at once by compare_expected: a python3 start each cost most of the test.
expected=0
expect() {
  local name=$1 want=$2
  shift 2
  if ! "$tool" check "$@" >"$scratch/out" 2>"$scratch/err"; then
    fail "$name: exited $?: $(cat "$scratch/err")"
    return
  fi
  expected=$((expected + 1))
  mv "$scratch/out" "$scratch/got$expected.json"
  printf '%s\n%s\n' "$name" "$want" >"$scratch/want$expected.txt"
}
compare_expected() {
  python3 - "$scratch" "$expected" <<'PYEOF' || fail "outputs differ (above)"
import json, sys
folder, n = sys.argv[1], int(sys.argv[2])
bad = 0
for i in range(1, n + 1):
    name, want = open(f"{folder}/want{i}.txt", encoding="utf-8").read().split("\n", 1)
    got = json.load(open(f"{folder}/got{i}.json", encoding="utf-8"))
    want = json.loads(want)
    if got != want:
        print(f"{name}:\n  got  {got}\n  want {want}")
        bad += 1
print(f"{n} outputs compared")
sys.exit(1 if bad else 0)
PYEOF
}
clean() { echo "{\"problems\": [], \"warnings\": [${2:-}], \"batch_volume_limit\": $1}"; }

# Ordinary recipes pass on both plant kinds; B102 doses its plasticiser into
# the water bin with a delay, which only the newer kind warns about.
expect "B101 plant400" "$(clean 2.0)" "$demo/orders/B101.ord" "${plant400[@]}"
expect "B102 plant400" "$(clean 3.0 '"{delay_not_same}: Plastifikátor"')" \
  "$demo/orders/B102.ord" "${plant400[@]}"
expect "B103 plant400" "$(clean 1.5)" "$demo/orders/B103.ord" "${plant400[@]}"
expect "B104 plant400" "$(clean 3.0)" "$demo/orders/B104.ord" "${plant400[@]}"
expect "B101 plant300" "$(clean 2.0)" "$demo/orders/B101.ord" "${plant300[@]}"
expect "B102 plant300" "$(clean 2.0)" "$demo/orders/B102.ord" "${plant300[@]}"
expect "B103 plant300" "$(clean 1.5)" "$demo/orders/B103.ord" "${plant300[@]}"
expect "B104 plant300" "$(clean 2.0)" "$demo/orders/B104.ord" "${plant300[@]}"

# The unplaced material, and no capacity check for that order.
not_placed='{"problems": ["{not_placed}: Kačírek 16/32"], "warnings": [], "batch_volume_limit": %s}'
expect "B105 plant400" "$(printf "$not_placed" 3.0)" "$demo/orders/B105.ord" "${plant400[@]}"
expect "B105 plant300" "$(printf "$not_placed" 2.0)" "$demo/orders/B105.ord" "${plant300[@]}"
expect "B105 bigger mixer" "$(printf "$not_placed" 4.0)" "$demo/orders/B105.ord" "${big400[@]}" --uneven

# Full batches of 4 m3: sand (4.5 % moisture) and coarse gravel (0.5 %)
# overload their bins of 3500. The details are the weights as computed.
overload=$(python3 -c '
import json
b1 = 840.0 * 4.0 * ((100 + 4.5) / 100)
b2 = 980.0 * 4.0 * ((100 + 0.5) / 100)
print(json.dumps({"problems": [f"{{bin_overload}}: AggregateBin1 ({b1!r} > 3500)",
                               f"{{bin_overload}}: AggregateBin2 ({b2!r} > 3500)"],
                  "warnings": [], "batch_volume_limit": 4.0}))')
expect "B104 raised limit, uneven" "$overload" "$demo/orders/B104.ord" "${big400[@]}" --uneven
# Equal batches of 10/3 m3 fit; the override only ever lowers the limit; the
# checks can be switched off.
expect "B104 raised limit, equal batches" "$(clean 4.0)" "$demo/orders/B104.ord" "${big400[@]}"
expect "B104 override lowers" "$(clean 2.5)" "$demo/orders/B104.ord" "${big400[@]}" --uneven \
  --batch-volume-limit-override 2.5
expect "B104 override cannot raise" "$overload" "$demo/orders/B104.ord" "${big400[@]}" --uneven \
  --batch-volume-limit-override 6
expect "B104 checks off" "$(clean 4.0)" "$demo/orders/B104.ord" "${big400[@]}" --uneven \
  --no-check-capacities

# Two cements: a problem on the older plant kind only.
expect "two cements plant300" \
  '{"problems": ["{multiple_cements_in_recipe}"], "warnings": [], "batch_volume_limit": 2.0}' \
  "$scratch/B201.ord" "${plant300[@]}"
expect "two cements plant400" "$(clean 2.0)" "$scratch/B201.ord" "${plant400[@]}"

# Continuous production: 4 m3 against a mixer of 3 m3, no capacity check.
expect "B103 continuous" "$(clean 1.5 '"{volume_too_small_for_continuous_production}: 4.0 < 6.0"')" \
  "$demo/orders/B103.ord" "${plant400[@]}" --continuous

# A water correction of 200 kg/m3 overfills the water bin of 600; banning the
# clean water sends the water to the metered warm water, which has no bin.
"$tool" check "$demo/orders/B101.ord" "${plant400[@]}" --water-correction 200 >"$scratch/out" 2>&1 ||
  fail "water correction: $(cat "$scratch/out")"
grep -q '{bin_overload}: WaterBin1 (' "$scratch/out" || fail "water correction: $(cat "$scratch/out")"
expect "B101 clean water banned" "$(clean 2.0)" "$demo/orders/B101.ord" "${plant400[@]}" \
  --water-correction 200 --banned-water "Voda čistá"

# Bad command lines exit 2, an unreadable order 1.
for bad in "" "--legacy-water 2" "--water-correction abc" "--banned-water" "--frobnicate"; do
  # shellcheck disable=SC2086
  "$tool" check "$demo/orders/B101.ord" "${plant400[@]}" $bad >/dev/null 2>&1
  rc=$?
  [[ -z "$bad" && $rc == 0 ]] && continue
  [[ $rc == 2 ]] || fail "check with '$bad' exited $rc, want 2"
done
"$tool" check "${plant400[@]}" >/dev/null 2>&1
[[ $? == 2 ]] || fail "check without ORDER_FILE did not exit 2"
"$tool" check "$scratch/missing.ord" "${plant400[@]}" >/dev/null 2>&1
[[ $? == 1 ]] || fail "check of a missing order did not exit 1"
printf '[Order]\r\nNumber=X\r\n' >"$scratch/norecipe.ord"
"$tool" check "$scratch/norecipe.ord" "${plant400[@]}" >/dev/null 2>&1
[[ $? == 1 ]] || fail "check of an order without recipe did not exit 1"

compare_expected
finish check_test
