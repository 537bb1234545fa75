#!/usr/bin/env bash
# The production report over a month: a journal of 31 days holding 10,000
# batches (bench/report_journal.py) in a scratch plant, the real manager on
# it, then
#   - "/report/summary" of the 31 days by curl, five times (bound: 200 ms);
#   - the page in Debian's chromium at 1366 x 768, five loads and their
#     medians (bench/report_page.mjs): the summary fetched and parsed, every
#     chart drawn (bound: 1 s), the longest task on the page's thread (how
#     long the tab could not answer), and a click answered while it draws.
# Run: DUNRA_BIN=build/bin bench/report_page.sh [--days N] [--batches N]
# [--loads N]; DUNRA_BIN naming another build's bin/ (the branch point's,
# say) measures its manager and pages the same way, for a figure beside
# this one. It binds the manager's port: run it under
# flock /tmp/dunra-port.lock, or in a network namespace of its own.
set -u
days=31
batches=10000
loads=5
while (($#)); do
  case $1 in
    --days) days=$2; shift 2 ;;
    --batches) batches=$2; shift 2 ;;
    --loads) loads=$2; shift 2 ;;
    *) echo "usage: $0 [--days N] [--batches N] [--loads N]"; exit 2 ;;
  esac
done
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../tests/tools/scratch_plant.sh" report_page
last=2026-12-16
read -r first last < <(python3 "$here/report_journal.py" "$p/log" --days "$days" --batches "$batches" --last "$last")
echo "journal: $(du -sh "$p/log" | cut -f1) in $(ls "$p/log" | wc -l) files, $first to $last, $batches batches"

cd "$p/manager" || exit 1
"$bin/manager" --no-gui 2>"$root/manager.err" &
pid=$!
for _ in $(seq 200); do
  curl -s -o /dev/null --max-time 1 http://127.0.0.1:7779/orders && break
  sleep 0.05
done
url="http://127.0.0.1:7779/report/summary?from=$first&to=$last"
for i in 1 2 3 4 5; do
  curl -s -o "$root/summary.json" -w "summary $i: %{time_total} s, %{size_download} bytes\n" "$url"
done
curl -s -H 'Accept-Encoding: gzip' -o /dev/null -w "summary gzip: %{time_total} s, %{size_download} bytes\n" "$url"
python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print('summary holds', d['batches'], 'batches,', len(d['out_of_tolerance']), 'out of tolerance,', len(d['order_list']), 'orders')" "$root/summary.json"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
node "$here/report_page.mjs" "http://127.0.0.1:7779/report?from=$first&to=$last" "$loads"
rc=$?
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $rc
