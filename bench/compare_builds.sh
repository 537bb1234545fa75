#!/usr/bin/env bash
# Byte-for-byte comparison of two builds: what dunratool prints for several
# hundred generated cases, and what the real manager hands to dispatch and
# control, shows on its pages, saves and logs on the demo plant with the plant
# simulator (bench/compare_builds.py says what is compared and masked).
#
#   bench/compare_builds.sh OLD_BIN NEW_BIN [options]
#   bench/compare_builds.sh --build REV NEW_BIN [options]   # OLD_BIN built from a git revision
#
# OLD_BIN and NEW_BIN are bin directories like build/bin (manager, dunratool,
# plantsim, vemoctl, vemo.so, captions.json, templates, static). The
# simulator and vemoctl of OLD_BIN serve both runs, so the peer stays the
# same. --build REV checks REV out into a git worktree under build-compare/
# (or $COMPARE_BUILD_DIR) and builds there only the programs needed; a
# later call with the same revision reuses it.
# Options: --only cases|run (the cases still take the saved states of one run
# of the old manager), --show N (differences shown per category,
# default 3), --jobs N (dunratool runs at a time, default 2), --keep (keep
# the work directory and say where).
# Exit 0 when everything is equal, 1 when something differs, 2 when the
# comparison could not be made. The manager binds port 7779: the script
# runs itself in a private network namespace (unshare -n, or unshare -rn
# when not root).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "$here/.." && pwd)

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

if [[ -z ${COMPARE_BUILDS_NETNS:-} ]]; then
  if [[ $(id -u) == 0 ]]; then ns=(unshare -n); else ns=(unshare -rn); fi
  exec env COMPARE_BUILDS_NETNS=1 "${ns[@]}" sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

old= new= rev= keep= py_args=()
while (($#)); do
  case $1 in
    --build) rev=${2:?--build takes a revision}; shift 2 ;;
    --only | --show | --jobs) py_args+=("$1" "${2:?$1 takes a value}"); shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) usage ;;
    -*) echo "compare_builds: unknown option $1" >&2; usage ;;
    *)
      if [[ -z $rev && -z $old ]]; then old=$1; elif [[ -z $new ]]; then new=$1; else usage; fi
      shift ;;
  esac
done
[[ -n $new && ( -n $old || -n $rev ) ]] || usage

# build_revision REV: the bin directory of REV, built when missing.
build_revision() {
  local sha dir tree out
  sha=$(git -C "$src" rev-parse --verify "$1^{commit}") || { echo "no revision $1" >&2; exit 2; }
  dir=${COMPARE_BUILD_DIR:-$src/build-compare}
  tree=$dir/src-${sha:0:12}
  out=$dir/build-${sha:0:12}
  mkdir -p "$dir"
  if [[ ! -d $tree ]]; then
    git -C "$src" worktree add --detach "$tree" "$sha" >&2 || exit 2
  fi
  if [[ ! -f $out/build.ninja ]]; then
    cmake -S "$tree" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 2
  fi
  echo "compare_builds: building $1 (${sha:0:12}) in $out" >&2
  cmake --build "$out" --target manager dunratool plantsim vemoctl >&2 || exit 2
  echo "$out/bin"
}

if [[ -n $rev ]]; then
  old=$(build_revision "$rev")
fi
for d in "$old" "$new"; do
  for f in manager dunratool plantsim vemoctl vemo.so captions.json templates static; do
    [[ -e $d/$f ]] || { echo "compare_builds: $d has no $f" >&2; exit 2; }
  done
done

work=$(mktemp -d "${TMPDIR:-/tmp}/compare_builds.XXXXXX")
if [[ -n $keep ]]; then
  trap 'echo "compare_builds: kept $work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
echo "compare_builds: old $old"
echo "compare_builds: new $new"
rc=0
python3 "$here/compare_builds.py" --old "$old" --new "$new" --src "$src" --work "$work" \
  "${py_args[@]}" || rc=$?
exit "$rc"
