#!/usr/bin/env bash
# The manager with its GUI shell, on an X server of its own (Xvfb on a free
# display) in a scratch plant: the manager starts dunramanager_gui from its own
# directory with "--port 7779" (and "--ipv4" in that mode), the shell asks for
# the queue page on that port, the quit file stops the shell with the manager,
# and closing the shell's main window ends the manager in order (exit 0).
# Starts the real manager: the test holds the manager_port lock.
# Exits 77 when Xvfb or the programs are missing.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/../tools/scratch_plant.sh" gui_mgr
xwin=${DUNRA_XWIN:-}
command -v Xvfb >/dev/null || { echo "skipped: Xvfb not installed"; exit 77; }
[[ -x "$bin/dunramanager_gui" && -x "$xwin" ]] || { echo "skipped: dunramanager_gui or xwin not built"; exit 77; }
guilog=$p/log/manager_gui.log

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
# finish: waits (at most 10 s) for the manager; gives its exit status.
finish() {
  wait_for 10 bash -c "! kill -0 $pid 2>/dev/null"
  if kill -0 "$pid" 2>/dev/null; then
    fail "manager still running"
    kill -9 "$pid"
  fi
  wait "$pid"
  local rc=$?
  pid=
  return $rc
}

cd "$p/manager"
for mode in ipv4 close; do
  : >"$guilog"
  : >"$log"
  if [[ $mode == ipv4 ]]; then
    "$bin/manager" --gui --ipv4 2>/dev/null &
    url="http://127.0.0.1:7779/300"
    peer="127.0.0.1"
    want_cmd="starting gui $bin/dunramanager_gui --port 7779 --ipv4"
  else
    "$bin/manager" --gui 2>/dev/null &
    url="http://[::1]:7779/300"
    peer="::1"
    want_cmd="starting gui $bin/dunramanager_gui --port 7779"
  fi
  pid=$!
  # The manager's access line names the shell's address: the loopback of the
  # family the shell was told to use.
  wait_for 20 in_log "$log" "$peer \"GET /300 HTTP/1.1\" 200" ||
    fail "$mode: the shell did not load $url: $(grep -F 'GET /300' "$log" | tail -1)"
  wait_for 10 in_log "$guilog" "main page load finished" ||
    fail "$mode: the shell did not finish loading the queue page: $(tail -3 "$guilog")"
  gui_pid=$(pgrep -P "$pid" -f dunramanager_gui)
  [[ -n "$gui_pid" ]] || fail "$mode: the shell is not the manager's child"
  grep -qxF -- "$want_cmd" <(sed -E 's/^.*: DEBUG: //' "$log") || fail "$mode: no '$want_cmd' line"
  if [[ $mode == ipv4 ]]; then
    touch quit
    finish
    rc=$?
    in_log "$log" "DEBUG: terminating gui" || fail "ipv4: the manager did not stop its shell"
  else
    "$xwin" close Rurazu || fail "close: no main window"
    finish
    rc=$?
    in_log "$log" "DEBUG: gui has exited" || fail "close: no 'gui has exited' line"
  fi
  ((rc == 0)) || fail "$mode: manager exit status $rc, want 0"
  tail -1 "$log" | grep -q "INFO: exit$" || fail "$mode: log does not end with exit"
  [[ -n "$gui_pid" ]] && wait_for 5 bash -c "! kill -0 $gui_pid 2>/dev/null" ||
    fail "$mode: the shell outlived the manager"
done

if ((failures)); then
  echo "--- manager_gui.log"
  cat "$guilog"
  exit 1
fi
echo ok
