#!/usr/bin/env bash
# Kills during the intake of an order, at the crash points around the save
# that records it: before the save, the order file must still be in the
# dispatch directory and be taken in once at the next start; after it, the
# next start must finish what the kill interrupted (the ".acc" answer, the
# order file's deletion) without taking the order in twice. A working copy
# that no order of the state owns is never taken in as an order.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/../tools/scratch_plant.sh" restart_intake
command -v curl >/dev/null || { echo "FAIL: curl is missing"; exit 1; }

dis=$p/comm/dis_man
man=$p/comm/man_dis

# start N [CRASH_POINT]: the manager until its N-th "entered main loop".
start() {
  DUNRA_CRASH_AT=${2:-} "$bin/manager" --no-gui 2>>"$root/manager.err" &
  pid=$!
  for _ in $(seq 100); do
    [[ $(grep -c "entered main loop" "$log" 2>/dev/null) -ge $1 ]] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "FAIL: manager did not start: $(tail -3 "$root/manager.err")"
  exit 1
}

# crashed POINT: waits for the manager to kill itself at POINT.
crashed() {
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "manager did not stop at $1"
    kill -9 "$pid"
  fi
  wait "$pid" 2>/dev/null
  pid=
  grep -q "crash point $1 reached" "$root/manager.err" || fail "no crash at $1"
}

queue() { curl -s --max-time 5 http://127.0.0.1:7779/orders; }

# taken_once ID: the order is queued, answered, its file archived and gone.
taken_once() {
  [[ -e $man/$1.acc && -e $dis/archive/$1.ord && -e $dis/$1.que && ! -e $dis/$1.ord ]] ||
    fail "$1 not taken in: $(ls "$dis" "$man" | tr '\n' ' ')"
  [[ $(grep -c "found file ../comm/dis_man/$1.ord" "$log") == "$2" ]] ||
    fail "$1.ord found $(grep -c "found file ../comm/dis_man/$1.ord" "$log") times, want $2"
  grep -q "$1 already in queue, not accepting" "$log" && fail "$1 was refused as a second copy"
}

cd "$p/manager"
order() { sed -e "s/^Volume=.*/Volume=4,0/" -e "s/^Number=B101/Number=$1/" "$src/demo/orders/B101.ord"; }
# A working copy of an order the state does not hold (left by a failed delete,
# or not the manager's at all): it stays a file.
order X9 >"$dis/x9.que"

# Killed after the working copy was written, before the state held the order:
# nothing was answered, and the order file is taken in again at the next start.
order N1 >"$dis/o1.ord"
start 1 intake.save.before
crashed intake.save.before
[[ -e $dis/o1.ord && ! -e $man/o1.acc ]] || fail "o1 answered or deleted before the save"
start 2
for _ in $(seq 60); do [[ -e $man/o1.acc && ! -e $dis/o1.ord ]] && break; sleep 0.1; done
taken_once o1 2
[[ $(queue) == '["o1"]' ]] || fail "queue after the first restart is $(queue)"
stop

# Killed after the state held the order, before it was answered: the next
# start answers it and deletes the order file; it is not found a second time.
order N2 >"$dis/o2.ord"
start 3 intake.save.after
crashed intake.save.after
[[ -e $dis/o2.ord && ! -e $man/o2.acc ]] || fail "o2 answered or deleted before the crash"
start 4
taken_once o2 1
[[ $(queue) == '["o1", "o2"]' ]] || fail "queue after the second restart is $(queue)"
grep -q "carrying out 1 outside steps left from before the stop" "$log" ||
  fail "the restart did not finish the intake"
stop

# (The queues above hold no "x9".)
[[ -e $dis/x9.que ]] || fail "the stray working copy was removed"

if ((failures > 0)); then
  tail -5 "$log" | cut -c1-300
  exit 1
fi
echo "ok"
