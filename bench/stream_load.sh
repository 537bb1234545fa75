#!/usr/bin/env bash
# Load on the manager's web service while the plant simulator produces orders:
# live-stream clients and idle keep-alive connections are opened, held and let
# go by bench/stream_load.py, which checks that every stream keeps receiving
# lines, that nothing is refused, and that the manager's threads, descriptors
# and memory return to their baseline afterwards.
#
#   DUNRA_BIN=build/bin bench/stream_load.sh           100 streams, 500 idle, 10 minutes
#   DUNRA_BIN=build/bin bench/stream_load.sh --short   20 streams, 100 idle, 10 s (CTest)
# STREAMS, IDLE, HOLD (seconds) and RSS_MARGIN (MiB) override the mode's
# numbers; REPORT=FILE keeps the figures as JSON, DUMP=FILE the lines of the
# first stream; KEEP_ROOT=1 keeps the scratch plant. Holds /tmp/dunra-port.lock while
# the manager runs (the port is fixed), unless it runs in a network namespace of
# its own (tests/tools/own_network.sh).
set -u

streams=100 idle=500 hold=600 window=10 lag=5 orders_n=80 drop_every=8 speed=20
if [[ ${1:-} == --short ]]; then
  streams=20 idle=100 hold=10 window=2 lag=2 orders_n=4 drop_every=1 speed=60
elif [[ -n ${1:-} ]]; then
  echo "usage: $0 [--short]" >&2
  exit 2
fi
streams=${STREAMS:-$streams}
idle=${IDLE:-$idle}
hold=${HOLD:-$hold}

if [[ -z "${LOAD_LOCKED:-}" && -z "${DUNRA_OWN_NETWORK:-}" ]]; then
  LOAD_LOCKED=1 exec flock /tmp/dunra-port.lock bash "$0" "$@"
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The run happens in the plant's manager folder: the programs by absolute path.
[[ -d ${DUNRA_BIN:-} ]] && DUNRA_BIN=$(cd "$DUNRA_BIN" && pwd)
source "$here/../tests/tools/sim_plant.sh" stream_load

# Each connection costs the manager a descriptor and a thread.
ulimit -n "$(ulimit -Hn)" 2>/dev/null

# Orders of 2 batches each from the demo orders the plant can make (B105
# needs a material in no silo), dropped one by one through the run.
demo=(B101 B102 B103 B104)
entries=()
for ((i = 1; i <= orders_n; i++)); do
  entries+=("${demo[$(((i - 1) % 4))]} $(printf %03d "$i") 4,0 2.0")
done
orders_from_demo "${entries[@]}"
start_manager

# The plant walks its moistures and temperatures every second, so the plant
# display changes even between batches and the streams always have lines.
"$bin/plantsim" --speed "$speed" --seed 3 --orders "$orders" --drop-every "$drop_every" \
  --plant-interval 1 --duration $((hold + 300)) >"$root/plantsim.out" 2>"$root/plantsim.err" &
sim_pid=$!

python3 "$here/stream_load.py" --pid "$pid" --sim-pid "$sim_pid" --simlog "$simlog" --streams "$streams" \
  --idle "$idle" --hold "$hold" --window "$window" --lag "$lag" ${RSS_MARGIN:+--rss-margin "$RSS_MARGIN"} \
  ${REPORT:+--report "$REPORT"} ${DUMP:+--dump "$DUMP"} || failures=$((failures + 1))

# stream_load.py stopped the simulator before the clients left.
kill -INT "$sim_pid" 2>/dev/null
wait "$sim_pid"
rc=$?
sim_pid=
((rc == 0)) || fail "plantsim exited $rc: $(tail -3 "$root/plantsim.err")"
# Requests refused by the manager itself show in its log.
rejected=$(grep -c "request rejected" "$log")
((rejected == 0)) || fail "$rejected requests rejected: $(grep "request rejected" "$log" | head -3)"
grep -q "request handler failed" "$log" &&
  fail "request handler failures: $(grep -A2 "request handler failed" "$log" | head -6)"
stop

if ((failures > 0)); then
  echo "$failures check(s) failed; manager log tail:"
  tail -15 "$log" | cut -c1-300
  exit 1
fi
echo "ok"
