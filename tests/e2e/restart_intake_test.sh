#!/usr/bin/env bash
# A crash between taking an order in and saving the state: the order was
# answered (".acc") and its ".ord" deleted, but the state on disk does not have
# it. The restarted manager must find the working copy and queue the order
# again. The crash is stood in for by removing the order from the saved state
# of a cleanly stopped manager.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/../tools/scratch_plant.sh" restart_intake
command -v curl >/dev/null || { echo "FAIL: curl is missing"; exit 1; }
command -v python3 >/dev/null || { echo "FAIL: python3 is missing"; exit 1; }

start() {
  "$bin/manager" --no-gui 2>>"$root/manager.err" &
  pid=$!
  for _ in $(seq 100); do
    [[ $(grep -c "entered main loop" "$log" 2>/dev/null) -ge $1 ]] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "FAIL: manager did not start: $(tail -3 "$root/manager.err")"
  exit 1
}

cd "$p/manager"
sed -e "s/^Volume=.*/Volume=4,0/" "$src/demo/orders/B101.ord" >"$p/comm/dis_man/o1.ord"
start 1
for _ in $(seq 100); do
  [[ -e $p/comm/man_dis/o1.acc ]] && grep -q '"o1"' "$state" 2>/dev/null && break
  sleep 0.1
done
stop
[[ -e $p/comm/dis_man/o1.que && ! -e $p/comm/dis_man/o1.ord ]] || fail "order o1 was not taken in"
python3 - "$state" <<'PY' || fail "cannot edit the state file"
import json, sys
s = json.load(open(sys.argv[1]))
del s["order_params"]["o1"]
s["queue"].remove("o1")
json.dump(s, open(sys.argv[1], "w"))
PY

start 2
queue=$(curl -s --max-time 5 http://127.0.0.1:7779/orders)
[[ $queue == '["o1"]' ]] || fail "queue after the restart is $queue, want [\"o1\"]"
grep -q "working file ../comm/dis_man/o1.que belongs to no order, taking it in again" "$log" ||
  fail "no log line for the working file taken in again"
stop

if ((failures > 0)); then
  tail -5 "$log" | cut -c1-300
  exit 1
fi
echo "ok"
