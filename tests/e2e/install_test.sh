#!/usr/bin/env bash
# The installed tree: the build installed under two prefixes into scratch
# DESTDIRs (cmake --install, as make install does) holds the programs,
# vemo.so, the web data identical to the sources, the systemd unit naming
# the installed manager and the logrotate snippet; the programs' RUNPATH
# points at the installed lib/. The manager installed for /usr then runs on
# the demo plant: pages, API, stream and static files answer from
# share/dunra, captions.json comes from there too (none in the working
# directory), vemo.so is the installed one. Last, logrotate with the
# package's snippet rotates the running manager's log, and the manager goes
# on writing into manager.log (copytruncate: it never reopens the file).
set -u

source "$(dirname "${BASH_SOURCE[0]}")/../tools/scratch_plant.sh" install_test
build=$(cd "$bin/.." && pwd)
[[ -f $build/cmake_install.cmake ]] || { echo "skipped: no install rules in $build"; exit 77; }
command -v curl >/dev/null || { echo "skipped: curl missing"; exit 77; }
url=http://127.0.0.1:7779

# A sanitizer build finds vemo.so through LD_LIBRARY_PATH only (see
# tests/CMakeLists.txt): point it at the installed lib/.
[[ -n ${LD_LIBRARY_PATH:-} ]] && export LD_LIBRARY_PATH=$root/d-usr/usr/lib

programs="manager dunramanager_gui dunratool vemoctl plantsim"
# prefix, staging folder, where the logrotate snippet goes
while read -r prefix stage etc; do
  d=$root/$stage
  DESTDIR=$d cmake --install "$build" --prefix "$prefix" >"$root/install.out" 2>&1 ||
    { fail "install for $prefix: $(tail -3 "$root/install.out")"; continue; }
  i=$d$prefix
  for f in $programs; do
    [[ -x $i/bin/$f ]] || fail "$prefix: bin/$f missing"
    readelf -d "$i/bin/$f" | grep -q 'RUNPATH.*\[\$ORIGIN/../lib\]' ||
      fail "$prefix: bin/$f RUNPATH: $(readelf -d "$i/bin/$f" | grep -E 'RPATH|RUNPATH')"
  done
  [[ -f $i/lib/vemo.so ]] || fail "$prefix: lib/vemo.so missing"
  # As the build tree serves them: the sources and the chart library.
  for sub in templates static; do
    diff -r "$bin/$sub" "$i/share/dunra/$sub" >/dev/null ||
      fail "$prefix: share/dunra/$sub differs from the build's: $(diff -rq "$bin/$sub" "$i/share/dunra/$sub" | head -2)"
  done
  cmp -s "$src/dunramanager/web/captions.json" "$i/share/dunra/captions.json" ||
    fail "$prefix: share/dunra/captions.json"
  unit=$i/lib/systemd/system/dunra-manager.service
  grep -qx "ExecStart=$prefix/bin/manager --no-gui" "$unit" 2>/dev/null ||
    fail "$prefix: unit's ExecStart: $(grep ExecStart "$unit" 2>&1)"
  cmp -s "$src/packaging/dunra-manager.logrotate" "$d$etc/logrotate.d/dunra-manager" ||
    fail "$prefix: no logrotate snippet in $etc/logrotate.d"
done <<EOT
/usr d-usr /etc
/opt/dunra d-opt /opt/dunra/etc
EOT

# The manager installed for /usr on the demo plant, with no captions.json in
# its working directory.
inst=$root/d-usr/usr
rm "$p/manager/captions.json"
cd "$p/manager"
"$inst/bin/manager" 2>"$root/stderr" &
pid=$!
for _ in $(seq 200); do
  curl -s -o /dev/null --max-time 1 "$url/health" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$pid" 2>/dev/null || { fail "installed manager ended: $(tail -3 "$root/stderr")"; exit 1; }

grep -q "INFO: using captions.json $inst/share/dunra/captions.json$" "$log" ||
  fail "captions not from share/dunra: $(grep 'captions' "$log" | head -3)"
grep -q " $inst/lib/vemo.so$" "/proc/$pid/maps" ||
  fail "vemo.so not the installed one: $(grep vemo "/proc/$pid/maps" | head -1)"
"$inst/bin/vemoctl" list >"$root/vemoctl.out" 2>&1 && [[ -s $root/vemoctl.out ]] ||
  fail "installed vemoctl: $(head -2 "$root/vemoctl.out")"

check() {  # check NAME WANT CMD...: the command's output contains WANT
  local name=$1 want=$2 got
  shift 2
  got=$("$@" 2>&1)
  [[ $got == *"$want"* ]] || fail "$name: want '$want' in: ${got:0:300}"
}
check "queue page" 'id="content"' curl -s "$url/300"
check "desk page" 'href="./static/style.css?v=' curl -s "$url/"
check "dialog page" '<title>A12</title>' curl -s "$url/order_dialog/A12"
check "orders" '[]' curl -s "$url/orders"
check "captions" '"' curl -s "$url/captions"
check "health" '"loop": "running"' curl -s "$url/health"
check "stream" 'data: {"data":' curl -s -N --max-time 1 "$url/stream"
curl -s -o "$root/style.css" "$url/static/style.css?v=1"
cmp -s "$root/style.css" "$src/dunramanager/web/static/style.css" || fail "static/style.css"
check "report page" 'static/chart.min.js' curl -s "$url/report"
check "chart library" 'Chart' curl -s "$url/static/chart.min.js"

# logrotate with the package's snippet, pointed at this plant's log.
if command -v logrotate >/dev/null; then
  sed "s#/dunra300/log/#$p/log/#g" "$src/packaging/dunra-manager.logrotate" >"$root/logrotate.conf"
  logrotate -f -s "$root/logrotate.state" "$root/logrotate.conf" 2>"$root/logrotate.err" ||
    fail "logrotate: $(head -3 "$root/logrotate.err")"
  grep -q "starting manager" "$p/log/manager.log.1" 2>/dev/null || fail "no rotated log"
  curl -s -o /dev/null -X POST "$url/orders/W1/produce"
  for _ in $(seq 40); do
    grep -q 'msg: order_produce' "$log" && break
    sleep 0.05
  done
  grep -q 'msg: order_produce' "$log" || fail "the manager lost its log after the rotation"
  grep -q 'msg: order_produce' "$p/log/manager.log.1" && fail "the manager wrote into the rotated log"
  [[ $(head -c 1 "$log" | od -An -tx1) != " 00" ]] || fail "rotated log starts with a hole"
else
  echo "note: logrotate missing; rotation not checked"
fi

stop
[[ $(tail -1 "$log") == *": INFO: exit" ]] || fail "log ends with '$(tail -1 "$log")'"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok"
