#!/usr/bin/env bash
# The operator pages in Debian's chromium against the real manager, in a
# scratch DUNRA_ROOT with the newer demo plant and the five demo orders (see
# pages_test.mjs for what is checked). Skips when node or chromium is missing;
# playwright-core comes from the project's node_modules (scripts/setup).
set -u

command -v node >/dev/null || { echo "skipped: node is missing"; exit 77; }
chromium=${CHROMIUM:-/usr/bin/chromium}
[[ -x $chromium ]] || { echo "skipped: $chromium is missing"; exit 77; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[[ -d $here/../../node_modules/playwright-core ]] ||
  { echo "FAIL: playwright-core is not installed (run scripts/setup)"; exit 1; }

source "$here/../tools/scratch_plant.sh" pages_test
cp "$src"/demo/orders/B10[1-5].ord "$p/comm/dis_man/"
export DUNRA_BIN=$bin DUNRA_SCRATCH=$p CHROMIUM=$chromium
export DUNRA_ARTIFACTS=${DUNRA_ARTIFACTS:-$root/artifacts}
node "$here/pages_test.mjs"
rc=$?
((rc == 0)) || { echo "manager log tail:"; tail -20 "$log" 2>/dev/null; }
exit $rc
