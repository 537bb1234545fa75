# Sourced by the scripts that run the manager together with the plant
# simulator: the programs, curl and python3 must be there (a missing one is a
# failure, not a skip, since the run would prove nothing), then the scratch
# plant of scratch_plant.sh (named after $1), and a cleanup that also ends a
# simulator left running ($sim_pid).

for f in manager plantsim vemoctl; do
  [[ -x ${DUNRA_BIN:-}/$f ]] || { echo "FAIL: $f is not built in '${DUNRA_BIN:-}'"; exit 1; }
done
source "$(dirname "${BASH_SOURCE[0]}")/scratch_plant.sh" "$1"
command -v curl >/dev/null || { echo "FAIL: curl is missing"; exit 1; }
command -v python3 >/dev/null || { echo "FAIL: python3 is missing"; exit 1; }
sim_pid=
trap 'cleanup; [[ -n "$sim_pid" ]] && kill -9 "$sim_pid" 2>/dev/null' EXIT
