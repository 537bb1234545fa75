# Sourced by the end-to-end scripts: a scratch DUNRA_ROOT laid out like a plant
# PC with the newer demo plant, a shared-memory table of its own (named after
# $1) and a cleanup that ends a manager left running. Sets bin, src, root, p,
# log, state, pid, fail() and stop(); exits 77 when the programs are not built;
# KEEP_ROOT=1 keeps the scratch root for a look afterwards.

bin=${DUNRA_BIN:-}
# The scripts change directory into the plant: a relative folder must not
# lose its way there.
[[ -n $bin && -d $bin ]] && bin=$(cd "$bin" && pwd)
if [[ -z "$bin" || ! -x "$bin/manager" || ! -x "$bin/vemoctl" || ! -e "$bin/vemo.so" ||
      ! -e "$bin/captions.json" ]]; then
  echo "skipped: manager, vemoctl, vemo.so or captions.json not built (DUNRA_BIN='$bin')"
  exit 77
fi
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
root=$(mktemp -d)
export DUNRA_ROOT=$root
export VEMO_SHM="/dunra_${1}_$$"
pid=
cleanup() {
  [[ -n "$pid" ]] && kill -9 "$pid" 2>/dev/null
  "$bin/vemoctl" remove >/dev/null 2>&1
  [[ -n "${KEEP_ROOT:-}" ]] || rm -rf "$root"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

p=$root/dunra300
mkdir -p "$p"/comm/{dis_man,man_dis,man_ctr,ctr_man} "$p"/set "$p"/manager
cp "$src"/demo/plant400/structure.hjson "$src"/demo/plant400/parameters.hjson "$p"/set/
cp "$src"/demo/plant400/placemnt.ini "$p"/comm/
cp "$bin"/captions.json "$p"/manager/
"$bin/vemoctl" create "$src/demo/shm_items.txt" >/dev/null || { echo "FAIL: vemoctl create"; exit 1; }
log=$p/log/manager.log
state=$p/state/manager.json

# stop: ends the manager started as $pid with SIGINT, as Ctrl+C would, and
# fails unless it exits 0 within 10 s.
stop() {
  kill -INT "$pid"
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null && { fail "manager still running"; kill -9 "$pid"; }
  wait "$pid" || fail "manager exited $?"
  pid=
}
