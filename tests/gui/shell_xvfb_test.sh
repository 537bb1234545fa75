#!/usr/bin/env bash
# The GUI shell on its own X server (Xvfb on a free display), against stand-in
# pages (serve_pages.py) in place of the manager: the boot page and a retry
# every 2 s while nothing answers, the queue page stopping the retries once it
# reports "loaded", the order dialog opened by the page title at the saved
# position, hidden by its result title with the position saved, ignored while
# open, reused, closed by the operator, the shell ending with status 0 when
# its main window is closed, and a load that never finishes abandoned after
# 15 s. Screenshots land in $DUNRA_ARTIFACTS.
# Exits 77 when Xvfb, python3 or the programs are missing.
set -u

bin=${DUNRA_BIN:-}
xwin=${DUNRA_XWIN:-}
gui=$bin/dunramanager_gui
for need in Xvfb python3 import convert; do
  command -v "$need" >/dev/null || { echo "skipped: $need not installed"; exit 77; }
done
[[ -x "$gui" && -x "$xwin" ]] || { echo "skipped: dunramanager_gui or xwin not built"; exit 77; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d)
art=${DUNRA_ARTIFACTS:-$scratch/artifacts}
mkdir -p "$art" "$scratch/cmd"
xvfb_pid= gui_pid= server_pid=
cleanup() {
  for p in $gui_pid $server_pid $xvfb_pid; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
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

# start_xvfb: a new X server; Xvfb picks a free display itself and writes its
# number to fd 3.
start_xvfb() {
  : >"$scratch/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.err" &
  xvfb_pid=$!
  wait_for 10 test -s "$scratch/display" || { echo "FAIL: Xvfb did not start"; cat "$scratch/xvfb.err"; exit 1; }
  export DISPLAY=:$(head -1 "$scratch/display")
}
start_xvfb
export DUNRA_ROOT=$scratch/root
log=$DUNRA_ROOT/dunra300/log/manager_gui.log
posfile=$DUNRA_ROOT/dunra300/state/manager_gui.json
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET6); s.bind(("::1",0)); print(s.getsockname()[1])')
url="http://[::1]:$port/300"
mkdir -p "$(dirname "$posfile")"
printf '{\n  "dialog_left": 200,\n  "dialog_top": 100\n}\n' >"$posfile"

has() { grep -qF -- "$1" "$log" 2>/dev/null; }
count() { grep -cF -- "$1" "$log" 2>/dev/null; }
served() { grep -qxF -- "$1" "$scratch/cmd/requests.log" 2>/dev/null; }
# window TITLE: the xwin line of that window (title x y w h viewable owner).
window() { "$xwin" list | awk -F'\t' -v t="$1" '$1 == t'; }
# pixel X Y FILE: the colour of one screenshot pixel as "r,g,b".
pixel() { convert "$3" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
# expect_pixel WHAT X Y FILE WANT: one reading of the pixel, compared and
# reported. convert sometimes gives nothing while other tests keep the cores
# busy; then it is asked again, up to three times.
expect_pixel() {
  local got
  for _ in 1 2 3; do
    got=$(pixel "$2" "$3" "$4" 2>>"$scratch/convert.err")
    [[ -n $got ]] && break
    sleep 0.2
  done
  [[ $got == "$5" ]] || fail "$1 colour '$got', want $5 ($(tail -1 "$scratch/convert.err" 2>/dev/null))"
}

# No display: status 1 and "Error: " on standard error.
env -u DISPLAY "$gui" 2>"$scratch/nodisplay.err"
rc=$?
[[ $rc -eq 1 ]] || fail "without a display: exit status $rc, want 1"
grep -q '^Error: ' "$scratch/nodisplay.err" || fail "without a display: no 'Error: ' line"
: >"$log"

# Nothing answers: the boot page, and a retry 2 s after each failed attempt.
"$gui" --port "$port" 2>"$scratch/gui.err" &
gui_pid=$!
retried() { (($(count "load failed, retrying $url") >= $1)); }
wait_for 20 retried 3 ||
  fail "fewer than 3 retries of $url: $(tail -5 "$log")"
has "url $url" || fail "no 'url $url' line"
has "main page load started" || fail "no 'main page load started' line"
gaps=$(grep -F "load failed, retrying" "$log" | sed -E 's/.* \+([0-9]+)ms: .*/\1/' |
  awk 'NR > 1 { print $1 - prev } { prev = $1 }')
for g in $gaps; do
  ((g >= 1900 && g <= 6000)) || fail "retry gap ${g}ms, want 2 s plus the failed attempt"
done
import -window root "$art/boot_page.png"
# The logo pulses: shots a moment apart differ around it.
for i in 1 2 3 4 5; do
  import -window root -crop 200x200+1052+283 rgb:- | md5sum
  sleep 0.13
done | sort -u >"$scratch/pulse"
(($(wc -l <"$scratch/pulse") >= 2)) || fail "the boot page's logo does not move"
expect_pixel "boot page (main window)" 1150 300 "$art/boot_page.png" 118,182,232

# The pages come up: the queue page loads, reports "loaded", retries stop.
python3 "$here/serve_pages.py" ::1 "$port" "$scratch/cmd" 2>"$scratch/server.err" &
server_pid=$!
wait_for 10 served /300 || fail "the queue page was never requested"
sleep 1
retries=$(count "load failed, retrying")
sleep 5
[[ $(count "load failed, retrying") -eq $retries ]] || fail "retries went on after the page loaded"
[[ $(grep -cxF /300 "$scratch/cmd/requests.log") -eq 1 ]] || fail "the queue page was loaded more than once"
import -window root "$art/queue_page.png"
expect_pixel "queue page" 1150 600 "$art/queue_page.png" 240,230,140
main=$(window Rurazu)
[[ $(cut -f2-6 <<<"$main") == $'1024\t0\t256\t767\t1' ]] || fail "main window '$main', want 1024 0 256 767 shown"

# The page title "orders/A1" opens the dialog at the saved position.
echo "orders/A1" >"$scratch/cmd/main_title"
wait_for 10 has "dialog webview built in" || fail "dialog not built: $(tail -3 "$log")"
has "opening order dialog for A1" || fail "no 'opening order dialog for A1'"
has "dialog window built in" || fail "no 'dialog window built in'"
wait_for 10 served /order_dialog/A1 || fail "/order_dialog/A1 not requested"
wait_for 10 has "dialog page load finished" || fail "no 'dialog page load finished' line"
dialog=$(window "Objednávka A1")
[[ $(cut -f2-6 <<<"$dialog") == $'200\t100\t1152\t648\t1' ]] ||
  fail "dialog window '$dialog', want 200 100 1152 648 shown"
[[ $(cut -f7 <<<"$dialog") == Rurazu ]] || fail "dialog window not owned by the main window: '$dialog'"
sleep 0.5
import -window root "$art/both_windows.png"
expect_pixel "dialog page" 700 500 "$art/both_windows.png" 152,251,152
expect_pixel "queue page below the dialog" 1250 758 "$art/both_windows.png" 240,230,140

# A request for another order while A1 shows is ignored.
echo "orders/B7" >"$scratch/cmd/main_title"
sleep 1
has "opening order dialog for B7" && fail "request for B7 was not ignored while A1 was open"

# The operator moves it; the page's result title "1" hides it and saves.
"$xwin" move "Objednávka A1" 300 200
sleep 0.5
echo 1 >"$scratch/cmd/dialog_A1"
wait_for 10 has "closing order dialog for A1, open for " || fail "no 'closing order dialog for A1'"
want=$'{\n  "dialog_left": 300,\n  "dialog_top": 200\n}'
[[ "$(cat "$posfile" 2>/dev/null)" == "$want" ]] || fail "position file: $(cat "$posfile" 2>/dev/null)"
sleep 1
[[ $(window "Objednávka A1" | cut -f6) == 0 ]] || fail "dialog still shown after the result title"
sed -n '/closing order dialog for A1/,$p' "$log" | grep -q "dialog page load" &&
  fail "the blank page's load was logged"

# A second request reuses the window, with the new title, where it was left.
echo "orders/A2" >"$scratch/cmd/main_title"
wait_for 10 has "dialog reused in " || fail "no 'dialog reused in' line"
has "opening order dialog for A2" || fail "no 'opening order dialog for A2'"
wait_for 10 served /order_dialog/A2 || fail "/order_dialog/A2 not requested"
[[ $(count "dialog window built in") -eq 1 ]] || fail "a second dialog window was built"
sleep 0.5
dialog=$(window "Objednávka A2")
[[ $(cut -f2-6 <<<"$dialog") == $'300\t200\t1152\t648\t1' ]] ||
  fail "reused dialog '$dialog', want 300 200 1152 648 shown"

# The operator closes it: hidden, logged, the shell goes on.
"$xwin" close "Objednávka A2"
wait_for 10 has "order dialog closed by the operator after " || fail "operator close not logged"
sleep 0.5
[[ $(window "Objednávka A2" | cut -f6) == 0 ]] || fail "dialog still shown after the operator closed it"
kill -0 "$gui_pid" 2>/dev/null || fail "the shell ended when the dialog was closed"

# Closing the main window ends the shell with status 0.
"$xwin" close Rurazu
for _ in $(seq 50); do kill -0 "$gui_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$gui_pid" 2>/dev/null; then
  fail "the shell did not end when its main window was closed"
else
  wait "$gui_pid"
  rc=$?
  [[ $rc -eq 0 ]] || fail "exit status $rc after closing the main window, want 0"
fi
gui_pid=

# A page whose load never finishes is abandoned after 15 s and retried at once.
# On an X server of its own: Xvfb, busy beside other tests, sometimes left the
# next client's connection unanswered after the shell had closed its own
# (accepted, never read: the shell waited in XOpenDisplay for good).
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null
start_xvfb
touch "$scratch/cmd/hang_queue"
: >"$log"
"$gui" --port "$port" 2>>"$scratch/gui.err" &
gui_pid=$!
wait_for 60 has "load took too long, retrying" || {
  fail "a hanging load was not abandoned"
  # Where the shell waits, for the record.
  command -v gdb >/dev/null && gdb -batch -p "$gui_pid" -ex "bt" 2>&1 | grep -E "^#" | head -12
}
next=$(grep -A1 -F "load took too long, retrying" "$log" | sed -n 2p)
[[ "$next" == *"ms: load failed, retrying $url" ]] || fail "after the abandoned load: '$next'"
started=$(grep -m1 -F "main page load started" "$log" | sed -E 's/.* \+([0-9]+)ms: .*/\1/')
abandoned=$(grep -m1 -F "load took too long" "$log" | sed -E 's/.* \+([0-9]+)ms: .*/\1/')
((abandoned - started >= 15000 && abandoned - started < 18000)) ||
  fail "load abandoned $((abandoned - started))ms after it started, want 15 s"

if ((failures)); then
  echo "--- manager_gui.log"
  cat "$log"
  echo "--- the shell's stderr"
  tail -20 "$scratch/gui.err"
  exit 1
fi
echo "ok: screenshots in $art"
