#!/usr/bin/env bash
# vemoctl and `dunratool shm` on one table, as two separate programs would use
# it: the demo items load, a value written by one program is read by the other,
# a bad items file names its line, and the table is removed at the end.
set -u

bin=${DUNRA_BIN:-}
if [[ -z "$bin" || ! -x "$bin/vemoctl" || ! -x "$bin/dunratool" || ! -e "$bin/vemo.so" ]]; then
  echo "skipped: vemoctl, dunratool or vemo.so not built (DUNRA_BIN='$bin')"
  exit 77
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export VEMO_SHM="/dunra_vemo_sh_$$"
scratch=$(mktemp -d)
trap '"$bin/vemoctl" remove >/dev/null 2>&1; rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# expect_rc WANT CMD...: runs CMD with stdout/stderr in $scratch/out, $scratch/err.
expect_rc() {
  local want=$1
  shift
  "$@" >"$scratch/out" 2>"$scratch/err"
  local rc=$?
  [[ $rc == "$want" ]] || fail "$* exited $rc, want $want: $(cat "$scratch/err")"
}

expect_rc 0 "$bin/vemoctl" create "$root/demo/shm_items.txt"

expect_rc 0 "$bin/dunratool" shm list
for item in MEMSH_G_Operation MEMSH_G_Stop_After_Batch MEMSH_MA_Water_Correction \
  MEMSH_MA_WaterSilo2_Density MEMSH_G_Humidity_Probe1_Silo; do
  grep -q "\"$item\"" "$scratch/out" || fail "dunratool shm list lacks $item"
done
grep -q '"MEMSH_G_Operation": 1' "$scratch/out" || fail "the demo plant should be running"

# One program writes, another reads the shared memory.
expect_rc 0 "$bin/vemoctl" set MEMSH_MA_Water_Correction 2.5
expect_rc 0 "$bin/dunratool" shm get MEMSH_MA_Water_Correction
[[ $(cat "$scratch/out") == "2.5" ]] || fail "dunratool read '$(cat "$scratch/out")', want 2.5"

expect_rc 0 "$bin/dunratool" shm set MEMSH_G_Stop_After_Batch 0
expect_rc 0 "$bin/vemoctl" get MEMSH_G_Stop_After_Batch
[[ $(cat "$scratch/out") == '"0"' ]] || fail "vemoctl read '$(cat "$scratch/out")', want \"0\""

# The width rules hold on the command line too, and a refused value changes nothing.
expect_rc 1 "$bin/vemoctl" set MEMSH_G_Operation 256
grep -q "MEMSH_G_Operation" "$scratch/err" || fail "refusal does not name the item"
expect_rc 0 "$bin/dunratool" shm get MEMSH_G_Operation
[[ $(cat "$scratch/out") == "1" ]] || fail "refused write changed the item to $(cat "$scratch/out")"
expect_rc 1 "$bin/dunratool" shm get MEMSH_NO_SUCH_ITEM
expect_rc 2 "$bin/dunratool" shm set MEMSH_G_Operation
expect_rc 2 "$bin/vemoctl" frobnicate

# A bad items file names the file and line, and leaves the table as it was.
printf '# demo\nMEMSH_A B 1\n\nMEMSH_B W 70000\n' >"$scratch/bad.txt"
expect_rc 1 "$bin/vemoctl" create "$scratch/bad.txt"
grep -q "bad.txt:4:" "$scratch/err" || fail "error does not name line 4: $(cat "$scratch/err")"
printf 'MEMSH_A Q 1\n' >"$scratch/bad.txt"
expect_rc 1 "$bin/vemoctl" create "$scratch/bad.txt"
grep -q "bad.txt:1: unknown type 'Q'" "$scratch/err" || fail "unknown type: $(cat "$scratch/err")"
# A name the manager would refuse to read (an encoded surrogate, an overlong
# form) is refused here too, not created.
for name in 'MEMSH_\xed\xa0\x80' 'MEMSH_\xc0\xaf'; do
  printf "$name B 1\n" >"$scratch/bad.txt"
  expect_rc 1 "$bin/vemoctl" create "$scratch/bad.txt"
  grep -q "bad.txt:1: name is not UTF-8" "$scratch/err" || fail "$name: $(cat "$scratch/err")"
done
expect_rc 0 "$bin/vemoctl" get MEMSH_MA_Water_Correction
[[ $(cat "$scratch/out") == "2.5" ]] || fail "a bad items file replaced the table"

expect_rc 0 "$bin/vemoctl" remove
expect_rc 1 "$bin/dunratool" shm list
grep -q "does not exist" "$scratch/err" || fail "missing table: $(cat "$scratch/err")"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok"
