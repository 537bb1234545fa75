#!/usr/bin/env bash
# Crash-point campaign: the manager kills itself (SIGKILL, no clean-up) at a
# named step boundary of intake, sending, evidence or deletion (DUNRA_CRASH_AT),
# is restarted, and the simulated production runs to its end; then the books
# are checked:
#   - every batch request reached the plant exactly once;
#   - every ".acc", ".ddm", ".dac", ".be1" and ".be2" reached dispatch exactly once;
#   - the journal has exactly one first-evidence line that is not a repeat and
#     one second-evidence line per batch;
#   - each order's batch volumes add up to its volume;
#   - each measured consistency is in the recipe's history once;
#   - no order is left in the state and nothing waits in its outbox, and no
#     temporary file is left in the exchange directories.
# Each run has three orders of two batches that the operator confirms (again
# after every restart), one waiting order the operator deletes and one the
# dispatch program deletes with a ".ddd".
#
#   DUNRA_BIN=build/bin bench/crash_points.sh            every point, at two occurrences
#   DUNRA_BIN=build/bin bench/crash_points.sh --short    one run crashing at six points in turn
#   DUNRA_BIN=build/bin bench/crash_points.sh P#N ...    the given points, a run each
#   ... --chain P1#N1,P2#N2,...                          one run, each start crashing at the next
# SPEED and SEED set the simulator's; KEEP_ROOT=1 keeps the scratch plants.
# Starts the real manager on the fixed port.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Each point with the occurrences a run reaches: the five files dropped at
# the start are taken in by one scan and the ".ddd" by a second; one delete
# by the operator; six batches.
points=(
  intake.que.after:1,3 intake.stage.after:1,3 intake.save.before:1,2 intake.save.after:1,2
  intake.rename.before:1,3 intake.rename.after:1,3 intake.remove.before:1,3
  intake.remove.after:1,3
  message.save.before:1 message.save.after:1 delete.stage.after:1,2
  delete.rename.before:1,2 delete.rename.after:1,2
  evidence.fix.after:1,3 evidence.stage.after:1,3 evidence.save.before:1,3
  evidence.save.after:1,3 evidence.journal.before:1,3 evidence.journal.after:1,3
  evidence.rename.before:1,3 evidence.rename.after:1,3 evidence.remove.before:1,3
  evidence.remove.after:1,3
  removal.save.before:1,3 removal.save.after:1,3 removal.remove.before:1,3
  removal.remove.after:1,3
  send.stage.after:1,3 send.save.before:1,3 send.save.after:1,3 send.rename.before:1,3
  send.rename.after:1,3 send.publish.before:1,3 send.publish.after:1,3
  tick.save.before:1,3 tick.save.after:1,3
)
# In the order production reaches them: each start counts anew.
short=(intake.save.after#1 message.save.after#1 send.save.after#2 evidence.save.after#2
       send.publish.before#1 evidence.remove.before#1)

# ---- the campaign: one run per point (or one chained run) -------------------
if [[ ${1:-} != --chain ]]; then
  runs=()
  if [[ ${1:-} == --short ]]; then
    runs=("$(IFS=,; echo "${short[*]}")")
  elif (($# > 0)); then
    runs=("$@")
  else
    for pt in "${points[@]}"; do
      IFS=, read -r -a nth <<<"${pt#*:}"
      for n in "${nth[@]}"; do runs+=("${pt%%:*}#$n"); done
    done
  fi
  failed=0 t0=$SECONDS
  for r in "${runs[@]}"; do
    out=$(bash "${BASH_SOURCE[0]}" --chain "$r" 2>&1)
    rc=$?
    ((rc == 77)) && { echo "$out"; exit 77; }
    printf '%-34s %s\n' "$r" "$(tail -1 <<<"$out")"
    if ((rc != 0)); then
      failed=$((failed + 1))
      sed 's/^/    /' <<<"$out" | tail -25
    fi
  done
  echo "${#runs[@]} runs, $failed failed, $((SECONDS - t0)) s"
  ((failed == 0))
  exit
fi

# ---- one run -----------------------------------------------------------------
IFS=, read -r -a chain <<<"$2"
speed=${SPEED:-200}
seed=${SEED:-7}
source "$here/../tests/tools/sim_plant.sh" crash_points

orders_from_demo "B101 01 4,0 2.0" "B102 02 4,0 2.0" "B103 03 4,0 2.0"
dis=$p/comm/dis_man
for w in W1 W2; do
  sed -e "s/^Number=B104/Number=$w/" "$src/demo/orders/B104.ord" >"$dis/$w.ord"
done

starts=0 crashes=0
launch() {
  local point=${chain[$starts]:-} from=0
  [[ -e $log ]] && from=$(wc -l <"$log")
  DUNRA_CRASH_AT=$point "$bin/manager" --no-gui 2>>"$root/manager.err" &
  pid=$!
  starts=$((starts + 1))
  # After a restart the operator looks again: what waits is confirmed, and a
  # delete the kill cut short is made again.
  confirmed=()
  w1_deleted=0
  for _ in $(seq 200); do
    tail -n +"$((from + 1))" "$log" 2>/dev/null | grep -q "entered main loop" && return 0
    kill -0 "$pid" 2>/dev/null || return 0  # killed at a start-up point: seen below
    sleep 0.05
  done
  fail "start $starts: manager did not start"
  return 1
}
url=http://127.0.0.1:7779

cd "$p/manager"
launch || exit 1
"$bin/plantsim" --speed "$speed" --seed "$seed" --orders "$orders" --exit-when-done \
  --duration 300 --summary-json "$root/summary.json" >"$root/plantsim.out" 2>"$root/plantsim.err" &
sim_pid=$!
w1_deleted=0
while kill -0 "$sim_pid" 2>/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null
    point=${chain[$((starts - 1))]:-}
    if [[ -n $point ]] && grep -q "crash point ${point%#*} reached" "$root/manager.err"; then
      crashes=$((crashes + 1))
    else
      fail "manager ended without a crash asked for (start $starts): $(tail -2 "$root/manager.err")"
    fi
    launch || break
    continue
  fi
  confirm_dropped
  queue=$(curl -s --max-time 2 "$url/orders" || true)
  if ((!w1_deleted)) && [[ $queue == *'"W1"'* ]]; then
    [[ $(curl -s -o /dev/null -w '%{http_code}' --max-time 5 -X POST "$url/orders/W1/delete") == 200 ]] &&
      w1_deleted=1
  fi
  if [[ $queue == *'"W2"'* && ! -e $root/w2.sent ]]; then
    printf '[Order]\r\nNumber=W2\r\n' >"$dis/W2.ddd_" && mv "$dis/W2.ddd_" "$dis/W2.ddd" && : >"$root/w2.sent"
  fi
  sleep 0.2
done
wait "$sim_pid"
rc=$?
sim_pid=
((rc == 0)) || fail "plantsim exited $rc: $(tail -3 "$root/plantsim.err")"
# The deletes are done once both are gone from the queue; then a clean stop
# and start: whatever waits is finished at the start.
for _ in $(seq 50); do
  queue=$(curl -s --max-time 2 "$url/orders" || true)
  [[ $queue == "[]" ]] && break
  sleep 0.2
done
[[ -n $pid ]] && kill -0 "$pid" 2>/dev/null && stop
launch && sleep 1.5 && stop

((crashes == ${#chain[@]})) || fail "$crashes of ${#chain[@]} crash points reached"

python3 - "$root/summary.json" "$simlog" "$state" "$p" <<'PY' || fail "books"
import collections, glob, json, os, re, sys
summary, simlog, state_file, p = sys.argv[1:5]
bad = []
def sections(path):
    out, cur = {}, None
    for raw in open(path, encoding="cp1250"):
        line = raw.strip()
        if line.startswith("[") and line.endswith("]"):
            cur = out.setdefault(line[1:-1], {})
        elif "=" in line and cur is not None:
            k, v = line.split("=", 1)
            cur[k.strip()] = v.strip()
    return out
s = json.load(open(summary))
taken = collections.Counter(re.findall(r"took batch request (\S+)", open(simlog).read()))
bad += [f"batch request {n} taken {k} times" for n, k in sorted(taken.items()) if k != 1]
produced = s.get("dropped", [])
received = collections.Counter((r["kind"], r["order"], r["batch"]) for r in s["received"])
# Delivered after the simulator's last look: still in the to-dispatch directory.
man_dis = os.path.join(p, "comm", "man_dis")
for name in os.listdir(man_dis):
    f = os.path.join(man_dis, name)
    if not os.path.isfile(f) or name.endswith("_"):
        continue
    sec = sections(f)
    kind = os.path.splitext(name)[1][1:].lower()
    received[(kind, sec.get("Order", {}).get("Number", "?"),
              sec.get("Batch_Request", {}).get("Sequence", "-"))] += 1
    # Its volume and consistency count as archived too.
    os.makedirs(os.path.join(man_dis, "archive"), exist_ok=True)
    os.replace(f, os.path.join(man_dis, "archive", name))
for number in produced:
    o = s["orders"].get(number)
    if o is None:
        bad.append(f"{number}: never requested"); continue
    want = list(range(1, (o["total"] or 0) + 1))
    for k in ("requested", "dosed", "completed"):
        if o[k] != want:
            bad.append(f"{number}: {k} {o[k]}, want {want}")
    for kind in ("be1", "be2"):
        for b in want:
            n = received[(kind, number, str(b))]
            if n != 1:
                bad.append(f"{number} batch {b}: dispatch received {n} {kind}")
for number in produced + ["W1", "W2"]:
    n = sum(v for (kind, o, _), v in received.items() if kind == "acc" and o == number)
    if n != 1:
        bad.append(f"{number}: dispatch received {n} acc")
for number, kinds in (("W1", ("ddm",)), ("W2", ("ddm", "dac"))):
    for kind in kinds:
        n = sum(v for (k, o, _), v in received.items() if k == kind and o == number)
        if n != 1:
            bad.append(f"{number}: dispatch received {n} {kind}")

# The journal: one line per batch and kind that is not a repeat.
lines = []
for f in sorted(glob.glob(os.path.join(p, "log", "journal-*.jsonl"))):
    for text in open(f, encoding="utf-8"):
        lines.append(json.loads(text))
count = collections.Counter((l["kind"], l["order_number"], l["sequence"]) for l in lines
                            if not l.get("repeat"))
for number in produced:
    for b in range(1, (s["orders"].get(number, {}).get("total") or 0) + 1):
        for kind in ("dosed", "completed"):
            if count[(kind, number, b)] != 1:
                bad.append(f"{number} batch {b}: {count[(kind, number, b)]} {kind} journal lines")

# What dispatch archived: the requests' volumes and the measured consistencies.
volumes = collections.defaultdict(dict)
consistencies = collections.Counter()
for f in glob.glob(os.path.join(p, "comm", "man_dis", "archive", "*.be[12]")):
    sec = sections(f)
    number = sec.get("Order", {}).get("Number")
    rq = sec.get("Batch_Request", {})
    if f.endswith(".be1") and number in produced:
        volumes[number][rq.get("Sequence")] = float(rq.get("Volume", "0").replace(",", "."))
    if f.endswith(".be2") and number in produced:
        c = sec.get("Batch_Evidence2", {}).get("Consistency")
        consistencies[(sec["Recipe"]["Number"], float(c.replace(",", ".")))] += 1
for number in produced:
    total = sum(volumes[number].values())
    want = s["orders"][number]["volume"]
    if abs(total - want) > 1e-9:
        bad.append(f"{number}: batch volumes add up to {total}, want {want}")

state = json.load(open(state_file))
history = collections.Counter()
for recipe, by_volume in state.get("consistency_history_by_recipe_and_volume", {}).items():
    for pairs in by_volume.values():
        for c, _t in pairs:
            history[(recipe, c)] += 1
if history != consistencies:
    bad.append(f"consistency history {dict(history)}, measured {dict(consistencies)}")
if state.get("order_params"):
    bad.append(f"orders left in the state: {sorted(state['order_params'])}")
if state.get("outbox"):
    bad.append(f"steps left in the outbox: {state['outbox']}")
left = [os.path.relpath(f, p) for f in glob.glob(os.path.join(p, "comm", "**", "*_"), recursive=True)]
if left:
    bad.append(f"temporary files left: {left}")
for line in bad:
    print("FAIL:", line)
sys.exit(1 if bad else 0)
PY

batches=$(grep -c "took batch request" "$simlog")
summary="$crashes crash(es), $starts starts, $batches requests taken"
if ((failures > 0)); then
  echo "manager log tail:"
  tail -8 "$log" | cut -c1-250
  echo "FAILED: $summary"
  exit 1
fi
echo "ok: $summary"
