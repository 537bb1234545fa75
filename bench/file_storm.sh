#!/usr/bin/env bash
# Corrupted-file storm against the real manager in a scratch plant.
#
#   DUNRA_BIN=build/bin bench/file_storm.sh [--short] [--count N] [--rate R] [--seed S]
#
# The full run drops 1,000 files at 10 a second (about 2.5 minutes with the
# restarts); --short drops 100 at 20 a second (about 20 s) and is what CTest
# runs. bench/file_storm.py makes and checks the files; this script then cuts
# the power (SIGKILL), checks the state file loads in the commissioning tool
# and at the next start, and ends the manager cleanly, which must exit 0; copies
# of the state file taken while the storm runs must load too.
# Holds /tmp/dunra-port.lock while the manager runs (the port is fixed),
# unless it runs in a network namespace of its own (tests/tools/own_network.sh).
set -u

count=1000 rate=10 seed=1
while (($#)); do
  case $1 in
    --short) count=100 rate=20 ;;
    --count) count=$2; shift ;;
    --rate) rate=$2; shift ;;
    --seed) seed=$2; shift ;;
    *) echo "usage: $0 [--short] [--count N] [--rate R] [--seed S]" >&2; exit 2 ;;
  esac
  shift
done

if [[ -z "${STORM_LOCKED:-}" && -z "${DUNRA_OWN_NETWORK:-}" ]]; then
  STORM_LOCKED=1 exec flock /tmp/dunra-port.lock bash "$0" --count "$count" --rate "$rate" --seed "$seed"
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../tests/tools/scratch_plant.sh" file_storm
[[ -x $bin/dunratool ]] || { echo "FAIL: dunratool is not built in '$bin'"; exit 1; }
dis=$p/comm/dis_man
ans=$p/comm/man_dis
ret=$p/comm/ctr_man
cd "$p/manager"

start_manager() {
  local from=0
  [[ -e $log ]] && from=$(wc -l <"$log")
  "$bin/manager" --no-gui 2>>"$root/manager.err" &
  pid=$!
  for _ in $(seq 200); do
    tail -n +$((from + 1)) "$log" 2>/dev/null | grep -q "entered main loop" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  fail "manager did not start: $(tail -3 "$root/manager.err")"
  return 1
}

# state_loads WHEN: the commissioning tool reads the state file as the manager would.
state_loads() {
  if [[ ! -s $state ]]; then
    fail "$1: no state file"
  elif ! "$bin/dunratool" queue "$state" >"$root/queue.json" 2>"$root/queue.err"; then
    fail "$1: dunratool cannot load the state file: $(head -3 "$root/queue.err")"
  fi
}

report() {
  if ((failures)); then
    echo "--- manager log (errors, last 20)"
    grep -iE ': (critical|error): ' "$log" | cut -c1-300 | tail -20
    echo "FAILED ($failures)"
    exit 1
  fi
  echo "PASS"
  exit 0
}

start_manager || report
started=$(date +%s)
python3 "$here/file_storm.py" --count "$count" --rate "$rate" --seed "$seed" \
  --orders "$src/demo/orders" --dispatch "$dis" --answers "$ans" --returns "$ret" \
  --plant-file "$p/comm/placemnt.ini" --plant-file "$p/set/parameters.hjson" \
  --log "$log" --state "$state" --dunratool "$bin/dunratool" --snapshots "$root/state-copies" ||
  fail "storm checks (above)"
kill -0 "$pid" 2>/dev/null || fail "manager died during the storm: $(tail -3 "$root/manager.err")"
grep -q "unhandled exception" "$log" && fail "the loop's last guard caught: $(grep -m1 'unhandled exception' "$log")"

# A power cut right after the storm, then the next start.
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=
state_loads "after SIGKILL"
lines=$(wc -l <"$log")
start_manager || report
bad=$(tail -n +$((lines + 1)) "$log" | grep -E "failed to load state|state file .*ignored")
[[ -z $bad ]] || fail "state file did not load cleanly at the restart: $(head -1 <<<"$bad")"
health=$(curl -s --max-time 5 http://127.0.0.1:7779/health)
[[ $health =~ \"loop\":\ ?\"running\" ]] || fail "/health after the restart: $health"
stop
state_loads "after a clean stop"
echo "storm, power cut and restart took $(($(date +%s) - started)) s; queue after restart:" \
  "$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1])).get("queue", [])))' \
  "$root/queue.json" 2>/dev/null || echo '?') orders"
report
