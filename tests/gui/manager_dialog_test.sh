#!/usr/bin/env bash
# The order dialog of the real manager and its GUI shell, on an X server of its
# own (Xvfb on a free display) in a scratch plant, for an order whose file
# name holds URL syntax: "P%41#1.ord" queued beside "PA.ord". A tap on the
# first tile must open the dialog of "P%41#1" (not of "PA", which the unencoded
# URL named), and its produce button must confirm that order and no other.
# The taps go to fixed places of the pages' layout: the first tile's label,
# and the dialog's produce button, the first of the buttons at its foot.
# Screenshots land in $DUNRA_ARTIFACTS. Starts the real manager: the test
# holds the manager_port lock. Exits 77 when Xvfb or the programs are missing.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/../tools/scratch_plant.sh" gui_dialog
xwin=${DUNRA_XWIN:-}
command -v Xvfb >/dev/null || { echo "skipped: Xvfb not installed"; exit 77; }
command -v import >/dev/null || { echo "skipped: import (imagemagick) not installed"; exit 77; }
[[ -x "$bin/dunramanager_gui" && -x "$xwin" ]] || { echo "skipped: dunramanager_gui or xwin not built"; exit 77; }
guilog=$p/log/manager_gui.log
art=${DUNRA_ARTIFACTS:-$root/artifacts}
mkdir -p "$art"
id='P%41#1'
title="Objednávka $id"

xvfb_pid=
trap '[[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null; cleanup' EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$root/display" 2>"$root/xvfb.err" &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$root/display" ]] && break; sleep 0.1; done
[[ -s "$root/display" ]] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -1 "$root/display")

# wait_for SECONDS COMMAND...: polls the command every 0.1 s.
wait_for() {
  local n=$(($1 * 10))
  shift
  for _ in $(seq "$n"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
in_log() { grep -qF -- "$2" "$1" 2>/dev/null; }
queued() { [[ $(curl -s http://127.0.0.1:7779/orders) == *"\"$1\""* ]]; }
shown() { "$xwin" list | grep -qP "^\Q$title\E(\t-?\d+){4}\t1\t"; }
hidden() { "$xwin" list | grep -qP "^\Q$title\E(\t-?\d+){4}\t0\t"; }
# The state the live display gives an order ("null" while it waits).
order_state() {
  curl -s http://127.0.0.1:7779/stream_single |
    python3 -c 'import json, sys; d = json.load(sys.stdin)
print(next((str(o["state"]).lower() for o in d["data"] if o["id"] == sys.argv[1]), "gone"))' "$1"
}

cd "$p/manager"
"$bin/manager" --gui 2>/dev/null &
pid=$!
wait_for 20 in_log "$guilog" "main page load finished" ||
  { fail "the shell did not load the queue page: $(tail -3 "$guilog")"; }
# One after the other, so that the tile of "P%41#1" comes first.
cp "$src/demo/orders/B102.ord" "$p/comm/dis_man/$id.ord"
wait_for 10 queued "$id" || fail "$id not queued"
cp "$src/demo/orders/B103.ord" "$p/comm/dis_man/PA.ord"
wait_for 10 queued PA || fail "PA not queued"
sleep 1  # the stream brings the tiles to the page
import -window root "$art/queue.png"

"$xwin" click Rurazu 120 77 || fail "no main window to tap"
wait_for 10 shown || fail "no dialog titled '$title': $("$xwin" list | cut -f1 | tr '\n' '|')"
wait_for 10 in_log "$guilog" "dialog page load finished" || fail "the dialog page did not load"
in_log "$guilog" "opening order dialog for $id" || fail "the shell did not open $id"
in_log "$log" '"GET /order_dialog/P%2541%231 HTTP/1.1" 200' ||
  fail "the dialog URL was not the encoded id: $(grep -F 'order_dialog' "$log" | tail -1)"
wait_for 10 in_log "$log" '"QUERY /orders/P%2541%231/get_fill_data HTTP/1.1" 200' ||
  fail "the dialog did not load the fill data of $id"
sleep 0.5
import -window root "$art/dialog.png"

"$xwin" click "$title" 734 620 || fail "no dialog window to tap"
wait_for 10 hidden || fail "the dialog did not close after produce"
wait_for 10 in_log "$log" "msg: process_order_dialog_result [\"$id\", 1," ||
  fail "produce was not sent for $id: $(grep -F 'process_order_dialog_result' "$log" | tail -1)"
confirmed() { [[ $(order_state "$1") == @(ready|production) ]]; }
wait_for 10 confirmed "$id" || fail "$id is '$(order_state "$id")' after produce"
[[ $(order_state PA) == none ]] || fail "PA is '$(order_state PA)', want it waiting"
import -window root "$art/after_produce.png"

touch quit
wait_for 10 bash -c "! kill -0 $pid 2>/dev/null" || fail "manager still running"
wait "$pid" || fail "manager exit status $?"
pid=

if ((failures)); then
  echo "--- manager_gui.log"
  cat "$guilog"
  exit 1
fi
echo ok
