#!/bin/bash
# The Windows build and its tests: cross-compiles the core and vantrel-cli into build-win64/,
# runs the Windows unit tests under wine, runs whole downloads of vantrel-cli.exe under wine
# against the Linux vantrel-sim on pseudo-terminals mapped to COM ports, and builds and
# silently installs and uninstalls the installer.
#
#   bash scripts/test-windows.sh            everything
#   VANTREL_WIN_STEPS="build downloads" ... only some steps (deps build unit downloads window package)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
WIN=$ROOT/build-win64
SIMTREE=$ROOT/build-win64-sim     # a Linux tree for the simulator alone
STEPS=${VANTREL_WIN_STEPS:-"deps build unit downloads window package"}
JOBS=${VANTREL_JOBS:-2}
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
command -v ccache >/dev/null || unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER

T0=$(date +%s)
TIMES=()
step_begin() { STEP_NAME=$1; STEP_T0=$(date +%s); echo "=== [$(( $(date +%s) - T0 ))s] $1"; }
step_end() { TIMES+=("$STEP_NAME: $(( $(date +%s) - STEP_T0 )) s"); }
wants() { [[ " $STEPS " == *" $1 "* ]]; }
FAILED=0
fail() { echo "FAIL: $*" >&2; FAILED=$((FAILED + 1)); }
pass() { echo "ok:   $*"; }

# ---------------------------------------------------------------- dependencies
if wants deps; then
  step_begin "dependencies"
  need=()
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
  command -v wine >/dev/null || need+=(wine wine64)
  # NSIS makes 32-bit installers: running one under wine needs wine's 32-bit part
  # (wine32:i386), and a kernel that runs 32-bit programs. Machines without them
  # build the installer but do not try it.
  command -v makensis >/dev/null || need+=(nsis)
  command -v zip >/dev/null || need+=(zip)
  command -v Xvfb >/dev/null || need+=(xvfb)
  command -v xdotool >/dev/null || need+=(xdotool)
  command -v import >/dev/null || need+=(imagemagick)
  command -v cmake >/dev/null || need+=(cmake)
  [ -d /usr/src/googletest ] || need+=(googletest)
  [ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
  if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
  fi
  step_end
fi

# ---------------------------------------------------------------- build
if wants build; then
  step_begin "build (Windows tree and the simulator)"
  cmake -S . -B "$WIN" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TESTS=ON >/dev/null
  nice cmake --build "$WIN" -j"$JOBS"
  cmake -S . -B "$SIMTREE" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WITH_QT=OFF \
    -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
  nice cmake --build "$SIMTREE" -j"$JOBS" --target vantrel-sim
  step_end
fi
# The downloads take the tests' copy with widened answer windows (tests/windows.cmake): they
# run beside the Linux suites, where a busy moment must not cost an answer.
CLI=$WIN/tests/wide/vantrel-cli.exe
SIM=$SIMTREE/sim/vantrel-sim

# ---------------------------------------------------------------- wine prefix and ports
# One prefix per run, made before anything runs in it; wine's server stays up for the whole
# run so that each program does not pay wine's start.
RUN=$(mktemp -d /tmp/vantrel-win-XXXXXX)
export WINEPREFIX=$RUN/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  # A wine program still ending can start a new server; a second kill catches it.
  WINEPREFIX=$RUN/prefix wineserver -k 2>/dev/null || true
  sleep 1
  WINEPREFIX=$RUN/prefix wineserver -k 2>/dev/null || true
  rm -rf "$RUN"
}
trap cleanup EXIT

# Every COM port any test may touch. Each stands for a fixed link in $RUN/ports that a test
# points at its simulator's pseudo-terminal; while no test uses it, the link leads to
# /dev/null, which is no port and is refused. Unmapped, wine's COM1 is /dev/ttyS0, which on
# build machines is the console: so every number up to the highest used is mapped, and any
# COM link wine makes for a serial device of this machine is removed before a test runs.
PORTS="1 2 3 4 5 6 7 8 9 10 11 12"
WINE_READY=0
wine_prefix() {
  [ "$WINE_READY" = 1 ] && return
  step_begin "wine prefix"
  mkdir -p "$RUN/ports"
  # An X display of its own for the window's tests, the same for the whole run.
  if command -v Xvfb >/dev/null; then
    local d
    for d in $(seq 90 140); do [ -e /tmp/.X11-unix/X$d ] || [ -e /tmp/.X$d-lock ] || break; done
    Xvfb ":$d" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    PIDS+=("$!")
    export DISPLAY=":$d"
    for i in $(seq 50); do [ -e "/tmp/.X11-unix/X$d" ] && break; sleep 0.1; done
  fi
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  local n
  for n in $PORTS; do
    ln -sfn /dev/null "$RUN/ports/com$n"
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$RUN/ports/com$n" /f >/dev/null 2>&1
  done
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 || true  # starts the services that make the COM links
  local link target
  for link in "$WINEPREFIX"/dosdevices/com*; do
    [ -L "$link" ] || continue
    target=$(readlink "$link")
    case "$target" in
      "$RUN"/ports/*) ;;
      *) rm -f "$link"; echo "removed $(basename "$link") -> $target" ;;
    esac
  done
  for n in $PORTS; do
    if [ "$(readlink "$WINEPREFIX/dosdevices/com$n")" != "$RUN/ports/com$n" ]; then
      echo "COM$n is not mapped to $RUN/ports/com$n; refusing to run anything that opens a port" >&2
      ls -l "$WINEPREFIX/dosdevices" >&2
      exit 1
    fi
  done
  WINE_READY=1
  step_end
}

# ---------------------------------------------------------------- unit tests
if wants unit; then
  wine_prefix
  step_begin "unit tests under wine"
  if ! (cd "$WIN" && ctest --output-on-failure -j"$JOBS" --timeout 300 -LE window); then
    fail "unit tests under wine"
  fi
  step_end
fi

# ---------------------------------------------------------------- downloads
# start_sim N ARGS...: a simulator on a new pseudo-terminal behind COMn; its report goes to
# $RUN/simN.out, its pid to SIMPID.
start_sim() {
  local n=$1; shift
  rm -f "$RUN/ports/com$n"
  "$SIM" --container "$RUN/sample.fwc" --link "$RUN/ports/com$n" --once "$@" >"$RUN/sim$n.out" 2>&1 &
  SIMPID=$!
  PIDS+=("$SIMPID")
  local i
  for i in $(seq 100); do
    [ -L "$RUN/ports/com$n" ] && return 0
    sleep 0.05
  done
  echo "the simulator for COM$n did not start" >&2
  cat "$RUN/sim$n.out" >&2
  return 1
}
# free_port N: the link back to /dev/null once the simulator has gone.
free_port() { ln -sfn /dev/null "$RUN/ports/com$1"; }
# cli ARGS...: vantrel-cli.exe under wine in $RUN/work; output in $RUN/out, exit code in RC.
cli() {
  set +e
  (cd "$RUN/work" && timeout 180 wine "$CLI" "$@") >"$RUN/out" 2>&1
  RC=$?
  set -e
  tr -d '\r' <"$RUN/out" >"$RUN/out.txt"
}
expect_rc() { [ "$RC" = "$1" ] || { fail "$2: exit code $RC, expected $1"; sed 's/^/    /' "$RUN/out.txt" | tail -20 >&2; return 1; }; }
expect_out() { grep -q -- "$1" "$RUN/out.txt" || { fail "$2: no '$1' in the output"; sed 's/^/    /' "$RUN/out.txt" | tail -20 >&2; return 1; }; }
sim_clean() { wait "$1" 2>/dev/null && grep -q "complete, clean" "$2"; }

if wants downloads; then
  wine_prefix
  step_begin "downloads under wine"
  mkdir -p "$RUN/work"
  cp examples/sample.fwc "$RUN/sample.fwc"
  cp examples/sample.fwc "$RUN/work/sample.fwc"
  INI='C:\vantrel-test.ini'

  # A clean download: the simulator checks every byte against the container.
  start_sim 7; sp=$SIMPID
  cli download sample.fwc --port COM7 --ini "$INI"
  if expect_rc 0 "clean download" && expect_out "Download beendet" "clean download" &&
     sim_clean "$sp" "$RUN/sim7.out"; then pass "clean download on COM7"; else fail "clean download: simulator"; cat "$RUN/sim7.out" >&2; fi
  free_port 7

  # COM12: a number that only the \\.\ form reaches.
  start_sim 12; sp=$SIMPID
  cli download sample.fwc --port COM12 --ini "$INI"
  if expect_rc 0 "COM12" && sim_clean "$sp" "$RUN/sim12.out"; then pass "download on COM12"; else fail "COM12: simulator"; fi
  free_port 12

  # A wrong CPU identification ends the run with an error and sends nothing more.
  start_sim 7 --cpu-id 0x99; sp=$SIMPID
  cli download sample.fwc --port COM7 --ini "$INI"
  kill "$sp" 2>/dev/null || true; wait "$sp" 2>/dev/null || true
  if expect_rc 1 "wrong CPU id" && expect_out "Download mit Fehler abgebrochen" "wrong CPU id" &&
     ! grep -q "pre-loader: [1-9]" "$RUN/sim7.out"; then pass "wrong CPU id refused"; fi
  free_port 7

  # A refused firmware line is sent again and the download still completes.
  start_sim 7 --line-fault firmware:5:0x15:1; sp=$SIMPID
  cli download sample.fwc --port COM7 --ini "$INI"
  if expect_rc 0 "refused line" && wait "$sp" && grep -q "1 repeat" "$RUN/sim7.out"; then
    pass "refused line sent again"
  else fail "refused line: simulator"; cat "$RUN/sim7.out" >&2; fi
  free_port 7

  # No erase report within the erase time-out.
  start_sim 7 --erase-ms 30000; sp=$SIMPID
  cli download sample.fwc --port COM7 --ini "$INI"
  kill "$sp" 2>/dev/null || true; wait "$sp" 2>/dev/null || true
  if expect_rc 1 "erase time-out" && expect_out "Download mit Fehler abgebrochen" "erase time-out"; then
    pass "erase time-out"
  fi
  free_port 7

  # Ctrl-C: wine turns SIGINT into the console's Ctrl-C event; the run stops, exit 3.
  start_sim 7 --erase-ms 6000; sp=$SIMPID
  set +e
  (cd "$RUN/work" && exec wine "$CLI" download sample.fwc --port COM7 --ini "$INI") >"$RUN/out" 2>&1 &
  cp=$!
  for i in $(seq 200); do grep -q "erasing" "$RUN/sim7.out" && break; sleep 0.1; done
  kill -INT "$cp"
  wait "$cp"; RC=$?
  set -e
  tr -d '\r' <"$RUN/out" >"$RUN/out.txt"
  kill "$sp" 2>/dev/null || true; wait "$sp" 2>/dev/null || true
  if expect_rc 3 "Ctrl-C" && expect_out "Download abgebrochen" "Ctrl-C"; then pass "Ctrl-C aborts with exit 3"; fi
  free_port 7

  # A station of four ports, one with the wrong processor, and the JSON report lines.
  sps=()
  for n in 3 4 5; do start_sim $n; sps+=("$SIMPID"); done
  start_sim 6 --cpu-id 0x99; bad=$SIMPID
  cli download sample.fwc --port COM3 --port COM4 --port COM5 --port COM6 --ini "$INI" \
      --report 'C:\report.jsonl'
  kill "$bad" 2>/dev/null || true; wait "$bad" 2>/dev/null || true
  ok=1
  expect_rc 1 "station" || ok=0
  for i in 0 1 2; do sim_clean "${sps[$i]}" "$RUN/sim$((i + 3)).out" || { ok=0; fail "station: COM$((i + 3)) not clean"; }; done
  report="$WINEPREFIX/drive_c/report.jsonl"
  if ! python3 - "$report" <<'PY'; then ok=0; fail "station: report lines"; fi
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
assert len(lines) == 4, lines
by_port = {l["port"]: l for l in lines}
for p in ("COM3", "COM4", "COM5"):
    assert by_port[p]["outcome"] == "done", by_port[p]
assert by_port["COM6"]["outcome"] == "failed", by_port["COM6"]
assert all(len(l["container"]["sha256"]) == 64 for l in lines)
PY
  [ "$ok" = 1 ] && pass "station of 4 ports, one failing; report lines"
  for n in 3 4 5 6; do free_port $n; done

  # Settings and trace log in a folder with umlauts and spaces.
  udir="$WINEPREFIX/drive_c/Prüfstand Ä ö ß"
  mkdir -p "$udir"
  start_sim 7; sp=$SIMPID
  cli download sample.fwc --port COM7 --ini 'C:\Prüfstand Ä ö ß\Einstellungen für COM7.ini' \
      --log 'C:\Prüfstand Ä ö ß\Protokoll Lauf 1.log'
  if expect_rc 0 "umlaut paths" && [ -s "$udir/Einstellungen für COM7.ini" ] &&
     [ -s "$udir/Protokoll Lauf 1.log" ] && wait "$sp"; then
    pass "settings and log under a name with umlauts and spaces"
  else fail "umlaut paths: files"; ls -la "$udir" >&2; fi
  free_port 7

  # A read-only INI stays as it was, and the user is told.
  printf '[vantrel-cli]\r\nBaud=38400\r\n' >"$WINEPREFIX/drive_c/readonly.ini"
  chmod 444 "$WINEPREFIX/drive_c/readonly.ini"
  before=$(md5sum <"$WINEPREFIX/drive_c/readonly.ini")
  start_sim 7; sp=$SIMPID
  cli download sample.fwc --port COM7 --ini 'C:\readonly.ini'
  wait "$sp" 2>/dev/null || true
  if expect_rc 0 "read-only INI" && expect_out "cannot save the settings" "read-only INI" &&
     [ "$(md5sum <"$WINEPREFIX/drive_c/readonly.ini")" = "$before" ]; then
    pass "read-only INI kept, user told"
  fi
  free_port 7

  # A settings path longer than 260 characters.
  long='C:\'$(printf 'Verzeichnis-%03d\\' $(seq 1 20))'vantrel-cli.ini'
  start_sim 7; sp=$SIMPID
  cli download sample.fwc --port COM7 --ini "$long"
  kill "$sp" 2>/dev/null || true; wait "$sp" 2>/dev/null || true
  if [ "$RC" = 0 ] || grep -q "settings\|Einstellungen\|ini" "$RUN/out.txt"; then
    pass "settings path of ${#long} characters: run ended $RC with a message or a clean run"
  else fail "long settings path: exit $RC without a word"; cat "$RUN/out.txt" >&2; fi
  free_port 7

  # A port held by another program: the second run is refused with the German text.
  start_sim 9 --erase-ms 8000; sp=$SIMPID
  (cd "$RUN/work" && exec wine "$CLI" download sample.fwc --port COM9 --ini "$INI") >"$RUN/holder" 2>&1 &
  holder=$!
  for i in $(seq 200); do grep -q "erasing" "$RUN/sim9.out" && break; sleep 0.1; done
  cli download sample.fwc --port COM9 --ini "$INI"
  wait "$holder" || true; wait "$sp" 2>/dev/null || true
  if grep -q "läßt sich nicht öffnen" "$RUN/out.txt"; then
    expect_rc 1 "port in use" && pass "a port in use is refused"
  else
    # wine does not keep a COM port to one process (Windows does: share mode 0); the second
    # run then shares the line with the first. Only a Windows PC can check this case.
    echo "note: wine let a second program open COM9; the refusal is left to a Windows PC"
  fi
  free_port 9

  # A port that does not exist (COM20 is mapped to nothing).
  cli download sample.fwc --port COM20 --ini "$INI"
  if expect_rc 1 "missing port" && expect_out "läßt sich nicht öffnen" "missing port"; then pass "a missing port is refused"; fi

  # The listing reads SetupAPI and opens nothing; its JSON has the Linux keys.
  cli ports --json --ini "$INI"
  if expect_rc 0 "ports --json" && python3 -c '
import json,sys
j=json.load(open(sys.argv[1], encoding="utf-8"))
assert set(j) >= {"settings","devices","other_mappings","warnings"}, j' "$RUN/out.txt"; then pass "ports --json"; else fail "ports --json"; fi
  step_end
fi

# ---------------------------------------------------------------- window and library
# The Win32 window and vantrel_dl.dll on the X display: the test programs drive them by
# messages; the window downloads against simulators on mapped ports; the host example's call
# returns 1 once the window has been closed by its & key; a screenshot for the README.
if wants window; then
  wine_prefix
  step_begin "window and library under wine"
  mkdir -p "$RUN/work"
  cp examples/sample.fwc "$RUN/sample.fwc"
  cp examples/sample.fwc "$WINEPREFIX/drive_c/sample.fwc"
  start_sim 7; sp=$SIMPID
  start_sim 8 --erase-ms 8000; slow=$SIMPID
  set +e
  (cd "$RUN/work" && VANTREL_TEST_COM=COM7 VANTREL_TEST_SLOW_COM=COM8 VANTREL_TEST_FWC='C:\sample.fwc' \
     timeout 400 wine "$WIN/tests/win32_window_test.exe") >"$RUN/out" 2>&1
  RC=$?
  set -e
  tr -d '\r' <"$RUN/out" >"$RUN/out.txt"
  if expect_rc 0 "window tests" && ! grep -q "SKIPPED" "$RUN/out.txt" && sim_clean "$sp" "$RUN/sim7.out"; then
    pass "window: layout, keys, dialogs, a whole download, a close during a run"
  else
    fail "window tests"; grep -E "FAILED|Failure|SKIPPED" -A3 "$RUN/out.txt" | head -40 >&2; cat "$RUN/sim7.out" >&2
  fi
  kill "$slow" 2>/dev/null || true; wait "$slow" 2>/dev/null || true
  free_port 7; free_port 8

  set +e
  (cd "$RUN/work" && timeout 300 wine "$WIN/tests/win32_dll_test.exe") >"$RUN/out" 2>&1
  RC=$?
  set -e
  tr -d '\r' <"$RUN/out" >"$RUN/out.txt"
  expect_rc 0 "library tests" && pass "library: exports, calls in a row, second thread, owner, null names"
  EXPORTS=$(x86_64-w64-mingw32-objdump -p "$WIN/lib/vantrel_dl.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s*\[ *[0-9]+\]' | awk '{print $NF}' | sort | tr '\n' ' ')
  [ "$EXPORTS" = "DownloadStart _DownloadStart " ] && pass "vantrel_dl.dll exports exactly DownloadStart and _DownloadStart" ||
    fail "vantrel_dl.dll exports: $EXPORTS"

  # The host example, closed as a user would: Alt+E on its window.
  for mode in "" "--thread"; do
    (cd "$RUN/work" && exec timeout 120 wine "$WIN/lib/vantrel-host.exe" $mode) >"$RUN/host" 2>&1 &
    hp=$!
    wid=
    for i in $(seq 200); do wid=$(xdotool search --name "^Vantrel - Download" 2>/dev/null | head -1 || true); [ -n "$wid" ] && break; sleep 0.1; done
    sleep 1
    if [ -z "$mode" ] && [ -n "$wid" ]; then
      import -window root "$RUN/window-win32.png" 2>/dev/null || true
    fi
    [ -n "$wid" ] && xdotool key --window "$wid" alt+e 2>/dev/null
    set +e; wait "$hp"; RC=$?; set -e
    tr -d '\r' <"$RUN/host" >"$RUN/out.txt"
    if [ -n "$wid" ] && expect_rc 0 "host example $mode" && expect_out "DownloadStart: 1" "host example $mode"; then
      pass "host example ${mode:-on its main thread}: DownloadStart returned 1 after Alt+E"
    else
      fail "host example $mode: window ${wid:-not found}"
    fi
  done
  if [ -f "$RUN/window-win32.png" ]; then
    mkdir -p "$WIN/screenshots"
    cp "$RUN/window-win32.png" "$WIN/screenshots/window-win32-screen.png"
  fi
  step_end
fi

# ---------------------------------------------------------------- installer
if wants package; then
  wine_prefix
  step_begin "installer and zip"
  cmake --build "$WIN" --target vantrel_windows_package
  VERSION=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  SETUP=$WIN/package/vantrel-$VERSION-win64-setup.exe
  ZIP=$WIN/package/vantrel-$VERSION-win64.zip
  [ -f "$SETUP" ] || fail "no installer $SETUP"
  [ -f "$ZIP" ] || fail "no zip $ZIP"
  if [ -f "$SETUP" ] && ! { [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; }; then
    echo "note: the installer is a 32-bit program, and this machine's wine cannot run one (no"
    echo "      wine32:i386, or a kernel without 32-bit programs); its silent install and"
    echo "      uninstall are not tried here"
  elif [ -f "$SETUP" ]; then
    PF="$WINEPREFIX/drive_c/Program Files/Vantrel"
    wine "$SETUP" /S >/dev/null 2>&1 || true
    for i in $(seq 100); do [ -f "$PF/vantrel-cli.exe" ] && break; sleep 0.2; done
    if [ -f "$PF/vantrel-cli.exe" ] && [ -f "$PF/uninstall.exe" ]; then
      pass "installed silently"
      SM="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vantrel/Vantrel.lnk"
      [ -f "$PF/Vantrel2.exe" ] && [ -f "$PF/vantrel_dl.dll" ] && [ -f "$PF/include/vantrel/vantrel_dl.h" ] &&
        [ -f "$SM" ] && pass "window, library, header and Start menu entry installed" ||
        fail "installer: window, library, header or Start menu entry missing"
      (cd "$RUN" && wine "C:\\Program Files\\Vantrel\\vantrel-cli.exe" --version) >"$RUN/out" 2>&1 || true
      grep -q "$VERSION" "$RUN/out" && pass "installed vantrel-cli runs" || fail "installed vantrel-cli: $(cat "$RUN/out")"
      wine reg query 'HKCU\Environment' /v Path 2>/dev/null | grep -qi 'Vantrel' &&
        pass "on the user's PATH" || fail "installer: not on the user's PATH"
      wine "$PF/uninstall.exe" /S >/dev/null 2>&1 || true
      for i in $(seq 100); do [ -f "$PF/vantrel-cli.exe" ] || break; sleep 0.2; done
      [ ! -f "$PF/vantrel-cli.exe" ] && pass "uninstalled silently" || fail "uninstall left $PF/vantrel-cli.exe"
      [ ! -e "$PF/Vantrel2.exe" ] && [ ! -e "$PF/vantrel_dl.dll" ] && [ ! -e "$SM" ] &&
        pass "window, library and Start menu entry removed" || fail "uninstall left the window, library or Start menu entry"
      wine reg query 'HKCU\Environment' /v Path 2>/dev/null | grep -qi 'Vantrel' &&
        fail "uninstall left Vantrel on the PATH" || pass "PATH entry removed"
    else
      fail "silent install: no $PF/vantrel-cli.exe"
    fi
  fi
  step_end
fi

echo "=== times"
for t in "${TIMES[@]}"; do echo "  $t"; done
echo "  total: $(( $(date +%s) - T0 )) s"
if [ "$FAILED" -gt 0 ]; then
  echo "$FAILED check(s) failed" >&2
  exit 1
fi
echo "all Windows checks passed"
