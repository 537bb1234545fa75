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
# ROUNDS (3). MANAGER=1 measures the real manager of each build instead (on a
# scratch demo plant, started afresh for each turn, its loop ticking and its
# log at the configured level, in a network namespace of its own), on one of
# its own static files (desk.js, 1 KiB), which nginx then serves too.
set -euo pipefail

if [[ -n ${MANAGER:-} && -z ${DUNRA_OWN_NETWORK:-} ]]; then
  unshare -n true 2>/dev/null ||
    { echo "MANAGER=1 needs a network namespace of its own (root)" >&2; exit 2; }
  exec bash "$(dirname "$0")/../tests/tools/own_network.sh" bash "$0" "$@"
fi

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
file=small.css
if [[ -n ${MANAGER:-} ]]; then
  file=desk.js
  cp "$root/dunramanager/web/static/desk.js" "$work/static/"
else
  head -c 2048 "$root/dunramanager/web/static/style.css" >"$work/static/small.css"
fi
chmod -R a+rX "$work/static"

# start_manager I: the manager of build I on a fresh scratch plant, port
# 7779, its log in $work/demoI.log; waits until it serves.
start_manager() {
  local b=${builds[$1]} plant=$work/plant$1
  rm -rf "$plant"
  mkdir -p "$plant/dunra300"/comm/{dis_man,man_dis,man_ctr,ctr_man} "$plant/dunra300"/{set,manager}
  cp "$root"/demo/plant400/{structure,parameters}.hjson "$plant/dunra300/set/"
  cp "$root"/demo/plant400/placemnt.ini "$plant/dunra300/comm/"
  cp "$b/bin/captions.json" "$plant/dunra300/manager/"
  export DUNRA_ROOT=$plant VEMO_SHM=/dunra_static_bench_$$
  "$b/bin/vemoctl" create "$root/demo/shm_items.txt" >/dev/null
  (cd "$plant/dunra300/manager" && exec "$b/bin/manager" --no-gui 2>/dev/null) &
  manager_pid=$!
  pids+=("$manager_pid")
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:7779/static/$file" && break
    sleep 0.1
  done
  ports[$1]=7779
}
stop_manager() {
  kill -INT "$manager_pid"
  wait "$manager_pid" 2>/dev/null || true
  cat "$work/plant$1/dunra300/log/manager.log" >>"$work/demo$1.log"
  "${builds[$1]}/bin/vemoctl" remove >/dev/null 2>&1 || true
}

ports=()
for i in "${!builds[@]}"; do
  [[ -n ${MANAGER:-} ]] && continue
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
  curl -s -o /dev/null "http://127.0.0.1:$theirs/static/$file" && break
  sleep 0.1
done

# rps URL LOGFILE: requests per second, and whether LOGFILE gained an access
# line for every response wrk counted.
rps() {
  local before after out done_n
  before=$(cat "$2" 2>/dev/null | grep -c "\"GET /static/$file HTTP/1.1\" 200" || true)
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" "$1")
  after=$(cat "$2" 2>/dev/null | grep -c "\"GET /static/$file HTTP/1.1\" 200" || true)
  done_n=$(awk '/requests in/ {print $1}' <<<"$out")
  if ((after - before < done_n)); then
    echo "only $((after - before)) access lines for $done_n responses in $2" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}
# rps_only URL: "REQUESTS_PER_S RESPONSES"; check_lines LOG N: LOG holds an
# access line for all N responses (counted over the whole log: each turn's
# manager starts with an empty one and its lines are appended).
rps_only() {
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" "$1")
  echo "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out") $(awk '/requests in/ {print $1}' <<<"$out")"
}
declare -A logged_before
check_lines() {
  local n
  n=$(grep -c "\"GET /static/$file HTTP/1.1\" 200" "$1" || true)
  if ((n - ${logged_before[$1]:-0} < $2)); then
    echo "only $((n - ${logged_before[$1]:-0})) access lines for $2 responses in $1" >&2
    exit 1
  fi
  logged_before[$1]=$n
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

declare -A got
for ((r = 1; r <= rounds; r++)); do
  for i in "${!builds[@]}"; do
    if [[ -n ${MANAGER:-} ]]; then
      # The manager's log is counted once it has stopped and flushed it.
      start_manager "$i"
      out=$(rps_only "http://127.0.0.1:7779/static/$file")
      stop_manager "$i"
      check_lines "$work/demo$i.log" "${out#* }"
      got[$i]+=" ${out% *}"
    else
      got[$i]+=" $(rps "http://127.0.0.1:${ports[$i]}/static/$file" "$work/demo$i.log")"
    fi
  done
  got[nginx]+=" $(rps "http://127.0.0.1:$theirs/static/$file" "$work/nginx/logs/access.log")"
done

nginx_rps=$(median ${got[nginx]})
echo "small static file ($file${MANAGER:+, the real manager}), wrk -t$threads -c$connections -d$duration, $rounds rounds, medians:"
echo "  nginx (1 worker):    $nginx_rps requests/s  (${got[nginx]# })"
for i in "${!builds[@]}"; do
  m=$(median ${got[$i]})
  ratio=$(awk -v a="$m" -v b="$nginx_rps" 'BEGIN { printf "%.2f", a / b }')
  echo "  ${builds[$i]}: $m requests/s  (${got[$i]# }), ratio $ratio (target: at least 0.80)"
done
echo "  load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
