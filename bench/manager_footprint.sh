#!/usr/bin/env bash
# What the manager costs the panel PC it shares with the plant's other
# programs: the time from start to the web port answering, the CPU it uses
# while idle with a full queue, and its resident memory.
#
# The real manager on a scratch copy of the demo plant400:
#   1. start-up: from the exec to the first answer on the web port (an empty
#      queue), measured by a poller that tries every 2 ms;
#   2. idle: 50 queued orders (copies of the demo orders under fresh numbers,
#      none confirmed), no web clients; the CPU time of the process over
#      IDLE_SECONDS (default 60) from /proc, as a share of one core;
#   3. memory: VmRSS and VmHWM after 100 queued orders.
#
# Run: DUNRA_BIN=build/bin bench/manager_footprint.sh
# Prints one line per figure; exits 1 when a step fails (not for a figure
# over its target: the figures are for the reader).
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/tools/scratch_plant.sh" footprint
idle_seconds=${IDLE_SECONDS:-60}
cd "$p/manager"  # the manager finds its captions in its working directory

dis=$p/comm/dis_man
ans=$p/comm/man_dis
mkdir -p "$p/state"
cat >"$state" <<JSON
{"dis_man_dir": "$dis", "man_dis_dir": "$ans"}
JSON

# Start-up: the poller starts the manager itself, so that the clock starts
# at the exec and not at a shell's fork.
python3 - "$bin/manager" "$root" >"$root/startup.txt" <<'PY' || { echo "FAIL: manager did not answer"; exit 1; }
import os, socket, subprocess, sys, time
exe, root = sys.argv[1], sys.argv[2]
t0 = time.monotonic()
proc = subprocess.Popen([exe, "--no-gui"], stderr=open(os.path.join(root, "stderr"), "w"))
while time.monotonic() - t0 < 10:
    try:
        with socket.create_connection(("127.0.0.1", 7779), timeout=0.5) as s:
            s.sendall(b"GET /orders HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            if s.recv(16).startswith(b"HTTP/1.1 "):
                print(proc.pid, round((time.monotonic() - t0) * 1000, 1))
                sys.exit(0)
    except OSError:
        pass
    time.sleep(0.002)
proc.kill()
sys.exit(1)
PY
read -r pid startup_ms <"$root/startup.txt"
echo "start-up to the web port answering: $startup_ms ms"

# drop FIRST LAST: queue orders QFIRST..QLAST as the dispatch program would
# (temporary name, then a rename), and wait until each is accepted.
drop() {
  local demo=(B101 B102 B103 B104) i id
  for ((i = $1; i <= $2; i++)); do
    id=$(printf 'Q%03d' "$i")
    sed "s/^Number=B10[0-9]/Number=$id/" "$src/demo/orders/${demo[i % 4]}.ord" >"$dis/$id.ord_"
    mv "$dis/$id.ord_" "$dis/$id.ord"
  done
  for _ in $(seq 600); do
    [[ $(find "$ans" -name 'Q*.acc' | wc -l) -ge $2 ]] && return 0
    sleep 0.1
  done
  echo "FAIL: only $(find "$ans" -name 'Q*.acc' | wc -l) of $2 orders accepted"
  exit 1
}

# cpu_ticks: user + system time of the manager in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

drop 1 50
sleep 5  # the intake's last writes and the first checks of the new orders
t0=$(date +%s.%N)
c0=$(cpu_ticks)
sleep "$idle_seconds"
c1=$(cpu_ticks)
t1=$(date +%s.%N)
python3 -c "
hz = $(getconf CLK_TCK)
print(f'idle with 50 queued orders: {($c1 - $c0) / hz / ($t1 - $t0) * 100:.3f} % of one core over {$t1 - $t0:.1f} s')"

drop 51 100
sleep 3
awk '/^VmRSS|^VmHWM/ {printf "%s %.1f MB\n", $1, $2 / 1024}' "/proc/$pid/status" |
  sed 's/^/with 100 queued orders: /'
echo "threads: $(ls "/proc/$pid/task" | wc -l)"

# The poller started the manager, so this shell cannot wait for it: Ctrl+C
# and watch it go.
kill -INT "$pid"
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$pid" 2>/dev/null && { echo "FAIL: manager still running 10 s after SIGINT"; exit 1; }
pid=
