# Sourced by the scripts that run the manager together with the plant
# simulator: the programs, curl and python3 must be there (a missing one is a
# failure, not a skip, since the run would prove nothing), then the scratch
# plant of scratch_plant.sh (named after $1), and a cleanup that also ends a
# simulator left running ($sim_pid).

for f in manager plantsim vemoctl; do
  [[ -x ${DUNRA_BIN:-}/$f ]] || { echo "FAIL: $f is not built in '${DUNRA_BIN:-}'"; exit 1; }
done
source "$(dirname "${BASH_SOURCE[0]}")/scratch_plant.sh" "$1"
command -v curl >/dev/null || { echo "FAIL: curl is missing"; exit 1; }
command -v python3 >/dev/null || { echo "FAIL: python3 is missing"; exit 1; }
sim_pid=
trap 'cleanup; [[ -n "$sim_pid" ]] && kill -9 "$sim_pid" 2>/dev/null' EXIT
simlog=$p/log/plantsim.log

# orders_from_demo "DEMO N VOLUME LIMIT"...: the simulator's orders in
# $root/orders (set as $orders), order<N>.ord made from the demo order DEMO
# with the given volume and batch volume limit.
orders=$root/orders
orders_from_demo() {
  local entry name n volume limit
  mkdir -p "$orders"
  for entry in "$@"; do
    read -r name n volume limit <<<"$entry"
    sed -e "s/^Volume=.*/Volume=$volume/" -e "s/^Batch_Volume_Limit=.*/Batch_Volume_Limit=$limit/" \
      "$src/demo/orders/$name.ord" >"$orders/order$n.ord"
  done
}

# start_manager: the manager in its folder, as $pid, until its loop runs;
# exits the script when it does not start within 10 s.
start_manager() {
  cd "$p/manager" || exit 1
  "$bin/manager" --no-gui 2>"$root/manager.err" &
  pid=$!
  for _ in $(seq 200); do
    grep -q "entered main loop" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "FAIL: manager did not start: $(tail -3 "$root/manager.err")"
  exit 1
}

# finish_simulator SECONDS: waits that long for the simulator to end by
# itself (it does once every order is completed), else fails and stops it;
# fails when it exits other than 0.
finish_simulator() {
  local rc
  for _ in $(seq $(($1 * 5))); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$sim_pid" 2>/dev/null; then
    fail "simulator still running after $1 s"
    kill -INT "$sim_pid"
  fi
  wait "$sim_pid"
  rc=$?
  sim_pid=
  ((rc == 0)) || fail "plantsim exited $rc: $(tail -3 "$root/plantsim.err")"
}

# confirm_dropped: confirms through the web route every order the simulator
# dropped that the manager lists and that is not in $confirmed yet; adds it
# there. An answer other than 200 is left in $refused ("ID CODE").
confirmed=()
refused=
confirm_dropped() {
  local queue id code
  queue=$(curl -s --max-time 2 http://127.0.0.1:7779/orders || true)
  for id in $(sed -n 's/.*dispatch: dropped order \([^ ]*\) .*/\1/p' "$simlog" 2>/dev/null); do
    [[ " ${confirmed[*]} " == *" $id "* ]] && continue
    [[ $queue == *"\"$id\""* ]] || continue
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 -X POST \
      "http://127.0.0.1:7779/orders/$id/produce")
    if [[ $code == 200 ]]; then
      confirmed+=("$id")
    else
      refused="$id $code"
    fi
  done
}
