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
# sanitizer reports are findings too. Prints one line per target (executions,
# seconds, executions a second, working corpus size, findings, time-outs that
# proved spurious) and exits 1 when anything was found. Build the targets
# first with `make fuzz`.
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
printf '%-15s %12s %8s %8s %7s %9s %9s\n' target executions seconds exec/s corpus findings spurious
for t in "${targets[@]}"; do
  exe=$build/bin/fuzz_$t
  [[ -x $exe ]] || { echo "no $exe: run make fuzz first" >&2; exit 2; }
  work=$build/corpora/$t
  findings=$build/findings/$t
  spurious_dir=$build/findings/$t.spurious
  mkdir -p "$work" "$findings"
  cp -n "$here/corpus/$t"/* "$work"/
  [[ -d $here/regressions/$t ]] && cp -n "$here/regressions/$t"/* "$work"/
  log=$build/findings/$t.log
  : >"$log"
  execs=0 took=0 spurious=0
  # At the lowest priority on a busy machine an input can miss the 1 s limit
  # for want of CPU time alone: such a time-out is replayed at once at normal
  # priority, and when it then finishes in time it is set aside as spurious
  # and the run goes on with what is left of its budget.
  while ((took < seconds && execs < runs)); do
    t0=$(date +%s)
    # The target's own exit status says whether it found something; the count
    # of artifacts says how many.
    nice -n 19 "$exe" -runs="$((runs - execs))" -max_total_time="$((seconds - took))" -timeout=1 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$work" \
      >"$log.part" 2>&1 || true
    cat "$log.part" >>"$log"
    took=$((took + $(date +%s) - t0))
    n=$(grep -E '^stat::number_of_executed_units:' "$log.part" | tail -1 | awk '{print $2}')
    execs=$((execs + ${n:-0}))
    grep -qE '^Done [0-9]+ runs' "$log.part" && break
    again=0
    for f in "$findings"/timeout-*; do
      [[ -e $f ]] || continue
      if "$exe" -timeout=1 "$f" >>"$log" 2>&1; then
        mkdir -p "$spurious_dir"
        mv "$f" "$spurious_dir"/
        spurious=$((spurious + 1))
        again=1
      fi
    done
    ((again)) || break
  done
  rm -f "$log.part"
  n=$(find "$findings" -type f | wc -l)
  ((n == 0)) || found=1
  # The units libFuzzer holds at the end (the folder also keeps the inputs it
  # has since replaced with smaller ones).
  corpus=$(grep -oE 'corp: [0-9]+' "$log" | tail -1 | awk '{print $2}')
  printf '%-15s %12s %8s %8s %7s %9s %9s\n' "$t" "$execs" "$took" "$((execs / (took > 0 ? took : 1)))" \
    "${corpus:-?}" "$n" "$spurious"
done
exit $found
