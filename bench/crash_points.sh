#!/usr/bin/env bash
# Crash-point campaign: the manager kills itself (SIGKILL, no clean-up) at a
# named step boundary of intake, sending, evidence or deletion (DUNRA_CRASH_AT),
# is restarted, and the simulated production runs to its end; then the books
# are checked:
#   - every batch request reached the plant exactly once;
#   - every ".acc", ".ddm", ".dac", ".be1" and ".be2" reached dispatch exactly once;
#   - the journal has exactly one first-evidence line that is not a repeat and
#     one second-evidence line per batch;
#   - each order's batch volumes add up to its volume;
#   - each measured consistency is in the recipe's history once;
#   - no order is left in the state and nothing waits in its outbox, and no
#     temporary file is left in the exchange directories.
# Each run has three orders of two batches that the operator confirms (again
# after every restart), one waiting order the operator deletes and one the
# dispatch program deletes with a ".ddd".
#
#   DUNRA_BIN=build/bin bench/crash_points.sh            every point, at two occurrences
#   DUNRA_BIN=build/bin bench/crash_points.sh --short    one run crashing at six points in turn
#   DUNRA_BIN=build/bin bench/crash_points.sh P#N ...    the given points, a run each
#   ... --chain P1#N1,P2#N2,...                          one run, each start crashing at the next
# SPEED and SEED set the simulator's; KEEP_ROOT=1 keeps the scratch plants.
# Starts the real manager on the fixed port.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Each point with the occurrences a run reaches: the five files dropped at
# the start are taken in by one scan and the ".ddd" by a second; one delete
# by the operator; six batches.
points=(
  intake.que.after:1,3 intake.stage.after:1,3 intake.save.before:1,2 intake.save.after:1,2
  intake.rename.before:1,3 intake.rename.after:1,3 intake.remove.before:1,3
  intake.remove.after:1,3
  message.save.before:1 message.save.after:1 delete.stage.after:1,2
  delete.rename.before:1,2 delete.rename.after:1,2
  evidence.fix.after:1,3 evidence.stage.after:1,3 evidence.save.before:1,3
  evidence.save.after:1,3 evidence.journal.before:1,3 evidence.journal.after:1,3
  evidence.rename.before:1,3 evidence.rename.after:1,3 evidence.remove.before:1,3
  evidence.remove.after:1,3
  removal.save.before:1,3 removal.save.after:1,3 removal.remove.before:1,3
  removal.remove.after:1,3
  send.stage.after:1,3 send.save.before:1,3 send.save.after:1,3 send.rename.before:1,3
  send.rename.after:1,3 send.publish.before:1,3 send.publish.after:1,3
  tick.save.before:1,3 tick.save.after:1,3
)
# In the order production reaches them: each start counts anew.
short=(intake.save.after#1 message.save.after#1 send.save.after#2 evidence.save.after#2
       send.publish.before#1 evidence.remove.before#1)

# ---- the campaign: one run per point (or one chained run) -------------------
if [[ ${1:-} != --chain ]]; then
  runs=()
  if [[ ${1:-} == --short ]]; then
    runs=("$(IFS=,; echo "${short[*]}")")
  elif (($# > 0)); then
    runs=("$@")
  else
    for pt in "${points[@]}"; do
      IFS=, read -r -a nth <<<"${pt#*:}"
      for n in "${nth[@]}"; do runs+=("${pt%%:*}#$n"); done
    done
  fi
  failed=0 t0=$SECONDS
  for r in "${runs[@]}"; do
    out=$(bash "${BASH_SOURCE[0]}" --chain "$r" 2>&1)
    rc=$?
    ((rc == 77)) && { echo "$out"; exit 77; }
    printf '%-34s %s\n' "$r" "$(tail -1 <<<"$out")"
    if ((rc != 0)); then
      failed=$((failed + 1))
      sed 's/^/    /' <<<"$out" | tail -25
    fi
  done
  echo "${#runs[@]} runs, $failed failed, $((SECONDS - t0)) s"
  ((failed == 0))
  exit
fi

# ---- one run -----------------------------------------------------------------
IFS=, read -r -a chain <<<"$2"
speed=${SPEED:-200}
seed=${SEED:-7}
source "$here/../tests/tools/sim_plant.sh" crash_points

orders_from_demo "B101 01 4,0 2.0" "B102 02 4,0 2.0" "B103 03 4,0 2.0"
dis=$p/comm/dis_man
for w in W1 W2; do
  sed -e "s/^Number=B104/Number=$w/" "$src/demo/orders/B104.ord" >"$dis/$w.ord"
done

starts=0 crashes=0
launch() {
  local point=${chain[$starts]:-} from=0
  [[ -e $log ]] && from=$(wc -l <"$log")
  DUNRA_CRASH_AT=$point "$bin/manager" --no-gui 2>>"$root/manager.err" &
  pid=$!
  starts=$((starts + 1))
  # After a restart the operator looks again: what waits is confirmed, and a
  # delete the kill cut short is made again.
  confirmed=()
  w1_deleted=0
  for _ in $(seq 200); do
    tail -n +"$((from + 1))" "$log" 2>/dev/null | grep -q "entered main loop" && return 0
    kill -0 "$pid" 2>/dev/null || return 0  # killed at a start-up point: seen below
    sleep 0.05
  done
  fail "start $starts: manager did not start"
  return 1
}
url=http://127.0.0.1:7779

cd "$p/manager"
launch || exit 1
"$bin/plantsim" --speed "$speed" --seed "$seed" --orders "$orders" --exit-when-done \
  --duration 300 --summary-json "$root/summary.json" >"$root/plantsim.out" 2>"$root/plantsim.err" &
sim_pid=$!
w1_deleted=0
while kill -0 "$sim_pid" 2>/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null
    point=${chain[$((starts - 1))]:-}
    if [[ -n $point ]] && grep -q "crash point ${point%#*} reached" "$root/manager.err"; then
      crashes=$((crashes + 1))
    else
      fail "manager ended without a crash asked for (start $starts): $(tail -2 "$root/manager.err")"
    fi
    launch || break
    continue
  fi
  confirm_dropped
  queue=$(curl -s --max-time 2 "$url/orders" || true)
  if ((!w1_deleted)) && [[ $queue == *'"W1"'* ]]; then
    [[ $(curl -s -o /dev/null -w '%{http_code}' --max-time 5 -X POST "$url/orders/W1/delete") == 200 ]] &&
      w1_deleted=1
  fi
  if [[ $queue == *'"W2"'* && ! -e $root/w2.sent ]]; then
    printf '[Order]\r\nNumber=W2\r\n' >"$dis/W2.ddd_" && mv "$dis/W2.ddd_" "$dis/W2.ddd" && : >"$root/w2.sent"
  fi
  sleep 0.2
done
wait "$sim_pid"
rc=$?
sim_pid=
((rc == 0)) || fail "plantsim exited $rc: $(tail -3 "$root/plantsim.err")"
# The deletes are done once both are gone from the queue; then a clean stop
# and start: whatever waits is finished at the start.
for _ in $(seq 50); do
  queue=$(curl -s --max-time 2 "$url/orders" || true)
  [[ $queue == "[]" ]] && break
  sleep 0.2
done
[[ -n $pid ]] && kill -0 "$pid" 2>/dev/null && stop
launch && sleep 1.5 && stop

((crashes == ${#chain[@]})) || fail "$crashes of ${#chain[@]} crash points reached"

python3 "$src/tests/tools/check_books.py" "$root/summary.json" "$simlog" "$state" "$p" \
  --deleted W1=ddm --deleted W2=ddm,dac || fail "books"

batches=$(grep -c "took batch request" "$simlog")
summary="$crashes crash(es), $starts starts, $batches requests taken"
if ((failures > 0)); then
  echo "manager log tail:"
  tail -8 "$log" | cut -c1-250
  echo "FAILED: $summary"
  exit 1
fi
echo "ok: $summary"
