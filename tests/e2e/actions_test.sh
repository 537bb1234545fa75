#!/usr/bin/env bash
# Operator actions through the real manager's web routes, in a scratch
# DUNRA_ROOT with the newer demo plant: water correction buttons, a manual
# correction, an order dialog "save" with recipe defaults (a bad member among
# them), a produce that confirms the order, a move, bad requests that must not
# stop the loop; then a restart: the recipe defaults are kept in the state
# file, the solids correction is dropped and the confirmed order waits again.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/../tools/scratch_plant.sh" actions_test
dis=$p/comm/dis_man
cd "$p/manager"
url=http://127.0.0.1:7779

start() {
  "$bin/manager" 2>"$root/stderr" &
  pid=$!
  for _ in $(seq 200); do
    curl -s -o /dev/null --max-time 1 "$url/orders" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  fail "manager does not answer on port 7779: $(tail -3 "$root/stderr")"
  return 1
}
post() {  # post PATH [JSON]: expects 200
  local code
  if (($# > 1)); then
    code=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
      --data "$2" "$url$1")
  else
    code=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$url$1")
  fi
  [[ $code == 200 ]] || fail "POST $1 answered $code"
}
# state_is EXPR: a python expression over the state file's object `s` holds
# (waits at most 3 s for the loop's next save). The file is read again only
# once the loop has saved it anew: a python3 start costs far more than the
# 0.05 s between looks.
state_is() {
  local seen= now
  for _ in $(seq 60); do
    now=$(stat -c '%i %.9Y %s' "$state" 2>/dev/null)
    if [[ $now != "$seen" ]]; then
      seen=$now
      python3 -c "import json,sys; s=json.load(open('$state')); sys.exit(0 if ($1) else 1)" \
        2>/dev/null && return 0
    fi
    sleep 0.05
  done
  fail "state file: not ($1)"
}
log_has() { grep -qF -- "$1" "$log" || fail "log lacks: $1"; }

command -v curl >/dev/null || { echo "FAIL: curl missing"; exit 1; }
start || exit 1
cp "$src/demo/orders/B101.ord" "$src/demo/orders/B102.ord" "$dis/"
state_is "s['queue'] == ['B101', 'B102']"

# Recipe C16-S3 has no stored correction: +10, +1, -1 give 10; a manual 12
# replaces it; letters are ignored.
post /orders/B101/inc_ten_water_correction
post /orders/B101/inc_water_correction
post /orders/B101/dec_water_correction
state_is "s['order_params']['B101']['water_correction'] == 10"
post /orders/B101/manual_water_correction/12
post /orders/B101/manual_water_correction/abc
state_is "s['order_params']['B101']['water_correction'] == 12 and s['defaults_by_recipe']['C16-S3']['water_correction'] == 12"

# A dialog "save" with defaults; the text in place of a temperature is
# refused and stored nowhere.
post /orders/B101/process_order_dialog_result/4 \
  '{"batch_moisture": 2.5, "solids_correction": 3, "water_correction": 7, "batch_correction": "next", "water_temperature": "hot"}'
state_is "s['defaults_by_recipe']['C16-S3'] == {'batch_moisture': 2.5, 'solids_correction': 3, 'water_correction': 7, 'batch_correction': 'next'}"
state_is "s['order_params']['B101']['water_correction'] == 7 and s['order_params']['B101']['state'] is None"
log_has "WARNING: order B101: refusing dialog member water_temperature = \"hot\""

# Requests that are wrong in every way still leave the loop running.
post /orders/B102/produce '{"batch_count": "many", "batch_volume": 2, "batch_volume_last": null}'
post /orders/NOPE/produce
post /orders/B102/process_order_dialog_result/4 '[1, 2]'
log_has "WARNING: not producing B102: batch_count \"many\" is not a whole number of at least 1"
log_has "ERROR: trying to add non-existent order to produce, doing nothing"

# B101 confirmed without data: 6.0 m3 under the recipe's 2.0 -> 3 batches,
# with the correction the dialog left. The demo plant's channel is free, so
# the next tick may already have started its production.
post /orders/B101/produce
state_is "s['order_params']['B101']['state'] in ('ready', 'production') and s['order_params']['B101']['batch_count'] == 3 and s['order_params']['B102']['state'] is None"
log_has "INFO: action produce on B101: batch_count 3, batch_volume 2.0, batch_volume_last null, water_correction 7"
# A waiting order cannot pass the confirmed one.
post /orders/B102/move_to/0
state_is "s['queue'] == ['B101', 'B102']"
grep -q "unhandled exception" "$log" && fail "the loop ended"

# Restart: defaults kept, solids correction dropped, B101 waiting again with
# its batch data.
stop
start || exit 1
log_has "INFO: removing legacy solids corrections"
stop
state_is "s['defaults_by_recipe']['C16-S3'] == {'batch_moisture': 2.5, 'water_correction': 7, 'batch_correction': 'next'}"
state_is "s['order_params']['B101']['state'] is None and s['order_params']['B101']['batch_count'] == 3 and s['order_params']['B101']['water_correction'] == 7"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "actions_test: ok"
