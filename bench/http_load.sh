#!/usr/bin/env bash
# Load test of the HTTP layer: builds bench's http_demo_server, starts it on an
# ephemeral loopback port with the manager's static folder and captions, and
# runs wrk (persistent connections, gzip accepted) against "/orders" and a
# static file. Prints requests per second and latency percentiles per URL.
#
#   bench/http_load.sh [build-dir]      (default: build)
# Environment: DURATION (10s), CONNECTIONS (16), THREADS (2) for wrk;
# HTTP_DEMO_SERVER names an already built demo server instead of building one.
set -euo pipefail

if ! command -v wrk >/dev/null 2>&1; then
  echo "http_load: wrk is not installed (Debian package \"wrk\": apt-get install wrk)" >&2
  exit 77
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-16}
threads=${THREADS:-2}

server_bin=${HTTP_DEMO_SERVER:-}
if [[ -z "$server_bin" ]]; then
  cmake --build "$build" --target http_demo_server >/dev/null
  server_bin=$build/bench/http_demo_server
fi

work=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The demo logs like the manager: every access line at DEBUG into its file.
"$server_bin" --port 0 --static "$root/dunramanager/web/static" \
  --captions "$root/dunramanager/web/captions.json" --log "$work/demo.log" \
  >"$work/port" 2>/dev/null &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^port ' "$work/port" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^port //p' "$work/port")
[[ -n "$port" ]] || { echo "http_load: the demo server did not start" >&2; exit 1; }

echo "http_load: wrk -t$threads -c$connections -d$duration on [::1]:$port (demo server pid $server_pid)"
printf '%-34s %12s %9s %9s %9s %9s %8s\n' URL "requests/s" p50 p75 p90 p99 errors
for path in /orders /captions "/static/style.css?v=1" /static/favicon.ico; do
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency \
        -H "Accept-Encoding: gzip, deflate" "http://[::1]:$port$path")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  pct() { awk -v p="$1" '$1 == p {print $2}' <<<"$out"; }
  errors=$(awk '/Socket errors|Non-2xx/ {n++} END {print n ? "yes" : "none"}' <<<"$out")
  printf '%-34s %12s %9s %9s %9s %9s %8s\n' "$path" "$rps" "$(pct 50%)" "$(pct 75%)" \
    "$(pct 90%)" "$(pct 99%)" "$errors"
done
# One response of each kind, to show what the clients got.
echo
for path in /orders /captions; do
  echo "--- GET $path (Accept-Encoding: gzip)"
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.1\r\nHost: bench\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n' "$path" >&3
  sed -n '/^\r$/q;p' <&3 | tr -d '\r'
  exec 3<&-
done
