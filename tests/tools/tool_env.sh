# Sourced by the dunratool scripts that read JSON output: skips (exit 77)
# when dunratool or python3 is missing, gives a scratch DUNRA_ROOT so the
# fixed search places of a plant PC stay out of reach, and sets tool, demo,
# scratch and fail(). finish ends the script with the count of failures.

bin=${DUNRA_BIN:-}
if [[ -z "$bin" || ! -x "$bin/dunratool" ]]; then
  echo "skipped: dunratool not built (DUNRA_BIN='$bin')"
  exit 77
fi
if ! command -v python3 >/dev/null; then
  echo "skipped: python3 is needed to check the JSON"
  exit 77
fi
tool="$bin/dunratool"
demo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../demo" && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export DUNRA_ROOT="$scratch/root"
mkdir -p "$DUNRA_ROOT"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

finish() {
  if ((failures)); then
    echo "$failures failure(s)"
    exit 1
  fi
  echo "$1: ok"
  exit 0
}
