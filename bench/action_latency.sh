#!/usr/bin/env bash
# From the POST of an operator action to the stream line showing its effect,
# on the slowest of 10 stream clients of the real manager (the demo plant, one
# order in the queue): bench/action_latency.py, 200 actions by default.
#
#   DUNRA_BIN=build/bin bench/action_latency.sh [ACTIONS [CLIENTS]]
# REPORT=FILE keeps the figures as JSON. The manager binds its fixed port:
# the script runs in a network namespace of its own where it can (as root),
# else under /tmp/dunra-port.lock.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ -z ${DUNRA_OWN_NETWORK:-} && -z ${LATENCY_LOCKED:-} ]]; then
  unshare -n true 2>/dev/null && exec bash "$here/../tests/tools/own_network.sh" bash "$0" "$@"
  LATENCY_LOCKED=1 exec flock /tmp/dunra-port.lock bash "$0" "$@"
fi

actions=${1:-200}
clients=${2:-10}
[[ -d ${DUNRA_BIN:-} ]] && DUNRA_BIN=$(cd "$DUNRA_BIN" && pwd)
source "$here/../tests/tools/scratch_plant.sh" action_latency

cp "$src/demo/orders/B101.ord" "$p/comm/dis_man/"
cd "$p/manager" || exit 1
"$bin/manager" --no-gui 2>"$root/manager.err" &
pid=$!
# The order is taken in once it has been listed for a second.
for _ in $(seq 100); do
  [[ $(curl -s --max-time 1 http://127.0.0.1:7779/orders) == *'"B101"'* ]] && break
  sleep 0.1
done
[[ $(curl -s --max-time 1 http://127.0.0.1:7779/orders) == *'"B101"'* ]] ||
  { echo "FAIL: the order was not taken in: $(tail -3 "$root/manager.err")"; exit 1; }

python3 "$here/action_latency.py" --order B101 --actions "$actions" --clients "$clients" \
  ${REPORT:+--report "$REPORT"} || fail "the measurement failed"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
stop
((failures == 0))
