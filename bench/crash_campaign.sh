#!/usr/bin/env bash
# Crash campaign: the manager is killed with SIGKILL at random moments while
# plantsim produces orders, and restarted after each kill; the orders the
# restart put back to waiting are confirmed again. At the end: the state file
# loaded at every start, and the books as tests/tools/check_books.py checks
# them (every batch at the plant, every answer and evidence at dispatch and
# every line in the journal exactly once, the volumes delivered, the
# consistency history, nothing left over). Prints what each kill left behind.
#
#   DUNRA_BIN=build/bin bench/crash_campaign.sh           30 orders, 30 kills
#   DUNRA_BIN=build/bin bench/crash_campaign.sh --short   3 orders, 3 kills
# ORDERS, KILLS, SPEED, SEED and GAP (most seconds between a start and its kill,
# beyond 0.3) override the mode's numbers; KEEP_ROOT=1 keeps the
# scratch plant. Starts the real manager: run under flock /tmp/dunra-port.lock.
set -u

orders_n=30 kills_n=30 speed=200 gap_max=4.0
if [[ ${1:-} == --short ]]; then
  orders_n=3 kills_n=3 speed=200 gap_max=2.5
fi
orders_n=${ORDERS:-$orders_n}
kills_n=${KILLS:-$kills_n}
speed=${SPEED:-$speed}
gap_max=${GAP:-$gap_max}
seed=${SEED:-$RANDOM}
RANDOM=$seed

source "$(dirname "${BASH_SOURCE[0]}")/../tests/tools/sim_plant.sh" crash_campaign

# Orders of 2 batches each (4 m3 with a 2 m3 limit), from the demo orders the
# plant can make (B105 needs a material in no silo).
demo=(B101 B102 B103 B104)
entries=()
for ((i = 1; i <= orders_n; i++)); do
  entries+=("${demo[$(((i - 1) % 4))]} $(printf %02d "$i") 4,0 2.0")
done
orders_from_demo "${entries[@]}"

starts=0
start_manager() {
  local from=0 had_state=0
  [[ -e $log ]] && from=$(wc -l <"$log")
  [[ -e $state ]] && had_state=1
  "$bin/manager" --no-gui 2>>"$root/manager.err" &
  pid=$!
  starts=$((starts + 1))
  for _ in $(seq 200); do
    tail -n +"$((from + 1))" "$log" 2>/dev/null | grep -q "entered main loop" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  local since
  since=$(tail -n +"$((from + 1))" "$log" 2>/dev/null)
  grep -q "entered main loop" <<<"$since" || { fail "start $starts: manager did not start"; return 1; }
  # Until the first save (or a kill before it) there is no state file yet.
  ((had_state)) && grep -q "failed to load state" <<<"$since" &&
    fail "start $starts: state file did not load"
  confirmed=()
  return 0
}


# What a kill left behind in the exchange and state directories: temporary
# names of the manager's writes.
leftovers() {
  (cd "$p" && find comm state -type f \( -name '*_' -o -name '.*' \) 2>/dev/null | sort | tr '\n' ' ')
}

# The saved state at a kill: orders and batches counted as sent.
state_counts() {
  python3 - "$state" <<'PY' 2>&1
import json, sys
try:
    s = json.load(open(sys.argv[1]))
except Exception as e:
    print(f"state unreadable: {e}"); sys.exit()
o = s.get("order_params", {})
print(f"state {len(o)} orders, {sum(len(v.get('batches_sent') or []) for v in o.values())} batches sent")
PY
}

cd "$p/manager"
summary=$root/summary.json
report=$root/kills.txt
: >"$report"
start_manager || exit 1
"$bin/plantsim" --speed "$speed" --seed "$seed" --orders "$orders" --exit-when-done \
  --duration 1800 --summary-json "$summary" >"$root/plantsim.out" 2>"$root/plantsim.err" &
sim_pid=$!

# Times in whole milliseconds, so the loop compares them in the shell: a
# python3 start five times a second cost more CPU than the manager.
now_ms() { local t=${EPOCHREALTIME/[.,]/}; echo $((t / 1000)); }
# kill_gap_ms N: the pause before kill N+1 (0.3 s to 0.3 s + GAP, seeded).
kill_gap_ms() { python3 -c "import random; random.seed($seed + $1); print(round((0.3 + random.random() * $gap_max) * 1000))"; }
kills=0
t0=$(now_ms)
next_kill=$(kill_gap_ms 0)
run_started=$(now_ms)
deadline=$(($(date +%s) + (orders_n * 40) + 120))
while kill -0 "$sim_pid" 2>/dev/null && (($(date +%s) < deadline)); do
  confirm_dropped  # a refusal (an order a restart made wait again) is tried again
  now=$(now_ms)
  if ((kills < kills_n && now - run_started >= next_kill)); then
    kill -9 "$pid"
    wait "$pid" 2>/dev/null
    kills=$((kills + 1))
    took=$(grep -c "took batch request" "$simlog" 2>/dev/null)
    left=$(leftovers)
    printf 'kill %2d at %4d.%d s (up %d.%02d s, %s requests taken so far, %s): %s\n' "$kills" \
      $(((now - t0) / 1000)) $(((now - t0) % 1000 / 100)) $((next_kill / 1000)) \
      $((next_kill % 1000 / 10)) "$took" "$(state_counts)" "${left:-nothing}" >>"$report"
    start_manager || break
    run_started=$(now_ms)
    next_kill=$(kill_gap_ms "$kills")
  fi
  sleep 0.2
done
elapsed_ms=$(($(now_ms) - t0))
elapsed=$((elapsed_ms / 1000)).$((elapsed_ms % 1000 / 100))
if kill -0 "$sim_pid" 2>/dev/null; then
  fail "production did not finish in time (${elapsed} s)"
  kill -INT "$sim_pid"
fi
wait "$sim_pid"
rc=$?
sim_pid=
[[ $rc == 0 ]] || fail "plantsim exited $rc: $(tail -3 "$root/plantsim.err")"
((kills == kills_n)) || fail "$kills of $kills_n kills done before production ended"

# The last evidence forwarded and the completed orders removed, then a last
# clean stop and start: the state written at the end loads too.
for _ in $(seq 50); do
  [[ $(curl -s --max-time 2 http://127.0.0.1:7779/orders || true) == "[]" ]] && break
  sleep 0.2
done
if [[ -n "$pid" ]]; then
  stop
  start_manager && stop
fi

python3 "$src/tests/tools/check_books.py" "$summary" "$simlog" "$state" "$p" || fail "campaign checks"
echo "seed $seed, speed $speed, $kills kills, $starts starts, ${elapsed} s"
# How the manager itself counted the evidence: a batch in flight at a kill is
# counted as dosed by the restart until its evidence comes, and an order whose
# batches were all sent is dropped by it, its later evidence recorded by its
# file's name.
python3 - "$log" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
def n(pattern): return len(re.findall(pattern, text))
print(f"manager: {n(r'loading batch evidence 1 file')} be1 and "
      f"{n(r'loading batch evidence 2 file')} be2 read, "
      f"{n(r'unable to match batch evidence')} matched no order, "
      f"{n(r'i already have batch')} be1 of a batch already counted as dosed; "
      f"{n(r'is completed')} orders completed in the manager, "
      f"{n(r'no more batches to send for')} dropped at a restart with every batch sent, "
      f"{n(r'counted as dosed at a restart')} evidence taken in after a restart, "
      f"{n(r'never reached the control program')} requests unsent again")
PY
cat "$report"
echo "left in the exchange and state directories at the end: $(leftovers)"

if ((failures > 0)); then
  echo "$failures check(s) failed; manager log tail:"
  tail -15 "$log" | cut -c1-300
  exit 1
fi
echo "ok"
