#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with only its loopback
# interface up, where the machine allows one (as root): a manager started in
# it binds the fixed port 7779 while other tests run theirs side by side.
# Elsewhere (or when already inside one) the command runs as it is, and the
# tests that start a manager take turns (tests/CMakeLists.txt).
#
#   tests/tools/own_network.sh COMMAND [ARGS...]
# Sets DUNRA_OWN_NETWORK=1 for the command when it got a namespace.
if [[ -z ${DUNRA_OWN_NETWORK:-} ]] && unshare -n true 2>/dev/null; then
  export DUNRA_OWN_NETWORK=1
  exec unshare -n bash -c 'ip link set lo up && exec "$@"' own_network "$@"
fi
exec "$@"
