#!/bin/bash
# The Windows build and its tests: cross-compiles the core and vantrel-cli into build-win64/
# and the 32-bit vantrel_dl.dll into build-win32/, runs the Windows unit tests under wine,
# runs whole downloads of vantrel-cli.exe under wine against the Linux vantrel-sim on
# pseudo-terminals mapped to COM ports, checks both DLLs, runs the core's logic tests as a
# 32-bit build under qemu-i386, and builds, installs, upgrades and removes the MSI for real.
#
#   bash scripts/test-windows.sh            everything
#   VANTREL_WIN_STEPS="build downloads" ... only some steps
#     (deps build logic32 unit downloads window dll32 package)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
WIN=$ROOT/build-win64
WIN32TREE=$ROOT/build-win32       # the i686 tree: vantrel_dl.dll and the host examples only
SIMTREE=$ROOT/build-win64-sim     # a Linux tree for the simulator alone
LOGIC32=$ROOT/build-logic32       # the core's logic tests as 32-bit Linux programs
STEPS=${VANTREL_WIN_STEPS:-"deps build logic32 unit downloads window dll32 package"}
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
# Under pipefail a "grep -q" that stops at its first match can kill the writer with SIGPIPE
# and fail a check that matched; greps fed by a pipe here read to the end instead.
fail() { echo "FAIL: $*" >&2; FAILED=$((FAILED + 1)); }
pass() { echo "ok:   $*"; }

# ---------------------------------------------------------------- dependencies
if wants deps; then
  step_begin "dependencies"
  need=()
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
  command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686-posix)
  command -v wine >/dev/null || need+=(wine wine64)
  # The MSI: wixl builds it, msitools' msibuild adds the PATH entry; 64-bit wine's msiexec
  # installs it.
  command -v wixl >/dev/null || need+=(wixl)
  command -v msibuild >/dev/null || need+=(msitools)
  # The 32-bit logic tests: g++ -m32, run by qemu-user.
  command -v qemu-i386 >/dev/null || need+=(qemu-user)
  [ -d "/usr/lib/gcc/x86_64-linux-gnu/$(gcc -dumpversion)/32" ] || need+=(g++-multilib)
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
  # The 32-bit library first: the 64-bit tree's package takes it.
  cmake -S . -B "$WIN32TREE" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TESTS=OFF >/dev/null
  nice cmake --build "$WIN32TREE" -j"$JOBS" --target vantrel_dl vantrel-host vantrel-host-ansi
  cmake -S . -B "$WIN" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TESTS=ON -DVANTREL_DLL32="$WIN32TREE/lib/vantrel_dl.dll" >/dev/null
  nice cmake --build "$WIN" -j"$JOBS"
  cmake -S . -B "$SIMTREE" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WITH_QT=OFF \
    -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
  nice cmake --build "$SIMTREE" -j"$JOBS" --target vantrel-sim
  step_end
fi
# ---------------------------------------------------------------- 32-bit logic tests
# The core's logic tests (Intel HEX, container, the window's logic) as 32-bit Linux programs
# under qemu-i386: the 32-bit vantrel_dl.dll carries the same code.
if wants logic32; then
  step_begin "logic tests as a 32-bit build under qemu-i386"
  cmake -S tests/logic32 -B "$LOGIC32" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  nice cmake --build "$LOGIC32" -j"$JOBS"
  if (cd "$LOGIC32" && ctest --output-on-failure -j"$JOBS"); then
    pass "container, Intel HEX and window-logic tests as 32-bit programs"
  else
    fail "32-bit logic tests"
  fi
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
  # The server opens the COM ports itself and, having no terminal, takes the first
  # pseudo-terminal as its own; each simulator that ends then hangs it up, and this wine
  # build answers a hang-up with a dump of all its objects. That goes to a file of its own.
  wineserver -p 2>>"$RUN/wineserver.err"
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
  ${RT_PREFIX:-} "$SIM" --container "$RUN/sample.fwc" --link "$RUN/ports/com$n" --once "$@" >"$RUN/sim$n.out" 2>&1 &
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
  (cd "$RUN/work" && timeout 180 ${RT_PREFIX:-} wine "$CLI" "$@") >"$RUN/out" 2>&1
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
    fail "window tests"; { grep -E "FAILED|Failure|SKIPPED" -A3 "$RUN/out.txt" | head -40 >&2 || true; }; cat "$RUN/sim7.out" >&2
  fi
  kill "$slow" 2>/dev/null || true; wait "$slow" 2>/dev/null || true
  free_port 7; free_port 8

  # The library test is a host without a UTF-8 manifest: it runs in the ANSI code page of
  # wine's locale: 1252 for C.UTF-8 (and en_US, de_DE). The UTF-8 locale also lets wine map
  # names with umlauts to this machine's file names (under plain C it refuses them).
  set +e
  (cd "$RUN/work" && LC_ALL=C.UTF-8 timeout 300 wine "$WIN/tests/win32_dll_test.exe") >"$RUN/out" 2>&1
  RC=$?
  set -e
  tr -d '\r' <"$RUN/out" >"$RUN/out.txt"
  if expect_rc 0 "library tests"; then
    pass "library: exports, calls in a row, second thread, owners, ANSI and UTF-16 names, FPU, old settings"
  else
    grep -E "FAILED|Failure" -A4 "$RUN/out.txt" | head -40 >&2 || true
  fi

  # The host example that calls as the original's hosts do: counted ANSI strings with "ü",
  # the x87 exceptions unmasked; the window closed by its close box.
  mkdir -p "$WINEPREFIX/drive_c/Prüfstand"
  cp examples/sample.fwc "$WINEPREFIX/drive_c/Prüfstand/Gerät ü.fwc"
  set +e
  (cd "$RUN/work" && LC_ALL=C.UTF-8 timeout 120 wine "$WIN/lib/vantrel-host-ansi.exe" --close \
     'C:\Prüfstand\Protokoll für Jürgen.log' 'C:\Prüfstand\Gerät ü.fwc') >"$RUN/host" 2>&1
  RC=$?
  set -e
  tr -d '\r' <"$RUN/host" >"$RUN/out.txt"
  if expect_rc 0 "ANSI host example" && expect_out "DownloadStart: 1" "ANSI host example" &&
     expect_out "control word unchanged" "ANSI host example" && expect_out "code page 1252" "ANSI host example" &&
     [ -f "$WINEPREFIX/drive_c/Prüfstand/Protokoll für Jürgen.log" ]; then
    pass "ANSI host example: names with ü in code page 1252 reach the log, control word kept"
  else
    fail "ANSI host example: $(ls "$WINEPREFIX/drive_c/Prüfstand")"
  fi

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

# ---------------------------------------------------------------- the two libraries
# check_dll FILE FORMAT: the PE format, exactly the three exports with DownloadStart and
# _DownloadStart at one address and DownloadStartW at another, and only system DLLs imported
# (everything else is linked in statically).
SYSTEM_DLLS="advapi32 comctl32 comdlg32 gdi32 kernel32 msvcrt ole32 setupapi shell32 user32 version winmm"
check_dll() {
  local f=$1 format=$2 name=$3 ok=1 od=x86_64-w64-mingw32-objdump
  $od -f "$f" | grep "file format $format" >/dev/null || { ok=0; fail "$name: not $format: $($od -f "$f" | sed -n 's/.*file format //p')"; }
  local exports addresses imports bad=
  exports=$($od -p "$f" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s*\[ *[0-9]+\]' | awk '{print $NF}' | sort | tr '\n' ' ')
  [ "$exports" = "DownloadStart DownloadStartW _DownloadStart " ] || { ok=0; fail "$name exports: $exports"; }
  addresses=$($od -p "$f" | sed -n '/^Export Address Table -- /,/^$/p' | grep 'Export RVA' | awk '{print $(NF-2)}' | sort -u | wc -l)
  [ "$addresses" = 2 ] || { ok=0; fail "$name: the exports lie at $addresses addresses, not 2"; }
  imports=$($od -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sed 's/\.dll$//')
  for i in $imports; do [[ " $SYSTEM_DLLS " == *" $i "* ]] || bad="$bad $i"; done
  [ -z "$bad" ] || { ok=0; fail "$name imports other than system DLLs:$bad"; }
  [ "$ok" = 1 ] && pass "$name: $format, DownloadStart = _DownloadStart and DownloadStartW, imports $(echo $imports | tr '\n' ' ')"
}

if wants dll32; then
  step_begin "the 64-bit and the 32-bit vantrel_dl.dll"
  check_dll "$WIN/lib/vantrel_dl.dll" pei-x86-64 "64-bit vantrel_dl.dll"
  check_dll "$WIN32TREE/lib/vantrel_dl.dll" pei-i386 "32-bit vantrel_dl.dll"
  # Its manifest asks for the 32-bit common controls, else the window loses its activation
  # context.
  # The texts are taken whole first: grep -q ending a pipe early would fail it under pipefail.
  dll32_texts=$(strings "$WIN32TREE/lib/vantrel_dl.dll" || true)
  if x86_64-w64-mingw32-objdump -s -j .rsrc "$WIN32TREE/lib/vantrel_dl.dll" >/dev/null 2>&1 &&
     grep -q 'processorArchitecture="x86"' <<<"$dll32_texts" &&
     ! grep -q 'processorArchitecture="amd64"' <<<"$dll32_texts"; then
    pass "32-bit vantrel_dl.dll: an x86 manifest"
  else
    fail "32-bit vantrel_dl.dll: its manifest does not name x86"
  fi
  bash scripts/win32-host-smoke.sh "$WIN32TREE" || fail "32-bit host smoke call"
  step_end
fi

# ---------------------------------------------------------------- installer
# wine_reg_has KEY VALUE: the registry value exists (in wine's 64-bit view).
wine_reg_has() { wine reg query "$1" /v "$2" >/dev/null 2>&1; }
# The system PATH as the installer left it.
system_path() {
  wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH 2>/dev/null |
    tr -d '\r' | sed -n 's/.*REG_[A-Z_]*SZ *//p'
}
# The products registered under the name Vantrel (DisplayName lines of the uninstall keys).
vantrel_products() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    grep -c 'DisplayName.*Vantrel' || true
}
# msi ACTION FILE LOG: msiexec silently, its exit code in RC, the log as UTF-8 text in LOG.txt.
msi() {
  set +e
  (cd "$RUN" && timeout 300 wine msiexec "$1" "$2" /qn "/l*v" "$3") >/dev/null 2>&1
  RC=$?
  set -e
  local unix
  unix="$WINEPREFIX/drive_c/$(basename "${3//\\//}")"
  if [ "$(head -c2 "$unix" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = fffe ]; then
    iconv -f UTF-16LE -t UTF-8 "$unix" | tr -d '\r' >"$unix.txt"
  else
    tr -d '\r' <"$unix" >"$unix.txt" 2>/dev/null || : >"$unix.txt"
  fi
}
# widened FILE: the file carries the tests' start-up widening of the answer windows
# (tests/support/wide_answer_windows.cpp). Its objects have no outside name, so the check
# reads the names the compiler keeps of its source file and type: in the debugging
# information and, after --strip-debug, in the symbol table's file entries.
widened() { grep -aqF -e WidenAtStart -e wide_answer_windows.cpp "$1" 2>/dev/null; }

if wants package; then
  wine_prefix
  step_begin "MSI and zip"
  cmake --build "$WIN" --target vantrel_windows_package
  VERSION=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  MSI=$WIN/package/vantrel-$VERSION-win64.msi
  ZIP=$WIN/package/vantrel-$VERSION-win64.zip
  STAGE=$WIN/package/stage
  [ -f "$MSI" ] || fail "no installer package $MSI"
  [ -f "$ZIP" ] || fail "no zip $ZIP"
  SHIPPED="vantrel-cli.exe Vantrel2.exe vantrel_dl.dll x86/vantrel_dl.dll include/vantrel/vantrel_dl.h README.txt sample.fwc"
  if [ -f "$ZIP" ]; then
    missing= listed=$(unzip -Z1 "$ZIP")
    for f in $SHIPPED; do grep -qx "Vantrel/$f" <<<"$listed" || missing="$missing $f"; done
    [ -z "$missing" ] && pass "zip holds both libraries, the programs, header, README and sample" ||
      fail "zip lacks:$missing"
  fi

  # The tests' copies start with widened answer windows; nothing that ships may. The check is
  # shown to see the widening in the tests' own copy first, so that it cannot pass blind.
  if ! widened "$WIN/tests/wide/vantrel-cli.exe"; then
    fail "the widening check finds nothing in tests/wide/vantrel-cli.exe: it would pass blind"
  else
    bad=
    for f in "$WIN/cli/vantrel-cli.exe" "$WIN/app/Vantrel2.exe" "$WIN/lib/vantrel_dl.dll" "$WIN32TREE/lib/vantrel_dl.dll" \
             "$STAGE/vantrel-cli.exe" "$STAGE/Vantrel2.exe" "$STAGE/vantrel_dl.dll" "$STAGE/x86/vantrel_dl.dll"; do
      [ -f "$f" ] || { bad="$bad $f(missing)"; continue; }
      widened "$f" && bad="$bad $f"
    done
    [ -z "$bad" ] && pass "no shipped program or library carries the tests' widened answer windows" ||
      fail "widened answer windows in:$bad"
  fi

  PF="$WINEPREFIX/drive_c/Program Files/Vantrel"
  USERSET=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming 2>/dev/null | sed -n 1p)/Vantrel/vantrel-cli.ini
  cp "$MSI" "$WINEPREFIX/drive_c/vantrel.msi"
  IFS=. read -r major minor patch <<<"$VERSION"
  NEXT=$major.$minor.$((patch + 1))
  sh packaging/windows/make-msi.sh "$STAGE" "$NEXT" "$WINEPREFIX/drive_c/vantrel-next.msi"

  # Install.
  msi /i 'C:\vantrel.msi' 'C:\msi-install.log'
  ok=1
  [ "$RC" = 0 ] || { ok=0; fail "msiexec /i: exit code $RC"; }
  grep -q "Action ended .*: INSTALL. Return value 1" "$WINEPREFIX/drive_c/msi-install.log.txt" ||
    { ok=0; fail "msiexec /i: the log does not report success"; tail -20 "$WINEPREFIX/drive_c/msi-install.log.txt" >&2; }
  for f in $SHIPPED; do [ -f "$PF/$f" ] || { ok=0; fail "installed: no $f"; }; done
  [ "$ok" = 1 ] && pass "MSI installed per machine into Program Files\\Vantrel, both libraries in their folders"
  # The menu folder as the installer resolved it. Windows Installer takes the All Users one for
  # a per-machine package (ALLUSERS=1); wine 8's msiexec takes the installing user's: the
  # shortcut is checked where the log says, and the package's per-machine context besides.
  grep -q "Property(S): ALLUSERS = 1" "$WINEPREFIX/drive_c/msi-install.log.txt" &&
    pass "installed per machine (ALLUSERS = 1)" || fail "the install was not per machine"
  menu_win=$(sed -n 's/^Property(S): ProgramMenuFolder = //p' "$WINEPREFIX/drive_c/msi-install.log.txt" | sed -n 1p)
  MENU="$(wine winepath.exe -u "${menu_win}Vantrel" 2>/dev/null | tr -d '\r')"
  x86_64-w64-mingw32-objdump -f "$PF/x86/vantrel_dl.dll" 2>/dev/null | grep "file format pei-i386" >/dev/null &&
    x86_64-w64-mingw32-objdump -f "$PF/vantrel_dl.dll" 2>/dev/null | grep "file format pei-x86-64" >/dev/null &&
    pass "x86\\vantrel_dl.dll is the 32-bit library, vantrel_dl.dll the 64-bit one" ||
    fail "the installed libraries are not 32-bit in x86\\ and 64-bit beside the programs"
  [ -f "$MENU/Vantrel.lnk" ] && pass "Start menu entry for all users" || fail "no Start menu entry $MENU/Vantrel.lnk"
  system_path | tr ';' '\n' | grep -ix 'C:\\Program Files\\Vantrel\\\?' >/dev/null &&
    pass "Program Files\\Vantrel on the system PATH" || fail "not on the system PATH: $(system_path)"
  [ "$(vantrel_products)" = 1 ] && pass "one Vantrel product registered" || fail "Vantrel products registered: $(vantrel_products)"
  wine_reg_has 'HKLM\Software\Vantrel' InstallDir && pass "install folder in HKLM\\Software\\Vantrel" ||
    fail "no InstallDir in HKLM\\Software\\Vantrel"

  # The installed programs run: the version, and a download on a mapped port with the
  # settings in the user's own place (%APPDATA%\Vantrel), as a user's first run.
  (cd "$RUN" && wine "C:\\Program Files\\Vantrel\\vantrel-cli.exe" --version) >"$RUN/out" 2>&1 || true
  grep -q "$VERSION" "$RUN/out" && pass "installed vantrel-cli.exe --version: $VERSION" ||
    fail "installed vantrel-cli --version: $(cat "$RUN/out")"
  mkdir -p "$RUN/work"
  cp examples/sample.fwc "$RUN/sample.fwc"
  cp examples/sample.fwc "$RUN/work/sample.fwc"
  # The installed program keeps its real answer windows (50 ms for the wake-up answer): both
  # sides run at real-time priority where allowed, as the Linux package test does. One
  # attempt; a lost answer fails it.
  rt=
  chrt -f 1 true 2>/dev/null && rt="chrt -f 1"
  RT_PREFIX=$rt start_sim 7; sp=$SIMPID
  RT_PREFIX=$rt CLI='C:\Program Files\Vantrel\vantrel-cli.exe' cli download sample.fwc --port COM7
  if expect_rc 0 "installed copy's download" && expect_out "Download beendet" "installed copy's download" &&
     sim_clean "$sp" "$RUN/sim7.out"; then
    pass "a download from the installed copy on COM7"
  else
    fail "installed copy's download: simulator"; cat "$RUN/sim7.out" >&2
  fi
  kill "$sp" 2>/dev/null || true; wait "$sp" 2>/dev/null || true
  free_port 7
  [ -s "$USERSET" ] && pass "the run kept its settings in %APPDATA%\\Vantrel" || fail "no settings at $USERSET"
  settings_before=$(md5sum <"$USERSET" 2>/dev/null || echo none)

  # A newer build over it: one product, the newer version, settings as they were.
  msi /i 'C:\vantrel-next.msi' 'C:\msi-upgrade.log'
  ok=1
  [ "$RC" = 0 ] || { ok=0; fail "upgrade: exit code $RC"; }
  [ "$(vantrel_products)" = 1 ] || { ok=0; fail "upgrade: $(vantrel_products) Vantrel products registered"; }
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    grep -q "DisplayVersion.*$NEXT" || { ok=0; fail "upgrade: version $NEXT not registered"; }
  for f in $SHIPPED; do [ -f "$PF/$f" ] || { ok=0; fail "upgrade: no $f"; }; done
  [ "$(system_path | tr ';' '\n' | grep -cix 'C:\\Program Files\\Vantrel\\\?')" = 1 ] ||
    { ok=0; fail "upgrade: PATH holds the folder not once: $(system_path)"; }
  [ "$(md5sum <"$USERSET" 2>/dev/null || echo gone)" = "$settings_before" ] || { ok=0; fail "upgrade: the user's settings changed"; }
  [ "$ok" = 1 ] && pass "upgrade to $NEXT: one product left, files, PATH and the user's settings in place"

  # Remove: every file, the menu entry, the PATH entry and the registry values go; the
  # user's settings stay.
  msi /x 'C:\vantrel-next.msi' 'C:\msi-remove.log'
  ok=1
  [ "$RC" = 0 ] || { ok=0; fail "msiexec /x: exit code $RC"; }
  left=$(find "$PF" "$MENU" 2>/dev/null | head -5 || true)
  [ -z "$left" ] || { ok=0; fail "uninstall left: $left"; }
  system_path | grep -i 'Vantrel' >/dev/null && { ok=0; fail "uninstall left the PATH entry: $(system_path)"; }
  wine reg query 'HKLM\Software\Vantrel' >/dev/null 2>&1 && { ok=0; fail "uninstall left HKLM\\Software\\Vantrel"; }
  [ "$(vantrel_products)" = 0 ] || { ok=0; fail "uninstall left the product registered"; }
  [ "$ok" = 1 ] && pass "msiexec /x removed every file, the menu entry, the PATH entry and the registry values"
  [ "$(md5sum <"$USERSET" 2>/dev/null || echo gone)" = "$settings_before" ] &&
    pass "the user's settings in %APPDATA%\\Vantrel kept on uninstall" || fail "uninstall touched the user's settings"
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
