#!/usr/bin/env bash
# Long fuzzing runs of every target (or of those named), one after the other,
# at the lowest priority. Each target starts from a working copy of its
# checked-in corpus and regression inputs under build-fuzz/corpora/, so the
# repository's corpus stays small; findings land in build-fuzz/findings/<target>/.
#
#   fuzz/run.sh [-t SECONDS] [-n RUNS] [TARGET...]
#
# A target stops after RUNS executions or SECONDS, whichever comes first
# (defaults: 10000000 and 3600). An input taking over 1 s is a hang; leaks and
# sanitizer reports are findings too. Prints one line per target and exits 1
# when anything was found. Build the targets first with `make fuzz`.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${DUNRA_FUZZ_BUILD:-$root/build-fuzz}
seconds=3600
runs=10000000
while getopts "t:n:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    n) runs=$OPTARG ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if ((${#targets[@]} == 0)); then
  for d in "$here"/corpus/*/; do targets+=("$(basename "$d")"); done
fi

found=0
printf '%-15s %12s %8s %9s\n' target executions seconds findings
for t in "${targets[@]}"; do
  exe=$build/bin/fuzz_$t
  [[ -x $exe ]] || { echo "no $exe: run make fuzz first" >&2; exit 2; }
  work=$build/corpora/$t
  findings=$build/findings/$t
  mkdir -p "$work" "$findings"
  cp -n "$here/corpus/$t"/* "$work"/
  [[ -d $here/regressions/$t ]] && cp -n "$here/regressions/$t"/* "$work"/
  log=$build/findings/$t.log
  # The target's own exit status says whether it found something; the count
  # of artifacts says how many.
  nice -n 19 "$exe" -runs="$runs" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$work" >"$log" 2>&1 || true
  done_line=$(grep -E '^Done [0-9]+ runs' "$log" | tail -1 || true)
  execs=$(grep -E '^stat::number_of_executed_units:' "$log" | tail -1 | awk '{print $2}')
  took=$(echo "$done_line" | awk '{print $5}')
  n=$(find "$findings" -type f | wc -l)
  ((n == 0)) || found=1
  printf '%-15s %12s %8s %9s\n' "$t" "${execs:-?}" "${took:-stopped}" "$n"
done
exit $found
