#!/bin/bash
# One call of the 32-bit vantrel_dl.dll from a 32-bit host, where this machine can run one:
#
#   bash scripts/win32-host-smoke.sh BUILD-WIN32-TREE
#
# These machines run no 32-bit program natively. What can work: wine's 32-bit loader run by
# qemu user emulation, in a 64-bit prefix whose syswow64 holds wine32's i386 DLLs. wine32 is
# NOT installed for this (Debian's wine wrapper would then pick the 32-bit loader for every
# wine call of the other scripts): its files are taken from a folder where the package was
# unpacked aside, VANTREL_WINE32_ROOT (dpkg-deb -x wine32_*_i386.deb and libwine_*_i386.deb
# into it, with the i386 libraries they need). VANTREL_WINE32_ROOT=fetch downloads those
# packages with apt-get from the machine's Debian mirror, through package lists of its own
# (the system's dpkg and apt state stay as they are), and unpacks them into
# BUILD-WIN32-TREE/wine32-root, once. Without it the call is not tried, the reason is
# printed, and the static checks of the DLL stand. Exit 1 only when a call was made and failed.
# One call takes minutes: every instruction of the 32-bit side is emulated.
# Tried on a Debian 12 machine without 32-bit kernel support (qemu-user 7.2, wine 8.0): the
# 32-bit host starts, reads its names in code page 1252 and loads the DLL (about 6 minutes),
# but wine's 32-bit side cannot start explorer.exe for the desktop window (no child
# processes under qemu), so no window can be made and the call never returns: the test then
# fails on its 20-minute limit. It stays a step to run where wine32 can start processes.
set -uo pipefail
TREE=${1:?the i686 build tree}
ROOT32=${VANTREL_WINE32_ROOT:-}
QEMU=$(command -v qemu-i386 || true)

skip() {
  echo "note: 32-bit host call not tried: $*"
  echo "      the 32-bit DLL is checked statically (format, exports, imports, manifest)"
  exit 0
}

[ -f "$TREE/lib/vantrel_dl.dll" ] && [ -f "$TREE/lib/vantrel-host-ansi.exe" ] || skip "no 32-bit DLL and host in $TREE"
[ -n "$QEMU" ] || skip "no qemu-i386 (Debian: qemu-user)"
[ -n "$ROOT32" ] || skip "VANTREL_WINE32_ROOT does not name a folder with wine32:i386 unpacked aside (or 'fetch')"
if [ "$ROOT32" = fetch ]; then
  ROOT32=$TREE/wine32-root
  if [ ! -x "$ROOT32/usr/lib/wine/wine" ]; then
    APT=$TREE/wine32-apt
    mkdir -p "$APT/lists/partial" "$APT/cache/archives/partial"
    : >"$APT/status"
    opts=(-q -o APT::Architectures::=i386 -o APT::Architecture=i386 -o Dir::State::Lists="$APT/lists"
          -o Dir::Cache="$APT/cache" -o Dir::State::status="$APT/status" -o Debug::NoLocking=1)
    apt-get "${opts[@]}" update >/dev/null || skip "no i386 package lists from the mirror"
    # The loader and its unix side, the C library, and what the X11 driver and the font
    # code load at run time.
    (cd "$APT/cache/archives" && apt-get "${opts[@]}" download wine32 libwine libc6 libgcc-s1 libx11-6 libxext6 \
       libxcb1 libxau6 libxdmcp6 libbsd0 libmd0 libfreetype6 libpng16-16 zlib1g libbrotli1 >/dev/null) ||
      skip "the i386 packages could not be downloaded"
    for deb in "$APT"/cache/archives/*.deb; do dpkg-deb -x "$deb" "$ROOT32"; done
  fi
fi
LOADER=$ROOT32/usr/lib/wine/wine
DLLS=$ROOT32/usr/lib/i386-linux-gnu/wine/i386-windows
[ -x "$LOADER" ] || skip "no 32-bit wine loader at $LOADER"
[ -d "$DLLS" ] || skip "no i386 wine DLLs at $DLLS"
[ -n "${DISPLAY:-}" ] || skip "no X display for the window"

RUN=$(mktemp -d /tmp/vantrel-host32-XXXXXX)
trap 'WINEPREFIX=$RUN/prefix wineserver -k 2>/dev/null; rm -rf "$RUN"' EXIT
export WINEPREFIX=$RUN/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
wineserver -w
mkdir -p "$WINEPREFIX/drive_c/windows/syswow64" "$WINEPREFIX/drive_c/Prüfstand"
cp -f "$DLLS"/* "$WINEPREFIX/drive_c/windows/syswow64/"
# wine's PE zlib comes from libz-mingw-w64 (both processors, installed with wine64).
ZLIB32=/usr/i686-w64-mingw32/lib/zlib1.dll
[ -f "$ZLIB32" ] || skip "no 32-bit zlib1.dll (Debian: libz-mingw-w64)"
cp -f "$ZLIB32" "$WINEPREFIX/drive_c/windows/syswow64/"
cp "$TREE/lib/vantrel_dl.dll" "$TREE/lib/vantrel-host-ansi.exe" "$WINEPREFIX/drive_c/Prüfstand/"
# The host passes no port and opens none: the window is made and closed by its close box.
T0=$(date +%s)
set +e
(cd "$WINEPREFIX/drive_c/Prüfstand" && LC_ALL=C.UTF-8 WINELOADERNOEXEC=1 timeout 1200 \
   "$QEMU" -L "$ROOT32" "$LOADER" 'C:\Prüfstand\vantrel-host-ansi.exe' --close 'C:\Prüfstand\Protokoll für Jürgen.log' '') \
  >"$RUN/out" 2>&1
rc=$?
set -e
echo "32-bit host call: exit $rc after $(( $(date +%s) - T0 )) s"
tr -d '\r' <"$RUN/out" | sed 's/^/    /'
if [ $rc = 0 ] && grep -q "DownloadStart: 1" "$RUN/out" && [ -f "$WINEPREFIX/drive_c/Prüfstand/Protokoll für Jürgen.log" ]; then
  echo "ok:   a 32-bit host called the 32-bit vantrel_dl.dll: window shown and closed, 1, ANSI name with ü"
  exit 0
fi
echo "FAIL: the 32-bit host call" >&2
exit 1
