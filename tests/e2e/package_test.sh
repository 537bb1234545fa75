#!/usr/bin/env bash
# The Debian package: built with CPack from the build tree, it holds the
# programs, vemo.so, every web file of the sources, the systemd unit and the
# logrotate snippet (a conffile), and depends on the package of every shared
# library its programs link. As root (CI), it is then installed with dpkg:
# systemd-analyze verify accepts the installed unit, logrotate its snippet,
# and the installed manager runs on the demo plant with its web data and
# vemo.so from /usr; then the package is purged and nothing of it is left.
# One run at a time per machine (a lock beside the port lock); the install
# part is left out, with a note, when the package is already installed.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/../tools/scratch_plant.sh" package_test
build=$(cd "$bin/.." && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps readelf curl; do
  command -v $tool >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
[[ -f $build/CPackConfig.cmake ]] || { echo "skipped: no CPackConfig.cmake in $build"; exit 77; }
url=http://127.0.0.1:7779

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$root/pkg" >"$root/cpack.out" 2>&1 ||
  { fail "cpack: $(tail -5 "$root/cpack.out")"; exit 1; }
deb=$(ls "$root"/pkg/dunra_*.deb 2>/dev/null | head -1)
[[ -f $deb ]] || { fail "no package: $(tail -3 "$root/cpack.out")"; exit 1; }
echo "package: $(basename "$deb"), $(du -h "$deb" | cut -f1)"

# The files.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#; s#/$##' | sort >"$root/files"
want=(/usr/bin/manager /usr/bin/dunramanager_gui /usr/bin/dunratool /usr/bin/vemoctl
  /usr/bin/plantsim /usr/lib/vemo.so /usr/share/dunra/captions.json
  /usr/lib/systemd/system/dunra-manager.service /etc/logrotate.d/dunra-manager)
for f in "${want[@]}"; do
  grep -qx "$f" "$root/files" || fail "package lacks $f"
done
(cd "$src/dunramanager/web" && find templates static -type f) | while read -r f; do
  grep -qx "/usr/share/dunra/$f" "$root/files" || echo "$f"
done >"$root/missing_web"
[[ -s $root/missing_web ]] && fail "package lacks web files: $(tr '\n' ' ' <"$root/missing_web")"
dpkg-deb -I "$deb" conffiles 2>/dev/null | grep -qx /etc/logrotate.d/dunra-manager ||
  fail "the logrotate snippet is no conffile"

# Depends names the package of every library the programs link, or a name
# that package provides (the library's shlibs may name a virtual package).
x=$root/extracted
dpkg-deb -x "$deb" "$x"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# owner PATH: sets pkg to the installed package holding PATH (dpkg may know
# it under the other side of the merged /usr). Asked once per library: each
# dpkg -S reads dpkg's whole database, and the programs share most libraries.
declare -A owner_of=() provides_of=()
owner() {
  if [[ -z ${owner_of[$1]+set} ]]; then
    local alt=${1#/usr}
    [[ $alt == "$1" ]] && alt=/usr$1
    owner_of[$1]=$(dpkg -S "$1" "$alt" 2>/dev/null |
      awk -v a="$1" -v b="$alt" '$NF == a || $NF == b {sub(/:.*/, ""); print; exit}')
  fi
  pkg=${owner_of[$1]}
}
for elf in "$x"/usr/bin/* "$x"/usr/lib/vemo.so; do
  ldd "$elf" >"$root/ldd.out" 2>&1
  for lib in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    # "lib => path (address)", or for the loader "path (address)"
    path=$(awk -v l="$lib" '($1 == l && $2 == "=>") {print $3; exit}
                            substr($1, length($1) - length(l)) == "/" l {print $1; exit}' "$root/ldd.out")
    pkg=
    [[ -n $path ]] && owner "$path"
    if [[ -z $pkg ]]; then
      fail "$(basename "$elf"): no installed package holds $lib (${path:-not found})"
      continue
    fi
    [[ -n ${provides_of[$pkg]+set} ]] ||
      provides_of[$pkg]=$(dpkg-query -W -f='${Provides}' "$pkg" | sed 's/([^)]*)//g; s/,/ /g')
    names="$pkg ${provides_of[$pkg]}"
    ok=
    for n in $names; do
      [[ ", $depends," =~ [,\|]\ "$n"[\ ,] ]] && ok=1
    done
    [[ -n $ok ]] || fail "$(basename "$elf"): Depends lacks $pkg (for $lib)"
  done
done

# The rest needs root and dpkg; in CI it runs as root on a clean machine.
if [[ $(id -u) != 0 ]]; then
  echo "note: not root; the package was not installed"
else
  exec 9>/tmp/dunra-package-test.lock
  flock -w 900 9 || { fail "package test lock not taken in 15 min"; exit 1; }
  # dpkg CMD...: retries while another installation holds dpkg's lock.
  dpkg_wait() {
    local out
    for _ in $(seq 300); do
      out=$(dpkg "$@" 2>&1) && return 0
      [[ $out == *lock* ]] || { echo "$out"; return 1; }
      sleep 2
    done
    echo "$out"
    return 1
  }
  if dpkg-query -W -f='${Status}' dunra 2>/dev/null | grep -q "ok installed"; then
    echo "note: the package dunra is installed on this machine already; not replaced"
  else
    installed=
    purge() {
      [[ -n $installed ]] || return 0
      dpkg_wait --purge dunra >"$root/purge.out" || fail "purge: $(tail -3 "$root/purge.out")"
      installed=
    }
    trap 'purge; cleanup' EXIT
    installed=1
    dpkg_wait -i "$deb" >"$root/dpkg.out" || { fail "dpkg -i: $(tail -5 "$root/dpkg.out")"; exit 1; }
    dpkg -L dunra | sort >"$root/listed"
    for f in "${want[@]}"; do
      grep -qx "$f" "$root/listed" || fail "dpkg -L lacks $f"
    done
    [[ $(/usr/bin/manager --version) == "18.5" ]] || fail "/usr/bin/manager --version"
    if command -v systemd-analyze >/dev/null; then
      systemd-analyze verify /usr/lib/systemd/system/dunra-manager.service >"$root/verify.out" 2>&1 ||
        fail "systemd-analyze verify: $(cat "$root/verify.out")"
      [[ -s $root/verify.out ]] && fail "systemd-analyze verify complains: $(cat "$root/verify.out")"
    else
      fail "systemd-analyze missing (package systemd)"
    fi
    if command -v logrotate >/dev/null; then
      logrotate -d /etc/logrotate.d/dunra-manager >"$root/logrotate.out" 2>&1 ||
        fail "logrotate rejects the snippet: $(grep -i error "$root/logrotate.out" | head -3)"
      grep -qi "error" "$root/logrotate.out" &&
        fail "logrotate: $(grep -i error "$root/logrotate.out" | head -3)"
    fi

    # The installed manager on the demo plant, as the unit starts it.
    rm -f "$p/manager/captions.json"
    cd "$p/manager"
    env -u LD_LIBRARY_PATH /usr/bin/manager --no-gui 2>"$root/stderr" &
    pid=$!
    for _ in $(seq 200); do
      curl -s -o /dev/null --max-time 1 "$url/health" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    curl -s "$url/300" | grep -q 'id="content"' || fail "installed manager: no queue page"
    curl -s -o /dev/null -w '%{http_code}' "$url/static/queue.js" | grep -qx 200 ||
      fail "installed manager: no static file"
    grep -q "INFO: using captions.json /usr/share/dunra/captions.json$" "$log" ||
      fail "captions not from /usr/share/dunra"
    grep -q " /usr/lib/vemo.so$" "/proc/$pid/maps" ||
      fail "vemo.so not /usr/lib/vemo.so: $(grep vemo "/proc/$pid/maps" | head -1)"
    stop
    cd "$root"

    purge
    for f in /usr/bin/manager /usr/lib/vemo.so /usr/share/dunra /etc/logrotate.d/dunra-manager \
      /usr/lib/systemd/system/dunra-manager.service; do
      [[ -e $f ]] && fail "$f left after purge"
    done
    dpkg-query -W -f='${Status}' dunra 2>/dev/null | grep -q "ok installed" &&
      fail "dunra still installed"
  fi
fi

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok"
