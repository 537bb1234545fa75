#!/usr/bin/env bash
# `dunratool hjson`: a small plant's structure.hjson comes out as the JSON the
# manager reads; a syntax error exits with 1 and names line and column; a
# wrong command line exits with 2. Exit 77: skipped.
set -u

if [[ -z "${DUNRA_BIN:-}" || -z "${DUNRA_FIXTURES:-}" ]]; then
  echo "skipped: DUNRA_BIN and DUNRA_FIXTURES are set by CTest" >&2
  exit 77
fi
tool="$DUNRA_BIN/dunratool"
fixture="$DUNRA_FIXTURES/hjson/structure.hjson"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The fixture, as JSON.
if ! "$tool" hjson "$fixture" >"$scratch/out.json" 2>"$scratch/err"; then
  fail "fixture rejected: $(cat "$scratch/err")"
elif command -v python3 >/dev/null; then
  python3 - "$scratch/out.json" <<'EOF' || fail "fixture output differs (above)"
import json, sys
v = json.load(open(sys.argv[1], encoding="utf-8"))
checks = [
    ("node order", list(v), ["General", "AggregateSilo1", "AggregateSilo2", "AggregateBin1",
                             "AggregateScale1", "Conveyer1", "CementSilo1", "CementBin1",
                             "CementScale1", "WaterSilo1", "WaterFlowmeter1", "Mixer1", "Final"]),
    ("quoteless text", v["General"]["__plant_name"], "Demo plant Hřebeč"),
    ("''' text", v["General"]["note"], "Commissioned 2024.\n  Aggregates: gravel and sand."),
    ("float", v["AggregateSilo1"]["humidity_theoretical"], 4.5),
    ("integer stays integer", type(v["AggregateSilo2"]["humidity_theoretical"]).__name__, "int"),
    ("0.0 stays float", type(v["AggregateBin1"]["flush_weight"]).__name__, "float"),
    ("quoted text", v["AggregateSilo2"]["sig_open"], "!IORSH_DO_002"),
    ("list", v["Conveyer1"]["sigs_run"], ["IORSH_DO_010", "IORSH_DO_011"]),
    ("mixer", v["Mixer1"], {"_type": "Mixer", "sink": "Final", "volume": 1.5,
                            "autostop_timeout": 600}),
    ("one-line node", v["CementScale1"], {"_type": "Scale", "range": 800}),
]
bad = [(name, got, want) for name, got, want in checks if got != want]
for name, got, want in bad:
    print(f"{name}: got {got!r}, want {want!r}", file=sys.stderr)
sys.exit(1 if bad else 0)
EOF
else
  for want in '"__plant_name": "Demo plant Hřebeč"' \
              '"note": "Commissioned 2024.\n  Aggregates: gravel and sand."' \
              '"humidity_theoretical": 4.5' '"humidity_theoretical": 3,' \
              '"flush_weight": 0.0' '"sig_open": "!IORSH_DO_002"' '"volume": 1.5'; do
    grep -qF -- "$want" "$scratch/out.json" || fail "output lacks $want"
  done
fi

# A syntax error: exit 1, line and column on stderr, nothing on stdout.
cat >"$scratch/broken.hjson" <<'EOF'
{
  Mixer1: {
    _type: Mixer
    mixer volume: 1.5
  }
}
EOF
"$tool" hjson "$scratch/broken.hjson" >"$scratch/out" 2>"$scratch/err"
rc=$?
[[ $rc == 1 ]] || fail "broken file: exit $rc, want 1"
grep -q "broken.hjson: .* at line 4 column 11" "$scratch/err" ||
  fail "broken file: stderr lacks file, line and column: $(cat "$scratch/err")"
[[ ! -s "$scratch/out" ]] || fail "broken file: output on stdout"

# A missing file: exit 1, named on stderr.
"$tool" hjson "$scratch/missing.hjson" >/dev/null 2>"$scratch/err"
rc=$?
[[ $rc == 1 ]] || fail "missing file: exit $rc, want 1"
grep -q "missing.hjson" "$scratch/err" || fail "missing file not named: $(cat "$scratch/err")"

# Wrong argument count: usage, exit 2.
"$tool" hjson >/dev/null 2>&1
rc=$?
[[ $rc == 2 ]] || fail "no FILE: exit $rc, want 2"
"$tool" hjson "$fixture" "$fixture" >/dev/null 2>&1
rc=$?
[[ $rc == 2 ]] || fail "two FILEs: exit $rc, want 2"

[[ $failures == 0 ]] && echo "ok"
exit $((failures > 0))
