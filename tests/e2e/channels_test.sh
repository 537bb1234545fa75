#!/usr/bin/env bash
# The production cycle end to end: the real manager in a scratch DUNRA_ROOT
# (the newer demo plant) with a scripted control program. An order of three
# batches is dropped into the dispatch directory, confirmed over HTTP, and
# produced: every batch request is answered by exactly one evidence pair, the
# dispatch program receives ".acc", ".std" and every evidence, the shared-
# memory water correction holds the order's correction during production and
# 0.0 after, and the order leaves the queue when its last batch is complete.
# Fails (does not skip) when the order cannot be confirmed.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../tools/scratch_plant.sh" channels_test
dis=$p/comm/dis_man
ans=$p/comm/man_dis
ctr=$p/comm/man_ctr
ret=$p/comm/ctr_man
mkdir -p "$dis/archive" "$ret/archive"
cd "$p/manager"

peer=
stop_all() {
  [[ -n "$peer" ]] && kill "$peer" 2>/dev/null
  if [[ -n "$pid" ]]; then
    kill -INT "$pid" 2>/dev/null
    for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null
    pid=
  fi
}
report() {
  stop_all
  if ((failures)); then
    [[ -s $root/peer.err ]] && { echo "--- control program"; cat "$root/peer.err"; }
    echo "--- manager log (last 40 lines)"
    tail -40 "$log"
    exit 1
  fi
  echo "PASS"
  exit 0
}
# wait_for SECONDS PATH...: waits until every path exists.
wait_for() {
  local limit=$1 all f
  shift
  for _ in $(seq $((limit * 20))); do
    all=1
    for f in "$@"; do [[ -e $f ]] || all=0; done
    ((all)) && return 0
    sleep 0.05
  done
  fail "missing after $limit s: $*"
  return 1
}

# The recipe's stored water correction, 4 kg/m3, becomes the order's own
# when it is confirmed.
mkdir -p "$p/state"
cat >"$state" <<JSON
{"dis_man_dir": "$dis", "man_dis_dir": "$ans",
 "defaults_by_recipe": {"C16-S3": {"water_correction": 4}}}
JSON

"$bin/manager" --no-gui 2>"$root/stderr" &
pid=$!
for _ in $(seq 100); do
  grep -q "entered main loop" "$log" 2>/dev/null && break
  sleep 0.05
done
grep -q "entered main loop" "$log" 2>/dev/null || { fail "manager did not start: $(tail -3 "$root/stderr")"; report; }

python3 "$here/control_peer.py" "$ctr" "$ret" "$root/peer.log" "$bin/vemoctl" 2>"$root/peer.err" &
peer=$!

# The dispatch program drops the order under a temporary name and renames it.
cp "$src/demo/orders/B101.ord" "$dis/B101.ord_"
mv "$dis/B101.ord_" "$dis/B101.ord"
wait_for 10 "$ans/B101.acc" || report

code=
for _ in $(seq 20); do
  code=$(curl -s -o "$root/produce.out" -w '%{http_code}' -X POST \
    http://127.0.0.1:7779/orders/B101/produce) && [[ $code == 2* ]] && break
  sleep 0.25
done
if [[ $code != 2* ]]; then
  fail "confirming B101 failed: POST /orders/B101/produce answered '$code' $(head -c 200 "$root/produce.out" 2>/dev/null)"
  report
fi

# Three batches: about 2 s each (1 s before an evidence file is taken, the tick).
for _ in $(seq 400); do
  grep -q "INFO: B101 is completed" "$log" && break
  sleep 0.05
done
grep -q "INFO: B101 is completed" "$log" || fail "B101 not completed within 20 s"
sleep 0.5

# Every request answered once, and no request left under a temporary name.
requests=$(cd "$ctr" && ls)
[[ $requests == $'B101_01.brq\nB101_02.brq\nB101_03.brq' ]] || fail "requests in man_ctr: $requests"
answered=$(cut -d' ' -f1 "$root/peer.log" | sort | tr '\n' ' ')
[[ $answered == "B101_01.brq B101_02.brq B101_03.brq " ]] || fail "answered: $answered"
for n in 01 02 03; do
  for e in be1 be2; do
    [[ -e $ans/B101_$n.$e ]] || fail "dispatch program did not get B101_$n.$e"
    [[ -e $ret/archive/B101_$n.$e ]] || fail "B101_$n.$e not archived"
  done
done
for f in B101.acc B101.std; do [[ -e $ans/$f ]] || fail "dispatch program did not get $f"; done
left=$(cd "$ret" && ls | grep -v '^archive$')
[[ -z $left ]] || fail "left in the return directory: $left"
vols=$(for n in 01 02 03; do grep -m1 '^Volume=' <(sed -n '/^\[Batch_Request\]/,$p' "$ctr/B101_$n.brq"); done | tr '\n' ' ')
[[ $vols == "Volume=2.0 Volume=2.0 Volume=2.0 " ]] || fail "request volumes: $vols"

# The water correction: the order's while it was produced, 0.0 after.
while read -r name wc; do
  [[ $wc == 4 || $wc == 4.0 ]] || fail "water correction while $name was out: '$wc', want 4.0"
done <"$root/peer.log"
wc=$("$bin/vemoctl" get MEMSH_MA_Water_Correction)
[[ $wc == 0 || $wc == 0.0 ]] || fail "water correction after the order: '$wc', want 0.0"
tr -d ' \n' <"$state" | grep -q '"queue":\[\]' || fail "queue not empty after completion"

echo "--- files of B101 as they went back and forth"
grep -E "found file|writing batch request|renaming|copying .* to .*\.std|is completed|removing B101" "$log" |
  sed -e "s|$p/comm/||g" -e 's/^[0-9-]* [0-9:.]*: //'
report
