#!/usr/bin/env bash
# The HTTP server against nginx on one small static file, both measured in the
# same run with wrk (persistent connections): the manager's server (through
# bench's http_demo_server: the same router, static files and access log at
# DEBUG as the manager) should serve at least 0.8 of nginx's requests per
# second. nginx runs one worker and writes an access line per request to a
# file, as our server does; afterwards our log must hold an access line for
# every response wrk counted. The servers take turns, ROUNDS times, and the
# medians are compared. Installs nginx and wrk when they are missing.
#
#   bench/static_vs_nginx.sh [build-dir [other-build-dir]]      (default: build)
# A second build directory (say, of an earlier commit) is measured in the same
# turns. Environment: DURATION (10s), CONNECTIONS (10), THREADS (2) for wrk;
# ROUNDS (3).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
builds=("${1:-$root/build}")
[[ -n ${2:-} ]] && builds+=("$2")
duration=${DURATION:-10s}
connections=${CONNECTIONS:-10}
threads=${THREADS:-2}
rounds=${ROUNDS:-3}

if ! command -v wrk >/dev/null || ! command -v nginx >/dev/null; then
  apt-get install -y -o DPkg::Lock::Timeout=600 nginx wrk >/dev/null
fi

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

ports=()
for i in "${!builds[@]}"; do
  b=${builds[$i]}
  cmake --build "$b" --target http_demo_server >/dev/null
  "$b/bench/http_demo_server" --port 0 --static "$work/static" \
    --captions "$root/dunramanager/web/captions.json" --log "$work/demo$i.log" \
    >"$work/port$i" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q '^port ' "$work/port$i" 2>/dev/null && break
    sleep 0.1
  done
  ports+=("$(sed -n 's/^port //p' "$work/port$i")")
  [[ -n "${ports[$i]}" ]] || { echo "the demo server of $b did not start" >&2; exit 1; }
done

# nginx on a free port, in the foreground, one worker, logging each access.
theirs=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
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

# rps URL LOGFILE: requests per second, and whether LOGFILE gained an access
# line for every response wrk counted.
rps() {
  local before after out done_n
  before=$(grep -c '"GET /static/small.css HTTP/1.1" 200' "$2" || true)
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" "$1")
  after=$(grep -c '"GET /static/small.css HTTP/1.1" 200' "$2" || true)
  done_n=$(awk '/requests in/ {print $1}' <<<"$out")
  if ((after - before < done_n)); then
    echo "only $((after - before)) access lines for $done_n responses in $2" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

declare -A got
for ((r = 1; r <= rounds; r++)); do
  for i in "${!builds[@]}"; do
    got[$i]+=" $(rps "http://127.0.0.1:${ports[$i]}/static/small.css" "$work/demo$i.log")"
  done
  got[nginx]+=" $(rps "http://127.0.0.1:$theirs/static/small.css" "$work/nginx/logs/access.log")"
done

nginx_rps=$(median ${got[nginx]})
echo "small static file (2 KiB), wrk -t$threads -c$connections -d$duration, $rounds rounds, medians:"
echo "  nginx (1 worker):    $nginx_rps requests/s  (${got[nginx]# })"
for i in "${!builds[@]}"; do
  m=$(median ${got[$i]})
  ratio=$(awk -v a="$m" -v b="$nginx_rps" 'BEGIN { printf "%.2f", a / b }')
  echo "  ${builds[$i]}: $m requests/s  (${got[$i]# }), ratio $ratio (target: at least 0.80)"
done
echo "  load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
