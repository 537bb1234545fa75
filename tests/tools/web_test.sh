#!/usr/bin/env bash
# The web service of the real manager on port 7779, driven with curl: the
# pages, an action posted to the loop, CORS preflight, the static cache rule,
# /health, the live stream, and a shutdown with a stream client still
# connected that ends promptly and ends that client's stream.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/scratch_plant.sh" web_test
cd "$p/manager"
command -v curl >/dev/null || { echo "skipped: curl missing"; exit 77; }
if (exec 3<>/dev/tcp/127.0.0.1/7779) 2>/dev/null; then
  echo "skipped: port 7779 is taken by another program"
  exit 77
fi

"$bin/manager" 2>"$root/stderr" &
pid=$!
url=http://127.0.0.1:7779
for _ in $(seq 100); do
  curl -s -o /dev/null --max-time 1 "$url/health" && break
  sleep 0.05
done

# check NAME WANT CMD...: the command's output must contain WANT.
check() {
  local name=$1 want=$2 got
  shift 2
  got=$("$@" 2>&1)
  [[ $got == *"$want"* ]] || fail "$name: want '$want' in: ${got:0:300}"
}

check "queue page" 'id="content"' curl -s "$url/300"
check "queue page static url" 'href="./static/style.css?v=' curl -s "$url/300"
check "dialog title" '<title>A 12&amp;</title>' curl -s "$url/order_dialog/A%2012%26"
check "dialog static url" 'href="../static/style.css?v=' curl -s "$url/order_dialog/A12"
check "orders" '[]' curl -s "$url/orders"
check "health" '"loop": "running"' curl -s "$url/health"
check "produce answered" '200' curl -s -o /dev/null -w '%{http_code}' -X POST "$url/orders/W1/produce"
check "GET produce" '405' curl -s -o /dev/null -w '%{http_code}' "$url/orders/W1/produce"
check "move -1" '404' curl -s -o /dev/null -w '%{http_code}' -X POST "$url/orders/W1/move_to/-1"
check "body too large" '413' curl -s -o /dev/null -w '%{http_code}' -X POST \
  -H 'Content-Type: application/json' --data-binary @<(head -c 1100000 /dev/zero) \
  "$url/orders/W1/produce"
check "preflight origin" 'Access-Control-Allow-Origin: *' curl -s -i -X OPTIONS \
  -H 'Origin: http://elsewhere' -H 'Access-Control-Request-Method: POST' \
  -H 'Access-Control-Request-Headers: content-type' "$url/orders/W1/produce"
check "preflight headers" 'Access-Control-Allow-Headers: content-type' curl -s -i -X OPTIONS \
  -H 'Origin: http://elsewhere' -H 'Access-Control-Request-Method: POST' \
  -H 'Access-Control-Request-Headers: content-type' "$url/orders/W1/produce"
check "static with v" 'max-age=31536000' curl -s -i "$url/static/style.css?v=1"
check "stream first line" 'data: {"data":' curl -s -N --max-time 1 "$url/stream"
sleep 0.2
grep -q 'msg: order_produce \["W1",{}\]\|msg: order_produce \["W1", {}\]' "$log" ||
  fail "produce not carried to the loop: $(grep 'order_produce' "$log" | head -2)"

# Shutdown with a stream client connected: both end within about 2 s.
curl -s -N "$url/stream" >"$root/stream.out" &
client=$!
sleep 0.3
touch quit
t0=$(date +%s%N)
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then
  fail "manager still running 5 s after the quit file"
  kill -9 "$pid"
fi
wait "$pid"
rc=$?
pid=
[[ $rc == 0 ]] || fail "manager exited $rc"
took_ms=$((($(date +%s%N) - t0) / 1000000))
((took_ms < 3000)) || fail "shutdown took ${took_ms} ms"
for _ in $(seq 40); do
  kill -0 "$client" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$client" 2>/dev/null; then
  fail "stream client still connected after the shutdown"
  kill "$client"
fi
grep -q '^data: ' "$root/stream.out" || fail "stream client got no line"
grep -q "DEBUG: removed stream (currently 0)" "$log" || fail "stream removal not logged"
[[ $(tail -1 "$log") == *": INFO: exit" ]] || fail "log does not end with exit"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok"
