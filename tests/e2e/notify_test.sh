#!/usr/bin/env bash
# The manager under a stand-in for systemd's notification socket
# (notify_listener.py at NOTIFY_SOCKET, a watchdog of 1 s in WATCHDOG_USEC):
# READY=1 arrives once the web port answers, with a STATUS line of the loop
# and the queue; keep-alives (WATCHDOG=1) follow while the loop ticks. Then
# the loop is made to fail (the state folder replaced by a file, an order
# dropped, so the next save fails): the status says the loop stopped and the
# keep-alives end, while the process lives on. A clean stop sends STOPPING=1.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/../tools/scratch_plant.sh" notify_test
cd "$p/manager"
command -v python3 >/dev/null || { echo "skipped: python3 missing"; exit 77; }

sock=$root/notify.sock
out=$root/notify.jsonl
python3 "$src/tests/e2e/notify_listener.py" "$sock" "$out" 7779 &
listener=$!
trap 'kill "$listener" 2>/dev/null; cleanup' EXIT
for _ in $(seq 100); do
  [[ -S $sock ]] && break
  sleep 0.05
done

# messages FILTER: a python expression over each record `r` (its "lines" and
# "t"); prints the matching records' times, one a line.
messages() {
  python3 - "$out" "$1" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if eval(sys.argv[2]):
        print(r["t"])
PY
}
count() { messages "$1" | wc -l; }
# wait_for FILTER SECONDS: until a record matches. The records are read
# again only when the file has grown: a python3 start costs far more than
# the 0.05 s between looks.
wait_for() {
  local size=-1 now
  for _ in $(seq $(($2 * 20))); do
    now=$(stat -c %s "$out" 2>/dev/null || echo 0)
    if [[ $now != "$size" ]]; then
      size=$now
      (($(count "$1") > 0)) && return 0
    fi
    sleep 0.05
  done
  return 1
}
now() { python3 -c 'import time; print(time.monotonic())'; }

NOTIFY_SOCKET=$sock WATCHDOG_USEC=1000000 "$bin/manager" 2>"$root/stderr" &
pid=$!

wait_for '"READY=1" in r["lines"]' 10 || fail "no READY=1: $(tail -3 "$root/stderr")"
(($(count '"READY=1" in r["lines"] and r.get("port_open")') == 1)) ||
  fail "READY=1 before the web port answered"
(($(count '"STATUS=loop running; 0 orders in the queue" in r["lines"]') >= 1)) ||
  fail "no status of a running loop: $(head -3 "$out")"
sleep 2.2
alive=$(count '"WATCHDOG=1" in r["lines"]')
((alive >= 3)) || fail "$alive keep-alives in 2 s of a 1 s watchdog"

# The loop fails at its next save: the state folder is a file now.
mv "$p/state" "$p/state.away"
touch "$p/state"
cp "$src/demo/orders/B101.ord" "$p/comm/dis_man/"
for _ in $(seq 100); do
  grep -q "ERROR: unhandled exception" "$log" && break
  sleep 0.1
done
grep -q "ERROR: unhandled exception" "$log" || fail "the loop did not fail"
wait_for 'any(l.startswith("STATUS=loop stopped after a failure: ") for l in r["lines"])' 5 ||
  fail "no status of a stopped loop: $(tail -2 "$out")"
stopped_at=$(messages 'any(l.startswith("STATUS=loop stopped") for l in r["lines"])' | head -1)
sleep 2.5
late=$(messages "\"WATCHDOG=1\" in r[\"lines\"] and r[\"t\"] >= $stopped_at" | wc -l)
((late == 0)) || fail "$late keep-alives after the loop stopped"
kill -0 "$pid" 2>/dev/null || fail "the manager ended with its loop"
curl -s --max-time 2 http://127.0.0.1:7779/health | grep -q '"loop": "stopped"' ||
  fail "/health does not show the stopped loop"

# A clean stop (the state folder back, so the last save succeeds).
rm "$p/state"
mv "$p/state.away" "$p/state"
stop
wait_for '"STOPPING=1" in r["lines"]' 2 || fail "no STOPPING=1"
echo "notifications:"
python3 -c "
import json, sys
recs = [json.loads(l) for l in open('$out')]
for r in recs[:2] + [r for r in recs if any(l.startswith('STATUS=') for l in r['lines'])][1:]:
    print('  %.2f' % (r['t'] - recs[0]['t']), ' | '.join(r['lines']))
print('  %d messages, %d keep-alives' % (len(recs), sum('WATCHDOG=1' in r['lines'] for r in recs)))
"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok"
