#!/usr/bin/env bash
# Builds the Debian packages, installs them as a user would, and uses only what they installed
# (run as root on Debian 12; CI runs it as the last step of scripts/test.sh):
#
#   bash scripts/package-test.sh [OUTPUT_DIR]     default: a fresh folder under /tmp
#   bash scripts/package-test.sh --built DIR      packages that scripts/package.sh left in DIR
#
#  - no file of the packages is a tests' copy with widened answer windows (check-shipped.sh);
#  - vantrel-cli installed alone: no Qt library among what it depends on or what its programs
#    load, and no window program;
#  - vantrel-cli --version and man -w vantrel-cli;
#  - a whole download from the installed vantrel-cli to the installed vantrel-sim, both run by
#    a user made for the test, whose settings must then sit in ~/.config/vantrel/ and nowhere
#    in /usr;
#  - the library found through pkg-config, linked by a small program and loaded by the host
#    example (examples/host/host.c built against the installed header);
#  - the packages removed again, and nothing of them left.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
built=""
if [ "${1:-}" = --built ]; then
  built=1
  out=${2:?"package-test.sh: --built needs the folder of the packages"}
else
  out=${1:-$(mktemp -d /tmp/vantrel-package-test.XXXXXX)}
fi
packages=(vantrel-cli vantrel libvantrel-dl2 libvantrel-dl-dev)
user=vantrel-pkgtest
home=/home/$user
sim_pid=""

step() { echo "== $*"; }
fail() { echo "package-test: $*" >&2; exit 1; }

cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  if id "$user" >/dev/null 2>&1; then userdel -r "$user" 2>/dev/null || true; fi
  # Left installed only when the test failed half way.
  for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep 'installed' >/dev/null; then
      apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
      break
    fi
  done
}
trap cleanup EXIT

if [ -z "$built" ]; then
  step "build the packages"
  bash "$src/scripts/package.sh" "$out"
fi
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
debs=()
for p in "${packages[@]}"; do
  debs+=("$out/${p}_${version}_${arch}.deb")
  [ -f "${debs[-1]}" ] || fail "no ${debs[-1]}"
done

step "no package ships a tests' copy with widened answer windows"
unpacked=$(mktemp -d /tmp/vantrel-unpacked.XXXXXX)
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$unpacked"; done
bash "$src/scripts/check-shipped.sh" "$unpacked" || fail "a package holds a widened copy"
rm -rf "$unpacked"

export DEBIAN_FRONTEND=noninteractive
step "install vantrel-cli alone"
apt-get install -y -qq "${debs[0]}" >/dev/null
# What it depends on, all the way down; a machine that has Qt already would not show it by
# what the install brought.
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
            --no-replaces --no-enhances vantrel-cli | grep -v '^ ' | sort -u)
qt=$(grep -Ei '^(libqt|qt6-|qt5-)' <<<"$closure" || true)
[ -z "$qt" ] || fail "vantrel-cli depends on Qt: $qt"
for program in /usr/bin/vantrel-cli /usr/bin/vantrel-sim; do
  loaded=$(ldd "$program")
  ! grep -Ei 'libQt|libxcb|libGL' <<<"$loaded" || fail "$program loads graphical libraries"
done
[ ! -e /usr/bin/Vantrel2 ] || fail "Vantrel2 is there with vantrel-cli alone"
dpkg-query -L vantrel-cli | grep 'rules.d/79-vantrel-cli.rules$' >/dev/null || fail "vantrel-cli has no udev rule"

# From here on nothing of the checkout is used but the sample container and the host example's
# source: the programs, the library, the header and the manual come from the packages.
cd /
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

step "vantrel-cli --version, man -w"
[ "$(command -v vantrel-cli)" = /usr/bin/vantrel-cli ] || fail "vantrel-cli is not /usr/bin/vantrel-cli"
vantrel-cli --version | grep -x "vantrel-cli $version" >/dev/null || fail "vantrel-cli --version: $(vantrel-cli --version)"
man -w vantrel-cli | grep '^/usr/share/man/man1/vantrel-cli\.1' >/dev/null || fail "man -w vantrel-cli: $(man -w vantrel-cli 2>&1)"
man -w vantrel-sim >/dev/null || fail "man -w vantrel-sim"
man vantrel-cli 2>/dev/null | grep "Vantrel $version" >/dev/null || fail "the manual page does not name version $version"

step "a download as an unprivileged user"
id "$user" >/dev/null 2>&1 && userdel -r "$user" 2>/dev/null
useradd --create-home --home-dir "$home" --shell /bin/bash "$user"
install -o "$user" -g "$user" -m 0644 "$src/examples/sample.fwc" "$home/sample.fwc"
rt=()  # a prefix for as_user: real-time priority where a download needs it
as_user() {  # that user with a clean environment, as after a login; exec all the way down
  "${rt[@]}" setpriv --reuid="$user" --regid="$user" --init-groups -- \
    env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}
# The installed program keeps its real answer windows (50 ms for the wake-up answer), so both
# sides run at real-time priority, as the tests of those windows do: a busy machine must not
# hold an answer back in the pseudo-terminal. One attempt: a lost answer fails.
rt=()
chrt -f 1 true 2>/dev/null && rt=(chrt -f 1)
rm -f "$home/port"
as_user vantrel-sim --link "$home/port" --container "$home/sample.fwc" --erase-ms 200 --once --quiet &
sim_pid=$!
for _ in $(seq 100); do [ -e "$home/port" ] && break; sleep 0.1; done
[ -e "$home/port" ] || fail "vantrel-sim made no port"
set +e
as_user vantrel-cli download "$home/sample.fwc" --port "$home/port" >"$out/download.out" 2>"$out/download.err"
rc=$?
set -e
if [ $rc -ne 0 ]; then
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  fail "the download failed (exit $rc): $(cat "$out/download.out" "$out/download.err")"
fi
wait "$sim_pid" || fail "vantrel-sim saw a fault: exit $?"
sim_pid=""
rt=()
tail -n 1 "$out/download.out" | grep -x 'Download beendet' >/dev/null || fail "no 'Download beendet'"

ini="$home/.config/vantrel/vantrel-cli.ini"
[ -f "$ini" ] || fail "no settings in $ini"
grep -qx "LastHexFile=$home/sample.fwc" "$ini" || fail "$ini lacks LastHexFile: $(cat "$ini")"
grep -q '^dwTimeRtsH0=' "$ini" || fail "$ini lacks the reset timings"
[ "$(stat -c %a "$home/.config/vantrel")" = 700 ] || fail "$home/.config/vantrel is not mode 0700"
[ "$(stat -c %U "$ini")" = "$user" ] || fail "$ini does not belong to $user"
stray=$(find /usr -iname '*vantrel*.ini' -o -iname '*vantrel*.log' 2>/dev/null)
[ -z "$stray" ] || fail "settings or logs under /usr: $stray"

step "install the window and the library"
apt-get install -y -qq "${debs[@]:1}" >/dev/null
for p in "${packages[@]}"; do dpkg-query -L "$p"; done | sort -u >"$out/installed-paths"
man -w Vantrel2 >/dev/null || fail "man -w Vantrel2"
[ -x /usr/bin/Vantrel2 ] || fail "no /usr/bin/Vantrel2"

step "the library through pkg-config"
work=$(mktemp -d /tmp/vantrel-host.XXXXXX)
chmod 0755 "$work"
libs=$(pkg-config --libs vantrel_dl)
[[ $libs =~ ^-lvantrel_dl\ *$ ]] || fail "pkg-config --libs vantrel_dl: $libs"
libdir=$(pkg-config --variable=libdir vantrel_dl)
cat >"$work/linked.c" <<'EOF'
/* Linked against the library by name: the loader must find libvantrel_dl.so.2. */
#include <stdio.h>
#include <vantrel/vantrel_dl.h>
int main(void) {
  DownloadStartFunc start = DownloadStart;
  printf("DownloadStart at %p\n", (void*)start);
  return start == NULL;
}
EOF
# shellcheck disable=SC2046
cc -Wall -Werror -o "$work/linked" "$work/linked.c" $(pkg-config --cflags --libs vantrel_dl)
"$work/linked"
# The host example, built against the installed header, loads the library with dlopen and
# shows its window (offscreen); it stays open until the time-out ends it: exit 124. A library
# that did not load ends it at once with 2.
# shellcheck disable=SC2046
cc -Wall -Werror -o "$work/vantrel-host" "$src/examples/host/host.c" $(pkg-config --cflags vantrel_dl) -ldl
set +e
as_user QT_QPA_PLATFORM=offscreen timeout 10 "$work/vantrel-host" --lib "$libdir/libvantrel_dl.so" \
  "$home/host.log" "$home/sample.fwc" >"$out/host.out" 2>&1
rc=$?
set -e
[ $rc -eq 124 ] || fail "vantrel-host ended with $rc: $(cat "$out/host.out")"
[ -f "$home/host.log" ] || fail "the library wrote no log"
rm -rf "$work"

step "remove the packages"
apt-get purge -y -qq "${packages[@]}" >/dev/null
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep 'installed' >/dev/null; then fail "$p is still installed"; fi
done
left=""
while read -r path; do
  [ -e "$path" ] && [ ! -d "$path" ] && left+="$path "
done <"$out/installed-paths"
[ -z "$left" ] || fail "left behind: $left"
[ ! -e /usr/include/vantrel ] || fail "left behind: /usr/include/vantrel"
userdel -r "$user" 2>/dev/null
step "package test passed"
