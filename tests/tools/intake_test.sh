#!/usr/bin/env bash
# Order intake end to end: the real manager in a scratch DUNRA_ROOT (the newer
# demo plant) takes in an order, an order written slowly under a temporary
# name and renamed, a broken order and a broken delete request, and a delete
# request for a queued order; it answers through man_dis, keeps the working
# copies, archives what it took, keeps running, and after a restart still
# holds the queued order.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/scratch_plant.sh" intake_test
dis=$p/comm/dis_man
ans=$p/comm/man_dis
cd "$p/manager"

start() {
  "$bin/manager" 2>"$root/stderr" &
  pid=$!
  for _ in $(seq 100); do
    grep -q "entered main loop" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  fail "manager did not reach its loop: $(tail -3 "$root/stderr")"
  return 1
}
# wait_for PATH...: waits (at most 5 s) until every path exists.
wait_for() {
  for _ in $(seq 100); do
    local all=1 f
    for f in "$@"; do [[ -e $f ]] || all=0; done
    ((all)) && return 0
    sleep 0.05
  done
  fail "missing after 5 s: $*"
  return 1
}
# wait_gone PATH: waits (at most 5 s) until the path is gone.
wait_gone() {
  for _ in $(seq 100); do
    [[ -e $1 ]] || return 0
    sleep 0.05
  done
  fail "still there after 5 s: $1"
}
queue_in_state() { tr -d ' \n' <"$state" | grep -o '"queue":\[[^]]*\]'; }

start || exit 1

# One order at once; one written slowly under a temporary name; a file that
# is no order at all; a delete request that is no INI file.
cp "$src/demo/orders/B101.ord" "$dis/B101.ord"
head -c 100 "$src/demo/orders/B102.ord" >"$dis/B102.ord_"
printf 'garbage line without a section\n' >"$dis/BAD.ord"
printf 'Number=B101\n' >"$dis/BAD.ddd"
sleep 1.3
[[ -e $dis/B102.ord_ ]] || fail "temporary name taken in"
tail -c +101 "$src/demo/orders/B102.ord" >>"$dis/B102.ord_"
mv "$dis/B102.ord_" "$dis/B102.ord"

wait_for "$ans/B101.acc" "$dis/B101.que" "$ans/B102.acc" "$dis/B102.que" "$ans/BAD.dnc"
for id in B101 B102; do
  cmp -s "$src/demo/orders/$id.ord" "$ans/$id.acc" || fail "$id.acc differs from the order"
  cmp -s "$src/demo/orders/$id.ord" "$dis/$id.que" || fail "$id.que differs from the order"
  cmp -s "$src/demo/orders/$id.ord" "$dis/archive/$id.ord" || fail "$id.ord not archived"
done
wait_gone "$dis/BAD.ord"
[[ -e $dis/archive/BAD.ord && -e $dis/archive/BAD.ddd ]] || fail "broken files not archived"
[[ -e $ans/BAD.acc ]] && fail "broken order answered"
for f in B101.ord B102.ord BAD.ddd; do [[ -e $dis/$f ]] && fail "$f not removed"; done
grep -q "ERROR: exception while loading order from ../comm/dis_man/BAD.ord" "$log" ||
  fail "broken order not logged"
grep -q "ERROR: cannot read delete request ../comm/dis_man/BAD.ddd" "$log" ||
  fail "broken delete request not logged"
ls "$ans" "$dis" | grep -q '_$' && fail "temporary file left behind: $(ls "$ans" "$dis")"

# The dispatch program deletes B102: ".dac", ".ddm", working copy gone.
printf '[Order]\r\nNumber=B102\r\n' >"$dis/B102.ddd"
wait_for "$ans/B102.dac" "$ans/B102.ddm"
wait_gone "$dis/B102.que"
cmp -s "$src/demo/orders/B102.ord" "$ans/B102.ddm" || fail "B102.ddm is not the working copy"

kill -0 "$pid" 2>/dev/null || fail "manager ended"
grep -q "unhandled exception" "$log" && fail "loop failed: $(grep -A3 'unhandled exception' "$log")"
stop
[[ $(queue_in_state) == '"queue":["B101"]' ]] || fail "state queue after stop: $(queue_in_state)"

# After a restart the order is still queued with its working copy, and a
# delete request for an unknown number is answered ".dnc".
start || exit 1
printf '[Order]\nNumber=NONE\n' >"$dis/X.ddd"
wait_for "$ans/X.dnc"
[[ -e $dis/B101.que ]] || fail "B101.que gone after restart"
stop
[[ $(queue_in_state) == '"queue":["B101"]' ]] || fail "state queue after restart: $(queue_in_state)"
grep -q "unhandled exception" "$log" && fail "loop failed after restart"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok"
