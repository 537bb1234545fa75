#!/usr/bin/env bash
# The HTTP server against nginx on one small static file, both measured in the
# same run with wrk (persistent connections): the manager's server (through
# bench's http_demo_server: the same router, static files and access log at
# DEBUG as the manager) should serve at least half as many requests per second.
# Installs nginx and wrk for the benchmark when they are missing.
#
#   bench/static_vs_nginx.sh [build-dir]      (default: build)
# Environment: DURATION (10s), CONNECTIONS (16), THREADS (2) for wrk.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-16}
threads=${THREADS:-2}

if ! command -v wrk >/dev/null || ! command -v nginx >/dev/null; then
  apt-get install -y -o DPkg::Lock::Timeout=600 nginx wrk >/dev/null
fi

cmake --build "$build" --target http_demo_server >/dev/null
server_bin=$build/bench/http_demo_server

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# One small file in a folder both servers serve.
mkdir -p "$work/static" "$work/nginx/logs"
head -c 2048 "$root/dunramanager/web/static/style.css" >"$work/static/small.css"
chmod -R a+rX "$work/static"

"$server_bin" --port 0 --static "$work/static" --captions "$root/dunramanager/web/captions.json" \
  --log "$work/demo.log" >"$work/port" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
  grep -q '^port ' "$work/port" 2>/dev/null && break
  sleep 0.1
done
ours=$(sed -n 's/^port //p' "$work/port")
[[ -n "$ours" ]] || { echo "the demo server did not start" >&2; exit 1; }

# nginx on a free port, in the foreground, logging each access like ours.
theirs=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log $work/nginx/logs/access.log;
  sendfile on;
  keepalive_requests 1000000;
  types { text/css css; }
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$theirs;
    location /static/ { alias $work/static/; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$theirs/static/small.css" && break
  sleep 0.1
done

rps() {
  wrk -t"$threads" -c"$connections" -d"$duration" "$1" | awk '/^Requests\/sec:/ {print $2}'
}
ours_rps=$(rps "http://127.0.0.1:$ours/static/small.css")
theirs_rps=$(rps "http://127.0.0.1:$theirs/static/small.css")
ratio=$(awk -v a="$ours_rps" -v b="$theirs_rps" 'BEGIN { printf "%.2f", a / b }')
echo "small static file (2 KiB), wrk -t$threads -c$connections -d$duration:"
echo "  our server: $ours_rps requests/s"
echo "  nginx:      $theirs_rps requests/s"
echo "  ratio:      $ratio (target: at least 0.50)"
