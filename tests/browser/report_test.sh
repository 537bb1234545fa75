#!/usr/bin/env bash
# The production report in Debian's chromium against the real manager: the
# plant simulator produces four demo orders with a dosing spread that puts
# some aggregates out of tolerance, then report_test.mjs checks the page, the
# JSON and the CSV against its own summation of the journal files and the
# simulator's account, prints the page to PDF and keeps screenshots and the
# PDF in $DUNRA_ARTIFACTS. Skips when node or chromium is missing.
set -u

command -v node >/dev/null || { echo "skipped: node is missing"; exit 77; }
chromium=${CHROMIUM:-/usr/bin/chromium}
[[ -x $chromium ]] || { echo "skipped: $chromium is missing"; exit 77; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[[ -d $here/../../node_modules/playwright-core ]] ||
  { echo "FAIL: playwright-core is not installed (run scripts/setup)"; exit 1; }
command -v pdftotext >/dev/null || { echo "FAIL: pdftotext is missing (run scripts/setup)"; exit 1; }

source "$here/../tools/sim_plant.sh" report_test

orders_from_demo "B101 1 6,0 2.0" "B102 2 4,5 1.5" "B103 3 4,0 1.0" "B104 4 3,0 1.5"
start_manager

summary=$root/summary.json
"$bin/plantsim" --speed 120 --seed 5 --orders "$orders" --exit-when-done --duration 240 \
  --spread-aggregate 6 --spread-other 0.5 --duplicate 0.2 \
  --summary-json "$summary" >"$root/plantsim.out" 2>"$root/plantsim.err" &
sim_pid=$!
for _ in $(seq 600); do
  kill -0 "$sim_pid" 2>/dev/null || break
  confirm_dropped
  ((${#confirmed[@]} == 4)) && break
  sleep 0.2
done
((${#confirmed[@]} == 4)) || fail "confirmed ${#confirmed[@]} of 4 orders (${confirmed[*]})"
finish_simulator 240
((failures == 0)) || exit 1

export DUNRA_JOURNAL=$p/log DUNRA_SUMMARY=$summary CHROMIUM=$chromium
export DUNRA_ARTIFACTS=${DUNRA_ARTIFACTS:-$root/artifacts}
node "$here/report_test.mjs"
rc=$?
((rc == 0)) || { echo "manager log tail:"; tail -20 "$log" 2>/dev/null; }
exit $rc
