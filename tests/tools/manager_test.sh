#!/usr/bin/env bash
# The manager program end to end, in a scratch DUNRA_ROOT laid out like a plant
# PC (the newer demo plant): a stale quit file is removed and does not end the
# run, the quit file and SIGINT end it cleanly with the state saved and the
# log ending in "exit", the web service answers on port 7779 while the manager
# runs and is stopped at shutdown, nothing is rewritten while nothing changes,
# a missing GUI shell is logged and survived, a GUI shell that ends ends the
# manager, and a missing placement file ends
# the start-up with exit code 1 and the critical line.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/scratch_plant.sh" mgr_test
cd "$p/manager"

# start ARGS...: runs the manager in the background and waits for its loop.
start() {
  : >"$root/stderr"
  "$bin/manager" "$@" 2>"$root/stderr" &
  pid=$!
  for _ in $(seq 100); do
    grep -q "entered main loop" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  fail "manager did not reach its loop: $(tail -3 "$root/stderr")"
  return 1
}
# finish WANT_RC: waits (at most 10 s) for the manager to end.
finish() {
  local want=$1 rc
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "manager still running"
    kill -9 "$pid"
  fi
  wait "$pid"
  rc=$?
  pid=
  [[ $rc == "$want" ]] || fail "manager exited $rc, want $want"
}
last_line_ends_with() {
  [[ $(tail -1 "$log") == *": $1" ]] || fail "log ends with '$(tail -1 "$log")', want '$1'"
}

# The manager's port is fixed; when another program holds it, the answer
# would not be the manager's, so that one check is skipped.
port_busy=false
if (exec 3<>/dev/tcp/127.0.0.1/7779) 2>/dev/null; then
  port_busy=true
fi

# check_orders: the running manager answers GET /orders with the empty list
# of the scratch plant (its web thread may bind just after the loop starts).
check_orders() {
  local got=
  if $port_busy || grep -q "ERROR: cannot start web on port 7779" "$log"; then
    echo "skipped: port 7779 is taken by another program; /orders not checked"
    return
  fi
  if ! command -v curl >/dev/null; then
    fail "curl is missing; /orders not checked"
    return
  fi
  for _ in $(seq 40); do
    got=$(curl -s --max-time 5 -w ' %{http_code} %{content_type}' http://127.0.0.1:7779/orders) && break
    sleep 0.05
  done
  [[ $got == "[] 200 application/json" ]] || fail "GET /orders gave '$got'"
}

# A quit file left over from an earlier run does not end this one.
touch quit
start || exit 1
sleep 1.3
kill -0 "$pid" 2>/dev/null || fail "stale quit file ended the run"
grep -q "INFO: stale quit file found, removed" "$log" || fail "stale quit file not logged"
check_orders
touch quit
finish 0
grep -q "DEBUG: starting web on port 7779" "$log" || fail "web start not logged"
grep -q "DEBUG: stopping web" "$log" || fail "web stop not logged"
last_line_ends_with "INFO: exit"
[[ ! -e quit ]] || fail "quit file not deleted"
[[ -s $state ]] || fail "state not saved at shutdown"
grep -q '"dis_man_dir": "../comm/dis_man"' "$state" || fail "state lacks dis_man_dir"
grep -q "INFO: quit file callback" "$log" || fail "quit callback not logged"

# Nothing changes: the state file is not rewritten on any tick. The first
# tick reads the channel's flags from shared memory (absent until then), a
# change that is saved; from then on nothing changes.
start || exit 1
sleep 1.5
before=$(stat -c '%y %i' "$state")
sleep 2.5
[[ $(stat -c '%y %i' "$state") == "$before" ]] || fail "state rewritten while nothing changed"
kill -INT "$pid"
finish 0
last_line_ends_with "INFO: exit"
[[ $(stat -c '%y %i' "$state") != "$before" ]] || fail "no save at shutdown"

# A GUI shell that cannot be started is logged and the manager runs on: a
# copy of the manager in a folder without the shell.
nogui=$root/nogui_bin
mkdir -p "$nogui"
cp -r "$bin"/manager "$bin"/vemo.so "$nogui"/
[[ -d "$bin/static" ]] && cp -r "$bin/static" "$nogui"/
bin_saved=$bin
bin=$nogui
start --gui || exit 1
bin=$bin_saved
sleep 0.3
kill -0 "$pid" 2>/dev/null || fail "manager ended without its GUI shell"
grep -q "ERROR: failed to start gui" "$log" || fail "missing GUI shell not logged"
touch quit
finish 0
last_line_ends_with "INFO: exit"

# A GUI shell that ends by itself (here: no display to open) ends the manager
# in order.
if [[ -x "$bin/dunramanager_gui" ]]; then
  DISPLAY= WAYLAND_DISPLAY= start --gui || exit 1
  finish 0
  grep -q "DEBUG: gui has exited" "$log" || fail "end of the GUI shell not noticed"
  last_line_ends_with "INFO: exit"
fi

# Failures that escape the start-up: a --control value of two parts, and a
# shared-memory table that does not exist.
for case in "--control=a,../comm/man_ctr" "VEMO_SHM=/dunra_mgr_test_none_$$"; do
  if [[ $case == VEMO_SHM=* ]]; then
    env "$case" "$bin/manager" 2>/dev/null
  else
    "$bin/manager" "$case" 2>/dev/null
  fi
  rc=$?
  [[ $rc == 1 ]] || fail "$case: exit $rc, want 1"
  grep -q "CRITICAL: unhandled exception" "$log" || fail "$case: no unhandled exception line"
  : >"$log"
done

# Without a placement file the start-up ends before any thread starts.
rm "$p"/comm/placemnt.ini
"$bin/manager" 2>/dev/null
rc=$?
[[ $rc == 1 ]] || fail "missing placement file: exit $rc, want 1"
last_line_ends_with "CRITICAL: placement.ini file not specified"

# Help, version and a misfit command line.
[[ $("$bin/manager" --version) == "18.5" ]] || fail "--version"
"$bin/manager" --help | grep -q "^Usage:" || fail "--help"
"$bin/manager" --no-such-option 2>/dev/null
rc=$?
[[ $rc == 1 ]] || fail "bad option: exit $rc, want 1"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok"
