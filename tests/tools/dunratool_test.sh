#!/usr/bin/env bash
# dunratool's INI and record subcommands on real-looking plant files: what it
# prints, in which encoding, and its exit codes (0 done, 1 failed read, 2 usage).
set -u

bin=${DUNRA_BIN:-}
fixtures=${DUNRA_FIXTURES:-}
if [[ -z "$bin" || ! -x "$bin/dunratool" || -z "$fixtures" ]]; then
  echo "skipped: dunratool not built or fixtures unknown"
  exit 77
fi
tool="$bin/dunratool"
order="$fixtures/records/order_A12.ord"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect_rc() {
  local want=$1
  shift
  "$@" >"$scratch/out" 2>"$scratch/err"
  local rc=$?
  [[ $rc == "$want" ]] || fail "$* exited $rc, want $want: $(cat "$scratch/err")"
}
out_has() { grep -qF -- "$1" "$scratch/out" || fail "stdout lacks '$1': $(head -c 400 "$scratch/out")"; }
err_has() { grep -qF -- "$1" "$scratch/err" || fail "stderr lacks '$1': $(cat "$scratch/err")"; }

expect_rc 0 "$tool" --help
for sub in ini ini-normalize ini-from-json record hjson; do out_has "dunratool $sub"; done
expect_rc 2 "$tool"
expect_rc 2 "$tool" frobnicate
expect_rc 2 "$tool" ini
expect_rc 2 "$tool" record order
expect_rc 2 "$tool" record invoice "$order"

# ini: UTF-8 JSON of the cp1250 file, sections in file order.
expect_rc 0 "$tool" ini "$order"
out_has '"Surname": "Šťastný"'
out_has '"Volume": "7,5"'
out_has '"Comment": "Pozor; vjezd z ulice Křížová"'
[[ $(grep -o '"Order"\|"Recipe"' "$scratch/out" | tr '\n' ' ') == '"Order" "Recipe" ' ]] ||
  fail "sections out of order"

# A bad file: every bad line listed, exit 1, nothing on stdout.
printf '[Order]\nok=1\nbogus\nalso bogus\n' >"$scratch/bad.ini"
expect_rc 1 "$tool" ini "$scratch/bad.ini"
err_has "bad.ini"
err_has "[line 3]"
err_has "[line 4]"
[[ -s "$scratch/out" ]] && fail "output on a failed read"
printf '[Order]\nName=\x98\n' >"$scratch/undefined.ini"
expect_rc 1 "$tool" ini "$scratch/undefined.ini"
err_has "undefined.ini"
expect_rc 1 "$tool" ini "$scratch/missing.ini"

# ini-normalize: the writer's layout in cp1250 bytes (Š is 0x8A there).
expect_rc 0 "$tool" ini-normalize "$order"
grep -q $'^Surname=\x8A' "$scratch/out" || fail "ini-normalize is not cp1250"
grep -q $'\r' "$scratch/out" && fail "ini-normalize wrote CR"
head -n 1 "$scratch/out" | grep -qx '\[Order\]' || fail "ini-normalize kept the comment"
cp "$scratch/out" "$scratch/normal.ini"
expect_rc 0 "$tool" ini-normalize "$scratch/normal.ini"
cmp -s "$scratch/out" "$scratch/normal.ini" || fail "normalizing twice changed the file"

# ini-from-json: the section writer, materials spread over prefixed keys.
echo '{"Sequence": 3, "Volume": 2.5, "Ok": true, "Gone": null, "Tiny": 0.00001,
  "materials": [{"Name": "Písek", "Weight": 600.0, "_k_orig": "Aggregate1", "_type": "Aggregate"}]}' |
  "$tool" ini-from-json Batch_Request >"$scratch/out" 2>"$scratch/err" || fail "ini-from-json failed"
want=$(printf '[Batch_Request]\nSequence=3\nVolume=2.5\nOk=True\nGone=\nTiny=1e-05\nAggregate1_Name=P\xedsek\nAggregate1_Weight=600.0\n\n')
[[ "$(cat "$scratch/out")" == "$want" ]] || fail "ini-from-json wrote: $(cat -A "$scratch/out")"
echo '[1, 2]' | "$tool" ini-from-json S >/dev/null 2>&1 && fail "ini-from-json took a list"

# record: typed values, materials, timestamps; null for a missing section.
expect_rc 0 "$tool" record order "$order"
out_has '"Volume": 7.5'
out_has '"t": 1706774700.0'
expect_rc 0 "$tool" record recipe "$order"
out_has '"_k_orig": "Aggregate1"'
out_has '"Weight": 850.5'
expect_rc 0 "$tool" record batch_request "$order"
[[ "$(cat "$scratch/out")" == "null" ]] || fail "missing section did not print null"
expect_rc 0 "$tool" record order "$order" --section Recipe
out_has '"Name": "C 25/30 XC2 S3 Dmax 16"'
printf '[Batch_Request]\nSequence=2.0\n' >"$scratch/x.brq"
expect_rc 1 "$tool" record batch_request "$scratch/x.brq"
err_has "Sequence"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "dunratool checks passed"
